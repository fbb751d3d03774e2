/*
 * Plays a complete build upload against the sandbox, one step after another. runUntil() picks the
 * next step, step() builds its request, and rpc(), connect() or put() sends it and turns the
 * result into a Reply. What an answer yields, such as the session, provider, app id, cookie and
 * file reservations, is kept in public members that later requests read, so the steps depend on
 * their order. A Tweak reaches the sender of the chosen step and alters that request just before
 * it goes out.
 */
#include "SandboxFlow.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>

namespace sandbox_test {

namespace {

// Sent by rpc() and connect(); put() sends only the headers the server handed out plus a content
// type.
const std::string userAgent(sandbox::transporterUserAgent);

// The 16 raw digest bytes, not their hex form, because rpc() feeds them into a second hash.
std::string md5Raw(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toStdString();
}

std::string md5Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// UTC time down to the millisecond: midnight on 1 January 2020 gives 20200101000000-000. Two calls
// within the same millisecond return the same id.
std::string requestId() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss-zzz")).toStdString();
}

// A failed connection gives the default Reply, with answered false and status 0, so callers can
// tell it from an HTTP error.
Reply toReply(const httplib::Result& result) {
    Reply reply;
    if (!result) {
        return reply;
    }
    reply.answered = true;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    // With exceptions turned off, a body that does not parse comes back as a discarded value,
    // which is replaced by null below. HTML pages and empty bodies therefore both show up as null.
    reply.json = Json::parse(reply.body, nullptr, false);
    if (reply.json.is_discarded()) {
        reply.json = nullptr;
    }
    return reply;
}

// Decides whether runUntil() may go on. It looks at the shape of the answer rather than its
// meaning.
bool succeeded(Step s, const Reply& r) {
    if (!r.answered || r.status < 200 || r.status > 299) {
        return false;
    }
    // JSON-RPC reports errors under status 200, so a result object is required as well. A result
    // that holds an ErrorCode still passes here.
    if (s == Step::Auth || s == Step::Lookup || s == Step::Token) {
        return r.json.is_object() && r.json.contains("result") && r.json["result"].is_object();
    }
    return s == Step::Put || !r.json.is_null(); // upload operations answer without a body
}

} // namespace

// The values are inserted as they are, without XML escaping, so they must not contain characters
// such as & or <. The bundle id is written twice, once inside the Info.plist content and once as
// bundle-identifier.
std::string assetDescriptionFor(const std::string& ipaName, std::size_t ipaSize, const std::string& bundleId,
                                const std::string& version, const std::string& build) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n<key>product-metadata</key>\n<dict>\n"
           "<key>archive-bytes</key>\n<integer>" +
           std::to_string(ipaSize) + "</integer>\n<key>file-name</key>\n<string>" + ipaName +
           "</string>\n<key>packages</key>\n<array>\n<dict>\n<key>bundles</key>\n<array>\n<dict>\n"
           "<key>CFBundleShortVersionString</key>\n<string>" +
           version + "</string>\n<key>CFBundleVersion</key>\n<string>" + build +
           "</string>\n<key>Info.plist</key>\n<dict>\n<key>content</key>\n<dict>\n"
           "<key>CFBundleIdentifier</key>\n<string>" +
           bundleId +
           "</string>\n<key>UIDeviceFamily</key>\n<array>\n<integer>1</integer>\n</array>\n"
           "<key>LSRequiresIPhoneOS</key>\n<true/>\n</dict>\n</dict>\n"
           "<key>bundle-identifier</key>\n<string>" +
           bundleId +
           "</string>\n<key>platform-display-name</key>\n<string>iOS "
           "App</string>\n</dict>\n</array>\n</dict>\n"
           "</array>\n</dict>\n</dict>\n</plist>\n";
}

Flow::Flow(sandbox::SandboxServer& server, std::string prefix)
    : server_(server)
    , prefix_(std::move(prefix)) {
    // Qt's random UUID is version 4 and printed in lower case, the form the sandbox demands. A new
    // key per Flow matters because a key may serve one run only.
    correlationKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "-0001";
    // Repeatable test bytes: 0, 138, 25 and so on. The pattern repeats every 251 bytes, which does
    // not divide 1000, so ranges of 1000 bytes put together in the wrong order give different
    // content.
    for (int i = 0; i < 2500; ++i) {
        ipa += static_cast<char>((i * 7919) % 251);
    }
    // Built last because it records the size of ipa. Changing ipa, the names or the versions
    // afterwards does not update it; a test that wants them to agree must build it again.
    description = assetDescriptionFor(ipaName, ipa.size(), bundleId, version, buildNumber);
}

// Each request gets a new client, so a certificate path set after construction still takes effect.
httplib::Client Flow::client() const {
    httplib::Client c(server_.baseUrl());
    if (!caCertPath.empty()) {
        c.set_ca_cert_path(caCertPath);
        c.enable_server_certificate_verification(true);
    }
    return c;
}

std::string Flow::describe(const Reply& reply) {
    return reply.answered ? std::to_string(reply.status) + " " + reply.body : std::string("no answer");
}

// The hooks run around the signing: JSON and byte changes come before the digest, so a bent body
// is still signed correctly, while header changes come after it and can break the digest itself.
// The producer flag selects the service, the spacing of the content type and whether session
// headers are sent.
Reply Flow::rpc(bool producer, const std::string& method, Json params, const Tweak& tweak) {
    Json body{{"jsonrpc", "2.0"}, {"method", method}, {"id", requestId()}, {"params", std::move(params)}};
    if (tweak.json) {
        tweak.json(body);
    }
    std::string bytes = body.dump();
    if (tweak.bytes) {
        tweak.bytes(bytes);
    }
    httplib::Headers headers{
        {"User-Agent", userAgent},
        {"Content-Type", producer ? "application/json;charset=UTF-8" : "application/json; charset=UTF-8"}};
    // Session headers exist only once authentication has stored a session id.
    if (!producer && !sessionId.empty()) {
        // Read back from the body because another call to requestId() could return a later time.
        // An id that a tweak turned into something other than text is sent as empty.
        const std::string id = body["id"].is_string() ? body["id"].get<std::string>() : "";
        headers.emplace("x-request-id", id);
        // Hex MD5 over the session id, the raw MD5 of the exact bytes sent, the request id and the
        // shared secret, in that order.
        headers.emplace("x-session-digest", md5Hex(sessionId + md5Raw(bytes) + id + sharedSecret));
        headers.emplace("x-session-id", sessionId);
        headers.emplace("x-session-version", "2");
    }
    headers.emplace("x-tx-correlation-key", correlationKey);
    headers.emplace("x-tx-method", method);
    if (tweak.headers) {
        tweak.headers(headers);
    }
    const std::string path = std::string("/WebObjects/MZLabelService.woa/json/") +
                             (producer ? "MZITunesProducerService" : "MZITunesSoftwareService");
    // The content type argument is empty because the header is already in the list.
    return toReply(client().Post(path, headers, bytes, ""));
}

// Needs the long provider id, so it is usable only after authentication has stored it.
std::string Flow::connectBase() const {
    return prefix_ + "/iris/provider/" + providerLongId + "/v1";
}

// The check filters by build number alone, and the endpoint query adds version and platform.
// Commas and brackets are written percent-encoded, since the sandbox rejects them raw.
std::string Flow::listQuery(bool endpoint) const {
    std::string q = "include=assetFile%2CassetDescriptionFile&filter%5BcfBundleVersion%5D=" + buildNumber;
    if (endpoint) {
        // An empty version leaves the bare parameter name without an equals sign, as the sandbox
        // flags an empty value written with one.
        q += "&filter%5BcfBundleShortVersionString%5D" + (version.empty() ? std::string() : "=" + version) +
             "&filter%5Bplatform%5D=IOS";
    }
    return q;
}

// Any method other than GET and POST is sent as PATCH. The JSON and byte hooks run only when there
// is a body.
Reply Flow::connect(const std::string& method, const std::string& path, const std::optional<Json>& body,
                    const Tweak& tweak) {
    httplib::Headers headers{{"User-Agent", userAgent},
                             {"Accept", "application/vnd.api+json, application/json"},
                             {"x-tx-correlation-key", correlationKey},
                             {"x-iris-client-audience", "contentDelivery"},
                             {"x-connect-team-type", "CONTENT_PROVIDER"},
                             {"x-connect-team-id", providerLongId},
                             {"Host", "127.0.0.1:" + std::to_string(server_.port())},
                             {"Cookie", cookie}};
    std::string bytes;
    if (body) {
        // Works on a copy, so a tweak does not alter the caller's JSON.
        Json b = *body;
        if (tweak.json) {
            tweak.json(b);
        }
        bytes = b.dump();
        if (tweak.bytes) {
            tweak.bytes(bytes);
        }
        headers.emplace("Content-Type", "application/json");
    }
    if (tweak.headers) {
        tweak.headers(headers);
    }
    auto c = client();
    if (method == "GET") {
        return toReply(c.Get(path, headers));
    }
    if (method == "POST") {
        return toReply(c.Post(path, headers, bytes, ""));
    }
    return toReply(c.Patch(path, headers, bytes, ""));
}

// Sends one range as the reservation describes it: address, headers, offset and length all come
// from the server's operation.
Reply Flow::put(const Json& operation, const std::string& bytes, const Tweak& tweak) {
    httplib::Headers headers;
    for (const auto& h : operation["requestHeaders"]) {
        headers.emplace(h["name"].get<std::string>(), h["value"].get<std::string>());
    }
    headers.emplace("Content-Type", "application/octet-stream");
    // For 2500 bytes in ranges of 1000 the third operation sends 500 bytes from offset 2000.
    // substr throws if the offset lies beyond the end.
    std::string body =
        bytes.substr(operation["offset"].get<std::size_t>(), operation["length"].get<std::size_t>());
    if (tweak.bytes) {
        tweak.bytes(body);
    }
    if (tweak.headers) {
        tweak.headers(headers);
    }
    const std::string url = operation["url"].get<std::string>();
    // The operation holds a full address, but the client wants a path, so the server's base
    // address is cut from the front.
    const std::string path = url.substr(server_.baseUrl().size());
    return toReply(client().Put(path, headers, body, ""));
}

Reply Flow::reserve(bool isDescription, const Tweak& tweak) {
    Json body{{"data",
               {{"type", "buildUploadFiles"},
                {"attributes",
                 {{"assetType", isDescription ? "ASSET_DESCRIPTION" : "ASSET"},
                  {"fileName", isDescription ? descriptionName : ipaName},
                  {"fileSize", isDescription ? description.size() : ipa.size()},
                  {"uti", isDescription ? "com.apple.binary-property-list" : "com.apple.ipa"}}},
                {"relationships",
                 {{"buildUpload", {{"data", {{"type", "buildUploads"}, {"id", buildUploadId}}}}}}}}}};
    Reply r = connect("POST", connectBase() + "/buildUploadFiles", body, tweak);
    // Only an answer with data replaces the stored reservation, which put and commit rely on
    // later.
    if (r.json.is_object() && r.json.contains("data")) {
        (isDescription ? descriptionData : assetData) = r.json["data"];
    }
    return r;
}

// Uploads the description first and then the IPA. If neither reservation lists an operation, the
// default Reply is returned and counts as unanswered.
Reply Flow::putAll(const Tweak& tweak) {
    Reply last;
    bool first = true;
    for (const auto* data : {&descriptionData, &assetData}) {
        const std::string& bytes = data == &descriptionData ? description : ipa;
        for (const auto& op : (*data)["attributes"]["uploadOperations"]) {
            last = put(op, bytes, first ? tweak : Tweak{});
            first = false;
            // Returns the first answer other than 200 at once, so a later range cannot hide it.
            if (!last.answered || last.status != 200) {
                return last;
            }
        }
    }
    return last;
}

// Uses the self link from the reservation, so the reservation must have succeeded before.
Reply Flow::commit(const Json& data, const Tweak& tweak) {
    const std::string self = data["links"]["self"].get<std::string>();
    Json body{
        {"data", {{"id", data["id"]}, {"type", "buildUploadFiles"}, {"attributes", {{"uploaded", true}}}}}};
    return connect("PATCH", self.substr(server_.baseUrl().size()), body, tweak);
}

Reply Flow::step(Step s, const Tweak& tweak) {
    switch (s) {
    case Step::Auth: {
        Reply r = rpc(true, "authenticateForSession",
                      Json{{"Username", appleId}, {"Password", password}, {"IncludeProviderPublicId", true}},
                      tweak);
        // The session is stored only if the shared secret came too; without it no later request
        // could be signed.
        if (succeeded(s, r) && r.json["result"].contains("SharedSecret")) {
            const Json& result = r.json["result"];
            sessionId = result["SessionId"];
            sharedSecret = result["SharedSecret"];
            // Takes the first provider: for {"First":"p-1"} the key First becomes providerId and
            // p-1 becomes providerLongId.
            if (!result["ProviderPublicIds"].empty()) {
                providerId = result["ProviderPublicIds"].begin().key();
                providerLongId = result["ProviderPublicIds"].begin().value();
            }
        }
        return r;
    }
    case Step::Lookup: {
        Reply r = rpc(false, "lookupSoftwareForBundleId",
                      Json{{"Application", "altool"},
                           {"ApplicationBundleId", "com.apple.itunes.altool"},
                           {"BundleId", bundleId},
                           {"Version", "4.0.1 (1182)"}},
                      tweak);
        // Success must be the boolean true; the text "true" does not count. The default empty
        // array covers a result without Attributes.
        if (succeeded(s, r) && r.json["result"].value("Success", Json()) == true &&
            !r.json["result"].value("Attributes", Json::array()).empty()) {
            appAppleId = r.json["result"]["Attributes"][0]["AppleID"];
        }
        return r;
    }
    case Step::Token: {
        Reply r = rpc(
            false, "generateAppleConnectToken",
            Json{{"Application", "iTMSTransporter"},
                 {"BaseVersion", "4.2.0"},
                 {"Version", "4.2.0"},
                 {"ItcProviderName", providerId},
                 {"iTMSTransporterMode", "upload"},
                 {"OSIdentifier",
                  "Mac OS X 12.7.6 (x86_64); jvm=21.0.5+11-iTunesOpenJDK-1; jre=21.0.5+11-iTunesOpenJDK-1"},
                 {"TransporterArguments", "-m upload -u " + appleId + " -p **hidden value** -asc_provider " +
                                              providerId + " -assetFile /tmp/" + ipaName +
                                              " -assetDescription /tmp/" + descriptionName},
                 {"correlationKey", correlationKey},
                 {"correlationKeySource", "iTMSTransporter"},
                 {"Username", appleId},
                 {"Password", password}},
            tweak);
        if (succeeded(s, r) && r.json["result"].contains("DSToken")) {
            cookie = r.json["result"]["DSTokenCookieName"].get<std::string>() + "=" +
                     r.json["result"]["DSToken"].get<std::string>();
        }
        return r;
    }
    case Step::Check:
    case Step::Endpoint: {
        const std::string query = tweak.query.value_or(listQuery(s == Step::Endpoint));
        Reply r = connect("GET", connectBase() + "/apps/" + appAppleId + "/buildUploads?" + query,
                          std::nullopt, tweak);
        // runUntil() has already set next to Create, and this assignment overrides it.
        if (s == Step::Check && succeeded(s, r) && !r.json["data"].empty()) {
            next = Step::Endpoint; // a build upload exists: no creation
        }
        if (s == Step::Endpoint && succeeded(s, r) && !r.json["data"].empty()) {
            buildUploadId = r.json["data"][0]["id"];
        }
        return r;
    }
    // The new build upload's id is not taken from this answer; the endpoint query that follows
    // finds it.
    case Step::Create: {
        Json body{{"data",
                   {{"type", "buildUploads"},
                    {"attributes",
                     {{"cfBundleShortVersionString", version},
                      {"cfBundleVersion", buildNumber},
                      {"platform", "IOS"}}},
                    {"relationships", {{"app", {{"data", {{"type", "apps"}, {"id", appAppleId}}}}}}}}}};
        return connect("POST", connectBase() + "/buildUploads", body, tweak);
    }
    case Step::ReserveDescription:
        return reserve(true, tweak);
    case Step::ReserveAsset:
        return reserve(false, tweak);
    case Step::Put:
        return putAll(tweak);
    case Step::CommitDescription:
        return commit(descriptionData, tweak);
    case Step::CommitAsset:
        return commit(assetData, tweak);
    }
    return {};
}

// Can be called repeatedly, each call continuing where the last one stopped. Once failedAt is set,
// or if next is already past the last step, it sends nothing and returns an unanswered Reply.
Reply Flow::runUntil(Step last, std::optional<Step> at, const Tweak& tweak) {
    Reply reply;
    while (!failedAt && next <= last) {
        const Step s = next;
        // Advanced before the request so that step() can still redirect it. After CommitAsset it
        // is one past the last enumerator, which ends further runs.
        next = static_cast<Step>(static_cast<int>(s) + 1);
        reply = step(s, at == s ? tweak : Tweak{});
        if (!succeeded(s, reply)) {
            failedAt = s;
        }
    }
    return reply;
}

} // namespace sandbox_test
