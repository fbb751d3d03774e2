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
// nothing when pressed; in `uploading` the progress bar with its caption.
class ActionArea : public QWidget {
    Q_OBJECT
public:
    ActionArea(const Translations& catalogue, QWidget* parent = nullptr);

    void setStatus(const UploadStatus& status);
    const UploadStatus& status() const { return status_; }
    void retranslate();

    QPushButton* button() const { return button_; }
    ui::CaptionProgressBar* progressBar() const { return progress_; }
    // The element on show: the button or the progress bar.
    QWidget* shown() const;

    // The fixed word between the speed and the remaining time, the same in both languages.
    static QString progressCaption(const UploadStatus& status);

Q_SIGNALS:
    // The start button was pressed (only in `normal`).
    void startRequested();

private:
    const Translations& catalogue_;
    UploadStatus status_;
    QStackedLayout* stack_;
    QPushButton* button_;
    ui::CaptionProgressBar* progress_;
};
