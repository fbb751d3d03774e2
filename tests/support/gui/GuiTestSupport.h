#pragma once

#include "core/notify/ToastUtil.h"
#include "core/prefs/SettingsStore.h"
#include "gui/app/RootApplication.h"
#include "gui/app/Startup.h"
#include "gui/platform/FileOpenDialog.h"
#include "support/FakeLauncher.h"
#include "support/FakePasswordProtector.h"
#include "support/ManualClock.h"
#include "support/RecordingToastPresenter.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QPoint>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class HomeScreen;
class QWidget;
class UploadController;

namespace testing_support {

// Answers the file-open dialog from a queue; an empty queue answers "cancelled".
class FakeFileOpenDialog final : public FileOpenDialog {
public:
    std::optional<QString> chooseFile(QWidget*, const QString&, const QString& extension,
                                      const QString& folder) override {
        ++calls;
        lastExtension = extension;
        lastFolder = folder;
        if (answers.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> chooseSaveFile(QWidget*, const QString&, const QString& extension,
                                          const QString& suggestedPath) override {
        ++saveCalls;
        lastExtension = extension;
        lastSuggestedPath = suggestedPath;
        if (saveAnswers.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::deque<std::optional<QString>> answers;
    std::deque<std::optional<QString>> saveAnswers;
    int calls = 0;
    int saveCalls = 0;
    QString lastSuggestedPath;
    QString lastExtension;
    QString lastFolder;
};

// The whole program as start-up builds it, with preferences in a temporary INI file, a fake keyring,
// a manual clock, an answerable file dialog, recorded toasts, a recording launcher, a Downloads
// folder of its own and every service at a sandbox.
class GuiApp {
public:
    struct Options {
        bool start = true;
        sandbox::SandboxOptions sandbox = SandboxHarness::smallRanges();
        bool systemClock = false; // real time instead of `clock` (for real transfer speeds)
    };
    explicit GuiApp(bool start = true);
    explicit GuiApp(const Options& options);
    ~GuiApp();

    // Runs start-up (again, as after a restart: a fresh store over the same preferences file); no
    // event has been processed when it returns.
    void start();
    void stop();

    // Start-up done, the controller initialised (the form is on show), the quiet update check after
    // the first frame finished and the window active.
    void waitUntilLoaded();

    RootApplication& root() { return *root_; }
    HomeScreen& home();
    UploadController& controller();
    QWidget& window();
    Translations& catalogue() { return root_->catalogue(); }
    QString tr(const char* key) { return catalogue().translate(QString::fromLatin1(key)); }
    // The step log without the time stamps.
    QStringList steps();

    QString preferencesPath() const { return dir_.filePath(QStringLiteral("Brenlow.ini")); }
    QString downloadsPath() const { return dir_.filePath(QStringLiteral("Downloads")); }
    // Whether the Downloads folder is made when it is asked for (true: as on most systems).
    bool makeDownloadsFolder = true;
    // How the program under test was installed: from the Debian package, so that Update Now downloads
    // the manifest's "assets" linux/deb and hands it to the package installer.
    InstallerPlatform installer{
        {},   QStringLiteral(".deb"),  QStringLiteral("application/vnd.debian.binary-package"),
        true, QStringLiteral("linux"), QStringLiteral("deb"),
        false};
    // Writes preferences before start-up.
    void presetPreference(const QString& key, const QString& value);
    QString storedPreference(const QString& key) const;

    QTemporaryDir dir_;
    SandboxHarness sandbox;
    ManualClock clock;
    FakePasswordProtector protector;
    FakeFileOpenDialog files;
    FakeLauncher launcher;
    std::vector<RecordingToastPresenter::Toast> toasts;

private:
    bool systemClock_ = false;
    int updateChecksFinished_ = 0;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<ToastUtil> toastUtil_;
    std::unique_ptr<RootApplication> root_;
    QByteArray previousTmp_;
};

// Clicks where a person would: the press goes to whatever widget lies at that point of the window.
// Returns the widget that got the click.
QWidget* clickAt(QWidget& window, QPoint windowPos, Qt::MouseButton button = Qt::LeftButton);
// The centre of a widget in its window's coordinates.
QPoint centreInWindow(const QWidget& widget);

// A text on screen and what it reads in each language.
struct ShownText {
    const char* what;
    std::function<QString()> shown;
    QString zh;
    QString en;
};

// Expects every text to read as it does in `language` ("zh" or "en").
void expectTexts(const std::vector<ShownText>& texts, const QString& language);

// What a button or a menu entry draws for its text: "&&" as one "&", a single "&" (the marker of a
// keyboard shortcut) not at all.
QString shownText(const QString& text);

// Chooses the interface language ("zh" or "en") from the home screen's language menu, as a person would.
void chooseLanguage(GuiApp& app, const QString& code);

// An IPA made with tools/make-ipa.py.
QString makeIpa(const QString& path, int build = 1, int payloadBytes = 0);

} // namespace testing_support
