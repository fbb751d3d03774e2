// Takes the README's pictures: the home screen in both languages, idle (an IPA chosen), signing in
// with an API key (also in the smallest window), in the middle of an upload against the sandbox and
// waiting for Apple's processing after one, the TestFlight section after an API-key upload, plus the IPA
// source dialog and the question when the window is closed during the upload; the settings screen in both
// layouts, at the smallest window size and in both languages, the upload options, the update dialog, the
// feedback composer and the terms page in both languages. The sandbox serves the data, but every address the
// program shows is the one it ships with (the QR code leads to the product site). Run by
// tools/take-screenshots under Xvfb; writes PNG files into the folder given as the only argument.

#include "core/net/ServiceAddresses.h"
#include "core/workflow/ProcessingState.h"
#include "gui/app/QuitDuringUploadDialog.h"
#include "gui/home/ActionArea.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/IpaFindingsDialog.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LanguageMenu.h"
#include "gui/home/TestFlightPanel.h"
#include "gui/settings/SettingsFeature.h"
#include "gui/settings/SettingsScreen.h"
#include "gui/settings/UpdateDialog.h"
#include "gui/settings/UpdatePrompt.h"
#include "gui/settings/WebPageScreen.h"
#include "gui/signing/SigningScreen.h"
#include "gui/signing/SigningScreenModel.h"
#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "support/gui/GuiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>

using namespace testing_support;

namespace {

constexpr QSize kWindowSize(980, 760);

// Starts the program with `language` ("zh" or "en") chosen earlier, and waits for its first screen.
void startIn(GuiApp& app, const QString& language) {
    app.presetPreference(QStringLiteral("language_code"), language);
    app.presetPreference(QStringLiteral("country_code"),
                         language == QLatin1String("zh") ? QStringLiteral("CN") : QStringLiteral("US"));
    app.start();
    app.waitUntilLoaded();
}

// Lets animations and fades run for a while before a picture.
void settle(int ms = 300) {
    waitUntil([] { return false; }, ms);
}

bool save(QWidget& window, const QString& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool shoot(const QString& folder, const QString& language, bool withMenu) {
    GuiApp::Options options;
    options.start = false;
    options.sandbox.putDelayMs = 350; // slow enough to catch the transfer half way
    options.systemClock = true;
    GuiApp app(options);
    startIn(app, language);
    QWidget& window = app.window();
    window.resize(kWindowSize);

    // A short, stable path: on Linux the IPA button shows the whole path.
    QDir().mkpath(QStringLiteral("/tmp/builds"));
    const QString ipa = makeIpa(QStringLiteral("/tmp/builds/MyApp.ipa"), 7, 1500000);
    QTest::keyClicks(app.home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
    QTest::keyClicks(app.home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
    app.home().passwordField()->clearFocus();

    app.files.answers = {ipa};
    IpaSourceDialog* source = app.home().openIpaSource();
    QTest::keyClicks(source->addressField(), QStringLiteral("https://example.com/builds/MyApp.ipa"));
    settle(); // the barrier's fade and the caret
    if (!save(window, folder, QStringLiteral("ipa-source-") + language + QStringLiteral(".png"))) {
        return false;
    }
    source->addressField()->clear();
    QTest::mouseClick(source->localButton(), Qt::LeftButton);
    settle();
    if (!save(window, folder, QStringLiteral("home-") + language + QStringLiteral("-idle.png"))) {
        return false;
    }

    if (withMenu) {
        // The menu is a window of its own: take it from the screen.
        QMenu* menu = app.home().languageMenu()->entries();
        menu->popup(
            app.home().languageMenu()->mapToGlobal(QPoint(0, app.home().languageMenu()->height() + 4)));
        settle(400);
        const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
        const QString path = QDir(folder).filePath(QStringLiteral("language-menu.png"));
        const bool saved =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), 200).save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        menu->hide();
    }

    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    const bool halfway = waitUntil(
        [&] {
            const UploadStatus& status = app.controller().status();
            return status.state == UploadState::uploading && status.done * 2 >= status.total;
        },
        60000);
    if (!halfway) {
        std::fprintf(stderr, "the upload did not get half way:\n%s\n",
                     qPrintable(app.steps().join(QLatin1Char('\n'))));
        return false;
    }
    settle(250);
    if (!save(window, folder, QStringLiteral("home-") + language + QStringLiteral("-uploading.png"))) {
        return false;
    }
    window.close(); // an upload is on its way: the window asks first
    auto* quit = qobject_cast<QuitDuringUploadDialog*>(ui::OverlayDialog::topmost(&window));
    if (quit == nullptr) {
        std::fprintf(stderr, "closing the window during the upload asked nothing\n");
        return false;
    }
    settle();
    const bool saved =
        save(window, folder, QStringLiteral("quit-during-upload-") + language + QStringLiteral(".png"));
    quit->reject();
    waitUntil([&] { return !app.controller().busy(); }, 60000);
    return saved;
}

// The home screen with the API key chosen as the way to sign in, its rows filled and an IPA chosen.
bool shootSignIn(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    GuiApp app(options);
    startIn(app, language);
    QWidget& window = app.window();
    window.resize(kWindowSize);
    QDir().mkpath(QStringLiteral("/tmp/builds"));
    const QString ipa = makeIpa(QStringLiteral("/tmp/builds/MyApp.ipa"), 7);
    const QString key = app.sandbox.writeApiKey(QStringLiteral("/tmp/builds"), QStringLiteral("2X9R4HXF34"));
    app.controller().selectLocalIpa(ipa);
    app.home().apiKeyOption()->click();
    ApiKeyForm& form = *app.home().apiKeyForm();
    QTest::keyClicks(form.issuerField(), QStringLiteral("57246542-96fe-1a63-e053-0824d011072a"));
    QTest::keyClicks(form.keyIdField(), QStringLiteral("2X9R4HXF34"));
    form.keyIdField()->clearFocus();
    app.files.answers = {key};
    form.chooseKeyFile();
    settle();
    if (!save(window, folder, QStringLiteral("sign-in-api-key-") + language + QStringLiteral(".png"))) {
        return false;
    }
    window.resize(window.minimumSize());
    settle();
    return save(window, folder,
                QStringLiteral("sign-in-api-key-") + language + QStringLiteral("-minimum.png"));
}

// After an upload, the wait for Apple's processing some minutes in (the sandbox keeps the build in
// PROCESSING; the test clock stands in for the minutes).
bool shootProcessingWait(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.sandbox.processingReads = 1000;
    GuiApp app(options);
    app.presetPreference(QString::fromLatin1(kWaitForProcessingPreference), QStringLiteral("true"));
    startIn(app, language);
    QWidget& window = app.window();
    window.resize(kWindowSize);
    int reads = 0;
    QObject::connect(&app.controller(), &UploadController::processingChanged, &window, [&] { ++reads; });
    QDir().mkpath(QStringLiteral("/tmp/builds"));
    app.controller().selectLocalIpa(makeIpa(QStringLiteral("/tmp/builds/MyApp.ipa"), 8, 200000));
    app.home().appleIdField()->setText(QString::fromLatin1(SandboxHarness::kAppleId));
    app.home().passwordField()->setText(QString::fromLatin1(SandboxHarness::kPassword));
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    if (!waitUntil([&] { return reads > 0; }, 60000)) {
        std::fprintf(stderr, "the wait for processing did not start:\n%s\n",
                     qPrintable(app.steps().join(QLatin1Char('\n'))));
        return false;
    }
    // Five and a half minutes of polls, then a few seconds more.
    for (int poll = 1; poll <= 11; ++poll) {
        app.clock.advance(30000);
        if (!waitUntil([&] { return reads > poll; })) {
            std::fprintf(stderr, "the wait for processing stopped reading\n");
            return false;
        }
    }
    app.clock.advance(12000);
    settle(1200); // the caption's tick
    return save(window, folder, QStringLiteral("processing-wait-") + language + QStringLiteral(".png"));
}

bool shootSettings(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.systemClock = true;
    GuiApp app(options);
    // The QR code shows the product site the shipped program names.
    app.sandbox.addresses.productSite = ServiceAddresses::defaults().productSite;
    startIn(app, language);
    QWidget& window = app.window();

    window.resize(QSize(520, 900));
    app.root().openSettings();
    auto* screen = qobject_cast<SettingsScreen*>(app.root().navigation()->top());
    if (screen == nullptr) {
        std::fprintf(stderr, "the settings screen did not open\n");
        return false;
    }
    settle();
    if (!save(window, folder, QStringLiteral("settings-") + language + QStringLiteral("-portrait.png"))) {
        return false;
    }
    window.resize(kWindowSize);
    settle();
    if (!save(window, folder, QStringLiteral("settings-") + language + QStringLiteral("-landscape.png"))) {
        return false;
    }
    window.resize(window.minimumSize());
    settle();
    if (!save(window, folder, QStringLiteral("settings-") + language + QStringLiteral("-minimum.png"))) {
        return false;
    }
    window.resize(kWindowSize);
    settle();

    app.sandbox.server.setManifest(
        R"({"version":"1.4.0","description":"Faster uploads: both files are sent over one connection.\n)"
        R"(Retries after a dropped connection.","download_url_android":"","download_url_ios":"",)"
        R"("download_url_windows":"","forceUpdate":false})");
    auto* feature = app.root().findChild<SettingsFeature*>();
    screen->onVersionRow(QStringLiteral("checkVersion"));
    if (!waitUntil([&] { return feature->updates().dialog() != nullptr; })) {
        std::fprintf(stderr, "the update dialog did not open\n");
        return false;
    }
    settle();
    if (!save(window, folder, QStringLiteral("update-dialog-") + language + QStringLiteral(".png"))) {
        return false;
    }
    feature->updates().dialog()->reject();
    settle();

    // The upload options, in the same window.
    screen->onUploadOptionsRow(QStringLiteral("uploadOptions"));
    settle();
    if (!save(window, folder, QStringLiteral("upload-options-") + language + QStringLiteral(".png"))) {
        return false;
    }
    app.root().navigation()->pop();
    settle();

    // The feedback composer, in the same window.
    screen->onFeedbackRow(QStringLiteral("feedback"));
    settle();
    return save(window, folder, QStringLiteral("feedback-") + language + QStringLiteral(".png"));
}

// The list of what the IPA check found when it refused an upload.
bool shootFindings(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.systemClock = true;
    GuiApp app(options);
    startIn(app, language);
    app.window().resize(kWindowSize);
    QTemporaryDir fixtures;
    runPythonScript(QStringLiteral("validate/make_validation_fixtures.py"),
                    {fixtures.path(), QStringLiteral("several-findings.ipa")});
    QTest::keyClicks(app.home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
    QTest::keyClicks(app.home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
    app.controller().selectLocalIpa(fixtures.filePath(QStringLiteral("several-findings.ipa")));
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    if (!waitUntil([&] { return app.home().ipaFindingsDialog() != nullptr; }, 60000)) {
        std::fprintf(stderr, "the list of findings did not open\n");
        return false;
    }
    IpaFindingsDialog* dialog = app.home().ipaFindingsDialog();
    dialog->resize(760, 560);
    settle(600);
    return save(*dialog, folder, QStringLiteral("ipa-findings-") + language + QStringLiteral(".png"));
}

// After an API-key upload: the TestFlight section with the app's groups, What to Test and the
// export-compliance question of an IPA that leaves it open.
bool shootTestFlight(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.systemClock = true;
    GuiApp app(options);
    app.sandbox.server.addBetaGroup(SandboxHarness::kAppAppleId, "QA Team", sandbox::BetaGroupKind::internal);
    app.sandbox.server.addBetaGroup(SandboxHarness::kAppAppleId, "Everyone at ACME",
                                    sandbox::BetaGroupKind::internalAllBuilds);
    app.sandbox.server.addBetaGroup(SandboxHarness::kAppAppleId, "Public Beta",
                                    sandbox::BetaGroupKind::external);
    const QString keyPath = app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")),
                                                    QString::fromLatin1(SandboxHarness::kApiKeyId));
    app.presetPreference(QStringLiteral("sign_in_method"), QStringLiteral("api_key"));
    app.presetPreference(QStringLiteral("api_key_id"), QString::fromLatin1(SandboxHarness::kApiKeyId));
    app.presetPreference(QStringLiteral("api_issuer_id"), QString::fromLatin1(SandboxHarness::kApiIssuerId));
    app.presetPreference(QStringLiteral("api_key_path"), keyPath);
    startIn(app, language);
    app.window().resize(kWindowSize);
    QDir().mkpath(QStringLiteral("/tmp/builds"));
    const QString ipa = QStringLiteral("/tmp/builds/MyApp.ipa");
    runPythonScript(
        QStringLiteral("../tools/make-ipa.py"),
        {ipa, QStringLiteral("--build"), QStringLiteral("8"), QStringLiteral("--no-export-compliance")});
    app.controller().selectLocalIpa(ipa);
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    TestFlightPanel& panel = *app.home().testFlightPanel();
    if (!waitUntil([&] { return panel.isVisible() && !app.controller().busy(); }, 60000)) {
        std::fprintf(stderr, "the TestFlight section did not come up\n");
        return false;
    }
    panel.groupBoxes().front()->setChecked(true);
    panel.groupBoxes().back()->setChecked(true);
    panel.whatToTest()->setPlainText(language == QLatin1String("zh")
                                         ? QStringLiteral("新的登录流程和离线模式")
                                         : QStringLiteral("The new sign-in and offline mode"));
    app.clock.advance(3000);
    settle(3500); // the success button's time is over
    return save(app.window(), folder, QStringLiteral("testflight-") + language + QStringLiteral(".png"));
}

// The certificates-and-profiles screen in the smallest window: the demo team's certificates (one of
// them expired) and, on the devices tab, a UDID refused as it is typed.
bool shootSigning(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.systemClock = true;
    GuiApp app(options);
    app.sandbox.server.loadDemoSigningData();
    app.sandbox.server.presetCertificate("DEVELOPMENT", 12);
    const QString keyPath = app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")),
                                                    QString::fromLatin1(SandboxHarness::kApiKeyId));
    app.presetPreference(QStringLiteral("sign_in_method"), QStringLiteral("api_key"));
    app.presetPreference(QStringLiteral("api_key_id"), QString::fromLatin1(SandboxHarness::kApiKeyId));
    app.presetPreference(QStringLiteral("api_issuer_id"), QString::fromLatin1(SandboxHarness::kApiIssuerId));
    app.presetPreference(QStringLiteral("api_key_path"), keyPath);
    startIn(app, language);
    app.window().resize(app.window().minimumSize());
    QTest::mouseClick(app.home().signingButton(), Qt::LeftButton);
    auto* screen = qobject_cast<SigningScreen*>(app.root().navigation()->top());
    if (screen == nullptr ||
        !waitUntil([&] { return app.root().signingModel()->loaded() && !app.root().signingModel()->busy(); },
                   30000)) {
        std::fprintf(stderr, "the signing screen did not load\n");
        return false;
    }
    settle(500);
    if (!save(app.window(), folder, QStringLiteral("signing-") + language + QStringLiteral(".png"))) {
        return false;
    }
    screen->tabs()->setCurrentIndex(2);
    screen->deviceNameField()->setText(QStringLiteral("QA iPad"));
    screen->udidField()->setText(QStringLiteral("00008101-000A1B2C3D4E5F6"));
    settle(500);
    return save(app.window(), folder, QStringLiteral("signing-devices-") + language + QStringLiteral(".png"));
}

// A page of the site in the embedded browser; the sandbox stands in for the product site here.
bool shootWebPage(const QString& folder, const QString& language) {
    GuiApp::Options options;
    options.start = false;
    options.systemClock = true;
    GuiApp app(options);
    startIn(app, language);
    app.window().resize(kWindowSize);
    app.root().openSettings();
    auto* screen = qobject_cast<SettingsScreen*>(app.root().navigation()->top());
    if (screen == nullptr) {
        std::fprintf(stderr, "the settings screen did not open\n");
        return false;
    }
    screen->onTermsRow(QStringLiteral("terms"));
    auto* page = qobject_cast<WebPageScreen*>(app.root().navigation()->top());
    if (page == nullptr ||
        !waitUntil([&] { return page->phase() != WebPageScreen::Phase::Starting; }, 60000)) {
        std::fprintf(stderr, "the terms page did not come up\n");
        return false;
    }
    waitUntil([&] { return !page->pageTitle().isEmpty(); }, 10000);
    settle();
    return save(app.window(), folder, QStringLiteral("terms-page-") + language + QStringLiteral(".png"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the program does, for web views
    QApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [home|sign-in|wait|settings|findings|testflight|signing]\n",
                     argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString only = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(folder);
    bool done = true;
    if (only.isEmpty() || only == QLatin1String("home")) {
        done =
            done && shoot(folder, QStringLiteral("zh"), true) && shoot(folder, QStringLiteral("en"), false);
    }
    if (only.isEmpty() || only == QLatin1String("home") || only == QLatin1String("sign-in")) {
        done = done && shootSignIn(folder, QStringLiteral("zh")) && shootSignIn(folder, QStringLiteral("en"));
    }
    if (only.isEmpty() || only == QLatin1String("home") || only == QLatin1String("wait")) {
        done = done && shootProcessingWait(folder, QStringLiteral("zh")) &&
               shootProcessingWait(folder, QStringLiteral("en"));
    }
    if (only.isEmpty() || only == QLatin1String("settings")) {
        done = done && shootSettings(folder, QStringLiteral("zh")) &&
               shootSettings(folder, QStringLiteral("en")) && shootWebPage(folder, QStringLiteral("zh")) &&
               shootWebPage(folder, QStringLiteral("en"));
    }
    if (only.isEmpty() || only == QLatin1String("findings")) {
        done = done && shootFindings(folder, QStringLiteral("zh")) &&
               shootFindings(folder, QStringLiteral("en"));
    }
    if (only.isEmpty() || only == QLatin1String("testflight")) {
        done = done && shootTestFlight(folder, QStringLiteral("zh")) &&
               shootTestFlight(folder, QStringLiteral("en"));
    }
    if (only.isEmpty() || only == QLatin1String("signing")) {
        done =
            done && shootSigning(folder, QStringLiteral("zh")) && shootSigning(folder, QStringLiteral("en"));
    }
    return done ? 0 : 1;
}
