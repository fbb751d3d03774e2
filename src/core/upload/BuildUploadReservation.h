#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

struct UploadSession;

// The two files of a build upload.
enum class UploadFileKind { AssetDescription, Asset };

// Reserves one file of the build upload that the endpoint query found (providerReturnData) and keeps
// the reserved file resource (its upload operations and self link) in the session.
QCoro::Task<> reserveBuildUploadFile(UploadSession& session, UploadFileKind kind, QUrl appStoreConnectBase);
QCoro::Task<> reserveAssetDescriptionFile(UploadSession& session, QUrl appStoreConnectBase);
QCoro::Task<> reserveAssetFile(UploadSession& session, QUrl appStoreConnectBase);
