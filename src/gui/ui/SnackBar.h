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
// goes away by itself. One per window: a new message replaces the one on screen. A message that
// answers a button near the bottom keeps clear of it, so that the button stays in sight and in reach.
//
//   SnackBar::show(this, text, SnackBar::kDefaultMs);
//   SnackBar::show(this, text, SnackBar::kDefaultMs, SnackBar::Action{label, [] { ... }});
//   SnackBar::show(this, text, SnackBar::kDefaultMs, std::nullopt, pressedButton);
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kFormProblemMs = 3000; // problems with the home form
    static constexpr int kDefaultMs = 4000;     // every other message

    struct Action {
        QString label;
        std::function<void()> onTriggered; // the bar closes after it
    };

    // Shows the message in the window of `anywhere` for the given time; when the bar would cover
    // `keepClear`, it stands just above it instead.
    static SnackBar* show(QWidget* anywhere, const QString& text, int durationMs,
                          std::optional<Action> action = std::nullopt, const QWidget* keepClear = nullptr);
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

    QLabel* label_;
    QPushButton* actionButton_ = nullptr;
    QTimer* timer_;
    QPointer<const QWidget> keepClear_;
    int durationMs_;
    bool dismissed_ = false;
};

} // namespace ui
