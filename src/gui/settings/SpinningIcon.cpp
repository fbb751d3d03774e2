/*
 * Draws an SVG icon rotated by the current value of a looping animation. Each animation step only
 * requests a repaint; paintEvent() asks angle() for the rotation.
 */
#include "gui/settings/SpinningIcon.h"

#include "gui/ui/Icons.h"

#include <QPainter>
#include <QVariantAnimation>

SpinningIcon::SpinningIcon(const QString& iconName, const QColor& colour, QWidget* parent)
    : QWidget(parent)
    , resourcePath_(QStringLiteral(":/icons/") + iconName + QStringLiteral(".svg"))
    , colour_(colour)
    , turn_(new QVariantAnimation(this)) {
    setFixedSize(sizeHint());
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(kTurnMs);
    turn_->setLoopCount(-1); // linear: an even turn reads as "working"
    connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void SpinningIcon::start() {
    if (isSpinning()) {
        return;
    }
    turn_->start();
}

void SpinningIcon::stop() {
    if (!isSpinning()) {
        return;
    }
    // Stopping emits no new value, so the upright icon needs the explicit update() below.
    turn_->stop();
    update();
}

bool SpinningIcon::isSpinning() const {
    return turn_->state() == QAbstractAnimation::Running;
}

qreal SpinningIcon::angle() const {
    // The animation keeps its last value after a stop, hence the test. While running, 250 ms into
    // a turn gives 90 degrees.
    return isSpinning() ? turn_->currentValue().toReal() : 0.0;
}

void SpinningIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = this->size();
    const QPixmap icon = ui::renderSvg(resourcePath_, size, devicePixelRatioF(), colour_);
    // The origin moves to the centre first, so the icon turns about its middle: at 22 pixels it is
    // drawn from (-11, -11).
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle());
    painter.drawPixmap(QPointF(-width() / 2.0, -height() / 2.0), icon);
}
