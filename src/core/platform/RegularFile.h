#pragma once

#include <QByteArray>
#include <QString>

// Small files read or extended in place: the journals the program keeps for the user and the texts a
// user names on the command line. What stands at a path is opened once and judged by the handle, not
// by a look at the path beforehand: a FIFO or a device is refused without waiting for a writer, a link
// is refused where links must not be followed, and no more than the limit is ever read.
namespace platform {

enum class FileRefusal {
    none,
    missing,        // nothing at the path (with links followed: or a dangling link)
    notRegularFile, // a directory, FIFO, device or socket; a link where links are refused
    notUsers,       // a regular file another user owns
    tooLarge,       // more than the limit
    failed,         // the system refused to open or read it (`reason` says why)
};

struct FileRules {
    qint64 limit = 0;         // the most bytes read
    bool followLinks = false; // a link at the path itself is followed (never for files the program keeps)
    bool usersOnly = true;    // the file must belong to the user running the program
};

struct FileAnswer {
    FileRefusal refusal = FileRefusal::none;
    QString reason; // the system's words, for `failed`
};

struct RegularFileRead : FileAnswer {
    QByteArray bytes; // the whole file when nothing was refused
    qint64 size = -1; // the file's size as the system states it, once it was opened
};

RegularFileRead readRegularFile(const QString& path, const FileRules& rules);

// Appends `bytes` to the existing regular file of the user's at `path` (a link is not followed) in one
// write. Refuses nothing when they were written.
FileAnswer appendToRegularFile(const QString& path, const QByteArray& bytes);

// What stands at `path` itself, links not followed: nothing, a regular file of the user's, or
// anything else (`notRegularFile` or `notUsers`).
FileRefusal entryAt(const QString& path);

} // namespace platform
