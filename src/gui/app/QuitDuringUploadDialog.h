#pragma once

#include "gui/ui/OverlayDialog.h"

class QLabel;
class QPushButton;
class Translations;

// Asked when the window is closed while an upload is on its way. "Keep uploading" (or any other way
// out) closes only this dialog; "Cancel and quit" closes it with `Accepted`, upon which the upload is
// cancelled and the window closes.
class QuitDuringUploadDialog : public ui::OverlayDialog {
    Q_OBJECT
public:
    QuitDuringUploadDialog(QWidget* anywhere, const Translations& catalogue);

    QLabel* message() const { return message_; }
    QPushButton* keepButton() const { return keep_; }
    QPushButton* quitButton() const { return quit_; }
    void retranslate();

private:
    const Translations& catalogue_;
    QLabel* message_;
    QPushButton* keep_;
    QPushButton* quit_;
};
