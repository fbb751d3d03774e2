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

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class QNetworkAccessManager;
class Translations;

// The one place that touches QNetworkAccessManager. Every request uses a fresh manager with default
// options (no retries): statuses 200 to 299 are delivered, anything else is raised. Every answer is
// bounded: an API answer may hold kAnswerSizeLimit bytes, JSON may nest kJsonDepthLimit levels, and a
// request during which no byte moves for the client's stall limit is aborted.
namespace net {

// The most an API answer (or a download's error page) may hold; real answers are a few KiB.
inline constexpr qint64 kAnswerSizeLimit = 4 * 1024 * 1024;
// How long a request may go without a byte moving in either direction.
inline constexpr std::chrono::milliseconds kDefaultStallLimit = std::chrono::seconds(120);

// Header name and value pairs, sent in the order given.
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Refuse plain http (and redirects to it) except to loopback addresses.
    bool httpsOnly = false;
    // The request carries credentials: a redirect to another scheme, host or port is refused instead
    // of followed with the headers copied.
    bool sameOriginOnly = false;
    // Stay on HTTP/1.1 even where the server offers HTTP/2 (separate connections for parallel requests).
    bool http1Only = false;
    // Hand back an answer of any status instead of raising HttpBadResponseError for one outside 200
    // to 299 (the caller wants its headers, Retry-After for one).
    bool anyStatus = false;
    // Read once in place of `body`, as the request is written: an open, sequential device whose
    // size() is the body's length. The client keeps it until the network layer is done with it.
    std::shared_ptr<QIODevice> stream = nullptr;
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
    explicit HttpConnectionError(const QString& message, const Translations* catalogue = nullptr);
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// No byte moved in either direction for the stall limit; the request was aborted.
class HttpTimeoutError : public Error {
public:
    explicit HttpTimeoutError(std::chrono::milliseconds limit, const Translations* catalogue = nullptr);
};

// The answer outgrew kAnswerSizeLimit; the request was aborted.
class HttpAnswerTooLargeError : public Error {
public:
    explicit HttpAnswerTooLargeError(const QUrl& url, const Translations* catalogue = nullptr);
};

// A request refused before it was sent.
class HttpRequestError : public Error {
public:
    explicit HttpRequestError(const QString& message)
        : Error(QStringLiteral("HttpException: ") + message) {}
};

// (request bytes written so far, request bytes in all).
using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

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
// refuses any later one. A stall limit of zero turns the stall watchdog off. Its own messages (a stall,
// a dropped connection, a refused address) speak the catalogue's language, English without one. The
// client must outlive its requests.
class HttpClient {
public:
    explicit HttpClient(CancelHandle* cancel = nullptr,
                        std::chrono::milliseconds stallLimit = kDefaultStallLimit,
                        const Translations* catalogue = nullptr)
        : cancel_(cancel)
        , stallLimit_(stallLimit)
        , catalogue_(catalogue) {}

    std::chrono::milliseconds stallLimit() const noexcept { return stallLimit_; }
    const Translations* catalogue() const noexcept { return catalogue_; }
    // The handle that ends this client's requests (none for a client that cannot be cancelled).
    CancelHandle* cancelHandle() const noexcept { return cancel_; }

    QCoro::Task<HttpResponse> send(HttpRequest request) const;
    // Sends through a manager the caller keeps, so that the next request to the same host reuses the
    // connection; `onUpload` follows the request body as it is written (it must not cancel).
    QCoro::Task<HttpResponse> send(HttpRequest request, QNetworkAccessManager& manager,
                                   UploadProgress onUpload) const;
    QCoro::Task<HttpResponse> get(const QUrl& url, HttpHeaders headers = {}) const;
    QCoro::Task<HttpResponse> post(const QUrl& url, HttpHeaders headers, QByteArray body) const;
    QCoro::Task<HttpResponse> put(const QUrl& url, HttpHeaders headers, QByteArray body) const;

    // Streams a GET into a new file and returns the bytes written. On any failure or cancellation the
    // partly written file is deleted before the error is raised.
    QCoro::Task<qint64> download(DownloadRequest request) const;

private:
    void refuseWhenCancelled() const;

    CancelHandle* cancel_;
    std::chrono::milliseconds stallLimit_;
    const Translations* catalogue_;
};

// The text a status is known by, for answers that carry none (HTTP/2 has no reason phrase).
QString standardReasonPhrase(int status);

// Whether an address names this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopback(const QUrl& url);
// Whether credentials may be sent to an address: https, or plain http to this machine only.
bool isSecureOrLoopback(const QUrl& url);
// Whether two addresses share scheme, host and port (the default port of the scheme when none is given).
bool sameOrigin(const QUrl& a, const QUrl& b);
// An address as logs and messages show it: without user name, password, query or fragment.
QString addressForLog(const QUrl& url);

#ifdef BRENLOW_TEST_HOOKS
// Test seam: certificates trusted in addition to the system store (the sandbox's own). Exists only in
// builds with tests.
void setExtraTrustedCertificatesForTesting(const QList<QSslCertificate>& certificates);
#endif

} // namespace net
