#pragma once

#include "core/net/JsonFwd.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace net {
class HttpClient;
}
struct UploadSession;

// Every request to Apple presents itself as Apple's own upload tool.
inline constexpr char kTransporterUserAgent[] =
    "iTMSTransporter/4.2.0.16 (Mac OS X; 12.7.6; x86_64; Java 21.0.5) SmartClient/0.1.0";

// Sends JSON-RPC 2.0 calls to Apple's content-delivery services and hands back their "result".
// Calls inside a session are signed with the session digest. The client keeps no state between calls;
// its requests go through `http`, which must outlive it.
class ContentDeliveryClient {
public:
    ContentDeliveryClient(QUrl serviceBase, const net::HttpClient& http);

    // One signed call (when a session id is given) to the software service.
    QCoro::Task<Json> callSoftwareService(QString correlationKey, QString method, Json params,
                                          std::optional<QString> sessionId,
                                          std::optional<QString> sharedSecret) const;
    // One unsigned call to the producer service (only authenticateForSession goes there).
    QCoro::Task<Json> callProducerService(std::optional<QString> correlationKey, QString method,
                                          Json params) const;

    // The App Store Connect token of the session (a signed software call): its cookie name and value
    // go into the session, or an UploadError says that none was issued.
    QCoro::Task<> generateAppleConnectToken(UploadSession& session) const;

    QUrl softwareServiceUrl() const;
    QUrl producerServiceUrl() const;

    // yyyyMMddHHmmss-SSS of the moment, in UTC.
    static QString newRequestId(const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());
    // md5hex(sessionId + bodyDigest + requestId + sharedSecret), texts as UTF-8, bodyDigest raw.
    static QString sessionDigest(const QString& sessionId, const QByteArray& bodyDigest,
                                 const QString& requestId, const QString& sharedSecret);
    // The exact bytes of a JSON-RPC request body.
    static QByteArray requestBody(const QString& method, const QString& requestId, const Json& params);

private:
    QUrl serviceBase_;
    const net::HttpClient& http_;
};
