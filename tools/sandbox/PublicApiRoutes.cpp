// The public App Store Connect API's build-upload routes, signed in with API keys (JSON Web Tokens).

#include "ApiSchemas.h"
#include "PlistCheck.h"
#include "QueryString.h"
#include "SandboxImpl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

namespace sandbox {

namespace {

using Impl = SandboxServer::Impl;

// Counted in seconds: 20 * 60 = 1200. A token whose exp is exactly 1200 after its iat passes, one
// with 1201 is a problem.
constexpr std::int64_t maxTokenLifetime = 20 * 60;
// Leeway for a client whose clock runs ahead of this one: an iat of now + 60 still passes, now +
// 61 does not.
constexpr std::int64_t allowedFutureIat = 60;

std::string apiBase(const Impl& impl) {
    return impl.baseUrl() + std::string(publicApiPrefix) + "/v1";
}

// Breaks the time down in UTC, which is what the literal Z at the end promises: 0 gives
// 1970-01-01T00:00:00Z. gmtime_r writes to the caller's struct, so no static buffer is shared
// between threads.
std::string isoOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A number written with a fraction or exponent, such as 1700000000.0, is parsed as floating point
// and so is refused here.
bool isInteger(const Json& v) {
    return v.is_number_integer();
}

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : "; ") + item;
    }
    return text;
}

// Sorting lets a caller compare the whole list with a literal one, whatever order the object
// iterates in. One comparison then catches missing and surplus members alike.
std::vector<std::string> memberNames(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) {
        names.push_back(it.key());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

namespace detail {

void answerApiJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Writes one error object per detail, each with its own id. With no details the title stands in,
// so the errors array is never empty. The status is a number for HTTP but a string inside each
// object.
void answerApiErrors(httplib::Response& res, int status, const std::string& code, const std::string& title,
                     const std::vector<std::string>& details) {
    Json errors = Json::array();
    for (const auto& d : details.empty() ? std::vector<std::string>{title} : details) {
        errors.push_back(Json{{"id", detail::newUuid()},
                              {"status", std::to_string(status)},
                              {"code", code},
                              {"title", title},
                              {"detail", d}});
    }
    answerApiJson(res, status, Json{{"errors", errors}});
}

// Whether `path` is head + one non-empty segment + tail; the segment goes to `id`.
bool matchPath(const std::string& path, const std::string& head, const std::string& tail, std::string& id) {
    // The size test comes first and uses <=, so that head and tail cannot overlap and the segment
    // has at least one character. "/apps/123/buildUploads" has 22 characters against 6 + 13 for
    // head and tail, which leaves "123".
    if (path.size() <= head.size() + tail.size() || path.rfind(head, 0) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    // Written before the slash test, so `id` can change even when the result is false. Callers may
    // read it only after a true result.
    id = path.substr(head.size(), path.size() - head.size() - tail.size());
    return id.find('/') == std::string::npos;
}

} // namespace detail

// The offset moves the clock that token checks and creation dates go by, while the system clock
// stays as it is.
std::int64_t Impl::nowSeconds() const {
    return static_cast<std::int64_t>(std::time(nullptr)) + clockOffsetSeconds;
}

// Hands out the stored element itself, so changes made through the pointer last. Callers must
// handle null, which means that no build has this id.
Impl::Build* Impl::publicBuildById(const std::string& id) {
    for (auto& b : publicBuilds) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

// There are three outcomes: the key, null with the reasons in `p`, or null with `expired` set and
// `p` empty. Faults in the token's structure return at once because later steps depend on it,
// while wrong claim values pile up so that one answer names them all. `p` must be empty on entry,
// since anything in it makes the token refused.
const ApiKeyRecord* Impl::checkApiToken(const httplib::Request& req, Problems& p, bool& expired) {
    expired = false;
    if (req.get_header_value_count("Authorization") != 1) {
        p.push_back("header Authorization is missing or sent more than once");
        return nullptr;
    }
    const std::string value = req.get_header_value("Authorization");
    if (value.rfind("Bearer ", 0) != 0) {
        p.push_back("header Authorization is not \"Bearer <token>\"");
        return nullptr;
    }
    const std::string token = value.substr(7);
    std::vector<std::string> parts;
    // Splits at each dot and keeps empty parts, so the count is the number of dots plus one:
    // "a..b" gives "a", "" and "b", and a token without dots gives one part.
    for (std::size_t start = 0;;) {
        const auto dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() != 3) {
        p.push_back("the token has " + std::to_string(parts.size()) + " parts, not the three of a JWS");
        return nullptr;
    }
    bool ok[3] = {};
    const std::string headerText = detail::base64UrlDecode(parts[0], ok[0]);
    const std::string claimsText = detail::base64UrlDecode(parts[1], ok[1]);
    const std::string signature = detail::base64UrlDecode(parts[2], ok[2]);
    if (!ok[0] || !ok[1] || !ok[2]) {
        p.push_back("a part of the token is not base64url without padding");
        return nullptr;
    }
    // With exceptions turned off, malformed text yields a discarded value. That is not an object
    // either, so the next test covers bad JSON as well as JSON of another type.
    const Json header = Json::parse(headerText, nullptr, false);
    const Json claims = Json::parse(claimsText, nullptr, false);
    if (!header.is_object() || !claims.is_object()) {
        p.push_back("the token's header or claims are not JSON objects");
        return nullptr;
    }
    // The names are compared first because the header is const, and indexing a const object by a
    // key it lacks is undefined. The short-circuit keeps the lookups after it valid.
    if (memberNames(header) != std::vector<std::string>{"alg", "kid", "typ"} || header["alg"] != "ES256" ||
        header["typ"] != "JWT" || !header["kid"].is_string()) {
        p.push_back("the token's header " + header.dump() +
                    " is not {\"alg\":\"ES256\",\"kid\":KEY_ID,\"typ\":\"JWT\"}");
        return nullptr;
    }
    const std::string kid = header["kid"].get<std::string>();
    const ApiKeyRecord* key = nullptr;
    // The loop runs to the end, so if two records shared an id the later one would be used.
    for (const auto& k : apiKeys) {
        if (k.keyId == kid) {
            key = &k;
        }
    }
    if (!key) {
        p.push_back("no API key has the id \"" + kid + "\"");
        return nullptr;
    }
    // An issuer id on the record marks a team key, whose tokens carry iss. Without one it is an
    // individual key, whose tokens carry sub instead.
    const bool team = !key->issuerId.empty();
    std::vector<std::string> expectedNames = team ? std::vector<std::string>{"aud", "exp", "iat", "iss"}
                                                  : std::vector<std::string>{"aud", "exp", "iat", "sub"};
    std::vector<std::string> names = memberNames(claims);
    // This is the one optional claim, so it is dropped before the lists are compared as a whole.
    // Any other surplus claim, or a missing one, ends the check, which is also what makes the
    // lookups of claims below valid.
    names.erase(std::remove(names.begin(), names.end(), "scope"), names.end());
    if (names != expectedNames) {
        p.push_back("the claims " + claims.dump() + " are not those of " +
                    (team ? "a team key (iss, iat, exp, aud)" : "an individual key (sub, iat, exp, aud)"));
        return nullptr;
    }
    // From here a wrong value is noted without returning, so the client learns of a wrong issuer,
    // audience and lifetime together.
    if (team && claims["iss"] != key->issuerId) {
        p.push_back("iss " + claims["iss"].dump() + " is not the issuer of key " + kid);
    }
    if (!team && claims["sub"] != "user") {
        p.push_back("sub " + claims["sub"].dump() + " is not \"user\"");
    }
    if (claims["aud"] != "appstoreconnect-v1") {
        p.push_back("aud " + claims["aud"].dump() + " is not \"appstoreconnect-v1\"");
    }
    // This one does return, because the arithmetic below needs both values as integers.
    if (!isInteger(claims["iat"]) || !isInteger(claims["exp"])) {
        p.push_back("iat and exp are not whole numbers of seconds");
        return nullptr;
    }
    const std::int64_t iat = claims["iat"].get<std::int64_t>();
    const std::int64_t exp = claims["exp"].get<std::int64_t>();
    const std::int64_t now = nowSeconds();
    if (exp - iat > maxTokenLifetime) {
        p.push_back("the token lives " + std::to_string(exp - iat) + " seconds, more than 20 minutes");
    }
    if (iat > now + allowedFutureIat) {
        p.push_back("iat " + std::to_string(iat) + " lies in the future (now " + std::to_string(now) + ")");
    }
    std::string why;
    // The signature covers the first two parts as they were sent, still encoded, with the dot
    // between them. They are therefore cut out of the token and not rebuilt from the JSON: parts
    // of 10 and 20 characters give the first 31.
    if (!detail::verifyEs256(key->publicKeyPem,
                             std::string_view(token).substr(0, parts[0].size() + 1 + parts[1].size()),
                             signature, why)) {
        p.push_back(why);
    }
    // Faults rank before expiry, so a token that is both expired and wrongly signed is reported as
    // wrong and not as expired.
    if (!p.empty()) {
        return nullptr;
    }
    // Not the client's doing: an expired token is answered 401 without a violation.
    if (exp <= now || tokensExpiredMidRun.count(token) != 0) {
        // An exp equal to now already counts as expired. Tokens listed in tokensExpiredMidRun end
        // here too, even when their exp lies ahead.
        expired = true;
        return nullptr;
    }
    // Only tokens that passed every check are remembered.
    tokensSeen.insert(token);
    return key;
}

// Shows the build as a client may see it now, which can be less than the server knows: the outcome
// is settled at commit, but its errors and warnings stay hidden until the state has caught up.
Json Impl::publicBuildJson(const Build& build) const {
    Json attributes = Json::object();
    attributes["cfBundleShortVersionString"] = build.version.value_or("");
    attributes["cfBundleVersion"] = build.buildNumber;
    attributes["createdDate"] = build.createdDate;
    // Errors show only in state FAILED. Warnings show once state equals outcome, so a build still
    // in PROCESSING lists none although they may be stored already.
    attributes["state"] =
        Json{{"errors", build.state == "FAILED" ? build.outcomeErrors : Json::array()},
             {"warnings", build.state == build.outcome ? build.outcomeWarnings : Json::array()},
             {"infos", Json::array()},
             {"state", build.state}};
    attributes["platform"] = build.platform;
    Json relationships = Json::object();
    // Until a file has been reserved, the relationships member is left out altogether and not sent
    // empty.
    if (!build.assetFileId.empty()) {
        relationships["assetFile"] =
            Json{{"data", {{"type", "buildUploadFiles"}, {"id", build.assetFileId}}}};
    }
    Json resource{{"type", "buildUploads"}, {"id", build.id}, {"attributes", attributes}};
    if (!relationships.empty()) {
        resource["relationships"] = relationships;
    }
    resource["links"] = Json{{"self", apiBase(*this) + "/buildUploads/" + build.id}};
    return resource;
}

// While the file is uncommitted the answer carries the instructions for sending it, one operation
// per range. After the commit that list is empty and the delivery state tells the result.
Json Impl::publicFileJson(const File& file) const {
    Json operations = Json::array();
    if (!file.committed) {
        for (std::size_t i = 0; i < file.ranges.size(); ++i) {
            // Part numbers start at 1 while ranges are indexed from 0. The URL and the partNumber
            // member carry the same number, so range 0 is part 1 in both.
            const std::string part = std::to_string(i + 1);
            operations.push_back(Json{
                {"method", "PUT"},
                {"url",
                 baseUrl() + "/sandbox/upload/" + file.id + "/" + part + "?signature=" + file.uploadToken},
                {"length", file.ranges[i].length},
                {"offset", file.ranges[i].offset},
                {"requestHeaders",
                 Json::array({Json{{"name", "Content-Type"}, {"value", "application/octet-stream"}}})},
                {"expiration", detail::nowIso8601(7 * 24 * 3600)},
                {"partNumber", i + 1},
            });
        }
    }
    Json errors = Json::array();
    if (file.matches == false) {
        errors.push_back(Json{{"code", "SANDBOX.FILE_MISMATCH"}, {"description", file.problem}});
    }
    // The state follows from two fields: not committed is AWAITING_UPLOAD, committed with a
    // mismatch is FAILED, and any other committed file is UPLOAD_COMPLETE.
    const std::string state =
        file.committed ? (file.matches == false ? "FAILED" : "UPLOAD_COMPLETE") : "AWAITING_UPLOAD";
    Json attributes{
        {"assetDeliveryState", Json{{"errors", errors}, {"warnings", Json::array()}, {"state", state}}},
        {"assetType", file.assetType},
        {"fileName", file.fileName},
        {"fileSize", file.declaredSize},
        {"uploadOperations", operations},
        {"uti", file.uti},
    };
    return Json{{"type", "buildUploadFiles"},
                {"id", file.id},
                {"attributes", attributes},
                {"links", {{"self", apiBase(*this) + "/buildUploadFiles/" + file.id}}}};
}

// Checks the token, then reads query and body, then checks the key's role, and only then tries the
// routes in order; the first that fits answers and returns. Problems gather in `p` along the way,
// and each route decides which status they lead to. The lock is held throughout, except for the
// commit of a file.
void Impl::handlePublicApi(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // The 3 is the length of "/v1". The path must be at least that long, because substr throws
    // when its start lies past the end.
    const std::string path = req.path.substr(publicApiPrefix.size() + 3); // after "<prefix>/v1"
    // Every answer says how much of the key's rolling hour is left.
    apiRequestsLeft = std::max(0, apiRequestsLeft - 1);
    res.set_header("X-Rate-Limit",
                   "user-hour-lim:3600;user-hour-rem:" + std::to_string(apiRequestsLeft) + ";");
    Problems p;
    bool expired = false;
    // For an expired token `p` comes back empty, so the answer takes its detail from the fixed
    // sentence below.
    const ApiKeyRecord* key = checkApiToken(req, p, expired);
    if (!key) {
        addViolations(req, p);
        detail::answerApiErrors(res, 401, "NOT_AUTHORIZED",
                                "Authentication credentials are missing or invalid.",
                                expired ? std::vector<std::string>{"The provided token has expired."} : p);
        return;
    }
    const bool withBody = req.method == "POST" || req.method == "PATCH";
    if (withBody) {
        detail::expectHeader(req, "Content-Type", "application/json", p);
    }
    // The query is cut from the raw target because parseQuery judges how it was encoded, which can
    // no longer be seen once it is decoded.
    const auto q = req.target.find('?');
    const std::string rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const auto params = detail::parseQuery(rawQuery, p);
    const auto param = [&params](const std::string& name) { return detail::queryValue(params, name); };
    const auto allowOnly = [&](const std::vector<std::string>& allowed) {
        detail::allowOnly(params, allowed, p);
    };
    Json body;
    if (withBody) {
        body = Json::parse(req.body, nullptr, false);
        // The discarded value is replaced by null so that later code gets an ordinary JSON value.
        // The entry in `p` is what makes the routes refuse the request.
        if (body.is_discarded()) {
            p.push_back("the body is not JSON");
            body = Json();
        }
    }
    // Uses `p` twice, as violations and as the details of the answer, so a route must add its
    // problem before calling this.
    const auto fail = [&](int status, const std::string& code, const std::string& title) {
        addViolations(req, p);
        detail::answerApiErrors(res, status, code, title, p);
    };
    // The prefix covers /buildUploads and /buildUploadFiles as well as other paths that begin with
    // /build. The second test adds the listing below an app, /apps/ID/buildUploads.
    const bool uploadRoute = path.rfind("/build", 0) == 0 || path.find("/buildUploads") != std::string::npos;
    if (uploadRoute && (!key->uploadRole || on(Scenario::ApiKeyWithoutRole))) {
        // The client did nothing wrong: the key lacks the role.
        detail::answerApiErrors(
            res, 403, "FORBIDDEN_ERROR", "The API key in use does not allow this request",
            {"Key " + key->keyId + " needs the App Manager or Admin role to upload builds."});
        return;
    }

    // Shared by the route conditions below. A matchPath that fails may still overwrite it, so a
    // route reads it only after its own match.
    std::string id;
    if (req.method == "GET" && path == "/apps") {
        allowOnly({"filter[bundleId]", "limit", "fields[apps]"});
        const auto filter = param("filter[bundleId]");
        if (!filter || filter->empty()) {
            p.push_back("GET /v1/apps without filter[bundleId]");
        }
        if (!p.empty()) {
            return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
        }
        Json data = Json::array();
        auto listed = [&](const std::string& id, const std::string& name, const std::string& bundleId) {
            data.push_back(Json{
                {"type", "apps"},
                {"id", id},
                {"attributes",
                 {{"name", name}, {"bundleId", bundleId}, {"sku", "SKU-" + id}, {"primaryLocale", "en-US"}}},
                {"links", {{"self", apiBase(*this) + "/apps/" + id}}}});
        };
        // Like the real filter, a part of a bundle id matches, in any letter case.
        const auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return text;
        };
        // For the filter "com.example" both "com.example" and "com.Example.app" are listed, so the
        // client has to pick the exact one itself. In the ApiAppNotFound scenario only the exact
        // match is held back.
        for (const auto& app : apps) {
            if (lower(app.bundleId).find(lower(*filter)) != std::string::npos &&
                !(on(Scenario::ApiAppNotFound) && app.bundleId == *filter)) {
                listed(app.appleId, app.name, app.bundleId);
            }
        }
        // The near miss keeps the list from being empty: a client that takes the first entry
        // without comparing bundle ids ends up with the wrong app.
        if (on(Scenario::ApiAppNotFound)) {
            listed("9900000001", "Another App", *filter + ".widget");
        }
        // The whole list goes out as one page, so total is its length and there is no link to a
        // next page.
        const auto total = data.size();
        return detail::answerApiJson(res, 200,
                                     Json{{"data", data},
                                          {"links", {{"self", baseUrl() + req.target}}},
                                          {"meta", {{"paging", {{"total", total}, {"limit", 50}}}}}});
    }
    // A true result ends the request here. This handler is asked before the build-upload routes,
    // so a path it takes does not reach them.
    if (handleAppStore(req, res, path, body, p)) {
        return;
    }
    if (req.method == "GET" && detail::matchPath(path, "/apps/", "/buildUploads", id)) {
        allowOnly(
            {"filter[cfBundleVersion]", "filter[cfBundleShortVersionString]", "filter[platform]", "limit"});
        const std::string appId = id;
        // The app is looked up before the parameters are judged, so an unknown id gives 404 even
        // if the query has faults too. Those faults still appear in the details.
        if (!appByAppleId(appId)) {
            p.push_back("no app has the id " + appId);
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        if (!p.empty()) {
            return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
        }
        Json data = Json::array();
        // A filter that is absent lets every build through, and those present must all match. A
        // build without a version is compared as "", so only an empty version filter finds it.
        for (const auto& b : publicBuilds) {
            const auto build = param("filter[cfBundleVersion]");
            const auto version = param("filter[cfBundleShortVersionString]");
            const auto platform = param("filter[platform]");
            if (b.appAppleId == appId && (!build || *build == b.buildNumber) &&
                (!version || *version == b.version.value_or("")) && (!platform || *platform == b.platform)) {
                data.push_back(publicBuildJson(b));
            }
        }
        const auto total = data.size();
        return detail::answerApiJson(res, 200,
                                     Json{{"data", data},
                                          {"links", {{"self", baseUrl() + req.target}}},
                                          {"meta", {{"paging", {{"total", total}, {"limit", 50}}}}}});
    }
    if (req.method == "POST" && path == "/buildUploads") {
        // An empty list means that this route takes no query parameters, and any that is sent
        // becomes a problem.
        allowOnly({});
        detail::checkSchema(body, "BuildUploadCreateRequest", "the body", p);
        if (!p.empty()) {
            return fail(409, "ENTITY_ERROR", "The request entity is not valid");
        }
        // These lookups rely on the schema check above: converting a missing or non-string member
        // to a string would throw.
        const Json& attributes = body["data"]["attributes"];
        const std::string appId = body["data"]["relationships"]["app"]["data"]["id"];
        const std::string buildNumber = attributes["cfBundleVersion"];
        const std::string version = attributes["cfBundleShortVersionString"];
        const std::string platform = attributes["platform"];
        if (!detail::isAppleVersion(buildNumber) || !detail::isAppleVersion(version)) {
            p.push_back("data.attributes.cfBundleVersion \"" + buildNumber +
                        "\" or cfBundleShortVersionString \"" + version +
                        "\" is not one to three period-separated non-negative integers");
            return fail(409, "ENTITY_ERROR", "The request entity is not valid");
        }
        if (!appByAppleId(appId)) {
            p.push_back("data.relationships.app.data.id \"" + appId + "\" names no app");
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        // App, build number and platform make a build unique; the version does not count. Build 7
        // of 1.0 and build 7 of 1.1 collide on one platform but not across two. The state does not
        // matter either, so a failed build still occupies its number.
        for (const auto& b : publicBuilds) {
            if (b.appAppleId == appId && b.buildNumber == buildNumber && b.platform == platform) {
                // Refused before any byte is sent; the client should have found it in its check.
                p.push_back("build " + buildNumber + " of app " + appId + " exists already (" + b.state +
                            ")");
                return fail(
                    409, "ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE",
                    "The provided entity includes an attribute with a value that has already been used");
            }
        }
        // The state is not set here and starts at the type's own default. The file id is filled in
        // when a file is reserved, the outcome when that file is committed.
        Build b;
        b.id = detail::newUuid();
        b.appAppleId = appId;
        b.version = version;
        b.buildNumber = buildNumber;
        b.platform = platform;
        b.createdDate = isoOf(nowSeconds());
        publicBuilds.push_back(b);
        return detail::answerApiJson(res, 201,
                                     Json{{"data", publicBuildJson(b)},
                                          {"links", {{"self", apiBase(*this) + "/buildUploads/" + b.id}}}});
    }
    if (req.method == "POST" && path == "/buildUploadFiles") {
        allowOnly({});
        detail::checkSchema(body, "BuildUploadFileCreateRequest", "the body", p);
        if (!p.empty()) {
            return fail(409, "ENTITY_ERROR", "The request entity is not valid");
        }
        const Json& a = body["data"]["attributes"];
        if (a["assetType"] != "ASSET" || a["uti"] != "com.apple.ipa") {
            p.push_back("the sandbox takes an IPA only (assetType ASSET, uti com.apple.ipa), not " +
                        a.dump());
            return fail(409, "ENTITY_ERROR", "The request entity is not valid");
        }
        Build* build = publicBuildById(body["data"]["relationships"]["buildUpload"]["data"]["id"]);
        if (!build) {
            p.push_back("data.relationships.buildUpload.data.id names no build upload");
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        // Answered directly and not through `fail`, so the refusal is not recorded as a violation.
        if (build->state != "AWAITING_UPLOAD") {
            detail::answerApiErrors(res, 409, "ENTITY_ERROR", "The build upload is not awaiting an upload",
                                    {"build upload " + build->id + " is " + build->state});
            return;
        }
        File file;
        file.id = detail::newUuid();
        file.buildUploadId = build->id;
        file.assetType = "ASSET";
        file.fileName = a["fileName"];
        file.uti = a["uti"];
        file.declaredSize = a["fileSize"];
        file.uploadToken = detail::randomHex(16);
        // Stored under the generated id, so two uploads with the same fileName do not overwrite
        // each other.
        file.path = (storageDir / file.id).string();
        file.publicApi = true;
        file.selfLink = apiBase(*this) + "/buildUploadFiles/" + file.id;
        // Cuts the declared size into ranges, the last one taking the rest: size 25 with rangeSize
        // 10 gives offsets 0, 10 and 20 with lengths 10, 10 and 5. A size of 0 gives no ranges.
        // The range size must be positive or the loop would not end.
        for (std::int64_t offset = 0; offset < file.declaredSize; offset += options.rangeSize) {
            file.ranges.push_back({offset, std::min(options.rangeSize, file.declaredSize - offset), false});
        }
        // The temporary stream creates an empty file and closes it at the end of the statement, so
        // the file is there before the first range arrives.
        std::ofstream(file.path, std::ios::binary | std::ios::trunc);
        // Reserving again while the build still awaits its upload points it at the newer file; the
        // earlier one stays in `files`.
        build->assetFileId = file.id;
        files[file.id] = file;
        return detail::answerApiJson(
            res, 201, Json{{"data", publicFileJson(file)}, {"links", {{"self", file.selfLink}}}});
    }
    if (req.method == "PATCH" && detail::matchPath(path, "/buildUploadFiles/", "", id)) {
        allowOnly({});
        const std::string fileId = id;
        detail::checkSchema(body, "BuildUploadFileUpdateRequest", "the body", p);
        // The file is looked up before schema problems are answered, so an unknown id gives 404
        // and not 409. Later steps need this entry in any case.
        auto f = files.find(fileId);
        if (f == files.end() || !f->second.publicApi) {
            p.push_back("no build upload file has the id " + fileId);
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        // The body is read only if nothing was wrong so far, since its shape is not assured
        // otherwise.
        if (p.empty()) {
            const Json& data = body["data"];
            if (data["id"] != fileId) {
                p.push_back("data.id " + data["id"].dump() + " is not the id in the path");
            }
            const Json attributes = data.value("attributes", Json::object());
            // A missing member reads as null, which differs from true, so leaving it out is
            // treated like sending false.
            if (attributes.value("uploaded", Json()) != true) {
                p.push_back("data.attributes.uploaded is not true");
            }
            const Json sums = attributes.value("sourceFileChecksums", Json());
            if (!sums.is_object() || !sums.contains("file") ||
                sums["file"].value("algorithm", "") != "SHA_256") {
                p.push_back("data.attributes.sourceFileChecksums.file carries no SHA_256 hash");
            } else {
                // Kept for commitPublicFile, which compares it with the hash of the bytes that
                // arrived.
                f->second.declaredSha256 = sums["file"].value("hash", "");
            }
        }
        int received = 0;
        for (const auto& range : f->second.ranges) {
            received += range.received ? 1 : 0;
        }
        // A file already committed skips the count, so a repeated PATCH is not refused for its
        // ranges; commitPublicFile then only answers with the current state.
        if (p.empty() && !f->second.committed && received != static_cast<int>(f->second.ranges.size())) {
            p.push_back("file " + f->second.fileName + " is committed after " + std::to_string(received) +
                        " of its " + std::to_string(f->second.ranges.size()) + " ranges");
        }
        if (!p.empty()) {
            return fail(409, "ENTITY_ERROR", "The request entity is not valid");
        }
        // commitPublicFile takes the same mutex itself, so it has to be released first. From here
        // on the iterator `f` must not be used, as other requests may change `files`.
        lock.unlock();
        commitPublicFile(fileId, res);
        return;
    }
    if (req.method == "GET" && detail::matchPath(path, "/buildUploadFiles/", "", id)) {
        allowOnly({});
        const auto f = files.find(id);
        if (f == files.end() || !f->second.publicApi) {
            p.push_back("no build upload file has the id " + id);
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        return detail::answerApiJson(
            res, 200, Json{{"data", publicFileJson(f->second)}, {"links", {{"self", f->second.selfLink}}}});
    }
    if (req.method == "GET" && detail::matchPath(path, "/buildUploads/", "", id)) {
        allowOnly({"include", "fields[builds]"});
        const auto include = param("include");
        if (include && *include != "build") {
            p.push_back("include=" + *include + " is not the build this client reads");
        }
        Build* build = publicBuildById(id);
        if (!build) {
            p.push_back("no build upload has the id " + id);
            return fail(404, "NOT_FOUND", "The specified resource does not exist");
        }
        // Tested only after the build was found, so an unknown id gives 404 even when include is
        // wrong as well.
        if (!p.empty()) {
            return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
        }
        // Processing advances with reads and not with time. With processingReadsLeft at 2, the
        // first two reads still answer PROCESSING and the third shows the outcome.
        if (build->state == "PROCESSING" && !build->outcome.empty()) {
            if (build->processingReadsLeft > 0) {
                --build->processingReadsLeft;
            } else {
                build->state = build->outcome;
            }
        }
        // Built after the step above, so the read that ends the processing already shows the final
        // state.
        Json answer{{"data", publicBuildJson(*build)}, {"links", {{"self", apiBase(*this) + path}}}};
        // Processing has made a build of it: the relationship is filled, and included when asked for.
        if (build->state == "COMPLETE") {
            const TestBuild& made = testBuildOf(*build);
            answer["data"]["relationships"]["build"] = Json{{"data", {{"type", "builds"}, {"id", made.id}}}};
            if (include) {
                answer["included"] = Json::array({testBuildJson(made)});
            }
        }
        detail::answerApiJson(res, 200, answer);
        // Works on the answer already placed in `res`, so it has to come after it.
        if (on(Scenario::TrickleStateRead)) {
            trickle(res);
        }
        return;
    }
    if (handleTestFlight(req, res, path, body, p)) {
        return;
    }
    if (handleSigning(req, res, path, body, p)) {
        return;
    }
    // Reached when neither a route nor a handler took the request, which includes a known path
    // with an unsupported method. It counts as a violation, so a mistyped route shows up in the
    // run's results.
    p.push_back("the public API has no route " + req.method + " " + path);
    fail(404, "NOT_FOUND", "The specified resource does not exist");
}

// Reassembles and judges a committed file without the lock (hashing a large IPA takes a while).
void Impl::commitPublicFile(const std::string& fileId, httplib::Response& res) {
    std::unique_lock lock(mutex);
    const File snapshot = files.at(fileId);
    const auto expected = expectedSha256.find(snapshot.fileName);
    const std::string expectedSha = expected == expectedSha256.end() ? "" : expected->second;
    lock.unlock();

    Problems problems;
    std::int64_t size = 0;
    const std::string sha = detail::sha256OfFile(snapshot.path, &size);
    // Size and hash are checked separately, so a short upload is reported with its byte counts as
    // well as with the differing hash.
    if (size != snapshot.declaredSize) {
        problems.push_back("reassembled " + std::to_string(size) + " bytes, declared " +
                           std::to_string(snapshot.declaredSize));
    }
    if (snapshot.declaredSha256 != sha) {
        problems.push_back("the declared SHA-256 " + snapshot.declaredSha256 + " is not the SHA-256 " + sha +
                           " of the bytes received");
    }
    // The bytes arrived as declared, but are not the build that was expected: processing fails.
    Problems processing;
    if (!expectedSha.empty() && sha != expectedSha) {
        processing.push_back("SHA-256 " + sha + " differs from the expected " + expectedSha);
    }

    lock.lock();
    // Looked up afresh, because the lock was released and the earlier copy does not show what
    // happened since.
    File& file = files.at(fileId);
    std::string line;
    // Two commits of one file can both be hashing at once. The first to get the lock back records
    // its result; the other skips this block and only answers, so violations and verdict are
    // recorded once.
    if (!file.committed) {
        file.committed = true;
        file.reassembledSize = size;
        file.sha256 = sha;
        // Decided before the processing problems are merged in. An intact upload of an unexpected
        // build therefore reads UPLOAD_COMPLETE, while its build ends as FAILED.
        file.matches = problems.empty();
        for (const auto& s : problems) {
            file.problem += (file.problem.empty() ? "" : "; ") + s;
            violations.push_back("commit of " + file.fileName + ": " + s);
        }
        problems.insert(problems.end(), processing.begin(), processing.end());
        if (Build* b = publicBuildById(file.buildUploadId)) {
            b->state = "PROCESSING";
            // Only the outcome is settled here. The state stays PROCESSING until enough reads of
            // the build have used up processingReadsLeft.
            b->outcome = problems.empty() && !on(Scenario::ProcessingFails) ? "COMPLETE" : "FAILED";
            for (const auto& s : problems) {
                b->outcomeErrors.push_back(Json{{"code", "SANDBOX.FILE_MISMATCH"}, {"description", s}});
            }
            if (on(Scenario::ProcessingFails)) {
                addProcessingFailure(*b);
            }
            if (on(Scenario::HugeIssueList)) {
                addManyWarnings(*b);
            }
            b->processingReadsLeft = options.processingReads;
            b->finished = true;
            line = "verdict: public build " + b->buildNumber + " (" + b->version.value_or("") + ") of app " +
                   b->appAppleId + ": " + b->outcome + "; " + file.fileName + " " + std::to_string(size) +
                   "/" + std::to_string(file.declaredSize) + " bytes sha256 " + sha +
                   (problems.empty() ? " matches" : " MISMATCH (" + join(problems) + ")");
            b->verdictLine = line;
        }
    }
    detail::answerApiJson(res, 200,
                          Json{{"data", publicFileJson(file)}, {"links", {{"self", file.selfLink}}}});
    // The listener is copied under the lock and called after its release, so it can call back into
    // methods that lock the mutex. An empty line means that this call recorded no verdict, and
    // then the listener is not called.
    const auto listener = buildFinished;
    lock.unlock();
    if (listener && !line.empty()) {
        listener(line);
    }
}

} // namespace sandbox
