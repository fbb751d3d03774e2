#include "core/platform/Folders.h"

#include <QFileInfo>
#include <QStandardPaths>

std::optional<QString> downloadsFolder() {
    // The XDG user directory (user-dirs.dirs), or ~/Downloads when none is configured.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    return path;
}
