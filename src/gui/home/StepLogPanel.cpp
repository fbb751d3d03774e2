/*
 * Mirrors the controller's step entries as lines of read-only text. The constructor replays the
 * entries already recorded, then signals add each later one or empty the view. Appended lines,
 * replayed or live, lead to a deferred scroll that animates the vertical scroll bar to its end.
 */
#include "gui/home/StepLogPanel.h"

#include "core/workflow/UploadController.h"
#include "gui/ui/Theme.h"

#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

StepLogPanel::StepLogPanel(UploadController& controller, QWidget* parent)
    : QPlainTextEdit(parent)
    , scroll_(new QPropertyAnimation(verticalScrollBar(), "value", this)) {
    setObjectName(QStringLiteral("stepLog"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(ui::monospaceFont(13));
    setMinimumHeight(kMinimumHeight);
    setStyleSheet(
        QStringLiteral(
            "#stepLog { background: %1; color: %2; border-radius: %3px; padding: 12px 6px 12px 14px;"
            " selection-background-color: %4; selection-color: #FFFFFF; }")
            .arg(ui::colour::logBackground.name(), ui::colour::logText.name())
            .arg(ui::metric::radius + 2)
            .arg(ui::colour::primary.name()));
    scroll_->setDuration(kScrollMs);
    scroll_->setEasingCurve(ui::easeOut());

    // Steps recorded before this panel existed send it no signal, so they are copied in here
    // first.
    for (const StepEntry& entry : controller.steps()) {
        append(entry);
    }
    connect(&controller, &UploadController::stepAppended, this, &StepLogPanel::append);
    connect(&controller, &UploadController::stepsCleared, this, &StepLogPanel::clearLines);
}

void StepLogPanel::append(const StepEntry& entry) {
    appendPlainText(formatStepLine(entry));
    // The scroll range grows only after layout: glide once the next frame has been laid out.
    if (!scrollPending_) {
        // Lines appended before the timer fires share one glide: five in a burst queue a single
        // call, since the flag drops only when it runs.
        scrollPending_ = true;
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            scrollToEnd();
        });
    }
}

void StepLogPanel::clearLines() {
    // A glide still running would go on setting positions from the old text's range.
    scroll_->stop();
    clear();
}

void StepLogPanel::scrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() <= 0) {
        return; // everything fits: there is no scroll position to move
    }
    // A glide under way restarts from where the bar stands now, towards the new maximum.
    scroll_->stop();
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(bar->maximum());
    scroll_->start();
}
