/*
 * Puts a timed message over a window and keeps it in position until it fades. Showing one first
 * retires the bar still on screen, then builds a new child of the window, places it, fades it in
 * and starts its timer. The timeout and the action button both end in dismiss(), which fades the
 * bar out and then deletes it. Event filters on the window and on the current floor call place()
 * again as these change.
 */
#include "gui/ui/SnackBar.h"

#include "gui/ui/ButtonText.h"
#include "gui/ui/Theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace ui {

namespace {

constexpr int kFadeMs = 160;
constexpr int kBottomGap = 24;
constexpr int kClearGap = 12; // between the bar and the floor of the screen
const char* const kFloorProperty = "snackBarFloor";
constexpr int kMinWidth = 320;
constexpr int kMaxWidth = 640;

} // namespace

// Stored as a QObject pointer because floor() reads back exactly that type. The property does not
// own the widget, so the floor must live as long as the screen refers to it.
void SnackBar::setFloor(QWidget* screen, QWidget* floor) {
    screen->setProperty(kFloorProperty, QVariant::fromValue<QObject*>(floor));
}

SnackBar* SnackBar::show(QWidget* anywhere, const QString& text, int durationMs,
                         std::optional<Action> action) {
    QWidget* window = anywhere->window();
    if (SnackBar* previous = current(window)) {
        // Deletion waits for the event loop, so the old bar is still a child of the window for
        // now. The flag makes current() pass over it and turns a late timeout into a no-op.
        previous->dismissed_ = true;
        previous->hide();
        previous->deleteLater();
    }
    auto* bar = new SnackBar(window, text, durationMs, std::move(action));
    bar->place();
    bar->raise();
    // The static show() of this class hides the inherited one, hence the qualified call.
    bar->QFrame::show();
    auto* fade = new QPropertyAnimation(bar->graphicsEffect(), "opacity", bar);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    bar->timer_->start(durationMs);
    return bar;
}

SnackBar* SnackBar::current(QWidget* anywhere) {
    const QList<SnackBar*> bars = anywhere->window()->findChildren<SnackBar*>(Qt::FindDirectChildrenOnly);
    // Bars that are fading out or awaiting deletion are still children, so the flag decides, not
    // mere presence.
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        if (!(*it)->dismissed_) {
            return *it;
        }
    }
    return nullptr;
}

SnackBar::SnackBar(QWidget* window, const QString& text, int durationMs, std::optional<Action> action)
    : QFrame(window)
    , label_(new QLabel(text, this))
    , timer_(new QTimer(this))
    , durationMs_(durationMs) {
    setObjectName(QStringLiteral("snackBar"));
    setStyleSheet(QStringLiteral("#snackBar { background: %1; border-radius: 8px; }"
                                 "#snackBar QLabel { color: #FFFFFF; }"
                                 "#snackBar QPushButton { color: %2; background: transparent; border: none;"
                                 " font-weight: 600; padding: 6px 10px; border-radius: 6px; }"
                                 "#snackBar QPushButton:hover { background: rgba(255,255,255,0.08); }")
                      .arg(colour::snackBackground.name(), colour::snackAction.name()));
    label_->setTextFormat(Qt::PlainText); // messages may quote a server's answer: never markup
    label_->setWordWrap(true);
    label_->setFont(interfaceFont(14));
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* row = new QHBoxLayout(this);
    // With a button, the right margin of 8 plus the button's own padding of 10 gives the same 18
    // as on the left.
    row->setContentsMargins(18, 12, action ? 8 : 18, 12);
    row->setSpacing(12);
    row->addWidget(label_, 1);
    if (action) {
        actionButton_ = new QPushButton(buttonText(action->label), this);
        actionButton_->setCursor(Qt::PointingHandCursor);
        connect(actionButton_, &QPushButton::clicked, this,
                [this, callback = std::move(action->onTriggered)] {
                    if (callback) {
                        callback();
                    }
                    // If the callback showed another message in this window, this bar is already
                    // marked dismissed and the call returns at once.
                    dismiss();
                });
        row->addWidget(actionButton_);
    }

    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &SnackBar::dismiss);
    window->installEventFilter(this);
}

QString SnackBar::text() const {
    return label_->text();
}

void SnackBar::dismiss() {
    if (dismissed_) {
        return;
    }
    dismissed_ = true;
    timer_->stop();
    // No start value is set, so the fade begins at the present opacity, even if the bar was still
    // fading in.
    auto* fade = new QPropertyAnimation(graphicsEffect(), "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedFloor_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                     event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        place();
    }
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        // A new child may be a screen with its own floor, so the position is worked out again. The
        // raise is put off to the event loop because the child is announced while it is still
        // being set up.
        place();
        if (event->type() == QEvent::ChildAdded) {
            // Stay above dialogs opened after the message.
            QTimer::singleShot(0, this, [this] { raise(); });
        }
    }
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place() {
    const QWidget* window = parentWidget();
    // The window's width wins over the minimum: with a padding of 20, a window 300 wide gives a
    // bar of 260, not 320. A window 1000 wide gives the hinted width, held between 320 and 640.
    const int width = std::min(
        {kMaxWidth, window->width() - 2 * metric::pagePadding, std::max(kMinWidth, sizeHint().width())});
    // Wrapped text needs more height on a narrower bar; a result that is not positive means there
    // is no such relation, so the hint is used.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    QRect wanted((window->width() - width) / 2, window->height() - height - kBottomGap, width, height);
    QWidget* below = floor();
    // The filter follows the floor from screen to screen, so that only the current one triggers
    // placing. The guarded pointer turns null if the old floor has been destroyed.
    if (below != watchedFloor_) {
        if (watchedFloor_) {
            watchedFloor_->removeEventFilter(this);
        }
        watchedFloor_ = below;
        if (below != nullptr) {
            below->installEventFilter(this);
        }
    }
    if (below != nullptr) {
        const int floorTop = below->mapTo(window, QPoint(0, 0)).y();
        // QRect's bottom is its last row, hence the -1: a floor at 500 puts the bottom at 487 and
        // leaves rows 488 to 499 free. The lower bound of height - 1 keeps the top edge from going
        // above 0.
        wanted.moveBottom(std::max(floorTop - kClearGap - 1, height - 1));
    }
    setGeometry(wanted);
}

// Searches all descendants, since screens may be nested, and takes the first visible one whose
// floor is visible too. A hidden or null floor is passed over and the search goes on.
QWidget* SnackBar::floor() const {
    QWidget* window = parentWidget();
    for (QWidget* screen : window->findChildren<QWidget*>()) {
        const QVariant floor = screen->property(kFloorProperty);
        if (!floor.isValid() || !screen->isVisible()) {
            continue;
        }
        auto* widget = qobject_cast<QWidget*>(floor.value<QObject*>());
        if (widget != nullptr && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace ui
