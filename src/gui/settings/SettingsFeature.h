#pragma once

#include "core/platform/InstallerPlatform.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Launcher;
class RootApplication;
class UpdatePrompt;

// The settings screens in the running program: the factory of the settings screen, the launcher they
// hand addresses to, and the update prompt with its quiet check after the home screen's first frame.
// Owned by the RootApplication.
class SettingsFeature : public QObject {
    Q_OBJECT
public:
    // What the screens need from the system; tests give fakes.
    struct Environment {
        Launcher* launcher = nullptr;                            // the system's launcher when null
        Clock* clock = nullptr;                                  // the system clock when null
        std::function<std::optional<QString>()> downloadsFolder; // the platform's when empty
        std::optional<InstallerPlatform> installer;              // the platform's when empty
    };

    // Registers the settings screen and arms the quiet update check; call before the window shows.
    static SettingsFeature* install(RootApplication& root, Environment environment);
    ~SettingsFeature() override;

    Launcher& launcher() const { return *launcher_; }
    UpdatePrompt& updates() const { return *updates_; }

private:
    SettingsFeature(RootApplication& root, Environment environment);

    std::unique_ptr<Launcher> ownLauncher_;
    Launcher* launcher_;
    Clock* clock_;
    UpdatePrompt* updates_;
};
