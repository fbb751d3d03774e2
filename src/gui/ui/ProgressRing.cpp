/*
 * Draws a full pale circle and, over it, an arc whose position and length both come from one
 * looping 0-to-1 animation value. Each new value schedules a repaint, and painting reads the value
 * back, so no other state is kept. Showing starts the loop and hiding stops it.
 */
#include "gui/ui/ProgressRing.h"

#include "gui/ui/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace ui {

ProgressRing::ProgressRing(QWidget* parent)
    : QWidget(parent)
    , turn_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(sizeHint());
    turn_->setStartValue(0.0);
    turn_->setEndValue(1.0);
    turn_->setDuration(1400);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal phase = turn_->currentValue().toReal();
    const qreal pen = 4.0;
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(colour::primarySoft, pen));
    painter.drawEllipse(box);
    // The arc grows and shrinks while it turns, as platform spinners do.
    const qreal span = 40.0 + 220.0 * (0.5 - 0.5 * std::cos(phase * 2 * std::numbers::pi));
    // Qt takes angles in sixteenths of a degree, with clockwise negative. One loop makes two whole
    // turns, so its end meets its start without a jump. At phase 0.5, start is -360 and span 260,
    // passed on as -5760 and -4160.
    const qreal start = -phase * 720.0;
    painter.setPen(QPen(colour::primary, pen, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, int(start * 16), int(-span * 16));
}

void ProgressRing::showEvent(QShowEvent* event) {
    turn_->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

} // namespace ui
