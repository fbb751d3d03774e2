#pragma once

#include <QFrame>

class QHBoxLayout;
class QIcon;
class QLabel;
class QToolButton;

namespace ui {

// The bar at the top of a screen: an optional back button, the title, then the screen's actions
// from left to right. The back button sends a back request to the navigation stack, so it behaves
// like Escape and the mouse's back button.
class AppBar : public QFrame {
    Q_OBJECT
public:
    explicit AppBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // A title too long for the bar is cut off with an ellipsis instead of widening the window (titles
    // that come from outside, such as a web page's).
    void setTitleElided(bool elided);
    // What the bar shows of the title now (the title itself, or its elided form).
    QString shownTitle() const;
    void setBackButtonVisible(bool visible);
    // A picture before the title (the product icon on the home screen); a null icon hides it.
    void setLeadingIcon(const QIcon& icon);
    QToolButton* backButton() const { return back_; }
    // Appends an action at the right end; the bar takes ownership.
    void addAction(QWidget* action);

    // A round icon button in the bar's style (the settings gear, for example).
    static QToolButton* makeIconButton(const QString& iconName, QWidget* parent = nullptr);

private:
    QToolButton* back_;
    QLabel* leading_;
    QLabel* title_;
    QHBoxLayout* actions_;
};

} // namespace ui
