#include "core/net/HttpClient.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <coroutine>
#include <cstring>
#include <memory>

namespace net {
namespace {

// A request body that can be read once only. Qt resends a request by itself when the connection
// closes before an answer; a body it cannot rewind turns that into an error, so that no request is
// ever repeated behind the caller's back.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes, QObject* parent)
        : QIODevice(parent)
        , bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, static_cast<qint64>(bytes_.size()) - position_);
        std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 position_ = 0;
};

QList<QSslCertificate>& extraTrustedCertificates() {
    static QList<QSslCertificate> certificates;
    return certificates;
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool schemeAllowed(const QUrl& url, bool httpsOnly) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && (!httpsOnly || isLoopback(url));
}

void requireScheme(const QUrl& url, bool httpsOnly) {
    if (!url.isValid() || url.host().isEmpty()) {
        throw HttpRequestError(QStringLiteral("not a valid address: %1").arg(url.toString()));
    }
    if (!schemeAllowed(url, httpsOnly)) {
        throw HttpRequestError(httpsOnly
                                   ? QStringLiteral("refusing a plain connection to %1: https is required")
                                         .arg(url.toDisplayString())
                                   : QStringLiteral("unsupported address scheme: %1").arg(url.scheme()));
    }
}

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers, bool httpsOnly) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         httpsOnly ? QNetworkRequest::UserVerifiedRedirectPolicy
                                   : QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!extraTrustedCertificates().isEmpty() &&
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraTrustedCertificates());
        request.setSslConfiguration(tls);
    }
    return request;
}

// With httpsOnly, every redirect is checked before it is followed; a refused one aborts the reply.
void guardRedirects(QNetworkReply* reply, bool httpsOnly, QUrl* refusedTarget) {
    if (!httpsOnly) {
        return;
    }
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refusedTarget](const QUrl& target) {
        if (schemeAllowed(target, true)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *refusedTarget = target;
            reply->abort();
        }
    });
}

bool isJsonMediaType(const QByteArray& contentType) {
    const QByteArray media = contentType.split(';').first().trimmed().toLower();
    return media == "application/json" || media == "text/json" || media.endsWith("+json");
}

HttpResponse collect(QNetworkReply& reply) {
    HttpResponse response;
    response.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reasonPhrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (response.reasonPhrase.isEmpty()) {
        response.reasonPhrase = standardReasonPhrase(response.status);
    }
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        response.headers.emplace_back(name, value);
    }
    response.rawBody = reply.readAll();
    if (isJsonMediaType(reply.rawHeader("Content-Type"))) {
        Json decoded = Json::parse(response.rawBody.cbegin(), response.rawBody.cend(), nullptr, false);
        if (!decoded.is_discarded()) {
            response.body = std::move(decoded);
            response.isJson = true;
        }
    }
    if (!response.isJson) {
        response.body = response.rawBody.toStdString();
    }
    return response;
}

[[noreturn]] void raiseFailure(QNetworkReply& reply, const QUrl& refusedRedirect, HttpResponse* partial) {
    if (!refusedRedirect.isEmpty()) {
        throw HttpRequestError(QStringLiteral("refusing a redirect to %1: https is required")
                                   .arg(refusedRedirect.toDisplayString()));
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && partial && (partial->status < 200 || partial->status > 299)) {
        throw HttpBadResponseError(partial->status, partial->reasonPhrase, partial->body);
    }
    throw HttpConnectionError(reply.errorString());
}

// Waits for a reply to finish, or for the request to be cancelled, whichever comes first, and resumes
// the waiting step at once: from the reply's `finished` signal, or from CancelHandle::cancel, so that
// the whole step has unwound when `cancel` returns. Code that may cancel from inside another of the
// reply's signals (a download's progress callback) says so through `insideReply`: the step, which goes
// on to delete the reply, is then resumed from the event loop instead. The waiter lives in the step's
// frame as a named local (GCC 12 copies awaiters, so the awaiter itself is only a pointer to it).
class ReplyWaiter final : public QObject {
public:
    ReplyWaiter(QNetworkReply* reply, const CancelHandle* cancel, const bool* insideReply = nullptr)
        : reply_(reply)
        , cancel_(cancel)
        , insideReply_(insideReply) {}

    bool ready() const { return reply_->isFinished() || (cancel_ && cancel_->isCancelled()); }
    void suspend(std::coroutine_handle<> waiting) {
        waiting_ = waiting;
        connect(reply_, &QNetworkReply::finished, this, &ReplyWaiter::resume);
        if (cancel_) {
            connect(cancel_, &CancelHandle::cancelled, this, [this] {
                if (insideReply_ && *insideReply_) {
                    QMetaObject::invokeMethod(this, &ReplyWaiter::resume, Qt::QueuedConnection);
                } else {
                    resume();
                }
            });
        }
    }

private:
    void resume() {
        const std::coroutine_handle<> waiting = std::exchange(waiting_, nullptr);
        if (!waiting) {
            return;
        }
        disconnect(reply_, nullptr, this, nullptr);
        if (cancel_) {
            disconnect(cancel_, nullptr, this, nullptr);
        }
        waiting.resume(); // may run the step to its end and destroy this waiter: nothing after it
    }

    QNetworkReply* reply_;
    const CancelHandle* cancel_;
    const bool* insideReply_;
    std::coroutine_handle<> waiting_;
};

struct ReplyDone {
    ReplyWaiter* waiter;

    bool await_ready() const { return waiter->ready(); }
    void await_suspend(std::coroutine_handle<> waiting) const { waiter->suspend(waiting); }
    void await_resume() const noexcept {}
};

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpBadResponseError::HttpBadResponseError(int status, QString reasonPhrase, Json body)
    : Error([&] {
        QString text = QStringLiteral("HttpException: %1 %2").arg(status).arg(reasonPhrase);
        const QString bodyText = body.is_string() ? fromStd(body.get<std::string>()) : fromStd(body.dump());
        if (!bodyText.isEmpty()) {
            text += QStringLiteral(", body: ") + bodyText.left(2000);
        }
        return text;
    }())
    , status_(status)
    , reasonPhrase_(std::move(reasonPhrase))
    , body_(std::move(body)) {}

void CancelHandle::cancel(const QString& reason) {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    reason_ = reason;
    Q_EMIT cancelled();
}

void HttpClient::refuseWhenCancelled() const {
    if (cancel_ && cancel_->isCancelled()) {
        throw CancelledError(cancel_->reason());
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) const {
    requireScheme(request.url, request.httpsOnly);
    refuseWhenCancelled();
    QNetworkAccessManager manager;
    const QNetworkRequest networkRequest = makeRequest(request.url, request.headers, request.httpsOnly);
    QNetworkReply* reply = nullptr; // a child of the manager, deleted with it
    if (request.method == "GET") {
        reply = manager.get(networkRequest);
    } else {
        QNetworkRequest withBody = networkRequest;
        withBody.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        withBody.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* body = new OneShotBody(std::move(request.body), &manager);
        if (request.method == "POST") {
            reply = manager.post(withBody, body);
        } else if (request.method == "PUT") {
            reply = manager.put(withBody, body);
        } else {
            reply = manager.sendCustomRequest(withBody, request.method, body);
        }
    }
    QUrl refusedRedirect;
    guardRedirects(reply, request.httpsOnly, &refusedRedirect);
    ReplyWaiter waiter(reply, cancel_);
    co_await ReplyDone{&waiter};
    if (!reply->isFinished()) {
        reply->abort();
    }
    refuseWhenCancelled();

    HttpResponse response = collect(*reply);
    if (reply->error() != QNetworkReply::NoError || !refusedRedirect.isEmpty()) {
        raiseFailure(*reply, refusedRedirect, &response);
    }
    if (response.status < 200 || response.status > 299) {
        throw HttpBadResponseError(response.status, response.reasonPhrase, response.body);
    }
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::get(const QUrl& url, HttpHeaders headers) const {
    HttpRequest request{"GET", url, std::move(headers), {}, false};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(const QUrl& url, HttpHeaders headers, QByteArray body) const {
    HttpRequest request{"POST", url, std::move(headers), std::move(body), false};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::put(const QUrl& url, HttpHeaders headers, QByteArray body) const {
    HttpRequest request{"PUT", url, std::move(headers), std::move(body), false};
    co_return co_await send(std::move(request));
}

QCoro::Task<qint64> HttpClient::download(DownloadRequest request) const {
    requireScheme(request.url, request.httpsOnly);
    refuseWhenCancelled();
    QFile file(request.targetPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemError(QStringLiteral("Cannot create file, path = '%1' (%2)")
                                  .arg(request.targetPath, file.errorString()));
    }

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(makeRequest(request.url, {}, request.httpsOnly));
    // Back-pressure: never hold more than a megabyte of the answer in memory.
    reply->setReadBufferSize(1 << 20);
    QUrl refusedRedirect;
    guardRedirects(reply, request.httpsOnly, &refusedRedirect);

    qint64 received = 0;
    qint64 total = -1;
    bool writeFailed = false;
    bool successStatus = false;
    bool insideReply = false;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        successStatus = status >= 200 && status <= 299;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty() &&
                             reply->rawHeader("Content-Encoding").toLower() != "identity";
        total = length.isValid() && !encoded ? length.toLongLong() : -1;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!successStatus || writeFailed) {
            return; // an error page stays in the reply for the error text
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(256 * 1024);
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                reply->abort();
                return;
            }
            received += chunk.size();
        }
        if (request.onProgress) {
            insideReply = true;
            request.onProgress(received, total);
            insideReply = false;
        }
    });
    ReplyWaiter waiter(reply, cancel_, &insideReply);
    co_await ReplyDone{&waiter};
    if (!reply->isFinished()) {
        reply->abort();
    }

    const auto discard = [&file] {
        file.close();
        file.remove();
    };
    if (writeFailed) {
        const QString why = file.errorString();
        discard();
        throw FileSystemError(
            QStringLiteral("Cannot write file, path = '%1' (%2)").arg(request.targetPath, why));
    }
    if (cancel_ && cancel_->isCancelled()) {
        discard();
        throw CancelledError(cancel_->reason());
    }
    if (reply->error() != QNetworkReply::NoError || !refusedRedirect.isEmpty() || !successStatus) {
        HttpResponse response = collect(*reply);
        discard();
        if (reply->error() == QNetworkReply::NoError && refusedRedirect.isEmpty()) {
            throw HttpBadResponseError(response.status, response.reasonPhrase, response.body);
        }
        raiseFailure(*reply, refusedRedirect, &response);
    }
    if (!file.flush()) {
        const QString why = file.errorString();
        discard();
        throw FileSystemError(
            QStringLiteral("Cannot write file, path = '%1' (%2)").arg(request.targetPath, why));
    }
    file.close();
    co_return received;
}

void setExtraTrustedCertificatesForTesting(const QList<QSslCertificate>& certificates) {
    extraTrustedCertificates() = certificates;
}

QString standardReasonPhrase(int status) {
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 201:
        return QStringLiteral("Created");
    case 202:
        return QStringLiteral("Accepted");
    case 204:
        return QStringLiteral("No Content");
    case 206:
        return QStringLiteral("Partial Content");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 304:
        return QStringLiteral("Not Modified");
    case 307:
        return QStringLiteral("Temporary Redirect");
    case 308:
        return QStringLiteral("Permanent Redirect");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 422:
        return QStringLiteral("Unprocessable Entity");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

} // namespace net
