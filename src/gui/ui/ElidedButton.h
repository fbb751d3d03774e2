#pragma once

#include <QPushButton>

namespace ui {

// A push button whose caption is shortened in the middle ("…") when the button is too narrow for it;
// the whole caption stays available as `caption()` and as the tooltip. Its width never grows with
// the caption, so a long path cannot widen the window.
class ElidedButton : public QPushButton {
    Q_OBJECT
public:
    explicit ElidedButton(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return caption_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString caption_;
};

} // namespace ui
