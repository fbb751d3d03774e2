#include "core/upload/UploadJournal.h"

#include "core/errors/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr qint64 kEdge = 1024 * 1024;
constexpr int kJournalVersion = 1;
constexpr qint64 kJournalSizeLimit = 64 * 1024 * 1024;

QByteArray readAt(QFile& file, qint64 offset, qint64 length) {
    if (!file.seek(offset)) {
        throw FileSystemError(
            QStringLiteral("Cannot seek to %1 in file, path = '%2'").arg(offset).arg(file.fileName()));
    }
    return file.read(length);
}

Json fileJson(const JournalFile& file) {
    Json done = Json::array();
    for (const bool part : file.done) {
        done.push_back(part);
    }
    Json out = Json::object();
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
    return file;
}

QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

std::int64_t integerOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

// The reserved file resource of this id in the build check's answer, if listed.
const Json* includedFile(const Json& answer, const QString& id) {
    const auto included = answer.find("included");
    if (included == answer.end() || !included->is_array()) {
        return nullptr;
    }
    for (const Json& file : *included) {
        if (file.is_object() && textOf(file, "id") == id) {
            return &file;
        }
    }
    return nullptr;
}

QString fileMismatch(const JournalFile& file, const Json& answer, const QDateTime& now, const char* which) {
    const QString id = textOf(file.uploadData, "id");
    const Json* listed = includedFile(answer, id);
    if (!listed) {
        return QStringLiteral("the build upload no longer lists the %1 file").arg(QLatin1String(which));
    }
    const auto attributes = listed->find("attributes");
    QString state;
    if (attributes != listed->end() && attributes->is_object() &&
        attributes->contains("assetDeliveryState") && (*attributes)["assetDeliveryState"].is_object()) {
        state = textOf((*attributes)["assetDeliveryState"], "state");
    }
    if (state != QLatin1String("AWAITING_UPLOAD")) {
        return QStringLiteral("the %1 file is %2")
            .arg(QLatin1String(which), state.isEmpty() ? QStringLiteral("in an unknown state") : state);
    }
    const auto ourAttributes = file.uploadData.find("attributes");
    if (ourAttributes == file.uploadData.end() || !ourAttributes->is_object() ||
        !ourAttributes->contains("uploadOperations") || !(*ourAttributes)["uploadOperations"].is_array()) {
        return QStringLiteral("the journal holds no operations of the %1 file").arg(QLatin1String(which));
    }
    const Json& operations = (*ourAttributes)["uploadOperations"];
    if (operations.size() != file.done.size()) {
        return QStringLiteral("the journal of the %1 file is inconsistent").arg(QLatin1String(which));
    }
    for (const Json& operation : operations) {
        const QDateTime expiration =
            QDateTime::fromString(textOf(operation, "expiration"), Qt::ISODateWithMs);
        if (!expiration.isValid() || expiration <= now) {
            return QStringLiteral("the operations of the %1 file have expired").arg(QLatin1String(which));
        }
    }
    return {};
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
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(readAt(file, 0, std::min<qint64>(kEdge, identity.size)));
    const qint64 tail = std::max<qint64>(0, identity.size - kEdge);
    hash.addData(readAt(file, tail, identity.size - tail));
    identity.edgeSha256 = QString::fromLatin1(hash.result().toHex());
    return identity;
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
    if (!decoded || !decoded->is_object() || integerOf(*decoded, "version") != kJournalVersion) {
        return std::nullopt;
    }
    const Json& root = *decoded;
    const auto ipa = root.find("ipa");
    if (ipa == root.end() || !ipa->is_object()) {
        return std::nullopt;
    }
    JournalRecord record;
    record.ipa.path = textOf(*ipa, "path");
    record.ipa.size = integerOf(*ipa, "size");
    record.ipa.modifiedMs = integerOf(*ipa, "modifiedMs");
    record.ipa.edgeSha256 = textOf(*ipa, "edgeSha256");
    record.descriptionSize = integerOf(root, "descriptionSize");
    record.descriptionSha256 = textOf(root, "descriptionSha256");
    record.buildUploadId = textOf(root, "buildUploadId");
    const auto description = fileFrom(root.value("description", Json()));
    const auto asset = fileFrom(root.value("asset", Json()));
    if (!description || !asset || record.buildUploadId.isEmpty()) {
        return std::nullopt;
    }
    record.description = *description;
    record.asset = *asset;
    return record;
}

void UploadJournal::save(const JournalRecord& record) const {
    Json ipa = Json::object();
    ipa["path"] = toStd(record.ipa.path);
    ipa["size"] = record.ipa.size;
    ipa["modifiedMs"] = record.ipa.modifiedMs;
    ipa["edgeSha256"] = toStd(record.ipa.edgeSha256);
    Json root = Json::object();
    root["version"] = kJournalVersion;
    root["ipa"] = std::move(ipa);
    root["descriptionSize"] = record.descriptionSize;
    root["descriptionSha256"] = toStd(record.descriptionSha256);
    root["buildUploadId"] = toStd(record.buildUploadId);
    root["description"] = fileJson(record.description);
    root["asset"] = fileJson(record.asset);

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

QString journalMismatch(const JournalRecord& record, const IpaIdentity& ipa, std::int64_t descriptionSize,
                        const QString& descriptionSha256, const std::optional<Json>& buildUploads,
                        const QDateTime& now) {
    if (record.ipa.path != ipa.path) {
        return QStringLiteral("it belongs to another IPA");
    }
    if (!(record.ipa == ipa)) {
        return QStringLiteral("the IPA has changed since");
    }
    if (record.descriptionSize != descriptionSize || record.descriptionSha256 != descriptionSha256) {
        return QStringLiteral("the asset description has changed since");
    }
    if (!buildUploads || !buildUploads->is_object() || !buildUploads->contains("data") ||
        !(*buildUploads)["data"].is_array() || (*buildUploads)["data"].empty()) {
        return QStringLiteral("the build check found no build upload");
    }
    const Json& build = (*buildUploads)["data"].front();
    if (!build.is_object() || textOf(build, "id") != record.buildUploadId) {
        return QStringLiteral("the build check found another build upload");
    }
    const auto attributes = build.find("attributes");
    const QString state = attributes != build.end() && attributes->is_object() &&
                                  attributes->contains("state") && (*attributes)["state"].is_object()
                              ? textOf((*attributes)["state"], "state")
                              : QString();
    if (state != QLatin1String("AWAITING_UPLOAD")) {
        return QStringLiteral("the build upload is no longer awaiting upload");
    }
    for (const auto& [file, which] :
         {std::pair{&record.description, "asset description"}, std::pair{&record.asset, "IPA"}}) {
        if (QString why = fileMismatch(*file, *buildUploads, now, which); !why.isEmpty()) {
            return why;
        }
    }
    return {};
}
