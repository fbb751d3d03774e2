#pragma once

#include "core/errors/Error.h"
#include "core/ipa/ZipArchive.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class Translations;

// An archive that App Store Connect would not take as an IPA, or an IPA whose Info.plist it would
// refuse. The text names what was found (the member, the key, the value) and says what to do, in the
// catalogue's language.
class IpaRefusal : public Error {
public:
    explicit IpaRefusal(const QString& message)
        : Error(message) {}
};

// An archive with more entries than this is refused before anything is read.
inline constexpr qint64 kMaxArchiveEntries = 1000000;
// A member name longer than this is refused: macOS, where every build is made, keeps paths below 1024
// bytes, and a deeper name only costs the reading (every folder on its way is kept).
inline constexpr qsizetype kMaxMemberNameBytes = 1024;
inline constexpr int kMaxMemberNameDepth = 128;
// An Info.plist entry larger than this is refused instead of being inflated into memory: a real one
// is a few KiB, so anything near this size is a damaged or hostile archive.
inline constexpr std::int64_t kMaxInfoPlistBytes = 32 * 1024 * 1024;

// What an archive is as an IPA, decided from its central directory alone. Every command (inspect,
// info-plist, asset-description, validate, upload) reads an IPA through this one decision, so that they
// take and refuse the same archives with the same words and read the same members.
struct IpaLayout {
    QString appRoot;         // "Payload/Demo.app"
    QString infoPlistMember; // "Payload/Demo.app/Info.plist"
    std::uint64_t infoPlistIndex = 0;
    QStringList names; // every entry's name by index, as the archive writes it (UTF-8 or CP437)
};

// Decides what the open archive is. An IPA is `Payload/` at the top of the archive, in exactly that
// case, one `<name>.app` folder directly under it, and that folder's `Info.plist`; names are matched
// exactly, with "/" as the only separator. Anything beside `Payload/` (SwiftSupport/, Symbols/,
// iTunesMetadata.plist, iTunesArtwork, __MACOSX/) is ordinary. Throws IpaRefusal for an archive that is
// no IPA (Payload/ under another folder or in another case, names written with backslashes, no app,
// several apps, no Info.plist), for one that names a member twice, for an encrypted one, for one whose
// members overlap (their compressed sizes add up to more than the archive's `archiveBytes`: the same
// bytes would be inflated again and again), and for one beyond the bounds above.
IpaLayout readIpaLayout(zip* archive, std::int64_t archiveBytes, const Translations* catalogue);

// Inflates one entry into memory, trusting nothing its headers declare: at most `maxBytes`, and
// exactly the declared size with a correct CRC. `what` names the entry in the ArchiveError raised
// otherwise.
QByteArray readZipEntry(zip* archive, std::uint64_t index, const QString& what, std::int64_t maxBytes);
