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

    // A team key found in ~/.appstoreconnect/private_keys, an individual key from the environment.
    const CliRun team = runCli(upload(ipaOfBuild(QStringLiteral("101")), teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(team.exitCode, 0) << team.out.toStdString() << team.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" Build upload state of [0-9a-f-]{36}: COMPLETE\n"))
                    .match(team.out)
                    .hasMatch())
        << team.out.toStdString();
    const CliRun individual =
        runCli(upload(ipaOfBuild(QStringLiteral("102")), individualArgs,
                      {QStringLiteral("--api-key-env"), QStringLiteral("BRENLOW_TEST_KEY")}),
               {}, homeEnv + QStringList{QStringLiteral("BRENLOW_TEST_KEY=") + pem});
    EXPECT_EQ(individual.exitCode, 0) << individual.out.toStdString() << individual.err.toStdString();
    EXPECT_FALSE((individual.out + individual.err).contains(QStringLiteral("PRIVATE KEY")));
    EXPECT_EQ(harness.violations(), QString());

    // Runs that end with a message: exit 1.
    const CliRun again = runCli(upload(ipaOfBuild(QStringLiteral("101")), teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.out.contains(
        QStringLiteral("According to App Store Connect, this build version (101) already exists.")));
    harness.server.enable(sandbox::Scenario::ApiKeyWithoutRole);
    const CliRun forbidden = runCli(upload(ipaOfBuild(QStringLiteral("103")), teamArgs, {}), {}, homeEnv);
    EXPECT_EQ(forbidden.exitCode, 1);
    EXPECT_TRUE(forbidden.out.contains(QStringLiteral("App Manager or Admin role")))
        << forbidden.out.toStdString();
    harness.server.disable(sandbox::Scenario::ApiKeyWithoutRole);
    const QString notAKey = dir_->filePath(QStringLiteral("not-a-key.p8"));
    QFile(notAKey).open(QIODevice::WriteOnly);
    const CliRun badKey =
        runCli(upload(ipa_, teamArgs, {QStringLiteral("--api-key-file"), notAKey}), {}, homeEnv);
    EXPECT_EQ(badKey.exitCode, 1);
    EXPECT_TRUE(badKey.out.contains(QStringLiteral("Not a P-256 private key (.p8 file): ") + notAKey));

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
