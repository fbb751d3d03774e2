/*
 * Turns calls about a team's certificates, bundle ids, devices and profiles into JSON requests,
 * and the answers into plain records. The public methods build a query or a {"type", "attributes",
 * "relationships"} body and hand it to list (GET, page by page), write (POST or PATCH) or remove
 * (DELETE); profile alone sends its own GET, as it reads a single resource. The resources that
 * come back go through the read...Record functions or, for capabilities, straight into a record.
 * The only state is api_, and nothing is cached, so each call asks the service again. The ids that
 * the methods take are resource ids from earlier answers, not identifiers, UDIDs or serial
 * numbers.
 */
#include "core/signing/SigningClient.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/errors/Error.h"
#include "core/net/Json.h"
#include "core/publicapi/TestFlightClient.h"
#include "core/signing/SigningKey.h"

#include <QUrlQuery>

namespace signing {

namespace {

// A list may run over several pages; a team has a few hundred assets at most.
constexpr int kPageLimit = 50;

// An absent attribute becomes an empty string, so a record cannot tell "not sent" from "sent
// empty".
QString optionalText(const Json& object, const char* key) {
    return json::optionalText(object, key).value_or(QString());
}

// Returns a reference, not a copy, so the resource must outlive every use of it.
const Json& attributesOf(const Json& resource) {
    return json::object(resource, "attributes");
}

// The ids of a relationship's linkage (one or many); none when the answer did not include it.
QStringList linkedIds(const Json& resource, const char* relationship) {
    // Each level is looked up with find, as a plain list answer may lack any of them; a gap gives
    // an empty list, not an error.
    QStringList ids;
    const auto relationships = resource.find("relationships");
    if (relationships == resource.end() || !relationships->is_object()) {
        return ids;
    }
    const auto link = relationships->find(relationship);
    if (link == relationships->end() || !link->is_object()) {
        return ids;
    }
    const auto data = link->find("data");
    if (data == link->end()) {
        return ids;
    }
    // To-one linkage is an object and to-many an array. A null `data` (a to-one relationship with
    // nothing linked) is neither and leaves the list empty.
    if (data->is_object()) {
        ids << json::text(*data, "id");
    } else if (data->is_array()) {
        for (const Json& entry : *data) {
            ids << json::text(entry, "id");
        }
    }
    return ids;
}

// Gives the raw bytes, so that contents can be compared byte for byte with certificates taken from
// a profile or a signature. An absent member gives an empty array.
QByteArray base64Member(const Json& attributes, const char* key) {
    return QByteArray::fromBase64(optionalText(attributes, key).toLatin1());
}

// Wraps one linkage as {"data": {...}}, the to-one form; a to-many relationship needs the array
// form below even for a single id.
Json relationshipTo(const char* type, const QString& id) {
    Json value = Json::object();
    value["data"] = linkage(type, id);
    return value;
}

// The list starts as an array, so that no ids give {"data": []} and not {"data": null}.
Json relationshipToMany(const char* type, const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(linkage(type, id));
    }
    Json value = Json::object();
    value["data"] = std::move(list);
    return value;
}

} // namespace

// Tries the text as it stands, then with a colon put into the offset.
// "2027-03-01T10:00:00.000+0000" has 28 characters, the one at 28 - 5 = 23 is '+', so the first
// 26, ':' and the last 2 make "...+00:00". The size test keeps the index in range for short or
// empty text, and whatever does not parse stays invalid through toUTC.
QDateTime parseApiDate(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid() && text.size() > 5 &&
        (text.at(text.size() - 5) == QLatin1Char('+') || text.at(text.size() - 5) == QLatin1Char('-'))) {
        // "+0000", as Apple writes its offsets
        parsed = QDateTime::fromString(text.left(text.size() - 2) + QLatin1Char(':') + text.right(2),
                                       Qt::ISODateWithMs);
    }
    return parsed.toUTC();
}

// Attributes that the answer leaves out end up as empty strings, an invalid date or empty content.
// The content is stored decoded, which the doctor relies on when it compares it with the
// certificates found in an IPA.
CertificateRecord readCertificateRecord(const Json& resource) {
    const Json& a = attributesOf(resource);
    CertificateRecord record;
    record.id = json::text(resource, "id");
    record.name = optionalText(a, "name");
    record.type = optionalText(a, "certificateType");
    record.displayName = optionalText(a, "displayName");
    record.serialNumber = optionalText(a, "serialNumber");
    record.platform = optionalText(a, "platform");
    record.expirationDate = parseApiDate(optionalText(a, "expirationDate"));
    record.content = base64Member(a, "certificateContent");
    return record;
}

// The values fill BundleIdRecord by position, so their order must follow the order of its fields;
// as all are strings, a swap would still compile.
BundleIdRecord readBundleIdRecord(const Json& resource) {
    const Json& a = attributesOf(resource);
    return {json::text(resource, "id"), json::text(a, "identifier"), optionalText(a, "name"),
            optionalText(a, "platform"), optionalText(a, "seedId")};
}

// Filled by position as well: a field added to or moved in DeviceRecord must be matched here.
DeviceRecord readDeviceRecord(const Json& resource) {
    const Json& a = attributesOf(resource);
    return {json::text(resource, "id"),  json::text(a, "udid"),          optionalText(a, "name"),
            optionalText(a, "platform"), optionalText(a, "deviceClass"), optionalText(a, "status"),
            optionalText(a, "model")};
}

// How full the record is depends on the request. From profiles() the content and the device ids
// are empty, as neither is asked for there; profile(id) includes the devices and does not narrow
// the attributes.
ProfileRecord readProfileRecord(const Json& resource) {
    const Json& a = attributesOf(resource);
    ProfileRecord record;
    record.id = json::text(resource, "id");
    record.name = optionalText(a, "name");
    record.type = optionalText(a, "profileType");
    record.state = optionalText(a, "profileState");
    record.uuid = optionalText(a, "uuid");
    record.platform = optionalText(a, "platform");
    record.createdDate = parseApiDate(optionalText(a, "createdDate"));
    record.expirationDate = parseApiDate(optionalText(a, "expirationDate"));
    record.content = base64Member(a, "profileContent");
    // value(0) gives an empty string when no bundle id is linked, where at(0) would be out of
    // range.
    record.bundleIdId = linkedIds(resource, "bundleId").value(0);
    record.certificateIds = linkedIds(resource, "certificates");
    record.deviceIds = linkedIds(resource, "devices");
    return record;
}

// Collects the `data` entries of all pages into one array, in the order they come. `path` stays
// the same throughout while `query` is replaced by that of each next link.
QCoro::Task<Json> SigningClient::list(QString path, QString query) {
    Json all = Json::array();
    // Ends the walk after 50 requests even if the service keeps naming a next page; with 200
    // entries a page that is up to 10000.
    for (int page = 0; page < kPageLimit; ++page) {
        // Method, body and name are made anew on each pass because the request moves them away;
        // path and query are passed as they are, since later passes and the check below still need
        // them.
        QByteArray method = "GET";
        std::optional<Json> none;
        QString name = QStringLiteral("GET ") + path;
        const net::HttpResponse response =
            co_await api_.request(std::move(method), path, query, std::move(none), 200, std::move(name));
        for (const Json& entry : json::array(response.body, "data")) {
            all.push_back(entry);
        }
        // The next page is the same list from a cursor; only its query is taken, so the request
        // stays on the API's own address.
        const auto links = response.body.find("links");
        const std::optional<QString> next = links != response.body.end() && links->is_object()
                                                ? json::optionalText(*links, "next")
                                                : std::nullopt;
        if (!next || next->isEmpty()) {
            break;
        }
        // Fully encoded, so that escapes inside the cursor reach the service again as it wrote
        // them.
        const QString nextQuery = QUrl(*next).query(QUrl::FullyEncoded);
        // The query just sent would bring the same page again, and its entries twice, until the
        // page limit.
        if (nextQuery.isEmpty() || nextQuery == query) {
            break;
        }
        query = nextQuery;
    }
    co_return all;
}

// The expected status also picks the verb: 201 means POST, and any other value means PATCH. A new
// kind of write with another status therefore needs a change here.
QCoro::Task<Json> SigningClient::write(QString path, Json data, int expected) {
    Json body = Json::object();
    body["data"] = std::move(data);
    QByteArray method = expected == 201 ? "POST" : "PATCH";
    // Built before the request, which moves both method and path away.
    QString name = QString::fromLatin1(method) + QLatin1Char(' ') + path;
    std::optional<Json> sent = std::move(body);
    const net::HttpResponse response = co_await api_.request(std::move(method), std::move(path), QString(),
                                                             std::move(sent), expected, std::move(name));
    co_return json::object(response.body, "data");
}

// Expects 204, an answer without a body, so there is nothing to return; the task finishing without
// an exception is the sign of success.
QCoro::Task<> SigningClient::remove(QString path) {
    QByteArray method = "DELETE";
    QString name = QStringLiteral("DELETE ") + path;
    std::optional<Json> none;
    co_await api_.request(std::move(method), std::move(path), QString(), std::move(none), 204,
                          std::move(name));
}

// Returns certificates of every type, expired ones included, as no filter is sent; callers pick by
// type and date.
QCoro::Task<QList<CertificateRecord>> SigningClient::certificates() {
    // The content is asked for by name: some list answers leave it out otherwise.
    QString query = formEncodedQuery(
        {{QStringLiteral("fields[certificates]"),
          QStringLiteral("name,certificateType,displayName,serialNumber,platform,expirationDate,"
                         "certificateContent")},
         {QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(QStringLiteral("/v1/certificates"), std::move(query));
    QList<CertificateRecord> found;
    for (const Json& resource : data) {
        found << readCertificateRecord(resource);
    }
    co_return found;
}

// The service signs the public key in the request, so the caller must keep the private key: the
// answer holds only the certificate.
QCoro::Task<CertificateRecord> SigningClient::createCertificate(QString certificateType,
                                                                QByteArray requestDer) {
    Json data = Json::object();
    data["type"] = "certificates";
    data["attributes"]["certificateType"] = toStd(certificateType);
    data["attributes"]["csrContent"] = certificateRequestPem(requestDer).toStdString();
    const Json made = co_await write(QStringLiteral("/v1/certificates"), std::move(data), 201);
    co_return readCertificateRecord(made);
}

// Takes the record's id, not the certificate's serial number.
QCoro::Task<> SigningClient::revokeCertificate(QString id) {
    co_await remove(QStringLiteral("/v1/certificates/") + id);
}

// Asks for 200 a page; list fetches the rest when there are more.
QCoro::Task<QList<BundleIdRecord>> SigningClient::bundleIds() {
    QString query = formEncodedQuery({{QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(QStringLiteral("/v1/bundleIds"), std::move(query));
    QList<BundleIdRecord> found;
    for (const Json& resource : data) {
        found << readBundleIdRecord(resource);
    }
    co_return found;
}

// Compares each hit again, with case, because the filter may bring longer identifiers too: asking
// for "com.example.app" can also return "com.example.app.widget". Without an exact match the
// result is nullopt, not the nearest hit.
QCoro::Task<std::optional<BundleIdRecord>> SigningClient::bundleId(QString identifier) {
    QString query = formEncodedQuery({{QStringLiteral("filter[identifier]"), identifier},
                                      {QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(QStringLiteral("/v1/bundleIds"), std::move(query));
    for (const Json& resource : data) {
        BundleIdRecord record = readBundleIdRecord(resource);
        if (record.identifier == identifier) {
            co_return record;
        }
    }
    co_return std::nullopt;
}

// The strings are sent unchecked, so a refusal of a taken identifier or a bad name comes from the
// service.
QCoro::Task<BundleIdRecord> SigningClient::registerBundleId(QString identifier, QString name,
                                                            QString platform) {
    Json data = Json::object();
    data["type"] = "bundleIds";
    data["attributes"]["identifier"] = toStd(identifier);
    data["attributes"]["name"] = toStd(name);
    data["attributes"]["platform"] = toStd(platform);
    const Json made = co_await write(QStringLiteral("/v1/bundleIds"), std::move(data), 201);
    co_return readBundleIdRecord(made);
}

// `bundleIdId` is BundleIdRecord::id; the identifier, such as "com.example.app", does not work in
// this path.
QCoro::Task<QList<CapabilityRecord>> SigningClient::capabilities(QString bundleIdId) {
    QString query = formEncodedQuery({{QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data =
        co_await list(QStringLiteral("/v1/bundleIds/") + bundleIdId + QStringLiteral("/bundleIdCapabilities"),
                      std::move(query));
    QList<CapabilityRecord> found;
    for (const Json& resource : data) {
        found << CapabilityRecord{json::text(resource, "id"),
                                  optionalText(attributesOf(resource), "capabilityType")};
    }
    co_return found;
}

// The id in the returned record is that of the capability on this bundle id, and is what
// disableCapability takes.
QCoro::Task<CapabilityRecord> SigningClient::enableCapability(QString bundleIdId, QString capabilityType) {
    Json data = Json::object();
    data["type"] = "bundleIdCapabilities";
    data["attributes"]["capabilityType"] = toStd(capabilityType);
    data["relationships"]["bundleId"] = relationshipTo("bundleIds", bundleIdId);
    const Json made = co_await write(QStringLiteral("/v1/bundleIdCapabilities"), std::move(data), 201);
    co_return CapabilityRecord{json::text(made, "id"), optionalText(attributesOf(made), "capabilityType")};
}

// Needs CapabilityRecord::id, not a type such as "PUSH_NOTIFICATIONS".
QCoro::Task<> SigningClient::disableCapability(QString capabilityId) {
    co_await remove(QStringLiteral("/v1/bundleIdCapabilities/") + capabilityId);
}

// Disabled devices are in the list too; the status of each record tells them apart.
QCoro::Task<QList<DeviceRecord>> SigningClient::devices() {
    QString query = formEncodedQuery({{QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(QStringLiteral("/v1/devices"), std::move(query));
    QList<DeviceRecord> found;
    for (const Json& resource : data) {
        found << readDeviceRecord(resource);
    }
    co_return found;
}

// The returned record carries the id that createProfile and setDeviceEnabled need, which is not
// the UDID.
QCoro::Task<DeviceRecord> SigningClient::registerDevice(QString udid, QString name, QString platform) {
    Json data = Json::object();
    data["type"] = "devices";
    data["attributes"]["name"] = toStd(name);
    data["attributes"]["udid"] = toStd(udid);
    data["attributes"]["platform"] = toStd(platform);
    const Json made = co_await write(QStringLiteral("/v1/devices"), std::move(data), 201);
    co_return readDeviceRecord(made);
}

// A PATCH body must name the type and id of the resource as well as the path, so it starts from
// the linkage and adds only the attribute that changes.
QCoro::Task<DeviceRecord> SigningClient::setDeviceEnabled(QString id, bool enabled) {
    Json data = linkage("devices", id);
    data["attributes"]["status"] = enabled ? "ENABLED" : "DISABLED";
    const Json changed = co_await write(QStringLiteral("/v1/devices/") + id, std::move(data), 200);
    co_return readDeviceRecord(changed);
}

// The relationships stand in fields[profiles] as well as in include: a field list narrows
// relationships too, and without them linkedIds would find none. Up to 50 certificates are linked
// to each profile.
QCoro::Task<QList<ProfileRecord>> SigningClient::profiles() {
    QString query = formEncodedQuery({{QStringLiteral("include"), QStringLiteral("bundleId,certificates")},
                                      {QStringLiteral("fields[profiles]"),
                                       QStringLiteral("name,platform,profileType,profileState,uuid,"
                                                      "createdDate,expirationDate,bundleId,certificates")},
                                      {QStringLiteral("limit[certificates]"), QStringLiteral("50")},
                                      {QStringLiteral("limit"), QStringLiteral("200")}});
    const Json data = co_await list(QStringLiteral("/v1/profiles"), std::move(query));
    QList<ProfileRecord> found;
    for (const Json& resource : data) {
        found << readProfileRecord(resource);
    }
    co_return found;
}

// Sends its own request because list expects an array under `data`, while this answer holds a
// single object.
QCoro::Task<ProfileRecord> SigningClient::profile(QString id) {
    QByteArray method = "GET";
    QString path = QStringLiteral("/v1/profiles/") + id;
    QString query =
        formEncodedQuery({{QStringLiteral("include"), QStringLiteral("bundleId,certificates,devices")}});
    // Named by its pattern and not by the real id, so the name is the same for every profile.
    QString name = QStringLiteral("GET /v1/profiles/{id}");
    std::optional<Json> none;
    const net::HttpResponse response = co_await api_.request(
        std::move(method), std::move(path), std::move(query), std::move(none), 200, std::move(name));
    co_return readProfileRecord(json::object(response.body, "data"));
}

// All three relationships are sent whatever the type; a profile without devices gets an empty
// array. Both lists hold resource ids, so UDIDs must be turned into device ids first.
QCoro::Task<ProfileRecord> SigningClient::createProfile(QString name, QString profileType, QString bundleIdId,
                                                        QStringList certificateIds, QStringList deviceIds) {
    Json data = Json::object();
    data["type"] = "profiles";
    data["attributes"]["name"] = toStd(name);
    data["attributes"]["profileType"] = toStd(profileType);
    data["relationships"]["bundleId"] = relationshipTo("bundleIds", bundleIdId);
    data["relationships"]["certificates"] = relationshipToMany("certificates", certificateIds);
    data["relationships"]["devices"] = relationshipToMany("devices", deviceIds);
    const Json made = co_await write(QStringLiteral("/v1/profiles"), std::move(data), 201);
    co_return readProfileRecord(made);
}

// A deleted profile cannot be brought back, so whoever wants to make it again must read its name,
// type and links beforehand.
QCoro::Task<> SigningClient::deleteProfile(QString id) {
    co_await remove(QStringLiteral("/v1/profiles/") + id);
}

} // namespace signing
