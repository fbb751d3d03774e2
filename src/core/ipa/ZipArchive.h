#pragma once

#include <QString>

#include <memory>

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
