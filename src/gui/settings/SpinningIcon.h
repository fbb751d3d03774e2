#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A line icon that can turn on the spot, one full turn per second, for as long as work runs. Stopped,
// it stands upright again: an icon left at a slant looks broken.
class SpinningIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 1000;

    SpinningIcon(const QString& iconName, const QColor& colour, QWidget* parent = nullptr);

    // Starts turning; while it turns already it just goes on.
    void start();
    void stop();
    bool isSpinning() const;
    // Degrees, 0 to 360; 0 when stopped.
    qreal angle() const;

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resourcePath_;
    QColor colour_;
    QVariantAnimation* turn_;
};
