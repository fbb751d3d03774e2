// brenlow-cli as a user or a CI pipeline runs it: a real process, its output and exit codes, and a
// whole upload against the sandbox.

#include "core/net/Json.h"
#include "support/CliSignIn.h"
#include "support/ConnectProxy.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>

using testing_support::apiKeySignIn;
using testing_support::SandboxHarness;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the CLI while the test's event loop keeps turning (the sandbox serves from its own threads).
CliRun runCli(const QStringList& arguments, const QByteArray& input = {},
              const QStringList& environment = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRENLOW_CLI), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

class Cli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ipa_ = dir_->filePath(QStringLiteral("Demo.ipa"));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa_, QStringLiteral("--build"), QStringLiteral("7"),
                                          QStringLiteral("--payload-bytes"), QStringLiteral("150000")});
    }
    static void TearDownTestSuite() { delete dir_; }

    static QTemporaryDir* dir_;
    static QString ipa_;
};
QTemporaryDir* Cli::dir_ = nullptr;
QString Cli::ipa_;

} // namespace

TEST_F(Cli, InspectPrintsTheFactsOrTheError) {
    CliRun plain = runCli({QStringLiteral("inspect"), ipa_});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out, QStringLiteral("Bundle ID: com.example.demo\nVersion: 1.0.0\nBuild: 7\n"));

    CliRun json = runCli({QStringLiteral("inspect"), ipa_, QStringLiteral("--json")});
    EXPECT_EQ(
        json.out,
        QStringLiteral("{\"bundleId\":\"com.example.demo\",\"versionName\":\"1.0.0\",\"bundleVersion\":\"7\","
                       "\"buildNumber\":7}\n"));

    CliRun missing = runCli({QStringLiteral("inspect"), dir_->filePath(QStringLiteral("none.ipa"))});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.startsWith(QStringLiteral("FileSystemException: Cannot open file")))
        << missing.err.toStdString();
    EXPECT_TRUE(missing.out.isEmpty());

    for (const QStringList& wrong :
         {QStringList{QStringLiteral("inspect")}, QStringList{QStringLiteral("inspect"), ipa_, ipa_},
          QStringList{QStringLiteral("inspect"), QStringLiteral("--bogus"), ipa_},
          QStringList{QStringLiteral("frobnicate")}}) {
        const CliRun usage = runCli(wrong);
        EXPECT_EQ(usage.exitCode, 2) << wrong.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(usage.err.contains(QStringLiteral("Usage:")));
    }
    const CliRun help = runCli({QStringLiteral("upload"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--password-stdin")));
    // Both usage lines list every option their sign-in takes, the wait and the transfer included.
    const QStringList usage = help.out.section(QStringLiteral("\n\n"), 0, 0).split(QLatin1Char('\n'));
    ASSERT_EQ(usage.size(), 2) << help.out.toStdString();
    EXPECT_TRUE(usage[0].contains(QStringLiteral("--apple-id")));
    EXPECT_TRUE(usage[1].contains(QStringLiteral("--api-key-id")));
    for (const QString& line : usage) {
        for (const char* option :
             {"--language", "--stall-timeout", "--json", "--proxy", "--wait ", "--wait-interval",
              "--wait-timeout", "--parallel", "--retries", "--resume"}) {
            EXPECT_TRUE(line.contains(QLatin1String(option)))
                << option << " missing from " << line.toStdString();
        }
    }
    // The exit codes, as the README's table has them.
    for (const char* code : {"  0    uploaded", "  1    the upload failed", "  2    usage error",
                             "  3    Apple's processing failed",
                             "  4    the wait for Apple's processing timed out", "  130  cancelled"}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(code))) << code;
    }
}

// The program's own help names every option of upload's table on the upload rows and the same exit codes
// as `upload --help`, 6 included: both come from the command itself.
TEST_F(Cli, TheProgramsHelpListsEveryUploadOptionAndEveryExitCode) {
    const CliRun top = runCli({QStringLiteral("--help")});
    EXPECT_EQ(top.exitCode, 0);
    const CliRun upload = runCli({QStringLiteral("upload"), QStringLiteral("--help")});
    const QString table = upload.out.mid(upload.out.indexOf(QStringLiteral("\nOptions:\n")));
    QStringList options;
    const QRegularExpression row(QStringLiteral("^  (?:-\\w, )?(--[a-z0-9-]+)"),
                                 QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(table); it.hasNext();) {
        options << it.next().captured(1);
    }
    ASSERT_GT(options.size(), 30) << upload.out.toStdString();
    // The rows of the upload command: from the first "  upload" to the block's end.
    const qsizetype rowsStart = top.out.indexOf(QStringLiteral("\n  upload "));
    ASSERT_GE(rowsStart, 0) << top.out.toStdString();
    const QString rows =
        top.out.mid(rowsStart, top.out.indexOf(QStringLiteral("\n\n"), rowsStart) - rowsStart);
    for (const QString& option : options) {
        if (option == QLatin1String("--help")) {
            continue;
        }
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(option) + QStringLiteral("\\b(?!-)"))
                        .match(rows)
                        .hasMatch())
            << option.toStdString() << " missing from\n"
            << rows.toStdString();
    }
    const QString exitCodes = upload.out.mid(upload.out.indexOf(QStringLiteral("Exit codes:\n")) + 12);
    ASSERT_TRUE(exitCodes.contains(QStringLiteral("  6    uploaded and processed")));
    EXPECT_TRUE(top.out.contains(QStringLiteral("Exit status of upload (kept from version to version):\n") +
                                 exitCodes.trimmed().prepend(QStringLiteral("  "))))
        << top.out.toStdString();
    for (const QString& line : top.out.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 100) << line.toStdString();
    }
}

TEST_F(Cli, InfoPlistAndAssetDescriptionAreXmlPropertyLists) {
    const CliRun info = runCli({QStringLiteral("info-plist"), ipa_});
    EXPECT_EQ(info.exitCode, 0);
    const QByteArray parsed = testing_support::runPython(
        QStringLiteral("import plistlib,sys; d=plistlib.loads(sys.stdin.buffer.read()); "
                       "print(d['CFBundleVersion'], list(d)[0])"),
        {}, info.out.toUtf8());
    EXPECT_EQ(parsed, "7 CFBundleDevelopmentRegion\n");

    const QString out = dir_->filePath(QStringLiteral("AppStoreInfo.plist"));
    const CliRun description = runCli({QStringLiteral("asset-description"), ipa_, QStringLiteral("-o"), out});
    EXPECT_EQ(description.exitCode, 0);
    const QByteArray metadata = testing_support::runPython(
        QStringLiteral(
            "import plistlib,sys; m=plistlib.load(open(sys.argv[1],'rb'))['product-metadata']; "
            "print(m['archive-bytes'], m['file-name'], m['packages'][0]['bundles'][0]['bundle-identifier'])"),
        {out});
    EXPECT_EQ(metadata,
              QStringLiteral("%1 Demo.ipa com.example.demo\n").arg(QFileInfo(ipa_).size()).toUtf8());
}

TEST_F(Cli, UploadsAgainstTheSandboxAndReportsThroughItsExitCode) {
    SandboxHarness harness;
    const QString base = harness.baseUrl().toString();
    const QStringList upload{QStringLiteral("upload"),
                             QStringLiteral("--ipa"),
                             ipa_,
                             QStringLiteral("--apple-id"),
                             QStringLiteral(" dev@example.com "),
                             QStringLiteral("--password-env"),
                             QStringLiteral("BRENLOW_TEST_PASSWORD"),
                             QStringLiteral("--language"),
                             QStringLiteral("en"),
                             QStringLiteral("--content-delivery-url"),
                             base,
                             QStringLiteral("--app-store-connect-url"),
                             base};
    const QStringList env{QStringLiteral("BRENLOW_TEST_PASSWORD=") +
                          QString::fromLatin1(SandboxHarness::kPassword)};

    const CliRun first = runCli(upload, {}, env);
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    const QStringList lines = first.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Selected local IPA: "))
                    .match(lines.first())
                    .hasMatch());
    EXPECT_TRUE(first.out.contains(QStringLiteral(" Build submitted to App Store!\n")));
    EXPECT_TRUE(first.out.contains(
        QStringLiteral("Best of luck with the review!\n                        See you next time!")));
    EXPECT_FALSE(first.out.contains(QString::fromLatin1(SandboxHarness::kPassword)));
    // Not a terminal: no progress bar, only the console's diagnostic line.
    EXPECT_FALSE(first.err.contains(QLatin1Char('\r'))) << first.err.toStdString();
    EXPECT_TRUE(first.err.startsWith(QStringLiteral("AppStoreInfo.plist (XML) 生成成功，大小: ")))
        << first.err.toStdString();
    EXPECT_EQ(harness.violations(), QString());

    // The same build again: refused by the build check; the password this time from standard input.
    QStringList again = upload;
    again.replace(again.indexOf(QStringLiteral("--password-env")), QStringLiteral("--password-stdin"));
    again.removeAll(QStringLiteral("BRENLOW_TEST_PASSWORD"));
    const CliRun second = runCli(again, QByteArray(SandboxHarness::kPassword) + '\n');
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.out.contains(
        QStringLiteral("According to App Store Connect, this build version (7) already exists.")));

    // Credentials that cannot be right are refused before anything is sent.
    QStringList badPassword = upload;
    const CliRun refused = runCli(badPassword, {}, {QStringLiteral("BRENLOW_TEST_PASSWORD=secret")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, QStringLiteral("请检查专用密码是否正确\n"));
    const CliRun unset = runCli(upload);
    EXPECT_EQ(unset.exitCode, 2);
}

TEST_F(Cli, UploadsAnIpaGivenByItsAddress) {
    SandboxHarness harness;
    const QString ipa = dir_->filePath(QStringLiteral("Remote.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {ipa, QStringLiteral("--build"), QStringLiteral("8")});
    harness.server.addDownloadFile("/builds/Remote.ipa", ipa.toStdString(),
                                   sandbox::DownloadMode::ContentLength);
    const QString base = harness.baseUrl().toString();
    const CliRun run = runCli(
        {QStringLiteral("upload"), QStringLiteral("--ipa"), base + QStringLiteral("/builds/Remote.ipa"),
         QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
         QStringLiteral("--content-delivery-url"), base, QStringLiteral("--app-store-connect-url"), base},
        QByteArray(SandboxHarness::kPassword));
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("开始下载: ") + base + QStringLiteral("/builds/Remote.ipa\n")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("下载完成，保存路径: ")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("已向App Store提交构建！")));
}

namespace {
Json checkJsonStream(const QString& out, int exitCode);

// The sign-in options of a run against the harness's sandbox: the Apple ID (its password on standard
// input), or the team key (its .p8 in BRENLOW_TEST_KEY).
QStringList appleIdSignIn(const SandboxHarness& harness) {
    const QString base = harness.baseUrl().toString();
    return {QStringLiteral("--apple-id"),
            QStringLiteral("dev@example.com"),
            QStringLiteral("--password-stdin"),
            QStringLiteral("--content-delivery-url"),
            base,
            QStringLiteral("--app-store-connect-url"),
            base};
}
} // namespace

// SIGINT in plain mode, SIGTERM (a CI runner's stop) with --json, through both sign-ins: the cancelled
// result ends the stream.
TEST_F(Cli, AnInterruptCancelsTheUploadInOrderAndExits130) {
    SandboxHarness harness;
    const QStringList appleId = appleIdSignIn(harness);
    const QStringList apiKey = apiKeySignIn(harness);
    int build = 300;
    for (const QStringList& signIn : {appleId, apiKey})
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(signIn.front().toStdString() + " " + std::to_string(signal));
            harness.server.enable(sandbox::Scenario::PutStall);
            QTemporaryDir tmp;
            const QString ipa = tmp.filePath(QStringLiteral("Interrupted.ipa"));
            testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                             {ipa, QStringLiteral("--build"), QString::number(++build)});
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), tmp.path());
            env.insert(QStringLiteral("BRENLOW_TEST_KEY"),
                       QString::fromStdString(harness.server.apiKeyPem()));
            process.setProcessEnvironment(env);
            const bool json = signal == SIGTERM;
            process.start(QStringLiteral(BRENLOW_CLI),
                          QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), ipa,
                                      QStringLiteral("--language"), QStringLiteral("en")} +
                              signIn + (json ? QStringList{QStringLiteral("--json")} : QStringList{}));
            ASSERT_TRUE(process.waitForStarted());
            process.write(QByteArray(SandboxHarness::kPassword) + '\n');
            process.closeWriteChannel();

            // The first range is on its way when the signal comes.
            QElapsedTimer waited;
            waited.start();
            while (harness.server.stalledPuts() == 0 && waited.elapsed() < 60000 &&
                   process.state() == QProcess::Running) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            ASSERT_GT(harness.server.stalledPuts(), 0) << process.readAllStandardOutput().toStdString();
            ::kill(static_cast<pid_t>(process.processId()), signal);
            ASSERT_TRUE(process.waitForFinished(30000));
            harness.server.releaseStalledPuts();
            // The held PUT's thread lets go before the next round counts stalled PUTs again.
            EXPECT_TRUE(testing_support::waitUntil([&] { return harness.server.stalledPuts() == 0; }));

            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 130);
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            if (json) {
                const Json result = checkJsonStream(out, 130);
                EXPECT_EQ(result.value("outcome", ""), "cancelled");
                EXPECT_TRUE(out.contains(QStringLiteral(R"("text":"Upload cancelled")")))
                    << out.toStdString();
            } else {
                EXPECT_TRUE(out.endsWith(QStringLiteral(" Upload cancelled\n"))) << out.toStdString();
            }
            EXPECT_FALSE(out.contains(QStringLiteral("上传失败"))) << out.toStdString();
            QStringList leftovers;
            QDirIterator files(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                leftovers << files.next();
            }
            EXPECT_EQ(leftovers, QStringList{ipa});
        }
}

// A server that turns hostile mid-run: each ends with exit 1, one clear message and the failure
// line, never a crash, a hang or a success line.
TEST_F(Cli, HostileServersEndTheRunWithOneClearMessage) {
    SandboxHarness harness;
    const QString base = harness.baseUrl().toString();
    struct Case {
        sandbox::Scenario scenario;
        QString message;
        bool rangesSent; // whether any PUT may reach the sandbox
    };
    const Case cases[] = {
        {sandbox::Scenario::DeepJsonAuthenticate,
         QStringLiteral("HttpException: 500 Internal Server Error, body: [[["), false},
        // The run speaks Chinese: so do the client's own messages.
        {sandbox::Scenario::HugeAnswerBuildCheck, QStringLiteral("的应答超过 4 MiB，已截断"), false},
        {sandbox::Scenario::StallAuthenticate, QStringLiteral("超时：2 秒内没有任何数据传输"), false},
        {sandbox::Scenario::ForeignSelfLink,
         QStringLiteral("拒绝把 App Store Connect 会话发往 https://connect.attacker.example/"), true},
        {sandbox::Scenario::RangeOutsideFile, QStringLiteral("）超出了 "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sandbox::scenarioName(c.scenario)));
        harness.server.clearScenarios();
        harness.server.enable(c.scenario);
        const std::size_t requestsBefore = harness.server.requests().size();
        const CliRun run = runCli({QStringLiteral("upload"), QStringLiteral("--ipa"), ipa_,
                                   QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"),
                                   QStringLiteral("--password-stdin"), QStringLiteral("--stall-timeout"),
                                   QStringLiteral("2"), QStringLiteral("--content-delivery-url"), base,
                                   QStringLiteral("--app-store-connect-url"), base},
                                  QByteArray(SandboxHarness::kPassword));
        harness.server.releaseStalledPuts();
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out.count(c.message), 1) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("已向App Store提交构建！")));
        EXPECT_FALSE(run.err.contains(QStringLiteral("Sanitizer"))) << run.err.toStdString();
        for (const QString& line : run.out.split(QLatin1Char('\n'))) {
            EXPECT_LT(line.size(), 2200);
        }
        const auto requests = harness.server.requests();
        const bool anyPut = std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore),
                                        requests.end(), [](const auto& r) { return r.method == "PUT"; });
        EXPECT_EQ(anyPut, c.rangesSent);
    }
}

TEST_F(Cli, CredentialsGoOnlyToHttpsOrThisMachine) {
    for (const char* option : {"--content-delivery-url", "--app-store-connect-url"}) {
        const CliRun run =
            runCli({QStringLiteral("upload"), QStringLiteral("--ipa"), ipa_, QStringLiteral("--apple-id"),
                    QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
                    QString::fromLatin1(option), QStringLiteral("http://uploads.example.com")},
                   QByteArray(SandboxHarness::kPassword));
        EXPECT_EQ(run.exitCode, 2) << option;
        EXPECT_TRUE(run.err.contains(QStringLiteral("http://uploads.example.com must be an https address "
                                                    "(plain http is allowed only to this machine")))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

namespace {

// Checks one --json stdout against docs/cli-json.md: every line one JSON object of a known type with
// exactly its members, and exactly one result, last. Returns the result event.
Json checkJsonStream(const QString& out, int exitCode) {
    static const QRegularExpression isoTime(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?(Z|[+-]\d\d:\d\d)$)"));
    const auto isCount = [](const Json& v) { return v.is_number_integer() && v.get<std::int64_t>() >= 0; };
    const auto isText = [](const Json& v) { return v.is_string(); };
    const auto isIssues = [](const Json& v) {
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) {
                   return e.is_object() && e.size() == 2 && e.contains("code") && e["code"].is_string() &&
                          e.contains("description") && e["description"].is_string();
               });
    };
    using Check = std::function<bool(const Json&)>;
    const std::map<std::string, std::map<std::string, std::pair<bool, Check>>> schema{
        {"step",
         {{"time",
           {true,
            [&](const Json& v) {
                return v.is_string() &&
                       isoTime.match(QString::fromStdString(v.get<std::string>())).hasMatch();
            }}},
          {"text", {true, isText}}}},
        {"progress",
         {{"sent", {true, isCount}},
          {"total", {true, isCount}},
          {"bytesPerSecond", {true, isCount}},
          {"remainingSeconds", {true, [&](const Json& v) { return v.is_null() || isCount(v); }}}}},
        {"retry", {{"part", {true, isCount}}, {"attempt", {true, isCount}}, {"reason", {true, isText}}}},
        {"result",
         {{"outcome",
           {true,
            [](const Json& v) {
                static const std::set<std::string> outcomes{"uploaded",
                                                            "processed",
                                                            "processing_failed",
                                                            "wait_timed_out",
                                                            "failed",
                                                            "invalid_credentials",
                                                            "usage",
                                                            "cancelled",
                                                            "help",
                                                            "distributed",
                                                            "distribution_failed"};
                return v.is_string() && outcomes.count(v.get<std::string>()) == 1;
            }}},
          {"exitCode", {true, [](const Json& v) { return v.is_number_integer(); }}},
          {"message", {true, isText}},
          {"bundleId", {false, isText}},
          {"version", {false, isText}},
          {"build", {false, isText}},
          {"buildUploadId", {false, isText}},
          {"state", {false, isText}},
          {"errors", {false, isIssues}},
          {"errorCount", {false, isCount}},
          {"warnings", {false, isIssues}},
          {"warningCount", {false, isCount}},
          {"buildId", {false, isText}},
          {"betaGroups",
           {false, [&](const Json& v) { return v.is_array() && std::all_of(v.begin(), v.end(), isText); }}},
          {"betaReviewState", {false, [&](const Json& v) { return v.is_null() || isText(v); }}}}},
    };
    EXPECT_TRUE(out.endsWith(QLatin1Char('\n')));
    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    Json result;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const Json event = Json::parse(lines[i].toStdString(), nullptr, false);
        EXPECT_TRUE(event.is_object() && event.contains("type") && event["type"].is_string());
        if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) {
            continue;
        }
        const auto kind = schema.find(event["type"].get<std::string>());
        EXPECT_NE(kind, schema.end());
        if (kind == schema.end()) {
            continue;
        }
        for (const auto& [name, rule] : kind->second) {
            const auto member = event.find(name);
            if (member == event.end()) {
                EXPECT_FALSE(rule.first) << name << " is missing";
            } else {
                EXPECT_TRUE(rule.second(*member)) << name;
            }
        }
        for (const auto& [name, value] : event.items()) {
            EXPECT_TRUE(name == "type" || kind->second.count(name) == 1) << "unknown member " << name;
        }
        if (kind->first == "progress") {
            EXPECT_LE(event["sent"].get<std::int64_t>(), event["total"].get<std::int64_t>());
        }
        if (kind->first == "result") {
            EXPECT_EQ(i, lines.size() - 1) << "the result is not the last event";
            result = event;
        }
    }
    EXPECT_TRUE(result.is_object()) << "no result event";
    if (result.is_object()) {
        EXPECT_EQ(result["exitCode"], exitCode);
    }
    return result;
}

} // namespace

TEST_F(Cli, JsonEventsFollowTheSchemaForEveryOutcome) {
    SandboxHarness harness;
    const QString base = harness.baseUrl().toString();
    const QStringList upload{QStringLiteral("upload"),
                             QStringLiteral("--json"),
                             QStringLiteral("--ipa"),
                             ipa_,
                             QStringLiteral("--apple-id"),
                             QStringLiteral("dev@example.com"),
                             QStringLiteral("--password-stdin"),
                             QStringLiteral("--content-delivery-url"),
                             base,
                             QStringLiteral("--app-store-connect-url"),
                             base};
    const QByteArray password = QByteArray(SandboxHarness::kPassword) + '\n';

    const CliRun uploaded = runCli(upload, password);
    EXPECT_EQ(uploaded.exitCode, 0) << uploaded.err.toStdString();
    const Json done = checkJsonStream(uploaded.out, 0);
    EXPECT_EQ(done.value("outcome", ""), "uploaded");
    EXPECT_EQ(done.value("bundleId", ""), SandboxHarness::kBundleId);
    EXPECT_EQ(done.value("build", ""), "7");
    EXPECT_FALSE(done.value("buildUploadId", "").empty());
    EXPECT_TRUE(uploaded.out.contains(QStringLiteral(R"("type":"progress")")));
    EXPECT_TRUE(uploaded.out.contains(QStringLiteral(R"("text":"已向App Store提交构建！")")));
    // The progress events end with one at the whole size.
    const QStringList lines = uploaded.out.trimmed().split(QLatin1Char('\n'));
    const auto lastProgress = std::find_if(lines.rbegin(), lines.rend(), [](const QString& line) {
        return line.contains(QStringLiteral(R"("type":"progress")"));
    });
    ASSERT_NE(lastProgress, lines.rend());
    const Json whole = Json::parse(lastProgress->toStdString());
    EXPECT_EQ(whole["sent"], whole["total"]);

    // The same build again: refused by the build check.
    const CliRun failed = runCli(upload, password);
    EXPECT_EQ(failed.exitCode, 1);
    const Json refused = checkJsonStream(failed.out, 1);
    EXPECT_EQ(refused.value("outcome", ""), "failed");
    EXPECT_TRUE(QString::fromStdString(refused.value("message", "")).contains(QStringLiteral("(7)")));

    const CliRun badPassword = runCli(upload, "not-a-password\n");
    EXPECT_EQ(badPassword.exitCode, 2);
    EXPECT_EQ(checkJsonStream(badPassword.out, 2).value("outcome", ""), "invalid_credentials");

    const CliRun usage = runCli({QStringLiteral("upload"), QStringLiteral("--json"),
                                 QStringLiteral("--apple-id"), QStringLiteral("dev@example.com")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(checkJsonStream(usage.out, 2).value("outcome", ""), "usage");
    const CliRun unknownOption =
        runCli({QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--bogus")});
    EXPECT_EQ(unknownOption.exitCode, 2);
    EXPECT_EQ(checkJsonStream(unknownOption.out, 2).value("outcome", ""), "usage");
}

// A part retried by the accelerated transfer is one retry event, beside its step line, whose reason
// names what happened; a connection dropped mid-body leaves nothing from Qt on stderr. The run still
// ends uploaded.
TEST_F(Cli, ARetriedPartIsARetryEvent) {
    SandboxHarness harness;
    harness.server.failParts({{1, sandbox::PartFault::Status500}, {2, sandbox::PartFault::Reset}});
    const QString base = harness.baseUrl().toString();
    const CliRun run = runCli(
        {QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--ipa"), ipa_,
         QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
         QStringLiteral("--parallel"), QStringLiteral("2"), QStringLiteral("--retries"), QStringLiteral("1"),
         QStringLiteral("--content-delivery-url"), base, QStringLiteral("--app-store-connect-url"), base},
        QByteArray(SandboxHarness::kPassword) + '\n');
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(checkJsonStream(run.out, 0).value("outcome", ""), "uploaded");
    std::map<int, Json> retries;
    for (const QString& line : run.out.trimmed().split(QLatin1Char('\n'))) {
        const Json event = Json::parse(line.toStdString(), nullptr, false);
        if (event.is_object() && event.value("type", "") == "retry") {
            EXPECT_EQ(event["attempt"], 2) << line.toStdString();
            EXPECT_TRUE(retries.emplace(event["part"].get<int>(), event).second) << line.toStdString();
        }
    }
    ASSERT_EQ(retries.size(), 2u) << run.out.toStdString();
    // The run speaks Chinese, and so do its reasons.
    EXPECT_EQ(QString::fromStdString(retries[1].value("reason", "")),
              QStringLiteral("服务器答复 HTTP 500 Internal Server Error"));
    const std::string dropped = retries[2].value("reason", "");
    EXPECT_TRUE(!dropped.empty() && dropped.find("Unknown error") == std::string::npos) << dropped;
    EXPECT_FALSE(run.err.contains(QStringLiteral("QIODevice"))) << run.err.toStdString();
}

// Whatever the peer does, the exit code tells the truth: 0 only when both commits were answered (the
// sandbox holds the build, whole), and a failure never prints a success line.
TEST_F(Cli, EveryFaultOfTheSandboxEndsWithAnHonestExitCode) {
    for (const sandbox::ScenarioInfo& info : sandbox::allScenarios()) {
        SCOPED_TRACE(std::string(info.name));
        SandboxHarness harness;
        harness.server.enable(info.scenario);
        const QString base = harness.baseUrl().toString();
        const CliRun run = runCli(
            {QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--ipa"), ipa_,
             QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"),
             QStringLiteral("--password-stdin"), QStringLiteral("--stall-timeout"), QStringLiteral("1"),
             QStringLiteral("--content-delivery-url"), base, QStringLiteral("--app-store-connect-url"), base},
            QByteArray(SandboxHarness::kPassword));
        harness.server.releaseStalledPuts();
        const Json result = checkJsonStream(run.out, run.exitCode);
        const std::vector<sandbox::BuildUploadSnapshot> builds = harness.server.buildUploads();
        const bool committed =
            std::any_of(builds.begin(), builds.end(), [](const sandbox::BuildUploadSnapshot& b) {
                return b.files.size() == 2 &&
                       std::all_of(b.files.begin(), b.files.end(), [](const auto& f) { return f.committed; });
            });
        if (run.exitCode == 0) {
            EXPECT_TRUE(committed);
            EXPECT_EQ(result.value("outcome", ""), "uploaded");
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
            EXPECT_EQ(result.value("outcome", ""), "failed");
            EXPECT_FALSE(result.value("message", "").empty());
            EXPECT_FALSE(run.out.contains(QStringLiteral("已向App Store提交构建！")))
                << run.out.toStdString();
        }
    }
}

TEST_F(Cli, EveryRequestGoesThroughTheProxyUnlessNoProxyNamesTheHost) {
    SandboxHarness harness;
    testing_support::ConnectProxy proxy;
    const QString base = harness.baseUrl().toString();
    const QString proxyAddress = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    const std::string sandboxTarget = "127.0.0.1:" + std::to_string(harness.server.port());
    struct Case {
        const char* name;
        QStringList environment;
        QStringList options;
        bool proxied;
    };
    const Case cases[] = {
        {"the system's proxy", {QStringLiteral("http_proxy=") + proxyAddress}, {}, true},
        {"no_proxy names the host",
         {QStringLiteral("http_proxy=") + proxyAddress, QStringLiteral("no_proxy=example.com,127.0.0.1")},
         {},
         false},
        {"--proxy with credentials",
         {},
         {QStringLiteral("--proxy"), QStringLiteral("http://ci:s3cr3t-proxy@127.0.0.1:%1").arg(proxy.port())},
         true},
        {"the accelerated transfer's kept connections",
         {QStringLiteral("http_proxy=") + proxyAddress},
         {QStringLiteral("--parallel"), QStringLiteral("3")},
         true},
    };
    int build = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ipa = dir_->filePath(QStringLiteral("Proxied%1.ipa").arg(build));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QString::number(build++)});
        const std::size_t tunnelsBefore = proxy.tunnels().size();
        const std::size_t requestsBefore = harness.server.requests().size();
        const auto connectionsBefore = harness.server.connectionsOpened();
        const CliRun run =
            runCli(QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), ipa,
                               QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"),
                               QStringLiteral("--password-stdin"), QStringLiteral("--content-delivery-url"),
                               base, QStringLiteral("--app-store-connect-url"), base} +
                       c.options,
                   QByteArray(SandboxHarness::kPassword), c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const std::vector<std::string> tunnels = proxy.tunnels();
        const std::size_t requests = harness.server.requests().size() - requestsBefore;
        EXPECT_GT(requests, 10u);
        // Every connection the sandbox took came through a tunnel, all of them to the sandbox. The
        // sequential transfer opens one per request; the accelerated one keeps its lanes' connections.
        const auto connections =
            static_cast<std::size_t>(harness.server.connectionsOpened() - connectionsBefore);
        EXPECT_EQ(tunnels.size() - tunnelsBefore, c.proxied ? connections : 0u);
        if (c.options.contains(QStringLiteral("--parallel"))) {
            EXPECT_LT(connections, requests);
        } else {
            EXPECT_EQ(connections, requests);
        }
        for (std::size_t i = tunnelsBefore; i < tunnels.size(); ++i) {
            EXPECT_EQ(tunnels[i], sandboxTarget);
        }
        EXPECT_FALSE(run.out.contains(QStringLiteral("s3cr3t-proxy")));
        EXPECT_FALSE(run.err.contains(QStringLiteral("s3cr3t-proxy")));
    }

    const CliRun badProxy =
        runCli({QStringLiteral("upload"), QStringLiteral("--ipa"), ipa_, QStringLiteral("--apple-id"),
                QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
                QStringLiteral("--proxy"), QStringLiteral("socks5://127.0.0.1:1080")});
    EXPECT_EQ(badProxy.exitCode, 2);
    EXPECT_TRUE(badProxy.err.contains(QStringLiteral("http://[user:pass@]host:port")))
        << badProxy.err.toStdString();
}

// --wait reads the build upload until Apple's processing ends, and the exit code follows its end.
TEST_F(Cli, WaitingForProcessingEndsWithItsOwnExitCode) {
    struct Case {
        const char* name;
        int processingReads;
        std::optional<sandbox::Scenario> scenario;
        QStringList options;
        int exitCode;
        const char* outcome;
        QStringList lines; // step texts that must appear
    };
    const Case cases[] = {
        {"processed",
         2,
         std::nullopt,
         {},
         0,
         "processed",
         {QStringLiteral("构建状态: 处理中 (PROCESSING)"), QStringLiteral("构建状态: 已完成 (COMPLETE)"),
          QStringLiteral("Apple 已处理完成该构建！")}},
        {"processing fails",
         1,
         sandbox::Scenario::ProcessingFails,
         {},
         3,
         "processing_failed",
         {QStringLiteral("构建状态: 失败 (FAILED)"),
          QStringLiteral(
              "错误 ITMS-90186: Invalid Pre-Release Train. The train version '1.0.0' is closed for new "
              "build submissions"),
          QStringLiteral("警告 ITMS-90725: SDK version issue. This app was built with an older SDK.")}},
        {"outlasts the wait",
         100000,
         std::nullopt,
         {QStringLiteral("--wait-timeout"), QStringLiteral("1")},
         4,
         "wait_timed_out",
         {QStringLiteral("等待 Apple 处理超时，构建仍在处理中。")}},
        {"token expires",
         1,
         sandbox::Scenario::TokenExpiresAfterCommit,
         {},
         0,
         "processed",
         {QStringLiteral("会话已过期，正在重新获取..."), QStringLiteral("构建状态: 已完成 (COMPLETE)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.processingReads = c.processingReads;
        SandboxHarness harness(options);
        if (c.scenario) {
            harness.server.enable(*c.scenario);
        }
        const QString base = harness.baseUrl().toString();
        const CliRun run = runCli(
            QStringList{QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--wait"),
                        QStringLiteral("--wait-interval"), QStringLiteral("0.1"), QStringLiteral("--ipa"),
                        ipa_, QStringLiteral("--apple-id"), QStringLiteral("dev@example.com"),
                        QStringLiteral("--password-stdin"), QStringLiteral("--content-delivery-url"), base,
                        QStringLiteral("--app-store-connect-url"), base} +
                c.options,
            QByteArray(SandboxHarness::kPassword));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString() << run.err.toStdString();
        const Json result = checkJsonStream(run.out, run.exitCode);
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
        QStringList texts;
        for (const QString& line : run.out.trimmed().split(QLatin1Char('\n'))) {
            const Json event = Json::parse(line.toStdString(), nullptr, false);
            if (event.is_object() && event.value("type", "") == "step") {
                texts << QString::fromStdString(event.value("text", ""));
            }
        }
        for (const QString& line : c.lines) {
            EXPECT_TRUE(texts.contains(line)) << line.toStdString() << "\n"
                                              << texts.join(QLatin1Char('\n')).toStdString();
        }
        if (c.exitCode == 3) {
            ASSERT_TRUE(result.contains("errors"));
            EXPECT_EQ(result["errors"].size(), 2u);
            EXPECT_EQ(result["errors"][0].value("code", ""), "ITMS-90186");
            EXPECT_EQ(result["warnings"][0].value("code", ""), "ITMS-90725");
            EXPECT_EQ(result.value("state", ""), "FAILED");
        }
        EXPECT_EQ(harness.violations(), QString());
    }
}

// The same wait after an upload signed in with an API key: the build upload is read through the public
// API with the key's tokens.
TEST_F(Cli, WaitingForProcessingWorksWithAnApiKeyToo) {
    struct Case {
        const char* name;
        int processingReads;
        bool fails;
        QStringList options;
        int exitCode;
        const char* outcome;
        QString lastLine;
    };
    const Case cases[] = {
        {"processed",
         2,
         false,
         {},
         0,
         "processed",
         QStringLiteral("Apple has finished processing the build!")},
        {"processing fails",
         2,
         true,
         {},
         3,
         "processing_failed",
         QStringLiteral("Apple's processing failed the build; the reasons are above.")},
        {"timed out",
         1000,
         false,
         {QStringLiteral("--wait-timeout"), QStringLiteral("0.5")},
         4,
         "wait_timed_out",
         QStringLiteral("Timed out waiting for Apple's processing; the build is still being processed.")},
    };
    int build = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.processingReads = c.processingReads;
        SandboxHarness harness(options);
        if (c.fails) {
            harness.server.enable(sandbox::Scenario::ProcessingFails);
        }
        const QString ipa = dir_->filePath(QStringLiteral("Wait%1.ipa").arg(++build));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QString::number(build)});
        const CliRun run = runCli(
            QStringList{QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--language"),
                        QStringLiteral("en"), QStringLiteral("--wait"), QStringLiteral("--wait-interval"),
                        QStringLiteral("0.1"), QStringLiteral("--ipa"), ipa, QStringLiteral("--api-url"),
                        harness.addresses.appStoreConnectApi.toString(), QStringLiteral("--api-key-id"),
                        QString::fromLatin1(SandboxHarness::kApiKeyId), QStringLiteral("--api-issuer-id"),
                        QString::fromLatin1(SandboxHarness::kApiIssuerId), QStringLiteral("--api-key-env"),
                        QStringLiteral("BRENLOW_TEST_KEY")} +
                c.options,
            {}, {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString() << run.err.toStdString();
        const Json result = checkJsonStream(run.out, run.exitCode);
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
        EXPECT_EQ(QString::fromStdString(result.value("message", "")), c.lastLine);
        EXPECT_TRUE(run.out.contains(QStringLiteral(R"x("text":"Build state: processing (PROCESSING)")x")))
            << run.out.toStdString();
        if (c.fails) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("ITMS-90186"))) << run.out.toStdString();
            ASSERT_TRUE(result.contains("errors"));
            EXPECT_EQ(result["errors"][0].value("code", ""), "ITMS-90186");
            EXPECT_EQ(result["warnings"][0].value("code", ""), "ITMS-90725");
        }
        EXPECT_EQ(harness.violations(), QString());
    }
}

TEST_F(Cli, UploadsWithAnApiKeyThroughThePublicApi) {
    SandboxHarness harness;
    QTemporaryDir home;
    const QString teamKey =
        harness.writeApiKey(home.filePath(QStringLiteral(".appstoreconnect/private_keys")),
                            QString::fromLatin1(SandboxHarness::kApiKeyId));
    const QString apiUrl = harness.addresses.appStoreConnectApi.toString();
    const QString pem = QString::fromStdString(harness.server.apiKeyPem());
    const QStringList homeEnv{QStringLiteral("HOME=") + home.path()};
    const QStringList teamArgs{QStringLiteral("--api-key-id"), QString::fromLatin1(SandboxHarness::kApiKeyId),
                               QStringLiteral("--api-issuer-id"),
                               QString::fromLatin1(SandboxHarness::kApiIssuerId)};
    const QStringList individualArgs{QStringLiteral("--api-key-id"),
                                     QString::fromLatin1(SandboxHarness::kIndividualKeyId),
                                     QStringLiteral("--api-key-individual")};
    const auto upload = [&](const QString& ipa, const QStringList& key, const QStringList& more) {
        return QStringList{
                   QStringLiteral("upload"), QStringLiteral("--ipa"),     ipa,   QStringLiteral("--language"),
                   QStringLiteral("en"),     QStringLiteral("--api-url"), apiUrl} +
               key + more;
    };
    const auto ipaOfBuild = [this](const QString& build) {
        const QString path = dir_->filePath(QStringLiteral("Api") + build + QStringLiteral(".ipa"));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {path, QStringLiteral("--build"), build});
        return path;
    };

    // A team key found in ~/.appstoreconnect/private_keys, an individual key from the environment. The
    // key file others may read is used with a warning, as ssh does.
    QFile::setPermissions(teamKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther);
    const CliRun team = runCli(upload(ipaOfBuild(QStringLiteral("101")), teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(team.exitCode, 0) << team.out.toStdString() << team.err.toStdString();
    EXPECT_TRUE(team.out.contains(QStringLiteral("Warning: other users can read the API key file ") +
                                  teamKey + QStringLiteral("; chmod 600 keeps it to yourself\n")))
        << team.out.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(" Build upload state of [0-9a-f-]{36}: complete \\(COMPLETE\\)\n"))
            .match(team.out)
            .hasMatch())
        << team.out.toStdString();
    const CliRun individual =
        runCli(upload(ipaOfBuild(QStringLiteral("102")), individualArgs,
                      {QStringLiteral("--api-key-env"), QStringLiteral("BRENLOW_TEST_KEY")}),
               {}, homeEnv + QStringList{QStringLiteral("BRENLOW_TEST_KEY=") + pem});
    EXPECT_EQ(individual.exitCode, 0) << individual.out.toStdString() << individual.err.toStdString();
    EXPECT_FALSE((individual.out + individual.err).contains(QStringLiteral("PRIVATE KEY")));
    EXPECT_FALSE(individual.out.contains(QStringLiteral("other users can read")));
    EXPECT_EQ(harness.violations(), QString());

    // A build number used already is one of App Store Connect's refusals the check asks for before the
    // build upload exists: exit 5 with Apple's code. With the check off it is the run's own message.
    const QString sameBuild = ipaOfBuild(QStringLiteral("101"));
    const CliRun again = runCli(upload(sameBuild, teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(again.exitCode, 5) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(
        QStringLiteral("Error ITMS-90189: A build with build number 101 was already uploaded "
                       "for version 1.0.0 (Payload/Demo.app/Info.plist)")))
        << again.out.toStdString();
    // Runs that end with a message: exit 1.
    const CliRun unchecked =
        runCli(upload(sameBuild, teamArgs, {QStringLiteral("--skip-validation")}), {}, homeEnv);
    EXPECT_EQ(unchecked.exitCode, 1);
    EXPECT_TRUE(unchecked.out.contains(
        QStringLiteral("According to App Store Connect, this build version (101) already exists.")));
    harness.server.enable(sandbox::Scenario::ApiKeyWithoutRole);
    const CliRun forbidden = runCli(upload(ipaOfBuild(QStringLiteral("103")), teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(forbidden.exitCode, 1);
    EXPECT_TRUE(forbidden.out.contains(QStringLiteral("App Manager or Admin role")))
        << forbidden.out.toStdString();
    harness.server.disable(sandbox::Scenario::ApiKeyWithoutRole);
    const QString notAKey = dir_->filePath(QStringLiteral("not-a-key.p8"));
    QFile(notAKey).open(QIODevice::WriteOnly);
    // A key file that is no key is refused before anything is sent, like credentials the local check
    // refuses: exit 2, invalid_credentials.
    const std::size_t requestsBeforeBadKey = harness.server.requests().size();
    const CliRun badKey =
        runCli(upload(ipa_, teamArgs, {QStringLiteral("--api-key-file"), notAKey, QStringLiteral("--json")}),
               {}, homeEnv);
    EXPECT_EQ(badKey.exitCode, 2);
    EXPECT_TRUE(badKey.err.contains(QStringLiteral("Not a P-256 private key (.p8 file): ") + notAKey));
    EXPECT_EQ(checkJsonStream(badKey.out, 2).value("outcome", ""), "invalid_credentials");
    EXPECT_EQ(harness.server.requests().size(), requestsBeforeBadKey);

    // Usage errors: exit 2 before anything is sent.
    struct Case {
        const char* name;
        QStringList key;
        QStringList more;
        QStringList env;
        const char* problem;
    };
    const QStringList emptyHome{QStringLiteral("HOME=") + dir_->path()};
    const Case cases[] = {
        {"with --apple-id",
         teamArgs,
         {QStringLiteral("--apple-id"), QStringLiteral("dev@example.com")},
         homeEnv,
         "--api-key-id and --apple-id exclude each other"},
        {"issuer and individual",
         teamArgs,
         {QStringLiteral("--api-key-individual")},
         homeEnv,
         "give exactly one of --api-issuer-id and --api-key-individual"},
        {"neither issuer nor individual",
         {QStringLiteral("--api-key-id"), QStringLiteral("X")},
         {},
         homeEnv,
         "give exactly one of --api-issuer-id and --api-key-individual"},
        {"an api option without a key id",
         {QStringLiteral("--api-key-individual")},
         {},
         homeEnv,
         "the --api-* options need --api-key-id"},
        {"file and variable",
         teamArgs,
         {QStringLiteral("--api-key-file"), teamKey, QStringLiteral("--api-key-env"), QStringLiteral("HOME")},
         homeEnv,
         "give at most one of --api-key-file and --api-key-env"},
        {"an unset variable",
         teamArgs,
         {QStringLiteral("--api-key-env"), QStringLiteral("BRENLOW_UNSET_KEY")},
         homeEnv,
         "the environment variable BRENLOW_UNSET_KEY is not set"},
        {"no key in Apple's folders", teamArgs, {}, emptyHome, "AuthKey_TEAMKEY001.p8 is in none of "},
        {"plain http to another computer",
         teamArgs,
         {QStringLiteral("--api-url"), QStringLiteral("http://example.com")},
         homeEnv,
         "--api-url must be an https address (http only to this computer): http://example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun usage = runCli(upload(ipa_, c.key, c.more), {}, c.env);
        EXPECT_EQ(usage.exitCode, 2) << usage.out.toStdString();
        EXPECT_TRUE(usage.err.startsWith(QStringLiteral("brenlow-cli: ") + QString::fromUtf8(c.problem)))
            << usage.err.toStdString();
    }

    const CliRun help = runCli({QStringLiteral("upload"), QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("Users and Access > Integrations > App Store Connect")));
}

namespace {

QStringList stepTexts(const QString& out) {
    QStringList texts;
    for (const QString& line : out.trimmed().split(QLatin1Char('\n'))) {
        const Json event = Json::parse(line.toStdString(), nullptr, false);
        if (event.is_object() && event.value("type", "") == "step") {
            texts << QString::fromStdString(event.value("text", ""));
        }
    }
    return texts;
}

QStringList appleIdArguments(const QString& ipa, const QString& base) {
    return {QStringLiteral("upload"),
            QStringLiteral("--ipa"),
            ipa,
            QStringLiteral("--apple-id"),
            QStringLiteral("dev@example.com"),
            QStringLiteral("--password-stdin"),
            QStringLiteral("--language"),
            QStringLiteral("en"),
            QStringLiteral("--content-delivery-url"),
            base,
            QStringLiteral("--app-store-connect-url"),
            base};
}

} // namespace

// The wait's deadline holds even while a read of the state is on its way, however slowly it trickles
// in; and a state with an enormous list of Apple's entries is logged in bounded lines, each entry once.
TEST_F(Cli, TheWaitHoldsItsDeadlineAndBoundsWhatItLogs) {
    {
        SCOPED_TRACE("a trickled state read");
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.processingReads = 100000;
        SandboxHarness harness(options);
        harness.server.enable(sandbox::Scenario::TrickleStateRead);
        QElapsedTimer took;
        took.start();
        const CliRun run = runCli(appleIdArguments(ipa_, harness.baseUrl().toString()) +
                                      QStringList{QStringLiteral("--json"), QStringLiteral("--wait"),
                                                  QStringLiteral("--wait-timeout"), QStringLiteral("3"),
                                                  QStringLiteral("--stall-timeout"), QStringLiteral("0")},
                                  QByteArray(SandboxHarness::kPassword));
        EXPECT_EQ(run.exitCode, 4) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(checkJsonStream(run.out, 4).value("outcome", ""), "wait_timed_out");
        // The first state answer alone would take minutes at a byte every half second.
        EXPECT_LT(took.elapsed(), 30000);
    }
    {
        SCOPED_TRACE("90,000 warnings");
        SandboxHarness harness;
        harness.server.enable(sandbox::Scenario::HugeIssueList);
        const QString ipa = dir_->filePath(QStringLiteral("Warned.ipa"));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QStringLiteral("61")});
        const CliRun run = runCli(appleIdArguments(ipa, harness.baseUrl().toString()) +
                                      QStringList{QStringLiteral("--json"), QStringLiteral("--wait"),
                                                  QStringLiteral("--wait-interval"), QStringLiteral("0.1")},
                                  QByteArray(SandboxHarness::kPassword));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList texts = stepTexts(run.out);
        EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^Warning ITMS-\\d+: x$"))).size(), 50);
        EXPECT_TRUE(texts.contains(QStringLiteral("… and 89950 more")));
        const Json result = checkJsonStream(run.out, 0);
        ASSERT_TRUE(result.contains("warnings")) << result.dump();
        EXPECT_EQ(result["warnings"].size(), 50u);
        EXPECT_EQ(result.value("warningCount", 0), 90000);
        EXPECT_LT(run.out.size(), 100000);
    }
}

// What cannot go anywhere goes nowhere: an IPA whose facts cannot be read sends no request with
// either sign-in; a key file that is no key neither (see the API-key test).
TEST_F(Cli, AnIpaThatCannotBeReadEndsTheRunBeforeAnyRequest) {
    SandboxHarness harness;
    const QString bad = dir_->filePath(QStringLiteral("NotAZip.ipa"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body>Not Found</body></html>");
    file.close();
    const QStringList apiKey = QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), bad,
                                           QStringLiteral("--language"), QStringLiteral("en")} +
                               apiKeySignIn(harness);
    for (const QStringList& arguments : {appleIdArguments(bad, harness.baseUrl().toString()), apiKey}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CliRun run = runCli(
            arguments + QStringList{QStringLiteral("--json")}, QByteArray(SandboxHarness::kPassword),
            {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())});
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
        const Json result = checkJsonStream(run.out, 1);
        EXPECT_TRUE(
            QString::fromStdString(result.value("message", "")).startsWith(QStringLiteral("Failed to parse")))
            << result.dump();
        EXPECT_TRUE(harness.server.requests().empty()) << harness.server.requests().front().target;
    }
}

// Text a server sends is shown, never obeyed: escape sequences arrive escaped on stdout and stderr.
TEST_F(Cli, ServerTextReachesTheTerminalEscaped) {
    SandboxHarness harness;
    harness.server.enable(sandbox::Scenario::EscapesInAnswer);
    const CliRun run =
        runCli(appleIdArguments(ipa_, harness.baseUrl().toString()), QByteArray(SandboxHarness::kPassword));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.out.contains(QChar(0x1b)) || run.err.contains(QChar(0x1b)) ||
                 run.out.contains(QChar(0x07)))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\\u001b]0;owned\\u0007\\u001b[31mred alert")))
        << run.out.toStdString();
}

// Proxy credentials go with the very first CONNECT; a proxy that refuses them and closes the
// connection ends the run at once with what happened, even with the stall watchdog off.
TEST_F(Cli, AProxysRefusalOfTheCredentialsEndsTheRunAtOnce) {
    SandboxHarness harness;
    testing_support::ConnectProxy proxy;
    proxy.requireAuthorization("Basic " + QByteArray("ci:s3cr3t").toBase64().toStdString());
    const QString base = harness.baseUrl().toString();
    const auto withProxy = [&](const QString& credentials) {
        return appleIdArguments(ipa_, base) +
               QStringList{QStringLiteral("--stall-timeout"), QStringLiteral("0"), QStringLiteral("--proxy"),
                           QStringLiteral("http://%1@127.0.0.1:%2").arg(credentials).arg(proxy.port())};
    };
    const CliRun good = runCli(withProxy(QStringLiteral("ci:s3cr3t")), QByteArray(SandboxHarness::kPassword));
    EXPECT_EQ(good.exitCode, 0) << good.out.toStdString() << good.err.toStdString();
    const std::vector<std::string> heads = proxy.heads();
    ASSERT_FALSE(heads.empty());
    for (const std::string& head : heads) {
        EXPECT_NE(head.find("Proxy-Authorization: Basic "), std::string::npos) << head;
    }
    EXPECT_EQ(proxy.tunnels().size(), heads.size()) << "a CONNECT was refused";

    QElapsedTimer took;
    took.start();
    const CliRun refused =
        runCli(withProxy(QStringLiteral("ci:wrong")), QByteArray(SandboxHarness::kPassword));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains(QStringLiteral("the proxy refused the credentials")))
        << refused.out.toStdString() << refused.err.toStdString();
    EXPECT_LT(took.elapsed(), 30000);
}

// With --json, standard output holds JSON only, --help included; the program's own diagnostics do not
// repeat a failure the command reports itself.
TEST_F(Cli, JsonHelpAndFailuresAreSaidOnce) {
    const CliRun help =
        runCli({QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.err.startsWith(QStringLiteral("Usage: brenlow-cli upload"))) << help.err.toStdString();
    EXPECT_EQ(checkJsonStream(help.out, 0).value("outcome", ""), "help");
    EXPECT_EQ(help.out.count(QLatin1Char('\n')), 1);

    const QString beta = dir_->filePath(QStringLiteral("Beta.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {beta, QStringLiteral("--build"), QStringLiteral("1.0b3")});
    const CliRun inspect = runCli({QStringLiteral("inspect"), beta});
    EXPECT_EQ(inspect.exitCode, 1);
    EXPECT_EQ(inspect.err.count(QStringLiteral("ITMS-90058")), 1) << inspect.err.toStdString();
}

// From upload to testers with --json: each way a distribution ends, its exit code and its result event.
TEST_F(Cli, DistributesToTestFlightAndSaysHowItEnded) {
    struct Case {
        const char* name;
        std::optional<sandbox::Scenario> scenario;
        QStringList options;
        int exitCode;
        const char* outcome;
        bool uploaded;
        std::vector<std::string> groups; // the result's betaGroups (none: no member)
        Json reviewState;
        QString inMessage;
    };
    const QStringList external{QStringLiteral("--beta-group"),    QStringLiteral("QA Team"),
                               QStringLiteral("--beta-group"),    QStringLiteral("Public Beta"),
                               QStringLiteral("--what-to-test"),  QStringLiteral("New login"),
                               QStringLiteral("--notify-testers")};
    const Case cases[] = {
        {"distributed",
         std::nullopt,
         external,
         0,
         "distributed",
         true,
         {"QA Team", "Public Beta"},
         "WAITING_FOR_REVIEW",
         QStringLiteral("The build is distributed on TestFlight!")},
        {"review refused",
         sandbox::Scenario::BetaReviewRefused,
         external,
         6,
         "distribution_failed",
         true,
         {"QA Team", "Public Beta"},
         nullptr,
         QStringLiteral(
             "TestFlight distribution failed (beta app review; the build is uploaded and processed")},
        {"processing failed",
         sandbox::Scenario::ProcessingFails,
         external,
         3,
         "processing_failed",
         true,
         {},
         nullptr,
         QStringLiteral("Apple's processing failed the build")},
        {"unknown group",
         std::nullopt,
         {QStringLiteral("--beta-group"), QStringLiteral("QA")},
         1,
         "failed",
         false,
         {},
         nullptr,
         QStringLiteral("The app has no TestFlight group named QA; nothing was uploaded.")},
        {"submit alone",
         std::nullopt,
         {QStringLiteral("--submit-for-review")},
         0,
         "distributed",
         true,
         {},
         "WAITING_FOR_REVIEW",
         QStringLiteral("The build is distributed on TestFlight!")},
    };
    int build = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The commit's own read still sees PROCESSING: a failed processing ends the wait, not the upload.
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.processingReads = 1;
        SandboxHarness harness(options);
        harness.server.addBetaGroup(SandboxHarness::kAppAppleId, "QA Team", sandbox::BetaGroupKind::internal);
        harness.server.addBetaGroup(SandboxHarness::kAppAppleId, "Public Beta",
                                    sandbox::BetaGroupKind::external);
        if (c.scenario) {
            harness.server.enable(*c.scenario);
        }
        const QString ipa = dir_->filePath(QStringLiteral("TestFlight%1.ipa").arg(++build));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QString::number(build)});
        // No --wait: the TestFlight options wait for processing themselves.
        const CliRun run = runCli(
            QStringList{QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--language"),
                        QStringLiteral("en"), QStringLiteral("--wait-interval"), QStringLiteral("0.1"),
                        QStringLiteral("--ipa"), ipa} +
                apiKeySignIn(harness) + c.options,
            {}, {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString() << run.err.toStdString();
        const Json result = checkJsonStream(run.out, c.exitCode);
        EXPECT_EQ(result.value("outcome", ""), c.outcome);
        EXPECT_TRUE(QString::fromStdString(result.value("message", "")).startsWith(c.inMessage))
            << result.dump();
        const auto uploads = harness.server.publicBuildUploads();
        EXPECT_EQ(uploads.size(), c.uploaded ? 1u : 0u);
        if (c.exitCode == 0 || c.exitCode == 6) {
            const auto builds = harness.server.testFlightBuilds();
            ASSERT_EQ(builds.size(), 1u);
            EXPECT_EQ(result.value("buildId", ""), builds[0].id);
            EXPECT_EQ(result.value("betaGroups", Json::array()), Json(c.groups));
            EXPECT_EQ(result.value("betaReviewState", Json("absent")), c.reviewState);
        } else {
            EXPECT_FALSE(result.contains("buildId"));
            EXPECT_FALSE(result.contains("betaReviewState"));
        }
        // Nothing of the distribution happens after a failed processing; nothing is sent after a typo.
        for (const auto& r : harness.server.requests()) {
            if (c.exitCode == 3) {
                EXPECT_EQ(r.target.find("relationships"), std::string::npos) << r.target;
                EXPECT_EQ(r.target.find("include=build"), std::string::npos) << r.target;
            }
            if (!c.uploaded) {
                EXPECT_NE(r.method, "PUT");
            }
        }
        EXPECT_EQ(harness.violations(), QString());
    }
}

TEST_F(Cli, TestFlightOptionsNeedAnApiKeyAndSaySoBeforeAnythingIsSent) {
    SandboxHarness harness;
    const QStringList appleId = appleIdSignIn(harness);
    const QStringList apiKey = apiKeySignIn(harness);
    const auto textFile = [](const QString& name, const QByteArray& bytes) {
        const QString path = dir_->filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    };
    const QString notUtf8 = textFile(QStringLiteral("latin1.txt"), "caf\xe9\n");
    // 4,000 characters of four bytes each in UTF-8 (U+1F600), the most a What to Test file may hold.
    const QByteArray emoji = "\xf0\x9f\x98\x80";
    const QString fourByteCharacters = textFile(QStringLiteral("emoji.txt"), emoji.repeated(4000));
    // One character more: its last bytes lie past the limit.
    const QString fourByteTooMany = textFile(QStringLiteral("emoji-long.txt"), emoji.repeated(4001));
    // Short text padded past the limit with blanks, then more text: never read in part and trimmed.
    const QString paddedTail = textFile(QStringLiteral("padded.txt"),
                                        QByteArray("Check the login.") + QByteArray(16000, ' ') + "tail");
    const QString fifo = dir_->filePath(QStringLiteral("what-to-test.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A usage error that is found after What to Test is read: the text itself was taken.
    const QStringList blankLocale{QStringLiteral("--locale"), QStringLiteral(" ")};
    struct Case {
        const char* name;
        QStringList signIn;
        QStringList options;
        const char* message;
    };
    const Case cases[] = {
        {"an Apple ID",
         appleId,
         {QStringLiteral("--beta-group"), QStringLiteral("QA Team")},
         "need an App Store Connect API key"},
        {"an Apple ID, compliance only",
         appleId,
         {QStringLiteral("--uses-non-exempt-encryption"), QStringLiteral("no")},
         "need an App Store Connect API key"},
        {"both texts",
         apiKey,
         {QStringLiteral("--what-to-test"), QStringLiteral("a"), QStringLiteral("--what-to-test-file"),
          notUtf8},
         "give at most one of --what-to-test and --what-to-test-file"},
        {"a file that is no UTF-8",
         apiKey,
         {QStringLiteral("--what-to-test-file"), notUtf8},
         "is not UTF-8 text"},
        {"a wrong answer",
         apiKey,
         {QStringLiteral("--uses-non-exempt-encryption"), QStringLiteral("maybe")},
         "--uses-non-exempt-encryption must be yes or no"},
        {"a text too long",
         apiKey,
         {QStringLiteral("--what-to-test"), QString(4001, QLatin1Char('x'))},
         "What to Test has 4001 characters; at most 4000 are taken"},
        {"4,000 four-byte characters are 4,000 characters", apiKey,
         QStringList{QStringLiteral("--what-to-test-file"), fourByteCharacters} + blankLocale,
         "--locale needs a locale such as en-US"},
        {"4,001 four-byte characters",
         apiKey,
         {QStringLiteral("--what-to-test-file"), fourByteTooMany},
         "emoji-long.txt has 16004 bytes; a What to Test file holds at most 16000"},
        {"a file longer than the limit, whatever its text", apiKey,
         QStringList{QStringLiteral("--what-to-test-file"), paddedTail} + blankLocale,
         "padded.txt has 16020 bytes; a What to Test file holds at most 16000"},
        {"a FIFO with no writer",
         apiKey,
         {QStringLiteral("--what-to-test-file"), fifo},
         "what-to-test.fifo is not a regular file"},
        {"a folder", apiKey, {QStringLiteral("--what-to-test-file"), dir_->path()}, "is not a regular file"},
        {"a device",
         apiKey,
         {QStringLiteral("--what-to-test-file"), QStringLiteral("/dev/zero")},
         "/dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = runCli(
            QStringList{QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--ipa"), ipa_} +
                c.signIn + c.options,
            QByteArray(SandboxHarness::kPassword) + '\n',
            {QStringLiteral("BRENLOW_TEST_KEY=") + QString::fromStdString(harness.server.apiKeyPem())});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        const Json result = checkJsonStream(run.out, 2);
        EXPECT_EQ(result.value("outcome", ""), "usage");
        EXPECT_TRUE(
            QString::fromStdString(result.value("message", "")).contains(QString::fromLatin1(c.message)))
            << result.dump();
    }
    EXPECT_TRUE(harness.server.requests().empty());
}
