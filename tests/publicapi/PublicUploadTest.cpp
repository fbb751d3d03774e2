// Whole uploads through the public App Store Connect API against the sandbox over a real loopback
// socket: both key kinds, every failure that ends a run with its own message, token renewal during a
// transfer that outlives a token, and the sandbox's own token checks.

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/validate/Finding.h"
#include "core/workflow/UploadController.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <ApiSchemas.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using sandbox::Scenario;
using testing_support::ManualClock;
using testing_support::SandboxHarness;

namespace {

const char kPublicPrefix[] = "/appstoreconnect-api/v1/";

// One IPA for the whole suite: about 200 KiB, so four upload operations at the sandbox's small ranges.
class Ipa {
public:
    static const Ipa& demo() {
        static Ipa ipa;
        return ipa;
    }
    QString path;
    QString sha256;

private:
    Ipa() {
        path = dir_.filePath(QStringLiteral("Demo.ipa"));
        testing_support::runPythonScript(
            QStringLiteral("../tools/make-ipa.py"),
            {path, QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"),
             QStringLiteral("--version"), QStringLiteral("1.0.0"), QStringLiteral("--build"),
             QStringLiteral("42"), QStringLiteral("--payload-bytes"), QStringLiteral("200000")});
        sha256 = QString::fromLatin1(
            QCryptographicHash::hash(testing_support::readFile(path), QCryptographicHash::Sha256).toHex());
    }
    QTemporaryDir dir_;
};

enum class KeyKind { team, individual };

class PublicUpload : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(keys_.isValid());
        keyPath_ = harness_.writeApiKey(keys_.path(), QStringLiteral("ANY"));
        catalogue_ = std::make_unique<Translations>(
            harness_.addresses.supportMailbox, Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr);
        UploadController::Dependencies dependencies;
        dependencies.addresses = harness_.addresses;
        dependencies.clock = &clock_;
        dependencies.checkIpa = checkIpa_;
        controller_ = std::make_unique<UploadController>(*catalogue_, std::move(dependencies));
        controller_->initialise();
        controller_->setSignInMethod(SignInMethod::apiKey);
        useKey(KeyKind::team);
        ASSERT_TRUE(controller_->selectLocalIpa(Ipa::demo().path));
    }

    void useKey(KeyKind kind, const QString& keyId = {}) {
        ApiKeySignIn key;
        key.individual = kind == KeyKind::individual;
        key.keyId = !keyId.isEmpty() ? keyId
                    : key.individual ? QString::fromLatin1(SandboxHarness::kIndividualKeyId)
                                     : QString::fromLatin1(SandboxHarness::kApiKeyId);
        key.issuerId = key.individual ? QString() : QString::fromLatin1(SandboxHarness::kApiIssuerId);
        key.keyPath = keyPath_;
        controller_->setApiKey(key);
    }

    RunOutcome run() { return testing_support::runTask(controller_->startUpload()); }

    QStringList log() const {
        QStringList lines;
        for (const StepEntry& entry : controller_->steps()) {
            lines << entry.text;
        }
        return lines;
    }
    QString tr(const char* key) const { return catalogue_->translate(QString::fromLatin1(key)); }

    std::vector<sandbox::RequestRecord> requests(const std::string& method,
                                                 const std::string& pathPart) const {
        std::vector<sandbox::RequestRecord> found;
        for (const auto& r : harness_.server.requests()) {
            if (r.method == method && r.target.find(pathPart) != std::string::npos) {
                found.push_back(r);
            }
        }
        return found;
    }
    static std::string header(const sandbox::RequestRecord& r, const std::string& name) {
        for (const auto& [key, value] : r.headers) {
            if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }

    std::optional<bool> checkIpa_;
    SandboxHarness harness_;
    QTemporaryDir keys_;
    QString keyPath_;
    // The sandbox judges token lifetimes by the real time: the run's clock starts there.
    ManualClock clock_{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<Translations> catalogue_;
    std::unique_ptr<UploadController> controller_;
};

// A run of its own (a fresh sandbox and controller) for each row of a table.
struct FreshRun : PublicUpload {
    explicit FreshRun(std::optional<bool> checkIpa = std::nullopt) {
        checkIpa_ = checkIpa;
        SetUp();
    }
    void TestBody() override {}
};

TEST(PublicUploads, TeamAndIndividualKeysUploadTheIpaAndEndCompleteWithTheSandboxsSha256) {
    for (const KeyKind kind : {KeyKind::team, KeyKind::individual}) {
        SCOPED_TRACE(kind == KeyKind::team ? "team key" : "individual key");
        FreshRun t;
        t.harness_.server.expectSha256("Demo.ipa", Ipa::demo().sha256.toStdString());
        t.harness_.server.clearRequests();
        t.useKey(kind);
        ASSERT_EQ(t.run(), RunOutcome::succeeded) << t.log().join('\n').toStdString();
        EXPECT_EQ(t.harness_.violations(), QString());

        const auto uploads = t.harness_.server.publicBuildUploads();
        ASSERT_EQ(uploads.size(), 1u);
        const sandbox::BuildUploadSnapshot& upload = uploads.front();
        EXPECT_EQ(upload.state, "COMPLETE");
        EXPECT_EQ(upload.version, "1.0.0");
        EXPECT_EQ(upload.buildNumber, "42");
        EXPECT_EQ(upload.platform, "IOS");
        ASSERT_EQ(upload.files.size(), 1u);
        EXPECT_EQ(upload.files[0].rangesReceived, 4);
        EXPECT_EQ(upload.files[0].sha256, Ipa::demo().sha256.toStdString());
        EXPECT_EQ(upload.files[0].declaredSha256, upload.files[0].sha256);

        // The ranges go to their pre-signed addresses without a token; every API request carries one.
        const auto puts = t.requests("PUT", "/sandbox/upload/");
        ASSERT_EQ(puts.size(), 4u);
        for (const auto& put : puts) {
            EXPECT_EQ(PublicUpload::header(put, "Authorization"), "");
        }
        for (const auto& r : t.harness_.server.requests()) {
            if (r.target.find(kPublicPrefix) != std::string::npos) {
                EXPECT_EQ(PublicUpload::header(r, "Authorization").rfind("Bearer ", 0), 0u) << r.target;
            }
        }
        const QStringList lines = t.log();
        EXPECT_TRUE(lines.contains(t.tr("app_verified") + QStringLiteral(" \"Demo App\" (1234567890).")));
        EXPECT_TRUE(lines.contains(t.tr("api_build_upload_state") + QLatin1Char(' ') +
                                   QString::fromStdString(upload.id) +
                                   QStringLiteral(": complete (COMPLETE)")));
        EXPECT_EQ(lines.constLast(), t.tr("congratulations"));
    }
}

TEST_F(PublicUpload, AnUploadAwaitingItsFileIsReusedInsteadOfCreated) {
    const std::string id = harness_.server.presetPublicBuildUpload(SandboxHarness::kAppAppleId, "1.0.0", "42",
                                                                   "AWAITING_UPLOAD");
    ASSERT_EQ(run(), RunOutcome::succeeded) << log().join('\n').toStdString();
    EXPECT_TRUE(requests("POST", "/v1/buildUploads").empty());
    const auto uploads = harness_.server.publicBuildUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].id, id);
    EXPECT_EQ(uploads[0].state, "COMPLETE");
    EXPECT_TRUE(
        log().contains(tr("api_build_upload_reused") + QLatin1Char(' ') + QString::fromStdString(id)));
}

TEST(PublicUploads, FailuresEndTheRunWithTheirOwnMessage) {
    const QString existing =
        QStringLiteral("According to App Store Connect, this build version (42) already "
                       "exists. You cannot upload it again. Please choose an IPA file with "
                       "a new build version!");
    struct Case {
        const char* name;
        std::function<void(PublicUpload&)> arrange;
        std::function<QString(PublicUpload&)> message; // the start of the run's last error line
        bool bytesSent;
        // With the check on, App Store Connect's records are findings of their own (below).
        std::optional<bool> checkIpa = std::nullopt;
    };
    const Case cases[] = {
        {"an upload of the build exists and is complete",
         [](PublicUpload& t) {
             t.harness_.server.presetPublicBuildUpload(SandboxHarness::kAppAppleId, "1.0.0", "42",
                                                       "COMPLETE");
         },
         [&](PublicUpload&) { return existing; }, false, false},
        {"an upload of the build is being processed",
         [](PublicUpload& t) {
             t.harness_.server.presetPublicBuildUpload(SandboxHarness::kAppAppleId, "1.0.0", "42",
                                                       "PROCESSING");
         },
         [&](PublicUpload&) { return existing; }, false, false},
        {"the build number is taken by another version: 409 on creation",
         [](PublicUpload& t) {
             t.harness_.server.presetPublicBuildUpload(SandboxHarness::kAppAppleId, "0.9.0", "42",
                                                       "COMPLETE");
         },
         [&](PublicUpload&) {
             return existing + QStringLiteral(" (ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE: ");
         },
         false},
        {"no app has the bundle id exactly",
         [](PublicUpload& t) { t.harness_.server.enable(Scenario::ApiAppNotFound); },
         [](PublicUpload& t) {
             return t.tr("api_app_not_found") + QStringLiteral(" com.example.demo (Issuer ID ") +
                    QString::fromLatin1(SandboxHarness::kApiIssuerId) +
                    QStringLiteral(", Key ID TEAMKEY001)");
         },
         false},
        {"a key the service does not know: 401",
         [](PublicUpload& t) { t.useKey(KeyKind::team, QStringLiteral("UNKNOWN001")); },
         [](PublicUpload& t) { return t.tr("api_unauthorized") + QStringLiteral(" NOT_AUTHORIZED: "); },
         false},
        {"a key without the App Manager or Admin role: 403",
         [](PublicUpload& t) { t.harness_.server.enable(Scenario::ApiKeyWithoutRole); },
         [](PublicUpload& t) { return t.tr("api_forbidden") + QStringLiteral(" FORBIDDEN_ERROR: "); }, false},
        {"a key file that holds no key",
         [](PublicUpload& t) {
             QFile file(t.keyPath_);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not a key\n");
         },
         [](PublicUpload& t) { return t.tr("api_key_invalid") + QLatin1Char(' ') + t.keyPath_; }, false},
        {"processing fails: the file differs from what was expected",
         [](PublicUpload& t) { t.harness_.server.expectSha256("Demo.ipa", std::string(64, '0')); },
         [](PublicUpload& t) {
             return t.tr("api_build_upload_failed") + QStringLiteral(" SANDBOX.FILE_MISMATCH: ");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRun t(c.checkIpa);
        c.arrange(t);
        EXPECT_EQ(t.run(), RunOutcome::failed);
        const QStringList lines = t.log();
        const QString expected = c.message(t);
        const QString errorLine = c.bytesSent ? lines.value(lines.size() - 2) : lines.constLast();
        EXPECT_TRUE(errorLine.startsWith(expected))
            << errorLine.toStdString() << "\nexpected " << expected.toStdString();
        EXPECT_EQ(t.requests("PUT", "/sandbox/upload/").empty(), !c.bytesSent);
        EXPECT_FALSE(errorLine.contains(QStringLiteral("PRIVATE KEY"))) << "the key must never be quoted";
    }
}

// What only App Store Connect knows is asked after the app is found and before the build upload is
// created: a refusal ends the run as the IPA check's errors do, with nothing created and no byte sent.
TEST(PublicUploads, AppStoreConnectsRecordsRefuseTheBuildBeforeItsUploadExists) {
    QTemporaryDir dir;
    const QString otherCase = dir.filePath(QStringLiteral("Demo.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {otherCase, QStringLiteral("--bundle-id"),
                                      QStringLiteral("com.example.Demo"), QStringLiteral("--version"),
                                      QStringLiteral("1.0.0"), QStringLiteral("--build"),
                                      QStringLiteral("42")});
    const std::string app = SandboxHarness::kAppAppleId;
    struct Case {
        const char* name;
        std::function<void(PublicUpload&)> arrange;
        const char* code; // nullptr: the upload goes through
        QStringList args;
    };
    const Case cases[] = {
        {"the build number is used",
         [&](PublicUpload& t) { t.harness_.server.presetPublicBuildUpload(app, "1.0.0", "42", "COMPLETE"); },
         "ITMS-90189",
         {QStringLiteral("42"), QStringLiteral("1.0.0")}},
        {"the version is approved: its train is closed",
         [&](PublicUpload& t) { t.harness_.server.presetStoreVersion(app, "1.0", "READY_FOR_SALE"); },
         "ITMS-90186",
         {QStringLiteral("1.0.0")}},
        {"a higher version is approved",
         [&](PublicUpload& t) {
             t.harness_.server.presetStoreVersion(app, "0.9", "READY_FOR_SALE");
             t.harness_.server.presetStoreVersion(app, "1.10", "PENDING_DEVELOPER_RELEASE");
             t.harness_.server.presetStoreVersion(app, "3.0", "PREPARE_FOR_SUBMISSION");
         },
         "ITMS-90062",
         {QStringLiteral("1.0.0"), QStringLiteral("1.10")}},
        {"the app record's bundle id differs in letter case",
         [&](PublicUpload& t) { ASSERT_TRUE(t.controller_->selectLocalIpa(otherCase)); },
         "ITMS-90054",
         {QStringLiteral("com.example.Demo"), QStringLiteral("com.example.demo")}},
        {"lower approved versions and higher ones not yet approved refuse nothing",
         [&](PublicUpload& t) {
             t.harness_.server.presetStoreVersion(app, "0.9.9", "READY_FOR_SALE");
             t.harness_.server.presetStoreVersion(app, "2.0", "WAITING_FOR_REVIEW");
         },
         nullptr,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRun t;
        c.arrange(t);
        const auto before = t.harness_.server.publicBuildUploads().size();
        if (!c.code) {
            EXPECT_EQ(t.run(), RunOutcome::succeeded) << t.log().join('\n').toStdString();
            EXPECT_TRUE(t.controller_->findings().empty());
            continue;
        }
        EXPECT_EQ(t.run(), RunOutcome::failed);
        const std::vector<validate::Finding>& findings = t.controller_->findings();
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].code, QString::fromLatin1(c.code));
        EXPECT_EQ(findings[0].severity, validate::Severity::error);
        EXPECT_EQ(findings[0].args, c.args);
        EXPECT_EQ(findings[0].path, QStringLiteral("Payload/Demo.app/Info.plist"));
        EXPECT_TRUE(t.log().contains(validate::findingLine(findings[0], *t.catalogue_)));
        EXPECT_EQ(t.log().constLast(), t.tr("validation_failed").arg(1));
        EXPECT_TRUE(t.requests("POST", "/v1/buildUploads").empty());
        EXPECT_EQ(t.harness_.server.publicBuildUploads().size(), before);
        EXPECT_TRUE(t.requests("PUT", "/sandbox/upload/").empty());
        EXPECT_EQ(t.harness_.violations(), QString());
    }

    // Turned off, the same records are Apple's to judge: a case-differing bundle id is uploaded.
    FreshRun off(false);
    ASSERT_TRUE(off.controller_->selectLocalIpa(otherCase));
    EXPECT_EQ(off.run(), RunOutcome::succeeded) << off.log().join('\n').toStdString();
    EXPECT_TRUE(off.requests("GET", "/appStoreVersions").empty());
}

TEST_F(PublicUpload, TheTokenIsRenewedDuringATransferThatOutlivesIt) {
    // Each range takes six minutes on both clocks: the transfer lasts longer than one token lives.
    QObject::connect(controller_.get(), &UploadController::statusChanged, [this](const UploadStatus& status) {
        if (status.state == UploadState::uploading && status.done > 0) {
            clock_.advance(6 * 60 * 1000);
            harness_.server.advanceClock(6 * 60);
        }
    });
    ASSERT_EQ(run(), RunOutcome::succeeded) << log().join('\n').toStdString();
    std::set<std::string> tokens;
    for (const auto& r : harness_.server.requests()) {
        EXPECT_NE(r.status, 401) << r.target << " was refused";
        if (r.target.find(kPublicPrefix) != std::string::npos) {
            tokens.insert(header(r, "Authorization"));
        }
    }
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(harness_.server.publicBuildUploads().at(0).state, "COMPLETE");
}

TEST_F(PublicUpload, ATokenThatExpiresMidRunOnTheServicesClockIsReplacedOnce) {
    harness_.server.enable(Scenario::ApiTokenExpiresMidRun);
    ASSERT_EQ(run(), RunOutcome::succeeded) << log().join('\n').toStdString();
    const auto commits = requests("PATCH", "/v1/buildUploadFiles/");
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].status, 401);
    EXPECT_EQ(commits[1].status, 200);
    EXPECT_NE(header(commits[0], "Authorization"), header(commits[1], "Authorization"));
    EXPECT_EQ(harness_.violations(), QString());
}

// Tokens that bend one rule each: the sandbox answers 401 in Apple's error shape and records why.
TEST_F(PublicUpload, SandboxRefusesTokensThatBreakARule) {
    const ApiSigningKey key = ApiSigningKey::fromFile(keyPath_, *catalogue_);
    const auto b64 = [](const QByteArray& bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Token {
        QByteArray header = R"({"alg":"ES256","kid":"TEAMKEY001","typ":"JWT"})";
        Json claims;
        bool der = false;
    };
    const auto teamClaims = [&](qint64 iat, qint64 exp) {
        Json c = Json::object();
        c["iss"] = SandboxHarness::kApiIssuerId;
        c["iat"] = iat;
        c["exp"] = exp;
        c["aud"] = "appstoreconnect-v1";
        return c;
    };
    struct Case {
        const char* name;
        std::function<void(Token&)> bend;
        const char* why;
    };
    const Case cases[] = {
        {"a DER signature", [](Token& t) { t.der = true; }, "it looks DER-encoded"},
        {"a lifetime over 20 minutes", [&](Token& t) { t.claims = teamClaims(now - 60, now - 60 + 21 * 60); },
         "more than 20 minutes"},
        {"another audience", [](Token& t) { t.claims["aud"] = "appstoreconnect-v2"; },
         "is not \"appstoreconnect-v1\""},
        {"another issuer", [](Token& t) { t.claims["iss"] = "someone-else"; }, "is not the issuer of key"},
        {"sub on a team key", [](Token& t) { t.claims["sub"] = "user"; }, "are not those of a team key"},
        {"an unknown key id", [](Token& t) { t.header = R"({"alg":"ES256","kid":"NOPE","typ":"JWT"})"; },
         "no API key has the id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness_.server.clearViolations();
        Token token;
        token.claims = teamClaims(now - 60, now + 10 * 60);
        c.bend(token);
        const QByteArray input = b64(token.header) + '.' + b64(compactJson(token.claims));
        QByteArray signature = key.sign(input);
        if (token.der) {
            const auto integer = [](QByteArray n) {
                while (n.size() > 1 && n[0] == '\0' && !(static_cast<unsigned char>(n[1]) & 0x80)) {
                    n.remove(0, 1);
                }
                if (static_cast<unsigned char>(n[0]) & 0x80) {
                    n.prepend('\0');
                }
                return QByteArray(1, '\x02') + QByteArray(1, static_cast<char>(n.size())) + n;
            };
            const QByteArray body = integer(signature.left(32)) + integer(signature.mid(32));
            signature = QByteArray(1, '\x30') + QByteArray(1, static_cast<char>(body.size())) + body;
        }
        const QByteArray bearer = "Bearer " + input + '.' + b64(signature);
        net::HttpClient http;
        const QUrl url = harness_.addresses.appStoreConnectApi.toString() +
                         QStringLiteral("/v1/apps?filter%5BbundleId%5D=com.example.demo");
        net::HttpHeaders headers{{"Authorization", bearer}};
        try {
            testing_support::runTask(http.get(url, headers));
            ADD_FAILURE() << "accepted";
        } catch (const net::HttpBadResponseError& e) {
            EXPECT_EQ(e.status(), 401);
            EXPECT_EQ(e.body()["errors"][0]["code"], "NOT_AUTHORIZED");
        }
        EXPECT_TRUE(harness_.violations().contains(QString::fromUtf8(c.why)))
            << harness_.violations().toStdString();
    }
}

TEST_F(PublicUpload, SandboxChecksBodiesAgainstThePublishedSchemas) {
    ApiTokenSource tokens(ApiKeyIdentity{QString::fromLatin1(SandboxHarness::kApiKeyId),
                                         QString::fromLatin1(SandboxHarness::kApiIssuerId)},
                          ApiSigningKey::fromFile(keyPath_, *catalogue_), clock_);
    net::HttpClient http;
    net::HttpRequest request;
    request.method = "POST";
    request.url = harness_.addresses.appStoreConnectApi.toString() + QStringLiteral("/v1/buildUploads");
    request.headers = {{"Authorization", "Bearer " + tokens.token()}, {"Content-Type", "application/json"}};
    request.body =
        R"({"data":{"type":"buildUploads","attributes":{"cfBundleVersion":"42","platform":"WATCH_OS",)"
        R"("bundleId":"x"},"relationships":{"app":{"data":{"type":"apps","id":"1234567890"}}}}})";
    try {
        testing_support::runTask(http.send(request));
        ADD_FAILURE() << "accepted";
    } catch (const net::HttpBadResponseError& e) {
        EXPECT_EQ(e.status(), 409);
    }
    const QString violations = harness_.violations();
    for (const char* why :
         {"lacks the required member \"cfBundleShortVersionString\"", "platform is \"WATCH_OS\", not one of",
          "has the member \"bundleId\", which the schema does not know"}) {
        EXPECT_TRUE(violations.contains(QString::fromLatin1(why))) << violations.toStdString();
    }
}

} // namespace

namespace {

// The sandbox's own answers have the shapes Apple publishes: a client that passes here reads Apple's.
TEST_F(PublicUpload, SandboxAnswersHaveThePublishedShapes) {
    ApiTokenSource tokens(ApiKeyIdentity{QString::fromLatin1(SandboxHarness::kApiKeyId),
                                         QString::fromLatin1(SandboxHarness::kApiIssuerId)},
                          ApiSigningKey::fromFile(keyPath_, *catalogue_), clock_);
    net::HttpClient http;
    const QString api = harness_.addresses.appStoreConnectApi.toString();
    const auto send = [&](QByteArray method, const QString& path, QByteArray body) {
        net::HttpRequest request;
        request.method = std::move(method);
        request.url = QUrl(api + path);
        request.headers = {{"Authorization", "Bearer " + tokens.token()}};
        if (!body.isEmpty()) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = std::move(body);
        }
        return testing_support::runTask(http.send(std::move(request))).body;
    };
    const auto expectShape = [](const Json& answer, const char* schema) {
        std::vector<std::string> problems;
        sandbox::detail::checkSchema(answer, schema, "the answer", problems);
        EXPECT_TRUE(problems.empty()) << schema << ": " << problems.front();
    };
    const Json created =
        send("POST", QStringLiteral("/v1/buildUploads"),
             R"({"data":{"type":"buildUploads","attributes":{"cfBundleShortVersionString":"1.0.0",)"
             R"("cfBundleVersion":"42","platform":"IOS"},"relationships":{"app":{"data":)"
             R"({"type":"apps","id":"1234567890"}}}}})");
    expectShape(created, "BuildUploadResponse");
    const std::string id = created["data"]["id"];
    const Json file =
        send("POST", QStringLiteral("/v1/buildUploadFiles"),
             QByteArray(
                 R"({"data":{"type":"buildUploadFiles","attributes":{"assetType":"ASSET","fileName":"A.ipa",)"
                 R"("fileSize":10,"uti":"com.apple.ipa"},"relationships":{"buildUpload":{"data":)"
                 R"({"type":"buildUploads","id":")") +
                 QByteArray::fromStdString(id) + R"("}}}}})");
    expectShape(file, "BuildUploadFileResponse");
    expectShape(
        send("GET", QStringLiteral("/v1/apps/1234567890/buildUploads?filter%5BcfBundleVersion%5D=42"), {}),
        "BuildUploadsResponse");
    expectShape(send("GET", QStringLiteral("/v1/buildUploads/") + QString::fromStdString(id), {}),
                "BuildUploadResponse");
    EXPECT_EQ(harness_.violations(), QString());
}

} // namespace

namespace {

// A client of the public API with a token of the sandbox's key, for requests to a raw loopback server.
class PublicApiAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox::SandboxServer keys; // only for a key pair
        const QString keyPath = dir_.filePath(QStringLiteral("key.p8"));
        QFile file(keyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(keys.apiKeyPem()));
        file.close();
        tokens_.emplace(ApiKeyIdentity{QStringLiteral("K"), QStringLiteral("I")},
                        ApiSigningKey::fromFile(keyPath, catalogue), clock_);
    }

    ApiTokenSource& tokens() { return *tokens_; }

    const Translations catalogue{QStringLiteral("support@example.com"),
                                 Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr};

private:
    QTemporaryDir dir_;
    ManualClock clock_;
    std::optional<ApiTokenSource> tokens_;
};

// Answers outside the published shapes end the step with a message that says what was found.
TEST_F(PublicApiAnswers, OutsideThePublishedShapesFailWithClearMessages) {
    using testing_support::LoopbackServer;
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::function<QCoro::Task<>(PublicApiClient&)> call;
        const char* message;
    };
    const auto findApp = [](PublicApiClient& api) -> QCoro::Task<> {
        QString bundleId = QStringLiteral("com.example.demo");
        co_await api.findApp(std::move(bundleId));
    };
    const auto state = [](PublicApiClient& api) -> QCoro::Task<> {
        QString id = QStringLiteral("B1");
        co_await api.buildUpload(std::move(id));
    };
    const Case cases[] = {
        {"apps as an object", 200, R"({"data":{}})", findApp,
         "unexpected answer: \"data\" should be a list but is an object"},
        {"an app without attributes", 200, R"({"data":[{"type":"apps","id":"1"}]})", findApp,
         "unexpected answer: \"attributes\" is missing"},
        {"a bundle id that is a number", 200, R"({"data":[{"id":"1","attributes":{"bundleId":7}}]})", findApp,
         "unexpected answer: \"bundleId\" should be a text but is an integer"},
        {"apps answered 201", 201, R"({"data":[]})", findApp,
         "GET /v1/apps: App Store Connect answered 201 instead of 200"},
        {"a state without its state", 200, R"({"data":{"id":"B1","attributes":{"state":{}}}})", state,
         "unexpected answer: \"state\" is missing"},
        {"a page of HTML", 200, "<html></html>", state,
         "unexpected answer: the answer to GET /v1/buildUploads/{id} should be a JSON object but is a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&c](const LoopbackServer::Request&) {
            return LoopbackServer::answer(c.status, "OK", c.body, {{"Content-Type", "application/json"}});
        });
        net::HttpClient http;
        PublicApiClient api(server.url(), http, tokens(), catalogue);
        EXPECT_EQ(testing_support::failureText(c.call(api)), QString::fromUtf8(c.message));
    }
}

// The bearer token never travels to another origin: an API (or a mistyped address) that answers with a
// redirect elsewhere gets a refusal, and the other host no request at all.
TEST_F(PublicApiAnswers, RedirectsToAnotherOriginAreRefusedBeforeTheTokenTravels) {
    using testing_support::LoopbackServer;
    struct Case {
        const char* name;
        QByteArray method;
        int status;
    };
    const Case cases[] = {
        {"a GET moved for a while", "GET", 307},
        {"a GET moved for good", "GET", 308},
        {"a POST answered See Other", "POST", 303},
        {"a POST moved (replayed as a GET)", "POST", 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer elsewhere([](const LoopbackServer::Request&) {
            return LoopbackServer::answer(200, "OK", R"({"data":{}})",
                                          {{"Content-Type", "application/json"}});
        });
        LoopbackServer server([&](const LoopbackServer::Request&) {
            return LoopbackServer::answer(
                c.status, "Moved", "", {{"Location", elsewhere.url(QStringLiteral("/v1/apps")).toEncoded()}});
        });
        net::HttpClient http;
        PublicApiClient api(server.url(), http, tokens(), catalogue);
        const std::optional<QString> failure = testing_support::failureText(
            api.request(c.method, QStringLiteral("/v1/apps"), QString(),
                        c.method == "POST" ? std::optional<Json>(Json::object()) : std::nullopt, 200,
                        QStringLiteral("apps")));
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->contains(
            QStringLiteral("refusing a redirect to http://127.0.0.1:%1/v1/apps").arg(elsewhere.port())))
            << failure->toStdString();
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests().front().header("Authorization").startsWith("Bearer "));
        EXPECT_TRUE(elsewhere.requests().empty());
    }
}

} // namespace
