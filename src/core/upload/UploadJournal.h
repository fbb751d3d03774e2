#pragma once

#include "core/net/Json.h"

#include <QDateTime>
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

// One reserved file of the journal: the reserved file resource as App Store Connect gave it (its id,
// its operations with their expiration, its self link) and which operations were answered.
struct JournalFile {
    Json uploadData;
    std::vector<bool> done;
};

// Where a resumable accelerated transfer stands. It holds the pre-signed addresses of the operations
// but never a password, a session or a token.
struct JournalRecord {
    IpaIdentity ipa;
    std::int64_t descriptionSize = 0;
    QString descriptionSha256;
    QString buildUploadId;
    JournalFile description;
    JournalFile asset;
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
    // None when there is no journal or it cannot be read as one.
    std::optional<JournalRecord> load() const;
    // Throws FileSystemError when the journal cannot be written.
    void save(const JournalRecord& record) const;
    void remove() const;

private:
    QString path_;
};

// Why a journal cannot serve this run, in a few words; empty when it can: the same IPA (identity) and
// asset description, and a build check that found the journal's build upload still awaiting upload
// with both files uncommitted and every operation unexpired at `now`.
QString journalMismatch(const JournalRecord& record, const IpaIdentity& ipa, std::int64_t descriptionSize,
                        const QString& descriptionSha256, const std::optional<Json>& buildUploads,
                        const QDateTime& now);
