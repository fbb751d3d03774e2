/*
 * Reads, appends to and inspects files while refusing whatever is not a regular file, with a
 * FileRefusal that tells why. Reading and appending both go through openRegular, which opens first
 * and then judges the open descriptor, so the checks and the later transfer concern the same file.
 * The caller of openRegular owns the descriptor it answers and closes it on each path.
 */
#include "core/platform/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens without blocking (a FIFO with no writer answers at once) and judges what the handle holds.
// Answers the descriptor, or -1 with the refusal set.
int openRegular(const QString& path, int access, bool followLinks, bool usersOnly, FileAnswer& read,
                qint64* size) {
    int flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!followLinks) {
        flags |= O_NOFOLLOW;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW a link gives ELOOP, a FIFO without a reader gives ENXIO when opened for
        // writing, and a directory opened for writing gives EISDIR.
        read.refusal = error == ENOENT                                       ? FileRefusal::missing
                       : error == ELOOP || error == ENXIO || error == EISDIR ? FileRefusal::notRegularFile
                                                                             : FileRefusal::failed;
        read.reason = systemReason(error);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        read.refusal = FileRefusal::failed;
        read.reason = systemReason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        read.refusal = FileRefusal::notRegularFile;
    } else if (usersOnly && info.st_uid != ::geteuid()) {
        read.refusal = FileRefusal::notUsers;
    } else {
        *size = info.st_size;
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

RegularFileRead readRegularFile(const QString& path, const FileRules& rules) {
    RegularFileRead read;
    const int fd = openRegular(path, O_RDONLY, rules.followLinks, rules.usersOnly, read, &read.size);
    if (fd < 0) {
        return read;
    }
    // The size may change while the file is read: one byte past the limit tells a file that grew.
    QByteArray bytes;
    bytes.reserve(std::min(read.size, rules.limit) + 1);
    char chunk[65536];
    // With a limit of 100, a file of 40 bytes that grows to 500 meanwhile is read up to 101 bytes;
    // the size then becomes 101 and the file is refused as too large. A file already over the
    // limit when opened skips the loop.
    while (read.size <= rules.limit && bytes.size() <= rules.limit) {
        const auto wanted = std::min<qint64>(sizeof chunk, rules.limit + 1 - bytes.size());
        const ssize_t got = ::read(fd, chunk, static_cast<size_t>(wanted));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.refusal = FileRefusal::failed;
            read.reason = systemReason(errno);
            ::close(fd);
            return read;
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, got);
    }
    ::close(fd);
    read.size = std::max<qint64>(read.size, bytes.size());
    if (read.size > rules.limit) {
        read.refusal = FileRefusal::tooLarge;
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
}

FileAnswer appendToRegularFile(const QString& path, const QByteArray& bytes) {
    FileAnswer answer;
    qint64 size = 0;
    // Links are refused and the file must belong to the effective user. Without O_CREAT an absent
    // file is answered as missing, not created.
    const int fd = openRegular(path, O_WRONLY | O_APPEND, false, true, answer, &size);
    if (fd < 0) {
        return answer;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t put =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing counts as a full disk, so the loop cannot spin. Bytes already
        // appended stay in the file.
        if (put <= 0) {
            answer = {FileRefusal::failed, systemReason(put < 0 ? errno : ENOSPC)};
            break;
        }
        written += put;
    }
    // close can report a write error that was delayed until now; an earlier refusal is kept, since
    // it names the first cause.
    if (::close(fd) != 0 && answer.refusal == FileRefusal::none) {
        answer = {FileRefusal::failed, systemReason(errno)};
    }
    return answer;
}

// Judges the name without opening it: lstat sees a link itself, so a link answers notRegularFile
// even when it leads to a regular file.
FileRefusal entryAt(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return errno == ENOENT ? FileRefusal::missing : FileRefusal::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        return FileRefusal::notRegularFile;
    }
    return info.st_uid == ::geteuid() ? FileRefusal::none : FileRefusal::notUsers;
}

} // namespace platform
