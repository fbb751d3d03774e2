#pragma once

#include <QWidget>

#include <functional>

namespace ui {
class NavigationStack;
}

// The program's one window. It holds the navigation stack and turns Escape and the mouse's back
// button into back requests; dialogs and snack bars are drawn inside it.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* root);
    ~MainWindow() override;

    ui::NavigationStack* navigation() const { return navigation_; }
    // Asked before the window closes; false keeps it open (the guard then asks the user itself).
    void setCloseGuard(std::function<bool()> mayClose) { mayClose_ = std::move(mayClose); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ui::NavigationStack* navigation_;
    std::function<bool()> mayClose_;
};
