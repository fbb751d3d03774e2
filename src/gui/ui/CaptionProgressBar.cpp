/*
 * Paints a rounded track, its filled part and a centred caption from the fraction in value_. One
 * animation moves that fraction by writing the value property; the other loops and just triggers
 * repaints, its position being read while painting. filledPart() picks between the two according
 * to indeterminate_.
 */
#include "gui/ui/CaptionProgressBar.h"

#include "gui/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QVariantAnimation>

#include <algorithm>

namespace ui {

CaptionProgressBar::CaptionProgressBar(QWidget* parent)
    : QWidget(parent)
    , animation_(new QPropertyAnimation(this, "value", this))
    , sweep_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressBar"));
    animation_->setDuration(kAnimationMs);
    animation_->setEasingCurve(easeOut());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(interfaceFont(14, QFont::DemiBold));
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    sweep_->setDuration(kSweepMs);
    sweep_->setLoopCount(-1);
    sweep_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(sweep_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CaptionProgressBar::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    if (indeterminate) {
        // The fraction stops where it is, and leaving this mode shows it again without resuming
        // the move to target_.
        animation_->stop();
        sweep_->start();
    } else {
        sweep_->stop();
    }
    update();
}

QRectF CaptionProgressBar::filledPart(const QRectF& track) const {
    if (!indeterminate_) {
        return QRectF(track.left(), track.top(), track.width() * value_, track.height());
    }
    // A band of a third of the track enters at the left and leaves at the right.
    constexpr double band = 1.0 / 3.0;
    // The band starts fully outside on the left and ends fully outside on the right: sweep 0 gives
    // -1/3, 0.5 gives 1/3 (centred), 1 gives 1. The intersection below cuts off what lies beyond
    // the track.
    const double start = sweep_->currentValue().toDouble() * (1.0 + band) - band;
    return QRectF(track.left() + track.width() * start, track.top(), track.width() * band, track.height())
        .intersected(track);
}

// Leaves target_ alone, because the running animation calls this on each step.
void CaptionProgressBar::setValue(double value) {
    value_ = std::clamp(value, 0.0, 1.0);
    update();
}

void CaptionProgressBar::animateTo(double target) {
    target_ = std::clamp(target, 0.0, 1.0);
    animation_->stop();
    // A new target in mid-move starts from the fraction now shown, so the bar does not jump; the
    // full duration begins again.
    animation_->setStartValue(value_);
    animation_->setEndValue(target_);
    animation_->start();
}

void CaptionProgressBar::reset(double value) {
    // Stopped first, or the next animation step would overwrite the fraction set here.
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
    const QRectF filled = filledPart(track);
    painter.save();
    // The whole rounded shape is filled through a clip, which keeps the outer corners round and
    // the moving edge straight.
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
    // The caption is drawn twice at the same place with complementary clips, so a letter on the
    // edge changes colour partway. The filled rectangle is rounded outwards: an edge at 100.5
    // excludes pixels up to 101.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(filled.toAlignedRect())));
    painter.setPen(colour::primaryPressed);
    painter.drawText(rect(), Qt::AlignCenter, caption_);
}

} // namespace ui
