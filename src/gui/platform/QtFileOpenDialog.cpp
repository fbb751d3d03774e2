#include "gui/platform/QtFileOpenDialog.h"

#include <QFileDialog>

std::optional<QString> QtFileOpenDialog::chooseFile(QWidget* parent, const QString& title,
                                                    const QString& extension, const QString& folder) {
    // The filter pattern is matched without regard to case, so "APP.IPA" is offered too.
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
    // A folder that does not exist would end up as a file name in the dialog's name box.
    const QString path = QFileDialog::getOpenFileName(parent, title, folder, filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<FileOpenDialog> createFileOpenDialog() {
    return std::make_unique<QtFileOpenDialog>();
}
