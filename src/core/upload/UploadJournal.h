#pragma once

#include "core/net/Json.h"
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
// (its id, its operations with their expiration, its self link) and which operations were answered. A
// file other than the IPA (the asset description, written anew by every run) is known by its size and
// SHA-256; the IPA by the record's identity.
struct JournalFile {
    UploadFileKind kind = UploadFileKind::Asset;
    std::int64_t size = 0;
    QString sha256;
    Json uploadData;
    std::vector<bool> done;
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

// The journal of the accelerated transfer: one file per user data folder, readable by its owner only
// (0600), replaced atomically on every write.
class UploadJournal {
public:
    explicit UploadJournal(QString filePath);
    // The user's data folder's journal.
    static QString defaultPath();

    const QString& path() const { return path_; }
    bool exists() const;
    // None when there is no journal or it cannot be read as one. A journal of the first format (an
    // Apple-ID run's asset description and IPA) reads as the content-delivery back end's.
    std::optional<JournalRecord> load() const;
    // Throws FileSystemError when the journal cannot be written.
    void save(const JournalRecord& record) const;
    void remove() const;

private:
    QString path_;
};
