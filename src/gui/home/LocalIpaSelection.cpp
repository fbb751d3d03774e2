#include "gui/home/LocalIpaSelection.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/workflow/UploadController.h"
#include "gui/home/InvalidIpaDialog.h"
#include "gui/platform/FileOpenDialog.h"

#include <QFileInfo>
#include <QPointer>

LocalIpaSelection::LocalIpaSelection(UploadController& controller, FileOpenDialog& files,
                                     const Translations& catalogue)
    : controller_(controller)
    , files_(files)
    , catalogue_(catalogue) {}

QString LocalIpaSelection::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

bool LocalIpaSelection::hasIpaExtension(const QString& path) {
    return path.toLower().endsWith(QLatin1String(".ipa"));
}

void LocalIpaSelection::run(ui::OverlayDialog* sourceDialog) {
    const QPointer<ui::OverlayDialog> source(sourceDialog);
    const std::optional<QString> path =
        files_.chooseFile(sourceDialog, translate("select_ipa_file"), QStringLiteral("ipa"));
    if (!path) {
        controller_.appendStep(translate("no_file_selected"));
        return;
    }
    if (!hasIpaExtension(*path)) {
        if (!source) {
            return;
        }
        auto* invalid = new InvalidIpaDialog(source, catalogue_);
        QObject::connect(invalid, &ui::OverlayDialog::finished, source, [this, source](int result) {
            if (result == ui::OverlayDialog::Accepted && source) {
                run(source);
            }
        });
        invalid->open();
        return;
    }
    // The file may have gone between the dialog and now: nothing is recorded then, and the log says
    // why in the words of a reading failure.
    const QFileInfo file(*path);
    if (!file.isFile()) {
        const FileSystemError failure(QStringLiteral("Cannot read file length, path = '%1'").arg(*path));
        controller_.appendStep(translate("parse_ipa_failed") + QLatin1Char(' ') + failure.text());
        return;
    }
    controller_.recordIpa(*path, std::nullopt, file.size());
    controller_.clearSteps();
    controller_.appendStep(translate("selected_local_ipa") + QLatin1Char(' ') + *path);
    controller_.readAndLogIpaFacts();
    if (source) {
        source->reject(); // closed without a result: the selection is already made
    }
}
