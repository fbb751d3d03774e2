/*
 * Keeps the state of an upload on disk so that a later run can pick it up. save() writes the whole
 * record as one JSON line followed by a line for each answered part it has a hash for,
 * appendPart() adds further part lines, and load() rebuilds the record from them. Part lines name
 * files and parts by their index from 0, so they mean something only together with the first line
 * they follow. save() writes the newest format, while load() turns the older ones into the same
 * JournalRecord.
 */
#include "core/upload/UploadJournal.h"

#include "core/errors/Error.h"
#include "core/platform/FileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace {

constexpr qint64 kEdge = 1024 * 1024;
constexpr int kFirstJournalVersion = 1;  // an Apple-ID run's asset description and IPA
constexpr int kSecondJournalVersion = 2; // one JSON document, parts without their SHA-256
constexpr int kJournalVersion = 3;
// Stands in the record of a first-format journal, where load() reads no back end.
const char kContentDeliveryBackend[] = "contentDelivery";

QByteArray readAt(QFile& file, qint64 offset, qint64 length) {
    if (!file.seek(offset)) {
        throw FileSystemError(
            QStringLiteral("Cannot seek to %1 in file, path = '%2'").arg(offset).arg(file.fileName()));
    }
    return file.read(length);
}

const char* kindName(UploadFileKind kind) {
    return kind == UploadFileKind::AssetDescription ? "ASSET_DESCRIPTION" : "ASSET";
}

// A missing key and a value of another type both give an empty string, so callers test for
// emptiness alone.
QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Gives -1 for a missing or non-integer value; callers rely on it being out of range for versions,
// indexes and counts.
std::int64_t integerOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

Json fileJson(const JournalFile& file) {
    Json out = Json::object();
    out["kind"] = kindName(file.kind);
    out["size"] = file.size;
    if (!file.sha256.isEmpty()) {
        out["sha256"] = toStd(file.sha256);
    }
    out["uploadData"] = file.uploadData;
    // Only the number of parts goes here; which of them were answered is told by the lines that
    // follow, so this line need not change as parts finish.
    out["parts"] = file.done.size();
    return out;
}

QByteArray partLine(std::size_t file, std::size_t part, const QString& sha256) {
    Json line = Json::object();
    line["file"] = file;
    line["part"] = part;
    line["sha256"] = toStd(sha256);
    // The closing newline lets the next appended part start on a line of its own.
    return compactJson(line) + '\n';
}

bool isSha256Hex(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

// The answered parts that follow the record's line, up to the end or the first line that does not read
// (a write cut short). False when a whole line names a part the record does not have.
bool readParts(const QList<QByteArray>& lines, JournalRecord& record) {
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::optional<Json> line = parseJsonAnswer(lines[i]);
        if (!line || !line->is_object()) {
            break;
        }
        const std::int64_t file = integerOf(*line, "file");
        const std::int64_t part = integerOf(*line, "part");
        const QString sha256 = textOf(*line, "sha256");
        // The file index is checked before it is used to look up the part count, so the order of
        // these conditions matters. With two files, "file": 2 is refused, and load() then drops
        // the whole journal.
        if (file < 0 || static_cast<std::size_t>(file) >= record.files.size() || part < 0 ||
            static_cast<std::size_t>(part) >= record.files[static_cast<std::size_t>(file)].done.size() ||
            !isSha256Hex(sha256)) {
            return false;
        }
        JournalFile& entry = record.files[static_cast<std::size_t>(file)];
        entry.done[static_cast<std::size_t>(part)] = true;
        entry.partSha256[static_cast<std::size_t>(part)] = sha256;
    }
    return true;
}

// A file of the record: its parts as a list of flags (the earlier formats) or as a count whose answers
// follow on lines of their own.
std::optional<JournalFile> fileFrom(const Json& value) {
    if (!value.is_object() || !value.contains("uploadData") || !value["uploadData"].is_object()) {
        return std::nullopt;
    }
    JournalFile file;
    file.uploadData = value["uploadData"];
    if (value.contains("done") && value["done"].is_array()) {
        for (const Json& part : value["done"]) {
            if (!part.is_boolean()) {
                return std::nullopt;
            }
            file.done.push_back(part.get<bool>());
        }
    } else {
        const std::int64_t parts = integerOf(value, "parts");
        // Bounds the allocation below, whatever number a damaged journal holds; a missing count
        // arrives as -1 and is refused too.
        if (parts < 0 || parts > 100000) {
            return std::nullopt;
        }
        file.done.assign(static_cast<std::size_t>(parts), false);
    }
    // readParts() checks a part index against `done` alone and then writes to both vectors, so
    // they must have the same length.
    file.partSha256.assign(file.done.size(), QString());
    const QString kind = textOf(value, "kind");
    // Any other kind, a missing one included, counts as the asset.
    file.kind =
        kind == QLatin1String("ASSET_DESCRIPTION") ? UploadFileKind::AssetDescription : UploadFileKind::Asset;
    file.size = integerOf(value, "size");
    file.sha256 = textOf(value, "sha256");
    return file;
}

// The first format kept the asset description's size and hash beside its file entry.
std::optional<JournalRecord> firstFormat(const Json& root, JournalRecord record) {
    // A missing entry becomes a null value, which fileFrom() refuses, so both files must be
    // present.
    auto description = fileFrom(root.value("description", Json()));
    auto asset = fileFrom(root.value("asset", Json()));
    if (!description || !asset) {
        return std::nullopt;
    }
    description->kind = UploadFileKind::AssetDescription;
    description->size = integerOf(root, "descriptionSize");
    description->sha256 = textOf(root, "descriptionSha256");
    asset->kind = UploadFileKind::Asset;
    asset->size = record.ipa.size;
    record.backend = QString::fromLatin1(kContentDeliveryBackend);
    // The description goes first because the record lists its files in the order they are sent.
    record.files = {std::move(*description), std::move(*asset)};
    return record;
}

} // namespace

IpaIdentity IpaIdentity::of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    IpaIdentity identity;
    identity.path = QFileInfo(path).absoluteFilePath();
    identity.size = file.size();
    identity.modifiedMs = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    Sha256 hash;
    hash.add(readAt(file, 0, std::min<qint64>(kEdge, identity.size)));
    // A file of 3 MiB is hashed from 0 to 1 MiB and from 2 to 3 MiB. Below 2 MiB the two ranges
    // overlap, and up to 1 MiB both cover the whole file; the bytes hashed twice do no harm, since
    // the same file gives the same result each time.
    const qint64 tail = std::max<qint64>(0, identity.size - kEdge);
    hash.add(readAt(file, tail, identity.size - tail));
    identity.edgeSha256 = hash.hex();
    return identity;
}

// The pointer leads into `files` and holds only while that vector is neither changed nor
// destroyed.
const JournalFile* JournalRecord::asset() const {
    for (const JournalFile& file : files) {
        if (file.kind == UploadFileKind::Asset) {
            return &file;
        }
    }
    return nullptr;
}

UploadJournal::UploadJournal(QString filePath)
    : path_(std::move(filePath)) {}

QString UploadJournal::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/upload-journals");
}

// The hash turns a path of any length and characters into a flat name of 32 hex digits. It is
// taken over the text of the path, so the same IPA must be given in the same spelling to find its
// journal again.
QString UploadJournal::pathFor(const QString& folder, const QString& ipaPath) {
    Sha256 name;
    name.add(ipaPath.toUtf8());
    return folder + QLatin1Char('/') + name.hex().left(32) + QStringLiteral(".journal");
}

QString UploadJournal::legacyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/upload-journal.json");
}

bool UploadJournal::exists() const {
    return platform::entryAt(path_) != platform::FileRefusal::missing;
}

std::optional<JournalRecord> UploadJournal::load() const {
    const platform::RegularFileRead read = platform::readRegularFile(path_, {kJournalSizeLimit, false, true});
    if (read.refusal != platform::FileRefusal::none) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = read.bytes.split('\n');
    // split() gives at least one entry even for an empty file, so front() is valid here.
    const std::optional<Json> decoded = parseJsonAnswer(lines.front());
    if (!decoded || !decoded->is_object()) {
        return std::nullopt;
    }
    const Json& root = *decoded;
    const std::int64_t version = integerOf(root, "version");
    const auto ipa = root.find("ipa");
    // A missing version reads as -1 and falls out of the range, as does one newer than this code
    // writes.
    if (version < kFirstJournalVersion || version > kJournalVersion || ipa == root.end() ||
        !ipa->is_object()) {
        return std::nullopt;
    }
    JournalRecord record;
    record.ipa.path = textOf(*ipa, "path");
    record.ipa.size = integerOf(*ipa, "size");
    record.ipa.modifiedMs = integerOf(*ipa, "modifiedMs");
    record.ipa.edgeSha256 = textOf(*ipa, "edgeSha256");
    record.buildUploadId = textOf(root, "buildUploadId");
    if (record.buildUploadId.isEmpty()) {
        return std::nullopt;
    }
    // The first format has to branch off before `backend` and `files` are required below.
    if (version == kFirstJournalVersion) {
        return firstFormat(root, std::move(record));
    }
    record.backend = textOf(root, "backend");
    const auto files = root.find("files");
    if (record.backend.isEmpty() || files == root.end() || !files->is_array() || files->empty()) {
        return std::nullopt;
    }
    // One unreadable entry discards the record: leaving it out would shift the indexes that the
    // part lines use.
    for (const Json& entry : *files) {
        std::optional<JournalFile> read = fileFrom(entry);
        if (!read) {
            return std::nullopt;
        }
        record.files.push_back(std::move(*read));
    }
    // In the second format fileFrom() has already taken the answers from the `done` list, so no
    // part lines are read.
    if (version == kSecondJournalVersion || readParts(lines, record)) {
        return record;
    }
    return std::nullopt;
}

platform::FileAnswer UploadJournal::save(const JournalRecord& record) const {
    Json ipa = Json::object();
    ipa["path"] = toStd(record.ipa.path);
    ipa["size"] = record.ipa.size;
    ipa["modifiedMs"] = record.ipa.modifiedMs;
    ipa["edgeSha256"] = toStd(record.ipa.edgeSha256);
    Json files = Json::array();
    for (const JournalFile& file : record.files) {
        files.push_back(fileJson(file));
    }
    Json root = Json::object();
    root["version"] = kJournalVersion;
    root["backend"] = toStd(record.backend);
    root["ipa"] = std::move(ipa);
    root["buildUploadId"] = toStd(record.buildUploadId);
    root["files"] = std::move(files);
    QByteArray text = compactJson(root) + '\n';
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        const JournalFile& entry = record.files[i];
        for (std::size_t part = 0; part < entry.done.size(); ++part) {
            // A part without a valid hash gets no line, since readParts() would refuse the whole
            // journal over it. After the next load() it counts as unanswered, which is what
            // happens to the parts of an earlier format once they are saved anew.
            if (entry.done[part] && part < entry.partSha256.size() && isSha256Hex(entry.partSha256[part])) {
                text += partLine(i, part, entry.partSha256[part]);
            }
        }
    }

    // The temporary file is created in this folder, so it must exist first; if it cannot be made,
    // the open below reports the failure.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // A new file beside the journal (owner only from the start), then renamed over its place: the
    // rename replaces a link instead of writing to where it points, as QSaveFile would.
    QTemporaryFile file(path_ + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        return {platform::FileRefusal::failed, file.errorString()};
    }
    // Flushing brings a write error, such as a full disk, to light while the old journal is still
    // in place.
    if (file.write(text) != text.size() || !file.flush()) {
        return {platform::FileRefusal::failed, file.errorString()};
    }
    file.close();
    std::error_code error;
    // QFile::rename would refuse to replace an existing file. The error_code overload reports a
    // failure without throwing.
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdU16String()),
                            std::filesystem::path(path_.toStdU16String()), error);
    if (error) {
        return {platform::FileRefusal::failed, QString::fromLocal8Bit(error.message())};
    }
    // On the earlier returns the temporary file deletes itself. After the rename its old name is
    // no longer ours to remove.
    file.setAutoRemove(false);
    return {};
}

// Both indexes count from 0 and must fit the record last saved, and the hash must be 64 lower-case
// hex digits. Nothing is checked here, and one whole line that breaks this makes load() return
// none for the entire journal.
platform::FileAnswer UploadJournal::appendPart(std::size_t file, std::size_t part,
                                               const QString& sha256) const {
    // One write of one short line: a kill leaves it whole or cut, and a cut line ends the reading.
    return platform::appendToRegularFile(path_, partLine(file, part, sha256));
}

void UploadJournal::remove() const {
    QFile::remove(path_);
}
