/*
 * Talks to the App Store Connect API: finds an app, its versions and build uploads, creates an
 * upload, reserves and commits its file. Requests pass through send, which waits out rate limits,
 * sendSigned, which replaces a refused token, and sendOnce, which makes one HTTP request. Status
 * and shape of an answer are checked before its fields are read. The id from createBuildUpload
 * goes into reserveIpa, and the id of the file returned there into commitFile. Token source and
 * throttle outlast a single call, so a renewal or a low-limit report also affects later ones.
 */
#include "core/publicapi/PublicApiClient.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"
#include "core/publicapi/ApiToken.h"
#include "core/upload/BuildUploadReservation.h"

#include "BrenlowVersion.h"

namespace {

// Must not return: dataObject and dataList hand on their value right after the check and have no
// other way out.
[[noreturn]] void unexpected(const QString& what, const Json& found) {
    throw UploadError(QStringLiteral("unexpected answer: %1 but is %2").arg(what, json::kindName(found)));
}

// For answers that arrive without an exception but with another status than the request should
// give, such as 200 for a POST that should give 201. The body must be an object too, because
// callers go on to look up "data" in it.
void expectStatus(const net::HttpResponse& response, int status, const char* request) {
    if (response.status != status) {
        throw UploadError(QStringLiteral("%1: App Store Connect answered %2 instead of %3")
                              .arg(QString::fromLatin1(request))
                              .arg(response.status)
                              .arg(status));
    }
    if (!response.body.is_object()) {
        unexpected(
            QStringLiteral("the answer to %1 should be a JSON object").arg(QString::fromLatin1(request)),
            response.body);
    }
}

// The reference points into body, so the response must outlive it. The coroutines below return a
// copy of the data, since their response ends with them.
const Json& dataObject(const Json& body) {
    const Json& data = json::member(body, "data");
    if (!data.is_object()) {
        unexpected(QStringLiteral("\"data\" should be an object"), data);
    }
    return data;
}

const Json& dataList(const Json& body) {
    const Json& data = json::member(body, "data");
    if (!data.is_array()) {
        unexpected(QStringLiteral("\"data\" should be a list"), data);
    }
    return data;
}

} // namespace

// Only the first error is used, with its title standing in for a missing detail: code "FORBIDDEN"
// with title "No access" gives "FORBIDDEN: No access". A body of another shape, or with an empty
// error list, is shown as its JSON text, so the message still carries what the service said.
QString apiErrorSummary(const Json& body) {
    if (body.is_object()) {
        const auto errors = body.find("errors");
        if (errors != body.end() && errors->is_array() && !errors->empty() && errors->front().is_object()) {
            const Json& first = errors->front();
            const QString code = json::optionalText(first, "code").value_or(QString());
            const QString detail = json::optionalText(first, "detail")
                                       .value_or(json::optionalText(first, "title").value_or(QString()));
            return code.isEmpty() ? detail : code + QStringLiteral(": ") + detail;
        }
    }
    return jsonTextForm(body);
}

// Version, build number and platform may be absent and are then empty, which makes buildUploadsOf
// drop the record when it compares them with the values it was asked for. The state sits one level
// down, in an object of its own that also carries the errors.
PublicBuildUploadRecord readBuildUpload(const Json& resource) {
    PublicBuildUploadRecord record;
    record.id = json::text(resource, "id");
    const Json& attributes = json::object(resource, "attributes");
    record.version = json::optionalText(attributes, "cfBundleShortVersionString").value_or(QString());
    record.buildNumber = json::optionalText(attributes, "cfBundleVersion").value_or(QString());
    record.platform = json::optionalText(attributes, "platform").value_or(QString());
    const Json& state = json::object(attributes, "state");
    record.state = json::text(state, "state");
    record.errors = stateErrors(state);
    return record;
}

// A missing or null list means no errors and gives an empty result, while any other value that is
// not a list is refused. Each entry becomes one line, "code: description", or the description
// alone when there is no code.
QStringList stateErrors(const Json& state) {
    QStringList lines;
    const auto errors = state.find("errors");
    if (errors == state.end() || errors->is_null()) {
        return lines;
    }
    if (!errors->is_array()) {
        unexpected(QStringLiteral("\"errors\" of the state should be a list"), *errors);
    }
    for (const Json& entry : *errors) {
        const QString code = json::optionalText(entry, "code").value_or(QString());
        const QString description = json::optionalText(entry, "description").value_or(QString());
        lines << (code.isEmpty() ? description : code + QStringLiteral(": ") + description);
    }
    return lines;
}

PublicApiClient::PublicApiClient(QUrl base, const net::HttpClient& http, ApiTokenSource& tokens,
                                 const Translations& catalogue, ApiThrottle* throttle)
    : base_(std::move(base))
    , http_(http)
    , tokens_(tokens)
    , catalogue_(catalogue)
    , throttle_(throttle) {}

// Splits a header such as "user-hour-lim:3600;user-hour-rem:3545;" and gives (3545, 3600): the
// remaining count comes first, the limit second. The empty piece after the last semicolon has no
// colon and is skipped, as are unknown names and values that are not numbers. Unless both figures
// are found, there is no result; a missing header ends the same way.
std::optional<std::pair<int, int>> parseRateLimit(const QByteArray& value) {
    std::optional<int> limit;
    std::optional<int> remaining;
    for (const QByteArray& entry : value.split(';')) {
        const qsizetype colon = entry.indexOf(':');
        if (colon < 0) {
            continue;
        }
        bool number = false;
        const int figure = entry.mid(colon + 1).trimmed().toInt(&number);
        const QByteArray name = entry.left(colon).trimmed();
        if (number && name == "user-hour-lim") {
            limit = figure;
        } else if (number && name == "user-hour-rem") {
            remaining = figure;
        }
    }
    if (!limit || !remaining) {
        return std::nullopt;
    }
    return std::make_pair(*remaining, *limit);
}

void PublicApiClient::readRateLimit(const net::HttpResponse& response) {
    // The flag lives in the throttle, so the low limit is reported once for all clients that share
    // it and not again with each later answer.
    if (!throttle_ || throttle_->lowReported) {
        return;
    }
    const auto figures = parseRateLimit(response.header("X-Rate-Limit"));
    // Strictly below the threshold: with lowRemaining at 100, 100 left stays quiet and 99 is
    // reported.
    if (figures && figures->first < throttle_->lowRemaining) {
        throttle_->lowReported = true;
        if (throttle_->log) {
            throttle_->log(translate("api_rate_limit_low").arg(figures->first).arg(figures->second));
        }
    }
}

QString PublicApiClient::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

QString PublicApiClient::existingBuildMessage(const QString& buildNumber) const {
    return translate("uploaded_build_tip_start") + buildNumber + translate("uploaded_build_tip_end");
}

// Parameters are taken by value here and in the other coroutines, because a reference could dangle
// once the coroutine is suspended. The token is asked for anew on each attempt, so a repeat after
// a renewal carries the new one.
QCoro::Task<net::HttpResponse> PublicApiClient::sendOnce(QByteArray method, QUrl url,
                                                         std::optional<QByteArray> body) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The token is the key's credential: never in the clear, never redirected to another origin.
    request.httpsOnly = true;
    request.sameOriginOnly = true;
    request.headers = {
        {"User-Agent", QByteArray(kBrenlowName) + '/' + QByteArray(kBrenlowVersion)},
        {"Accept", "application/json"},
        {"Authorization", "Bearer " + tokens_.token()},
    };
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(*body);
    }
    co_return co_await http_.send(std::move(request));
}

// Repeats a request at most once, and only for a 401 on a token that has been handed out before. A
// 401 on a fresh token would come again with the next, so it goes straight to the outer handler.
// That handler turns 401 and 403 into readable UploadErrors, also for the second attempt; other
// statuses leave unchanged, which lets send see a 429 and createBuildUpload a 409.
QCoro::Task<net::HttpResponse> PublicApiClient::sendSigned(QByteArray method, QUrl url,
                                                           std::optional<QByteArray> bytes) {
    try {
        try {
            // Method, address and body are copied rather than moved, because the second attempt
            // needs them again.
            net::HttpResponse response = co_await sendOnce(method, url, bytes);
            co_return response;
        } catch (const net::HttpBadResponseError& e) {
            // A token that served earlier requests has run out on the service's clock: once more with a new
            // one.
            if (e.status() != 401 || tokens_.fresh()) {
                throw;
            }
        }
        // Done after the handler, as C++ allows no co_await inside a catch block. This point is
        // reached only when the 401 was swallowed above.
        tokens_.renew();
        net::HttpResponse retried = co_await sendOnce(method, url, bytes);
        co_return retried;
    } catch (const net::HttpBadResponseError& e) {
        if (e.status() == 401) {
            throw UploadError(translate("api_unauthorized") + QLatin1Char(' ') + apiErrorSummary(e.body()));
        }
        if (e.status() == 403) {
            throw UploadError(translate("api_forbidden") + QLatin1Char(' ') + apiErrorSummary(e.body()));
        }
        throw;
    }
}

// Over the rate limit, the request goes again after a pause that doubles each time, as long as the
// throttle allows; without one, the 429 is the caller's.
QCoro::Task<net::HttpResponse> PublicApiClient::send(QByteArray method, QString path, QString query,
                                                     std::optional<Json> body) {
    QUrl url = joinPath(base_, path);
    if (!query.isEmpty()) {
        // The query arrives already percent-encoded; strict mode takes it as it is instead of
        // trying to repair it.
        url.setQuery(query, QUrl::StrictMode);
    }
    std::optional<QByteArray> bytes;
    if (body) {
        // Serialised once before the loop, so that each attempt sends the same bytes.
        bytes = compactJson(*body);
    }
    // The loop ends only through co_return or an exception. With retries at 3, a request is sent
    // up to four times: the 429 that arrives with retry at 4 goes to the caller.
    for (int retry = 1;; ++retry) {
        QString limited;
        try {
            net::HttpResponse response = co_await sendSigned(method, url, bytes);
            readRateLimit(response);
            co_return response;
        } catch (const net::HttpBadResponseError& e) {
            if (e.status() != 429 || !throttle_ || !throttle_->pause || retry > throttle_->retries) {
                throw;
            }
            // Saved as text because the exception is gone after the handler, and the pause has to
            // wait outside it.
            limited = apiErrorSummary(e.body());
        }
        // With a first pause of 2 s the waits are 2, 4 and 8 s. The shift starts at zero because
        // retry counts from 1.
        const std::chrono::milliseconds wait = throttle_->firstPause * (1LL << (retry - 1));
        if (throttle_->log) {
            throttle_->log(translate("api_rate_limited")
                               .arg(QString::fromLatin1(method) + QLatin1Char(' ') + path)
                               .arg(QString::number(static_cast<double>(wait.count()) / 1000.0, 'f', 1))
                               .arg(retry)
                               .arg(throttle_->retries) +
                           QStringLiteral(" (") + limited + QLatin1Char(')'));
        }
        co_await throttle_->pause(wait);
    }
}

QCoro::Task<net::HttpResponse> PublicApiClient::request(QByteArray method, QString path, QString query,
                                                        std::optional<Json> body, int expected,
                                                        QString name) {
    net::HttpResponse response =
        co_await send(std::move(method), std::move(path), std::move(query), std::move(body));
    // A 204 has no content, so it must return before expectStatus, which would refuse the missing
    // JSON object.
    if (expected == 204 && response.status == 204) {
        co_return response;
    }
    const QByteArray requestName = name.toUtf8();
    expectStatus(response, expected, requestName.constData());
    co_return response;
}

// The result is the bare list, copied out of the response, and not the whole answer.
QCoro::Task<Json> PublicApiClient::getList(QString path, QString query, QString name) {
    QByteArray method = "GET";
    std::optional<Json> none;
    const net::HttpResponse response = co_await request(std::move(method), std::move(path), std::move(query),
                                                        std::move(none), 200, std::move(name));
    co_return dataList(response.body);
}

// The service's filter is not taken as an exact match, so each listed app is compared here. An
// exact match wins wherever it stands in the list; failing that, the first id that differs only in
// case is used. Asked for "com.example.App", a list of "com.example.app" and "com.example.App"
// gives the second, while "com.example.app.beta" alone gives the error.
QCoro::Task<PublicApp> PublicApiClient::findApp(QString bundleId) {
    QString query = formEncodedQuery({{QStringLiteral("filter[bundleId]"), bundleId}});
    QString path = QStringLiteral("/v1/apps");
    QString name = QStringLiteral("GET /v1/apps");
    const Json apps = co_await getList(std::move(path), std::move(query), std::move(name));
    std::optional<PublicApp> differentCase;
    for (const Json& app : apps) {
        const Json& attributes = json::object(app, "attributes");
        const QString listed = json::text(attributes, "bundleId");
        // Callers get the id as the service spells it, which matters when only the
        // case-insensitive match is left.
        PublicApp found{json::text(app, "id"), json::optionalText(attributes, "name").value_or(QString()),
                        listed, json::optionalText(attributes, "primaryLocale").value_or(QString())};
        if (listed == bundleId) {
            co_return found;
        }
        if (!differentCase && listed.compare(bundleId, Qt::CaseInsensitive) == 0) {
            differentCase = std::move(found);
        }
    }
    if (differentCase) {
        co_return *differentCase;
    }
    const ApiKeyIdentity& key = tokens_.identity();
    // The message names the key that was used, since an app that exists may simply belong to
    // another team than the key.
    const QString team = key.issuerId ? QStringLiteral("Issuer ID ") + *key.issuerId + QStringLiteral(", ") +
                                            translate("api_key_id") + QLatin1Char(' ') + key.keyId
                                      : translate("api_individual_key") + QLatin1Char(' ') + key.keyId;
    throw UploadError(translate("api_app_not_found") + QLatin1Char(' ') + bundleId + QStringLiteral(" (") +
                      team + QLatin1Char(')'));
}

// The list covers the values of both attributes that storeVersionsOf may put into state. The
// comparison is exact, so an empty or unknown state counts as not approved.
bool PublicStoreVersion::approved() const {
    static const QStringList approvedStates = {
        QStringLiteral("ACCEPTED"),
        QStringLiteral("PENDING_APPLE_RELEASE"),
        QStringLiteral("PENDING_DEVELOPER_RELEASE"),
        QStringLiteral("PROCESSING_FOR_DISTRIBUTION"),
        QStringLiteral("PROCESSING_FOR_APP_STORE"),
        QStringLiteral("READY_FOR_DISTRIBUTION"),
        QStringLiteral("READY_FOR_SALE"),
        QStringLiteral("PREORDER_READY_FOR_SALE"),
        QStringLiteral("REPLACED_WITH_NEW_VERSION"),
        QStringLiteral("REMOVED_FROM_SALE"),
        QStringLiteral("DEVELOPER_REMOVED_FROM_SALE"),
    };
    return approvedStates.contains(state);
}

QCoro::Task<QList<PublicStoreVersion>> PublicApiClient::storeVersionsOf(QString appId, QString platform) {
    QString query = formEncodedQuery(
        {{QStringLiteral("filter[platform]"), platform}, {QStringLiteral("limit"), QStringLiteral("200")}});
    QString path = QStringLiteral("/v1/apps/") + appId + QStringLiteral("/appStoreVersions");
    QString name = QStringLiteral("GET /v1/apps/{id}/appStoreVersions");
    const Json resources = co_await getList(std::move(path), std::move(query), std::move(name));
    QList<PublicStoreVersion> versions;
    for (const Json& resource : resources) {
        const Json& attributes = json::object(resource, "attributes");
        // appVersionState takes precedence and appStoreState is read only when it is absent. With
        // neither, the state is empty.
        const QString state =
            json::optionalText(attributes, "appVersionState")
                .value_or(json::optionalText(attributes, "appStoreState").value_or(QString()));
        versions << PublicStoreVersion{json::optionalText(attributes, "versionString").value_or(QString()),
                                       state};
    }
    co_return versions;
}

// Gives the uploads with exactly this version and build number, on any platform, as no platform
// filter is sent. An empty list means that none matched.
QCoro::Task<QList<PublicBuildUploadRecord>> PublicApiClient::buildUploadsOf(QString appId, QString version,
                                                                            QString buildNumber) {
    QString query = formEncodedQuery({{QStringLiteral("filter[cfBundleVersion]"), buildNumber},
                                      {QStringLiteral("filter[cfBundleShortVersionString]"), version}});
    QString path = QStringLiteral("/v1/apps/") + appId + QStringLiteral("/buildUploads");
    QString name = QStringLiteral("GET /v1/apps/{id}/buildUploads");
    const Json resources = co_await getList(std::move(path), std::move(query), std::move(name));
    QList<PublicBuildUploadRecord> uploads;
    for (const Json& resource : resources) {
        PublicBuildUploadRecord record = readBuildUpload(resource);
        // The filters are not exact matches either.
        if (record.buildNumber == buildNumber && record.version == version) {
            uploads << std::move(record);
        }
    }
    co_return uploads;
}

QCoro::Task<PublicBuildUploadRecord>
PublicApiClient::createBuildUpload(QString appId, QString version, QString buildNumber, QString platform) {
    Json attributes = Json::object();
    attributes["cfBundleShortVersionString"] = toStd(version);
    attributes["cfBundleVersion"] = toStd(buildNumber);
    attributes["platform"] = toStd(platform);
    Json app = Json::object();
    app["type"] = "apps";
    app["id"] = toStd(appId);
    Json data = Json::object();
    data["type"] = "buildUploads";
    data["attributes"] = std::move(attributes);
    // The subscripts create the missing objects on the way, giving {"app": {"data": {...}}} under
    // "relationships".
    data["relationships"]["app"]["data"] = std::move(app);
    Json body = Json::object();
    body["data"] = std::move(data);

    net::HttpResponse response;
    try {
        QByteArray method = "POST";
        QString path = QStringLiteral("/v1/buildUploads");
        std::optional<Json> content = std::move(body);
        QString query;
        // Goes through send rather than request because the 409 has to be caught here: it means
        // that the build number is already taken, and the user should read that instead of a bare
        // status.
        response = co_await send(std::move(method), std::move(path), std::move(query), std::move(content));
    } catch (const net::HttpBadResponseError& e) {
        if (e.status() == 409) {
            throw UploadError(existingBuildMessage(buildNumber) + QStringLiteral(" (") +
                              apiErrorSummary(e.body()) + QLatin1Char(')'));
        }
        throw;
    }
    expectStatus(response, 201, "POST /v1/buildUploads");
    co_return readBuildUpload(dataObject(response.body));
}

// Announces the file by name and size and returns its resource, whose uploadOperations say how the
// bytes are to be sent. No file content passes through here.
QCoro::Task<Json> PublicApiClient::reserveIpa(QString buildUploadId, QString fileName, qint64 fileSize) {
    QByteArray method = "POST";
    QString path = QStringLiteral("/v1/buildUploadFiles");
    QString query;
    std::optional<Json> content =
        buildUploadFileBody(buildUploadId, "ASSET", fileName, fileSize, "com.apple.ipa");
    const net::HttpResponse response =
        co_await send(std::move(method), std::move(path), std::move(query), std::move(content));
    expectStatus(response, 201, "POST /v1/buildUploadFiles");
    const Json& file = dataObject(response.body);
    // These two results are dropped on purpose. The calls are made for their checks, so that an
    // answer without an id or without upload operations fails here and not in the middle of the
    // transfer.
    json::text(file, "id");
    json::array(json::object(file, "attributes"), "uploadOperations");
    co_return file;
}

QCoro::Task<Json> PublicApiClient::resourceObject(QString collection, QString id) {
    QByteArray method = "GET";
    QString path = QStringLiteral("/v1/") + collection + QLatin1Char('/') + id;
    QString query;
    std::optional<Json> none;
    const net::HttpResponse response =
        co_await send(std::move(method), std::move(path), std::move(query), std::move(none));
    // Messages carry the pattern with "{id}" and not the real id, like the other request names in
    // this class.
    const QByteArray request = "GET /v1/" + collection.toLatin1() + "/{id}";
    expectStatus(response, 200, request.constData());
    co_return dataObject(response.body);
}

QCoro::Task<Json> PublicApiClient::buildUploadFile(QString fileId) {
    QString collection = QStringLiteral("buildUploadFiles");
    co_return co_await resourceObject(std::move(collection), std::move(fileId));
}

// Tells the service that the transfer is finished, so it belongs after the last part has been
// sent. The hash is that of the whole source file, as SHA-256 in hex, not of single parts.
QCoro::Task<Json> PublicApiClient::commitFile(QString fileId, QString sha256Hex) {
    Json checksum = Json::object();
    checksum["hash"] = toStd(sha256Hex);
    checksum["algorithm"] = "SHA_256";
    Json attributes = Json::object();
    attributes["sourceFileChecksums"]["file"] = std::move(checksum);
    attributes["uploaded"] = true;
    Json data = Json::object();
    data["type"] = "buildUploadFiles";
    data["id"] = toStd(fileId);
    data["attributes"] = std::move(attributes);
    Json body = Json::object();
    body["data"] = std::move(data);

    QByteArray method = "PATCH";
    QString path = QStringLiteral("/v1/buildUploadFiles/") + fileId;
    QString query;
    std::optional<Json> content = std::move(body);
    const net::HttpResponse response =
        co_await send(std::move(method), std::move(path), std::move(query), std::move(content));
    expectStatus(response, 200, "PATCH /v1/buildUploadFiles/{id}");
    co_return dataObject(response.body);
}

// The parsed form of buildUploadResource; callers that need fields outside the record use the raw
// resource instead.
QCoro::Task<PublicBuildUploadRecord> PublicApiClient::buildUpload(QString id) {
    co_return readBuildUpload(co_await buildUploadResource(std::move(id)));
}

QCoro::Task<Json> PublicApiClient::buildUploadResource(QString id) {
    QString collection = QStringLiteral("buildUploads");
    co_return co_await resourceObject(std::move(collection), std::move(id));
}
