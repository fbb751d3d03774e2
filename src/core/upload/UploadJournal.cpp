#include "core/upload/UploadJournal.h"

#include "core/errors/Error.h"
#include "core/platform/FileDigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr qint64 kEdge = 1024 * 1024;
constexpr int kFirstJournalVersion = 1; // an Apple-ID run's asset description and IPA
constexpr int kJournalVersion = 2;
constexpr qint64 kJournalSizeLimit = 64 * 1024 * 1024;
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

QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

std::int64_t integerOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

Json fileJson(const JournalFile& file) {
    Json done = Json::array();
    for (const bool part : file.done) {
        done.push_back(part);
    }
    Json out = Json::object();
    out["kind"] = kindName(file.kind);
    out["size"] = file.size;
    if (!file.sha256.isEmpty()) {
        out["sha256"] = toStd(file.sha256);
    }
    out["uploadData"] = file.uploadData;
    out["done"] = std::move(done);
    return out;
}

std::optional<JournalFile> fileFrom(const Json& value) {
    if (!value.is_object() || !value.contains("uploadData") || !value["uploadData"].is_object() ||
        !value.contains("done") || !value["done"].is_array()) {
        return std::nullopt;
    }
    JournalFile file;
    file.uploadData = value["uploadData"];
    for (const Json& part : value["done"]) {
        if (!part.is_boolean()) {
            return std::nullopt;
        }
        file.done.push_back(part.get<bool>());
    }
    const QString kind = textOf(value, "kind");
    file.kind =
        kind == QLatin1String("ASSET_DESCRIPTION") ? UploadFileKind::AssetDescription : UploadFileKind::Asset;
    file.size = integerOf(value, "size");
    file.sha256 = textOf(value, "sha256");
    return file;
}

// The first format kept the asset description's size and hash beside its file entry.
std::optional<JournalRecord> firstFormat(const Json& root, JournalRecord record) {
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
    const qint64 tail = std::max<qint64>(0, identity.size - kEdge);
    hash.add(readAt(file, tail, identity.size - tail));
    identity.edgeSha256 = hash.hex();
    return identity;
}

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

QString UploadJournal::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/upload-journal.json");
}

bool UploadJournal::exists() const {
    return QFileInfo::exists(path_);
}

std::optional<JournalRecord> UploadJournal::load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kJournalSizeLimit) {
        return std::nullopt;
    }
    const std::optional<Json> decoded = parseJsonAnswer(file.readAll());
    if (!decoded || !decoded->is_object()) {
        return std::nullopt;
    }
    const Json& root = *decoded;
    const std::int64_t version = integerOf(root, "version");
    const auto ipa = root.find("ipa");
    if ((version != kJournalVersion && version != kFirstJournalVersion) || ipa == root.end() ||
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
    if (version == kFirstJournalVersion) {
        return firstFormat(root, std::move(record));
    }
    record.backend = textOf(root, "backend");
    const auto files = root.find("files");
    if (record.backend.isEmpty() || files == root.end() || !files->is_array() || files->empty()) {
        return std::nullopt;
    }
    for (const Json& entry : *files) {
        std::optional<JournalFile> read = fileFrom(entry);
        if (!read) {
            return std::nullopt;
        }
        record.files.push_back(std::move(*read));
    }
    return record;
}

void UploadJournal::save(const JournalRecord& record) const {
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

    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot create file, path = '%1' (%2)").arg(path_, file.errorString()));
    }
    // Owner only from the start: the temporary file never exists with wider permissions' contents.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(compactJson(root));
    if (!file.commit()) {
        throw FileSystemError(
            QStringLiteral("Cannot write file, path = '%1' (%2)").arg(path_, file.errorString()));
    }
}

void UploadJournal::remove() const {
    QFile::remove(path_);
}
