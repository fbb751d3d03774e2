#include "core/delivery/AppStoreConnectClient.h"

#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/JsonAccess.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/ServiceAddresses.h"

namespace {

Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(toStd(*value)) : Json(nullptr);
}

QString textOrNullWord(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("null"));
}

const QString& appId(const AppLookupResult& app) {
    return requireField(app.AppleID, "AppleID of the application");
}

} // namespace

QString formEncode(const QString& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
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
        if (!value || value->isEmpty()) {
            parts << formEncode(key);
        } else {
            parts << formEncode(key) + QLatin1Char('=') + formEncode(*value);
        }
    }
    return parts.join(QLatin1Char('&'));
}

QUrl connectProviderBase(const UploadSession& session, const QUrl& appStoreConnectBase) {
    return joinPath(appStoreConnectBase, QStringLiteral("/iris/provider/") +
                                             requireField(session.providerLongId, "providerLongId"));
}

net::HttpHeaders connectRequestHeaders(const UploadSession& session, const QUrl& appStoreConnectBase) {
    const QString& correlationKey = requireField(session.correlationKey, "correlationKey");
    const QString& providerLongId = requireField(session.providerLongId, "providerLongId");
    return {
        {"User-Agent", kTransporterUserAgent},
        {"Accept", "application/vnd.api+json, application/json"},
        {"x-tx-correlation-key", correlationKey.toUtf8()},
        {"x-iris-client-audience", "contentDelivery"},
        {"x-connect-team-type", "CONTENT_PROVIDER"},
        {"x-connect-team-id", providerLongId.toUtf8()},
        {"Host", hostHeader(appStoreConnectBase).toUtf8()},
        {"Cookie",
         (textOrNullWord(session.dsTokenCookieName) + QLatin1Char('=') + textOrNullWord(session.dsToken))
             .toUtf8()},
    };
}

QString buildNumberText(const UploadSession& session) {
    if (!session.buildNumber) {
        throw UploadError(QStringLiteral("the upload session has no build number"));
    }
    return QString::number(*session.buildNumber);
}

AppStoreConnectClient::AppStoreConnectClient(const ServiceAddresses& addresses,
                                             const ContentDeliveryClient& contentDelivery,
                                             const Translations* catalogue)
    : appStoreConnectBase_(addresses.appStoreConnect)
    , contentDelivery_(contentDelivery)
    , catalogue_(catalogue) {}

net::HttpHeaders AppStoreConnectClient::connectRequestHeaders(const UploadSession& session) const {
    return ::connectRequestHeaders(session, appStoreConnectBase_);
}

QUrl AppStoreConnectClient::connectProviderBase(const UploadSession& session) const {
    return ::connectProviderBase(session, appStoreConnectBase_);
}

QUrl AppStoreConnectClient::buildUploadsUrl(const UploadSession& session, const AppLookupResult& app,
                                            const QueryParameters& query) const {
    QUrl url = joinPath(connectProviderBase(session),
                        QStringLiteral("/v1/apps/") + appId(app) + QStringLiteral("/buildUploads"));
    url.setQuery(formEncodedQuery(query), QUrl::StrictMode);
    return url;
}

QCoro::Task<> AppStoreConnectClient::generateAppleConnectToken(UploadSession& session) const {
    const QString correlationKey = requireField(session.correlationKey, "correlationKey");
    Json params = Json::object();
    params["Application"] = "iTMSTransporter";
    params["BaseVersion"] = "4.2.0";
    params["Version"] = "4.2.0";
    params["ItcProviderName"] = textOrNull(session.providerId);
    params["iTMSTransporterMode"] = "upload";
    params["OSIdentifier"] =
        "Mac OS X 12.7.6 (x86_64); jvm=21.0.5+11-iTunesOpenJDK-1; jre=21.0.5+11-iTunesOpenJDK-1";
    // The password never enters the argument line: only the fixed mask does.
    params["TransporterArguments"] =
        toStd(QStringLiteral("-m upload -u ") + textOrNullWord(session.appID) +
              QStringLiteral(" -p **hidden value** -asc_provider ") + textOrNullWord(session.providerId) +
              QStringLiteral(" -assetFile ") + textOrNullWord(session.ipaPath) +
              QStringLiteral(" -assetDescription ") + textOrNullWord(session.infoPlistPath));
    params["correlationKey"] = toStd(correlationKey);
    params["correlationKeySource"] = "iTMSTransporter";
    params["Username"] = textOrNull(session.appID);
    params["Password"] = textOrNull(session.specificPassword);
    const QString method = QStringLiteral("generateAppleConnectToken");
    const Json result = co_await contentDelivery_.callSoftwareService(
        correlationKey, method, std::move(params), session.sessionId, session.sharedSecret);

    // "Success" is not a reliable sign here; a token answer is one that carries the token.
    const auto token = result.find("DSToken");
    if (token == result.end() || !token->is_string() || token->get<std::string>().empty()) {
        throw UploadError(QStringLiteral("generateAppleConnectToken failed!"));
    }
    session.dsTokenCookieName = json::optionalText(result, "DSTokenCookieName");
    session.dsToken = json::optionalText(result, "DSToken");
}

QCoro::Task<> AppStoreConnectClient::checkCurrentVersionAppBuildUploads(UploadSession& session,
                                                                        const AppLookupResult& app) const {
    const QString build = buildNumberText(session);
    const QueryParameters query{{QStringLiteral("include"), QStringLiteral("assetFile,assetDescriptionFile")},
                                {QStringLiteral("filter[cfBundleVersion]"), build}};
    const QUrl url = buildUploadsUrl(session, app, query);
    net::HttpHeaders headers = connectRequestHeaders(session);
    const net::HttpResponse response = co_await net::get(url, std::move(headers));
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
    if (data != response.body.end() && !data->is_null()) {
        if (!data->is_array()) {
            throw UploadError(QStringLiteral("unexpected answer: \"data\" should be a list but is %1")
                                  .arg(json::kindName(*data)));
        }
        if (!data->empty()) {
            const QString state =
                json::text(json::object(json::object(data->front(), "attributes"), "state"), "state");
            if (state == QLatin1String("COMPLETE") || state == QLatin1String("FAILED")) {
                const Translations* catalogue = catalogue_ ? catalogue_ : Translations::instance();
                const auto text = [catalogue](const QString& key) {
                    return catalogue ? catalogue->translate(key) : key;
                };
                throw UploadError(text(QStringLiteral("uploaded_build_tip_start")) + build +
                                  text(QStringLiteral("uploaded_build_tip_end")));
            }
            co_return; // a build upload in progress is used as it is
        }
    }
    co_await createBuildUpload(session, app);
}

QCoro::Task<> AppStoreConnectClient::createBuildUpload(UploadSession& session,
                                                       const AppLookupResult& app) const {
    Json attributes = Json::object();
    attributes["cfBundleShortVersionString"] = textOrNull(session.versionName);
    attributes["cfBundleVersion"] = toStd(buildNumberText(session));
    attributes["platform"] = "IOS";
    Json appData = Json::object();
    appData["type"] = "apps";
    appData["id"] = toStd(appId(app));
    Json data = Json::object();
    data["type"] = "buildUploads";
    data["attributes"] = std::move(attributes);
    data["relationships"]["app"]["data"] = std::move(appData);
    Json body = Json::object();
    body["data"] = std::move(data);

    const QUrl url = joinPath(connectProviderBase(session), QStringLiteral("/v1/buildUploads"));
    net::HttpHeaders headers = connectRequestHeaders(session);
    headers.emplace_back("Content-Type", "application/json");
    QByteArray bytes = compactJson(body);
    const net::HttpResponse response = co_await net::post(url, std::move(headers), std::move(bytes));
    if (response.status != 201) {
        throw UploadError(QStringLiteral("创建上传任务失败！状态码: %1\n响应: %2")
                              .arg(response.status)
                              .arg(jsonTextForm(response.body)));
    }
}

QCoro::Task<> AppStoreConnectClient::makeIrisProviderServiceRequest(UploadSession& session,
                                                                    const AppLookupResult& app) const {
    const QueryParameters query{{QStringLiteral("include"), QStringLiteral("assetFile,assetDescriptionFile")},
                                {QStringLiteral("filter[cfBundleVersion]"), buildNumberText(session)},
                                {QStringLiteral("filter[cfBundleShortVersionString]"), session.versionName},
                                {QStringLiteral("filter[platform]"), QStringLiteral("IOS")}};
    const QUrl url = buildUploadsUrl(session, app, query);
    net::HttpHeaders headers = connectRequestHeaders(session);
    const net::HttpResponse response = co_await net::get(url, std::move(headers));
    if (response.status != 200) {
        throw UploadError(
            QStringLiteral("makeIrisProviderServiceRequest failed! Status: %1").arg(response.status));
    }
    if (response.isJson) {
        session.providerReturnData = response.body;
    } else {
        session.providerReturnData.reset();
    }
}
