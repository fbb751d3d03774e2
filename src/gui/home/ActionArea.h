#pragma once

#include "core/workflow/UploadStatus.h"

#include <QWidget>

class QPushButton;
class QStackedLayout;
class Translations;

namespace ui {
class CaptionProgressBar;
}

// The bottom of the home screen: one full-width element that follows the upload status. In `normal`
// the start button; in `handling`, `success` and `fail` a button in the state's colours that does
// nothing when pressed; in `uploading` the progress bar with its caption. While a wait for Apple's
// processing runs (and the status is `normal`), an indeterminate bar with the time waited, the button
// that stops the wait and the start button.
class ActionArea : public QWidget {
    Q_OBJECT
public:
    ActionArea(const Translations& catalogue, QWidget* parent = nullptr);

    void setStatus(const UploadStatus& status);
    void setWaiting(bool waiting);
    bool waiting() const { return waiting_; }
    // How long the wait has gone on so far, for the bar's caption.
    void setWaited(qint64 seconds);
    // "2 分 5 秒" / "2 min 5 s".
    static QString waitedText(const Translations& catalogue, qint64 seconds);
    const UploadStatus& status() const { return status_; }
    void retranslate();

    QPushButton* button() const { return button_; }
    QWidget* waitPanel() const { return waitPanel_; }
    ui::CaptionProgressBar* waitBar() const { return waitBar_; }
    QPushButton* stopWaitingButton() const { return stopWaiting_; }
    QPushButton* waitStartButton() const { return waitStart_; }
    ui::CaptionProgressBar* progressBar() const { return progress_; }
    // The element on show: the button, the progress bar or the wait's panel.
    QWidget* shown() const;

    // The fixed word between the speed and the remaining time, the same in both languages.
    static QString progressCaption(const UploadStatus& status);

Q_SIGNALS:
    // The start button was pressed (only in `normal`).
    void startRequested();
    void stopWaitingRequested();

private:
    void showCurrent();

    const Translations& catalogue_;
    UploadStatus status_;
    bool waiting_ = false;
    qint64 waited_ = 0;
    QStackedLayout* stack_;
    QPushButton* button_;
    ui::CaptionProgressBar* progress_;
    QWidget* waitPanel_;
    ui::CaptionProgressBar* waitBar_;
    QPushButton* stopWaiting_;
    QPushButton* waitStart_;
};
