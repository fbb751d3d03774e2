#pragma once

class FileOpenDialog;
class QString;
class Translations;
class UploadController;

namespace ui {
class OverlayDialog;
}

// Picks an IPA on the local disk while the source dialog is open: records it, starts the step log
// afresh with the selection and the IPA's identity, and closes the source dialog. A cancelled file
// dialog leaves one line in the log; a file of another kind opens the invalid-file dialog, whose
// Reselect runs the selection again.
class LocalIpaSelection {
public:
    LocalIpaSelection(UploadController& controller, FileOpenDialog& files, const Translations& catalogue);

    void run(ui::OverlayDialog* sourceDialog);

private:
    QString translate(const char* key) const;

    UploadController& controller_;
    FileOpenDialog& files_;
    const Translations& catalogue_;
};
