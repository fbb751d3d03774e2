#pragma once

#include "core/net/JsonFwd.h"

#include <QCoro/QCoroTask>
#include <QString>

class AppStoreConnectClient;
struct UploadSession;

// The two files of a build upload.
enum class UploadFileKind { AssetDescription, Asset };

// The body that reserves one file of a build upload (POST …/v1/buildUploadFiles), the same on both
// sign-in paths: assetType "ASSET" or "ASSET_DESCRIPTION", and the file's name, size and uniform type.
Json buildUploadFileBody(const QString& buildUploadId, const char* assetType, const QString& fileName,
                         qint64 fileSize, const char* uti);

// Reserves one file of the build upload that the endpoint query found (providerReturnData) and keeps
// the reserved file resource (its upload operations and self link) in the session.
QCoro::Task<> reserveBuildUploadFile(UploadSession& session, UploadFileKind kind,
                                     const AppStoreConnectClient& appStoreConnect);
QCoro::Task<> reserveAssetDescriptionFile(UploadSession& session,
                                          const AppStoreConnectClient& appStoreConnect);
QCoro::Task<> reserveAssetFile(UploadSession& session, const AppStoreConnectClient& appStoreConnect);
