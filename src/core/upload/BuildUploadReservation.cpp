/*
 * Reserves a place on the server for one file of a build upload, either the IPA or its
 * description, and keeps the server's answer in the session. The build upload's id comes from data
 * already in the session, the request body is built around it and posted, and the "data" object of
 * a 201 answer lands in the slot belonging to that kind of file. The two functions at the end only
 * choose the kind.
 */
#include "core/upload/BuildUploadReservation.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"

namespace {

// Takes the id of the first entry in "data" and ignores later ones; without an entry it throws, so
// no request is sent.
QString buildUploadId(const UploadSession& session) {
    if (!session.providerReturnData) {
        throw UploadError(QStringLiteral("the upload session has no build upload (providerReturnData)"));
    }
    const Json& data = json::array(*session.providerReturnData, "data");
    if (data.empty()) {
        throw UploadError(
            QStringLiteral("no build upload matches this build: providerReturnData.data is empty"));
    }
    return json::text(data.front(), "id");
}

} // namespace

// Yields {"data": {"type", "attributes", "relationships"}}, where the relationship ties the new
// file to an existing build upload by id.
Json buildUploadFileBody(const QString& buildUploadId, const char* assetType, const QString& fileName,
                         qint64 fileSize, const char* uti) {
    Json attributes = Json::object();
    attributes["assetType"] = assetType;
    attributes["fileName"] = toStd(fileName);
    attributes["fileSize"] = fileSize;
    attributes["uti"] = uti;
    Json buildUpload = Json::object();
    buildUpload["type"] = "buildUploads";
    buildUpload["id"] = toStd(buildUploadId);
    Json data = Json::object();
    data["type"] = "buildUploadFiles";
    data["attributes"] = std::move(attributes);
    // Indexing a missing key creates it, so the two levels in between need no setup of their own.
    data["relationships"]["buildUpload"]["data"] = std::move(buildUpload);
    Json body = Json::object();
    body["data"] = std::move(data);
    return body;
}

// The session and client are held by reference across the co_await, so both must outlive the task.
QCoro::Task<> reserveBuildUploadFile(UploadSession& session, UploadFileKind kind,
                                     const AppStoreConnectClient& appStoreConnect) {
    const bool description = kind == UploadFileKind::AssetDescription;
    const QString id = buildUploadId(session);

    // A file name that was never set is sent as an empty string; for the description,
    // writeAssetDescription must have filled in name and size beforehand.
    const Json body = buildUploadFileBody(
        id, description ? "ASSET_DESCRIPTION" : "ASSET",
        (description ? session.infoPlistFileName : session.ipaFileName).value_or(QString()),
        description ? session.infoPlistFileSize : session.ipaFileSize,
        description ? "com.apple.binary-property-list" : "com.apple.ipa");

    const QUrl url =
        joinPath(appStoreConnect.connectProviderBase(session), QStringLiteral("/v1/buildUploadFiles"));
    QByteArray method = "POST";
    QByteArray bytes = compactJson(body);
    const net::HttpResponse response =
        co_await appStoreConnect.sendJson(session, std::move(method), url, std::move(bytes));
    // Any status but 201 throws, even another 2xx, and leaves the stored reservation as it was.
    if (response.status != 201) {
        throw UploadError((description ? QStringLiteral("创建上传任务失败！状态码: ")
                                       : QStringLiteral("创建 IPA 上传任务失败！状态码: ")) +
                          QString::number(response.status));
    }
    std::optional<Json>& stored = description ? session.appstoreInfoPlistUploadData : session.IPAUploadData;
    // A body that is not an object gets the end iterator, so it takes the same path as one without
    // "data".
    const auto reserved = response.body.is_object() ? response.body.find("data") : response.body.end();
    if (reserved != response.body.end() && reserved->is_object()) {
        stored = *reserved;
    } else {
        // Clears what an earlier call may have stored. The task still completes normally, so
        // callers must check that the slot holds a value.
        stored.reset();
    }
}

QCoro::Task<> reserveAssetDescriptionFile(UploadSession& session,
                                          const AppStoreConnectClient& appStoreConnect) {
    co_await reserveBuildUploadFile(session, UploadFileKind::AssetDescription, appStoreConnect);
}

QCoro::Task<> reserveAssetFile(UploadSession& session, const AppStoreConnectClient& appStoreConnect) {
    co_await reserveBuildUploadFile(session, UploadFileKind::Asset, appStoreConnect);
}
