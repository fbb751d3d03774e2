/*
 * Builds JSON-RPC requests, posts them to one of two services under the same base address and
 * returns the "result" object of the answer. A call to the software service carries a digest over
 * the session id, the body, the request id and the shared secret when a session id is given; a
 * call to the producer service is unsigned. Failures of the exchange are wrapped in one
 * UploadError prefix, while missing preconditions raise a GeneralError before anything is sent.
 * generateAppleConnectToken builds on the signed call and so has to follow authentication, which
 * supplies the id and the secret.
 */
#include "core/delivery/ContentDeliveryClient.h"

#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"

#include <QCryptographicHash>

namespace {

const QString kProducerPath = QStringLiteral("/WebObjects/MZLabelService.woa/json/MZITunesProducerService");
const QString kSoftwarePath = QStringLiteral("/WebObjects/MZLabelService.woa/json/MZITunesSoftwareService");

// Runs one POST and returns the decoded answer; failures other than a missing "result" are the
// caller's to wrap.
QCoro::Task<Json> postCall(const net::HttpClient& http, QUrl url, net::HttpHeaders headers, QByteArray body) {
    // The calls carry the password, the session and its secret: never in the clear, never redirected
    // to another host.
    net::HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body), true, true};
    const net::HttpResponse response = co_await http.send(std::move(request));
    // Only 200 is accepted; another success status such as 204 is an error too. The body is quoted
    // in the message because it often holds the service's reason.
    if (response.status != 200) {
        throw UploadError(
            QStringLiteral("HTTP %1: %2").arg(response.status).arg(jsonTextForm(response.body)));
    }
    co_return response.body;
}

// Keeps an absent value visible as the word null in the argument line, so that each option there
// is still followed by something.
QString textOrNullWord(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("null"));
}

// Gives failures of either service the same prefix. errorText returns the text of the program's
// own errors unchanged, so "HTTP 500: x" becomes "请求失败: HTTP 500: x"; a foreign exception has
// "Exception: " between the prefix and its what().
[[noreturn]] void rethrowWrapped(const std::exception& e) {
    throw UploadError(QStringLiteral("请求失败: ") + errorText(e));
}

// The returned reference points into the given answer, so it is valid only as long as that answer.
// Both callers copy it into a variable of their own before the answer goes out of scope.
const Json& requireObjectResult(const Json& answer) {
    if (!answer.is_object()) {
        throw UploadError(QStringLiteral("the answer is not a JSON object: ") + jsonTextForm(answer));
    }
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) {
        throw UploadError(QStringLiteral("the answer's \"result\" is not a JSON object: ") +
                          jsonTextForm(answer));
    }
    return *result;
}

} // namespace

ContentDeliveryClient::ContentDeliveryClient(QUrl serviceBase, const net::HttpClient& http)
    : serviceBase_(std::move(serviceBase))
    , http_(http) {}

QUrl ContentDeliveryClient::softwareServiceUrl() const {
    return joinPath(serviceBase_, kSoftwarePath);
}
QUrl ContentDeliveryClient::producerServiceUrl() const {
    return joinPath(serviceBase_, kProducerPath);
}

// Converted to UTC first, whatever zone the argument is in: 08:30:15.042 at two hours ahead of UTC
// ends in "063015-042". The milliseconds are padded to three digits.
QString ContentDeliveryClient::newRequestId(const QDateTime& nowUtc) {
    return nowUtc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss-zzz"));
}

// The pieces are fed into one running hash without separators, which equals hashing their
// concatenation. Their order is part of the digest, and bodyDigest goes in as its 16 raw bytes and
// not as hex text, so changing either yields another value.
QString ContentDeliveryClient::sessionDigest(const QString& sessionId, const QByteArray& bodyDigest,
                                             const QString& requestId, const QString& sharedSecret) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(sessionId.toUtf8());
    md5.addData(bodyDigest);
    md5.addData(requestId.toUtf8());
    md5.addData(sharedSecret.toUtf8());
    return QString::fromLatin1(md5.result().toHex());
}

// Returns bytes and not a Json value because the digest is taken over exactly what is sent.
// Serializing a second time elsewhere could produce other bytes and a digest that does not match.
QByteArray ContentDeliveryClient::requestBody(const QString& method, const QString& requestId,
                                              const Json& params) {
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["method"] = toStd(method);
    body["id"] = toStd(requestId);
    body["params"] = params;
    return compactJson(body);
}

QCoro::Task<Json> ContentDeliveryClient::callSoftwareService(QString correlationKey, QString method,
                                                             Json params, std::optional<QString> sessionId,
                                                             std::optional<QString> sharedSecret) const {
    // Refused up front, since the shared secret is dereferenced for the digest. The opposite case,
    // a secret without an id, is an unsigned call and the secret goes unused.
    if (sessionId && !sharedSecret) {
        throw GeneralError(QStringLiteral("a signed call needs the session's shared secret"));
    }
    // Made once and used in the body, the header and the digest. A second newRequestId() could
    // fall in another millisecond, and the three would disagree.
    const QString requestId = newRequestId();
    QByteArray body = requestBody(method, requestId, params);
    net::HttpHeaders headers{{"User-Agent", kTransporterUserAgent},
                             {"Content-Type", "application/json; charset=UTF-8"}};
    if (sessionId) {
        // Taken while the body is still here: further down it is moved into the request.
        const QByteArray bodyDigest = QCryptographicHash::hash(body, QCryptographicHash::Md5);
        headers.emplace_back("x-request-id", requestId.toUtf8());
        headers.emplace_back("x-session-digest",
                             sessionDigest(*sessionId, bodyDigest, requestId, *sharedSecret).toUtf8());
        headers.emplace_back("x-session-id", sessionId->toUtf8());
        headers.emplace_back("x-session-version", "2");
    }
    // Outside the branch on purpose of both kinds of call: signed or not, the request names its
    // run and its method in these two headers.
    headers.emplace_back("x-tx-correlation-key", correlationKey.toUtf8());
    headers.emplace_back("x-tx-method", method.toUtf8());

    Json result;
    try {
        const Json answer =
            co_await postCall(http_, softwareServiceUrl(), std::move(headers), std::move(body));
        // A copy, because the answer lives only inside the try block while the result is returned
        // after it.
        result = requireObjectResult(answer);
    } catch (const std::exception& e) {
        rethrowWrapped(e);
    }
    co_return result;
}

QCoro::Task<Json> ContentDeliveryClient::callProducerService(std::optional<QString> correlationKey,
                                                             QString method, Json params) const {
    // Takes the session's optional key as it stands and checks it here. The check sits before the
    // try block, so this GeneralError leaves without the wrapping prefix.
    if (!correlationKey) {
        throw GeneralError(QStringLiteral("a producer call needs the run's correlation key"));
    }
    QByteArray body = requestBody(method, newRequestId(), params);
    net::HttpHeaders headers{{"User-Agent", kTransporterUserAgent},
                             {"Content-Type", "application/json;charset=UTF-8"},
                             {"x-tx-correlation-key", correlationKey->toUtf8()},
                             {"x-tx-method", method.toUtf8()}};
    Json result;
    try {
        const Json answer =
            co_await postCall(http_, producerServiceUrl(), std::move(headers), std::move(body));
        // Separates a JSON-RPC error from a malformed answer: {"error":{}} gives "请求失败: JSON-RPC
        // 错误: {}", while {} is reported as an unknown format. An answer that is no object, or
        // whose "result" is of another kind, goes on to requireObjectResult for its own message.
        if (answer.is_object() && !answer.contains("result")) {
            if (!answer.contains("error")) {
                throw UploadError(QStringLiteral("未知响应格式: ") + jsonTextForm(answer));
            }
            throw UploadError(QStringLiteral("JSON-RPC 错误: ") + jsonTextForm(answer["error"]));
        }
        result = requireObjectResult(answer);
    } catch (const std::exception& e) {
        rethrowWrapped(e);
    }
    co_return result;
}

// Needs the correlation key and throws an UploadError naming it when it is absent. The account,
// provider and file fields may be absent: they go out as null in the parameters or as the word
// null in the argument line.
QCoro::Task<> ContentDeliveryClient::generateAppleConnectToken(UploadSession& session) const {
    const QString correlationKey = requireField(session.correlationKey, "correlationKey");
    Json params = Json::object();
    params["Application"] = "iTMSTransporter";
    params["BaseVersion"] = "4.2.0";
    params["Version"] = "4.2.0";
    params["ItcProviderName"] = json::textOrNull(session.providerId);
    params["iTMSTransporterMode"] = "upload";
    params["OSIdentifier"] =
        "Mac OS X 12.7.6 (x86_64); jvm=21.0.5+11-iTunesOpenJDK-1; jre=21.0.5+11-iTunesOpenJDK-1";
    // The password never enters the argument line: only the fixed mask does.
    params["TransporterArguments"] =
        toStd(QStringLiteral("-m upload -u ") + textOrNullWord(session.appID) +
              QStringLiteral(" -p **hidden value** -asc_provider ") + textOrNullWord(session.providerId) +
              QStringLiteral(" -assetFile ") + textOrNullWord(session.ipaPath) +
              QStringLiteral(" -assetDescription ") + textOrNullWord(session.infoPlistPath));
    // The run's key travels twice, here in the parameters and in the header that
    // callSoftwareService adds.
    params["correlationKey"] = toStd(correlationKey);
    params["correlationKeySource"] = "iTMSTransporter";
    params["Username"] = json::textOrNull(session.appID);
    params["Password"] = json::textOrNull(session.specificPassword);
    const QString method = QStringLiteral("generateAppleConnectToken");
    const Json result = co_await callSoftwareService(correlationKey, method, std::move(params),
                                                     session.sessionId, session.sharedSecret);

    // "Success" is not a reliable sign here; a token answer is one that carries the token.
    const auto token = result.find("DSToken");
    // The kind is tested before the text is read, and an empty token counts as none. Until this
    // test has passed the session is untouched, so a refused call leaves an earlier token in
    // place.
    if (token == result.end() || !token->is_string() || token->get<std::string>().empty()) {
        throw UploadError(QStringLiteral("generateAppleConnectToken failed!"));
    }
    // The cookie name may be absent and then clears the field. It is read before the token, so a
    // name of the wrong kind raises an error while dsToken still holds its old value.
    session.dsTokenCookieName = json::optionalText(result, "DSTokenCookieName");
    session.dsToken = json::optionalText(result, "DSToken");
}
