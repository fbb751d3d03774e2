/*
 * Wires the settings into the running application: it settles which launcher to use, builds the
 * update prompt, ties the quiet check to the home screen's first frame and registers a factory for
 * the settings screen. The screens borrow the launcher and the update prompt held here, so this
 * object has to outlive them.
 */
#include "gui/settings/SettingsFeature.h"

#include "core/platform/Launcher.h"
#include "gui/app/DetachedTask.h"
#include "gui/app/MainWindow.h"
#include "gui/app/RootApplication.h"
#include "gui/home/HomeScreen.h"
#include "gui/settings/SettingsScreen.h"
#include "gui/settings/UpdatePrompt.h"
#include "gui/settings/WebPageScreen.h"

SettingsFeature* SettingsFeature::install(RootApplication& root, Environment environment) {
    // The constructor makes root the QObject parent, which deletes this object; the caller does
    // not own the pointer.
    return new SettingsFeature(root, std::move(environment));
}

SettingsFeature::SettingsFeature(RootApplication& root, Environment environment)
    : QObject(&root)
    , launcher_(environment.launcher)
    , clock_(environment.clock) {
    setObjectName(QStringLiteral("settingsFeature"));
    // ownLauncher_ is filled only when no launcher was given; launcher_ is what the rest of the
    // class uses in both cases.
    if (launcher_ == nullptr) {
        ownLauncher_ = createLauncher();
        launcher_ = ownLauncher_.get();
    }

    UpdateChecker::Dependencies checker;
    checker.addresses = root.controller().addresses();
    checker.launcher = launcher_;
    checker.downloadsFolder = std::move(environment.downloadsFolder);
    checker.installer = std::move(environment.installer);
    updates_ = new UpdatePrompt(std::move(checker), root.window(), root.catalogue(), this);

    // Once, after the home screen's first frame: only a newer version is ever shown at start.
    connect(root.homeScreen(), &HomeScreen::firstFrameShown, this,
            [this] { runDetached(updates_->check(false), this, {}, "start-up update check"); });

    // The settings' web pages must not rebuild the window the user has placed.
    WebPageScreen::prepareWindow(root.window());

    // The members are read when the factory runs, not now. clock_ may still be null then: the
    // screen falls back to the system clock.
    root.setSettingsScreenFactory([this](RootApplication& app) -> QWidget* {
        SettingsScreen::Dependencies dependencies;
        dependencies.catalogue = &app.catalogue();
        dependencies.controller = &app.controller();
        dependencies.launcher = launcher_;
        dependencies.clock = clock_;
        dependencies.updates = updates_;
        dependencies.store = app.store();
        return new SettingsScreen(dependencies);
    });
}

SettingsFeature::~SettingsFeature() = default;
