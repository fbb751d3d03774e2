/*
 * Answers the build-upload calls of App Store Connect in a local sandbox and judges the client's
 * requests while doing so. A build upload is created, its files are reserved, their ranges are PUT
 * and committed, and its state is then read until the outcome shows; the list handler can also
 * show builds that a scenario makes up. The Connect handlers lock the mutex, gather problems
 * through checkConnect and their own body or query checks, and pass them to refuse, which records
 * violations and picks the status. Scenario faults come after that validation. Shared state is
 * builds, files, parts and tokens; handlePut and finishCommit drop the mutex for slow I/O and take
 * it again to publish results.
 */
#include "PlistCheck.h"
#include "QueryString.h"
#include "SandboxImpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace sandbox {

namespace {

using Impl = SandboxServer::Impl;

// Given to checkConnect's header check as the expected Accept text, so a client's Accept header is
// measured against this whole list, not just one of its media types.
const std::string acceptValue = "application/vnd.api+json, application/json";
const std::string apiContentType = "application/vnd.api+json";
// 64 MiB, or 67,108,864 bytes. finishCommit reads an asset description into memory only up to this
// size; a larger one is still judged by its size and SHA-256, but its property list is not parsed.
const std::int64_t maxDescriptionBytes = 64 * 1024 * 1024;

void answerApi(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), apiContentType);
}

// Builds one error object per detail, so two problems give two entries with the same status, code
// and title but different ids.
void answerApiError(httplib::Response& res, int status, const std::string& code, const std::string& title,
                    const Problems& details) {
    Json errors = Json::array();
    // With no details the title stands in as the only one, so the errors array has at least one
    // entry. The conditional makes a temporary list, which the range-based for keeps alive until
    // the loop ends.
    for (const auto& d : details.empty() ? Problems{title} : details) {
        errors.push_back(Json{{"id", detail::newUuid()},
                              {"status", std::to_string(status)},
                              {"code", code},
                              {"title", title},
                              {"detail", d}});
    }
    answerApi(res, status, Json{{"errors", errors}});
}

// How the upload host refuses a range, in the error document of an object store: the status, its
// code and message, a Retry-After when it asks for one, and whether it closes the connection.
struct RangeRefusal {
    int status;
    const char* code;
    const char* message;
    // Text of the Retry-After header; null means that handlePut sends no such header.
    const char* retryAfter;
    bool closes;
};

// Returns null for a status outside the table, such as 200 or 204, and handlePut takes null to
// mean that the range is accepted. The table is static, so the returned pointer stays valid after
// the call.
const RangeRefusal* rangeRefusal(int status) {
    static constexpr RangeRefusal refusals[] = {
        {403, "AccessDenied", "Request has expired", nullptr, false},
        {408, "RequestTimeout",
         "Your socket connection to the server was not read from or written to within the timeout period.",
         nullptr, true},
        {429, "TooManyRequests", "Too many requests.", "2", false},
        {500, "InternalError", "We encountered an internal error. Please try again.", nullptr, false},
        {503, "SlowDown", "Please reduce your request rate.", "1", false},
    };
    for (const RangeRefusal& refusal : refusals) {
        if (refusal.status == status) {
            return &refusal;
        }
    }
    return nullptr;
}

// Rebuilds the address prefix from the first two captures of the route's pattern, the second being
// the provider id. There is no slash at the end, so callers append paths that begin with one.
std::string providerBase(const Impl& impl, const httplib::Request& req) {
    return impl.baseUrl() + req.matches[1].str() + "/iris/provider/" + req.matches[2].str() + "/v1";
}

// Why a request was refused, which decides the status the real service would answer.
struct Refusal {
    // May be empty even though a flag is set: an expired token sets expired and unauthorized
    // without adding a text here.
    Problems problems;
    bool unauthorized = false; // no valid token: 401
    bool notFound = false;     // a path or relationship names nothing: 404
    bool conflict = false;     // the state does not allow it: 409
    bool expired = false;      // a token that was valid once: 401, not a violation
};

// Turns the collected problems into one answer. Several flags can be set together, and the order
// of the tests decides: unauthorized wins over notFound, notFound over conflict, and problems
// without a flag give 400. A request with a wrong header and an unknown app is thus answered 404,
// with both problems among the details. The handlers call this with the mutex held.
void refuse(Impl& impl, const httplib::Request& req, httplib::Response& res, const Refusal& r) {
    // Applies only if expiry is the sole complaint. An expired token together with, say, a wrong
    // Accept header goes on below: the header problem is recorded as a violation and the status is
    // still 401, because checkConnect sets unauthorized along with expired.
    if (r.expired && r.problems.empty()) {
        answerApiError(res, 401, "NOT_AUTHORIZED", "Authentication credentials are missing or invalid.",
                       {"the token has expired"});
        return;
    }
    impl.addViolations(req, r.problems);
    if (r.unauthorized) {
        answerApiError(res, 401, "NOT_AUTHORIZED", "Authentication credentials are missing or invalid.",
                       r.problems);
    } else if (r.notFound) {
        answerApiError(res, 404, "NOT_FOUND", "The specified resource does not exist.", r.problems);
    } else if (r.conflict) {
        answerApiError(res, 409, "ENTITY_ERROR", "The request entity is not valid in this state.",
                       r.problems);
    } else {
        answerApiError(res, 400, "PARAMETER_ERROR.INVALID", "A parameter or header has an invalid value.",
                       r.problems);
    }
}

// The header set every App Store Connect request carries; returns the token the Cookie names.
const Impl::Token* checkConnect(Impl& impl, const httplib::Request& req, bool withBody, Refusal& r) {
    Problems& p = r.problems;
    const std::string provider = req.matches[2].str();
    detail::expectHeader(req, "User-Agent", std::string(transporterUserAgent), p);
    detail::expectHeader(req, "Accept", acceptValue, p);
    detail::expectHeader(req, "x-iris-client-audience", "contentDelivery", p);
    detail::expectHeader(req, "x-connect-team-type", "CONTENT_PROVIDER", p);
    detail::expectHeader(req, "x-connect-team-id", provider, p);
    const std::string port = std::to_string(impl.boundPort);
    const std::string host = req.get_header_value("Host");
    // Both spellings of the loopback host are accepted, but the port is required: with boundPort
    // 8080, "localhost:8080" passes and a bare "localhost" does not. The count test also refuses a
    // repeated header, of which get_header_value would show just one value.
    if (req.get_header_value_count("Host") != 1 ||
        (host != "127.0.0.1:" + port && host != "localhost:" + port)) {
        p.push_back("header Host is \"" + host + "\", expected \"127.0.0.1:" + port + "\"");
    }
    if (withBody) {
        detail::expectHeader(req, "Content-Type", "application/json", p);
    }
    const std::string key = req.get_header_value("x-tx-correlation-key");
    if (!detail::isCorrelationKey(key)) {
        p.push_back("x-tx-correlation-key \"" + key +
                    "\" is missing or not a lower-case version-4 UUID followed by -0001");
    }
    // Without exactly one Cookie there is no token to look up, and the checks of correlation key
    // and provider further down depend on that token, so the function ends here.
    if (req.get_header_value_count("Cookie") != 1) {
        p.push_back("header Cookie is missing or sent more than once");
        r.unauthorized = true;
        return nullptr;
    }
    const std::string cookie = req.get_header_value("Cookie");
    const auto t = impl.tokens.find(cookie);
    // The live tokens are searched first, and only a miss consults expiredTokens. The two cases
    // differ in the record: an expired token adds no problem, an unknown one does.
    if (t == impl.tokens.end() && impl.expiredTokens.count(cookie) != 0) {
        r.expired = true; // as App Store Connect does: a plain 401, nothing the client did wrong
        r.unauthorized = true;
        return nullptr;
    }
    if (t == impl.tokens.end()) {
        p.push_back("header Cookie is not DSTokenCookieName=DSToken of an issued token");
        r.unauthorized = true;
        return nullptr;
    }
    // A well-formed key is not enough: it must be the one stored with the token, which ties the
    // requests of one run together. A mismatch adds a problem but sets no flag, so on its own it
    // leads to 400.
    if (key != t->second.correlationKey) {
        p.push_back("x-tx-correlation-key \"" + key +
                    "\" differs from the key of the run the token was issued to (\"" +
                    t->second.correlationKey + "\")");
    }
    const Account* acct = impl.account(t->second.account);
    bool ownsProvider = false;
    for (const auto& pr : acct->providers) {
        ownsProvider = ownsProvider || pr.publicId == provider;
    }
    // The token itself is good, so this counts as a path that names nothing (404), not as a failed
    // login (401), and the token is still returned.
    if (!ownsProvider) {
        p.push_back("provider \"" + provider + "\" in the path is not a provider of the token's account");
        r.notFound = true;
    }
    return &t->second;
}

// Returns the parsed value even when its text is not compact, so that callers can report faults of
// shape in the same answer; only text that does not parse gives nullopt.
std::optional<Json> parseBody(const httplib::Request& req, Problems& p) {
    try {
        Json body = Json::parse(req.body);
        // Writing the value out again and comparing the texts reveals any extra whitespace: a body
        // of {"a": 1} comes back as {"a":1}, one byte shorter, and is reported along with the
        // expected text.
        if (body.dump() != req.body) {
            p.push_back("the body is not compact JSON text: expected " + body.dump());
        }
        return body;
    } catch (const std::exception&) {
        p.push_back("the body is not JSON");
        return std::nullopt;
    }
}

// The type is tested first because get throws when the value is not a string; a number or null
// simply compares as unequal.
bool isText(const Json& v, const std::string& expected) {
    return v.is_string() && v.get<std::string>() == expected;
}

void expectValue(const Json& v, const std::string& expected, const std::string& where, Problems& p) {
    if (!isText(v, expected)) {
        p.push_back(where + " is " + v.dump() + ", expected \"" + expected + "\"");
    }
}

// An app with an empty providerPublicId is visible to whichever provider asks. A null app, from a
// lookup that found nothing, is not visible.
bool appVisible(const App* app, const std::string& provider) {
    return app && (app->providerPublicId.empty() || app->providerPublicId == provider);
}

// Finds the socket of this request's connection by its two ends and cuts it, so that the client sees the
// connection end in the middle of its body, without an answer.
void cutConnection(const httplib::Request& req, int serverPort) {
    // The cap bounds the scan at 65,536 descriptors where the process limit is much higher.
    const long limit = std::min<long>(sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 0; fd < limit; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // getsockname fails for descriptors that are not sockets, and getpeername for sockets
        // without a peer. The second matters for the listening socket, which has the same local
        // port as the connection sought.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.ss_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
        const auto* r = reinterpret_cast<const sockaddr_in*>(&peer);
        // Ports are stored in network byte order, hence ntohs. The server's port alone would match
        // all its open connections; the client's port picks out the one that carries this request.
        if (ntohs(l->sin_port) == serverPort && ntohs(r->sin_port) == req.remote_port) {
            // Lingering for zero seconds makes the later close drop unsent data and reset the
            // connection instead of ending it in order. The descriptor is shut down but not closed
            // here, since the HTTP library still owns it and closes it itself; closing it twice
            // could hit a descriptor reused in the meantime.
            linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace

// Describes a file as the client sees it after reserving, committing or listing. Reads shared
// state, so the handlers call it with the mutex held.
Json Impl::fileJson(const File& file) const {
    Json operations = Json::array();
    // Upload operations are offered only until the commit; a committed file shows an empty list.
    if (!file.committed) {
        for (std::size_t i = 0; i < file.ranges.size(); ++i) {
            // Part numbers start at 1 while ranges is indexed from 0: ranges[0] is part 1 in the
            // address, in the part header and in partNumber. handlePut subtracts the 1 again.
            const std::string part = std::to_string(i + 1);
            operations.push_back(Json{
                {"method", "PUT"},
                {"url", baseUrl() + "/sandbox/upload/" + file.id + "/" + part},
                {"length", file.ranges[i].length},
                {"offset", file.ranges[i].offset},
                {"requestHeaders",
                 Json::array({Json{{"name", uploadTokenHeader}, {"value", file.uploadToken}},
                              Json{{"name", uploadPartHeader}, {"value", part}}})},
                {"expiration", detail::nowIso8601(7 * 24 * 3600)},
                {"partNumber", i + 1},
            });
        }
    }
    // The state depends on two fields: AWAITING_UPLOAD before the commit, FAILED after a commit
    // with matches false, otherwise UPLOAD_COMPLETE. A commit of a file that does not match is
    // therefore still answered as a success, with the failure visible only in this state.
    Json attributes{
        {"assetDeliveryState",
         Json{{"errors", Json::array()},
              {"warnings", Json::array()},
              {"state",
               file.committed ? (file.matches == false ? "FAILED" : "UPLOAD_COMPLETE") : "AWAITING_UPLOAD"}}},
        {"assetType", file.assetType},
        {"fileName", file.fileName},
        {"fileSize", file.declaredSize},
        {"uploadOperations", operations},
        {"uti", file.uti},
    };
    return Json{{"type", "buildUploadFiles"},
                {"id", file.id},
                {"attributes", attributes},
                {"links", {{"self", file.selfLink}}}};
}

// linkBase is the result of providerBase for the current request, so the self link follows the
// address that the client used.
Json Impl::buildJson(const Build& build, const std::string& linkBase) const {
    Json attributes = Json::object();
    // A build made up by a scenario has no version until the endpoint query gives it one; until
    // then the attribute is left out.
    if (build.version) {
        attributes["cfBundleShortVersionString"] = *build.version;
    }
    attributes["cfBundleVersion"] = build.buildNumber;
    attributes["createdDate"] = build.createdDate;
    // Errors appear only once the state is FAILED, and warnings only once the state equals the
    // outcome. finishCommit fills both lists before processing ends, so a client that reads
    // PROCESSING sees neither.
    const bool failed = build.state == "FAILED";
    attributes["state"] =
        Json{{"errors", failed ? build.outcomeErrors : Json::array()},
             {"warnings", build.state == build.outcome ? build.outcomeWarnings : Json::array()},
             {"infos", Json::array()},
             {"state", build.state}};
    attributes["platform"] = build.platform;
    // A file that is not reserved yet has an empty id and is shown as "data": null, not left out.
    auto ref = [](const std::string& id) {
        return id.empty() ? Json{{"data", nullptr}}
                          : Json{{"data", {{"type", "buildUploadFiles"}, {"id", id}}}};
    };
    return Json{
        {"type", "buildUploads"},
        {"id", build.id},
        {"attributes", attributes},
        {"relationships",
         {{"assetFile", ref(build.assetFileId)}, {"assetDescriptionFile", ref(build.descriptionFileId)}}},
        {"links", {{"self", linkBase + "/buildUploads/" + build.id}}}};
}

// Serves two queries on one route, told apart by their keys: the check before an upload (two keys)
// and the lookup of an endpoint by version and platform (four keys). Many scenarios exist once for
// each, so that a fault can hit one query and spare the other.
void Impl::handleBuildUploadList(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Refusal r;
    checkConnect(*this, req, false, r);
    const std::string provider = req.matches[2].str();
    const std::string appId = req.matches[3].str();

    // The query is taken from the raw target because the order of its keys is judged and its text
    // is quoted in the problem. A target without '?' gives an empty query, which matches neither
    // key list.
    const auto q = req.target.find('?');
    const std::string rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const auto params = detail::parseQuery(rawQuery, r.problems);
    std::vector<std::string> keys;
    for (const auto& p : params) {
        keys.push_back(p.key);
    }
    const std::vector<std::string> checkKeys = {"include", "filter[cfBundleVersion]"};
    const std::vector<std::string> endpointKeys = {"include", "filter[cfBundleVersion]",
                                                   "filter[cfBundleShortVersionString]", "filter[platform]"};
    // Comparing the lists checks number, order and spelling at once; a repeated or an additional
    // key makes both comparisons fail.
    const bool isCheck = keys == checkKeys;
    const bool isEndpoint = keys == endpointKeys;
    std::string buildNumber;
    std::string version;
    if (!isCheck && !isEndpoint) {
        r.problems.push_back(
            "query \"" + rawQuery +
            "\" is neither include,filter[cfBundleVersion] nor include,filter[cfBundleVersion],"
            "filter[cfBundleShortVersionString],filter[platform] in this order");
    } else {
        // One of the key lists matched, so params holds two entries here, or four when isEndpoint
        // is set, and the fixed indexes below rely on that. A key without a value is treated as an
        // empty text.
        if (params[0].value.value_or("") != "assetFile,assetDescriptionFile") {
            r.problems.push_back("include is \"" + params[0].value.value_or("") +
                                 "\", expected \"assetFile,assetDescriptionFile\"");
        }
        buildNumber = params[1].value.value_or("");
        if (!detail::isAppleVersion(buildNumber)) {
            r.problems.push_back("filter[cfBundleVersion] \"" + buildNumber +
                                 "\" is not one to three period-separated non-negative integers");
        }
        if (isEndpoint) {
            version = params[2].value.value_or("");
            if (params[3].value.value_or("") != "IOS") {
                r.problems.push_back("filter[platform] is \"" + params[3].value.value_or("") +
                                     "\", expected \"IOS\"");
            }
        }
    }
    if (!appVisible(appByAppleId(appId), provider)) {
        r.problems.push_back("no app with the id \"" + appId + "\" under this provider");
        r.notFound = true;
    }
    if (!r.problems.empty()) {
        refuse(*this, req, res, r);
        return;
    }
    if (on(isCheck ? Scenario::Http500BuildCheck : Scenario::Http500Endpoint)) {
        detail::answerHttp500(res);
        return;
    }
    if (isCheck && on(Scenario::EscapesInAnswer)) {
        // A title for the terminal's window, then red text: what a hostile or broken peer may send.
        answerApiError(res, 500, "UNEXPECTED_ERROR", "\x1b]0;owned\x07\x1b[31mred alert\x1b[0m",
                       {"\x1b[2J\x1b[Hcleared screen"});
        return;
    }
    if (on(isCheck ? Scenario::NonJsonBuildCheck : Scenario::NonJsonEndpoint)) {
        detail::answerNonJson(res, 200);
        return;
    }
    if (isCheck && on(Scenario::HugeAnswerBuildCheck)) {
        // {"data":"xxx…"}, 100 MiB in all, made as it is sent.
        constexpr std::size_t total = 100u * 1024 * 1024;
        res.status = 200;
        // The provider is called while the answer is being sent, after this handler has returned
        // and released the mutex. It therefore captures no local variable and works from constants
        // and statics alone.
        res.set_content_provider(total, apiContentType,
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string head = "{\"data\":\"";
                                     static const std::string tail = "\"}";
                                     // A piece is at most 64 KiB, so the 104,857,600 bytes are not
                                     // held in memory together.
                                     std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'x');
                                     // Bytes are chosen by their absolute position, so it does not
                                     // matter how the library divides the body. The head fills
                                     // positions 0 to 8, the tail positions 104,857,598 and
                                     // 104,857,599, and what lies between stays 'x'.
                                     for (std::size_t i = 0; i < chunk.size(); ++i) {
                                         const std::size_t at = offset + i;
                                         if (at < head.size()) {
                                             chunk[i] = head[at];
                                         } else if (at >= total - tail.size()) {
                                             chunk[i] = tail[at - (total - tail.size())];
                                         }
                                     }
                                     return sink.write(chunk.data(), chunk.size());
                                 });
        return;
    }

    // Leaves the version out on purpose of the check query, which does not ask for one; a build
    // with an empty provider id matches whichever provider asks.
    auto sameBuild = [&](const Build& b) {
        return b.appAppleId == appId && b.buildNumber == buildNumber &&
               (b.providerPublicId.empty() || b.providerPublicId == provider);
    };
    if (isCheck) {
        const std::pair<Scenario, const char*> existing[] = {
            {Scenario::ExistingComplete, "COMPLETE"},
            {Scenario::ExistingFailed, "FAILED"},
            {Scenario::ExistingAwaitingUpload, "AWAITING_UPLOAD"},
            {Scenario::ExistingProcessing, "PROCESSING"}};
        for (const auto& [scenario, state] : existing) {
            // A build is added only if none matches yet, so repeating the check does not pile up
            // copies. If several of these scenarios are on, the first in the table adds its build
            // and the others then find it.
            if (on(scenario) && std::none_of(builds.begin(), builds.end(), sameBuild)) {
                Build b;
                b.id = detail::newUuid();
                b.providerPublicId = provider;
                b.appAppleId = appId;
                b.buildNumber = buildNumber;
                b.state = state;
                // Dated an hour back, so the build looks older than the current run. Its version
                // is not set here; the endpoint query fills it in below.
                b.createdDate = detail::nowIso8601(-3600);
                builds.push_back(b);
            }
        }
    }
    Json data = Json::array();
    Json included = Json::array();
    // The loop variable is a mutable reference because the endpoint query may store a version in
    // the build, which later queries and buildJson then see.
    for (auto& b : builds) {
        if (!sameBuild(b)) {
            continue;
        }
        if (isEndpoint) {
            if (!b.version) {
                b.version = version; // made up by an existing-* scenario: takes the version first asked for
            }
            if (*b.version != version || b.platform != "IOS") {
                continue;
            }
        }
        data.push_back(buildJson(b, providerBase(*this, req)));
        // Attaches the build's reserved files, the asset first. An empty id means not reserved;
        // any other id must be a key of files, since at throws for an unknown one.
        for (const auto& id : {b.assetFileId, b.descriptionFileId}) {
            if (!id.empty()) {
                included.push_back(fileJson(files.at(id)));
            }
        }
    }
    // The count has to be taken before data is moved into the answer below. The limit of 50 is
    // only reported: the matching builds are sent together, without paging.
    const auto total = data.size();
    answerApi(res, 200,
              Json{{"data", std::move(data)},
                   {"included", std::move(included)},
                   {"links", {{"self", baseUrl() + req.target}}},
                   {"meta", {{"paging", {{"total", total}, {"limit", 50}}}}}});
}

// Creates a build upload in three steps: the shape of the body, then the search for a duplicate,
// then the scenarios around storing it. Values are copied out of the body as they pass, because
// the parsed JSON lives only as long as the first if statement.
void Impl::handleCreateBuildUpload(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Refusal r;
    checkConnect(*this, req, true, r);
    const std::string provider = req.matches[2].str();
    Problems& p = r.problems;
    std::string version;
    std::string buildNumber;
    std::string appId;
    // The conditions run from left to right, and each member check comes before the indexing that
    // relies on it. Below, the JSON is read through const references, where operator[] requires
    // the key to exist.
    if (auto body = parseBody(req, p);
        body && detail::expectMembers(*body, {"data"}, "the body", p) &&
        detail::expectMembers((*body)["data"], {"type", "attributes", "relationships"}, "data", p)) {
        const Json& data = (*body)["data"];
        expectValue(data["type"], "buildUploads", "data.type", p);
        const Json& attributes = data["attributes"];
        if (detail::expectMembers(attributes, {"cfBundleShortVersionString", "cfBundleVersion", "platform"},
                                  "data.attributes", p)) {
            if (attributes["cfBundleShortVersionString"].is_string()) {
                version = attributes["cfBundleShortVersionString"].get<std::string>();
            } else {
                p.push_back("data.attributes.cfBundleShortVersionString is not a text");
            }
            if (attributes["cfBundleVersion"].is_string()) {
                buildNumber = attributes["cfBundleVersion"].get<std::string>();
            }
            // A value that is not a text leaves buildNumber empty, so this one test judges both
            // the type and the format.
            if (!detail::isAppleVersion(buildNumber)) {
                p.push_back("data.attributes.cfBundleVersion " + attributes["cfBundleVersion"].dump() +
                            " is not one to three period-separated non-negative integers");
            }
            expectValue(attributes["platform"], "IOS", "data.attributes.platform", p);
        }
        const Json& rel = data["relationships"];
        if (detail::expectMembers(rel, {"app"}, "data.relationships", p) &&
            detail::expectMembers(rel["app"], {"data"}, "data.relationships.app", p) &&
            detail::expectMembers(rel["app"]["data"], {"type", "id"}, "data.relationships.app.data", p)) {
            expectValue(rel["app"]["data"]["type"], "apps", "data.relationships.app.data.type", p);
            appId = rel["app"]["data"]["id"].is_string() ? rel["app"]["data"]["id"].get<std::string>() : "";
            if (!appVisible(appByAppleId(appId), provider)) {
                p.push_back("data.relationships.app.data.id \"" + appId +
                            "\" names no app under this provider");
                r.notFound = true;
            }
        }
    }
    // Searched only for a request without problems, so that appId and buildNumber are known to be
    // usable. Version and state play no part: build 42 of version 1.1 conflicts with build 42 of
    // version 1.0, even if that one FAILED.
    if (p.empty()) {
        for (const auto& b : builds) {
            if (b.appAppleId == appId && b.buildNumber == buildNumber) {
                p.push_back("a build upload for build " + buildNumber + " of app " + appId +
                            " exists already (" + b.state + ")");
                r.conflict = true;
            }
        }
    }
    if (!p.empty()) {
        refuse(*this, req, res, r);
        return;
    }
    // This fault strikes before the build is stored, so the same request can succeed later. The
    // non-JSON answer below comes after storing, and a repeat of that request meets the conflict
    // check and gets 409.
    if (on(Scenario::Http500CreateBuildUpload)) {
        detail::answerHttp500(res);
        return;
    }
    // State and platform are not set here and keep the defaults of Build.
    Build b;
    b.id = detail::newUuid();
    b.providerPublicId = provider;
    b.appAppleId = appId;
    b.version = version;
    b.buildNumber = buildNumber;
    b.createdDate = detail::nowIso8601();
    builds.push_back(b);
    if (on(Scenario::NonJsonCreateBuildUpload)) {
        detail::answerNonJson(res, 201);
        return;
    }
    const std::string base = providerBase(*this, req);
    answerApi(res, on(Scenario::CreateAnswers200) ? 200 : 201,
              Json{{"data", buildJson(b, base)}, {"links", {{"self", base + "/buildUploads/" + b.id}}}});
}

// Reserves one file of a build upload: checks the request, cuts the declared size into ranges and
// creates the storage that handlePut writes into. The mutex is held throughout, which keeps the
// pointer to the build usable from the lookup to the end.
void Impl::handleReserveFile(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Refusal r;
    checkConnect(*this, req, true, r);
    const std::string provider = req.matches[2].str();
    Problems& p = r.problems;
    File file;
    Build* build = nullptr;
    if (auto body = parseBody(req, p);
        body && detail::expectMembers(*body, {"data"}, "the body", p) &&
        detail::expectMembers((*body)["data"], {"type", "attributes", "relationships"}, "data", p)) {
        const Json& data = (*body)["data"];
        expectValue(data["type"], "buildUploadFiles", "data.type", p);
        const Json& a = data["attributes"];
        if (detail::expectMembers(a, {"assetType", "fileName", "fileSize", "uti"}, "data.attributes", p)) {
            file.assetType = a["assetType"].is_string() ? a["assetType"].get<std::string>() : "";
            // The kind of file fixes its uti: an ASSET must be an IPA and an ASSET_DESCRIPTION a
            // binary property list type, so a pair that is mixed up is reported.
            if (file.assetType == "ASSET") {
                expectValue(a["uti"], "com.apple.ipa", "data.attributes.uti", p);
            } else if (file.assetType == "ASSET_DESCRIPTION") {
                expectValue(a["uti"], "com.apple.binary-property-list", "data.attributes.uti", p);
            } else {
                p.push_back("data.attributes.assetType " + a["assetType"].dump() +
                            " is neither ASSET nor ASSET_DESCRIPTION");
            }
            if (a["fileName"].is_string() && !a["fileName"].get<std::string>().empty()) {
                file.fileName = a["fileName"].get<std::string>();
            } else {
                p.push_back("data.attributes.fileName " + a["fileName"].dump() + " is not a non-empty text");
            }
            // A size of 12.0 or "12" is refused, as neither is a JSON integer. The minimum of 1
            // makes sure that the loop below produces at least one range.
            if (a["fileSize"].is_number_integer() && a["fileSize"].get<std::int64_t>() >= 1) {
                file.declaredSize = a["fileSize"].get<std::int64_t>();
            } else {
                p.push_back("data.attributes.fileSize " + a["fileSize"].dump() +
                            " is not a positive JSON integer");
            }
            file.uti = a["uti"].is_string() ? a["uti"].get<std::string>() : "";
        }
        const Json& rel = data["relationships"];
        if (detail::expectMembers(rel, {"buildUpload"}, "data.relationships", p) &&
            detail::expectMembers(rel["buildUpload"], {"data"}, "data.relationships.buildUpload", p) &&
            detail::expectMembers(rel["buildUpload"]["data"], {"type", "id"},
                                  "data.relationships.buildUpload.data", p)) {
            expectValue(rel["buildUpload"]["data"]["type"], "buildUploads",
                        "data.relationships.buildUpload.data.type", p);
            const Json& id = rel["buildUpload"]["data"]["id"];
            build = id.is_string() ? buildById(id.get<std::string>()) : nullptr;
            if (!build || (!build->providerPublicId.empty() && build->providerPublicId != provider)) {
                p.push_back("data.relationships.buildUpload.data.id " + id.dump() +
                            " names no build upload of this provider");
                r.notFound = true;
                build = nullptr;
            }
        }
    }
    // The state is judged only for a request that is otherwise in order. The description has to be
    // reserved before the asset; reserving the asset first is a conflict and is recorded as a
    // violation.
    if (p.empty() && build) {
        if (build->state == "COMPLETE" || build->state == "FAILED") {
            p.push_back("build upload " + build->id + " is " + build->state + " and takes no more files");
            r.conflict = true;
        } else if (file.assetType == "ASSET" && build->descriptionFileId.empty()) {
            p.push_back("the ASSET is reserved before the ASSET_DESCRIPTION");
            r.conflict = true;
        }
    }
    if (!p.empty()) {
        refuse(*this, req, res, r);
        return;
    }
    const bool description = file.assetType == "ASSET_DESCRIPTION";
    // COMPLETE and FAILED were dealt with above as violations, so what arrives here is another
    // state, such as PROCESSING. The answer is sent directly, not through refuse, and so leaves no
    // violation behind.
    if (build->state != "AWAITING_UPLOAD") {
        // Not the client's fault (it may go on with a build upload in any other state); the service refuses.
        answerApiError(res, 409, "ENTITY_ERROR", "The build upload is not awaiting an upload.",
                       {"build upload " + build->id + " is " + build->state});
        return;
    }
    if (on(description ? Scenario::ReserveDescription409 : Scenario::ReserveAsset409)) {
        answerApiError(res, 409, "ENTITY_ERROR", "The file cannot be reserved.", {"conflict on demand"});
        return;
    }
    if (on(Scenario::Http500Reserve)) {
        detail::answerHttp500(res);
        return;
    }

    file.id = detail::newUuid();
    file.buildUploadId = build->id;
    file.providerPublicId = provider;
    // This secret accompanies the file's ranges: handlePut expects it in the upload token header
    // or, for a file of the public API, as the signature in the query.
    file.uploadToken = detail::randomHex(16);
    file.path = (storageDir / file.id).string();
    file.selfLink = providerBase(*this, req) + "/buildUploadFiles/" + file.id;
    // Exchanges the sandbox's own base for another host and keeps the path. The later answers
    // about this file repeat the changed link, because it is stored with the file.
    if (on(Scenario::ForeignSelfLink)) {
        file.selfLink = "https://connect.attacker.example" + file.selfLink.substr(baseUrl().size());
    }
    // Cuts the file into ranges without gaps, the last one taking the remainder: a declared size
    // of 25 with a rangeSize of 10 gives offset 0 length 10, offset 10 length 10 and offset 20
    // length 5. rangeSize must be positive, or offset would not advance.
    for (std::int64_t offset = 0; offset < file.declaredSize; offset += options.rangeSize) {
        file.ranges.push_back({offset, std::min(options.rangeSize, file.declaredSize - offset), false});
    }
    // In the example of 25 bytes the last range grows from 5 to 1029 bytes. The longer length is
    // handed to the client and is also the one that handlePut expects.
    if (!description && on(Scenario::RangeOutsideFile) && !file.ranges.empty()) {
        file.ranges.back().length += 1024; // the last range reaches past the end
    }
    // Creates the file empty right away, because handlePut opens it for reading and writing, a
    // mode that does not create a missing file.
    std::ofstream(file.path, std::ios::binary | std::ios::trunc);
    (description ? build->descriptionFileId : build->assetFileId) = file.id;
    // The build now refers to this file. Reserving the same kind again moves that reference to the
    // newer file, while the older entry stays in files.
    files[file.id] = file;
    if (on(Scenario::NonJsonReserve)) {
        detail::answerNonJson(res, 201);
        return;
    }
    const bool answer200 = on(description ? Scenario::ReserveDescription200 : Scenario::ReserveAsset200);
    answerApi(res, answer200 ? 200 : 201,
              Json{{"data", fileJson(file)}, {"links", {{"self", file.selfLink}}}});
}

// Takes one range of a file. What it needs is copied under the mutex, the body is read without it,
// and the mutex is taken again to judge and answer. A PUT with problems is normally read to the
// end as well, so that the client can receive the 400 with its reasons.
void Impl::handlePut(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
    std::unique_lock lock(mutex);
    Problems p;
    const std::string fileId = req.matches[1].str();
    // std::stoul throws on text that does not begin with a number, so the route's pattern has to
    // capture digits.
    const std::size_t part = std::stoul(req.matches[2].str());
    Range range;
    // Stays empty when the request names no range that can be written. Further down, a path that
    // is not empty means that range holds real values and that bytes may be credited to the part.
    std::string path;
    auto f = files.find(fileId);
    if (f == files.end()) {
        p.push_back("no reserved file has the id " + fileId);
    } else if (f->second.committed) {
        p.push_back("file " + fileId + " is committed already");
    } else if (part < 1 || part > f->second.ranges.size()) {
        p.push_back("file " + fileId + " has no upload operation " + std::to_string(part));
    } else {
        // Copies, not references: the entry in files can change once the mutex is released.
        range = f->second.ranges[part - 1];
        path = f->second.path;
        if (f->second.publicApi) {
            // A pre-signed address: its signature is in the query, and no token goes with it.
            if (req.get_param_value("signature") != f->second.uploadToken) {
                p.push_back("the pre-signed address lost its signature");
            }
            if (req.has_header("Authorization")) {
                p.push_back("the range carries an Authorization header; pre-signed addresses take none");
            }
            // The first range sent to a pre-signed address copies tokensSeen into
            // tokensExpiredMidRun; the flag keeps later ranges from doing it again.
            if (on(Scenario::ApiTokenExpiresMidRun) && !midRunExpiryDone) {
                tokensExpiredMidRun = tokensSeen;
                midRunExpiryDone = true;
            }
        } else {
            detail::expectHeader(req, std::string(uploadTokenHeader), f->second.uploadToken, p);
            detail::expectHeader(req, std::string(uploadPartHeader), std::to_string(part), p);
        }
        detail::expectHeader(req, "Content-Type", "application/octet-stream", p);
        detail::expectHeader(req, "Content-Length", std::to_string(range.length), p);
    }
    if (req.has_header("Transfer-Encoding")) {
        p.push_back("the range is sent with Transfer-Encoding " + req.get_header_value("Transfer-Encoding"));
    }
    // The fault this PUT meets, if any, kept as a flag and a value that are both always set: GCC 12 at -O2
    // takes comparisons with an optional made by `ok ? value : nullopt` for reads of an unset value.
    bool faulted = false;
    PartFault fault = PartFault::Reset;
    // A PUT that is already at fault does not ask for a planned fault, so it does not use one up.
    if (p.empty()) {
        if (const std::optional<PartFault> taken = takePartFault(fileId, part)) {
            faulted = true;
            fault = *taken;
        }
    }
    const auto faultIs = [faulted, fault](PartFault kind) { return faulted && fault == kind; };
    const bool cut = on(Scenario::PutCloseMidBody) || faultIs(PartFault::Reset);
    const bool stall = on(Scenario::PutStall);
    // Remembered before the mutex is released, so that a release during the transfer still counts:
    // the waits below compare stallReleases with this value.
    const std::uint64_t releases = stallReleases;
    // The first match wins, so a scenario for 403 or 500 hides a planned 503, and a planned fault
    // in turn hides the 204 scenario.
    const int status = on(Scenario::Put403) || faultIs(PartFault::Status403)   ? 403
                       : on(Scenario::Put500) || faultIs(PartFault::Status500) ? 500
                       : faultIs(PartFault::Status503)                         ? 503
                       : faultIs(PartFault::Status408)                         ? 408
                       : faultIs(PartFault::Status429)                         ? 429
                       : on(Scenario::Put204)                                  ? 204
                                                                               : 200;
    const auto partKey = std::make_pair(fileId, part);
    if (p.empty()) {
        ++parts[partKey].puts;
    }
    // Reading the body lasts as long as the client takes to send it. Holding the mutex meanwhile
    // would block the other handlers and any ranges sent in parallel.
    lock.unlock();

    std::int64_t received = 0;
    auto connectionNext = std::chrono::steady_clock::time_point{};
    // Called for each piece of the body. The guard ends with the inner block, before pace is
    // called, so slowing down this connection does not keep others from the mutex.
    const auto count = [&](std::size_t n) {
        received += static_cast<std::int64_t>(n);
        if (!path.empty()) {
            std::lock_guard guard(mutex);
            parts[partKey].bytes += static_cast<std::int64_t>(n);
        }
        pace(n, connectionNext);
    };
    if (faultIs(PartFault::Stall)) {
        // Not a byte is read: the client's writes stop, and its watchdog is what ends the wait.
        lock.lock();
        ++stalledPuts;
        pause(lock, options.stallMs, [&] { return stallReleases != releases; });
        --stalledPuts;
        lock.unlock();
        cutConnection(req, boundPort);
        return;
    }
    // Stops at the first piece that brings the total to half the range or more: with a length of
    // 1000 and pieces of 400, the second piece ends it at 800. Nothing is stored. A PUT with
    // problems is not cut, so that its 400 gets through.
    if (cut && p.empty()) {
        reader([&](const char*, std::size_t n) {
            count(n);
            return received < range.length / 2;
        });
        detail::setStreamedBodySize(static_cast<std::size_t>(received));
        cutConnection(req, boundPort);
        return;
    }
    std::fstream out;
    // The deleter frees the digest context on each way out of the function, including the early
    // return when the client has gone.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    if (p.empty()) {
        // Opened without truncation, which keeps the ranges already stored. Writing starts at the
        // range's own offset, so the ranges of a file can arrive in any order.
        out.open(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(range.offset);
    }
    const bool whole = reader([&](const char* data, std::size_t n) {
        // Bytes beyond the range's length are counted but neither hashed nor written, so an
        // oversized body cannot spill into the next range. With a length of 1000, 900 received and
        // a piece of 300, take is 100 and the count becomes 1200, which is reported below.
        if (received < range.length) {
            const auto take = std::min<std::int64_t>(static_cast<std::int64_t>(n), range.length - received);
            EVP_DigestUpdate(digest.get(), data, static_cast<std::size_t>(take));
            if (out.is_open()) {
                out.write(data, static_cast<std::streamsize>(take));
            }
        }
        // Must come after the block above, which needs the total as it was before this piece.
        count(n);
        return true;
    });
    detail::setStreamedBodySize(static_cast<std::size_t>(received));
    if (!whole) {
        return; // the client went away mid-body (it gave the part up): nothing to answer or judge
    }
    std::string sha;
    {
        unsigned char raw[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), raw, &length);
        sha = detail::toHex(std::string_view(reinterpret_cast<const char*>(raw), length));
    }
    if (p.empty() && received == range.length) {
        // A part may be sent again, but only with the same bytes.
        std::lock_guard guard(mutex);
        // An empty digest means that the part arrives for the first time. It is stored even if the
        // answer will be a refusal such as 503, so the client's next attempt is compared with it.
        // After a mismatch the newer digest takes its place.
        std::string& previous = parts[partKey].sha256;
        if (!previous.empty() && previous != sha) {
            p.push_back("part " + std::to_string(part) + " of file " + fileId +
                        " was sent again with other bytes");
        }
        previous = sha;
    }
    if (out.is_open()) {
        // Closing writes out what is still buffered, so the stream is tested after it; an earlier
        // failed write also still shows in the stream's state.
        out.close();
        if (!out) {
            p.push_back("the sandbox could not store the range");
        }
    }
    // A path is present only if the range was found, so a PUT for an unknown file or part is not
    // also blamed for its length.
    if (!path.empty() && received != range.length) {
        p.push_back("the range's body is " + std::to_string(received) + " bytes, the operation's length is " +
                    std::to_string(range.length));
    }
    lock.lock();
    if (!p.empty()) {
        addViolations(req, p);
        res.status = 400;
        res.set_header("Connection", "close");
        std::string text;
        for (const auto& s : p) {
            text += s + "\n";
        }
        res.set_content(text, "text/plain");
        return;
    }
    // The refusal comes after the body was read and written to storage, but the range is not
    // marked as received. The client has to send it again before handleCommit accepts the file.
    if (const RangeRefusal* refusal = rangeRefusal(status)) {
        res.status = status;
        if (refusal->closes) {
            res.set_header("Connection", "close");
        }
        if (refusal->retryAfter) {
            res.set_header("Retry-After", refusal->retryAfter);
        }
        res.set_content(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") +
                            refusal->code + "</Code><Message>" + refusal->message + "</Message></Error>",
                        "application/xml");
        return;
    }
    // Unlike the planned stall above, this one reads the whole body first and then holds back the
    // answer. stalledPuts counts the requests that are waiting at the moment.
    if (stall) {
        ++stalledPuts;
        pause(lock, options.stallMs, [&] { return stallReleases != releases; });
        --stalledPuts;
    }
    pause(lock, options.putDelayMs, nullptr);
    // The file is looked up anew because the mutex was free while the body was read. Only a 200
    // marks the range as received: after the 204 scenario handleCommit still counts it as missing.
    if (auto it = files.find(fileId); it != files.end() && status == 200) {
        it->second.ranges[part - 1].received = true;
    }
    res.status = status;
    res.set_header("ETag", "\"" + detail::randomHex(16) + "\"");
}

// Accepts the commit of one file once its ranges have arrived and leaves the judging of the
// contents to finishCommit. Repeating the commit of a committed file skips both and returns the
// same file again.
void Impl::handleCommit(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Refusal r;
    checkConnect(*this, req, true, r);
    Problems& p = r.problems;
    const std::string fileId = req.matches[3].str();
    if (auto body = parseBody(req, p);
        body && detail::expectMembers(*body, {"data"}, "the body", p) &&
        detail::expectMembers((*body)["data"], {"id", "type", "attributes"}, "data", p)) {
        const Json& data = (*body)["data"];
        expectValue(data["id"], fileId, "data.id", p);
        expectValue(data["type"], "buildUploadFiles", "data.type", p);
        // Only the JSON value true passes; the number 1 and the text "true" compare as unequal.
        if (detail::expectMembers(data["attributes"], {"uploaded"}, "data.attributes", p) &&
            data["attributes"]["uploaded"] != true) {
            p.push_back("data.attributes.uploaded is " + data["attributes"]["uploaded"].dump() +
                        ", expected true");
        }
    }
    auto f = files.find(fileId);
    if (f == files.end() || f->second.providerPublicId != req.matches[2].str()) {
        p.push_back("no reserved file has the id " + fileId + " under this provider");
        r.notFound = true;
    } else if (!f->second.committed) {
        int received = 0;
        for (const auto& range : f->second.ranges) {
            received += range.received ? 1 : 0;
        }
        // Counts the ranges that were answered with 200. With two of three the problem reads "2 of
        // its 3 ranges" and the answer is 409.
        if (received != static_cast<int>(f->second.ranges.size())) {
            p.push_back("file " + f->second.fileName + " is committed after " + std::to_string(received) +
                        " of its " + std::to_string(f->second.ranges.size()) + " ranges");
            r.conflict = true;
        }
    }
    if (!p.empty()) {
        refuse(*this, req, res, r);
        return;
    }
    // Comes before finishCommit, so the file stays uncommitted and the client can try again. The
    // non-JSON answer below comes after it, when the commit has already taken effect.
    if (on(Scenario::Http500Commit)) {
        detail::answerHttp500(res);
        return;
    }
    if (!f->second.committed) {
        // finishCommit locks the mutex itself and would wait for this thread forever if it were
        // still held here.
        lock.unlock();
        finishCommit(fileId);
        lock.lock();
    }
    if (on(Scenario::NonJsonCommit)) {
        detail::answerNonJson(res, 200);
        return;
    }
    // Looked up again after the mutex was released, and thus includes the results that
    // finishCommit stored.
    const File& file = files.at(fileId);
    answerApi(res, on(Scenario::Commit201) ? 201 : 200,
              Json{{"data", fileJson(file)}, {"links", {{"self", file.selfLink}}}});
}

// Reading the state is also what moves it on: processing time is counted in reads, not in seconds.
void Impl::handleBuildUploadRead(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    Refusal r;
    checkConnect(*this, req, false, r);
    const std::string provider = req.matches[2].str();
    Build* build = buildById(req.matches[3].str());
    // An unknown id is reported only if the headers were in order, so a request with bad headers
    // is judged by those alone.
    if (r.problems.empty() && !r.unauthorized &&
        (!build || (!build->providerPublicId.empty() && build->providerPublicId != provider))) {
        r.problems.push_back("no build upload has the id " + req.matches[3].str() + " under this provider");
        r.notFound = true;
    }
    // An expired token leaves problems empty, so unauthorized has to be tested too.
    if (!r.problems.empty() || r.unauthorized) {
        refuse(*this, req, res, r);
        return;
    }
    // With processingReadsLeft at 2, the first two reads show PROCESSING and the third shows the
    // outcome. A build without an outcome stays in PROCESSING however often it is read.
    if (build->state == "PROCESSING" && !build->outcome.empty()) {
        if (build->processingReadsLeft > 0) {
            --build->processingReadsLeft; // this read still sees PROCESSING
        } else {
            build->state = build->outcome;
        }
    }
    const std::string base = providerBase(*this, req);
    answerApi(
        res, 200,
        Json{{"data", buildJson(*build, base)}, {"links", {{"self", base + "/buildUploads/" + build->id}}}});
    // Has to follow answerApi, because trickle takes over the body and content type that were set
    // there.
    if (on(Scenario::TrickleStateRead)) {
        trickle(res);
    }
}

// Reassembles a committed file and judges it; called without the lock (hashing a large IPA takes a while).
void Impl::finishCommit(const std::string& fileId) {
    std::unique_lock lock(mutex);
    const File snapshot = files.at(fileId);
    std::string assetFileName;
    // Remains -1 while no asset is reserved, which is possible because the description is reserved
    // first. The comparisons with the asset's size and name are then skipped.
    std::int64_t assetSize = -1;
    std::optional<std::string> version;
    std::string bundleId;
    if (Build* b = buildById(snapshot.buildUploadId)) {
        version = b->version;
        if (!b->assetFileId.empty()) {
            assetFileName = files.at(b->assetFileId).fileName;
            assetSize = files.at(b->assetFileId).declaredSize;
        }
        if (const App* app = appByAppleId(b->appAppleId)) {
            bundleId = app->bundleId;
        }
    }
    // Expected hashes are found by file name. Without an entry the text stays empty, and the hash
    // is computed but not compared.
    const auto expected = expectedSha256.find(snapshot.fileName);
    const std::string expectedSha = expected == expectedSha256.end() ? "" : expected->second;
    lock.unlock();

    Problems p;
    std::int64_t size = 0;
    const std::string sha = detail::sha256OfFile(snapshot.path, &size);
    if (size != snapshot.declaredSize) {
        p.push_back("reassembled " + std::to_string(size) + " bytes, declared " +
                    std::to_string(snapshot.declaredSize));
    }
    if (!expectedSha.empty() && sha != expectedSha) {
        p.push_back("SHA-256 " + sha + " differs from the expected " + expectedSha);
    }
    if (snapshot.assetType == "ASSET_DESCRIPTION" && size <= maxDescriptionBytes) {
        std::ifstream in(snapshot.path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        const auto plist = detail::readXmlPlist(bytes, error);
        if (!plist) {
            p.push_back("the asset description is not an XML property list: " + error);
        } else {
            // If the top level is not a dictionary or the key is absent, meta becomes null and the
            // member check below reports it, so no separate test is needed.
            const Json meta = plist->is_object() ? plist->value("product-metadata", Json()) : Json();
            // Kept apart from p so that the findings about the description can be given a common
            // prefix before they join the others.
            Problems shape;
            if (detail::expectMembers(meta, {"archive-bytes", "file-name", "packages"}, "product-metadata",
                                      shape)) {
                if (assetSize >= 0 && meta["archive-bytes"] != assetSize) {
                    shape.push_back("archive-bytes " + meta["archive-bytes"].dump() +
                                    " differs from the ASSET's fileSize " + std::to_string(assetSize));
                }
                if (!assetFileName.empty() && meta["file-name"] != assetFileName) {
                    shape.push_back("file-name " + meta["file-name"].dump() +
                                    " differs from the ASSET's fileName \"" + assetFileName + "\"");
                }
                const Json& packages = meta["packages"];
                // The order of the tests matters: the array and its size are checked before
                // element 0 is read, and the package is known to be an object before its bundles
                // are looked at.
                if (!packages.is_array() || packages.size() != 1 || !packages[0].is_object() ||
                    !packages[0].contains("bundles") || !packages[0]["bundles"].is_array() ||
                    packages[0]["bundles"].size() != 1) {
                    shape.push_back("packages is not one package with one bundle");
                } else {
                    const Json& bundle = packages[0]["bundles"][0];
                    if (detail::expectMembers(bundle,
                                              {"CFBundleShortVersionString", "CFBundleVersion", "Info.plist",
                                               "bundle-identifier", "platform-display-name"},
                                              "the bundle", shape)) {
                        if (!bundleId.empty() && bundle["bundle-identifier"] != bundleId) {
                            shape.push_back("bundle-identifier " + bundle["bundle-identifier"].dump() +
                                            " is not the app's \"" + bundleId + "\"");
                        }
                        if (version && bundle["CFBundleShortVersionString"] != *version) {
                            shape.push_back("CFBundleShortVersionString " +
                                            bundle["CFBundleShortVersionString"].dump() +
                                            " is not the build upload's \"" + *version + "\"");
                        }
                        if (bundle["platform-display-name"] != "iOS App") {
                            shape.push_back("platform-display-name is not \"iOS App\"");
                        }
                        if (!bundle["Info.plist"].is_object() || !bundle["Info.plist"].contains("content") ||
                            !bundle["Info.plist"]["content"].is_object()) {
                            shape.push_back("Info.plist holds no \"content\" dictionary");
                        }
                    }
                }
            }
            for (const auto& s : shape) {
                p.push_back("asset description: " + s);
            }
        }
    }

    lock.lock();
    File& file = files.at(fileId);
    // The mutex was free during the hashing, so two commits of the same file can both get this
    // far. The first to lock stores its result and the second drops its own, which prevents double
    // violations and a second verdict.
    if (file.committed) {
        return;
    }
    file.committed = true;
    file.reassembledSize = size;
    file.sha256 = sha;
    file.matches = p.empty();
    for (const auto& s : p) {
        file.problem += (file.problem.empty() ? "" : "; ") + s;
        violations.push_back("commit of " + file.fileName + ": " + s);
    }
    Build* b = buildById(file.buildUploadId);
    // The build is settled once, when both files are reserved and, as tested below, committed. The
    // first of the two commits leaves here or at the next test, whichever file it concerns.
    if (!b || b->finished || b->assetFileId.empty() || b->descriptionFileId.empty()) {
        return;
    }
    const File& asset = files.at(b->assetFileId);
    const File& description = files.at(b->descriptionFileId);
    if (!asset.committed || !description.committed) {
        return;
    }
    const bool good = asset.matches == true && description.matches == true;
    // The scenario forces FAILED even if both files match. In that case the errors come from
    // addProcessingFailure alone, since the mismatch entry is added only if a file is not good.
    b->outcome = good && !on(Scenario::ProcessingFails) ? "COMPLETE" : "FAILED";
    if (!good) {
        b->outcomeErrors.push_back(Json{{"code", "SANDBOX.FILE_MISMATCH"},
                                        {"description", "the files differ from what was declared"}});
    }
    if (on(Scenario::ProcessingFails)) {
        addProcessingFailure(*b);
    }
    if (on(Scenario::HugeIssueList)) {
        addManyWarnings(*b);
    }
    b->processingReadsLeft = options.processingReads;
    // With processingReads at 0 the outcome shows at once; otherwise handleBuildUploadRead counts
    // the reads down and then switches the state.
    b->state = b->processingReadsLeft > 0 ? "PROCESSING" : b->outcome;
    b->finished = true;
    if (on(Scenario::TokenExpiresAfterCommit)) {
        for (auto t = tokens.begin(); t != tokens.end();) {
            // The key is copied before erase destroys the entry, and erase returns the next
            // position, so the loop goes on correctly. From here on checkConnect treats these
            // cookies as expired, not as unknown.
            expiredTokens.insert(t->first);
            t = tokens.erase(t);
        }
    }
    // The verdict speaks of the files alone: it follows good, not the outcome, so it can say
    // COMPLETE for a build that the ProcessingFails scenario turns into FAILED.
    std::string line = "verdict: build " + b->buildNumber + " (" + b->version.value_or("") + ") of app " +
                       b->appAppleId + ": " + (good ? "COMPLETE" : "FAILED");
    for (const File* x : {&description, &asset}) {
        line += "; " + x->fileName + " " + std::to_string(x->reassembledSize.value_or(0)) + "/" +
                std::to_string(x->declaredSize) + " bytes sha256 " + x->sha256 +
                (x->matches == true ? " matches" : " MISMATCH (" + x->problem + ")");
    }
    b->verdictLine = line;
    // The listener is copied under the mutex and called after its release, so it may call back
    // into the server without blocking itself.
    const auto listener = buildFinished;
    lock.unlock();
    if (listener) {
        listener(line);
    }
}

// A list of Apple's warnings far longer than any real one, each different from the others: 90,000
// of them, about 3.5 MB, as many as the client's 4 MiB answer cap lets through.
void Impl::addManyWarnings(Build& b) {
    // The codes run from ITMS-10000 to ITMS-99999, five digits throughout, so the entries have
    // equal length. One takes 39 bytes and a comma, which makes 3,600,000 bytes in total, below
    // the 4,194,304 of 4 MiB.
    for (int i = 0; i < 90000; ++i) {
        b.outcomeWarnings.push_back(
            Json{{"code", "ITMS-" + std::to_string(10000 + i)}, {"description", "x"}});
    }
}

// Sends an answer already made one byte every half second (ends early when the server stops or the
// client goes away).
void Impl::trickle(httplib::Response& res) {
    // The body is moved into shared storage because the provider below runs after the handler has
    // returned; the lambda's copy of the pointer keeps it alive until the sending ends.
    auto body = std::make_shared<std::string>(std::move(res.body));
    const std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.set_content_provider(body->size(), type,
                             [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 {
                                     // The mutex is held for the pause and the look at stopping,
                                     // and released before the write, which may block on a slow
                                     // client. At half a second per byte, an answer of 600 bytes
                                     // takes about five minutes.
                                     std::unique_lock lock(mutex);
                                     pause(lock, 500, nullptr);
                                     if (stopping) {
                                         return false;
                                     }
                                 }
                                 return sink.write(body->data() + offset, 1);
                             });
}

// What Apple says of a build that its processing rejects: two errors and a warning with their codes.
void Impl::addProcessingFailure(Build& b) {
    b.outcomeErrors.push_back(
        Json{{"code", "ITMS-90186"},
             {"description", "Invalid Pre-Release Train. The train version '" + b.version.value_or("1.0") +
                                 "' is closed for new build submissions"}});
    b.outcomeErrors.push_back(Json{{"code", "ITMS-90062"},
                                   {"description", "This bundle is invalid. The value for key "
                                                   "CFBundleShortVersionString must contain a higher version "
                                                   "than that of the previously approved version."}});
    b.outcomeWarnings.push_back(Json{
        {"code", "ITMS-90725"}, {"description", "SDK version issue. This app was built with an older SDK."}});
}

} // namespace sandbox
