#include "core/platform/PrivateTempDir.h"

#include "core/errors/Error.h"
#include "core/platform/win/KnownFolders.h"

#include <QDir>

// A folder of ours under the user's temporary directory, owned by the user and with an access list
// that admits the user alone (like the Linux folder's owner check and mode 0700): the temporary
// directory may have been moved somewhere shared (TMP pointing at C:\Temp).
QString privateTempDir() {
    const win32::FolderAnswer answer = win32::privateTempFolder(L"brenlow");
    if (!answer.found()) {
        throw FileSystemError(
            QStringLiteral("Cannot create directory, path = '%1' (%2)")
                .arg(QDir::tempPath() + QStringLiteral("/brenlow"), QString::fromStdWString(answer.message)));
    }
    return QDir::fromNativeSeparators(QString::fromStdWString(answer.path));
}
