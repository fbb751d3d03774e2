#pragma once

#include "core/errors/Error.h"

#include <QString>

#include <memory>

// A ZIP archive that cannot be read: not a ZIP, a damaged central directory, an entry whose bytes do
// not match its header.
class ArchiveError : public Error {
public:
    explicit ArchiveError(const QString& message)
        : Error(QStringLiteral("ZipException: ") + message) {}
};

struct zip;

// An IPA's ZIP archive opened for reading with libzip; closed (discarded) with its handle.
struct ZipCloser {
    void operator()(zip* archive) const;
};
using ZipHandle = std::unique_ptr<zip, ZipCloser>;

// Opens an archive read-only. Throws FileSystemError when the file cannot be opened at all, and
// ArchiveError when it is no ZIP archive.
ZipHandle openZipArchive(const QString& path);

// libzip's text for one of its error codes.
QString zipErrorText(int code);
