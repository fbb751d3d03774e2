/*
 * Opens, reads and probes files under rules about links, ownership and size. The public functions
 * share openRegular, which judges the opened handle instead of the path, so a name that is swapped
 * later cannot change what was checked. Refusals travel in a FileAnswer that openRegular fills in,
 * and a null handle tells the caller to return it as it stands.
 */
#include "core/platform/RegularFile.h"

#include "core/platform/win/KnownFolders.h"
#include "core/platform/win/SystemMessage.h"

#include <QDir>

#include <windows.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// unique_ptr skips the deleter only for null, so INVALID_HANDLE_VALUE must be sorted out before a
// handle is wrapped.
struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

QString systemReason(DWORD code) {
    return QString::fromStdWString(win32::systemMessage(code));
}

// Opens the entry itself (a reparse point such as a link or junction is not followed unless asked)
// and judges what the handle holds: a file on disk, not a pipe or a device, not a directory.
Handle openRegular(const QString& path, DWORD access, bool followLinks, bool usersOnly, FileAnswer& answer,
                   qint64* size) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Without FILE_SHARE_DELETE nobody can delete or rename the file while this handle is open.
    // OPEN_EXISTING means that a missing file is reported, not created.
    HANDLE raw = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        answer.refusal = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRefusal::missing
                                                                                        : FileRefusal::failed;
        answer.reason = systemReason(error);
        return nullptr;
    }
    Handle handle(raw);
    BY_HANDLE_FILE_INFORMATION information{};
    // With followLinks the handle belongs to the link's target, so the reparse test passes for a
    // link to a plain file; without it the link itself is refused.
    if (GetFileType(raw) != FILE_TYPE_DISK || !GetFileInformationByHandle(raw, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        answer.refusal = FileRefusal::notRegularFile;
        return nullptr;
    }
    if (usersOnly && !win32::ownedByCurrentUser(raw)) {
        answer.refusal = FileRefusal::notUsers;
        return nullptr;
    }
    *size = (static_cast<qint64>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return handle;
}

} // namespace

RegularFileRead readRegularFile(const QString& path, const FileRules& rules) {
    RegularFileRead read;
    // read doubles as the answer, so refusal and reason are already set when no handle comes back.
    const Handle file = openRegular(path, GENERIC_READ, rules.followLinks, rules.usersOnly, read, &read.size);
    if (!file) {
        return read;
    }
    // The size may change while the file is read: one byte past the limit tells a file that grew.
    QByteArray bytes;
    bytes.reserve(std::min(read.size, rules.limit) + 1);
    char chunk[65536];
    // With limit 10 and a file of 10 bytes, the first round asks for 11 and gets 10, the second
    // asks for 1 and gets 0, which ends the loop. Had the file grown to 12, the first round would
    // get 11 and the file would count as too large. A size already above the limit skips the loop,
    // so nothing is read.
    while (read.size <= rules.limit && bytes.size() <= rules.limit) {
        const auto wanted =
            static_cast<DWORD>(std::min<qint64>(sizeof chunk, rules.limit + 1 - bytes.size()));
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, wanted, &got, nullptr)) {
            read.refusal = FileRefusal::failed;
            read.reason = systemReason(GetLastError());
            return read;
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, got);
    }
    // A file that grew reports the bytes really read; one that shrank keeps the size seen at
    // opening, which can then exceed bytes.size().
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
    const Handle file = openRegular(path, FILE_APPEND_DATA, false, true, answer, &size);
    if (!file) {
        return answer;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != static_cast<DWORD>(bytes.size())) {
        answer = {FileRefusal::failed, systemReason(GetLastError())};
    }
    return answer;
}

FileRefusal entryAt(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                              GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRefusal::missing
                                                                              : FileRefusal::failed;
    }
    // Directories must be caught before openRegular: CreateFileW without
    // FILE_FLAG_BACKUP_SEMANTICS cannot open one, and the answer would be failed instead of
    // notRegularFile.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return FileRefusal::notRegularFile;
    }
    FileAnswer answer;
    qint64 size = 0;
    // READ_CONTROL lets the owner be read without asking for the content. An entry that vanished
    // since the attribute query is still reported as missing.
    return openRegular(path, READ_CONTROL, false, true, answer, &size) ? FileRefusal::none : answer.refusal;
}

} // namespace platform
