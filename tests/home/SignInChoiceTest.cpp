// The home screen's two ways to sign in, in the whole program started against a sandbox: the choice
// and the API key's rows in both languages, what is remembered (the key's path, never its content),
// the form problems of an API key and a whole upload through the public API from the start button.

#include "core/delivery/UploadSession.h"
#include "gui/home/ActionArea.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/LanguageMenu.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/SnackBar.h"
#include "support/UploadControllerProbe.h"
#include "support/gui/GuiTestSupport.h"

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Clearing first makes each call replace the field's text, so a loop can use the same field again
// and again. An empty text sends no keys and leaves the field empty.
void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

} // namespace

// One list of texts is checked three times, in Chinese, English and Chinese again, so a text that
// changes once but does not come back fails too.
TEST(SignInChoice, EveryTextOfTheChoiceAndTheKeysRowsFollowsALanguageSwitch) {
    GuiApp app;
    HomeScreen& home = app.home();
    ApiKeyForm& form = *home.apiKeyForm();
    // The click is placed near the left edge at half height. Without a position it would land in
    // the middle of the widget, which can lie beyond the indicator and text of a radio button that
    // is stretched wide.
    QTest::mouseClick(home.apiKeyOption(), Qt::LeftButton, {}, QPoint(8, home.apiKeyOption()->height() / 2));
    // Each row holds a name, a getter, the Chinese text and the English text. The getters read the
    // widget at the time of the check, so the same list serves before and after a switch. The
    // issuer cell reads the same in both languages.
    const std::vector<ShownText> texts{
        {"sign-in cell", [&] { return home.signInCell()->title(); }, u("登录方式"), u("Sign in with")},
        {"Apple ID option", [&] { return home.appleIdOption()->text(); }, u("Apple ID + 专用密码"),
         u("Apple ID + app-specific password")},
        {"API key option", [&] { return home.apiKeyOption()->text(); }, u("App Store Connect API 密钥"),
         u("App Store Connect API key")},
        {"issuer cell", [&] { return form.issuerCell()->title(); }, u("Issuer ID"), u("Issuer ID")},
        {"issuer label", [&] { return form.issuerField()->label(); },
         u("团队密钥的 Issuer ID（用户和访问 → 集成）"),
         u("Issuer ID of a team key (Users and Access → Integrations)")},
        {"individual box", [&] { return form.individualBox()->text(); }, u("个人密钥（无 Issuer ID）"),
         u("Individual key (no issuer ID)")},
        {"key id cell", [&] { return form.keyIdCell()->title(); }, u("密钥 ID"), u("Key ID")},
        {"key id label", [&] { return form.keyIdField()->label(); }, u("例如：2X9R4HXF34"),
         u("e.g. 2X9R4HXF34")},
        {"key file cell", [&] { return form.keyFileCell()->title(); }, u("密钥文件"), u("Key file")},
        {"key file button", [&] { return form.keyFileButton()->caption(); }, u("选择 .p8 密钥文件"),
         u("Choose the .p8 key file")},
    };
    expectTexts(texts, QStringLiteral("zh"));
    chooseLanguage(app, QStringLiteral("en"));
    expectTexts(texts, QStringLiteral("en"));
    chooseLanguage(app, QStringLiteral("zh"));
    expectTexts(texts, QStringLiteral("zh"));
    // The fields line up whatever the language: every child starts where the choice's does.
    chooseLanguage(app, QStringLiteral("en"));
    // A changed text only posts a request for a new layout. The positions measured below would be
    // the old ones if those events were not handled first.
    QCoreApplication::processEvents();
    // The cells' children have different parents, so their left edges are compared in window
    // coordinates. One pixel of rounding is allowed: with the choice at 100, a row may start at 99
    // to 101.
    const int left = home.signInCell()->child()->mapTo(&app.window(), QPoint()).x();
    for (const ui::DetailCell* cell : form.cells()) {
        EXPECT_NEAR(cell->child()->mapTo(&app.window(), QPoint()).x(), left, 1)
            << cell->title().toStdString();
    }
}

// Follows the API key's fields through every place they reach: the form, the controller, the
// stored preferences and the form again after a restart.
TEST(SignInChoice, TheChoiceAndTheKeysFieldsAreRememberedWithThePathNeverTheKey) {
    GuiApp app;
    const QString keyPath =
        app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")), QStringLiteral("TEAMKEY001"));
    HomeScreen& home = app.home();
    // Nothing has been stored yet, so this is the default: Apple ID is chosen and the key's form
    // is hidden.
    EXPECT_TRUE(home.appleIdOption()->isChecked());
    EXPECT_FALSE(home.apiKeyForm()->isVisible());

    home.apiKeyOption()->click();
    EXPECT_FALSE(home.appleIdCell()->isVisible());
    EXPECT_FALSE(home.passwordCell()->isVisible());
    EXPECT_TRUE(home.apiKeyForm()->isVisible());
    // The spaces around the issuer ID are deliberate. The controller must report it without them,
    // and the restored form must show it without them.
    type(home.apiKeyForm()->issuerField(), QStringLiteral(" 57246542-96fe-1a63 "));
    type(home.apiKeyForm()->keyIdField(), QStringLiteral("TEAMKEY001"));
    // Only one answer is given to the file dialog. The first click gets this path, and the second
    // click further down is the cancelled one.
    app.files.answers = {keyPath};
    QTest::mouseClick(home.apiKeyForm()->keyFileButton(), Qt::LeftButton);
    EXPECT_EQ(app.files.lastExtension, QStringLiteral("p8"));
    EXPECT_EQ(home.apiKeyForm()->keyFileButton()->caption(), keyPath);
    // A cancelled dialog keeps the file chosen before.
    QTest::mouseClick(home.apiKeyForm()->keyFileButton(), Qt::LeftButton);

    // These checks come after the cancelled dialog, so the path in the controller and in the
    // preferences also proves that cancelling did not wipe it.
    EXPECT_EQ(app.controller().signInMethod(), SignInMethod::apiKey);
    EXPECT_EQ(app.controller().apiKey().issuerId, QStringLiteral("57246542-96fe-1a63"));
    EXPECT_EQ(app.controller().apiKey().keyPath, keyPath);
    EXPECT_EQ(app.storedPreference(QStringLiteral("sign_in_method")), QStringLiteral("api_key"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("api_key_id")), QStringLiteral("TEAMKEY001"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("api_key_path")), keyPath);
    // The raw file is searched instead of single preferences, so key content stored under any name
    // would be found. The words are part of the header line that a PEM private key carries.
    EXPECT_FALSE(readFile(app.preferencesPath()).contains("PRIVATE KEY"));

    // Ticking the box disables the issuer field but must not empty it: after the restart the field
    // is still disabled and still holds the ID typed above.
    home.apiKeyForm()->individualBox()->click();
    EXPECT_FALSE(home.apiKeyForm()->issuerField()->isEnabled());
    EXPECT_EQ(app.storedPreference(QStringLiteral("api_key_individual")), QStringLiteral("true"));

    // After a restart the form shows what was chosen.
    app.start();
    app.waitUntilLoaded();
    // The form is fetched again from the restarted program. The reference taken before the restart
    // is not used from here on.
    ApiKeyForm& restored = *app.home().apiKeyForm();
    EXPECT_TRUE(app.home().apiKeyOption()->isChecked());
    EXPECT_TRUE(restored.isVisible());
    EXPECT_EQ(restored.keyIdField()->text(), QStringLiteral("TEAMKEY001"));
    EXPECT_EQ(restored.issuerField()->text(), QStringLiteral("57246542-96fe-1a63"));
    EXPECT_TRUE(restored.individualBox()->isChecked());
    EXPECT_FALSE(restored.issuerField()->isEnabled());
    EXPECT_EQ(restored.keyFileButton()->caption(), keyPath);

    // Choosing Apple ID again is stored at once, without an upload or a restart.
    app.home().appleIdOption()->click();
    EXPECT_EQ(app.storedPreference(QStringLiteral("sign_in_method")), QStringLiteral("apple_id"));
    EXPECT_TRUE(app.home().appleIdCell()->isVisible());
}

TEST(SignInChoice, TheStartButtonReportsAnIncompleteKeyInASnackBar) {
    GuiApp app;
    HomeScreen& home = app.home();
    home.apiKeyOption()->click();
    // With an IPA recorded, the messages can only concern the key. The test creates no file at
    // this path, as no case gets as far as an upload.
    UploadControllerProbe::recordIpa(app.controller(), QStringLiteral("/tmp/App.ipa"));
    struct Case {
        QString keyId;
        QString issuer;
        bool individual;
        const char* message;
    };
    // Each case gets one step further through the form. Without a key ID that is reported first,
    // although the file is missing too. With "KEY" and no issuer the issuer is asked for. With the
    // individual box ticked the empty issuer is accepted and the missing file is reported.
    const Case cases[] = {
        {QString(), QStringLiteral("issuer"), false, "请输入 API 密钥 ID"},
        {QStringLiteral("KEY"), QString(), false, "请输入 Issuer ID，或选择个人密钥"},
        {QStringLiteral("KEY"), QString(), true, "请选择 .p8 密钥文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        type(home.apiKeyForm()->keyIdField(), c.keyId);
        type(home.apiKeyForm()->issuerField(), c.issuer);
        // Set after the issuer has been typed, because a ticked box disables the issuer field.
        home.apiKeyForm()->individualBox()->setChecked(c.individual);
        QTest::mouseClick(home.actionArea()->button(), Qt::LeftButton);
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->text(), u(c.message));
        EXPECT_FALSE(app.controller().busy());
        // Removes this round's message, so that the next round cannot find it and mistake it for
        // its own.
        bar->dismiss();
    }
}

TEST(SignInChoice, AWholeUploadWithAnApiKeyFromTheStartButtonEndsComplete) {
    // The sandbox judges token lifetimes by the real time.
    GuiApp app(GuiApp::Options{true, SandboxHarness::smallRanges(), true});
    HomeScreen& home = app.home();
    const QString ipa = makeIpa(app.dir_.filePath(QStringLiteral("Upload.ipa")), 42, 200000);
    ASSERT_TRUE(app.controller().selectLocalIpa(ipa));
    home.apiKeyOption()->click();
    // An individual key has no issuer ID, so none is typed in this test.
    home.apiKeyForm()->individualBox()->click();
    type(home.apiKeyForm()->keyIdField(), QString::fromLatin1(SandboxHarness::kIndividualKeyId));
    app.files.answers = {
        app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")), QStringLiteral("USERKEY001"))};
    QTest::mouseClick(home.apiKeyForm()->keyFileButton(), Qt::LeftButton);

    QTest::mouseClick(home.actionArea()->button(), Qt::LeftButton);
    // Waits for either end. A failed upload then stops the wait at once, and the check below
    // prints the steps of the log instead of a bare timeout.
    ASSERT_TRUE(waitUntil([&] {
        const UploadState state = app.controller().status().state;
        return state == UploadState::success || state == UploadState::fail;
    }));
    EXPECT_EQ(app.controller().status().state, UploadState::success) << app.steps().join('\n').toStdString();
    EXPECT_EQ(app.sandbox.violations(), QString());
    // The program's own success is not enough: the sandbox must have received exactly one upload
    // and closed it. The size is asserted first because the next line reads element 0.
    const auto uploads = app.sandbox.server.publicBuildUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].state, "COMPLETE");
}
