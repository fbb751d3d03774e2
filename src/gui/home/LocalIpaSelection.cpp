#include "gui/home/LocalIpaSelection.h"

#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/workflow/UploadController.h"
#include "gui/home/InvalidIpaDialog.h"
#include "gui/platform/FileOpenDialog.h"

#include <QPointer>

LocalIpaSelection::LocalIpaSelection(UploadController& controller, FileOpenDialog& files,
                                     const Translations& catalogue)
    : controller_(controller)
    , files_(files)
    , catalogue_(catalogue) {}

QString LocalIpaSelection::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

void LocalIpaSelection::run(ui::OverlayDialog* sourceDialog) {
    const QPointer<ui::OverlayDialog> source(sourceDialog);
    const std::optional<QString> path =
        files_.chooseFile(sourceDialog, translate("select_ipa_file"), QStringLiteral("ipa"));
    if (path && !hasIpaExtension(*path)) {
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
    if (controller_.selectLocalIpa(path) && source) {
        source->reject(); // closed without a result: the selection is already made
    }
}
