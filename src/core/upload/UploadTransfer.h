#pragma once

#include "core/net/JsonFwd.h"
#include "core/upload/TransferEvents.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class AppStoreConnectClient;
class Translations;
struct UploadSession;
namespace net {
class HttpClient;
}

// (bytes of this file sent so far, bytes of this file in all), after each completed operation.
using TransferProgress = std::function<void(qint64 sent, qint64 total)>;

// Checks a reserved file's upload operations against the file before any byte is sent: each is an
// object whose range lies inside the file, 1 byte to 64 MiB long. Returns their total length; a bad
// operation is an UploadError that names it, in the catalogue's language (English without one).
std::int64_t checkUploadOperations(const QString& path, const std::optional<Json>& uploadData,
                                   const Translations* catalogue = nullptr);

// Carries out every upload operation of one reserved file, strictly one after another, one range in
// memory at a time. The operations in uploadData are normalised in place (requestHeaders always
// present, with a Content-Length entry).
QCoro::Task<> transferUploadOperations(QString path, std::optional<Json>& uploadData,
                                       TransferProgress onProgress, const net::HttpClient& http,
                                       RangeObserver onRangeRead = {});

// Reads one range of the file and PUTs it to the operation's address.
QCoro::Task<> sendUploadOperation(QString path, const Json& operation, const net::HttpClient& http,
                                  RangeObserver onRangeRead = {});

// Marks a reserved file uploaded through its self link; returns the decoded answer.
QCoro::Task<Json> commitBuildUploadFile(const std::optional<Json>& uploadData, const UploadSession& session,
                                        const AppStoreConnectClient& appStoreConnect);
