#include "core/net/HttpClient.h"

#include "core/i18n/Translations.h"

#include "core/net/Proxy.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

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
    // Refused quietly: QIODevice's own refusal prints a warning each time Qt tries to resend.
    bool seek(qint64 /*pos*/) override { return false; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, static_cast<qint64>(bytes_.size()) - position_);
        std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

public:
    // The request is over: a manager that lives on must not keep the bytes.
    void release() {
        bytes_ = QByteArray();
        position_ = 0;
    }

private:
    QByteArray bytes_;
    qint64 position_ = 0;
};

#ifdef BRENLOW_TEST_HOOKS
QList<QSslCertificate>& extraTrustedCertificates() {
    static QList<QSslCertificate> certificates;
    return certificates;
}
#endif

bool schemeAllowed(const QUrl& url, bool httpsOnly) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && (!httpsOnly || isLoopback(url));
}

void requireScheme(const QUrl& url, bool httpsOnly, const Translations* catalogue) {
    if (!url.isValid() || url.host().isEmpty()) {
        throw HttpRequestError(QStringLiteral("not a valid address: %1").arg(addressForLog(url)));
    }
    if (!schemeAllowed(url, httpsOnly)) {
        throw HttpRequestError(httpsOnly
                                   ? textIn(catalogue, "net_plain_refused").arg(addressForLog(url))
                                   : QStringLiteral("unsupported address scheme: %1").arg(url.scheme()));
    }
}

// What a redirect may do: any (no less safe), stay on https, or stay on the same origin.
struct RedirectRule {
    bool httpsOnly = false;
    bool sameOriginOnly = false;
    QUrl origin;
    bool verified() const { return httpsOnly || sameOriginOnly; }
};

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers, const RedirectRule& rule) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         rule.verified() ? QNetworkRequest::UserVerifiedRedirectPolicy
                                         : QNetworkRequest::NoLessSafeRedirectPolicy);
#ifdef BRENLOW_TEST_HOOKS
    if (!extraTrustedCertificates().isEmpty() &&
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraTrustedCertificates());
        request.setSslConfiguration(tls);
    }
#endif
    return request;
}

// A redirect that the rule refuses, and why.
struct RefusedRedirect {
    QUrl target;
    QString why;
};

// Every redirect is checked before it is followed; on a refused one `onRefused` runs (the waiting
// step then aborts the reply).
void guardRedirects(QNetworkReply* reply, const RedirectRule& rule, RefusedRedirect* refused,
                    std::function<void()> onRefused, const Translations* catalogue) {
    if (!rule.verified()) {
        return;
    }
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, rule, refused, onRefused, catalogue](const QUrl& target) {
                         if (rule.sameOriginOnly && !sameOrigin(target, rule.origin)) {
                             *refused = {target,
                                         textIn(catalogue, "net_redirect_same_origin")
                                             .arg(addressForLog(rule.origin.adjusted(QUrl::RemovePath)))};
                             onRefused();
                         } else if (!schemeAllowed(target, rule.httpsOnly)) {
                             *refused = {target, textIn(catalogue, "net_redirect_https")};
                             onRefused();
                         } else {
                             Q_EMIT reply->redirectAllowed();
                         }
                     });
}

// Gives up on a reply when no byte has moved in either direction for the limit: `onStall` runs once,
// and the waiting step aborts the reply. Every sign of life (an answer's header or bytes, request
// bytes written, a redirect) starts the count again.
class StallWatchdog final : public QObject {
public:
    StallWatchdog(QNetworkReply* reply, std::chrono::milliseconds limit, std::function<void()> onStall) {
        if (limit.count() <= 0) {
            return;
        }
        timer_.setSingleShot(true);
        timer_.setInterval(limit);
        connect(&timer_, &QTimer::timeout, this, [this, onStall = std::move(onStall)] {
            fired_ = true;
            onStall();
        });
        const auto alive = [this] { timer_.start(); };
        connect(reply, &QNetworkReply::metaDataChanged, this, alive);
        connect(reply, &QNetworkReply::readyRead, this, alive);
        connect(reply, &QNetworkReply::uploadProgress, this, alive);
        connect(reply, &QNetworkReply::downloadProgress, this, alive);
        connect(reply, &QNetworkReply::redirected, this, alive);
        connect(reply, &QNetworkReply::encrypted, this, alive);
        connect(reply, &QNetworkReply::finished, &timer_, &QTimer::stop);
        timer_.start();
    }
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

bool isJsonMediaType(const QByteArray& contentType) {
    const QByteArray media = contentType.split(';').first().trimmed().toLower();
    return media == "application/json" || media == "text/json" || media.endsWith("+json");
}

// Collects an answer's bytes as they arrive, up to a limit. Beyond it `onTooLarge` runs once (the
// waiting step then aborts the reply) or, for a download's error page, the rest is read and dropped
// (`drainBeyondLimit`), so that the reply never stops for a full read buffer.
class BoundedBody {
public:
    BoundedBody(QNetworkReply* reply, qint64 limit, bool drainBeyondLimit,
                std::function<void()> onTooLarge = {})
        : reply_(reply)
        , limit_(limit)
        , drain_(drainBeyondLimit)
        , onTooLarge_(std::move(onTooLarge)) {}

    void take() {
        while (!tooLarge_ && reply_->bytesAvailable() > 0) {
            const qint64 room = limit_ - bytes_.size();
            if (room <= 0 && drain_) {
                reply_->skip(reply_->bytesAvailable());
                continue;
            }
            bytes_ += reply_->read(std::min<qint64>(room + 1, 256 * 1024));
            if (bytes_.size() > limit_) {
                bytes_.truncate(limit_);
                if (!drain_) {
                    tooLarge_ = true;
                    if (onTooLarge_) {
                        onTooLarge_();
                    }
                }
            }
        }
    }
    bool tooLarge() const { return tooLarge_; }
    QByteArray bytes() const { return bytes_; }

private:
    QNetworkReply* reply_;
    qint64 limit_;
    bool drain_;
    std::function<void()> onTooLarge_;
    QByteArray bytes_;
    bool tooLarge_ = false;
};

HttpResponse collect(QNetworkReply& reply, QByteArray body) {
    HttpResponse response;
    response.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reasonPhrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (response.reasonPhrase.isEmpty()) {
        response.reasonPhrase = standardReasonPhrase(response.status);
    }
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        response.headers.emplace_back(name, value);
    }
    response.rawBody = std::move(body);
    if (isJsonMediaType(reply.rawHeader("Content-Type"))) {
        if (std::optional<Json> decoded = parseJsonAnswer(response.rawBody)) {
            response.body = std::move(*decoded);
            response.isJson = true;
        }
    }
    if (!response.isJson) {
        response.body = response.rawBody.toStdString();
    }
    return response;
}

[[noreturn]] void raiseFailure(QNetworkReply& reply, const RefusedRedirect& refused, HttpResponse* partial,
                               const Translations* catalogue) {
    if (!refused.target.isEmpty()) {
        throw HttpRequestError(
            textIn(catalogue, "net_redirect_refused").arg(addressForLog(refused.target), refused.why));
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && partial && (partial->status < 200 || partial->status > 299)) {
        throw HttpBadResponseError(partial->status, partial->reasonPhrase, partial->body);
    }
    // Qt's text quotes the whole address, signed query included. A connection that closed in the middle
    // of a request is "Unknown error" to Qt: when it could not resend the request (its body is read
    // once), and when the peer reset the connection under a body still being written.
    if (reply.error() == QNetworkReply::ProxyAuthenticationRequiredError) {
        throw HttpRequestError(textIn(catalogue, "net_proxy_credentials_refused"));
    }
    const bool droppedUnanswered = reply.error() == QNetworkReply::ContentReSendError ||
                                   (reply.error() == QNetworkReply::UnknownNetworkError && !status.isValid());
    QString why = droppedUnanswered ? textIn(catalogue, "net_closed_before_answer") : reply.errorString();
    why.replace(reply.url().toString(), addressForLog(reply.url()));
    why.replace(reply.request().url().toString(), addressForLog(reply.request().url()));
    throw HttpConnectionError(why, catalogue);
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

    bool ready() const { return stopped_ || reply_->isFinished() || (cancel_ && cancel_->isCancelled()); }

    // Ends the wait from the event loop, without aborting the reply: the resumed step aborts it. Safe
    // from inside any of the reply's signals and from a timer the step owns.
    void stop() {
        stopped_ = true;
        if (waiting_) {
            QMetaObject::invokeMethod(this, &ReplyWaiter::resume, Qt::QueuedConnection);
        }
    }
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
    bool stopped_ = false;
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
        // Answers reach here decoded with a bounded depth, so the compact dump cannot run away.
        QString bodyText =
            body.is_string() ? fromStd(body.get<std::string>()) : QString::fromUtf8(compactJson(body));
        if (bodyText.size() > kQuotedAnswerLimit) {
            bodyText = bodyText.left(kQuotedAnswerLimit) + QChar(0x2026);
        }
        if (!bodyText.isEmpty()) {
            text += QStringLiteral(", body: ") + maskSecrets(bodyText);
        }
        return text;
    }())
    , status_(status)
    , reasonPhrase_(std::move(reasonPhrase))
    , body_(std::move(body)) {}

HttpConnectionError::HttpConnectionError(const QString& message, const Translations* catalogue)
    : Error(textIn(catalogue, "net_connection_error").arg(message))
    , message_(message) {}

HttpTimeoutError::HttpTimeoutError(std::chrono::milliseconds limit, const Translations* catalogue)
    : Error(textIn(catalogue, "net_stalled")
                .arg(QString::number(static_cast<double>(limit.count()) / 1000.0))) {}

HttpAnswerTooLargeError::HttpAnswerTooLargeError(const QUrl& url, const Translations* catalogue)
    : Error(textIn(catalogue, "net_answer_too_large")
                .arg(addressForLog(url))
                .arg(kAnswerSizeLimit / (1024 * 1024))) {}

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
    requireScheme(request.url, request.httpsOnly, catalogue_);
    refuseWhenCancelled();
    QNetworkAccessManager manager;
    UploadProgress noProgress;
    co_return co_await send(std::move(request), manager, std::move(noProgress));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, QNetworkAccessManager& manager,
                                           UploadProgress onUpload) const {
    requireScheme(request.url, request.httpsOnly, catalogue_);
    refuseWhenCancelled();
    // The same proxy for every request to the address; a kept manager keeps its connections.
    manager.setProxy(proxyFor(request.url));
    const RedirectRule rule{request.httpsOnly, request.sameOriginOnly, request.url};
    QNetworkRequest networkRequest = makeRequest(request.url, request.headers, rule);
    if (request.http1Only) {
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    QNetworkReply* reply = nullptr; // a child of the manager; a kept manager gets it back deleted
    OneShotBody* body = nullptr;    // a child of the reply
    if (request.method == "GET") {
        reply = manager.get(networkRequest);
    } else {
        QNetworkRequest withBody = networkRequest;
        withBody.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        QIODevice* device = request.stream.get();
        if (!device) {
            body = new OneShotBody(std::move(request.body), &manager);
            device = body;
        }
        withBody.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
        if (request.method == "POST") {
            reply = manager.post(withBody, device);
        } else if (request.method == "PUT") {
            reply = manager.put(withBody, device);
        } else {
            reply = manager.sendCustomRequest(withBody, request.method, device);
        }
        if (body) {
            body->setParent(reply);
        } else {
            // The network layer may still touch the device until the reply is gone.
            QObject::connect(reply, &QObject::destroyed, [kept = request.stream] { (void)kept; });
        }
    }
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    bool insideReply = false;
    ReplyWaiter waiter(reply, cancel_, &insideReply);
    RefusedRedirect refused;
    guardRedirects(
        reply, rule, &refused, [&waiter] { waiter.stop(); }, catalogue_);
    BoundedBody answer(reply, kAnswerSizeLimit, false, [&waiter] { waiter.stop(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&answer] { answer.take(); });
    const StallWatchdog watchdog(reply, stallLimit_, [&waiter] { waiter.stop(); });
    if (onUpload) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                         [&onUpload, &insideReply](qint64 sent, qint64 total) {
                             insideReply = true;
                             onUpload(sent, total);
                             insideReply = false;
                         });
    }
    co_await ReplyDone{&waiter};
    if (!reply->isFinished()) {
        reply->abort();
    }
    if (body) {
        body->release();
    }
    refuseWhenCancelled();
    if (watchdog.fired()) {
        throw HttpTimeoutError(stallLimit_, catalogue_);
    }
    answer.take();
    if (answer.tooLarge()) {
        throw HttpAnswerTooLargeError(request.url, catalogue_);
    }

    HttpResponse response = collect(*reply, answer.bytes());
    const bool answeredBadly = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
                               (response.status < 200 || response.status > 299);
    if ((reply->error() != QNetworkReply::NoError || !refused.target.isEmpty()) &&
        !(request.anyStatus && answeredBadly && refused.target.isEmpty())) {
        raiseFailure(*reply, refused, &response, catalogue_);
    }
    if (!request.anyStatus && (response.status < 200 || response.status > 299)) {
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
    requireScheme(request.url, request.httpsOnly, catalogue_);
    refuseWhenCancelled();
    QFile file(request.targetPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemError(QStringLiteral("Cannot create file, path = '%1' (%2)")
                                  .arg(request.targetPath, file.errorString()));
    }

    QNetworkAccessManager manager;
    manager.setProxy(proxyFor(request.url));
    const RedirectRule rule{request.httpsOnly, false, request.url};
    QNetworkReply* reply = manager.get(makeRequest(request.url, {}, rule));
    // Back-pressure: never hold more than a megabyte of the answer in memory.
    reply->setReadBufferSize(1 << 20);
    bool insideReply = false;
    ReplyWaiter waiter(reply, cancel_, &insideReply);
    RefusedRedirect refused;
    guardRedirects(
        reply, rule, &refused, [&waiter] { waiter.stop(); }, catalogue_);
    const StallWatchdog watchdog(reply, stallLimit_, [&waiter] { waiter.stop(); });
    // An error page is kept up to the limit for its message and the rest drained.
    BoundedBody errorPage(reply, kAnswerSizeLimit, true);

    qint64 received = 0;
    qint64 total = -1;
    bool writeFailed = false;
    bool successStatus = false;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        successStatus = status >= 200 && status <= 299;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty() &&
                             reply->rawHeader("Content-Encoding").toLower() != "identity";
        total = length.isValid() && !encoded ? length.toLongLong() : -1;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (writeFailed) {
            return;
        }
        if (!successStatus) {
            errorPage.take();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(256 * 1024);
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                waiter.stop();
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
    if (watchdog.fired()) {
        discard();
        throw HttpTimeoutError(stallLimit_, catalogue_);
    }
    if (reply->error() != QNetworkReply::NoError || !refused.target.isEmpty() || !successStatus) {
        errorPage.take();
        HttpResponse response = collect(*reply, errorPage.bytes());
        discard();
        if (reply->error() == QNetworkReply::NoError && refused.target.isEmpty()) {
            throw HttpBadResponseError(response.status, response.reasonPhrase, response.body);
        }
        raiseFailure(*reply, refused, &response, catalogue_);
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

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() && schemeAllowed(url, true);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString addressForLog(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString();
}

#ifdef BRENLOW_TEST_HOOKS
void setExtraTrustedCertificatesForTesting(const QList<QSslCertificate>& certificates) {
    extraTrustedCertificates() = certificates;
}
#endif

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
