/*
 * Draws a line edit with its own outline and a label that moves between the inside of the field
 * and its top edge. `labelFloats` is the one condition behind the label's place, its font and the
 * placeholder. Focus and text changes run `updatePlaceholder`, which sets the hint and repaints;
 * `paintEvent` then lets QLineEdit paint first and adds the outline and label on top. The geometry
 * helpers and the text margins share the constants below, so they have to change together.
 */
#include "gui/ui/OutlinedTextField.h"

#include "gui/ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

constexpr int kLabelBand = 8;                // room above (and, for balance, below) the outline for the label
// 2 * 8 + 40 = 56 pixels, of which the middle 40 hold the outline.
constexpr int kHeight = 2 * kLabelBand + 40; // the outline is centred
constexpr int kSideMargin = 14;
constexpr qreal kCorner = 8.0;

} // namespace

OutlinedTextField::OutlinedTextField(QWidget* parent)
    : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The vertical margins keep the typed text within the outline, clear of the label band.
    setTextMargins(kSideMargin, kLabelBand, kSideMargin, kLabelBand);
    setFont(interfaceFont(14));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, colour::text);
    palette.setColor(QPalette::PlaceholderText, colour::borderStrong);
    setPalette(palette);
    // "•" for masked fields, whatever the platform's own mask character is.
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // `textChanged` also fires for text set from code, so a field filled by the program floats its
    // label too.
    connect(this, &QLineEdit::textChanged, this, [this] { updatePlaceholder(); });
}

void OutlinedTextField::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    update();
}

void OutlinedTextField::setHint(const QString& hint) {
    hint_ = hint;
    updatePlaceholder();
}

// Switches the echo mode and the font together. The Latin families go in front of the interface
// font's own, which stay as fallbacks; unmasking sets the plain interface font again.
void OutlinedTextField::setMasked(bool masked) {
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // The CJK family draws "•" very small; a Latin family comes first for the dots.
    QFont dots = interfaceFont(14);
    if (masked) {
        dots.setFamilies(QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Segoe UI")} +
                         dots.families());
    }
    setFont(dots);
}

bool OutlinedTextField::labelFloats() const {
    return hasFocus() || !text().isEmpty();
}

QSize OutlinedTextField::sizeHint() const {
    return QSize(QLineEdit::sizeHint().width(), kHeight);
}

QSize OutlinedTextField::minimumSizeHint() const {
    return QSize(QLineEdit::minimumSizeHint().width(), kHeight);
}

// Each branch measures with the font `paintEvent` draws that state in; if the two differed, the
// label would be cut too early or overrun. Floating, a field 200 wide leaves 200 - 3 * 14 = 158
// pixels.
QString OutlinedTextField::shownLabel() const {
    if (labelFloats()) {
        return QFontMetrics(interfaceFont(12, QFont::Medium))
            .elidedText(label_, Qt::ElideRight, width() - 3 * kSideMargin);
    }
    return QFontMetrics(font()).elidedText(label_, Qt::ElideRight, restingLabelArea().width());
}

// For a field 200 wide the outline is 199 wide, so the label starts at x 16 and gets 199 - 28 - 2
// = 169 pixels.
QRect OutlinedTextField::restingLabelArea() const {
    const QRectF box = outline();
    return QRect(int(box.left()) + kSideMargin + 2, int(box.top()), int(box.width()) - 2 * kSideMargin - 2,
                 int(box.height()));
}

// The half pixel puts a one-pixel pen on whole pixels, which keeps the line crisp. At the height
// of 56 the outline runs from y 8.5 to 47.5.
QRectF OutlinedTextField::outline() const {
    return QRectF(rect()).adjusted(0.5, kLabelBand + 0.5, -0.5, -kLabelBand - 0.5);
}

void OutlinedTextField::paintEvent(QPaintEvent* event) {
    // The line edit paints its text (and, under a style sheet, a plain panel); the outline and the
    // label go on top.
    QLineEdit::paintEvent(event);

    const bool focused = hasFocus();
    // The first match wins: a disabled field looks disabled even under the mouse, and focus
    // outranks hover.
    const QColor edge = !isEnabled() ? colour::border
                        : focused    ? colour::primary
                        : hovered_   ? colour::borderStrong.darker(115)
                                     : colour::borderStrong;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(edge, focused ? 2.0 : 1.0));
    // The focused pen is two pixels wide; moving it in by another half pixel keeps the outer edge
    // where the thin line had it, so the field does not seem to grow on focus.
    painter.drawRoundedRect(focused ? outline().adjusted(0.5, 0.5, -0.5, -0.5) : outline(), kCorner, kCorner);

    if (label_.isEmpty()) {
        return;
    }
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor labelColour = focused && isEnabled() ? colour::primary : colour::textSecondary;
    if (labelFloats()) {
        painter.setFont(interfaceFont(12, QFont::Medium));
        const QFontMetrics metrics = painter.fontMetrics();
        const QString shown = shownLabel();
        // The width of the shortened label sets the gap: for 50 pixels of text the cut runs from x
        // 10 to 68, four pixels beyond the text on both sides.
        const int textWidth = metrics.horizontalAdvance(shown);
        // Cut the outline under the label so the label reads as part of the edge.
        painter.fillRect(QRect(kSideMargin - 4, kLabelBand - 2, textWidth + 8, 5), colour::surface);
        painter.setPen(labelColour);
        // The rectangle is 16 pixels high from the top of the widget, so its middle at y 8 centres
        // the text on the outline's upper edge.
        painter.drawText(QRect(kSideMargin, 0, textWidth + 4, 2 * kLabelBand),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
    } else {
        painter.setFont(font());
        painter.setPen(colour::textSecondary);
        painter.drawText(restingLabelArea(), Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
    }
}

// Focus is half of the `labelFloats` condition, so gaining or losing it has to refresh the hint
// and the label even though the text stays the same.
void OutlinedTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    updatePlaceholder();
}

void OutlinedTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    updatePlaceholder();
}

void OutlinedTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

void OutlinedTextField::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QLineEdit::enterEvent(event);
}

void OutlinedTextField::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QLineEdit::leaveEvent(event);
}

// QLineEdit paints a placeholder just while the text is empty, so the hint appears in a focused,
// empty field. The explicit repaint matters when the hint is empty: the placeholder then stays the
// same, but the label still has to move.
void OutlinedTextField::updatePlaceholder() {
    // The hint only while the label has floated away; otherwise the label itself fills the field.
    setPlaceholderText(labelFloats() ? hint_ : QString());
    update();
}

} // namespace ui
