// The window as the X server has it (run under Xvfb through Qt's xcb platform), for what offscreen
// widgets cannot show: where a shown, laid-out window puts the form's fields after language switches,
// and the native window that the first web page must leave as it is.

#include "gui/app/MainWindow.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/HomeScreen.h"
#include "gui/settings/SettingsScreen.h"
#include "gui/settings/WebPageScreen.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "support/TestSupport.h"
#include "support/gui/GuiTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class RealWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under Xvfb (see CMakeLists)";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
    }

    // Lets the shown window lay itself out as a person would see it.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            app.window().layout()->activate();
        }
        QTest::qWait(50);
        QCoreApplication::processEvents();
    }

    // Where the fields begin: the left edge of each row's child in the window.
    QList<int> fieldColumn() {
        settle();
        HomeScreen& home = app.home();
        QList<ui::DetailCell*> cells{home.signInCell()};
        cells += home.appleIdCell()->isVisible()
                     ? QList<ui::DetailCell*>{home.appleIdCell(), home.passwordCell()}
                     : home.apiKeyForm()->cells();
        QList<int> xs;
        for (ui::DetailCell* cell : cells) {
            xs << cell->child()->mapTo(&app.window(), QPoint(0, 0)).x();
        }
        return xs;
    }

    GuiApp app;
};

} // namespace

TEST_F(RealWindowTest, TheFieldsLineUpWhereTheLanguageShownPutsThemAfterEverySwitch) {
    for (QRadioButton* method : {app.home().appleIdOption(), app.home().apiKeyOption()}) {
        SCOPED_TRACE(method->objectName().toStdString());
        app.catalogue().switchLanguage(QStringLiteral("zh"));
        method->setChecked(true);
        const QList<int> chinese = fieldColumn();
        ASSERT_FALSE(chinese.isEmpty());
        EXPECT_EQ(chinese.count(chinese.first()), chinese.size()) << "the fields line up";
        for (const QString& language :
             {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("zh")}) {
            app.catalogue().switchLanguage(language);
            const QList<int> shown = fieldColumn();
            EXPECT_EQ(shown.count(shown.first()), shown.size()) << language.toStdString();
            if (language == QLatin1String("zh")) {
                EXPECT_EQ(shown, chinese) << "back in Chinese";
            } else {
                EXPECT_GT(shown.first(), chinese.first()) << "the English titles are wider";
            }
        }
    }
}

// Started in English and switched to Chinese, the fields stand where a start in Chinese puts them.
TEST_F(RealWindowTest, AfterAStartInEnglishChineseTakesTheColumnOfAStartInChinese) {
    for (const bool apiKey : {false, true}) {
        SCOPED_TRACE(apiKey ? "API key" : "Apple ID");
        const auto startIn = [&](const char* language, const char* country) {
            app.presetPreference(QStringLiteral("sign_in_method"),
                                 apiKey ? QStringLiteral("api_key") : QStringLiteral("apple_id"));
            app.presetPreference(QStringLiteral("language_code"), QString::fromLatin1(language));
            app.presetPreference(QStringLiteral("country_code"), QString::fromLatin1(country));
            app.start();
            app.waitUntilLoaded();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&app.window()));
            return fieldColumn();
        };
        const QList<int> chinese = startIn("zh", "CN");
        const QList<int> english = startIn("en", "US");
        EXPECT_GT(english.first(), chinese.first());
        app.catalogue().switchLanguage(QStringLiteral("zh"));
        EXPECT_EQ(fieldColumn(), chinese);
    }
}

TEST_F(RealWindowTest, TheFirstWebPageKeepsTheWindowAndItsPlace) {
    QWidget& window = app.window();
    window.move(0, 0); // the user put it in the screen's corner
    ASSERT_TRUE(waitUntil([&] { return window.pos() == QPoint(0, 0); }));
    settle();
    const WId id = window.winId();
    const QPoint place = window.pos();

    app.root().openSettings();
    auto* settings = qobject_cast<SettingsScreen*>(app.root().navigation()->top());
    ASSERT_NE(settings, nullptr);
    settle();
    clickAt(window, centreInWindow(*settings->termsRow()));
    auto* page = qobject_cast<WebPageScreen*>(app.root().navigation()->top());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] { return page->view() != nullptr || page->phase() == WebPageScreen::Phase::Failed; }, 30000));
    ASSERT_NE(page->view(), nullptr) << page->failureReason()->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !page->pageTitle().isEmpty(); }, 60000));
    settle();

    EXPECT_EQ(window.winId(), id);
    EXPECT_EQ(window.pos(), place);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(page->view()->isVisible());
}
