// The exact bytes Brenlow puts on the wire toward Apple: bodies, header order, request ids and the
// session digest, checked on a raw loopback socket and against an independent MD5.

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/ServiceAddresses.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using testing_support::LoopbackServer;
using testing_support::runPython;
using testing_support::runTask;

namespace {

// `result` is pasted in as raw JSON, so it has to be valid JSON text already:
// okResult(R"({"ok":1})") sends {"result":{"ok":1}}. The default gives an empty result object for
// tests that only look at the request.
QByteArray okResult(const QByteArray& result = "{}") {
    return LoopbackServer::answer(200, "OK", "{\"result\":" + result + "}",
                                  {{"Content-Type", "application/json"}});
}

// The headers of ours, in the order received (the HTTP stack adds its own, such as Connection).
QList<QByteArray> ourHeaders(const LoopbackServer::Request& request) {
    // Names are compared as exact bytes, case included. A further header added by the HTTP stack
    // would show up in every list built by ourHeaders until it is named here. Host is dropped too,
    // so a test that cares about it has to read it from the request itself.
    static const QList<QByteArray> stack{"Host", "Connection", "Accept-Encoding", "Accept-Language",
                                         "Content-Length"};
    QList<QByteArray> names;
    for (const QByteArray& name : request.headerNames()) {
        if (!stack.contains(name)) {
            names << name;
        }
    }
    return names;
}

const char* const kAgent =
    "iTMSTransporter/4.2.0.16 (Mac OS X; 12.7.6; x86_64; Java 21.0.5) SmartClient/0.1.0";

} // namespace

// The keys go in as z, a, n, emoji, and the expected text has them in that same order, so a JSON
// type that sorts its keys would fail here. The envelope around them is fixed as well: jsonrpc,
// method, id, params, with no spaces.
TEST(ContentDeliveryWire, BodyIsCompactOrderedJsonWithMinimalEscaping) {
    Json params = Json::object();
    params["z"] = "ü \"q\" \\ /\x01\x1f\n\t\b\f\r";
    params["a"] = true;
    params["n"] = nullptr;
    params["emoji"] = "😀";
    EXPECT_EQ(
        ContentDeliveryClient::requestBody(QStringLiteral("m"), QStringLiteral("20260101000000-000"), params),
        QByteArray(R"({"jsonrpc":"2.0","method":"m","id":"20260101000000-000","params":{"z":"ü \"q\" \\ /)"
                   R"(\u0001\u001f\n\t\b\f\r","a":true,"n":null,"emoji":"😀"}})"));
}

TEST(ContentDeliveryWire, RequestIdIsTheUtcMomentToTheMillisecond) {
    // 89 milliseconds, and single-digit month, day, hour, minute and second, show that each field
    // is padded with zeros: the id ends in -089, not -89.
    const QDateTime moment(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    EXPECT_EQ(ContentDeliveryClient::newRequestId(moment), QStringLiteral("20260304050607-089"));
    // The same instant at UTC+8 reads 13:06:07 on the local clock. The id must still say 050607,
    // so the moment has to be converted to UTC before it is formatted.
    EXPECT_EQ(ContentDeliveryClient::newRequestId(moment.toOffsetFromUtc(8 * 3600)),
              QStringLiteral("20260304050607-089"));
    // Without an argument the id depends on the clock, so only its shape can be checked: 14
    // digits, a hyphen, 3 digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{14}-\\d{3}$"))
                    .match(ContentDeliveryClient::newRequestId())
                    .hasMatch());
}

TEST(ContentDeliveryWire, SessionDigestMatchesAnIndependentMd5) {
    // Python's hashlib over the same parts: md5(sid + md5(body).digest() + rid + secret).hexdigest()
    const QByteArray body =
        R"({"jsonrpc":"2.0","method":"lookupSoftwareForBundleId","id":"20261215103000-123",)"
        R"("params":{"BundleId":"com.例子.app"}})";
    // The body goes through standard input so that Python hashes the same bytes. The inner hash
    // enters as its 16 raw bytes from digest(), not as hex text, and the non-ASCII session id and
    // secret enter as UTF-8. The empty `end` keeps a newline out of the output that is compared.
    const QString expected = QString::fromLatin1(
        runPython(QStringLiteral("import hashlib,sys; b=sys.stdin.buffer.read(); "
                                 "print(hashlib.md5('会话-1'.encode()+hashlib.md5(b).digest()+"
                                 "b'20261215103000-123'+'秘密'.encode()).hexdigest(), end='')"),
                  {}, body));
    // A script that failed to print a digest stops the test here, rather than leaving the
    // comparisons below to work with a meaningless value.
    ASSERT_EQ(expected.size(), 32);
    // sessionDigest takes the MD5 of the body, not the body, so a caller has to hash exactly the
    // bytes it is going to send.
    EXPECT_EQ(ContentDeliveryClient::sessionDigest(
                  QStringLiteral("会话-1"), QCryptographicHash::hash(body, QCryptographicHash::Md5),
                  QStringLiteral("20261215103000-123"), QStringLiteral("秘密")),
              expected);
    // Another request id, another digest.
    EXPECT_NE(ContentDeliveryClient::sessionDigest(
                  QStringLiteral("会话-1"), QCryptographicHash::hash(body, QCryptographicHash::Md5),
                  QStringLiteral("20261215103000-124"), QStringLiteral("秘密")),
              expected);
}

TEST(ContentDeliveryWire, SignedSoftwareCallSendsSessionHeadersInOrderAndSignsTheExactBody) {
    LoopbackServer server([](const auto&) { return okResult(R"({"ok":1})"); });
    const net::HttpClient http;
    const ContentDeliveryClient client(server.url(QString()), http);
    Json params = Json::object();
    params["BundleId"] = "com.例子.app";
    // Passing both a session id and a secret is what makes this a signed call. The task yields the
    // inside of the answer's "result" member, not the whole answer.
    const Json result =
        runTask(client.callSoftwareService(QStringLiteral("key-1"), QStringLiteral("lookup"), params,
                                           QStringLiteral("sid"), QStringLiteral("secret")));
    EXPECT_EQ(result, Json::parse(R"({"ok":1})"));

    const auto& request = server.requests().at(0);
    EXPECT_EQ(request.target, "/WebObjects/MZLabelService.woa/json/MZITunesSoftwareService");
    // The lists are compared element by element, so a header that is missing, added or moved fails
    // the test.
    EXPECT_EQ(ourHeaders(request), (QList<QByteArray>{"User-Agent", "Content-Type", "x-request-id",
                                                      "x-session-digest", "x-session-id", "x-session-version",
                                                      "x-tx-correlation-key", "x-tx-method"}));
    EXPECT_EQ(request.header("User-Agent"), kAgent);
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(request.header("x-session-version"), "2");
    EXPECT_EQ(request.header("x-tx-method"), "lookup");
    // The request id travels twice, in the body and in a header, and the two must agree because
    // the digest is computed over the id as well as the body.
    const Json sent = Json::parse(request.body.toStdString());
    EXPECT_EQ(QByteArray::fromStdString(sent["id"].get<std::string>()), request.header("x-request-id"));
    // The digest is worked out again from the body as received, not from the parsed JSON written
    // out anew. If the client signed one serialisation and sent another, even one differing only
    // in whitespace, the two digests would differ.
    EXPECT_EQ(request.header("x-session-digest"),
              ContentDeliveryClient::sessionDigest(
                  QStringLiteral("sid"), QCryptographicHash::hash(request.body, QCryptographicHash::Md5),
                  QString::fromLatin1(request.header("x-request-id")), QStringLiteral("secret"))
                  .toLatin1());
}

TEST(ContentDeliveryWire, UnsignedCallsCarryNoSessionHeaders) {
    LoopbackServer server([](const auto&) { return okResult(); });
    const net::HttpClient http;
    const ContentDeliveryClient client(server.url(QString()), http);
    // With nullopt for both session id and secret, the request id, digest, session id and session
    // version headers are all left out, which leaves the four expected below.
    runTask(client.callSoftwareService(QStringLiteral("k"), QStringLiteral("m"), Json::object(), std::nullopt,
                                       std::nullopt));
    runTask(client.callProducerService(QStringLiteral("k"), QStringLiteral("authenticateForSession"),
                                       Json::object()));
    EXPECT_EQ(ourHeaders(server.requests().at(0)),
              (QList<QByteArray>{"User-Agent", "Content-Type", "x-tx-correlation-key", "x-tx-method"}));
    const auto& producer = server.requests().at(1);
    EXPECT_EQ(producer.target, "/WebObjects/MZLabelService.woa/json/MZITunesProducerService");
    EXPECT_EQ(ourHeaders(producer),
              (QList<QByteArray>{"User-Agent", "Content-Type", "x-tx-correlation-key", "x-tx-method"}));
    // The producer service is sent this value without a space after the semicolon, while the
    // software service gets one with a space. The two must not be merged into one constant.
    EXPECT_EQ(producer.header("Content-Type"), "application/json;charset=UTF-8");
    // The body still has its id, though no header repeats it.
    EXPECT_TRUE(Json::parse(producer.body.toStdString()).contains("id"));
}

TEST(ContentDeliveryWire, TextFormQuotesValuesAsMessagesShowThem) {
    // Keys and strings lose their quotes at every depth, while commas and colons are followed by
    // one space. null, booleans and numbers keep their JSON spelling.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"code":1})", "{code: 1}"},
        {R"({"a":[1,"x",null,true],"b":{"c":false}})", "{a: [1, x, null, true], b: {c: false}}"},
        {R"("plain")", "plain"},
        {R"([])", "[]"},
        {R"(-5)", "-5"},
    };
    for (const auto& [json, text] : cases) {
        EXPECT_EQ(jsonTextForm(Json::parse(json)), QString::fromUtf8(text)) << json;
    }
}

TEST(ContentDeliveryWire, QuotedAnswersAreBoundedAndKeepNoSessionSecret) {
    // Masking goes by the whole key name, at any depth: DSToken is hidden but DSTokenCookieName,
    // which merely starts the same way, is kept. The whole value is replaced, so an array under
    // Password becomes a single ***. The last case is plain text, not an object: there the value
    // ends before the semicolon, and quotes around a value stay.
    const std::pair<const char*, const char*> masked[] = {
        {R"({"SessionId":"s1","SharedSecret":"s2","n":1})", "{SessionId: ***, SharedSecret: ***, n: 1}"},
        {R"({"result":{"DSToken":"t","DSTokenCookieName":"c"}})",
         "{result: {DSToken: ***, DSTokenCookieName: c}}"},
        {R"({"Password":["a"]})", "{Password: ***}"},
        {R"("<p>DSToken=abc; SessionId: \"xyz\"</p>")", "<p>DSToken=***; SessionId: \"***\"</p>"},
    };
    for (const auto& [json, text] : masked) {
        EXPECT_EQ(jsonTextForm(Json::parse(json)), QString::fromUtf8(text)) << json;
    }

    // Built without recursion (nlohmann frees nested values iteratively too): 200,000 levels.
    Json deep = Json::array();
    // Each pass moves the previous value into a new outer array. Copying it instead would walk the
    // entire nesting again on every pass.
    for (int i = 0; i < 200000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    const QString quoted = jsonTextForm(deep);
    // The text is cut to kQuotedAnswerLimit characters, and the one extra is the ellipsis (U+2026)
    // that marks the cut.
    EXPECT_EQ(quoted.size(), kQuotedAnswerLimit + 1);
    EXPECT_TRUE(quoted.endsWith(QChar(0x2026)));

    // Answers nest at most kJsonDepthLimit levels; deeper ones are not decoded at all.
    const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    // nested(3) is "[[[]]]", so the number is the exact depth. The limit itself is accepted and
    // one level more is refused.
    EXPECT_TRUE(parseJsonAnswer(nested(kJsonDepthLimit)).has_value());
    EXPECT_FALSE(parseJsonAnswer(nested(kJsonDepthLimit + 1)).has_value());
    EXPECT_FALSE(parseJsonAnswer(nested(100000)).has_value());
    // Broken JSON, here cut off after the colon, gives an empty optional just as excessive depth
    // does.
    EXPECT_FALSE(parseJsonAnswer("{\"a\":").has_value());
}

TEST(AppStoreConnectWire, QueryStringsAreFormEncodedByteForByte) {
    // Keys are encoded as well as values: the comma becomes %2C and the square brackets %5B and
    // %5D.
    EXPECT_EQ(formEncodedQuery({{QStringLiteral("include"), QStringLiteral("assetFile,assetDescriptionFile")},
                                {QStringLiteral("filter[cfBundleVersion]"), QStringLiteral("42")}}),
              QStringLiteral("include=assetFile%2CassetDescriptionFile&filter%5BcfBundleVersion%5D=42"));
    // An empty string and a nullopt are both written as the bare key, without an equals sign. In
    // the last value the space becomes a plus, the tilde stays, and ü is encoded as its two UTF-8
    // bytes.
    EXPECT_EQ(formEncodedQuery({{QStringLiteral("filter[cfBundleShortVersionString]"), QString()},
                                {QStringLiteral("k"), std::nullopt},
                                {QStringLiteral("v"), QStringLiteral("a b~ü")}}),
              QStringLiteral("filter%5BcfBundleShortVersionString%5D&k&v=a+b~%C3%BC"));
}

TEST(AppStoreConnectWire, RequestsCarryTheHeaderSetAndTheExactTarget) {
    // The answer depends only on the method. The empty data list returned for a GET is what leads
    // the client on to the POST that creates a build upload.
    LoopbackServer server([](const auto& request) {
        if (request.method == "POST") {
            return LoopbackServer::answer(201, "Created", "{}", {{"Content-Type", "application/json"}});
        }
        return LoopbackServer::answer(200, "OK", R"({"data":[]})", {{"Content-Type", "application/json"}});
    });
    // All services share one base here, so its path, /MZContentDeliveryService, comes first in
    // each target checked below.
    ServiceAddresses addresses =
        ServiceAddresses::allAt(server.url(QStringLiteral("/MZContentDeliveryService")));
    const net::HttpClient http;
    const Translations catalogue(addresses.supportMailbox, Translations::fallbackLocale, nullptr);
    const AppStoreConnectClient client(addresses.appStoreConnect, http, catalogue);
    UploadSession session;
    session.correlationKey = QStringLiteral("key-1");
    session.providerLongId = QStringLiteral("team-uuid");
    session.dsTokenCookieName = QStringLiteral("myacinfo");
    session.dsToken = QStringLiteral("tok");
    session.buildNumber = QStringLiteral("42");
    // Left empty on purpose: it must appear as "" in the body of the POST, but as a key without a
    // value in the query of the last request.
    session.versionName = QString();
    AppLookupResult app;
    app.AppleID = QStringLiteral("1234567890");

    // This call makes two requests, the lookup and then the creation, and the next makes one. The
    // indexes 0, 1 and 2 below rely on that order.
    runTask(client.checkCurrentVersionAppBuildUploads(session, app));
    runTask(client.makeIrisProviderServiceRequest(session, app));

    // This has to be an ASSERT, since the lines below index up to 2 and would run past the end of
    // a shorter list.
    ASSERT_EQ(server.requests().size(), 3u);
    const auto& check = server.requests().at(0);
    EXPECT_EQ(check.target,
              "/MZContentDeliveryService/iris/provider/team-uuid/v1/apps/1234567890/buildUploads"
              "?include=assetFile%2CassetDescriptionFile&filter%5BcfBundleVersion%5D=42");
    EXPECT_EQ(ourHeaders(check),
              (QList<QByteArray>{"User-Agent", "Accept", "x-tx-correlation-key", "x-iris-client-audience",
                                 "x-connect-team-type", "x-connect-team-id", "Cookie"}));
    EXPECT_EQ(check.header("Accept"), "application/vnd.api+json, application/json");
    // ourHeaders leaves Host out, so it is checked on its own. The port is included because the
    // loopback server does not listen on the default one.
    EXPECT_EQ(check.header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toLatin1());
    // The cookie is put together from two session fields, dsTokenCookieName and dsToken, joined by
    // an equals sign.
    EXPECT_EQ(check.header("Cookie"), "myacinfo=tok");
    EXPECT_EQ(check.header("x-connect-team-id"), "team-uuid");

    // An empty build list creates the build upload, with its members in order.
    const auto& create = server.requests().at(1);
    EXPECT_EQ(create.target, "/MZContentDeliveryService/iris/provider/team-uuid/v1/buildUploads");
    EXPECT_EQ(create.header("Content-Type"), "application/json");
    // Comparing the raw bytes pins down the order of the members and the absence of whitespace, as
    // well as the values.
    EXPECT_EQ(create.body, R"({"data":{"type":"buildUploads","attributes":{"cfBundleShortVersionString":"",)"
                           R"("cfBundleVersion":"42","platform":"IOS"},"relationships":{"app":{"data":)"
                           R"({"type":"apps","id":"1234567890"}}}}})");

    // An empty version is written as the filter's key alone.
    EXPECT_EQ(server.requests().at(2).target,
              "/MZContentDeliveryService/iris/provider/team-uuid/v1/apps/1234567890/buildUploads"
              "?include=assetFile%2CassetDescriptionFile&filter%5BcfBundleVersion%5D=42"
              "&filter%5BcfBundleShortVersionString%5D&filter%5Bplatform%5D=IOS");
}

TEST(AppStoreConnectWire, HostHeaderNamesThePortOnlyWhenItIsNotTheDefault) {
    EXPECT_EQ(
        hostHeader(QUrl(QStringLiteral("https://contentdelivery.itunes.apple.com/MZContentDeliveryService"))),
        QStringLiteral("contentdelivery.itunes.apple.com"));
    // A port written out in the URL is still dropped when it is the default of the scheme, so 443
    // disappears for https while 8443 stays.
    EXPECT_EQ(hostHeader(QUrl(QStringLiteral("https://h.example:443"))), QStringLiteral("h.example"));
    EXPECT_EQ(hostHeader(QUrl(QStringLiteral("https://h.example:8443"))), QStringLiteral("h.example:8443"));
    EXPECT_EQ(hostHeader(QUrl(QStringLiteral("http://127.0.0.1:8765"))), QStringLiteral("127.0.0.1:8765"));
}

// The password, the session and its cookie never travel to another origin: a service (or a proxy in the
// way) that answers with a redirect elsewhere gets a refusal, and the other host no request at all.
TEST(CredentialWire, RedirectsToAnotherOriginAreRefusedBeforeTheCredentialsTravel) {
    struct Case {
        const char* name;
        int status;
        // `base` is taken by value so that the coroutine owns its copy, since callers pass a
        // temporary. `http` is only a reference and has to outlive the task.
        std::function<QCoro::Task<>(QUrl base, const net::HttpClient& http)> call;
    };
    // The lambda captures nothing, which matters for a coroutine: captures live in the lambda
    // object, not in the coroutine's frame, and could be gone when it resumes. The client is a
    // local of the frame and so lasts until the call ends.
    const auto softwareCall = [](QUrl base, const net::HttpClient& http) -> QCoro::Task<> {
        const ContentDeliveryClient client(base, http);
        co_await client.callSoftwareService(QStringLiteral("k"), QStringLiteral("lookup"), Json::object(),
                                            QStringLiteral("sid"), QStringLiteral("secret"));
    };
    // The first request of this call is a GET carrying the session cookie, so the redirect meets
    // it before any build upload could be created.
    const auto connectCall = [](QUrl base, const net::HttpClient& http) -> QCoro::Task<> {
        const ServiceAddresses addresses = ServiceAddresses::allAt(base);
        const Translations catalogue(addresses.supportMailbox, Translations::fallbackLocale, nullptr);
        const AppStoreConnectClient client(addresses.appStoreConnect, http, catalogue);
        UploadSession session;
        session.correlationKey = QStringLiteral("key-1");
        session.providerLongId = QStringLiteral("team-uuid");
        session.dsTokenCookieName = QStringLiteral("myacinfo");
        session.dsToken = QStringLiteral("tok");
        session.buildNumber = QStringLiteral("42");
        AppLookupResult app;
        app.AppleID = QStringLiteral("1234567890");
        co_await client.checkCurrentVersionAppBuildUploads(session, app);
    };
    const Case cases[] = {
        {"a content-delivery call moved (a POST replayed as a GET)", 302, softwareCall},
        {"a content-delivery call answered See Other", 303, softwareCall},
        {"an App Store Connect read moved for a while", 307, connectCall},
        {"an App Store Connect read moved for good", 301, connectCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same host on another port is already another origin. This server would answer 200 if
        // it were reached, and it is declared before `server` because that one's handler refers to
        // it and must not outlive it.
        LoopbackServer elsewhere([](const auto&) { return okResult(); });
        LoopbackServer server([&](const auto&) {
            return LoopbackServer::answer(
                c.status, "Moved", "", {{"Location", elsewhere.url(QStringLiteral("/steal")).toEncoded()}});
        });
        const net::HttpClient http;
        const std::optional<QString> failure =
            testing_support::failureText(c.call(server.url(QString()), http));
        // The text is dereferenced below, so a call that succeeded has to stop here. That ends the
        // whole test, and the remaining cases do not run.
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->contains(
            QStringLiteral("refusing a redirect to http://127.0.0.1:%1/steal").arg(elsewhere.port())))
            << failure->toStdString();
        // One request at the first server and none at the second: the refusal comes from reading
        // the Location header, not from a failed attempt to go there.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(elsewhere.requests().empty());
    }
}
