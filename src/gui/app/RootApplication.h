#pragma once

#include "core/i18n/Translations.h"
#include "core/net/ServiceAddresses.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class SigningScreenModel;
class FileOpenDialog;
class HomeScreen;
class MainWindow;
class PasswordProtector;
class QtTranslations;
class QuitDuringUploadDialog;
class RootPage;
class SettingsStore;
class ToastUtil;
class UploadController;

namespace ui {
class NavigationStack;
}

// The running program: the catalogue with the current and the fallback locale, the theme, and the
// window whose one route "/" is the RootPage around the HomeScreen. Further screens are pushed on
// top of it; the settings screen through `openSettings`.
class RootApplication : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ServiceAddresses addresses = ServiceAddresses::defaults();
        SettingsStore* store = nullptr;                          // null in tests that need no preferences
        PasswordProtector* protector = nullptr;                  // needed with a store
        FileOpenDialog* files = nullptr;                         // required
        Clock* clock = nullptr;                                  // the system clock when null
        ToastUtil* toasts = nullptr;                             // the process-wide one when null
        std::function<std::optional<QString>()> downloadsFolder; // the platform's when empty
    };
    // Builds the settings screen when the settings button is pressed.
    using ScreenFactory = std::function<QWidget*(RootApplication&)>;

    RootApplication(const Locale& locale, Dependencies dependencies);
    ~RootApplication() override;

    // Shows the window; the first frame shows the route "/".
    void run();

    Translations& catalogue() { return catalogue_; }
    SettingsStore* store() const { return dependencies_.store; }
    MainWindow* window() const { return window_.get(); }
    ui::NavigationStack* navigation() const;
    RootPage* rootPage() const { return rootPage_; }
    HomeScreen* homeScreen() const { return home_; }
    // The certificates-and-profiles screen's model, once that screen has been opened.
    SigningScreenModel* signingModel() const { return signingModel_.get(); }
    // The one controller, for screens that need it (the settings screen shows its version).
    UploadController& controller() const;

    // Pushes the settings screen unless it is already on top.
    void openSettings();
    // Pushes the certificates-and-profiles screen for the home screen's API key.
    void openSigning();
    void setSettingsScreenFactory(ScreenFactory factory) { settingsFactory_ = std::move(factory); }

private:
    // The window closes at once, unless an upload is on its way: then the user is asked first.
    bool mayCloseWindow();

    Dependencies dependencies_;
    Translations catalogue_;
    std::unique_ptr<QtTranslations> qtTranslations_;
    std::unique_ptr<MainWindow> window_;
    HomeScreen* home_ = nullptr;
    RootPage* rootPage_ = nullptr;
    ScreenFactory settingsFactory_;
    QWidget* settingsScreen_ = nullptr;
    // Outlives its screen while its work runs: a screen closed during a request leaves it to finish.
    std::unique_ptr<SigningScreenModel> signingModel_;
    QuitDuringUploadDialog* quitDialog_ = nullptr;
};
