#pragma once

#include <QWidget>

class QPropertyAnimation;
class QVariantAnimation;

namespace ui {

// A linear progress bar with one caption at its centre. A new target value is not jumped to: the bar
// moves from the value it shows to the target over 1.5 s with the ease-out curve. Indeterminate, a band
// runs along the track again and again instead (for a wait whose end nobody knows).
class CaptionProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
public:
    static constexpr int kAnimationMs = 1500;

    explicit CaptionProgressBar(QWidget* parent = nullptr);

    // The fraction shown now, 0 to 1.
    double value() const { return value_; }
    void setValue(double value);
    // The fraction the bar is moving to.
    double target() const { return target_; }
    void animateTo(double target);
    // Shows the fraction at once (a fresh bar starts from an empty track).
    void reset(double value = 0.0);
    QPropertyAnimation* animation() const { return animation_; }

    static constexpr int kSweepMs = 1600;
    void setIndeterminate(bool indeterminate);
    bool indeterminate() const { return indeterminate_; }
    QVariantAnimation* sweep() const { return sweep_; }

    void setCaption(const QString& caption);
    QString caption() const { return caption_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF filledPart(const QRectF& track) const;

    QPropertyAnimation* animation_;
    QVariantAnimation* sweep_;
    bool indeterminate_ = false;
    double value_ = 0.0;
    double target_ = 0.0;
    QString caption_;
};

} // namespace ui
