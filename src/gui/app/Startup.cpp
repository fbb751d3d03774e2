/*
 * Brings the program up from the given services and hands back the running root application. The
 * preferences are initialised before the locale is read from them, and the settings feature is
 * installed on the root before the window is shown.
 */
#include "gui/app/Startup.h"

#include "core/notify/ToastUtil.h"
#include "core/prefs/SettingsStore.h"
#include "gui/app/RootApplication.h"
#include "gui/settings/SettingsFeature.h"

#include "BrenlowVersion.h"

// The two parts fall back independently: a stored language "en" without a country gives "en" with
// "CN".
Locale initialLocale(const SettingsStore& store) {
    const QString language = store.getText(QStringLiteral("language_code"));
    const QString country = store.getText(QStringLiteral("country_code"));
    return Locale{language.isEmpty() ? QStringLiteral("zh") : language,
                  country.isEmpty() ? QStringLiteral("CN") : country};
}

std::unique_ptr<RootApplication> startBrenlow(const StartupServices& services) {
    // The store and the toasts must not be null, as both are dereferenced here without a check.
    services.store->initialise();
    SettingsStore::install(services.store);
    // Window control needs no step of its own: the window system came up with the application.
    ToastUtil::install(services.toasts);
    services.toasts->init(QString::fromLatin1(kBrenlowName), QString::fromLatin1(kBrenlowAppId));

    RootApplication::Dependencies dependencies;
    dependencies.addresses = services.addresses;
    dependencies.store = services.store;
    dependencies.protector = services.protector;
    dependencies.files = services.files;
    dependencies.clock = services.clock;
    dependencies.toasts = services.toasts;
    dependencies.downloadsFolder = services.downloadsFolder;
    auto root = std::make_unique<RootApplication>(initialLocale(*services.store), std::move(dependencies));
    SettingsFeature::Environment settings;
    settings.launcher = services.launcher;
    settings.clock = services.clock;
    settings.downloadsFolder = services.downloadsFolder;
    settings.installer = services.installer;
    SettingsFeature::install(*root, std::move(settings));
    root->run();
    // The caller becomes the owner; destroying the returned object destroys the window with it, so
    // it has to be kept while the program runs.
    return root;
}
