#pragma once

#include "core/net/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// Every request to Apple presents itself as Apple's own upload tool.
inline constexpr char kTransporterUserAgent[] =
    "iTMSTransporter/4.2.0.16 (Mac OS X; 12.7.6; x86_64; Java 21.0.5) SmartClient/0.1.0";

// Sends JSON-RPC 2.0 calls to Apple's content-delivery services and hands back their "result".
// Calls inside a session are signed with the session digest. The client keeps no state between calls.
class ContentDeliveryClient {
public:
    explicit ContentDeliveryClient(QUrl serviceBase);

    // One signed call (when a session id is given) to the software service.
    QCoro::Task<Json> callSoftwareService(QString correlationKey, QString method, Json params,
                                          std::optional<QString> sessionId,
                                          std::optional<QString> sharedSecret) const;
    // One unsigned call to the producer service (only authenticateForSession goes there).
    QCoro::Task<Json> callProducerService(std::optional<QString> correlationKey, QString method,
                                          Json params) const;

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
};

// The compact JSON text: members in insertion order, only ", \ and control characters escaped.
QByteArray compactJson(const Json& value);

// How a decoded JSON value is quoted inside an error message: {code: 1}, [a, b], text as itself.
QString jsonTextForm(const Json& value);
