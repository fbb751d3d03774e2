/*
 * Fills the window with the navigation stack and leads two inputs, Escape and the mouse's back
 * button, to the stack's requestBack. Escape arrives as a key event of the window, while the mouse
 * button is caught by a filter on the whole application, which the destructor takes off again. A
 * close event first has to pass the guard, if one is set.
 */
#include "gui/app/MainWindow.h"

#include "gui/ui/NavigationStack.h"
#include "gui/ui/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* root)
    : navigation_(new ui::NavigationStack(root, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setMinimumSize(640, 600);
    resize(980, 760);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(navigation_);
    // The mouse's back button may be pressed over any widget, and most of them would swallow it.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (mayClose_ && !mayClose_()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Escape with a modifier such as Shift held is left to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        navigation_->requestBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter sees the events of every window, so a press in another top-level window goes
        // through untouched.
        if (widget != nullptr && widget->window() == this) {
            navigation_->requestBack();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
