#include "gui/platform/QtFileOpenDialog.h"

#include <QFileDialog>
#include <QStandardPaths>

std::optional<QString> QtFileOpenDialog::chooseFile(QWidget* parent, const QString& title,
                                                    const QString& extension) {
    // The filter pattern is matched without regard to case, so "APP.IPA" is offered too.
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
    const QString path = QFileDialog::getOpenFileName(
        parent, title, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), filter);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<FileOpenDialog> createFileOpenDialog() {
    return std::make_unique<QtFileOpenDialog>();
}
