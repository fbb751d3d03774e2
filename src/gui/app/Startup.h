#pragma once

#include "core/i18n/Translations.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/InstallerPlatform.h"

#include <functional>
#include <memory>
#include <optional>

class Clock;
class FileOpenDialog;
class Launcher;
class PasswordProtector;
class RootApplication;
class SettingsStore;
class ToastUtil;

// What the program is started with; main passes the real services, tests their own.
struct StartupServices {
    SettingsStore* store = nullptr;
    ToastUtil* toasts = nullptr;
    PasswordProtector* protector = nullptr;
    FileOpenDialog* files = nullptr;
    Clock* clock = nullptr; // the system clock when null
    ServiceAddresses addresses = ServiceAddresses::defaults();
    Launcher* launcher = nullptr;                            // the system's launcher when null
    std::function<std::optional<QString>()> downloadsFolder; // the platform's when empty
    std::optional<InstallerPlatform> installer; // how this copy was installed; the platform's when empty
};

// The locale stored by the last language switch; an empty language reads as "zh", an empty country
// as "CN" (a fresh installation, or preferences that could not be loaded).
Locale initialLocale(const SettingsStore& store);

// The start-up after the user-interface binding, each step done before the next: the preferences
// loaded and installed, the toasts initialised with the product's name and id, the locale restored,
// the root application created with its settings screens, and shown.
std::unique_ptr<RootApplication> startBrenlow(const StartupServices& services);
