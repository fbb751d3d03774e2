/*
 * Runs the whole GUI inside a test, against the sandbox and with fakes for the desktop, and offers
 * helpers for clicking, comparing texts and making IPA files. GuiApp::start() builds the settings
 * store and the toasts first and hands pointers to them to the app; stop() takes everything down
 * again. The accessors go through root_, so they need a started app.
 */
#include "support/gui/GuiTestSupport.h"

#include "gui/app/MainWindow.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/LanguageMenu.h"
#include "gui/settings/SettingsFeature.h"
#include "gui/settings/UpdatePrompt.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace testing_support {

GuiApp::GuiApp(bool startNow)
    : GuiApp(Options{startNow, SandboxHarness::smallRanges(), false}) {}

GuiApp::GuiApp(const Options& options)
    : sandbox(options.sandbox)
    , systemClock_(options.systemClock) {
    // Downloads land in the private temporary folder under TMPDIR: keep them in this test's folder.
    previousTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir_.path().toUtf8());
    if (options.start) {
        start();
        waitUntilLoaded();
    }
}

GuiApp::~GuiApp() {
    stop();
    qputenv("TMPDIR", previousTmp_);
}

void GuiApp::start() {
    // Ends an earlier run first, so start() on a running app is a relaunch. The toasts list is not
    // cleared and keeps the entries of earlier runs.
    stop();
    store_ = std::make_unique<SettingsStore>(SettingsStore::iniFile(preferencesPath()));
    toastUtil_ = std::make_unique<ToastUtil>(std::make_unique<RecordingToastPresenter>(toasts));
    StartupServices services;
    services.store = store_.get();
    services.toasts = toastUtil_.get();
    services.protector = &protector;
    services.files = &files;
    services.clock = systemClock_ ? nullptr : &clock;
    services.addresses = sandbox.addresses;
    services.launcher = &launcher;
    // Evaluated at each call, so a test can change makeDownloadsFolder or the folder itself after
    // the start. With the flag off and no such folder on disk, the answer is an empty optional.
    services.downloadsFolder = [this]() -> std::optional<QString> {
        if (makeDownloadsFolder) {
            QDir().mkpath(downloadsPath());
        }
        return QFileInfo(downloadsPath()).isDir() ? std::optional<QString>(downloadsPath()) : std::nullopt;
    };
    services.installer = installer;
    root_ = startBrenlow(services);
    // Counts this run's checks alone; waitUntilLoaded() waits for the first. With root_ as the
    // context, the connection ends with the app.
    updateChecksFinished_ = 0;
    QObject::connect(&root_->findChild<SettingsFeature*>()->updates().checker(),
                     &UpdateChecker::checkFinished, root_.get(), [this] { ++updateChecksFinished_; });
}

void GuiApp::stop() {
    // The app goes first because it was given bare pointers to the store and the toasts, which are
    // freed last.
    root_.reset();
    // Deferred deletions (closed dialogs, popped screens) go with the window they belonged to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Uninstalled only while it is still this app's own, so an instance installed by someone else
    // stays in place.
    if (ToastUtil::instance() == toastUtil_.get()) {
        ToastUtil::install(nullptr);
    }
    if (SettingsStore::instance() == store_.get()) {
        SettingsStore::install(nullptr);
    }
    toastUtil_.reset();
    store_.reset();
}

void GuiApp::waitUntilLoaded() {
    EXPECT_TRUE(waitUntil([this] { return controller().startupLoaded(); }));
    // The quiet check after the first frame ends before a test begins, so that no test sees it.
    EXPECT_TRUE(waitUntil([this] { return updateChecksFinished_ > 0; }));
    // Keyboard focus needs an active window, also offscreen.
    root_->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(root_->window()));
}

HomeScreen& GuiApp::home() {
    return *root_->homeScreen();
}

UploadController& GuiApp::controller() {
    return root_->controller();
}

QWidget& GuiApp::window() {
    return *root_->window();
}

QStringList GuiApp::steps() {
    QStringList messages;
    for (const StepEntry& entry : controller().steps()) {
        messages << entry.text;
    }
    return messages;
}

void GuiApp::presetPreference(const QString& key, const QString& value) {
    QSettings settings(preferencesPath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QString GuiApp::storedPreference(const QString& key) const {
    QSettings settings(preferencesPath(), QSettings::IniFormat);
    return settings.value(key).toString();
}

QWidget* clickAt(QWidget& window, QPoint windowPos, Qt::MouseButton button) {
    // childAt() gives the innermost visible child, the one a real click would reach, or null over
    // the bare window. The position is then mapped into that widget's coordinates, which
    // mouseClick() expects.
    QWidget* target = window.childAt(windowPos);
    if (target == nullptr) {
        target = &window;
    }
    QTest::mouseClick(target, button, Qt::NoModifier, target->mapFrom(&window, windowPos));
    return target;
}

QPoint centreInWindow(const QWidget& widget) {
    return widget.mapTo(widget.window(), widget.rect().center());
}

void expectTexts(const std::vector<ShownText>& texts, const QString& language) {
    const bool english = language == QLatin1String("en");
    for (const ShownText& text : texts) {
        // Any language other than "en" is compared with the zh text.
        EXPECT_EQ(text.shown(), english ? text.en : text.zh) << text.what << " in " << language.toStdString();
    }
}

void chooseLanguage(GuiApp& app, const QString& code) {
    for (QAction* entry : app.home().languageMenu()->entries()->actions()) {
        if (entry->data().toString() == code) {
            entry->trigger();
            return;
        }
    }
    // FAIL() leaves only this function; the calling test goes on.
    FAIL() << "no menu entry for " << code.toStdString();
}

QString shownText(const QString& text) {
    QString shown;
    // For "&Save && quit" the result is "Save & quit". A lone "&" at the very end has nothing to
    // mark and stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i; // the marker goes; "&&" leaves one "&"
        }
        shown += text[i];
    }
    return shown;
}

QString makeIpa(const QString& path, int build, int payloadBytes) {
    QStringList args{path, QStringLiteral("--build"), QString::number(build)};
    // At 0 the option is left out and the payload size is up to the tool.
    if (payloadBytes > 0) {
        args << QStringLiteral("--payload-bytes") << QString::number(payloadBytes);
    }
    runPythonScript(QStringLiteral("../tools/make-ipa.py"), args);
    return path;
}

} // namespace testing_support
