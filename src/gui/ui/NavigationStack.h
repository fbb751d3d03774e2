#pragma once

#include <QStackedWidget>

namespace ui {

// The screens of the window, one above the other: the root screen at the bottom for the program's
// whole life, further screens pushed on top and popped again.
//
// Back requests (Escape, the mouse's back button, an app bar's back button) go to `requestBack`: an
// open dialog closes first, then the top screen is popped; at the root the request is only reported
// through `rootBackRequested` (the root decides, e.g. press again to exit).
//
//   NavigationStack::of(this)->push(new SomeScreen(...));   // from inside any screen
class NavigationStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    // Shows the screen on top; the stack takes ownership.
    void push(QWidget* screen);
    // Removes and deletes the top screen; the root is never popped. False at the root.
    bool pop();
    QWidget* top() const;
    QWidget* root() const;
    int depth() const { return count(); }

    void requestBack();

    // The stack that holds `widget`, or null.
    static NavigationStack* of(QWidget* widget);

Q_SIGNALS:
    void rootBackRequested();
    void topChanged(QWidget* top);
};

} // namespace ui
