#pragma once

#include <QLineEdit>

namespace ui {

// A single-line, outlined text field with a label. The label sits inside the field while it is empty
// and unfocused and floats onto the outline otherwise; the hint shows while the field is focused and
// empty. Masked fields show every character as "•".
class OutlinedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit OutlinedTextField(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return label_; }
    void setHint(const QString& hint);
    QString hint() const { return hint_; }
    // Every character shown as "•".
    void setMasked(bool masked);

    // The label is on the outline (focused or not empty).
    bool labelFloats() const;
    // The label as it is drawn now: shortened with an ellipsis when the field is too narrow for it.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updatePlaceholder();
    QRectF outline() const;
    QRect restingLabelArea() const;

    QString label_;
    QString hint_;
    bool hovered_ = false;
};

} // namespace ui
