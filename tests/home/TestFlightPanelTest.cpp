// The desktop program's way from an API-key upload to TestFlight, in the whole program against the
// sandbox: the app's groups offered after the upload (internal and external marked), What to Test, the
// export-compliance question for an IPA that leaves it open, one button, both languages, and the
// choice remembered for the app's next build.

#include "gui/home/TestFlightPanel.h"
#include "gui/home/ActionArea.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/LanguageMenu.h"
#include "support/TestSupport.h"
#include "support/gui/GuiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

GuiApp::Options realTime() {
    GuiApp::Options options;
    options.systemClock = true; // the sandbox judges the key's tokens by the real time
    options.start = false;
    return options;
}

class TestFlightPanelTest : public ::testing::Test {
protected:
    TestFlightPanelTest()
        : app(realTime()) {
        app.sandbox.server.addBetaGroup(SandboxHarness::kAppAppleId, "QA Team",
                                        sandbox::BetaGroupKind::internal);
        app.sandbox.server.addBetaGroup(SandboxHarness::kAppAppleId, "Public Beta",
                                        sandbox::BetaGroupKind::external);
        app.sandbox.server.setUsesNonExemptEncryption(std::nullopt);
        const QString keyPath =
            app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")), QStringLiteral("TEAMKEY001"));
        app.presetPreference(QStringLiteral("sign_in_method"), QStringLiteral("api_key"));
        app.presetPreference(QStringLiteral("api_key_id"), QStringLiteral("TEAMKEY001"));
        app.presetPreference(QStringLiteral("api_issuer_id"),
                             QString::fromLatin1(SandboxHarness::kApiIssuerId));
        app.presetPreference(QStringLiteral("api_key_path"), keyPath);
        app.start();
        app.waitUntilLoaded();
    }

    // Uploads a build whose IPA leaves export compliance open, from the start button, until the panel
    // offers the app's groups.
    void upload(int build) {
        const QString ipa = app.dir_.filePath(QStringLiteral("TestFlight%1.ipa").arg(build));
        runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                        {ipa, QStringLiteral("--build"), QString::number(build),
                         QStringLiteral("--no-export-compliance")});
        ASSERT_TRUE(app.controller().selectLocalIpa(ipa));
        QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return panel().isVisible() && !app.controller().busy(); }, 60000))
            << app.steps().join(QLatin1Char('\n')).toStdString();
    }

    TestFlightPanel& panel() { return *app.home().testFlightPanel(); }
    QCheckBox* group(const QString& name) {
        for (QCheckBox* box : panel().groupBoxes()) {
            if (box->text().startsWith(name + QStringLiteral(" ("))) {
                return box;
            }
        }
        return nullptr;
    }

    GuiApp app;
};

} // namespace

TEST_F(TestFlightPanelTest, TheGroupsChosenGetTheBuildWithItsTextAndAreOfferedAgainForTheNextBuild) {
    EXPECT_FALSE(panel().isVisible());
    upload(71);
    ASSERT_EQ(panel().groupBoxes().size(), 2);
    ASSERT_NE(group(QStringLiteral("QA Team")), nullptr);
    ASSERT_NE(group(QStringLiteral("Public Beta")), nullptr);
    // Chinese is the start-up language.
    EXPECT_EQ(group(QStringLiteral("QA Team"))->text(), u("QA Team (内部)"));
    EXPECT_EQ(group(QStringLiteral("Public Beta"))->text(), u("Public Beta (外部)"));
    // The IPA leaves export compliance open: the question is asked, and the button waits for an answer.
    EXPECT_TRUE(panel().complianceRow()->isVisible());
    EXPECT_FALSE(panel().distributeButton()->isEnabled());

    group(QStringLiteral("QA Team"))->click();
    QTest::keyClicks(panel().whatToTest(), QStringLiteral("Check the new sign-in"));
    EXPECT_FALSE(panel().distributeButton()->isEnabled());
    panel().noEncryption()->click();
    ASSERT_TRUE(panel().distributeButton()->isEnabled());
    QTest::mouseClick(panel().distributeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return app.controller().distributionResult().attempted && !app.controller().waiting(); },
        60000))
        << app.steps().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(app.controller().distributionResult().failed())
        << app.controller().distributionResult().failure.toStdString();

    const auto builds = app.sandbox.server.testFlightBuilds();
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].betaGroups, std::vector<std::string>{"QA Team"});
    EXPECT_EQ(builds[0].localizations,
              (std::vector<std::pair<std::string, std::string>>{{"en-US", "Check the new sign-in"}}));
    EXPECT_EQ(builds[0].usesNonExemptEncryption, false);
    EXPECT_EQ(builds[0].betaReviewState, "");
    EXPECT_TRUE(app.steps().contains(app.tr("testflight_distributed")));
    EXPECT_EQ(app.sandbox.violations(), QString());

    // The texts follow the language.
    const std::vector<ShownText> texts{
        {"title", [&] { return panel().findChild<QLabel*>()->text(); }, u("TestFlight 分发"),
         u("TestFlight")},
        {"button", [&] { return panel().distributeButton()->text(); }, u("分发给测试员"), u("Distribute")},
        {"internal group", [&] { return group(QStringLiteral("QA Team"))->text(); }, u("QA Team (内部)"),
         u("QA Team (internal)")},
        {"external group", [&] { return group(QStringLiteral("Public Beta"))->text(); },
         u("Public Beta (外部)"), u("Public Beta (external)")},
        {"no", [&] { return panel().noEncryption()->text(); }, u("否 (NO)"), u("NO")},
    };
    expectTexts(texts, QStringLiteral("zh"));
    chooseLanguage(app, QStringLiteral("en"));
    expectTexts(texts, QStringLiteral("en"));
    chooseLanguage(app, QStringLiteral("zh"));
    expectTexts(texts, QStringLiteral("zh"));

    // After a restart, the next build of the app is offered the same groups and text.
    app.start();
    app.waitUntilLoaded();
    upload(72);
    EXPECT_TRUE(group(QStringLiteral("QA Team"))->isChecked());
    EXPECT_FALSE(group(QStringLiteral("Public Beta"))->isChecked());
    EXPECT_EQ(panel().whatToTest()->toPlainText(), QStringLiteral("Check the new sign-in"));
}
