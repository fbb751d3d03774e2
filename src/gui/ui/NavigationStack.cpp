#include "gui/ui/NavigationStack.h"

#include "gui/ui/OverlayDialog.h"

namespace ui {

NavigationStack::NavigationStack(QWidget* root, QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("navigationStack"));
    addWidget(root);
}

void NavigationStack::push(QWidget* screen) {
    addWidget(screen);
    setCurrentWidget(screen);
    screen->setFocus();
    Q_EMIT topChanged(screen);
}

bool NavigationStack::pop() {
    if (count() <= 1) {
        return false;
    }
    QWidget* leaving = widget(count() - 1);
    removeWidget(leaving);
    leaving->deleteLater();
    setCurrentIndex(count() - 1);
    Q_EMIT topChanged(top());
    return true;
}

QWidget* NavigationStack::top() const {
    return widget(count() - 1);
}

QWidget* NavigationStack::root() const {
    return widget(0);
}

void NavigationStack::requestBack() {
    if (OverlayDialog* dialog = OverlayDialog::topmost(this)) {
        dialog->dismiss(); // a dialog that must be answered keeps the screens below it as well
        return;
    }
    if (!pop()) {
        Q_EMIT rootBackRequested();
    }
}

NavigationStack* NavigationStack::of(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<NavigationStack*>(w)) {
            return stack;
        }
        // From a dialog or a snack bar (children of the window) find the window's stack.
        if (w->isWindow()) {
            return w->findChild<NavigationStack*>();
        }
    }
    return nullptr;
}

} // namespace ui
