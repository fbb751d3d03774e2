#pragma once

#include <QString>

#include <functional>
#include <optional>

class FileOpenDialog;
class SettingsStore;
class Translations;
class UploadController;

namespace ui {
class OverlayDialog;
}

// Picks an IPA on the local disk while the source dialog is open: records it, starts the step log
// afresh with the selection and the IPA's identity, and closes the source dialog. A cancelled file
// dialog leaves one line in the log; a file of another kind opens the invalid-file dialog, whose
// Reselect runs the selection again.
//
// The file dialog opens in the folder of the last file chosen (kept in the preferences), or in the
// Downloads folder, or in the home folder: the first of them that exists.
class LocalIpaSelection {
public:
    struct Folders {
        SettingsStore* store = nullptr; // remembers the last folder; null: nothing is remembered
        std::function<std::optional<QString>()> downloads; // the platform's when empty
    };

    LocalIpaSelection(UploadController& controller, FileOpenDialog& files, const Translations& catalogue,
                      Folders folders);

    void run(ui::OverlayDialog* sourceDialog);
    // The folder the file dialog opens in next.
    QString startFolder() const;

    // The preference that holds the folder of the last file chosen.
    static constexpr const char* kFolderKey = "ipa_folder";

private:
    QString translate(const char* key) const;

    UploadController& controller_;
    FileOpenDialog& files_;
    const Translations& catalogue_;
    Folders folders_;
};
