#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui {

// A modal dialog drawn inside the window: a dimming barrier over the whole window with a card in its
// centre. A click on the barrier outside the card closes the dialog without a result, as Escape and
// the dialog's cancel button do. Dialogs stack: the newest covers the older ones, and only it reacts.
//
//   auto* dialog = new OverlayDialog(this);
//   dialog->setTitle(tr("..."));
//   dialog->contentLayout()->addWidget(...);
//   connect(dialog->addTextButton(tr("cancel")), &QPushButton::clicked, dialog, &OverlayDialog::reject);
//   connect(dialog, &OverlayDialog::finished, this, [](int result) { ... });
//   dialog->open();
//
// The dialog deletes itself after `finished`.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    enum Result { Rejected = 0, Accepted = 1 };

    // Covers the window of `anywhere`.
    explicit OverlayDialog(QWidget* anywhere);
    ~OverlayDialog() override;

    void setTitle(const QString& title);
    QString title() const;
    QVBoxLayout* contentLayout() const { return content_; }
    // Buttons in the action row, left to right in the order they are added.
    QPushButton* addTextButton(const QString& text);
    QPushButton* addRaisedButton(const QString& text);
    QFrame* card() const { return card_; }

    void open();
    // Closes with the result: `finished` is emitted once, then the dialog deletes itself.
    void done(int result);
    void accept() { done(Accepted); }
    void reject() { done(Rejected); }
    bool isFinished() const { return finished_; }

    // Whether a click on the barrier, Escape or a back request closes the dialog (the default). A
    // dialog that must be answered turns it off; its own buttons still close it.
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }
    bool isDismissible() const { return dismissible_; }
    // The barrier, Escape and back requests: rejects the dialog when it is dismissible.
    void dismiss();

    // The newest open dialog of the window, if any.
    static OverlayDialog* topmost(QWidget* anywhere);

Q_SIGNALS:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* card_;
    QLabel* title_;
    QVBoxLayout* content_;
    QHBoxLayout* actions_;
    QPointer<QWidget> previousFocus_;
    bool pressedOutside_ = false;
    bool finished_ = false;
    bool dismissible_ = true;
};

} // namespace ui
