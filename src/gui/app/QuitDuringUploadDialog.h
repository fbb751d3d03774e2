#pragma once

#include "gui/ui/QuestionDialog.h"

// Asked when the window is closed while an upload is on its way. "Keep uploading" (or any other way
// out) closes only this dialog; "Cancel and quit" closes it with `Accepted`, upon which the upload is
// cancelled and the window closes.
class QuitDuringUploadDialog : public ui::QuestionDialog {
    Q_OBJECT
public:
    QuitDuringUploadDialog(QWidget* anywhere, const Translations& catalogue)
        : QuestionDialog(
              anywhere, catalogue,
              {"quit_during_upload", "quit_during_upload_tip", "keep_uploading", "cancel_and_quit"}) {
        setObjectName(QStringLiteral("quitDuringUploadDialog"));
    }

    QPushButton* keepButton() const { return rejectButton(); }
    QPushButton* quitButton() const { return acceptButton(); }
};
