#pragma once

#include <QPlainTextEdit>

class QPropertyAnimation;
class UploadController;
struct StepEntry;

// The step log of the home screen: the controller's entries as "HH:MM:SS text", light on dark in a monospaced
// font. After each new line the view glides to its end (200 ms, ease-out) once the line has been laid out.
class StepLogPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 200;
    // Three lines and more: what the smallest window leaves below the API key's form.
    static constexpr int kMinimumHeight = 88;

    explicit StepLogPanel(UploadController& controller, QWidget* parent = nullptr);

    QPropertyAnimation* scrollAnimation() const { return scroll_; }

private:
    void append(const StepEntry& entry);
    void clearLines();
    void scrollToEnd();

    QPropertyAnimation* scroll_;
    bool scrollPending_ = false;
};
