#include "gui/ui/ElidedButton.h"

#include "gui/ui/ButtonText.h"

namespace ui {

ElidedButton::ElidedButton(QWidget* parent)
    : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedButton::setCaption(const QString& caption) {
    caption_ = caption;
    setToolTip(caption);
    setAccessibleName(caption);
    elide();
}

QSize ElidedButton::sizeHint() const {
    return QSize(160, QPushButton::sizeHint().height());
}

QSize ElidedButton::minimumSizeHint() const {
    return QSize(120, QPushButton::minimumSizeHint().height());
}

void ElidedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide();
}

void ElidedButton::elide() {
    // Room for the caption: the width less the icon, the gap after it and the side padding.
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 8;
    const int room = std::max(40, width() - iconRoom - 48);
    setText(buttonText(fontMetrics().elidedText(caption_, Qt::ElideMiddle, room)));
}

} // namespace ui
