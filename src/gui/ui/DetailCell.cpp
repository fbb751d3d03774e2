/*
 * Shows one row with a title on the left and, after a stretch, a detail text and an icon; a child
 * widget can take the place of all three. Setters store their state and let restyle() or
 * updateTrailing() derive the look from it, so the order in which they are called does not matter
 * for the colours. Mouse events keep hovered_ and pressed_ up to date, and a left press released
 * inside the cell emits tapped and then runs the handler.
 */
#include "gui/ui/DetailCell.h"

#include "gui/ui/Icons.h"
#include "gui/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace ui {

DetailCell::DetailCell(QWidget* parent)
    : QFrame(parent)
    , row_(new QHBoxLayout(this))
    , title_(new QLabel(this))
    , detail_(new QLabel(this))
    , trailing_(new QLabel(this))
    , background_(colour::surface) {
    setObjectName(QStringLiteral("detailCell"));
    setMinimumHeight(60);
    for (QLabel* label : {title_, detail_, trailing_}) {
        // Markup in a text is shown as written instead of being interpreted.
        label->setTextFormat(Qt::PlainText);
    }
    title_->setObjectName(QStringLiteral("detailCellTitle"));
    title_->setFont(interfaceFont(14, QFont::DemiBold));
    detail_->setObjectName(QStringLiteral("detailCellDetail"));
    detail_->setTextInteractionFlags(Qt::NoTextInteraction);
    detail_->setVisible(false);
    trailing_->setFixedSize(20, 20);

    row_->setContentsMargins(16, 6, 12, 6);
    row_->setSpacing(14);
    row_->addWidget(title_);
    row_->addStretch(1);
    row_->addWidget(detail_);
    row_->addWidget(trailing_);
    restyle();
    updateTrailing();
}

void DetailCell::setTitle(const QString& title) {
    title_->setText(title);
}

QString DetailCell::title() const {
    return title_->text();
}

void DetailCell::setDetail(const QString& detail) {
    detail_->setText(detail);
    // While a child is set the text is stored but hidden; setChild(nullptr) brings it back.
    detail_->setVisible(!child_ && !detail.isEmpty());
}

QString DetailCell::detail() const {
    return detail_->text();
}

void DetailCell::setHighlight(bool highlight) {
    highlight_ = highlight;
    updateTrailing();
}

// An empty handler turns tapping off: the cursor is an arrow, the shading stops and new presses
// are no longer taken.
void DetailCell::setTapHandler(TapHandler handler) {
    handler_ = std::move(handler);
    setCursor(handler_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    restyle();
}

// Takes over the child and drops the previous one; nullptr restores the plain row. The new child
// must be a different widget from the current one, which is scheduled for deletion first.
void DetailCell::setChild(QWidget* child) {
    if (child_ != nullptr) {
        row_->removeWidget(child_);
        // Deferred, so the old child may itself be the source of the event that led to this call.
        child_->deleteLater();
    }
    child_ = child;
    // The child fills the rest of the row in place of the stretch, the detail and the icon.
    const int stretchIndex = 1;
    // Slot 1 holds the stretch only if no child was set. When one child replaces another, the old
    // one has just been removed and slot 1 is the detail label, which must stay; hence the spacer
    // check. takeAt() hands over the item, so it is deleted here.
    if (QLayoutItem* stretch = row_->itemAt(stretchIndex); stretch && stretch->spacerItem()) {
        delete row_->takeAt(stretchIndex);
    }
    if (child_ != nullptr) {
        row_->insertWidget(stretchIndex, child_, 1);
    } else {
        row_->insertStretch(stretchIndex, 1);
    }
    detail_->setVisible(!child_ && !detail_->text().isEmpty());
    updateTrailing();
}

void DetailCell::setTrailingIcon(const QString& name) {
    trailingIcon_ = name;
    updateTrailing();
}

void DetailCell::setExpandTitle(bool expand) {
    // The middle item, stretch or child, also has factor 1, so an expanded title shares the free
    // width with it.
    row_->setStretchFactor(title_, expand ? 1 : 0);
}

void DetailCell::setBackground(const QColor& colour) {
    background_ = colour;
    restyle();
}

void DetailCell::setOutlined(bool outlined) {
    outlined_ = outlined;
    restyle();
}

void DetailCell::setVerticalPadding(int padding) {
    const QMargins margins = row_->contentsMargins();
    row_->setContentsMargins(margins.left(), padding, margins.right(), padding);
}

void DetailCell::setTitleWidth(int width) {
    // Fixed rather than a minimum: the layout would otherwise still ask the label for its own hint.
    if (width > 0) {
        title_->setFixedWidth(width);
    } else {
        // A fixed width sets both limits, so both have to be released for the title to size itself
        // again.
        title_->setMinimumWidth(0);
        title_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

int DetailCell::titleSizeHint() const {
    // Measured from the text, not QLabel::sizeHint(): the label keeps its hint, grown to the minimum
    // width of the moment, until its text or font changes; a title whose text is the same in every
    // language ("Apple ID") would hold on to the widest column it ever had.
    const QMargins margins = title_->contentsMargins();
    // The large rectangle is only room to measure in: with no wrap flag, lines break just where
    // the text has line breaks. The label's margin lies on both sides, hence twice in the sum.
    const QRect text = title_->fontMetrics().boundingRect(QRect(0, 0, 2000, 2000),
                                                          Qt::AlignLeft | Qt::AlignTop, title_->text());
    return text.width() + margins.left() + margins.right() + 2 * title_->margin();
}

void DetailCell::mousePressEvent(QMouseEvent* event) {
    // Without a handler the press goes to the base class, so the cell does not claim it and
    // pressed_ stays false.
    if (handler_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        restyle();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void DetailCell::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ && event->button() == Qt::LeftButton) {
        // Cleared and repainted before the handler runs, so the cell no longer looks pressed while
        // the handler works. A release outside the cell ends the press without a tap.
        pressed_ = false;
        restyle();
        if (rect().contains(event->position().toPoint())) {
            Q_EMIT tapped(value_);
            if (handler_) {
                handler_(value_, this);
            }
        }
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void DetailCell::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    restyle();
    QFrame::enterEvent(event);
}

void DetailCell::leaveEvent(QEvent* event) {
    hovered_ = false;
    // Leaving also drops the press, so a release that comes later is not a tap.
    pressed_ = false;
    restyle();
    QFrame::leaveEvent(event);
}

// Rebuilds the style sheet from the current state. Shading needs a handler, and pressed wins over
// hovered. The selectors depend on the object names set in the constructor.
void DetailCell::restyle() {
    QColor fill = background_;
    if (handler_ && pressed_) {
        fill = fill.darker(106);
    } else if (handler_ && hovered_) {
        fill = fill.darker(102);
    }
    setStyleSheet(
        QStringLiteral("#detailCell { background: %1; border: %2; border-radius: %3px; }"
                       "#detailCellTitle { color: %4; }"
                       "#detailCellDetail { color: %5; }")
            .arg(fill.name(QColor::HexArgb),
                 outlined_ ? QStringLiteral("1px solid ") + colour::border.name() : QStringLiteral("none"))
            .arg(metric::radius + 2)
            .arg(colour::text.name(), colour::textSecondary.name()));
}

// The colour is drawn into the pixmap, so a change of highlight needs a new rendering; a child or
// an empty icon name hides the icon.
void DetailCell::updateTrailing() {
    const bool shown = !child_ && !trailingIcon_.isEmpty();
    trailing_->setVisible(shown);
    if (shown) {
        const qreal ratio = devicePixelRatioF();
        trailing_->setPixmap(renderSvg(QStringLiteral(":/icons/") + trailingIcon_ + QStringLiteral(".svg"),
                                       trailing_->size(), ratio,
                                       highlight_ ? colour::primary : colour::borderStrong));
    }
}

} // namespace ui
