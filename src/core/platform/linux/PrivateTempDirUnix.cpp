/*
 * Creates or reuses one directory per user id under the temporary path, and returns it only after
 * checking what stands there; otherwise it throws FileSystemError.
 */
#include "core/platform/PrivateTempDir.h"

#include "core/errors/Error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString privateTempDir() {
    const QString path = QDir::tempPath() + QStringLiteral("/brenlow-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw FileSystemError(QStringLiteral("Cannot create directory, path = '%1' (%2)")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Whatever stands at that name must be our own private directory, not a link or someone else's.
    struct stat info {};
    // lstat does not follow a link, so a link fails the directory test. Mode 0755 is refused too:
    // 0755 & 0077 leaves 0055.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0) {
        throw FileSystemError(
            QStringLiteral("Temporary directory is not private to this user, path = '%1'").arg(path));
    }
    return path;
}
