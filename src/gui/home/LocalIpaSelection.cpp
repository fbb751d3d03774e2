/*
 * Runs the choice of a file from disk, from the start folder to the handover to the controller. A
 * wrong extension leads to InvalidIpaDialog, whose Accepted result starts run again, as often as
 * the user asks. The source dialog is closed only once the controller has taken the selection.
 */
#include "gui/home/LocalIpaSelection.h"

#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/platform/Folders.h"
#include "core/prefs/SettingsStore.h"
#include "core/workflow/UploadController.h"
#include "gui/home/InvalidIpaDialog.h"
#include "gui/platform/FileOpenDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <utility>

LocalIpaSelection::LocalIpaSelection(UploadController& controller, FileOpenDialog& files,
                                     const Translations& catalogue, Folders folders)
    : controller_(controller)
    , files_(files)
    , catalogue_(catalogue)
    , folders_(std::move(folders)) {
    if (!folders_.downloads) {
        folders_.downloads = downloadsFolder;
    }
}

// Tries the remembered folder, then the downloads folder, then home. A remembered folder that has
// since been deleted fails the check and falls through.
QString LocalIpaSelection::startFolder() const {
    const auto isFolder = [](const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); };
    if (folders_.store != nullptr) {
        const QString remembered = folders_.store->getText(QString::fromLatin1(kFolderKey));
        if (isFolder(remembered)) {
            return remembered;
        }
    }
    if (const std::optional<QString> downloads = folders_.downloads(); downloads && isFolder(*downloads)) {
        return *downloads;
    }
    return QDir::homePath();
}

QString LocalIpaSelection::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

void LocalIpaSelection::run(ui::OverlayDialog* sourceDialog) {
    // Guards against the source dialog being destroyed while the file dialog is open; each later
    // use tests it.
    const QPointer<ui::OverlayDialog> source(sourceDialog);
    const std::optional<QString> path =
        files_.chooseFile(sourceDialog, translate("select_ipa_file"), QStringLiteral("ipa"), startFolder());
    // Done before the extension check, so even a wrongly chosen file makes the next attempt open
    // in its folder.
    if (path && folders_.store != nullptr) {
        folders_.store->setText(QString::fromLatin1(kFolderKey), QFileInfo(*path).absolutePath());
    }
    if (path && !hasIpaExtension(*path)) {
        if (!source) {
            return;
        }
        auto* invalid = new InvalidIpaDialog(source, catalogue_);
        // With source as context, the connection ends when that dialog is destroyed.
        QObject::connect(invalid, &ui::OverlayDialog::finished, source, [this, source](int result) {
            if (result == ui::OverlayDialog::Accepted && source) {
                run(source);
            }
        });
        invalid->open();
        return;
    }
    // A cancelled choice arrives here as an empty path and is left to the controller to judge.
    if (controller_.selectLocalIpa(path) && source) {
        source->reject(); // closed without a result: the selection is already made
    }
}
