#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace ui {

// A short message at the bottom of the window, above everything else in it (dialogs included), that
// goes away by itself. One per window: a new message replaces the one on screen. Every message stands
// in one place for the screen on show, whoever sends it: just above the screen's floor (its bottom
// row, such as the button most messages answer and the footer), so that neither is covered; at the
// bottom of the window on a screen without one.
//
//   SnackBar::setFloor(screen, bottomRow);  // once, when the screen is built
//   SnackBar::show(this, text, SnackBar::kDefaultMs);
//   SnackBar::show(this, text, SnackBar::kDefaultMs, SnackBar::Action{label, [] { ... }});
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kFormProblemMs = 3000; // problems with the home form
    static constexpr int kDefaultMs = 4000;     // every other message

    struct Action {
        QString label;
        std::function<void()> onTriggered; // the bar closes after it
    };

    // Shows the message in the window of `anywhere` for the given time.
    static SnackBar* show(QWidget* anywhere, const QString& text, int durationMs,
                          std::optional<Action> action = std::nullopt);
    // While `screen` is on show, messages stand just above `floor`, a widget of the screen.
    static void setFloor(QWidget* screen, QWidget* floor);
    // The message on screen in that window, if any.
    static SnackBar* current(QWidget* anywhere);

    QString text() const;
    int durationMs() const { return durationMs_; }
    QPushButton* actionButton() const { return actionButton_; }
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* window, const QString& text, int durationMs, std::optional<Action> action);
    void place();
    // The floor of the screen on show in the window, if it has one.
    QWidget* floor() const;

    QLabel* label_;
    QPushButton* actionButton_ = nullptr;
    QTimer* timer_;
    QPointer<QWidget> watchedFloor_;
    int durationMs_;
    bool dismissed_ = false;
};

} // namespace ui
