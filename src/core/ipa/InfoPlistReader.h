#pragma once

#include "core/errors/Error.h"
#include "core/plist/PlistValue.h"

#include <QString>

#include <cstdint>

// A ZIP archive that cannot be read: not a ZIP, a damaged central directory, an entry whose bytes do
// not match its header.
class ArchiveError : public Error {
public:
    explicit ArchiveError(const QString& message)
        : Error(QStringLiteral("ZipException: ") + message) {}
};

// The identity of the application inside an IPA.
struct IpaFacts {
    QString bundleId;
    QString versionName;
    std::int64_t buildNumber = 0;
};

// An Info.plist entry larger than this is refused instead of being inflated into memory: a real one
// is a few KiB, so anything near this size is a damaged or hostile archive.
inline constexpr std::int64_t kMaxInfoPlistBytes = 32 * 1024 * 1024;

// The bytes of the application's Info.plist: the first entry in central-directory order whose name
// contains "Payload/<name>.app/Info.plist". Only the central directory and that one entry are read.
// Returns an empty optional when no entry matches.
std::optional<QByteArray> readInfoPlistBytes(const QString& ipaPath);

// The archive member name of that Info.plist ("Payload/Demo.app/Info.plist"), empty without one.
QString infoPlistEntryName(const QString& ipaPath);

// Whether a path names an IPA: ".ipa" at its end, in any case.
bool hasIpaExtension(const QString& path);

// Reads the bundle identifier, short version and build number out of the IPA's Info.plist.
IpaFacts readIpaFacts(const QString& ipaPath);

// The whole Info.plist dictionary of the IPA, keys in the file's order. noPlistMessage is the
// (translated) message of the UploadError raised when the archive holds no Info.plist.
PlistDict readInfoPlistDictionary(const QString& ipaPath, const QString& noPlistMessage);

// Parses a build version as a signed 64-bit integer: optional sign, decimal digits or "0x" + hex
// digits, white space around allowed. Throws FormatError otherwise.
std::int64_t parseBuildNumber(const QString& text);
