/*
 * Shows a modal card over a window without opening a second one: the dialog is a child widget that
 * covers the window, paints the barrier and swallows the input that lands on it. Callers build the
 * card, then call `open`, which remembers the focus and takes it over. Buttons, Escape, barrier
 * clicks and back requests end in `done`, which hides the dialog, returns the focus, reports the
 * result and schedules deletion. An event filter on the window keeps the barrier as large as the
 * window.
 */
#include "gui/ui/OverlayDialog.h"

#include "gui/ui/ButtonText.h"
#include "gui/ui/Theme.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

constexpr int kCardMinWidth = 440;
constexpr int kCardMaxWidth = 560;

} // namespace

OverlayDialog::OverlayDialog(QWidget* anywhere)
    : QWidget(anywhere->window())
    , card_(new QFrame(this))
    , title_(new QLabel(card_))
    , content_(new QVBoxLayout)
    , actions_(new QHBoxLayout) {
    setObjectName(QStringLiteral("overlayDialog"));
    // Markup in a title is shown literally instead of being interpreted.
    title_->setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    // An explicit hide keeps Qt from showing the dialog along with the window when the window
    // itself is shown later.
    hide();

    card_->setObjectName(QStringLiteral("dialogCard"));
    card_->setStyleSheet(
        QStringLiteral("#dialogCard { background: %1; border-radius: 14px; }").arg(colour::surface.name()));
    card_->setMinimumWidth(kCardMinWidth);
    card_->setMaximumWidth(kCardMaxWidth);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(0, 0, 0, 70));
    card_->setGraphicsEffect(shadow);

    title_->setObjectName(QStringLiteral("dialogTitle"));
    title_->setFont(interfaceFont(19, QFont::DemiBold));
    title_->setWordWrap(true);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, colour::text);
    title_->setPalette(titlePalette);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(18);
    column->addWidget(title_);
    content_->setSpacing(14);
    column->addLayout(content_);
    actions_->setSpacing(8);
    // The stretch comes first, so buttons added after it gather at the right edge.
    actions_->addStretch(1);
    column->addLayout(actions_);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->addStretch(1);
    centre->addWidget(card_, 0, Qt::AlignHCenter);
    centre->addStretch(1);

    // No layout of the window manages this widget, so it has to follow the window's size itself.
    parentWidget()->installEventFilter(this);
}

OverlayDialog::~OverlayDialog() = default;

void OverlayDialog::setTitle(const QString& title) {
    title_->setText(title);
}

QString OverlayDialog::title() const {
    return title_->text();
}

QPushButton* OverlayDialog::addTextButton(const QString& text) {
    auto* button = new QPushButton(buttonText(text), card_);
    styleTextButton(button);
    actions_->addWidget(button);
    return button;
}

QPushButton* OverlayDialog::addRaisedButton(const QString& text) {
    auto* button = new QPushButton(buttonText(text), card_);
    styleStateButton(button, UploadState::normal);
    // Appended to the style the button already has, since setting a new sheet would replace it.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { min-height: 38px; }"));
    actions_->addWidget(button);
    return button;
}

void OverlayDialog::open() {
    // Has to be read before the dialog takes the focus, or `done` would have nothing to return to.
    previousFocus_ = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    // Raising also moves the dialog to the end of the window's child list, the order `topmost`
    // relies on.
    raise();
    show();
    // The first input of the card, or the card itself, takes the keyboard.
    if (!focusNextPrevChild(true)) {
        setFocus(Qt::PopupFocusReason);
    }
}

void OverlayDialog::done(int result) {
    if (finished_) {
        return;
    }
    // Set before the signal goes out, so a handler that calls `done` again returns at once and
    // `topmost` already passes this dialog over.
    finished_ = true;
    hide();
    // The pointer turns null if the widget was deleted meanwhile, and a hidden widget is not given
    // the focus.
    if (previousFocus_ && previousFocus_->isVisible()) {
        previousFocus_->setFocus(Qt::PopupFocusReason);
    }
    // Emitted after the focus is back, so a handler that opens another dialog lets that one
    // remember the right widget. `deleteLater` keeps this object alive until the handlers have
    // returned.
    Q_EMIT finished(result);
    deleteLater();
}

void OverlayDialog::dismiss() {
    if (dismissible_) {
        reject();
    }
}

OverlayDialog* OverlayDialog::topmost(QWidget* anywhere) {
    const QList<OverlayDialog*> dialogs =
        anywhere->window()->findChildren<OverlayDialog*>(Qt::FindDirectChildrenOnly);
    // Children are kept in stacking order: the last raised one is on top.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        // Skips dialogs that are finished but not yet deleted, and those built but not opened.
        if (!(*it)->isFinished() && (*it)->isVisible()) {
            return *it;
        }
    }
    return nullptr;
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colour::barrier);
}

void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    // Remembers where the press began: a drag that starts on the card and ends on the barrier must
    // not close the dialog.
    pressedOutside_ = !card_->geometry().contains(event->position().toPoint());
    event->accept();
}

void OverlayDialog::mouseReleaseEvent(QMouseEvent* event) {
    const bool outside = !card_->geometry().contains(event->position().toPoint());
    if (pressedOutside_ && outside && event->button() == Qt::LeftButton) {
        dismiss();
    }
    pressedOutside_ = false;
    event->accept();
}

void OverlayDialog::wheelEvent(QWheelEvent* event) {
    // An ignored wheel event would travel on to the parent window.
    event->accept();
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    event->accept(); // nothing typed in a dialog reaches the screen below
}

bool OverlayDialog::focusNextPrevChild(bool next) {
    // Tab cycles through the card only: the screen below is out of reach while the dialog is open.
    QList<QWidget*> chain;
    for (QWidget* widget : card_->findChildren<QWidget*>()) {
        // `isVisibleTo` leaves out widgets hidden within the card without depending on the window
        // being visible. The order is that of the child tree, not one set with `setTabOrder`.
        if (widget->isVisibleTo(this) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
            chain.append(widget);
        }
    }
    if (chain.isEmpty()) {
        // Tells `open` that the card has nothing to focus, so the dialog takes the keyboard itself
        // and Escape still arrives.
        return false;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Adding count - 1 steps back without a negative remainder: with three widgets, going back
    // from 0 gives (0 + 2) % 3 = 2. When the focus is outside the chain, the first or last widget
    // is taken.
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool OverlayDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is observed, not consumed, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

} // namespace ui
