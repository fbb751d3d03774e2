// The desktop program refuses to upload an IPA the check finds errors in, and lists the findings
// with their fixes in the interface's language.

#include "gui/home/IpaFindingsDialog.h"
#include "gui/home/ActionArea.h"
#include "gui/home/HomeScreen.h"
#include "gui/ui/OutlinedTextField.h"
#include "support/gui/GuiTestSupport.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

TEST(IpaFindingsDialog, ADevelopmentProfileStopsTheUploadAndItsFindingIsListedInBothLanguages) {
    QTemporaryDir fixtures;
    runPythonScript(QStringLiteral("validate/make_validation_fixtures.py"),
                    {fixtures.path(), QStringLiteral("profile-development.ipa")});
    const QString ipa = fixtures.filePath(QStringLiteral("profile-development.ipa"));

    GuiApp app;
    app.catalogue().switchLanguage(QStringLiteral("zh"));
    QTest::keyClicks(app.home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
    QTest::keyClicks(app.home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
    ASSERT_TRUE(app.controller().selectLocalIpa(ipa));
    // The start-up's own requests (the update check) are done; the upload may add none.
    const std::size_t requestsBefore = app.sandbox.server.requests().size();
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return app.home().ipaFindingsDialog() != nullptr; }, 30000));
    IpaFindingsDialog* dialog = app.home().ipaFindingsDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    ASSERT_EQ(dialog->list()->count(), 1);
    const QString zh = dialog->list()->item(0)->text();
    EXPECT_TRUE(zh.contains(QStringLiteral("ITMS-90161"))) << zh.toStdString();
    EXPECT_TRUE(zh.contains(QString::fromUtf8("描述文件是开发描述文件"))) << zh.toStdString();
    EXPECT_TRUE(zh.contains(QStringLiteral("Payload/Demo.app/embedded.mobileprovision")));
    EXPECT_TRUE(zh.contains(QString::fromUtf8("修正："))) << zh.toStdString();
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("IPA 检查结果"));

    // The language follows a switch while the list is open.
    app.catalogue().switchLanguage(QStringLiteral("en"));
    const QString en = dialog->list()->item(0)->text();
    EXPECT_TRUE(en.contains(QStringLiteral("The provisioning profile is a development profile")))
        << en.toStdString();
    EXPECT_TRUE(en.contains(QStringLiteral("Fix: Create and use an App Store distribution profile")));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("IPA check results"));

    // Nothing went to Apple's services, and the run ended.
    EXPECT_EQ(app.sandbox.server.requests().size(), requestsBefore);
    EXPECT_TRUE(waitUntil([&] { return !app.controller().uploading(); }));
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}
