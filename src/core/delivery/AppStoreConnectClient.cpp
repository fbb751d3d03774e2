/*
 * Talks to App Store Connect about the build uploads of one app. The check asks for uploads with
 * the session's build number, then stops with an error, accepts one in progress or creates a new
 * one; a separate query stores its answer in the session. Requests pass through get or sendJson,
 * which compare the origin with the base before adding the headers that carry the session cookie.
 * Missing session values and unexpected statuses surface as exceptions, which a caller sees when
 * it awaits the task.
 */
#include "core/delivery/AppStoreConnectClient.h"

#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"

namespace {

// Missing cookie parts are written as the word null instead of failing, so a session with neither
// name nor token sends "null=null".
QString textOrNullWord(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("null"));
}

const QString& appId(const AppLookupResult& app) {
    return requireField(app.AppleID, "AppleID of the application");
}

} // namespace

// Works on UTF-8 bytes, so a character outside ASCII gives several groups: "é" becomes %C3%A9.
// Brackets and commas are encoded too, which turns "filter[platform]" into "filter%5Bplatform%5D".
QString formEncode(const QString& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        // The unsigned copy keeps bytes from 0x80 up positive, as the shift and the table index
        // below need.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += QLatin1Char(static_cast<char>(byte));
        } else if (byte == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return out;
}

QString formEncodedQuery(const QueryParameters& parameters) {
    QStringList parts;
    for (const auto& [key, value] : parameters) {
        // Absent and empty values look the same in the query: the key is written without "=". The
        // order of the parameters is kept.
        if (!value || value->isEmpty()) {
            parts << formEncode(key);
        } else {
            parts << formEncode(key) + QLatin1Char('=') + formEncode(*value);
        }
    }
    return parts.join(QLatin1Char('&'));
}

// Stops with an UploadError when the number is missing, so no request is built with an empty build
// filter.
QString buildNumberText(const UploadSession& session) {
    if (!session.buildNumber) {
        throw UploadError(QStringLiteral("the upload session has no build number"));
    }
    return *session.buildNumber;
}

AppStoreConnectClient::AppStoreConnectClient(QUrl base, const net::HttpClient& http,
                                             const Translations& catalogue)
    : base_(std::move(base))
    , http_(http)
    , catalogue_(catalogue) {}

QUrl AppStoreConnectClient::connectProviderBase(const UploadSession& session) const {
    return joinPath(base_, QStringLiteral("/iris/provider/") +
                               requireField(session.providerLongId, "providerLongId"));
}

net::HttpHeaders AppStoreConnectClient::connectRequestHeaders(const UploadSession& session) const {
    // Both fields are fetched before the list is built, so a session lacking either one fails here
    // and no partial header set is returned.
    const QString& correlationKey = requireField(session.correlationKey, "correlationKey");
    const QString& providerLongId = requireField(session.providerLongId, "providerLongId");
    return {
        {"User-Agent", kTransporterUserAgent},
        {"Accept", "application/vnd.api+json, application/json"},
        {"x-tx-correlation-key", correlationKey.toUtf8()},
        {"x-iris-client-audience", "contentDelivery"},
        {"x-connect-team-type", "CONTENT_PROVIDER"},
        {"x-connect-team-id", providerLongId.toUtf8()},
        {"Host", hostHeader(base_).toUtf8()},
        {"Cookie",
         (textOrNullWord(session.dsTokenCookieName) + QLatin1Char('=') + textOrNullWord(session.dsToken))
             .toUtf8()},
    };
}

// Compares the address with the base and throws on a difference. The message shows both addresses
// in their log form, the base without its path.
void AppStoreConnectClient::requireOwnOrigin(const QUrl& url) const {
    if (!net::sameOrigin(url, base_)) {
        throw UploadError(
            textIn(&catalogue_, "connect_foreign_origin")
                .arg(net::addressForLog(url), net::addressForLog(base_.adjusted(QUrl::RemovePath))));
    }
}

QCoro::Task<net::HttpResponse> AppStoreConnectClient::get(const UploadSession& session, QUrl url) const {
    // Must run before the headers are built and the request is sent, because those headers hold
    // the session's cookie. The address is taken by value, so the coroutine owns it while it is
    // suspended.
    requireOwnOrigin(url);
    net::HttpRequest request{"GET", std::move(url), connectRequestHeaders(session), {}, true, true};
    co_return co_await http_.send(std::move(request));
}

QCoro::Task<net::HttpResponse> AppStoreConnectClient::sendJson(const UploadSession& session,
                                                               QByteArray method, QUrl url,
                                                               QByteArray body) const {
    requireOwnOrigin(url);
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = connectRequestHeaders(session);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    request.httpsOnly = true;
    // requireOwnOrigin sees just the address given here; this flag passes the same limit on to the
    // HTTP client for the redirects it may meet.
    request.sameOriginOnly = true;
    co_return co_await http_.send(std::move(request));
}

QUrl AppStoreConnectClient::buildUploadsUrl(const UploadSession& session, const AppLookupResult& app,
                                            const QueryParameters& query) const {
    QUrl url = joinPath(connectProviderBase(session),
                        QStringLiteral("/v1/apps/") + appId(app) + QStringLiteral("/buildUploads"));
    // The query is already percent-encoded, so strict mode takes it as written and does not try to
    // repair it.
    url.setQuery(formEncodedQuery(query), QUrl::StrictMode);
    return url;
}

// Decides whether the build number can be used. It returns normally when an upload is in progress
// or a new one was created, and throws when the number is already used up or the answer has an
// unexpected form.
QCoro::Task<> AppStoreConnectClient::checkCurrentVersionAppBuildUploads(UploadSession& session,
                                                                        const AppLookupResult& app) const {
    const QString build = buildNumberText(session);
    const QueryParameters query{{QStringLiteral("include"), QStringLiteral("assetFile,assetDescriptionFile")},
                                {QStringLiteral("filter[cfBundleVersion]"), build}};
    const QUrl url = buildUploadsUrl(session, app, query);
    const net::HttpResponse response = co_await get(session, url);
    if (response.status != 200) {
        throw UploadError(
            QStringLiteral("checkCurrentVersionAppBuildUploads failed! Status: %1").arg(response.status));
    }
    if (!response.body.is_object()) {
        throw UploadError(
            QStringLiteral("unexpected answer: the build uploads should be an object but are %1")
                .arg(json::kindName(response.body)));
    }
    const auto data = response.body.find("data");
    // A missing, null or empty "data" all mean that no upload exists, and control falls through to
    // the creation at the end. Any other kind than a list is an error, so a malformed answer does
    // not lead to a new upload.
    if (data != response.body.end() && !data->is_null()) {
        if (!data->is_array()) {
            throw UploadError(QStringLiteral("unexpected answer: \"data\" should be a list but is %1")
                                  .arg(json::kindName(*data)));
        }
        if (!data->empty()) {
            // Only the first entry is examined. Its state is nested twice, as
            // attributes.state.state.
            const QString state =
                json::text(json::object(json::object(data->front(), "attributes"), "state"), "state");
            // Both end states block the number: a failed upload stops the run just as a complete
            // one does, and the user is told which build is affected.
            if (state == QLatin1String("COMPLETE") || state == QLatin1String("FAILED")) {
                throw UploadError(catalogue_.translate(QStringLiteral("uploaded_build_tip_start")) + build +
                                  catalogue_.translate(QStringLiteral("uploaded_build_tip_end")));
            }
            co_return; // a build upload in progress is used as it is
        }
    }
    co_await createBuildUpload(session, app);
}

QCoro::Task<> AppStoreConnectClient::createBuildUpload(UploadSession& session,
                                                       const AppLookupResult& app) const {
    Json attributes = Json::object();
    // An absent version name is handed to textOrNull, whereas an absent build number throws on the
    // next line.
    attributes["cfBundleShortVersionString"] = json::textOrNull(session.versionName);
    attributes["cfBundleVersion"] = toStd(buildNumberText(session));
    attributes["platform"] = "IOS";
    Json appData = Json::object();
    appData["type"] = "apps";
    appData["id"] = toStd(appId(app));
    Json data = Json::object();
    data["type"] = "buildUploads";
    data["attributes"] = std::move(attributes);
    // Indexing with a missing key creates the nested objects on the way, giving
    // relationships.app.data without separate steps.
    data["relationships"]["app"]["data"] = std::move(appData);
    Json body = Json::object();
    body["data"] = std::move(data);

    const QUrl url = joinPath(connectProviderBase(session), QStringLiteral("/v1/buildUploads"));
    QByteArray method = "POST";
    QByteArray bytes = compactJson(body);
    const net::HttpResponse response = co_await sendJson(session, std::move(method), url, std::move(bytes));
    // Created (201) is the sole accepted status; even a 200 is reported as a failure, together
    // with the response body.
    if (response.status != 201) {
        throw UploadError(QStringLiteral("创建上传任务失败！状态码: %1\n响应: %2")
                              .arg(response.status)
                              .arg(jsonTextForm(response.body)));
    }
}

// Narrower than the check's query: it also filters by version name and platform. Without a version
// name that filter is sent as its key alone. The answer is stored whole, and its content is not
// examined here.
QCoro::Task<> AppStoreConnectClient::makeIrisProviderServiceRequest(UploadSession& session,
                                                                    const AppLookupResult& app) const {
    const QueryParameters query{{QStringLiteral("include"), QStringLiteral("assetFile,assetDescriptionFile")},
                                {QStringLiteral("filter[cfBundleVersion]"), buildNumberText(session)},
                                {QStringLiteral("filter[cfBundleShortVersionString]"), session.versionName},
                                {QStringLiteral("filter[platform]"), QStringLiteral("IOS")}};
    const QUrl url = buildUploadsUrl(session, app, query);
    const net::HttpResponse response = co_await get(session, url);
    if (response.status != 200) {
        throw UploadError(
            QStringLiteral("makeIrisProviderServiceRequest failed! Status: %1").arg(response.status));
    }
    if (response.isJson) {
        session.providerReturnData = response.body;
    } else {
        // Clearing the field keeps an answer from an earlier call from being taken for this one's.
        session.providerReturnData.reset();
    }
}
