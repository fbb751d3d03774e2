/*
 * Answers the JSON-RPC calls of a simulated app upload service, checking each request strictly
 * before replying. A client first authenticates with the producer service, which opens a session
 * under a shared secret; its lookup and token calls to the software service must then carry that
 * session's id, a digest made with the secret and the same correlation key. Sessions, used
 * correlation keys and issued tokens are server state shared between requests, read and changed
 * under one mutex. Protocol violations are gathered and refused first, then the switched-on fault
 * scenarios get their turn, and what is left receives a normal answer.
 */
#include "SandboxImpl.h"

namespace sandbox {

namespace {

// The two values differ in the space after the semicolon. Producer requests are checked against
// the first and software requests against the second, while JSON-RPC replies of both services go
// out with the second.
const std::string producerContentType = "application/json;charset=UTF-8";
const std::string softwareContentType = "application/json; charset=UTF-8";
const std::string osIdentifier =
    "Mac OS X 12.7.6 (x86_64); jvm=21.0.5+11-iTunesOpenJDK-1; jre=21.0.5+11-iTunesOpenJDK-1";
const std::string tokenCookieName = "sandbox_ds_token";
// Headers that belong to an open session. A producer call must carry none of them, since it is the
// call that creates the session.
const char* const sessionHeaders[] = {"x-request-id", "x-session-id", "x-session-version",
                                      "x-session-digest"};

// The faults that every method can simulate, so that one sequence of checks serves all three. The
// members share one type and are filled by position in faultsFor, so a changed order would compile
// and silently swap scenarios.
struct RpcFaults {
    Scenario http500;
    Scenario nonJson;
    Scenario rpcError;
    Scenario noResult;
};

// Maps a method name to its own set of scenarios, which lets a test break one call and leave the
// others working. An unknown or empty name gives nullopt.
std::optional<RpcFaults> faultsFor(const std::string& method) {
    using S = Scenario;
    if (method == "authenticateForSession") {
        return RpcFaults{S::Http500Authenticate, S::NonJsonAuthenticate, S::AuthRpcError, S::AuthNoResult};
    }
    if (method == "lookupSoftwareForBundleId") {
        return RpcFaults{S::Http500Lookup, S::NonJsonLookup, S::LookupRpcError, S::LookupNoResult};
    }
    if (method == "generateAppleConnectToken") {
        return RpcFaults{S::Http500Token, S::NonJsonToken, S::TokenRpcError, S::TokenNoResult};
    }
    return std::nullopt;
}

void answerJson(httplib::Response& res, const Json& body) {
    res.status = 200;
    res.set_content(body.dump(), softwareContentType);
}

void answerResult(httplib::Response& res, const Json& id, Json result) {
    answerJson(res, Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// A JSON-RPC error still travels with HTTP status 200, because it goes through answerJson; clients
// have to look at the body to notice it.
void answerError(httplib::Response& res, const Json& id, int code, const std::string& message) {
    answerJson(res,
               Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}});
}

// Tells a missing or non-string member apart from a wrong value. The message for a wrong value
// quotes what was received, so passwords are compared through textOf instead.
void expectText(const Json& params, const std::string& name, const std::string& expected,
                Problems& problems) {
    const auto it = params.find(name);
    if (it == params.end() || !it->is_string()) {
        problems.push_back("params." + name + " is not a text (expected \"" + expected + "\")");
    } else if (it->get<std::string>() != expected) {
        problems.push_back("params." + name + " is \"" + it->get<std::string>() + "\", expected \"" +
                           expected + "\"");
    }
}

// Yields an empty string when the member is absent or not a string, where get would throw on a
// wrong type.
std::string textOf(const Json& params, const std::string& name) {
    const auto it = params.find(name);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a refusal by the service itself. It is sent as a JSON-RPC result with Success false, not
// as an error member, so a client has to tell both kinds of failure apart.
Json errorResult(int code, const std::string& message) {
    return Json{{"Success", false}, {"ErrorCode", code}, {"ErrorMessage", message}};
}

} // namespace

// The producer flag selects the expected content type, the permitted methods and the session
// rules. Checks append to problems instead of returning, so one bad request reports all that was
// found wrong with it; nothing below the refusal runs unless the list is empty.
void SandboxServer::Impl::handleRpc(const httplib::Request& req, httplib::Response& res, bool producer) {
    Problems problems;
    detail::expectHeader(req, "User-Agent", std::string(transporterUserAgent), problems);
    detail::expectHeader(req, "Content-Type", producer ? producerContentType : softwareContentType, problems);
    // An absent header reads as an empty string, which the later comparisons with key rely on.
    const std::string key = req.get_header_value("x-tx-correlation-key");
    if (!req.has_header("x-tx-correlation-key")) {
        problems.push_back("header x-tx-correlation-key is missing");
    } else if (!detail::isCorrelationKey(key)) {
        problems.push_back("x-tx-correlation-key \"" + key +
                           "\" is not a lower-case version-4 UUID followed by -0001");
    }

    Json body;
    // Starts as null so that the error replies have an id to echo even when the body could not be
    // read.
    Json id = nullptr;
    std::string method;
    Json params = Json::object();
    try {
        body = Json::parse(req.body);
    } catch (const std::exception&) {
        // The body stays null after a failed parse, so the checks on its shape are passed over and
        // the failure is reported once.
        problems.push_back("the body is not JSON");
    }
    if (body.is_object()) {
        if (body.contains("id")) {
            id = body["id"];
        }
        detail::expectMembers(body, {"jsonrpc", "method", "id", "params"}, "the body", problems);
        if (body.value("jsonrpc", Json()) != "2.0") {
            problems.push_back("\"jsonrpc\" is not \"2.0\"");
        }
        if (body.contains("method") && body["method"].is_string()) {
            method = body["method"].get<std::string>();
        } else {
            problems.push_back("\"method\" is not a text");
        }
        // An absent id is still null here, fails the string test and shows up as null in the
        // message.
        if (!id.is_string() || !detail::isRequestId(id.get<std::string>())) {
            problems.push_back("\"id\" " + id.dump() + " is not a request id of the form yyyyMMddHHmmss-SSS");
        }
        if (body.contains("params") && body["params"].is_object()) {
            params = body["params"];
        } else {
            problems.push_back("\"params\" is not a JSON object");
        }
        // Serialising the parsed body again has to give the received bytes exactly. A single space
        // after a colon, as in {"id": "x"}, is already a violation.
        if (body.dump() != req.body) {
            problems.push_back("the body is not compact JSON text: expected " + body.dump());
        }
    } else if (!body.is_discarded() && !body.is_null()) {
        problems.push_back("the body is not a JSON object");
    }
    // Without a method name from the body there is nothing to compare the header with, and that
    // lack has been reported already.
    if (!method.empty()) {
        detail::expectHeader(req, "x-tx-method", method, problems);
    }

    const bool producerMethod = method == "authenticateForSession";
    const bool softwareMethod =
        method == "lookupSoftwareForBundleId" || method == "generateAppleConnectToken";
    // Each service refuses the other's methods: authenticateForSession sent to the software
    // service is a violation, although the method itself is known.
    if (!method.empty() && !(producer ? producerMethod : softwareMethod)) {
        problems.push_back("method \"" + method + "\" is not offered by the " +
                           std::string(producer ? "producer" : "software") + " service");
    }

    // Parsing needed no shared state, so the lock starts here and is held to the end of the call.
    // It is a unique_lock because the stall scenario hands it to pause.
    std::unique_lock lock(mutex);
    const Session* session = nullptr;
    if (producer) {
        for (const char* h : sessionHeaders) {
            if (req.has_header(h)) {
                problems.push_back(std::string("the producer call carries the session header ") + h);
            }
        }
    } else if (!req.has_header("x-session-id")) {
        problems.push_back("software call without a session: header x-session-id is missing");
    } else {
        const std::string sessionId = req.get_header_value("x-session-id");
        auto s = sessions.find(sessionId);
        if (s == sessions.end()) {
            problems.push_back("x-session-id names no open session");
        } else {
            session = &s->second;
        }
        detail::expectHeader(req, "x-session-version", "2", problems);
        const std::string requestId = req.get_header_value("x-request-id");
        if (!req.has_header("x-request-id")) {
            problems.push_back("header x-request-id is missing");
        } else if (!id.is_string() || requestId != id.get<std::string>()) {
            problems.push_back("x-request-id \"" + requestId + "\" differs from the body's id " + id.dump());
        }
        if (session) {
            // The digest covers session id, body hash, request id and shared secret, joined in
            // that order without separators. The inner hash goes in as returned by md5Raw; hex is
            // applied to the outer one alone. Since the body is hashed as received, any changed
            // byte alters the result.
            const std::string expected = detail::toHex(
                detail::md5Raw(sessionId + detail::md5Raw(req.body) + requestId + session->sharedSecret));
            if (!req.has_header("x-session-digest")) {
                problems.push_back("header x-session-digest is missing");
            } else if (req.get_header_value("x-session-digest") != expected) {
                problems.push_back("x-session-digest is not the digest of this body, request id and session");
            }
            // A missing key was reported above, so this compares just a key that was sent. All
            // calls of a session must repeat the key it was authenticated with.
            if (req.has_header("x-tx-correlation-key") && key != session->correlationKey) {
                problems.push_back("x-tx-correlation-key \"" + key +
                                   "\" differs from the key the session was opened with (\"" +
                                   session->correlationKey + "\")");
            }
        }
    }

    // Null for producer calls and for software calls without a known session. The latter have
    // already recorded a problem, so they are refused before the answering code dereferences the
    // account or session.
    const Account* acct = session ? account(session->account) : nullptr;
    if (method == "authenticateForSession") {
        // The member check guards the block because operator[] on a non-const Json object would
        // insert a null for an absent key.
        if (detail::expectMembers(params, {"Username", "Password", "IncludeProviderPublicId"}, "params",
                                  problems)) {
            if (!params["Username"].is_string() || !params["Password"].is_string()) {
                problems.push_back("params.Username and params.Password must be texts");
            }
            if (params["IncludeProviderPublicId"] != true) {
                problems.push_back("params.IncludeProviderPublicId is not the boolean true");
            }
        }
        // A malformed key has its own message, so reuse is tested just for well-formed ones.
        if (detail::isCorrelationKey(key) && usedCorrelationKeys.count(key) != 0) {
            problems.push_back("x-tx-correlation-key \"" + key + "\" was already used by an earlier run");
        }
        // The key is spent even when this call is refused or answered with a simulated fault. A
        // client that authenticates again after an HTTP 500 therefore needs a fresh key.
        usedCorrelationKeys.insert(key);
    } else if (method == "lookupSoftwareForBundleId") {
        if (detail::expectMembers(params, {"Application", "ApplicationBundleId", "BundleId", "Version"},
                                  "params", problems)) {
            expectText(params, "Application", "altool", problems);
            expectText(params, "ApplicationBundleId", "com.apple.itunes.altool", problems);
            expectText(params, "Version", "4.0.1 (1182)", problems);
            if (!params["BundleId"].is_string()) {
                problems.push_back("params.BundleId is not a text");
            }
        }
    } else if (method == "generateAppleConnectToken") {
        if (detail::expectMembers(params,
                                  {"Application", "BaseVersion", "Version", "ItcProviderName",
                                   "iTMSTransporterMode", "OSIdentifier", "TransporterArguments",
                                   "correlationKey", "correlationKeySource", "Username", "Password"},
                                  "params", problems)) {
            expectText(params, "Application", "iTMSTransporter", problems);
            expectText(params, "BaseVersion", "4.2.0", problems);
            expectText(params, "Version", "4.2.0", problems);
            expectText(params, "iTMSTransporterMode", "upload", problems);
            expectText(params, "OSIdentifier", osIdentifier, problems);
            expectText(params, "correlationKeySource", "iTMSTransporter", problems);
            // The key appears twice in a token request, in the header and in the params, and both
            // must agree.
            expectText(params, "correlationKey", key, problems);
            if (acct) {
                expectText(params, "Username", acct->appleId, problems);
                // A secret is judged, never quoted: violation lines end up in logs.
                if (textOf(params, "Password") != acct->appSpecificPassword) {
                    problems.push_back("params.Password is not the account's app-specific password");
                }
                // An account without providers has no short name to compare with, so any
                // ItcProviderName passes here.
                if (!acct->providers.empty()) {
                    expectText(params, "ItcProviderName", acct->providers.front().shortName, problems);
                }
                const std::string args = textOf(params, "TransporterArguments");
                const std::string head = "-m upload -u " + acct->appleId +
                                         " -p **hidden value** -asc_provider " +
                                         textOf(params, "ItcProviderName") + " -assetFile ";
                // rfind at position 0 is a prefix test. The description switch is searched from
                // the end of the prefix, so "a.ipa -assetDescription b.plist" after it passes
                // whatever the two paths are.
                if (args.rfind(head, 0) != 0 ||
                    args.find(" -assetDescription ", head.size()) == std::string::npos) {
                    problems.push_back("params.TransporterArguments \"" + args + "\" is not of the form \"" +
                                       head + "<ipa> -assetDescription <plist>\"");
                }
                // Searching for an empty string succeeds at position 0, so without the first
                // condition an account with an empty password would fail on any arguments.
                if (!acct->appSpecificPassword.empty() &&
                    args.find(acct->appSpecificPassword) != std::string::npos) {
                    problems.push_back("params.TransporterArguments contains the password");
                }
            }
        }
    }

    // Every problem is recorded, but the client is told just the first.
    if (!problems.empty()) {
        addViolations(req, problems);
        answerError(res, id, -32600, "Invalid Request: " + problems.front());
        return;
    }
    const auto faults = faultsFor(method);
    // Any non-empty name that this service does not offer was refused above, so an empty method
    // name is what leads here.
    if (!faults) {
        answerError(res, id, -32601, "Method not found");
        return;
    }
    // The order of these checks decides which fault wins when several are on: HTTP 500 comes
    // before the rest, and a stall delays the reply without ending the call.
    if (on(faults->http500)) {
        detail::answerHttp500(res);
        return;
    }
    if (method == "authenticateForSession" && on(Scenario::DeepJsonAuthenticate)) {
        // Gives a well-formed document of 200000 characters, nested 100000 levels deep, which can
        // exhaust the stack of a recursive parser.
        constexpr std::size_t depth = 100000;
        res.status = 500;
        res.set_content(std::string(depth, '[') + std::string(depth, ']'), "application/json");
        return;
    }
    if (method == "authenticateForSession" && on(Scenario::StallAuthenticate)) {
        // The counter is copied before waiting, so only a release made afterwards ends the pause:
        // with 3 noted here, a change to 4 does. No pointer into sessions or accounts is held
        // meanwhile, as both are null for a producer call.
        const std::uint64_t releases = stallReleases;
        ++stalledPuts;
        pause(lock, options.stallMs, [&] { return stallReleases != releases; });
        --stalledPuts;
    }
    if (on(faults->nonJson)) {
        detail::answerNonJson(res, 200);
        return;
    }
    if (on(faults->rpcError)) {
        answerError(res, id, -32000, "Internal error while handling " + method);
        return;
    }
    // Sends a reply that has neither result nor error.
    if (on(faults->noResult)) {
        answerJson(res, Json{{"jsonrpc", "2.0"}, {"id", id}});
        return;
    }

    if (method == "authenticateForSession") {
        const std::string user = params["Username"].get<std::string>();
        const std::string password = params["Password"].get<std::string>();
        // Id and password must match in the same account. The loop does not stop at a hit, so the
        // last of several equal accounts is used.
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (accounts[i].appleId == user && accounts[i].appSpecificPassword == password) {
                found = i;
            }
        }
        // Unknown credentials take precedence over the scenarios below, which therefore need a
        // login that would otherwise succeed.
        if (!found || on(Scenario::AuthWrongCredentials)) {
            answerResult(res, id, errorResult(-22938, "Your Apple ID or password was entered incorrectly."));
        } else if (on(Scenario::AuthErrorCodeAsText)) {
            // Same refusal as above, but with the code as a JSON string instead of a number.
            answerResult(res, id,
                         Json{{"Success", false},
                              {"ErrorCode", "-22938"},
                              {"ErrorMessage", "Your Apple ID or password was entered incorrectly."}});
        } else if (on(Scenario::AuthAccountLocked)) {
            answerResult(res, id, errorResult(-20751, "This Apple ID has been locked or is inactive."));
        } else if (on(Scenario::AuthSecurityLocked)) {
            answerResult(res, id, errorResult(-20209, "This Apple ID has been locked for security reasons."));
        } else if (on(Scenario::AuthNeedsSpecificPassword)) {
            answerResult(res, id, errorResult(-22910, "Sign in with an app-specific password."));
        } else if (on(Scenario::AuthUnknownErrorCode)) {
            answerResult(res, id, errorResult(-10000, "An unexpected error occurred."));
        } else {
            const std::string sessionId = detail::newUuid();
            const std::string secret = detail::randomHex(20);
            Json providers = Json::object();
            // The member is sent either way; the scenario leaves it an empty object.
            if (!on(Scenario::AuthEmptyProviders)) {
                for (const auto& p : accounts[*found].providers) {
                    providers[p.shortName] = p.publicId;
                }
            }
            Json result{{"SessionId", sessionId}};
            // Without a secret no digest could be computed, so the session is not stored either,
            // and later calls naming this id are told that no such session is open.
            if (!on(Scenario::AuthNoSharedSecret)) {
                result["SharedSecret"] = secret;
                sessions[sessionId] = Session{secret, *found, key};
            }
            result["ProviderPublicIds"] = providers;
            answerResult(res, id, std::move(result));
        }
        return;
    }

    if (method == "lookupSoftwareForBundleId") {
        // The conversion cannot throw, since a BundleId that is not a string was refused during
        // validation.
        const std::string bundleId = params["BundleId"].get<std::string>();
        const App* app = nullptr;
        for (const auto& a : apps) {
            if (a.bundleId != bundleId) {
                continue;
            }
            for (const auto& p : acct->providers) {
                // An app with an empty provider id is visible to every account that has at least
                // one provider. An account with none finds no app at all, because this loop never
                // runs. The last match wins.
                if (a.providerPublicId.empty() || a.providerPublicId == p.publicId) {
                    app = &a;
                }
            }
        }
        if (on(Scenario::LookupSuccessFalse) || !app) {
            answerResult(
                res, id,
                Json{{"Success", false},
                     {"ErrorMessage", "No suitable application records were found for " + bundleId + "."}});
            return;
        }
        Json attributes = Json::object();
        attributes["Apple ID"] = app->appleId;
        attributes["AppleID"] = app->appleId;
        attributes["WWDRIdentifier"] = app->teamId;
        attributes["ExistingBundleIdentifier"] = app->bundleId;
        attributes["SKU Number"] = "SKU" + app->appleId;
        attributes["Version Number"] = "1.0";
        attributes["Copyright"] = "2024 Example";
        attributes["IconURL"] = "";
        attributes["Type"] = "iOS App";
        attributes["Primary Language"] = "English";
        attributes["ShortVersion"] = "1.0";
        attributes["ReservedBundleIdentifier"] = app->bundleId;
        attributes["DidOptInToMacAppStore"] = false;
        attributes["DidOptInToXROSAppStore"] = "false"; // the service is known to send some flags as texts
        attributes["SoftwareTypeEnum"] = "iOS";
        attributes["Application"] = app->name;
        attributes["MarketingVersion"] = "1.0";
        // Copied last, so a configured attribute replaces a default of the same name, for example
        // "Type".
        for (auto it = app->extraAttributes.begin(); it != app->extraAttributes.end(); ++it) {
            attributes[it.key()] = it.value();
        }
        Json result{{"Success", true}};
        if (on(Scenario::LookupSuccessText)) {
            result["Success"] = "true";
        }
        // Two different shapes of "nothing found" despite success: an empty array here, and no
        // Attributes member at all in the other scenario. The empty array wins if both are on.
        if (on(Scenario::LookupEmptyAttributes)) {
            result["Attributes"] = Json::array();
        } else if (!on(Scenario::LookupNoAttributes)) {
            result["Attributes"] = Json::array({attributes});
        }
        answerResult(res, id, std::move(result));
        return;
    }

    // generateAppleConnectToken
    if (on(Scenario::TokenNotIssued)) {
        answerResult(res, id,
                     Json{{"Success", false}, {"ErrorMessage", "Unable to issue a token for this account."}});
        return;
    }
    const std::string token = detail::randomHex(32);
    // Stored under the whole name=value text of the cookie, not the bare token, together with the
    // account and correlation key it was issued for.
    tokens[tokenCookieName + "=" + token] = Token{session->account, key};
    Json result{{"DSTokenCookieName", tokenCookieName}, {"DSToken", token}};
    // The token has been stored and is still sent, so the reply contradicts itself. Without this
    // scenario it has no Success member.
    if (on(Scenario::TokenSuccessFalse)) {
        result["Success"] = false;
    }
    answerResult(res, id, std::move(result));
}

} // namespace sandbox
