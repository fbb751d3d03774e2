#pragma once

#include <QCoro/QCoroTask>

class AppStoreConnectClient;
struct UploadSession;

// The two files of a build upload.
enum class UploadFileKind { AssetDescription, Asset };

// Reserves one file of the build upload that the endpoint query found (providerReturnData) and keeps
// the reserved file resource (its upload operations and self link) in the session.
QCoro::Task<> reserveBuildUploadFile(UploadSession& session, UploadFileKind kind,
                                     const AppStoreConnectClient& appStoreConnect);
QCoro::Task<> reserveAssetDescriptionFile(UploadSession& session,
                                          const AppStoreConnectClient& appStoreConnect);
QCoro::Task<> reserveAssetFile(UploadSession& session, const AppStoreConnectClient& appStoreConnect);
