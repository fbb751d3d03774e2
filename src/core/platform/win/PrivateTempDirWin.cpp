#include "core/platform/PrivateTempDir.h"

#include "core/errors/Error.h"
#include "core/platform/win/KnownFolders.h"

#include <QDir>

// The user's temporary directory on Windows lies in the user's own profile, which other users cannot
// enter, so one folder of ours under it is private enough.
QString privateTempDir() {
    const win32::FolderAnswer answer = win32::privateTempFolder(L"brenlow");
    if (!answer.found()) {
        throw FileSystemError(
            QStringLiteral("Cannot create directory, path = '%1' (%2)")
                .arg(QDir::tempPath() + QStringLiteral("/brenlow"), QString::fromStdWString(answer.message)));
    }
    return QDir::fromNativeSeparators(QString::fromStdWString(answer.path));
}
