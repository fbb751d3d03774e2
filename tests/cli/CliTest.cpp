// brenlow-cli as a user or a CI pipeline runs it: a real process, its output and exit codes, and a
// whole upload against the sandbox.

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

#include <csignal>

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
        QStringLiteral("{\"bundleId\":\"com.example.demo\",\"versionName\":\"1.0.0\",\"buildNumber\":7}\n"));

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

TEST_F(Cli, AnInterruptCancelsTheUploadInOrderAndExits130) {
    SandboxHarness harness;
    const QString base = harness.baseUrl().toString();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        harness.server.enable(sandbox::Scenario::PutStall);
        QTemporaryDir tmp;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(BRENLOW_CLI),
                      {QStringLiteral("upload"), QStringLiteral("--ipa"), ipa_, QStringLiteral("--apple-id"),
                       QStringLiteral("dev@example.com"), QStringLiteral("--password-stdin"),
                       QStringLiteral("--language"), QStringLiteral("en"),
                       QStringLiteral("--content-delivery-url"), base,
                       QStringLiteral("--app-store-connect-url"), base});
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

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.endsWith(QStringLiteral(" Upload cancelled\n"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("上传失败"))) << out.toStdString();
        QStringList leftovers;
        QDirIterator files(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            leftovers << files.next();
        }
        EXPECT_EQ(leftovers, QStringList());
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
        {sandbox::Scenario::HugeAnswerBuildCheck, QStringLiteral("is larger than 4 MiB; it was cut off"),
         false},
        {sandbox::Scenario::StallAuthenticate, QStringLiteral("Timed out: no data moved for 2 s"), false},
        {sandbox::Scenario::ForeignSelfLink,
         QStringLiteral(
             "refusing to send the App Store Connect session to https://connect.attacker.example/"),
         true},
        {sandbox::Scenario::RangeOutsideFile, QStringLiteral(") lies outside the file of "), false},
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
