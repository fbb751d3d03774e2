#pragma once

#include <QColor>
#include <QFrame>
#include <QVariant>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace ui {

// One rounded card holding one row: the title at the left, then either a child widget or the pair
// (detail text, trailing icon). The home form and the settings list are built from these.
//
//   auto* cell = new DetailCell;
//   cell->setTitle(tr("current_version"));
//   cell->setDetail(version);
//   cell->setTapHandler([](const QVariant& value, QWidget* context) { ... });
//
// Tapping anywhere on the card runs the tap handler with the value; a cell without a handler takes
// no taps and shows no hover.
class DetailCell : public QFrame {
    Q_OBJECT
public:
    using TapHandler = std::function<void(const QVariant& value, QWidget* context)>;

    explicit DetailCell(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setDetail(const QString& detail);
    QString detail() const;
    // The trailing icon in the accent colour instead of the quiet one.
    void setHighlight(bool highlight);
    bool highlight() const { return highlight_; }
    void setValue(const QVariant& value) { value_ = value; }
    QVariant value() const { return value_; }
    void setTapHandler(TapHandler handler);
    // Takes the place of the detail text and the trailing icon; the cell takes ownership.
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    // The name of an icon in assets/icons; the default is a right chevron. Empty hides it.
    void setTrailingIcon(const QString& name);
    // The title takes all remaining width (the detail then sits at the right edge).
    void setExpandTitle(bool expand);
    void setBackground(const QColor& colour);
    // Without its own outline: for rows that share one card, separated by dividers.
    void setOutlined(bool outlined);
    // The room above and below the row's content (6 by default); a form of tall fields takes less.
    void setVerticalPadding(int padding);
    // Lines up the children of several cells: the title column gets this width (0: its text's).
    void setTitleWidth(int width);
    // The width the title's text needs, whatever the column's width is.
    int titleSizeHint() const;

Q_SIGNALS:
    void tapped(const QVariant& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();
    void updateTrailing();

    QHBoxLayout* row_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* trailing_;
    QWidget* child_ = nullptr;
    QString trailingIcon_ = QStringLiteral("chevron-right");
    QColor background_;
    QVariant value_;
    TapHandler handler_;
    bool highlight_ = false;
    bool outlined_ = true;
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace ui
