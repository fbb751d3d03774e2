#pragma once

#include "core/net/Json.h"
#include "core/platform/RegularFile.h"
#include "core/upload/BuildUploadReservation.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What identifies an IPA between two runs without reading it whole: its path, size, modification
// time and a SHA-256 of its first and last MiB.
struct IpaIdentity {
    QString path;
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
    QString edgeSha256;

    bool operator==(const IpaIdentity&) const = default;
    // Throws FileSystemError when the file cannot be read.
    static IpaIdentity of(const QString& path);
};

// One reserved file of the journal: which file it is, the reserved file resource as the service gave it
// (its id, its operations with their expiration, its self link), which operations were answered and the
// SHA-256 of the bytes each answered part carried (empty where a journal of an earlier format did not
// keep it). A file other than the IPA (the asset description, written anew by every run) is known by
// its size and SHA-256; the IPA by the record's identity.
struct JournalFile {
    UploadFileKind kind = UploadFileKind::Asset;
    std::int64_t size = 0;
    QString sha256;
    Json uploadData;
    std::vector<bool> done;
    std::vector<QString> partSha256; // as long as `done`
};

// Where a resumable accelerated transfer stands: the back end it ran through, the build upload and
// its files in the order they are sent. It holds the pre-signed addresses of the operations but never
// a password, a session, a key or a token.
struct JournalRecord {
    QString backend;
    IpaIdentity ipa;
    QString buildUploadId;
    std::vector<JournalFile> files;

    // The IPA's entry, when the record has one.
    const JournalFile* asset() const;
};

// One journal of the accelerated transfer: a file readable by its owner only (0600). Its first line is
// the record without its answered parts, written atomically; each answered part then appends one line
// (file, part, SHA-256), so that recording a part costs the same at the first part as at the last. A
// line cut short by a killed process ends the reading there: the parts before it still count. Only a
// regular file of the user's is a journal: a link, a FIFO or a device at its place is neither read
// nor written through, and no more than kJournalSizeLimit bytes are read.
class UploadJournal {
public:
    explicit UploadJournal(QString filePath);
    // The user's data folder's folder of journals, one per IPA.
    static QString defaultFolder();
    // The journal of the IPA at `ipaPath` (absolute) in `folder`.
    static QString pathFor(const QString& folder, const QString& ipaPath);
    // Where the last version kept its one journal for every IPA.
    static QString legacyPath();

    // The most a journal may hold; a file of more is no journal.
    static constexpr qint64 kJournalSizeLimit = 64 * 1024 * 1024;

    const QString& path() const { return path_; }
    // Whether anything, even a dangling link, stands at the journal's place.
    bool exists() const;
    // None when there is no journal or it cannot be read as one. Journals of the earlier formats (one
    // JSON document; the first one an Apple-ID run's asset description and IPA) still read, without
    // the parts' SHA-256.
    std::optional<JournalRecord> load() const;
    // Writes the record and its answered parts anew, replacing whatever stood at the journal's place
    // (a link itself, never its target). Refuses nothing when it was written.
    platform::FileAnswer save(const JournalRecord& record) const;
    // Adds one answered part to a journal that save() wrote. Refuses nothing when it was written.
    platform::FileAnswer appendPart(std::size_t file, std::size_t part, const QString& sha256) const;
    void remove() const;

private:
    QString path_;
};
