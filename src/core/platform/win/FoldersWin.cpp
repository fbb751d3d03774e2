/*
 * Asks Windows for the Downloads path and returns it with forward slashes, dropping the failure
 * message.
 */
#include "core/platform/Folders.h"

#include "core/platform/win/KnownFolders.h"

#include <QDir>

std::optional<QString> downloadsFolder() {
    const win32::FolderAnswer answer = win32::downloadsFolderPath();
    if (!answer.found()) {
        return std::nullopt;
    }
    return QDir::fromNativeSeparators(QString::fromStdWString(answer.path));
}
