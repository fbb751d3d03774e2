/*
 * Checks the sandbox server from both sides: the answers a client receives, and the violations,
 * build uploads and request log the server keeps about it. Each test starts its own server through
 * startSandbox(), so nothing carries over between tests. Most drive it with Flow, which runs the
 * upload up to a chosen step. Two tables do the bulk of the work: one bends a single request and
 * expects a refusal with a recorded violation, the other enables a fault and expects a certain
 * answer without any violation. The remaining tests cover TLS, product pages, downloads, shutdown
 * and configuration.
 */
#include "SandboxFlow.h"

#include "core/net/ServiceAddresses.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace sandbox_test;
using sandbox::SandboxOptions;
using sandbox::SandboxServer;
using sandbox::Scenario;

namespace {

// Ranges of 1000 bytes split Flow's 2500-byte IPA into three. Options passed by a caller replace
// the default as a whole, so a test that needs this range size must repeat it.
std::unique_ptr<SandboxServer> startSandbox(SandboxOptions options = {.rangeSize = 1000}) {
    auto server = std::make_unique<SandboxServer>(options);
    server->loadDemoData();
    server->start();
    return server;
}

// An empty list gives false, so a request that was wrongly accepted without a violation fails the
// check.
bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) {
        all += l + "\n";
    }
    return all;
}

std::string sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Headers is a multimap: emplace alone would add a second value beside the old one, so the old one
// is erased first.
void setHeader(httplib::Headers& headers, const std::string& name, const std::string& value) {
    headers.erase(name);
    headers.emplace(name, value);
}

} // namespace

// ---------------------------------------------------------- a whole upload

class FullUpload : public ::testing::TestWithParam<std::string> {};

// Runs once for each path prefix. A second Flow then asks about the same build number, to see what
// a repeated upload would find.
TEST_P(FullUpload, ReassemblesBothFilesAndReportsTheBuildCompleteAfterwards) {
    auto server = startSandbox();
    std::vector<std::string> finished;
    // Collects each line the server reports for a finished build, so the test can check below that
    // exactly one came for the two committed files.
    server->setBuildFinishedListener([&](const std::string& line) { finished.push_back(line); });
    Flow flow(*server, GetParam());
    // The expected hash is announced before the upload so that the server has it when the IPA is
    // committed.
    server->expectSha256(flow.ipaName, sha256Hex(flow.ipa));

    const Reply last = flow.runAll();
    ASSERT_FALSE(flow.failedAt.has_value()) << Flow::describe(last);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(flow.assetData["attributes"]["uploadOperations"].size(), 3u); // 2500 bytes in ranges of 1000
    // A position of 0 means the link starts with the base address, the prefix and the provider
    // route. Flow's commit depends on this, as it cuts the base address off the front.
    EXPECT_EQ(flow.assetData["links"]["self"].get<std::string>().find(server->baseUrl() + GetParam() +
                                                                      "/iris/provider/"),
              0u);
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());

    const auto builds = server->buildUploads();
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].state, "COMPLETE");
    EXPECT_EQ(builds[0].buildNumber, "42");
    ASSERT_EQ(builds[0].files.size(), 2u);
    // The asset type selects the expected bytes, so the check does not depend on the order of the
    // two files.
    for (const auto& f : builds[0].files) {
        const std::string& bytes = f.assetType == "ASSET" ? flow.ipa : flow.description;
        EXPECT_TRUE(f.committed);
        EXPECT_EQ(f.matches, true) << f.problem;
        EXPECT_EQ(f.reassembledSize, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(f.receivedBytes, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(f.sha256, sha256Hex(bytes));
    }
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_NE(finished[0].find("COMPLETE"), std::string::npos);
    // With a single build, the verdict is the listener's line followed by a line break.
    EXPECT_EQ(server->verdict(), finished[0] + "\n");

    // The next run with the same build number finds it complete.
    Flow again(*server, GetParam());
    // The new Flow has its own correlation key but the same default build number, 42, so its check
    // finds the finished upload.
    const Reply check = again.runUntil(Step::Check);
    ASSERT_EQ(check.status, 200) << Flow::describe(check);
    EXPECT_EQ(check.json["data"][0]["attributes"]["state"]["state"], "COMPLETE");
    // The query asks for the asset file and the description file to be included, which makes two
    // entries.
    EXPECT_EQ(check.json["included"].size(), 2u);
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());
}

// The empty value covers routes at the server's root, the other the same routes below a prefix.
INSTANTIATE_TEST_SUITE_P(BothPrefixes, FullUpload, ::testing::Values("", "/MZContentDeliveryService"));

// Uses the server's own certificate in two ways: a client that was not given it must fail, and one
// that was must complete the upload.
TEST(SandboxTls, ServesTheWholeUploadOverHttpsWithItsOwnCertificate) {
    auto server = startSandbox({.tls = true, .rangeSize = 1000});
    // rfind with position 0 looks only at the start of the text, so this checks the beginning of
    // the address and leaves the port open.
    EXPECT_EQ(server->baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    QTemporaryDir dir;
    const std::string certPath = dir.filePath(QStringLiteral("sandbox.pem")).toStdString();
    // The unnamed stream is closed at the end of this statement, so the certificate file is
    // complete before a client loads it.
    std::ofstream(certPath) << server->certificatePem();

    Flow untrusting(*server);
    EXPECT_FALSE(untrusting.runUntil(Step::Auth).answered); // the certificate is verified, not waved through

    Flow flow(*server);
    flow.caCertPath = certPath;
    const Reply last = flow.runAll();
    ASSERT_FALSE(flow.failedAt.has_value()) << Flow::describe(last);
    EXPECT_EQ(server->buildUploads().at(0).state, "COMPLETE");
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());
}

// Makes the same check with Qt's network classes, which use their own TLS settings instead of
// httplib's.
TEST(SandboxTls, QtNetworkTrustsTheCertificateItIsGiven) {
    auto server = startSandbox({.tls = true});
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the whole list of trusted authorities, so a successful request can only rest on the
    // sandbox's certificate.
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(server->certificatePem())));
    // The certificate must be valid for both names, because Qt compares the host in the address
    // with the names in the certificate.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        QNetworkAccessManager manager;
        QNetworkRequest request(
            QUrl(QStringLiteral("https://%1:%2/terms.html").arg(QLatin1String(host)).arg(server->port())));
        request.setSslConfiguration(tls);
        // Declared after the manager and therefore destroyed before it, so the reply is not
        // deleted twice, once by its parent and once here.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Blocks until the reply has finished. The signal is delivered from this event loop, so
        // connecting after the request was started misses nothing.
        loop.exec();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_TRUE(reply->readAll().contains("<title>Terms of Service</title>"));
    }
}

// ---------------------------------------------------------- strictness: each wrong request is flagged

struct WrongRequest {
    // Forms the test's name, so it must be unique and made of letters, digits and underscores.
    const char* name;
    // Both the step whose request is bent and the last one run; the steps before it are sent
    // unchanged.
    Step step;
    Tweak tweak;
    const char* violation; // a part of the recorded text
};

// Takes its parameters from the table below, one altered request for each test.
class Strictness : public ::testing::TestWithParam<WrongRequest> {};

// A wrong request must have two effects: the client is refused, and the server records why.
TEST_P(Strictness, FlagsTheRequestAndRefusesIt) {
    const WrongRequest& c = GetParam();
    auto server = startSandbox();
    Flow flow(*server);
    const Reply reply = flow.runUntil(c.step, c.step, c.tweak);
    // Equality with this step also proves that the steps before it went through, since an earlier
    // refusal would have been stored instead.
    EXPECT_EQ(flow.failedAt, c.step) << Flow::describe(reply);
    EXPECT_TRUE(anyContains(server->violations(), c.violation)) << joined(server->violations());
}

// Each row changes one thing and leaves the other hooks empty. Changes to the JSON or bytes are
// made before signing, so those rows test the body and not the digest; only the header rows can
// send a digest that does not fit. The violation needs to be just a part of the recorded text.
const WrongRequest wrongRequests[] = {
    {"WrongDigest",
     Step::Lookup,
     {.headers = [](auto& h) { setHeader(h, "x-session-digest", std::string(32, '0')); }},
     "x-session-digest is not the digest"},
    {"ReorderedBody",
     Step::Auth,
     {.json =
          [](Json& b) {
              // The same four members with method and jsonrpc swapped. The right side is built
              // completely before it is assigned, so reading b inside it works.
              b = Json{{"method", b["method"]}, {"jsonrpc", "2.0"}, {"id", b["id"]}, {"params", b["params"]}};
          }},
     "the body has the members [method,jsonrpc,id,params]"},
    {"ReorderedParams",
     Step::Token,
     {.json =
          [](Json& b) {
              Json p = Json::object();
              // Swaps the first two parameters, which Flow sends as Application and then
              // BaseVersion.
              for (const char* k : {"BaseVersion", "Application"}) {
                  p[k] = b["params"][k];
              }
              // Copies the rest in the original order. The two keys already placed are only given
              // the same value again and keep their position, so nothing is listed twice.
              for (auto it = b["params"].begin(); it != b["params"].end(); ++it) {
                  p[it.key()] = it.value();
              }
              b["params"] = p;
          }},
     "params has the members [BaseVersion,Application"},
    {"BodyNotCompact",
     Step::Lookup,
     {.bytes = [](std::string& s) { s.replace(s.find(','), 1, ", "); }},
     "not compact JSON"},
    {"RequestIdDiffers",
     Step::Lookup,
     {.headers = [](auto& h) { setHeader(h, "x-request-id", "20200101000000-000"); }},
     "differs from the body's id"},
    {"MissingSessionVersion",
     Step::Lookup,
     {.headers = [](auto& h) { h.erase("x-session-version"); }},
     "header x-session-version is missing"},
    {"ProducerContentTypeWithBlank",
     Step::Auth,
     {.headers = [](auto& h) { setHeader(h, "Content-Type", "application/json; charset=UTF-8"); }},
     "header Content-Type"},
    {"SoftwareContentTypeWithoutBlank",
     Step::Token,
     {.headers = [](auto& h) { setHeader(h, "Content-Type", "application/json;charset=UTF-8"); }},
     "header Content-Type"},
    {"UserAgent",
     Step::Auth,
     {.headers = [](auto& h) { setHeader(h, "User-Agent", "Brenlow/1.0"); }},
     "header User-Agent"},
    {"MethodHeaderDiffers",
     Step::Token,
     {.headers = [](auto& h) { setHeader(h, "x-tx-method", "lookupSoftwareForBundleId"); }},
     "header x-tx-method"},
    {"CorrelationKeyUpperCase",
     Step::Auth,
     {.headers =
          [](auto& h) {
              // The lookup needs no check, because rpc() adds this header to every request before
              // the hook runs.
              std::string key = h.find("x-tx-correlation-key")->second;
              // Only the hex letters change; digits and dashes stay as they are, so the key
              // differs from a valid one in case alone.
              std::transform(key.begin(), key.end(), key.begin(), ::toupper);
              setHeader(h, "x-tx-correlation-key", key);
          }},
     "not a lower-case version-4 UUID"},
    {"CorrelationKeyChangesInRun",
     Step::Lookup,
     {.headers =
          [](auto& h) { setHeader(h, "x-tx-correlation-key", "0c5c8a06-4f4e-4d7b-9a55-2f0e7d1c3b11-0001"); }},
     "differs from the key the session was opened with"},
    {"PasswordInTransporterArguments",
     Step::Token,
     {.json =
          [](Json& b) {
              // The placeholder is 16 characters long, hence the count below. It gives way to the
              // account's password in clear text, which the sandbox must flag.
              std::string args = b["params"]["TransporterArguments"];
              args.replace(args.find("**hidden value**"), 16, "abcd-efgh-ijkl-mnop");
              b["params"]["TransporterArguments"] = args;
          }},
     "TransporterArguments"},
    {"QueryNotEncoded",
     Step::Check,
     {.query = "include=assetFile,assetDescriptionFile&filter[cfBundleVersion]=42"},
     "is not form-encoded"},
    {"QueryEmptyValueWithEquals",
     Step::Endpoint,
     {.query = "include=assetFile%2CassetDescriptionFile&filter%5BcfBundleVersion%5D=42"
               "&filter%5BcfBundleShortVersionString%5D=&filter%5Bplatform%5D=IOS"},
     "empty value written as"},
    {"QueryOrder",
     Step::Check,
     {.query = "filter%5BcfBundleVersion%5D=42&include=assetFile%2CassetDescriptionFile"},
     "is neither"},
    {"AcceptAnyType",
     Step::Check,
     {.headers = [](auto& h) { h.erase("Accept"); }},
     "header Accept is \"*/*\""},
    {"WrongTeamId",
     Step::Endpoint,
     {.headers = [](auto& h) { setHeader(h, "x-connect-team-id", "other"); }},
     "header x-connect-team-id"},
    {"HostWithoutPort",
     Step::Check,
     {.headers = [](auto& h) { setHeader(h, "Host", "127.0.0.1"); }},
     "header Host"},
    {"CookieWithBlank",
     Step::Check,
     {.headers =
          [](auto& h) {
              // replace changes the string in place and returns it, so name=value is sent as name=
              // value.
              std::string cookie = h.find("Cookie")->second;
              setHeader(h, "Cookie", cookie.replace(cookie.find('='), 1, "= "));
          }},
     "header Cookie"},
    {"CreateAttributesReordered",
     Step::Create,
     {.json =
          [](Json& b) {
              // A reference into the body, so the assignment below changes the request itself.
              // Version and build number trade places while their values stay the same.
              Json& a = b["data"]["attributes"];
              a = Json{{"cfBundleVersion", a["cfBundleVersion"]},
                       {"cfBundleShortVersionString", a["cfBundleShortVersionString"]},
                       {"platform", "IOS"}};
          }},
     "data.attributes has the members [cfBundleVersion,cfBundleShortVersionString,platform]"},
    {"FileSizeAsText",
     Step::ReserveDescription,
     {.json =
          [](Json& b) {
              // The digits stay the same and only the JSON type changes from number to text, which
              // shows that the type is checked and not just the value.
              b["data"]["attributes"]["fileSize"] =
                  std::to_string(b["data"]["attributes"]["fileSize"].get<int>());
          }},
     "data.attributes.fileSize \""},
    {"ReservationReordered",
     Step::ReserveAsset,
     {.json =
          [](Json& b) {
              // Reads from a copy while the original member is rebuilt with attributes ahead of
              // type.
              Json d = b["data"];
              b["data"] = Json{{"attributes", d["attributes"]},
                               {"type", d["type"]},
                               {"relationships", d["relationships"]}};
          }},
     "data has the members [attributes,type,relationships]"},
    {"AssetBeforeDescription",
     Step::ReserveDescription,
     {.json =
          [](Json& b) {
              // Turns the first reservation into one for the IPA by type and identifier; name and
              // size remain those of the description. The violation expected is about the order of
              // the two files.
              b["data"]["attributes"]["assetType"] = "ASSET";
              b["data"]["attributes"]["uti"] = "com.apple.ipa";
          }},
     "the ASSET is reserved before the ASSET_DESCRIPTION"},
    {"ShortRange", Step::Put, {.bytes = [](std::string& s) { s.pop_back(); }}, "the operation's length is"},
    {"MissingHandedOutHeader",
     Step::Put,
     {.headers = [](auto& h) { h.erase("x-sandbox-upload-token"); }},
     "header x-sandbox-upload-token is missing"},
    {"PutContentType",
     Step::Put,
     {.headers = [](auto& h) { setHeader(h, "Content-Type", "application/x-binary"); }},
     "header Content-Type"},
    {"CommitReordered",
     Step::CommitDescription,
     {.json =
          [](Json& b) {
              // Puts type ahead of id, where Flow's commit sends id, type and attributes.
              b["data"] = Json{{"type", b["data"]["type"]},
                               {"id", b["data"]["id"]},
                               {"attributes", b["data"]["attributes"]}};
          }},
     "data has the members [type,id,attributes]"},
    {"CommitUploadedAsText",
     Step::CommitAsset,
     {.json = [](Json& b) { b["data"]["attributes"]["uploaded"] = "true"; }},
     "data.attributes.uploaded is \"true\""},
};

// The rows supply their own names, so a failure shows which altered request was accepted instead
// of a bare index.
INSTANTIATE_TEST_SUITE_P(Each, Strictness, ::testing::ValuesIn(wrongRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends one range of the IPA and then commits it, which must be refused because two ranges are
// still missing.
TEST(SandboxStrictness, ACommitBeforeAllRangesArrivedIsRefused) {
    auto server = startSandbox();
    Flow flow(*server);
    flow.runUntil(Step::ReserveAsset);
    ASSERT_FALSE(flow.failedAt.has_value());
    const auto& ops = flow.assetData["attributes"]["uploadOperations"];
    // Uploads the first operation by hand, outside the normal steps, so neither next nor failedAt
    // changes.
    ASSERT_EQ(flow.put(ops[0], flow.ipa).status, 200);
    // Jumps over the upload of the other ranges and the commit of the description; runUntil() goes
    // on from whatever step next names.
    flow.next = Step::CommitAsset;
    const Reply reply = flow.runUntil(Step::CommitAsset);
    EXPECT_EQ(reply.status, 409);
    EXPECT_TRUE(anyContains(server->violations(), "committed after 1 of its 3 ranges"))
        << joined(server->violations());
    // Index 1 is the IPA, which was reserved after the description. The refused commit must leave
    // no mark on it.
    EXPECT_FALSE(server->buildUploads().at(0).files.at(1).committed);
}

// Two separate runs share one key. Within a run the key has to stay the same, but a new
// authentication must not reuse it.
TEST(SandboxStrictness, ACorrelationKeyServesOneRunOnly) {
    auto server = startSandbox();
    Flow first(*server);
    first.runUntil(Step::Lookup);
    ASSERT_FALSE(first.failedAt.has_value());
    Flow second(*server);
    // Overwrites the key the constructor made, before the second run has sent anything.
    second.correlationKey = first.correlationKey;
    second.runUntil(Step::Auth);
    EXPECT_EQ(second.failedAt, Step::Auth);
    EXPECT_TRUE(anyContains(server->violations(), "was already used by an earlier run"))
        << joined(server->violations());
}

// Covers files that arrive whole but have the wrong content. Each request succeeds, and the
// mismatch shows only in the state of the build, the violations and the verdict.
TEST(SandboxStrictness, CommittedFilesThatDoNotMatchFailTheBuild) {
    struct Case {
        const char* name;
        std::function<void(Flow&, SandboxServer&)> change;
        const char* problem;
    };
    // One case expects a hash the IPA does not have. The others replace the description with
    // broken XML, a binary list, or a well-formed list with one false value.
    const Case cases[] = {
        {"sha256", [](Flow& f, SandboxServer& s) { s.expectSha256(f.ipaName, std::string(64, 'a')); },
         "SHA-256"},
        {"not a plist",
         [](Flow& f, SandboxServer&) { f.description = "<plist version=\"1.0\"><dict><key>a</key></plist>"; },
         "not an XML property list"},
        {"binary plist", [](Flow& f, SandboxServer&) { f.description = std::string("bplist00\xd0\x08", 10); },
         "not an XML property list"},
        {"archive bytes",
         [](Flow& f, SandboxServer&) {
             // States 7 bytes for an IPA of 2500; all other values are correct, so only
             // archive-bytes can be at fault.
             f.description = assetDescriptionFor(f.ipaName, 7, f.bundleId, f.version, f.buildNumber);
         },
         "archive-bytes 7 differs"},
        {"bundle id",
         [](Flow& f, SandboxServer&) {
             // Here the size is right and only the bundle id differs from the app being uploaded.
             f.description =
                 assetDescriptionFor(f.ipaName, f.ipa.size(), "com.other", f.version, f.buildNumber);
         },
         "bundle-identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startSandbox();
        Flow flow(*server);
        // Must come before the run: reservation and upload both read the description when they
        // send it, so size and bytes agree and only the content is wrong.
        c.change(flow, *server);
        const Reply last = flow.runAll();
        ASSERT_FALSE(flow.failedAt.has_value())
            << Flow::describe(last); // the service judges after the commit
        const auto build = server->buildUploads().at(0);
        EXPECT_EQ(build.state, "FAILED");
        EXPECT_TRUE(anyContains(server->violations(), c.problem)) << joined(server->violations());
        // The verdict has to show the mismatch too, not just the list of violations.
        EXPECT_NE(server->verdict().find("MISMATCH"), std::string::npos);
    }
}

// ---------------------------------------------------------- faults on demand

struct Fault {
    Scenario scenario;
    // The run goes up to this step, so the answer under test is the last one received.
    Step step;
    // Judges the last answer; it also has to cope with one that never came, as when the connection
    // is closed.
    std::function<bool(const Reply&)> expected;
};

// Takes its parameters from faultTable(), one enabled scenario for each test.
class Faults : public ::testing::TestWithParam<Fault> {};

// The requests are sent unaltered, so the server must answer with the fault and still record no
// violation. This keeps simulated service errors apart from client mistakes.
TEST_P(Faults, AnswerAsTheScenarioSays) {
    const Fault& f = GetParam();
    auto server = startSandbox();
    // Enabled after the demo data is loaded and before the first request, so even a fault in the
    // authentication step takes effect.
    server->enable(f.scenario);
    Flow flow(*server);
    const Reply reply = flow.runUntil(f.step);
    EXPECT_TRUE(f.expected(reply)) << Flow::describe(reply);
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());
}

namespace {

// Returns a check for one exact status. An unanswered request fails it.
std::function<bool(const Reply&)> status(int code) {
    return [code](const Reply& r) { return r.answered && r.status == code; };
}

// For faults reported inside a regular answer: status 200 with a result, which the given test then
// examines. The test is copied into the returned function and so outlives the caller's temporary.
std::function<bool(const Reply&)> result(std::function<bool(const Json&)> test) {
    return [test](const Reply& r) {
        return r.status == 200 && r.json.is_object() && r.json.contains("result") && test(r.json["result"]);
    };
}

// Takes Json rather than a number so that -22938 and the text "-22938" count as different codes.
// The answer must not open a session either.
std::function<bool(const Reply&)> errorCode(Json code) {
    return result([code](const Json& res) {
        return res.value("ErrorCode", Json()) == code && !res.contains("SessionId");
    });
}

// A JSON-RPC error still arrives with status 200, so the status alone does not reveal it.
bool rpcError(const Reply& r) {
    return r.status == 200 && r.json.contains("error") && !r.json.contains("result");
}
// The case in between: neither an error nor a result, which a client must not take for success.
bool noResult(const Reply& r) {
    return r.status == 200 && !r.json.contains("error") && !r.json.contains("result");
}
// The status is left open here. What matters is an HTML content type and a body that does not
// parse as JSON, which Flow stores as null.
bool html(const Reply& r) {
    return r.answered && r.contentType.rfind("text/html", 0) == 0 && r.json.is_null();
}

// Lists the special faults one by one, then adds the two faults that each route has in common.
std::vector<Fault> faultTable() {
    using S = Scenario;
    // The step is where the fault becomes visible, not always where it is set. An existing upload
    // awaiting its files is found by the check, yet it is run to the last commit to show it can be
    // filled; one that is processing is refused only at the reservation.
    std::vector<Fault> table = {
        {S::AuthWrongCredentials, Step::Auth, errorCode(-22938)},
        {S::AuthAccountLocked, Step::Auth, errorCode(-20751)},
        {S::AuthSecurityLocked, Step::Auth, errorCode(-20209)},
        {S::AuthNeedsSpecificPassword, Step::Auth, errorCode(-22910)},
        {S::AuthUnknownErrorCode, Step::Auth, errorCode(-10000)},
        {S::AuthErrorCodeAsText, Step::Auth, errorCode("-22938")},
        {S::AuthNoSharedSecret, Step::Auth,
         result([](const Json& r) { return r.contains("SessionId") && !r.contains("SharedSecret"); })},
        {S::AuthEmptyProviders, Step::Auth,
         result([](const Json& r) { return r["ProviderPublicIds"] == Json::object(); })},
        {S::AuthRpcError, Step::Auth, rpcError},
        {S::AuthNoResult, Step::Auth, noResult},
        {S::LookupRpcError, Step::Lookup, rpcError},
        {S::LookupNoResult, Step::Lookup, noResult},
        {S::LookupSuccessFalse, Step::Lookup, result([](const Json& r) { return r["Success"] == false; })},
        {S::LookupSuccessText, Step::Lookup, result([](const Json& r) { return r["Success"] == "true"; })},
        {S::LookupNoAttributes, Step::Lookup,
         result([](const Json& r) { return r["Success"] == true && !r.contains("Attributes"); })},
        {S::LookupEmptyAttributes, Step::Lookup,
         result([](const Json& r) { return r["Attributes"] == Json::array(); })},
        {S::TokenRpcError, Step::Token, rpcError},
        {S::TokenNoResult, Step::Token, noResult},
        {S::TokenNotIssued, Step::Token,
         result([](const Json& r) { return !r.contains("DSToken") && !r.contains("DSTokenCookieName"); })},
        {S::TokenSuccessFalse, Step::Token,
         result([](const Json& r) { return r["Success"] == false && r.contains("DSToken"); })},
        {S::ExistingComplete, Step::Check,
         [](const Reply& r) { return r.json["data"][0]["attributes"]["state"]["state"] == "COMPLETE"; }},
        {S::ExistingFailed, Step::Check,
         [](const Reply& r) { return r.json["data"][0]["attributes"]["state"]["state"] == "FAILED"; }},
        {S::ExistingAwaitingUpload, Step::CommitAsset, status(200)},
        {S::ExistingProcessing, Step::ReserveDescription, status(409)},
        {S::CreateAnswers200, Step::Create, status(200)},
        {S::ReserveDescription200, Step::ReserveDescription, status(200)},
        {S::ReserveAsset200, Step::ReserveAsset, status(200)},
        {S::ReserveDescription409, Step::ReserveDescription, status(409)},
        {S::ReserveAsset409, Step::ReserveAsset, status(409)},
        {S::Put403, Step::Put,
         [](const Reply& r) { return r.status == 403 && r.body.find("AccessDenied") != std::string::npos; }},
        {S::Put204, Step::Put, status(204)},
        {S::Put500, Step::Put, [](const Reply& r) { return r.status == 500 && !r.body.empty(); }},
        {S::PutCloseMidBody, Step::Put, [](const Reply& r) { return !r.answered; }},
        {S::Commit201, Step::CommitDescription, status(201)},
    };
    // Pairs the two scenarios of a route with the step that calls it. The eight rows become
    // sixteen faults.
    const std::tuple<S, S, Step> routes[] = {
        {S::Http500Authenticate, S::NonJsonAuthenticate, Step::Auth},
        {S::Http500Lookup, S::NonJsonLookup, Step::Lookup},
        {S::Http500Token, S::NonJsonToken, Step::Token},
        {S::Http500BuildCheck, S::NonJsonBuildCheck, Step::Check},
        {S::Http500CreateBuildUpload, S::NonJsonCreateBuildUpload, Step::Create},
        {S::Http500Endpoint, S::NonJsonEndpoint, Step::Endpoint},
        {S::Http500Reserve, S::NonJsonReserve, Step::ReserveDescription},
        {S::Http500Commit, S::NonJsonCommit, Step::CommitDescription},
    };
    for (const auto& [http500, nonJson, step] : routes) {
        // Status 500 is matched exactly, whatever the body holds.
        table.push_back({http500, step, status(500)});
        table.push_back({nonJson, step, html});
    }
    return table;
}

} // namespace

// Test names are derived from the scenarios' own names, so a failing test shows which scenario to
// enable.
INSTANTIATE_TEST_SUITE_P(Each, Faults, ::testing::ValuesIn(faultTable()), [](const auto& info) {
    std::string name(sandbox::scenarioName(info.param.scenario));
    // Scenario names contain dashes, which GoogleTest does not accept in a test name.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Guards the table of scenario names: each name must be unique, lead back to its scenario and come
// with a description.
TEST(SandboxFaults, EveryScenarioHasAUniqueNameThatParsesBack) {
    std::set<std::string_view> names;
    for (const auto& info : sandbox::allScenarios()) {
        // insert reports false for a name that is already in the set, which exposes a duplicate.
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_EQ(sandbox::scenarioFromName(info.name), info.scenario);
        EXPECT_FALSE(info.description.empty());
    }
    // Enumerators count from 0, so the last one's value plus one is their number. The check finds
    // a scenario without a table entry, but only while ScreenshotSetMissing stays last in the
    // enumeration.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(Scenario::ScreenshotSetMissing) + 1);
    EXPECT_FALSE(sandbox::scenarioFromName("no-such-scenario").has_value());
}

// The --fail-part list: every kind by its name, and anything else refused as a whole.
TEST(SandboxFaults, PartFaultListsParseEveryKindAndRefuseTheRest) {
    using sandbox::PartFault;
    // The part numbers are deliberately out of order, with 4 after 31: the rules must come back in
    // the order written, not sorted.
    const auto rules = sandbox::parsePartFaults("3:reset,17:500,31:503,4:408,5:429,45:stall,60:403");
    ASSERT_TRUE(rules);
    const std::vector<std::pair<int, PartFault>> expected{
        {3, PartFault::Reset},      {17, PartFault::Status500}, {31, PartFault::Status503},
        {4, PartFault::Status408},  {5, PartFault::Status429},  {45, PartFault::Stall},
        {60, PartFault::Status403},
    };
    ASSERT_EQ(rules->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rules->at(i).part, expected[i].first) << i;
        EXPECT_EQ(rules->at(i).fault, expected[i].second) << i;
    }
    // In turn: no fault, an unknown fault, part 0, a part that is not a number, an empty part, and
    // a wrong separator. In the last one the valid beginning must not be accepted on its own.
    for (const char* bad : {"3", "3:teapot", "0:500", "x:500", ":500", "3:500;4:503"}) {
        EXPECT_FALSE(sandbox::parsePartFaults(bad)) << bad;
    }
}

// A stalled request must stay open until it is released and then finish normally, with the
// remaining ranges following.
TEST(SandboxFaults, AStalledPutAnswersOnceReleased) {
    // The stall would last 600000 ms, or ten minutes, so an answer within the test can only come
    // from the release.
    auto server = startSandbox({.rangeSize = 1000, .stallMs = 600000});
    server->enable(Scenario::PutStall);
    Flow flow(*server);
    // Runs the steps up to the upload on this thread, so the background task below contains
    // nothing but the PUT requests.
    flow.runUntil(Step::ReserveAsset);
    ASSERT_FALSE(flow.failedAt.has_value());
    // Needs a real thread: a deferred task would not start until get(), and the loop below would
    // wait in vain. The task uses flow by reference, so this thread leaves flow alone until get()
    // has returned.
    auto pending = std::async(std::launch::async, [&] { return flow.runUntil(Step::Put); });
    // Polls for up to 3000 times 10 ms, or 30 seconds, and goes on as soon as the server holds a
    // request.
    for (int i = 0; i < 3000 && server->stalledPuts() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server->stalledPuts(), 1);
    // A wait of zero seconds only asks for the state; timeout means the upload is still being
    // held.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    server->releaseStalledPuts();
    // This is the answer to the last range of the IPA, so all ranges went through after a single
    // release.
    EXPECT_EQ(pending.get().status, 200);
    // The test never switched the scenario off, so it ended by itself after one stalled request.
    EXPECT_FALSE(server->isEnabled(Scenario::PutStall));
}

// Shutting down must not wait for the stall to run out, or each test that stops a stalled server
// would hang for ten minutes.
TEST(SandboxFaults, StopEndsAStalledPut) {
    auto server = startSandbox({.rangeSize = 1000, .stallMs = 600000});
    server->enable(Scenario::PutStall);
    Flow flow(*server);
    flow.runUntil(Step::ReserveAsset);
    auto pending = std::async(std::launch::async, [&] { return flow.runUntil(Step::Put); });
    // Without this wait the server could be stopped before the request arrived, and the test would
    // prove nothing.
    for (int i = 0; i < 3000 && server->stalledPuts() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server->stalledPuts(), 1);
    server->stop();
    // The point is that this call returns at all. The answer is not judged, since the request was
    // cut off by the shutdown.
    pending.get();
}

// ---------------------------------------------------------- product hosts

TEST(SandboxProductHosts, ServeManifestAndPages) {
    auto server = startSandbox();
    // Uses a plain client instead of Flow, as these pages need no session or signed headers.
    httplib::Client client(server->baseUrl());
    auto manifest = client.Get("/uploader/version.json");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_TRUE(Json::parse(manifest->body).contains("version"));

    // Takes effect on the running server, and the text must come back exactly as it was set.
    server->setManifest(R"({"version":"9.9.9"})");
    EXPECT_EQ(client.Get("/uploader/version.json")->body, R"({"version":"9.9.9"})");
    server->enable(Scenario::NonJsonManifest);
    EXPECT_EQ(client.Get("/uploader/version.json")->get_header_value("Content-Type").rfind("text/html", 0),
              0u);
    // Enabled after the HTML fault on the same route; the next request must show status 500.
    server->enable(Scenario::Http500Manifest);
    EXPECT_EQ(client.Get("/uploader/version.json")->status, 500);

    EXPECT_NE(client.Get("/terms.html")->body.find("<title>Terms of Service</title>"), std::string::npos);
    EXPECT_NE(client.Get("/privacy.html")->body.find("<title>Privacy Policy</title>"), std::string::npos);
    // The replaced page must be served from then on, while the default page was checked just
    // before.
    server->setPrivacyPage("<html><head><title>Datenschutz</title></head></html>");
    EXPECT_NE(client.Get("/privacy.html")->body.find("Datenschutz"), std::string::npos);
    EXPECT_EQ(client.Get("/nothing-here")->status, 404);
}

// Asks for each of the five pages with six language headers, thirty requests in all, and compares
// the title with the language expected.
TEST(SandboxProductHosts, EveryPageTheProgramOpensOrLinksToComesInTheLanguageAsked) {
    auto server = startSandbox();
    httplib::Client client(server->baseUrl());
    // Places all service addresses on the sandbox, so the paths tested are the ones the program
    // itself would open.
    const ServiceAddresses addresses =
        ServiceAddresses::allAt(QUrl(QString::fromStdString(server->baseUrl())));
    struct Page {
        QUrl address;
        const char* zh;
        const char* en;
    };
    const Page pages[] = {
        {joinPath(addresses.productSite, QStringLiteral("/terms.html")), "用户协议", "Terms of Service"},
        {joinPath(addresses.productSite, QStringLiteral("/privacy.html")), "隐私政策", "Privacy Policy"},
        {addresses.appleAccountSite, "Apple 账户", "Apple Account"},
        {addresses.appleRecoverySite, "账户恢复", "Account Recovery"},
        {addresses.qqDownloadPage, "下载 QQ", "Download QQ"},
    };
    struct Ask {
        const char* acceptLanguage; // null: no header
        bool chinese;
    };
    // The highest weight wins, and a missing weight counts as 1. So zh-TW beats en at 0.4 although
    // it stands second, while fr beats zh at 0.8 and, having no page of its own, gets English.
    // Without a header the answer is English too.
    const Ask asks[] = {
        {"zh-CN,zh;q=0.9,en;q=0.5", true}, {"en-US,en;q=0.9", false}, {nullptr, false},
        {"en;q=0.4, zh-TW", true},         {"fr, zh;q=0.8", false},   {"zh", true},
    };
    for (const Page& page : pages) {
        const std::string path = page.address.path().toStdString();
        for (const Ask& ask : asks) {
            // The null case is replaced by a text here, because appending a null pointer to a
            // string is undefined.
            SCOPED_TRACE(path + " " + (ask.acceptLanguage ? ask.acceptLanguage : "(none)"));
            httplib::Headers headers;
            if (ask.acceptLanguage != nullptr) {
                headers.emplace("Accept-Language", ask.acceptLanguage);
            }
            const auto answer = client.Get(path, headers);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=UTF-8");
            // Comparing the whole title element keeps a translated word elsewhere in the page from
            // satisfying the check.
            const std::string title = std::string("<title>") + (ask.chinese ? page.zh : page.en) + "</title>";
            EXPECT_NE(answer->body.find(title), std::string::npos) << answer->body;
        }
    }
    EXPECT_TRUE(server->violations().empty());
}

// Serves the same payload from memory and from a file, in different transfer modes, and checks
// that the bytes arrive unchanged while the headers show the mode used.
TEST(SandboxProductHosts, DownloadsComeInEachModeAndRedirectsPointAway) {
    auto server = startSandbox();
    std::string payload;
    // 300000 bytes repeating the letters a to g, which compress well and are easy to recreate.
    for (int i = 0; i < 300000; ++i) {
        payload += static_cast<char>('a' + i % 7);
    }
    QTemporaryDir dir;
    const std::string filePath = dir.filePath(QStringLiteral("app.ipa")).toStdString();
    // Binary mode keeps line ends from being converted on Windows, and the unnamed stream closes
    // at the end of the statement, before the server reads the file.
    std::ofstream(filePath, std::ios::binary) << payload;

    struct Case {
        const char* path;
        sandbox::DownloadMode mode;
        bool fromFile;
        const char* header; // present in the answer
        const char* absent;
    };
    // A sized answer must not be chunked, and a chunked one must not state a length. The gzip row
    // checks the encoding header and that the answer is not chunked.
    const Case cases[] = {
        {"/a.ipa", sandbox::DownloadMode::ContentLength, false, "Content-Length", "Transfer-Encoding"},
        {"/b.ipa", sandbox::DownloadMode::Chunked, false, "Transfer-Encoding", "Content-Length"},
        {"/c.ipa", sandbox::DownloadMode::Gzip, false, "Content-Encoding", "Transfer-Encoding"},
        {"/d.ipa", sandbox::DownloadMode::ContentLength, true, "Content-Length", "Transfer-Encoding"},
        {"/e.ipa", sandbox::DownloadMode::Chunked, true, "Transfer-Encoding", "Content-Length"},
    };
    httplib::Client client(server->baseUrl());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.fromFile) {
            server->addDownloadFile(c.path, filePath, c.mode);
        } else {
            server->addDownload(c.path, payload, c.mode);
        }
        // Stops the client from offering compression of its own, so the mode registered on the
        // server is what decides the encoding.
        auto res = client.Get(c.path, httplib::Headers{{"Accept-Encoding", "identity"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_TRUE(res->has_header(c.header));
        EXPECT_FALSE(res->has_header(c.absent));
        EXPECT_EQ(res->body, payload); // the client inflates the gzip body
        if (c.mode == sandbox::DownloadMode::ContentLength) {
            // The header must state the full payload size, not merely be present.
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(payload.size()));
        }
    }

    // The target lies in an address range reserved for documentation. httplib does not follow
    // redirects unless told to, so the 301 itself comes back and nothing outside is contacted.
    server->addRedirect("/moved.ipa", "http://192.0.2.1/elsewhere.ipa", 301);
    auto moved = client.Get("/moved.ipa");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "http://192.0.2.1/elsewhere.ipa");
}

// ---------------------------------------------------------- lifecycle and introspection

TEST(SandboxLifecycle, RefusesAPortInUseAndLogsRequests) {
    auto server = startSandbox();
    // Asks for the very port the first server is listening on; the failure must come as an
    // exception from start(), not as a server that never gets a request.
    SandboxServer second({.port = server->port()});
    EXPECT_THROW(second.start(), std::runtime_error);

    Flow flow(*server);
    // Stops after the upload and before the commits, so the last request in the log is a PUT.
    flow.runUntil(Step::Put);
    ASSERT_FALSE(flow.failedAt.has_value());
    const auto log = server->requests();
    ASSERT_FALSE(log.empty());
    // The first entry is the authentication request, whose path names the producer service.
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/WebObjects/MZLabelService.woa/json/MZITunesProducerService");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_GT(log[0].bodySize, 0u);
    // Header names are compared exactly, so the log must keep this one in lower case as the client
    // sent it.
    EXPECT_TRUE(std::any_of(log[0].headers.begin(), log[0].headers.end(), [](const auto& h) {
        return h.first == "x-tx-method" && h.second == "authenticateForSession";
    }));
    // The description is uploaded before the IPA, so the last entry is the IPA's third range, with
    // 500 of its 2500 bytes.
    const auto& put = log.back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.bodySize, flow.ipa.size() - 2000); // the last of three ranges
    server->clearRequests();
    EXPECT_TRUE(server->requests().empty());
    server->stop();
    server->stop(); // a second stop is harmless
}

// ---------------------------------------------------------- configuration decides the answers

TEST(SandboxConfiguration, AccountsAppsAndPresetBuildUploadsDecideTheAnswers) {
    // Extends the demo data of a running server, then uses several independent runs to check that
    // the answers follow the configuration.
    auto server = startSandbox();
    server->addAccount({"two@example.com", "wxyz-wxyz-wxyz-wxyz", {{"First", "p-1"}, {"Second", "p-2"}}});
    server->addApp(
        {"com.example.other", "999", "Other", "TEAM2", "p-2", Json{{"DidOptInToMacAppStore", "TRUE"}}});

    // Only the last letter differs from the valid password. The request is well formed, so the
    // refusal comes as an error code and not as a violation.
    Flow wrongPassword(*server);
    wrongPassword.password = "abcd-efgh-ijkl-mnoq";
    EXPECT_EQ(wrongPassword.runUntil(Step::Auth).json["result"]["ErrorCode"], -22938);

    // Signs in with the added account and looks up the added app, so none of the answers below can
    // come from the demo data.
    Flow two(*server);
    two.appleId = "two@example.com";
    two.password = "wxyz-wxyz-wxyz-wxyz";
    two.bundleId = "com.example.other";
    const Reply auth = two.runUntil(Step::Auth);
    // Comparing the dumped text also fixes the order of the providers, which matters because Flow
    // takes the first one.
    EXPECT_EQ(auth.json["result"]["ProviderPublicIds"].dump(), R"({"First":"p-1","Second":"p-2"})");
    // Continues the same run: authentication is already done, so only the lookup is sent, signed
    // with the stored session.
    const Reply lookup = two.runUntil(Step::Lookup);
    // A reference into lookup, which is why that answer is kept in a variable of its own.
    const Json& attributes = lookup.json["result"]["Attributes"][0];
    EXPECT_EQ(attributes["AppleID"], "999");
    EXPECT_EQ(attributes["WWDRIdentifier"], "TEAM2");
    EXPECT_EQ(attributes["Application"], "Other");
    // The additional attributes passed with the app appear beside the regular ones.
    EXPECT_EQ(attributes["DidOptInToMacAppStore"], "TRUE");

    // An app that does not exist is reported as Success false within a normal result, so the run
    // itself does not count as failed.
    Flow unknownApp(*server);
    unknownApp.bundleId = "com.example.unknown";
    EXPECT_EQ(unknownApp.runUntil(Step::Lookup).json["result"]["Success"], false);
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());

    // A build upload left by an earlier run: found by the build number alone, by the endpoint query only
    // when the version matches too.
    server->presetBuildUpload("6443000001", "2.0.0", "42", "AWAITING_UPLOAD");
    // Uses the default version 1.0.0 and build number 42, so it shares only the build number with
    // the preset upload.
    Flow flow(*server);
    const Reply check = flow.runUntil(Step::Check);
    EXPECT_EQ(check.json["data"][0]["attributes"]["state"]["state"], "AWAITING_UPLOAD");
    // The endpoint query also filters by version, and 1.0.0 does not match 2.0.0, so the list is
    // empty. An empty list is still a successful answer, which lets the run move on to the next
    // step.
    const Reply endpoint = flow.runUntil(Step::Endpoint);
    EXPECT_EQ(endpoint.json["data"], Json::array());
    EXPECT_EQ(flow.next, Step::ReserveDescription); // no creation after a build upload was found
    EXPECT_TRUE(server->violations().empty()) << joined(server->violations());
}
