#include "core/net/HttpClient.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <cstring>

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

QCoro::Task<HttpResponse> send(HttpRequest request) {
    requireScheme(request.url, request.httpsOnly);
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
    co_await reply;

    HttpResponse response = collect(*reply);
    if (reply->error() != QNetworkReply::NoError || !refusedRedirect.isEmpty()) {
        raiseFailure(*reply, refusedRedirect, &response);
    }
    if (response.status < 200 || response.status > 299) {
        throw HttpBadResponseError(response.status, response.reasonPhrase, response.body);
    }
    co_return response;
}

QCoro::Task<HttpResponse> get(const QUrl& url, HttpHeaders headers) {
    HttpRequest request{"GET", url, std::move(headers), {}, false};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> post(const QUrl& url, HttpHeaders headers, QByteArray body) {
    HttpRequest request{"POST", url, std::move(headers), std::move(body), false};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> put(const QUrl& url, HttpHeaders headers, QByteArray body) {
    HttpRequest request{"PUT", url, std::move(headers), std::move(body), false};
    co_return co_await send(std::move(request));
}

QCoro::Task<HttpResponse> patch(const QUrl& url, HttpHeaders headers, QByteArray body) {
    HttpRequest request{"PATCH", url, std::move(headers), std::move(body), false};
    co_return co_await send(std::move(request));
}

void CancelHandle::cancel(const QString& reason) {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    reason_ = reason;
    Q_EMIT cancelled();
}

QCoro::Task<qint64> download(DownloadRequest request) {
    requireScheme(request.url, request.httpsOnly);
    if (request.cancel && request.cancel->isCancelled()) {
        throw DownloadCancelledError(request.cancel->reason());
    }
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
    if (request.cancel) {
        QObject::connect(request.cancel, &CancelHandle::cancelled, reply, &QNetworkReply::abort);
    }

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
            request.onProgress(received, total);
        }
    });
    co_await reply;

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
    if (request.cancel && request.cancel->isCancelled()) {
        discard();
        throw DownloadCancelledError(request.cancel->reason());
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
