#pragma once

#include <QPlainTextEdit>

class QPropertyAnimation;
class UploadController;

// The step log of the home screen: the controller's lines, light on dark in a monospaced font. After
// each new line the view glides to its end (200 ms, ease-out) once the line has been laid out.
class StepLogPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 200;

    explicit StepLogPanel(UploadController& controller, QWidget* parent = nullptr);

    // The lines as shown, one entry per step (a step may span several lines of the view).
    QStringList lines() const { return lines_; }
    QPropertyAnimation* scrollAnimation() const { return scroll_; }

private:
    void append(const QString& line);
    void clearLines();
    void scrollToEnd();

    QStringList lines_;
    QPropertyAnimation* scroll_;
    bool scrollPending_ = false;
};
