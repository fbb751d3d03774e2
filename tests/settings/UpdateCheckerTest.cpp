#include "core/update/UpdateChecker.h"
#include "core/update/UpdateDialogState.h"

#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "settings/UpdateFixture.h"
#include "support/FakeLauncher.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using sandbox::DownloadMode;
using testing_support::FakeLauncher;
using testing_support::payload;
using testing_support::runTask;
using testing_support::SandboxHarness;
using testing_support::sha256Hex;

using testing_support::u;

namespace {

std::string manifestWith(const Json& changes) {
    return testing_support::updateManifest("1.4.0", changes);
}

// An edition that only shows the downloaded file in the file manager.
InstallerPlatform revealingEdition() {
    return {QStringLiteral("download_url_linux"),
            QStringLiteral(".deb"),
            QStringLiteral("application/vnd.debian.binary-package"),
            false,
            {},
            {},
            true};
}

// Installed from the Debian package: the new package, checked against the manifest, goes to the
// system's package installer (no signature of its own to check).
InstallerPlatform debEdition() {
    return {{},   QStringLiteral(".deb"),  QStringLiteral("application/vnd.debian.binary-package"),
            true, QStringLiteral("linux"), QStringLiteral("deb"),
            false};
}

// Built from the sources: nothing to download, Update Now opens the product site.
InstallerPlatform sourceEdition() {
    InstallerPlatform source;
    source.assetPlatform = QStringLiteral("linux");
    return source;
}

InstallerPlatform windowsEdition() {
    return {QStringLiteral("download_url_windows"),
            QStringLiteral(".exe"),
            QStringLiteral("application/x-msdownload"),
            true,
            {},
            {},
            true};
}

// Everything a checker reported.
struct Reports {
    QList<UpdateOffer> offers;
    QStringList messages;
    int finished = 0;

    void watch(UpdateChecker& checker) {
        QObject::connect(&checker, &UpdateChecker::offerUpdate,
                         [this](const QString& version, const QString& description, const QString& address,
                                bool forced, const QString& sha256) {
                             offers.append({version, description, address, forced, sha256});
                         });
        QObject::connect(&checker, &UpdateChecker::message,
                         [this](const QString& text) { messages << text; });
        QObject::connect(&checker, &UpdateChecker::checkFinished, [this] { ++finished; });
    }
};

// The sandbox over TLS, its certificate trusted for the length of a test: installers come over https
// only (plain http to this machine is for the sandbox flavour of the program alone).
sandbox::SandboxOptions overTls() {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.tls = true;
    return options;
}

class UpdateCheckerTest : public testing::Test {
protected:
    void SetUp() override {
        net::setExtraTrustedCertificatesForTesting(
            QSslCertificate::fromData(QByteArray::fromStdString(sandbox.server.certificatePem())));
    }
    void TearDown() override { net::setExtraTrustedCertificatesForTesting({}); }

    std::unique_ptr<UpdateChecker> makeChecker(const QString& currentVersion = QStringLiteral("1.2.3")) {
        UpdateChecker::Dependencies dependencies;
        dependencies.addresses = sandbox.addresses;
        if (updateHost.isValid()) {
            dependencies.addresses.updateHost = updateHost;
        }
        dependencies.currentVersion = currentVersion;
        dependencies.launcher = &launcher;
        dependencies.downloadsFolder = [this] { return folder; };
        dependencies.verifyInstaller = [this](const QString& path) {
            verified << path;
            return trust;
        };
        dependencies.markDownloaded = [this](const QString& path, const QUrl& source) {
            marked << path + QLatin1Char(' ') + source.toString();
            return QString();
        };
        dependencies.installer = edition;
        auto checker = std::make_unique<UpdateChecker>(catalogue, std::move(dependencies));
        reports.watch(*checker);
        return checker;
    }

    QString base() const { return sandbox.baseUrl().toString(); }
    QString inDownloads(const QString& name) const { return downloads.path() + QLatin1Char('/') + name; }

    // Serves an installer and remembers its checksum for offerFor.
    void serve(const QString& path, const QByteArray& bytes,
               DownloadMode mode = DownloadMode::ContentLength) {
        sandbox.server.addDownload(path.toStdString(), bytes.toStdString(), mode);
        published[path] = sha256Hex(bytes);
    }

    // An offer of the installer at path, with the checksum given, else that of what serve() put there
    // (else one that matches nothing, so that the download still runs).
    UpdateOffer offerFor(const QString& path, const QString& sha256 = {}, bool forced = false) const {
        const QString checksum =
            !sha256.isEmpty() ? sha256 : published.value(path, QString(64, QLatin1Char('0')));
        return {QStringLiteral("1.4.0"), QStringLiteral("Faster uploads"), base() + path, forced, checksum};
    }

    QStringList downloadsContent() const {
        return QDir(downloads.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }

    // Runs Update Now through the dialog state and keeps every form it showed while downloading.
    struct Run {
        QList<double> fractions;
        QStringList percents;
        bool closeRequested = false;
        bool downloadingAfter = true;
    };
    Run updateNow(UpdateChecker& checker, UpdateOffer offer,
                  std::function<void(UpdateDialogState&)> whileDownloading = {}) {
        UpdateDialogState state(checker, std::move(offer));
        Run run;
        QObject::connect(&state, &UpdateDialogState::changed, [&] {
            if (state.downloading()) {
                run.fractions << state.fraction();
                run.percents << state.percentText();
                if (whileDownloading) {
                    whileDownloading(state);
                }
            }
        });
        QObject::connect(&state, &UpdateDialogState::closeRequested, [&] { run.closeRequested = true; });
        runTask(state.updateNow());
        run.downloadingAfter = state.downloading();
        return run;
    }

    SandboxHarness sandbox{overTls()};
    QHash<QString, QString> published;
    Translations catalogue{QStringLiteral("support@brenlow.app"),
                           Locale{QStringLiteral("zh"), QStringLiteral("CN")}, nullptr};
    FakeLauncher launcher;
    QTemporaryDir downloads;
    std::optional<QString> folder = downloads.path();
    QUrl updateHost;
    InstallerPlatform edition = revealingEdition();
    TrustVerdict trust{true, {}};
    QStringList verified;
    QStringList marked;
    Reports reports;
};

} // namespace

// ------------------------------------------------------------------------------------------- check

TEST_F(UpdateCheckerTest, CheckOffersANewerVersionOrSaysWhyNot) {
    const QString failed = u("检查更新出错：");
    struct Case {
        const char* name;
        const char* current;
        Json changes;
        std::optional<sandbox::Scenario> scenario;
        bool offered;
        bool forced;
        QString message; // with result messages on
    };
    const Case cases[] = {
        {"Newer", "1.2.3", Json::object(), {}, true, false, {}},
        {"Equal", "1.4.0", Json::object(), {}, false, false, u("当前已是最新版本")},
        {"Older", "1.4.1", Json::object(), {}, false, false, u("当前已是最新版本")},
        {"PartsAreNumbers", "1.2.9", {{"version", "1.10.0"}}, {}, true, false, {}},
        {"FourthPartIgnored", "1.2.3", {{"version", "1.2.3.1"}}, {}, false, false, u("当前已是最新版本")},
        {"FourPartsNewer", "1.2.3", {{"version", "1.2.4.0"}}, {}, true, false, {}},
        {"Malformed",
         "1.2.3",
         {{"version", "1.x.0"}},
         {},
         false,
         false,
         failed + u("FormatException: Invalid version part \"x\" in \"1.x.0\"")},
        {"TwoParts",
         "1.2.3",
         {{"version", "1.3"}},
         {},
         false,
         false,
         failed + u("FormatException: Version \"1.3\" has fewer than three parts")},
        {"Forced", "1.2.3", {{"forceUpdate", true}}, {}, true, true, {}},
        {"ForcedButNotNewer", "1.4.0", {{"forceUpdate", true}}, {}, false, false, u("当前已是最新版本")},
        {"NoDescription",
         "1.2.3",
         {{"description", nullptr}},
         {},
         false,
         false,
         failed + u("TypeError: update manifest: \"description\" is missing")},
        {"ForceUpdateText",
         "1.2.3",
         {{"forceUpdate", "yes"}},
         {},
         false,
         false,
         failed + u("TypeError: update manifest: \"forceUpdate\" should be a boolean but is a text")},
        {"VersionNumber",
         "1.2.3",
         {{"version", 140}},
         {},
         false,
         false,
         failed + u("TypeError: update manifest: \"version\" should be a text but is an integer")},
        {"Status500", "1.2.3", Json::object(), sandbox::Scenario::Http500Manifest, false, false,
         failed + u("网络请求出错：请求失败，状态码：500")},
        {"NotJson", "1.2.3", Json::object(), sandbox::Scenario::NonJsonManifest, false, false,
         failed + u("网络请求出错：FormatException: the update manifest is not JSON")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.server.clearScenarios();
        if (c.scenario) {
            sandbox.server.enable(*c.scenario);
        }
        sandbox.server.setManifest(manifestWith(c.changes));
        for (const bool showMessages : {true, false}) {
            SCOPED_TRACE(showMessages ? "from the settings screen" : "silent start-up check");
            reports = {};
            const auto checker = makeChecker(QString::fromLatin1(c.current));
            runTask(checker->check(showMessages));
            EXPECT_EQ(reports.finished, 1);
            ASSERT_EQ(reports.offers.size(), c.offered ? 1 : 0);
            if (c.offered) {
                const UpdateOffer& offer = reports.offers.front();
                EXPECT_EQ(offer.version,
                          QString::fromStdString(
                              Json::parse(manifestWith(c.changes))["version"].get<std::string>()));
                EXPECT_EQ(offer.description, "Faster uploads");
                EXPECT_EQ(offer.forced, c.forced);
                EXPECT_EQ(offer.installerAddress, "");
                EXPECT_EQ(offer.sha256, "");
            }
            // Silent: only an offer is ever reported.
            EXPECT_EQ(reports.messages,
                      showMessages && !c.message.isEmpty() ? QStringList{c.message} : QStringList{});
        }
    }
    EXPECT_EQ(sandbox.violations(), "");
}

TEST_F(UpdateCheckerTest, EachEditionTakesItsOwnInstallerAddress) {
    sandbox.server.setManifest(manifestWith({{"download_url_android", "https://dl.brenlow.app/a.apk"},
                                             {"download_url_windows", "https://dl.brenlow.app/Brenlow.exe"},
                                             {"download_url_linux", "https://dl.brenlow.app/Brenlow.deb"},
                                             {"sha256", std::string(64, 'A')}}));
    struct Case {
        InstallerPlatform edition;
        const char* address;
    };
    for (const Case& c : {Case{windowsEdition(), "https://dl.brenlow.app/Brenlow.exe"},
                          Case{revealingEdition(), "https://dl.brenlow.app/Brenlow.deb"}}) {
        SCOPED_TRACE(c.address);
        reports = {};
        edition = c.edition;
        runTask(makeChecker()->check(true));
        ASSERT_EQ(reports.offers.size(), 1);
        EXPECT_EQ(reports.offers.front().installerAddress, c.address);
        EXPECT_EQ(reports.offers.front().sha256, QString(64, QLatin1Char('a')));
    }
}

TEST_F(UpdateCheckerTest, EachInstallationIsOfferedItsOwnAsset) {
    const std::string deb(64, 'd');
    const std::string exe(64, 'e');
    Json assets = {
        {"linux", {{"deb", {{"url", "https://dl.brenlow.app/brenlow_1.4.0_amd64.deb"}, {"sha256", deb}}}}},
        {"windows", {{"exe", {{"url", "https://dl.brenlow.app/BrenlowSetup-1.4.0.exe"}, {"sha256", exe}}}}}};
    InstallerPlatform windowsWithAssets = windowsEdition();
    windowsWithAssets.assetPlatform = QStringLiteral("windows");
    windowsWithAssets.assetFormat = QStringLiteral("exe");
    struct Case {
        const char* name;
        InstallerPlatform edition;
        bool withAssets;
        const char* address;
        std::string sha256;
    };
    const Case cases[] = {
        {"Deb", debEdition(), true, "https://dl.brenlow.app/brenlow_1.4.0_amd64.deb", deb},
        {"Windows", windowsWithAssets, true, "https://dl.brenlow.app/BrenlowSetup-1.4.0.exe", exe},
        // A manifest of the older form: Windows keeps its flat key, a Debian package is not offered.
        {"WindowsFlat", windowsWithAssets, false, "https://dl.brenlow.app/Brenlow.exe", std::string(64, 'a')},
        {"DebFlat", debEdition(), false, "", ""},
        {"Source", sourceEdition(), true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.server.setManifest(
            manifestWith({{"download_url_windows", "https://dl.brenlow.app/Brenlow.exe"},
                          {"download_url_linux", "https://dl.brenlow.app/Brenlow.deb"},
                          {"sha256", std::string(64, 'A')},
                          {"assets", c.withAssets ? assets : Json(nullptr)}}));
        reports = {};
        edition = c.edition;
        runTask(makeChecker()->check(true));
        ASSERT_EQ(reports.offers.size(), 1);
        EXPECT_EQ(reports.offers.front().installerAddress, QString::fromLatin1(c.address));
        EXPECT_EQ(reports.offers.front().sha256, QString::fromStdString(c.sha256));
    }
    // Without an address, Update Now sends a build from the sources to the product site.
    launcher.opened.clear();
    EXPECT_TRUE(runTask(makeChecker()->downloadInstaller(reports.offers.front(), {}, nullptr)));
    EXPECT_EQ(launcher.opened, QStringList{"address " + base()});
    EXPECT_EQ(sandbox.violations(), "");
}

TEST_F(UpdateCheckerTest, ManifestComesOverHttpsOnlyExceptFromLoopback) {
    sandbox.server.addRedirect("/moved/uploader/version.json",
                               "http://updates.example.com/uploader/version.json");
    const QString prefix = u("检查更新出错：网络请求出错：");
    struct Case {
        QString updateHost;
        QString message;
        bool startsWith;
    };
    const Case cases[] = {
        {base() + "/moved",
         prefix + "HttpException: refusing a redirect to http://updates.example.com/uploader/version.json: "
                  "https is "
                  "required",
         false},
        {"http://updates.example.com",
         prefix + "HttpException: refusing a plain connection to "
                  "http://updates.example.com/uploader/version.json: "
                  "https is required",
         false},
        {"http://127.0.0.1:1", prefix + "Connection error: ", true}, // nothing listens there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updateHost.toStdString());
        updateHost = QUrl(c.updateHost);
        for (const bool showMessages : {true, false}) {
            reports = {};
            runTask(makeChecker()->check(showMessages));
            EXPECT_TRUE(reports.offers.isEmpty());
            EXPECT_EQ(reports.finished, 1);
            if (!showMessages) {
                EXPECT_TRUE(reports.messages.isEmpty());
            } else if (c.startsWith) {
                ASSERT_EQ(reports.messages.size(), 1);
                EXPECT_TRUE(reports.messages.front().startsWith(c.message))
                    << reports.messages.front().toStdString();
            } else {
                EXPECT_EQ(reports.messages, QStringList{c.message});
            }
        }
    }
}

TEST(UpdateCheckerTls, FetchesTheManifestOverHttps) {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.tls = true;
    SandboxHarness secure(options);
    secure.server.setManifest(manifestWith({{"version", "9.0.0"}}));
    net::setExtraTrustedCertificatesForTesting(
        QSslCertificate::fromData(QByteArray::fromStdString(secure.server.certificatePem())));
    FakeLauncher launcher;
    UpdateChecker::Dependencies dependencies;
    dependencies.addresses = secure.addresses;
    dependencies.launcher = &launcher;
    const Translations catalogue(QStringLiteral("support@brenlow.app"), Translations::fallbackLocale,
                                 nullptr);
    UpdateChecker checker(catalogue, dependencies);
    Reports reports;
    reports.watch(checker);
    runTask(checker.check(true));
    net::setExtraTrustedCertificatesForTesting({});
    ASSERT_EQ(reports.offers.size(), 1) << reports.messages.join('\n').toStdString();
    EXPECT_EQ(reports.offers.front().version, "9.0.0");
    EXPECT_TRUE(reports.messages.isEmpty());
}

// ------------------------------------------------------------------------------ installer download

TEST_F(UpdateCheckerTest, DownloadedInstallerIsCheckedThenShownOrOpened) {
    const QByteArray installer = payload(300 * 1024);
    serve("/dl/Brenlow-1.4.0.deb", installer);
    serve("/dl/Brenlow-1.4.0.exe", installer);
    const QString refused = u("打开安装包失败");
    struct Case {
        const char* name;
        InstallerPlatform edition;
        QString sha256;
        TrustVerdict trust;
        LaunchOutcome launch; // the reveal or the open
        bool handedOver;
        const char* opened; // "reveal" or "file", or nothing was opened
        QString message;
    };
    const QString right = sha256Hex(installer);
    const QString wrong = sha256Hex("something else");
    const QString differs =
        refused + "the download's SHA-256 " + right + " differs from the published " + wrong;
    const Case cases[] = {
        {"LinuxShown", revealingEdition(), right, {}, {true, {}}, true, "reveal", {}},
        {"ChecksumDiffers", revealingEdition(), wrong, {}, {true, {}}, false, nullptr, differs},
        {"NoFileManager",
         revealingEdition(),
         right,
         {},
         {false, "cannot start xdg-open"},
         false,
         "reveal",
         refused + "cannot start xdg-open"},
        {"DebOpenedWithoutASignature",
         debEdition(),
         right,
         {false, "never asked"},
         {true, {}},
         true,
         "file",
         {}},
        {"DebChecksumDiffers", debEdition(), wrong, {true, {}}, {true, {}}, false, nullptr, differs},
        {"NoPackageInstaller",
         debEdition(),
         right,
         {true, {}},
         {false, "no program for .deb"},
         false,
         "file",
         refused + "no program for .deb"},
        {"WindowsSignedAndOpened", windowsEdition(), right, {true, {}}, {true, {}}, true, "file", {}},
        {"WindowsUnsigned",
         windowsEdition(),
         right,
         {false, "no valid signature"},
         {true, {}},
         false,
         nullptr,
         refused + "no valid signature"},
        {"WindowsChecksumBeforeSignature",
         windowsEdition(),
         wrong,
         {true, {}},
         {true, {}},
         false,
         nullptr,
         differs},
        {"WindowsOpenFails",
         windowsEdition(),
         right,
         {true, {}},
         {false, "no program for .exe"},
         false,
         "file",
         refused + "no program for .exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& left : downloadsContent()) {
            QFile::remove(inDownloads(left)); // the installer an earlier case handed over
        }
        reports = {};
        launcher.opened.clear();
        verified.clear();
        marked.clear();
        edition = c.edition;
        trust = c.trust;
        launcher.openOutcome = launcher.revealOutcome = c.launch;
        const QString file = QStringLiteral("Brenlow-1.4.0") + c.edition.fileExtension;
        const QString target = inDownloads(file);
        const QString path = "/dl/" + file;
        const bool handedOver =
            runTask(makeChecker()->downloadInstaller(offerFor(path, c.sha256), {}, nullptr));
        EXPECT_EQ(handedOver, c.handedOver);
        const QString opened = c.opened == nullptr ? QString()
                               : QLatin1String(c.opened) == "file"
                                   ? "file " + target + " " + c.edition.typeHint
                                   : "reveal " + target;
        EXPECT_EQ(launcher.opened, opened.isEmpty() ? QStringList{} : QStringList{opened});
        EXPECT_EQ(reports.messages, c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        // What is not handed over does not stay; what is, stays whole, and nothing else is left.
        EXPECT_EQ(downloadsContent(), c.handedOver ? QStringList{file} : QStringList{});
        if (c.handedOver) {
            EXPECT_EQ(testing_support::readFile(target), installer);
        }
        // The signature is asked for only where installers run, and only of a file that passed the
        // checksum; such a file is marked as coming from the Internet first.
        const bool checksumPassed = c.sha256 == right;
        EXPECT_EQ(verified, c.edition.runsInstaller && c.edition.verifiesSignature && checksumPassed
                                ? QStringList{target}
                                : QStringList{});
        EXPECT_EQ(marked, checksumPassed ? QStringList{target + ' ' + base() + path} : QStringList{});
    }
}

TEST_F(UpdateCheckerTest, WithoutAPublishedChecksumUpdateNowOpensTheProductSite) {
    serve("/dl/Brenlow-1.4.0.deb", payload(1024));
    serve("/dl/Brenlow-1.4.0.exe", payload(1024));
    for (const InstallerPlatform& platform : {revealingEdition(), windowsEdition()}) {
        SCOPED_TRACE(platform.manifestKey.toStdString());
        edition = platform;
        launcher.opened.clear();
        UpdateOffer offer = offerFor("/dl/Brenlow-1.4.0" + platform.fileExtension);
        offer.sha256.clear();
        EXPECT_TRUE(runTask(makeChecker()->downloadInstaller(offer, {}, nullptr)));
        EXPECT_EQ(launcher.opened, QStringList{"address " + base()});
        EXPECT_TRUE(verified.isEmpty());
    }
    for (const auto& request : sandbox.server.requests()) {
        EXPECT_FALSE(QString::fromStdString(request.target).startsWith("/dl/")); // nothing was fetched
    }
    EXPECT_TRUE(downloadsContent().isEmpty());
}

TEST_F(UpdateCheckerTest, FailedDownloadsLeaveNoFileAndSayWhy) {
    sandbox.server.addRedirect("/dl/moved.deb", "http://downloads.example.com/Brenlow.deb");
    const QString failed = u("下载失败：");
    struct Case {
        QString address;
        QString message;
        bool startsWith;
    };
    const Case cases[] = {
        {base() + "/dl/missing.deb", failed + "HttpException: 404 Not Found, body: Not Found", false},
        {base() + "/dl/moved.deb",
         failed + "HttpException: refusing a redirect to http://downloads.example.com/Brenlow.deb: https is "
                  "required",
         false},
        {"http://downloads.example.com/Brenlow.deb",
         failed + "HttpException: refusing a plain connection to "
                  "http://downloads.example.com/Brenlow.deb: https "
                  "is required",
         false},
        // Plain http to this machine is refused too: only the sandbox flavour lets it through.
        {"http://user:secret@127.0.0.1:1/Brenlow.deb?token=abc",
         failed + "HttpException: refusing a plain connection to http://127.0.0.1:1/Brenlow.deb: https is "
                  "required",
         false},
        {"https://127.0.0.1:1/Brenlow.deb", failed + "Connection error: ", true}, // nothing listens there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        reports = {};
        UpdateOffer offer = offerFor({});
        offer.installerAddress = c.address;
        EXPECT_FALSE(runTask(makeChecker()->downloadInstaller(offer, {}, nullptr)));
        ASSERT_EQ(reports.messages.size(), 1);
        if (c.startsWith) {
            EXPECT_TRUE(reports.messages.front().startsWith(c.message))
                << reports.messages.front().toStdString();
        } else {
            EXPECT_EQ(reports.messages.front(), c.message);
        }
        EXPECT_TRUE(downloadsContent().isEmpty()) << downloadsContent().join(' ').toStdString();
    }
    EXPECT_TRUE(launcher.opened.isEmpty());
    EXPECT_TRUE(marked.isEmpty());
}

TEST_F(UpdateCheckerTest, FileIsNamedByTheProgramWithTheEditionsExtension) {
    const QByteArray installer = payload(70 * 1024);
    serve("/dl/Brenlow Setup.deb", installer);
    serve("/dl/real.deb", installer);
    serve("/dl/Brenlow.msi", installer);
    sandbox.server.addRedirect("/dl/latest", base().toStdString() + "/dl/real.deb");
    published["/dl/latest"] = sha256Hex(installer);
    published["/dl/Brenlow%20Setup.deb"] = sha256Hex(installer);

    // An address that names no plain file; a redirect whose target is not used for the name; a file of
    // another kind.
    struct Case {
        InstallerPlatform edition;
        const char* path;
        const char* file;
    };
    for (const Case& c : {Case{revealingEdition(), "/dl/Brenlow%20Setup.deb", "Brenlow-Setup-1.4.0.deb"},
                          Case{revealingEdition(), "/dl/latest", "Brenlow-Setup-1.4.0.deb"},
                          Case{windowsEdition(), "/dl/Brenlow.msi", "Brenlow-Setup-1.4.0.exe"},
                          Case{revealingEdition(), "/dl/Brenlow.msi", "Brenlow-Setup-1.4.0.deb"}}) {
        SCOPED_TRACE(c.path);
        edition = c.edition;
        launcher.opened.clear();
        const QString target = inDownloads(QString::fromLatin1(c.file));
        EXPECT_TRUE(
            runTask(makeChecker()->downloadInstaller(offerFor(QString::fromLatin1(c.path)), {}, nullptr)));
        EXPECT_EQ(launcher.opened.size(), 1);
        EXPECT_TRUE(launcher.opened.value(0).contains(target)) << launcher.opened.value(0).toStdString();
        EXPECT_EQ(testing_support::readFile(target), installer);
        QFile::remove(target);
    }
    EXPECT_TRUE(reports.messages.isEmpty()) << reports.messages.join('\n').toStdString();
}

// The user's own files are never deleted or written through: a name that is taken, by a file, a link
// (even one that leads nowhere) or another download's ".part" file, is passed over for the next number.
TEST_F(UpdateCheckerTest, ADownloadNeverReplacesWhatIsInTheFolder) {
    const QByteArray installer = payload(70 * 1024);
    serve("/dl/Brenlow-1.4.0.deb", installer);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(inDownloads("Brenlow-1.4.0.deb"), "the user's own");
    EXPECT_TRUE(runTask(makeChecker()->downloadInstaller(offerFor("/dl/Brenlow-1.4.0.deb"), {}, nullptr)));
    EXPECT_EQ(testing_support::readFile(inDownloads("Brenlow-1.4.0.deb")), "the user's own");
    EXPECT_EQ(testing_support::readFile(inDownloads("Brenlow-1.4.0 (1).deb")), installer);

    QTemporaryDir elsewhere;
    const QString nowhere = elsewhere.filePath(QStringLiteral("not-yet.txt"));
    ASSERT_TRUE(QFile::link(nowhere, inDownloads("Brenlow-1.4.0 (2).deb")));
    write(inDownloads("Brenlow-1.4.0 (3).deb.part"), "another download");
    EXPECT_TRUE(runTask(makeChecker()->downloadInstaller(offerFor("/dl/Brenlow-1.4.0.deb"), {}, nullptr)));
    EXPECT_EQ(testing_support::readFile(inDownloads("Brenlow-1.4.0 (4).deb")), installer);
    EXPECT_TRUE(QFileInfo(inDownloads("Brenlow-1.4.0 (2).deb")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_EQ(testing_support::readFile(inDownloads("Brenlow-1.4.0 (3).deb.part")), "another download");
    EXPECT_EQ(launcher.opened, (QStringList{"reveal " + inDownloads("Brenlow-1.4.0 (1).deb"),
                                            "reveal " + inDownloads("Brenlow-1.4.0 (4).deb")}));
    EXPECT_TRUE(reports.messages.isEmpty()) << reports.messages.join('\n').toStdString();
}

// While the bytes arrive they are in a ".part" file: a crash then leaves nothing under the name the
// user would open. The mark of the Internet names the address without user info or query.
TEST_F(UpdateCheckerTest, TheInstallerNameAppearsOnlyOnceTheFileIsCheckedAndMarked) {
    const QByteArray installer = payload(2 * 1024 * 1024);
    serve("/dl/Brenlow-1.4.0.exe", installer);
    edition = windowsEdition();
    QList<QStringList> whileArriving;
    UpdateOffer offer = offerFor("/dl/Brenlow-1.4.0.exe");
    offer.installerAddress.replace("https://", "https://user:secret@").append("?token=abc#x");
    EXPECT_TRUE(runTask(makeChecker()->downloadInstaller(
        offer,
        [&](qint64 received, qint64) {
            whileArriving << downloadsContent();
            Q_UNUSED(received);
        },
        nullptr)));
    ASSERT_FALSE(whileArriving.isEmpty());
    for (const QStringList& seen : whileArriving) {
        EXPECT_EQ(seen, QStringList{"Brenlow-1.4.0.exe.part"});
    }
    EXPECT_EQ(downloadsContent(), QStringList{"Brenlow-1.4.0.exe"});
    EXPECT_EQ(marked, QStringList{inDownloads("Brenlow-1.4.0.exe") + ' ' + base() + "/dl/Brenlow-1.4.0.exe"});
}

TEST_F(UpdateCheckerTest, NoDownloadsFolderOrNoInstallerOfThisEdition) {
    serve("/dl/x.deb", "x");
    folder.reset();
    EXPECT_FALSE(runTask(makeChecker()->downloadInstaller(offerFor("/dl/x.deb"), {}, nullptr)));
    EXPECT_EQ(reports.messages, QStringList{u("无法获取下载目录")});
    EXPECT_TRUE(launcher.opened.isEmpty());

    // No address of this edition: Update Now sends the user to the product site instead.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "site opens" : "site does not open");
        reports = {};
        launcher.opened.clear();
        launcher.openOutcome = {opens, QStringLiteral("cannot start xdg-open")};
        UpdateOffer offer = offerFor({});
        offer.installerAddress.clear();
        EXPECT_EQ(runTask(makeChecker()->downloadInstaller(offer, {}, nullptr)), opens);
        EXPECT_EQ(launcher.opened, QStringList{"address " + base()});
        EXPECT_EQ(reports.messages,
                  opens ? QStringList{} : QStringList{u("下载失败：cannot start xdg-open")});
    }
    for (const auto& request : sandbox.server.requests()) {
        EXPECT_NE(request.target, "/dl/x.deb"); // nothing was fetched
    }
}

// ------------------------------------------------------------------------------------- the dialog

TEST_F(UpdateCheckerTest, DialogShowsTheFractionOnlyWhenTheLengthIsKnown) {
    const QByteArray installer = payload(2 * 1024 * 1024);
    struct Case {
        const char* name;
        DownloadMode mode;
        bool lengthKnown;
    };
    const Case cases[] = {
        {"ContentLength", DownloadMode::ContentLength, true},
        {"Chunked", DownloadMode::Chunked, false},
        {"Gzip", DownloadMode::Gzip, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/dl/") + c.name + ".deb";
        serve(QString::fromStdString(path), installer, c.mode);
        reports = {};
        launcher.opened.clear();
        const auto checker = makeChecker();
        const Run run = updateNow(*checker, offerFor(QString::fromStdString(path)));
        EXPECT_TRUE(run.closeRequested);
        EXPECT_EQ(launcher.opened,
                  QStringList{"reveal " + inDownloads(QString::fromLatin1(c.name) + ".deb")});
        EXPECT_TRUE(reports.messages.isEmpty());
        ASSERT_FALSE(run.fractions.isEmpty());
        EXPECT_EQ(run.fractions.front(), 0.0); // the download form starts at 0
        EXPECT_EQ(run.percents.front(), "0.0%");
        if (c.lengthKnown) {
            EXPECT_GT(run.fractions.size(), 2);
            EXPECT_TRUE(std::is_sorted(run.fractions.begin(), run.fractions.end()));
            EXPECT_EQ(run.fractions.back(), 1.0);
            EXPECT_EQ(run.percents.back(), "100.0%");
        } else {
            EXPECT_EQ(run.fractions.size(), 1); // nothing to redraw: the bar stays at 0.0 %
        }
    }
}

TEST_F(UpdateCheckerTest, DialogFormsFollowTheForcedFlagAndTheDownload) {
    serve("/dl/ok.deb", payload(64 * 1024));
    struct Form {
        QString title;
        bool later, updateNow, cancel, dismiss;
        bool operator==(const Form&) const = default;
    };
    const auto formOf = [](const UpdateDialogState& s) {
        return Form{s.title(), s.offersLater(), s.offersUpdateNow(), s.offersCancel(), s.canDismiss()};
    };
    const QString offered = u("发现新版本");
    const QString downloading = u("正在下载更新");
    struct Case {
        const char* name;
        bool forced;
        const char* path;
        Form before, during, after;
        bool closes;
    };
    const Case cases[] = {
        {"Optional",
         false,
         "/dl/ok.deb",
         {offered, true, true, false, true},
         {downloading, false, false, true, false},
         {offered, true, true, false, true},
         true},
        {"Forced",
         true,
         "/dl/ok.deb",
         {offered, false, true, false, false},
         {downloading, false, false, false, false},
         {offered, false, true, false, false},
         true},
        {"OptionalFails",
         false,
         "/dl/missing.deb",
         {offered, true, true, false, true},
         {downloading, false, false, true, false},
         {offered, true, true, false, true},
         false},
        {"ForcedFails",
         true,
         "/dl/missing.deb",
         {offered, false, true, false, false},
         {downloading, false, false, false, false},
         {offered, false, true, false, false},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checker = makeChecker();
        UpdateDialogState state(*checker, offerFor(QString::fromLatin1(c.path), {}, c.forced));
        EXPECT_EQ(state.versionLine(), "V1.4.0");
        EXPECT_TRUE(formOf(state) == c.before);
        std::optional<Form> during;
        int closes = 0;
        QObject::connect(&state, &UpdateDialogState::changed, [&] {
            if (state.downloading() && !during) {
                during = formOf(state);
                EXPECT_EQ(state.waitText(), u("正在下载，请稍候..."));
                runTask(state.updateNow()); // a second press while it runs is ignored
            }
        });
        QObject::connect(&state, &UpdateDialogState::closeRequested, [&] { ++closes; });
        runTask(state.updateNow());
        ASSERT_TRUE(during.has_value());
        EXPECT_TRUE(*during == c.during);
        EXPECT_TRUE(formOf(state) == c.after);
        EXPECT_EQ(closes, c.closes ? 1 : 0);
        EXPECT_EQ(launcher.opened.size(), c.closes ? 1 : 0);
        launcher.opened.clear();
    }
}

TEST_F(UpdateCheckerTest, CancelMidDownloadDeletesThePartialFileAndSaysSo) {
    serve("/dl/big.deb", payload(16 * 1024 * 1024));
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced: no cancel" : "optional");
        reports = {};
        launcher.opened.clear();
        QFile::remove(inDownloads(QStringLiteral("big.deb")));
        const auto checker = makeChecker();
        double fractionAtCancel = -1;
        const Run run =
            updateNow(*checker, offerFor("/dl/big.deb", {}, forced), [&](UpdateDialogState& state) {
                if (state.fraction() > 0 && fractionAtCancel < 0) {
                    fractionAtCancel = state.fraction();
                    state.cancel();
                }
            });
        EXPECT_GT(fractionAtCancel, 0.0);
        EXPECT_LT(fractionAtCancel, 1.0);
        EXPECT_FALSE(run.downloadingAfter);
        if (forced) {
            // A forced update offers no Cancel: the download runs to the end.
            EXPECT_TRUE(run.closeRequested);
            EXPECT_TRUE(reports.messages.isEmpty());
            EXPECT_EQ(launcher.opened.size(), 1);
        } else {
            EXPECT_FALSE(run.closeRequested);
            EXPECT_EQ(reports.messages, QStringList{u("已取消下载")});
            EXPECT_TRUE(launcher.opened.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(inDownloads(QStringLiteral("big.deb"))));
            EXPECT_TRUE(
                QDir(downloads.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        }
    }
}

TEST_F(UpdateCheckerTest, ClosingTheDialogMidDownloadEndsItQuietly) {
    serve("/dl/big.deb", payload(16 * 1024 * 1024));
    const auto checker = makeChecker();
    auto* state = new UpdateDialogState(*checker, offerFor("/dl/big.deb"));
    bool closing = false;
    QObject::connect(state, &UpdateDialogState::changed, [&] {
        if (state->fraction() > 0 && !closing) {
            closing = true;
            state->deleteLater(); // the program quits while the download runs
        }
    });
    runTask(state->updateNow());
    EXPECT_TRUE(closing);
    EXPECT_TRUE(reports.messages.isEmpty());
    EXPECT_TRUE(launcher.opened.isEmpty());
    EXPECT_TRUE(QDir(downloads.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}
