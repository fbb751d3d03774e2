// brenlow-cli app-store as a CI pipeline runs it: a real process without a terminal against the
// sandbox, its JSON events and exit codes.

#include "core/net/Json.h"
#include "support/CliSignIn.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::apiKeySignIn;
using testing_support::SandboxHarness;
using testing_support::u;

namespace {

struct CliOutcome {
    int exitCode = -1;
    QString out;
    QString err;
    std::vector<Json> events;

    std::vector<Json> ofType(const char* type) const {
        std::vector<Json> found;
        for (const Json& e : events) {
            if (e.value("type", std::string()) == type) {
                found.push_back(e);
            }
        }
        return found;
    }
};

class AppStoreCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::string app = SandboxHarness::kAppAppleId;
        harness_.server.presetStoreVersion(app, "1.0", "READY_FOR_DISTRIBUTION");
        harness_.server.presetProcessedBuild(app, "1.1", "5");
        metadata_ = dir_.filePath(QStringLiteral("store"));
        write(QStringLiteral("en-US/whats_new.txt"), "Faster uploads.");
        write(QStringLiteral("en-US/description.txt"), "Uploads builds without a Mac.");
        write(QStringLiteral("en-US/keywords.txt"), "upload,ipa");
        write(QStringLiteral("en-US/support_url.txt"), "https://example.com/support");
        write(QStringLiteral("review.json"),
              R"({"contactFirstName":"Ada","contactLastName":"Lee","contactPhone":"+1 408 555 0100",
                  "contactEmail":"ada@example.com","demoAccountRequired":false})");
    }

    void write(const QString& name, const QByteArray& bytes) {
        const QString path = metadata_ + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Runs app-store with the sandbox's key, standard input not a terminal.
    CliOutcome run(const QStringList& arguments, const QString& command = QStringLiteral("app-store")) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRENLOW_TEST_KEY"), QString::fromStdString(harness_.server.apiKeyPem()));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(BRENLOW_CLI),
                      QStringList{command} + arguments + apiKeySignIn(harness_) +
                          QStringList{QStringLiteral("--language"), QStringLiteral("en")});
        process.closeWriteChannel();
        process.waitForFinished(120000);
        CliOutcome result{process.exitCode(),
                          QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError()),
                          {}};
        for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto event = parseJsonAnswer(line.toUtf8());
            if (event) {
                result.events.push_back(*event);
            }
        }
        return result;
    }
    QStringList submit(const QStringList& more = {}) const {
        return QStringList{QStringLiteral("submit"),
                           QStringLiteral("--bundle-id"),
                           QStringLiteral("com.example.demo"),
                           QStringLiteral("--version"),
                           QStringLiteral("1.1"),
                           QStringLiteral("--metadata"),
                           metadata_,
                           QStringLiteral("--json")} +
               more;
    }
    int writesSeen() const {
        int writes = 0;
        for (const auto& r : harness_.server.requests()) {
            writes += r.method == "POST" || r.method == "PATCH" || r.method == "DELETE";
        }
        return writes;
    }

    SandboxHarness harness_;
    QTemporaryDir dir_;
    QString metadata_;
};

} // namespace

TEST_F(AppStoreCli, WithoutTerminalAndWithoutYesNothingIsAsked) {
    const QStringList versionArgs{QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo"),
                                  QStringLiteral("--version"), QStringLiteral("1.1")};
    for (const QStringList& command :
         {submit(), QStringList{QStringLiteral("release")} + versionArgs,
          QStringList{QStringLiteral("phased"), QStringLiteral("complete")} + versionArgs}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const CliOutcome result = run(command + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(QStringLiteral("--yes"))) << result.err.toStdString();
        ASSERT_EQ(result.ofType("result").size(), 1u);
        EXPECT_EQ(result.ofType("result")[0]["exitCode"], 2);
    }
    EXPECT_TRUE(harness_.server.requests().empty());
}

TEST_F(AppStoreCli, DryRunPrintsThePlanAndSendsNoWrite) {
    const CliOutcome result = run(
        submit({QStringLiteral("--dry-run"), QStringLiteral("--release-type"), QStringLiteral("scheduled"),
                QStringLiteral("--release-date"), QStringLiteral("2027-01-15T09:00:00+08:00")}));
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_EQ(writesSeen(), 0);
    const auto steps = result.ofType("step");
    ASSERT_FALSE(steps.empty());
    for (const Json& step : steps) {
        EXPECT_EQ(step["planned"], true);
        const std::string method = step["method"];
        EXPECT_TRUE(method == "POST" || method == "PATCH" || method == "DELETE") << method;
    }
    // The version is created with the release date in UTC, on the hour.
    EXPECT_EQ(steps[0]["resource"], "/v1/appStoreVersions");
    bool dated = false;
    for (const Json& change : steps[0]["changes"]) {
        dated = dated || (change["name"] == "earliestReleaseDate" && change["to"] == "2027-01-15T01:00:00Z");
    }
    EXPECT_TRUE(dated) << steps[0].dump();
    const Json last = result.events.back();
    EXPECT_EQ(last["type"], "result");
    EXPECT_EQ(last["outcome"], "planned");
    EXPECT_EQ(last["exitCode"], 0);
}

TEST_F(AppStoreCli, NotReadyExitsSevenWithFindingsAndSubmitsNothing) {
    write(QStringLiteral("en-US/keywords.txt"), "");
    const CliOutcome result = run(submit({QStringLiteral("--yes")}));
    EXPECT_EQ(result.exitCode, 7) << result.err.toStdString();
    const auto findings = result.ofType("finding");
    ASSERT_EQ(findings.size(), 1u) << result.out.toStdString();
    EXPECT_EQ(findings[0]["code"], "field_missing");
    EXPECT_EQ(findings[0]["locale"], "en-US");
    EXPECT_EQ(findings[0]["field"], "keywords");
    EXPECT_TRUE(harness_.server.reviewSubmissions(SandboxHarness::kAppAppleId).empty());
    EXPECT_EQ(result.events.back()["outcome"], "not_ready");
    EXPECT_EQ(result.events.back()["exitCode"], 7);
}

TEST_F(AppStoreCli, LocalProblemsEndTheRunBeforeAnyRequest) {
    write(QStringLiteral("en-US/keywords.txt"), QString(40, QChar(0x7D20)).toUtf8());
    const CliOutcome result = run(submit({QStringLiteral("--yes")}));
    EXPECT_EQ(result.exitCode, 7);
    ASSERT_EQ(result.ofType("finding").size(), 1u);
    EXPECT_EQ(result.ofType("finding")[0]["code"], "keywords_too_long");
    EXPECT_TRUE(harness_.server.requests().empty());
}

TEST_F(AppStoreCli, SubmitThenStatusThenRerunWritesNothing) {
    const CliOutcome done = run(submit({QStringLiteral("--yes")}));
    ASSERT_EQ(done.exitCode, 0) << done.out.toStdString() << done.err.toStdString();
    const Json result = done.events.back();
    EXPECT_EQ(result["outcome"], "submitted");
    EXPECT_EQ(result["state"], "WAITING_FOR_REVIEW");
    EXPECT_TRUE(result["submissionId"].is_string());
    EXPECT_FALSE(done.ofType("step").empty());

    harness_.server.clearRequests();
    const CliOutcome again = run(submit({QStringLiteral("--yes")}));
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.events.back()["outcome"], "already_submitted");
    EXPECT_TRUE(again.ofType("step").empty());
    EXPECT_EQ(writesSeen(), 0);

    const CliOutcome status =
        run({QStringLiteral("status"), QStringLiteral("--bundle-id"), QStringLiteral("com.example.demo")});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(status.out.contains(QStringLiteral("Version 1.1: WAITING_FOR_REVIEW")))
        << status.out.toStdString();
    EXPECT_EQ(harness_.violations(), QString());
}

TEST_F(AppStoreCli, UsageErrorsNameTheOption) {
    struct Case {
        QStringList arguments;
        const char* named;
    };
    const std::vector<Case> cases{
        {{QStringLiteral("submit"), QStringLiteral("--version"), QStringLiteral("1.1")}, "--bundle-id"},
        {{QStringLiteral("launch")}, "launch"},
        {{QStringLiteral("phased"), QStringLiteral("stop"), QStringLiteral("--bundle-id"),
          QStringLiteral("x"), QStringLiteral("--version"), QStringLiteral("1")},
         "pause, resume or complete"},
        {submit({QStringLiteral("--release-type"), QStringLiteral("soon")}), "--release-type"},
        {submit({QStringLiteral("--release-type"), QStringLiteral("scheduled"),
                 QStringLiteral("--release-date"), QStringLiteral("2027-01-15T09:30:00Z")}),
         "on the hour"},
        {{QStringLiteral("release"), QStringLiteral("--bundle-id"), QStringLiteral("x"),
          QStringLiteral("--version"), QStringLiteral("1"), QStringLiteral("--dry-run")},
         "--dry-run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CliOutcome result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(c.named))) << result.err.toStdString();
    }
    EXPECT_TRUE(harness_.server.requests().empty());
}

// upload --app-store-submit: after processing, the same submission as a stage of the upload.
TEST_F(AppStoreCli, UploadGoesOnToAppStoreReviewOnceProcessed) {
    const QString ipa = dir_.filePath(QStringLiteral("Demo.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {ipa, QStringLiteral("--version"), QStringLiteral("1.2.0"),
                                      QStringLiteral("--build"), QStringLiteral("42"),
                                      QStringLiteral("--payload-bytes"), QStringLiteral("100000")});
    const QStringList upload{QStringLiteral("--ipa"),      ipa,
                             QStringLiteral("--json"),     QStringLiteral("--wait-interval"),
                             QStringLiteral("0.1"),        QStringLiteral("--app-store-submit"),
                             QStringLiteral("--metadata"), metadata_};

    // Not ready: uploaded and processed, exit 7, nothing submitted.
    write(QStringLiteral("en-US/support_url.txt"), "");
    const CliOutcome notReady = run(upload, QStringLiteral("upload"));
    EXPECT_EQ(notReady.exitCode, 7) << notReady.out.toStdString() << notReady.err.toStdString();
    const Json first = notReady.events.back();
    EXPECT_EQ(first["outcome"], "not_ready");
    EXPECT_EQ(first["state"], "COMPLETE");
    EXPECT_EQ(first.value("appStore", Json::object()).value("outcome", std::string()), "not_ready")
        << first.dump();
    EXPECT_TRUE(harness_.server.reviewSubmissions(SandboxHarness::kAppAppleId).empty());

    // The metadata mended, the next upload's build goes to review (the version exists already).
    write(QStringLiteral("en-US/support_url.txt"), "https://example.com/support");
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {ipa, QStringLiteral("--version"), QStringLiteral("1.2.0"),
                                      QStringLiteral("--build"), QStringLiteral("43"),
                                      QStringLiteral("--payload-bytes"), QStringLiteral("100000")});
    const CliOutcome done = run(upload, QStringLiteral("upload"));
    EXPECT_EQ(done.exitCode, 0) << done.out.toStdString() << done.err.toStdString();
    const Json last = done.events.back();
    const Json review = last.value("appStore", Json::object());
    EXPECT_EQ(review.value("outcome", std::string()), "submitted") << last.dump();
    EXPECT_EQ(review.value("state", std::string()), "WAITING_FOR_REVIEW");
    const auto versions = harness_.server.storeVersions(SandboxHarness::kAppAppleId);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[1].versionString, "1.2.0");
    EXPECT_EQ(harness_.violations(), QString());

    // Without an API key the options are a usage error, before anything is sent.
    harness_.server.clearRequests();
    QProcess process;
    process.start(QStringLiteral(BRENLOW_CLI),
                  {QStringLiteral("upload"), QStringLiteral("--ipa"), ipa, QStringLiteral("--apple-id"),
                   QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
                   QStringLiteral("--app-store-submit")});
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(harness_.server.requests().empty());
}
