/*
 * Turns TestFlight operations into requests of PublicApiClient and the JSON answers into small
 * records. Reads of collections go through list, which hands back the "data" array; writes go
 * through write, which wraps the resource in {"data": ...} and passes on the status it expects.
 * createForBuild builds on write for resources that consist only of a link to a build, such as a
 * review submission or a tester notification. The class keeps no ids between calls, so those
 * passed in have to come from earlier answers.
 */
#include "core/publicapi/TestFlightClient.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/errors/Error.h"
#include "core/net/Json.h"

namespace {

// Three outcomes are kept apart: a missing key and a JSON null both give none, a boolean gives its
// value, and any other kind, such as the string "true", throws.
std::optional<bool> optionalBool(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_boolean()) {
        throw UploadError(QStringLiteral("unexpected answer: \"%1\" should be a boolean but is %2")
                              .arg(QString::fromLatin1(key), json::kindName(*found)));
    }
    return found->get<bool>();
}

// For attributes where a missing answer may count as false. usesNonExemptEncryption must not be
// read this way, as none means there that the question is still open.
bool flag(const Json& object, const char* key) {
    return optionalBool(object, key).value_or(false);
}

Json dataOf(Json data) {
    Json body = Json::object();
    body["data"] = std::move(data);
    return body;
}

// Gives {"build": {"data": {"type": "builds", "id": ...}}}, the nesting that createLocalization
// and createForBuild both send under "relationships".
Json buildRelationship(const QString& buildId) {
    Json relationships = Json::object();
    relationships["build"]["data"] = linkage("builds", buildId);
    return relationships;
}

} // namespace

Json linkage(const char* type, const QString& id) {
    Json value = Json::object();
    value["type"] = type;
    value["id"] = toStd(id);
    return value;
}

QCoro::Task<Json> TestFlightClient::list(QString path, QString query) {
    QByteArray method = "GET";
    // The name is built before path is moved into the request; the other order would read a
    // moved-from string.
    QString name = QStringLiteral("GET ") + path;
    std::optional<Json> none;
    const net::HttpResponse response = co_await api_.request(
        std::move(method), std::move(path), std::move(query), std::move(none), 200, std::move(name));
    co_return json::array(response.body, "data");
}

QCoro::Task<QList<BetaGroupRecord>> TestFlightClient::betaGroups(QString appId) {
    QString path = QStringLiteral("/v1/betaGroups");
    QString query = formEncodedQuery(
        {{QStringLiteral("filter[app]"), appId}, {QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(std::move(path), std::move(query));
    QList<BetaGroupRecord> groups;
    for (const Json& group : data) {
        const Json& attributes = json::object(group, "attributes");
        groups << BetaGroupRecord{json::text(group, "id"), json::text(attributes, "name"),
                                  flag(attributes, "isInternalGroup"),
                                  flag(attributes, "hasAccessToAllBuilds")};
    }
    co_return groups;
}

QCoro::Task<std::optional<TestFlightBuild>> TestFlightClient::buildOfUpload(QString buildUploadId) {
    QString path = QStringLiteral("/v1/buildUploads/") + buildUploadId;
    // Asking for the build as an included resource gets the upload and its build in one answer;
    // the build then stands in the top-level "included" list, not in "data".
    QString query = formEncodedQuery({{QStringLiteral("include"), QStringLiteral("build")}});
    QByteArray method = "GET";
    QString name = QStringLiteral("GET /v1/buildUploads/{id}");
    std::optional<Json> none;
    const net::HttpResponse response = co_await api_.request(
        std::move(method), std::move(path), std::move(query), std::move(none), 200, std::move(name));
    const auto included = response.body.find("included");
    // No list, or one without a "builds" entry, gives none instead of an error, so a caller can
    // ask again while processing goes on.
    if (included == response.body.end() || !included->is_array()) {
        co_return std::nullopt;
    }
    for (const Json& resource : *included) {
        if (json::text(resource, "type") != QLatin1String("builds")) {
            continue;
        }
        const Json& attributes = json::object(resource, "attributes");
        // A missing encryption answer stays none here and is not turned into false.
        co_return TestFlightBuild{json::text(resource, "id"),
                                  json::optionalText(attributes, "processingState").value_or(QString()),
                                  optionalBool(attributes, "usesNonExemptEncryption")};
    }
    co_return std::nullopt;
}

QCoro::Task<Json> TestFlightClient::write(QByteArray method, QString path, Json data, int expected) {
    // Needs method and path before both are moved away below.
    QString name = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    QString query;
    std::optional<Json> body = dataOf(std::move(data));
    const net::HttpResponse response = co_await api_.request(
        std::move(method), std::move(path), std::move(query), std::move(body), expected, std::move(name));
    co_return response.body;
}

QCoro::Task<> TestFlightClient::setUsesNonExemptEncryption(QString buildId, bool uses) {
    // The id stands in the body as well as in the path, because JSON:API wants the resource object
    // of a PATCH to identify itself.
    Json data = linkage("builds", buildId);
    data["attributes"]["usesNonExemptEncryption"] = uses;
    QString path = QStringLiteral("/v1/builds/") + buildId;
    QByteArray method = "PATCH";
    co_await write(std::move(method), std::move(path), std::move(data), 200);
}

QCoro::Task<QList<BetaLocalizationRecord>> TestFlightClient::localizations(QString buildId) {
    QString path = QStringLiteral("/v1/builds/") + buildId + QStringLiteral("/betaBuildLocalizations");
    QString query = formEncodedQuery({{QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(std::move(path), std::move(query));
    QList<BetaLocalizationRecord> found;
    for (const Json& localization : data) {
        const Json& attributes = json::object(localization, "attributes");
        found << BetaLocalizationRecord{json::text(localization, "id"), json::text(attributes, "locale"),
                                        json::optionalText(attributes, "whatsNew").value_or(QString())};
    }
    co_return found;
}

QCoro::Task<> TestFlightClient::createLocalization(QString buildId, QString locale, QString whatsNew) {
    // No id is sent, since the service assigns it. The locale can be set only here, as
    // updateLocalization sends nothing but the text.
    Json data = Json::object();
    data["type"] = "betaBuildLocalizations";
    data["attributes"]["locale"] = toStd(locale);
    data["attributes"]["whatsNew"] = toStd(whatsNew);
    data["relationships"] = buildRelationship(buildId);
    QString path = QStringLiteral("/v1/betaBuildLocalizations");
    QByteArray method = "POST";
    co_await write(std::move(method), std::move(path), std::move(data), 201);
}

QCoro::Task<> TestFlightClient::updateLocalization(QString localizationId, QString whatsNew) {
    Json data = linkage("betaBuildLocalizations", localizationId);
    data["attributes"]["whatsNew"] = toStd(whatsNew);
    QString path = QStringLiteral("/v1/betaBuildLocalizations/") + localizationId;
    QByteArray method = "PATCH";
    co_await write(std::move(method), std::move(path), std::move(data), 200);
}

QCoro::Task<QStringList> TestFlightClient::groupIdsOf(QString buildId) {
    QString path = QStringLiteral("/v1/builds/") + buildId + QStringLiteral("/betaGroups");
    QString query = formEncodedQuery({{QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(std::move(path), std::move(query));
    QStringList ids;
    for (const Json& group : data) {
        ids << json::text(group, "id");
    }
    co_return ids;
}

QCoro::Task<> TestFlightClient::addToGroup(QString groupId, QString buildId) {
    // A to-many relationship takes an array of linkages even for one build. Success is a 204,
    // which has no content, so what write returns is dropped.
    Json builds = Json::array();
    builds.push_back(linkage("builds", buildId));
    QString path = QStringLiteral("/v1/betaGroups/") + groupId + QStringLiteral("/relationships/builds");
    QByteArray method = "POST";
    co_await write(std::move(method), std::move(path), std::move(builds), 204);
}

QCoro::Task<Json> TestFlightClient::createForBuild(QString collection, QString buildId) {
    Json data = Json::object();
    // The collection name serves both as resource type and as path: "buildBetaNotifications" gives
    // that type and a POST to /v1/buildBetaNotifications.
    data["type"] = toStd(collection);
    data["relationships"] = buildRelationship(buildId);
    QString path = QStringLiteral("/v1/") + collection;
    QByteArray method = "POST";
    const Json answer = co_await write(std::move(method), std::move(path), std::move(data), 201);
    co_return json::object(answer, "data");
}

QCoro::Task<QString> TestFlightClient::submitForReview(QString buildId) {
    QString collection = QStringLiteral("betaAppReviewSubmissions");
    const Json submission = co_await createForBuild(std::move(collection), std::move(buildId));
    // The submission exists by now, so a missing attributes object or state gives an empty string
    // instead of failing a call that has succeeded.
    const auto attributes = submission.find("attributes");
    co_return attributes != submission.end() && attributes->is_object()
        ? json::optionalText(*attributes, "betaReviewState").value_or(QString())
        : QString();
}

QCoro::Task<> TestFlightClient::notifyTesters(QString buildId) {
    QString collection = QStringLiteral("buildBetaNotifications");
    co_await createForBuild(std::move(collection), std::move(buildId));
}
