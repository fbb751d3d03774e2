#pragma once

#include "core/workflow/UploadController.h"
#include "gui/app/RootApplication.h"
#include "gui/settings/SettingsFeature.h"
#include "gui/settings/SettingsScreen.h"
#include "gui/settings/UpdatePrompt.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/SnackBar.h"
#include "support/TestSupport.h"
#include "support/gui/GuiTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace testing_support {

// The whole program against a sandbox, with the settings screen one step away.
class SettingsFixture : public ::testing::Test {
protected:
    explicit SettingsFixture(bool start = true)
        : app(start) {}

    ui::NavigationStack& stack() { return *app.root().navigation(); }
    SettingsFeature& feature() { return *app.root().findChild<SettingsFeature*>(); }
    UpdatePrompt& updates() { return feature().updates(); }

    // Pushes the settings screen as the home screen's settings button does.
    SettingsScreen& openSettings() {
        app.root().openSettings();
        auto* screen = qobject_cast<SettingsScreen*>(stack().top());
        EXPECT_NE(screen, nullptr);
        QCoreApplication::processEvents();
        return *screen;
    }

    template <typename Screen> Screen* topAs() { return qobject_cast<Screen*>(stack().top()); }

    // The snack bar on show, its text, or an empty text.
    QString snackText() {
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        return bar ? bar->text() : QString();
    }
    int snackMs() {
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        return bar ? bar->durationMs() : 0;
    }

    GuiApp app;
};

} // namespace testing_support
