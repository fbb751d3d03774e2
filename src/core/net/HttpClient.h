#pragma once

#include "core/errors/Error.h"
#include "core/net/CancelHandle.h"
#include "core/net/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

// The one place that touches QNetworkAccessManager. Every request uses a fresh manager with default
// options (no retries): statuses 200 to 299 are delivered, anything else is raised.
namespace net {

// Header name and value pairs, sent in the order given.
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Refuse plain http (and redirects to it) except to loopback addresses.
    bool httpsOnly = false;
};

struct HttpResponse {
    int status = 0;
    QString reasonPhrase;
    HttpHeaders headers;
    QByteArray rawBody;
    // A JSON answer (application/json, text/json, any +json) decoded; any other answer as a JSON
    // string holding its text, so that error messages can quote either alike.
    Json body;
    bool isJson = false;

    QByteArray header(const QByteArray& name) const;
};

// An answer with a status outside 200 to 299.
class HttpBadResponseError : public Error {
public:
    HttpBadResponseError(int status, QString reasonPhrase, Json body);
    int status() const noexcept { return status_; }
    const QString& reasonPhrase() const noexcept { return reasonPhrase_; }
    const Json& body() const noexcept { return body_; }

private:
    int status_;
    QString reasonPhrase_;
    Json body_;
};

// No answer: the host could not be reached, TLS failed, the connection dropped.
class HttpConnectionError : public Error {
public:
    explicit HttpConnectionError(const QString& message)
        : Error(QStringLiteral("Connection error: ") + message)
        , message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A request refused before it was sent.
class HttpRequestError : public Error {
public:
    explicit HttpRequestError(const QString& message)
        : Error(QStringLiteral("HttpException: ") + message) {}
};

// (bytes received, bytes in total); the total is -1 when the answer has no length or is encoded.
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

struct DownloadRequest {
    QUrl url;
    QString targetPath; // created new; an existing file is never followed or overwritten
    DownloadProgress onProgress;
    bool httpsOnly = false;
};

// Sends requests. A client made with a cancel handle ends its request in flight when the handle
// fires (with CancelledError, synchronously: the awaiting step has unwound when `cancel` returns) and
// refuses any later one. The client must outlive its requests.
class HttpClient {
public:
    explicit HttpClient(CancelHandle* cancel = nullptr)
        : cancel_(cancel) {}

    QCoro::Task<HttpResponse> send(HttpRequest request) const;
    QCoro::Task<HttpResponse> get(const QUrl& url, HttpHeaders headers = {}) const;
    QCoro::Task<HttpResponse> post(const QUrl& url, HttpHeaders headers, QByteArray body) const;
    QCoro::Task<HttpResponse> put(const QUrl& url, HttpHeaders headers, QByteArray body) const;

    // Streams a GET into a new file and returns the bytes written. On any failure or cancellation the
    // partly written file is deleted before the error is raised.
    QCoro::Task<qint64> download(DownloadRequest request) const;

private:
    void refuseWhenCancelled() const;

    CancelHandle* cancel_;
};

// The text a status is known by, for answers that carry none (HTTP/2 has no reason phrase).
QString standardReasonPhrase(int status);

// Test seam: certificates trusted in addition to the system store (the sandbox's own). The shipped
// program never calls it.
void setExtraTrustedCertificatesForTesting(const QList<QSslCertificate>& certificates);

} // namespace net
