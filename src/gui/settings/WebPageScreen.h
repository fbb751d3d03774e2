#pragma once

#include <QUrl>
#include <QWidget>

class Launcher;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWebEngineView;
class Translations;

namespace ui {
class AppBar;
}

// One page of the product's web site (terms of service, privacy policy) in an embedded browser. The
// app bar shows "加载中..." until the page reports its title; a progress ring stands in for the
// browser until it has taken the address. When the browser cannot show the page, a short message
// and a button that opens the address in the system's browser take its place.
class WebPageScreen : public QWidget {
    Q_OBJECT
public:
    enum class Phase { Starting, Showing, Failed };

    WebPageScreen(QUrl address, Translations& catalogue, Launcher& launcher, QWidget* parent = nullptr);
    ~WebPageScreen() override;

    // The app bar's title until the page names itself; the same in both languages.
    static QString loadingTitle();
    // Readies a window, before it is first shown, for the web views it will hold: the first one would
    // otherwise make Qt build the window anew for OpenGL (a new native window, which a window manager
    // places afresh). Does nothing where the browser cannot start or there is no OpenGL. True when the
    // window is ready.
    static bool prepareWindow(QWidget* window);

    QUrl address() const { return address_; }
    Phase phase() const { return phase_; }
    ui::AppBar* appBar() const { return bar_; }
    // The page's own title, empty until it reports one.
    QString pageTitle() const { return pageTitle_; }
    QWebEngineView* view() const { return view_; }
    QLabel* failureMessage() const { return failure_; }
    // Why the browser could not start, when that is known (hidden otherwise).
    QLabel* failureReason() const { return reason_; }
    QPushButton* openInBrowserButton() const { return openInBrowser_; }

    void retranslate();

Q_SIGNALS:
    void phaseChanged(WebPageScreen::Phase phase);
    void pageTitleChanged(const QString& title);

private:
    void startBrowser();
    void setPhase(Phase phase);
    void takeTitle(const QString& title);
    void openInBrowser();

    QUrl address_;
    Translations& catalogue_;
    Launcher& launcher_;
    Phase phase_ = Phase::Starting;
    QString pageTitle_;
    ui::AppBar* bar_;
    QStackedWidget* body_;
    QWidget* starting_;
    QWidget* failed_;
    QLabel* failure_;
    QLabel* failedAddress_;
    QLabel* reason_;
    QPushButton* openInBrowser_;
    QWebEngineView* view_ = nullptr;
};
