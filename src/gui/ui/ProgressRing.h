#pragma once

#include <QWidget>

class QVariantAnimation;

namespace ui {

// An indeterminate circular progress indicator: a turning arc in the primary colour. It turns only
// while it is visible.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* turn_;
};

} // namespace ui
