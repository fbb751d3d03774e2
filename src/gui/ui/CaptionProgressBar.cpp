#include "gui/ui/CaptionProgressBar.h"

#include "gui/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>

namespace ui {

CaptionProgressBar::CaptionProgressBar(QWidget* parent)
    : QWidget(parent)
    , animation_(new QPropertyAnimation(this, "value", this)) {
    setObjectName(QStringLiteral("progressBar"));
    animation_->setDuration(kAnimationMs);
    animation_->setEasingCurve(easeOut());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(interfaceFont(14, QFont::DemiBold));
}

void CaptionProgressBar::setValue(double value) {
    value_ = std::clamp(value, 0.0, 1.0);
    update();
}

void CaptionProgressBar::animateTo(double target) {
    target_ = std::clamp(target, 0.0, 1.0);
    animation_->stop();
    animation_->setStartValue(value_);
    animation_->setEndValue(target_);
    animation_->start();
}

void CaptionProgressBar::reset(double value) {
    animation_->stop();
    target_ = std::clamp(value, 0.0, 1.0);
    setValue(target_);
}

void CaptionProgressBar::setCaption(const QString& caption) {
    caption_ = caption;
    setAccessibleName(caption);
    update();
}

QSize CaptionProgressBar::sizeHint() const {
    return QSize(240, metric::buttonHeight);
}

void CaptionProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(track, metric::radius, metric::radius);

    painter.fillPath(shape, colour::primarySoft);
    const QRectF filled(track.left(), track.top(), track.width() * value_, track.height());
    painter.save();
    painter.setClipRect(filled);
    painter.fillPath(shape, colour::primary);
    painter.restore();

    // The caption in white over the filled part and in the primary colour over the empty track.
    painter.setFont(font());
    painter.save();
    painter.setClipRect(filled);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, caption_);
    painter.restore();
    painter.setClipRect(
        QRectF(filled.right(), track.top(), track.width() - filled.width() + 1, track.height()));
    painter.setPen(colour::primaryPressed);
    painter.drawText(rect(), Qt::AlignCenter, caption_);
}

} // namespace ui
