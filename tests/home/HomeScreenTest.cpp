// The home screen as a person uses it, in the whole program started against a sandbox: the live
// language switch, the form and its messages, the busy overlay, the action area, the step log and a
// whole upload from the start button.

#include "gui/home/HomeScreen.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/UploadSession.h"
#include "gui/home/ActionArea.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/InvalidIpaDialog.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LanguageMenu.h"
#include "gui/home/StepLogPanel.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"
#include "support/UploadControllerProbe.h"
#include "support/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Runs the whole program for each test. The accessors ask the app anew on every call, so no test
// helper holds on to a screen or controller across a second app.start().
class HomeScreenTest : public ::testing::Test {
protected:
    HomeScreen& home() { return app.home(); }
    UploadController& controller() { return app.controller(); }

    // Picks the menu entry by the language code in its data, not by its text, and triggers it as a
    // click would. With an unknown code, FAIL() records the failure and leaves only this helper;
    // the calling test goes on.
    void chooseLanguage(const QString& code) {
        for (QAction* entry : home().languageMenu()->entries()->actions()) {
            if (entry->data().toString() == code) {
                entry->trigger();
                return;
            }
        }
        FAIL() << "no menu entry for " << code.toStdString();
    }

    // Sends key events instead of setting the text, so the field's handlers run as for a person
    // typing. The field is emptied first because the keys would otherwise add to what is there; an
    // empty text just clears it.
    static void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }

    GuiApp app;
};

} // namespace

TEST_F(HomeScreenTest, EveryTextFollowsALanguageSwitchAtOnceOpenDialogsIncluded) {
    // The fake file picker will answer with a .zip, which the source dialog refuses by opening the
    // invalid-file dialog above itself. Both then stay open during the language switches.
    app.files.answers = {QStringLiteral("/tmp/app.zip")};
    IpaSourceDialog* source = home().openIpaSource();
    QTest::mouseClick(source->localButton(), Qt::LeftButton);
    auto* invalid = qobject_cast<InvalidIpaDialog*>(ui::OverlayDialog::topmost(&app.window()));
    ASSERT_NE(invalid, nullptr);

    // Each row holds a name, a function that reads the text, and the Chinese and English texts.
    // The reader is a function so that the same row gives the text on screen at each check, not
    // the one shown when the table was built.
    const std::vector<ShownText> texts{
        {"app bar", [&] { return home().appBar()->title(); }, "IPA 上传工具", "IPA Upload Tool"},
        {"Apple ID cell", [&] { return home().appleIdCell()->title(); }, "Apple ID", "Apple ID"},
        {"password cell", [&] { return home().passwordCell()->title(); }, "专用密码", "Password"},
        {"Apple ID label", [&] { return home().appleIdField()->label(); }, "您的苹果开发者账号",
         "Your Apple developer account"},
        {"password label", [&] { return home().passwordField()->label(); }, "类似：xxxx-xxxx-xxxx-xxxx",
         "App-Specific Password (e.g., xxxx-xxxx-xxxx-xxxx)"},
        {"IPA button", [&] { return home().ipaButton()->caption(); }, "选择IPA文件", "Choose IPA file"},
        {"start button", [&] { return home().actionArea()->button()->text(); }, "开始上传", "Start Upload"},
        {"busy overlay", [&] { return home().busyText()->text(); }, "处理中，不可编辑...",
         "Processing, not editable..."},
        {"language face", [&] { return home().languageMenu()->faceText(); }, "中文", "EN"},
        {"language tooltip", [&] { return home().languageMenu()->toolTip(); }, "语言", "Language"},
        {"source title", [&] { return source->title(); }, "请选择 IPA 文件", "Please select IPA file"},
        {"local button", [&] { return source->localButton()->text(); }, "从本地选择 .ipa 文件",
         "Select an .ipa file from your device"},
        {"address label", [&] { return source->addressField()->label(); }, "或输入 IPA 下载地址",
         "Or enter IPA download URL"},
        {"source cancel", [&] { return source->cancelButton()->text(); }, "取消", "Cancel"},
        {"download", [&] { return shownText(source->downloadButton()->text()); }, "下载并选择",
         "Download & Select"},
        {"invalid title", [&] { return invalid->title(); }, "文件格式错误", "Invalid file format"},
        {"invalid message", [&] { return invalid->message()->text(); }, "请选择后缀为 .ipa 的文件。",
         "Please select a file with .ipa extension."},
        {"invalid cancel", [&] { return invalid->cancelButton()->text(); }, "取消", "Cancel"},
        {"reselect", [&] { return invalid->reselectButton()->text(); }, "重新选择", "Reselect"},
    };

    expectTexts(texts, QStringLiteral("zh"));
    chooseLanguage(QStringLiteral("en"));
    expectTexts(texts, QStringLiteral("en"));
    // The language is stored as a pair, "en" with "US" and "zh" with "CN", so both halves have to
    // change together.
    EXPECT_EQ(app.storedPreference(QStringLiteral("language_code")), QStringLiteral("en"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("country_code")), QStringLiteral("US"));
    // Going back shows that the switch works in both directions while the same dialogs stay open.
    chooseLanguage(QStringLiteral("zh"));
    expectTexts(texts, QStringLiteral("zh"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("language_code")), QStringLiteral("zh"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("country_code")), QStringLiteral("CN"));
}

TEST_F(HomeScreenTest, ButtonsShowTheirTextsAsWrittenAmpersandsIncluded) {
    // Qt takes a single "&" in a button's text as a shortcut mark and does not draw it, so a file
    // name with one shows whether the text is escaped.
    UploadControllerProbe::recordIpa(controller(), QStringLiteral("/tmp/R&D Build.ipa"));
    IpaSourceDialog* source = home().openIpaSource();
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        SCOPED_TRACE(language.toStdString());
        chooseLanguage(language);
        // The raw text may hold "&&" where the translation has "&", so it is compared in the form
        // a person sees.
        EXPECT_EQ(shownText(source->downloadButton()->text()), app.tr("download_and_select"));
        EXPECT_EQ(shownText(home().ipaButton()->text()), home().ipaButton()->caption());
        // Nothing on screen is a shortcut: a single "&" in any button's text would not be drawn.
        for (const QAbstractButton* button : app.window().findChildren<QAbstractButton*>()) {
            // Removing the escaped pairs leaves only stray ampersands: "R&&D" becomes "RD" and
            // passes, while "R&D" keeps its "&" and fails.
            EXPECT_FALSE(QString(button->text()).remove(QStringLiteral("&&")).contains(QLatin1Char('&')))
                << button->objectName().toStdString() << ": " << button->text().toStdString();
        }
    }
}

TEST_F(HomeScreenTest, ThePasswordHintGivesAnExampleThePatternCheckAccepts) {
    // Takes the first run of at least nine "x" or "-". The minimum keeps the single hyphen in the
    // English "App-Specific" from matching, so the run found is the whole 19-character example.
    static const QRegularExpression example(QStringLiteral("[x-]{9,}"));
    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
        chooseLanguage(language);
        const QString hint = home().passwordField()->label();
        const QRegularExpressionMatch found = example.match(hint);
        ASSERT_TRUE(found.hasMatch()) << hint.toStdString();
        // The example must pass the same check as a real password; "x" counts as an ordinary
        // letter there.
        EXPECT_TRUE(isValidAppSpecificPassword(found.captured())) << hint.toStdString();
    }
}

TEST_F(HomeScreenTest, TheLanguageMenuChecksTheCurrentLanguage) {
    // English comes twice so that the check mark is seen moving away from an entry and back to it.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("en")}) {
        chooseLanguage(language);
        for (const QAction* entry : home().languageMenu()->entries()->actions()) {
            EXPECT_TRUE(entry->isCheckable());
            // Compared for every entry, so a second entry left checked fails as well as a missing
            // check mark.
            EXPECT_EQ(entry->isChecked(), entry->data().toString() == language)
                << entry->text().toStdString() << " in " << language.toStdString();
        }
    }
}

TEST_F(HomeScreenTest, TheLabelColumnFitsTheLongerLabelOfTheLanguageShown) {
    const auto title = [](ui::DetailCell* cell) {
        return cell->findChild<QLabel*>(QStringLiteral("detailCellTitle"));
    };
    // Measures the label column in the current language and checks it on the way: each row has the
    // same minimum width, and that width equals the longest label's size hint, so it is neither
    // too narrow nor wider than needed.
    const auto column = [&] {
        // Lets pending layout work finish; otherwise the widths read below could still be those of
        // the previous language.
        QCoreApplication::processEvents();
        // Every row of the form: the sign-in choice, the Apple-ID fields and the API key's fields.
        QList<ui::DetailCell*> cells{home().signInCell(), home().appleIdCell(), home().passwordCell()};
        cells += home().apiKeyForm()->cells();
        const int width = title(home().appleIdCell())->width();
        int longest = 0;
        for (ui::DetailCell* cell : cells) {
            EXPECT_EQ(title(cell)->minimumWidth(), width); // the fields line up
            longest = std::max(longest, title(cell)->sizeHint().width());
        }
        EXPECT_EQ(width, longest);
        return width;
    };
    const int chinese = column();
    chooseLanguage(QStringLiteral("en"));
    const int english = column();
    // Different widths prove that the column was measured again. If both languages needed the same
    // width, the test could not tell.
    EXPECT_NE(english, chinese);
    chooseLanguage(QStringLiteral("zh"));
    // The first width has to come back, so a column that kept its English width fails here.
    EXPECT_EQ(column(), chinese);
}

TEST_F(HomeScreenTest, FieldsStoreATrimmedAppleIdAndThePasswordAsTypedShownMasked) {
    type(home().appleIdField(), QStringLiteral("  dev@example.com \t"));
    // Blanks around an Apple ID are dropped on the way into the session, while the blanks in the
    // password below are kept.
    EXPECT_EQ(controller().session().appID, QStringLiteral("dev@example.com"));
    type(home().passwordField(), QStringLiteral(" abcd efgh "));
    EXPECT_EQ(controller().session().specificPassword, QStringLiteral(" abcd efgh "));
    // One bullet per character typed: " abcd efgh " has 11 with its three spaces, so the mask also
    // shows that none was dropped.
    EXPECT_EQ(home().passwordField()->displayText(), QString(11, QChar(0x2022)));
}

TEST_F(HomeScreenTest, TheStartButtonReportsFormProblemsInASnackBarForThreeSeconds) {
    // One attempt to start: what the form holds and the single message expected. Each case has
    // just one problem, so the message tells which check fired.
    struct Case {
        QString appleId;
        QString password;
        bool ipa;
        QString message;
    };
    // The IPA, once chosen, stays chosen: the case without one comes first.
    const Case cases[] = {
        {QStringLiteral("dev@example.com"), QStringLiteral("abcd-efgh-ijkl-mnop"), false,
         QStringLiteral("请选择 IPA 文件")},
        {QString(), QStringLiteral("abcd-efgh-ijkl-mnop"), true, QStringLiteral("请检查Apple ID是否正确 ")},
        {QStringLiteral("dev@example.com"), QStringLiteral("abcd-efgh-ijkl"), true,
         QStringLiteral("请检查专用密码是否正确 ")},
    };
    // Starts from a log that is not empty, so that a refused start which cleared the log would be
    // noticed, and not only one that added lines.
    UploadControllerProbe::appendStep(controller(), QStringLiteral("an earlier line"));
    const QStringList stepsBefore = app.steps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        type(home().appleIdField(), c.appleId);
        type(home().passwordField(), c.password);
        if (c.ipa) {
            UploadControllerProbe::recordIpa(controller(), QStringLiteral("/tmp/App.ipa"));
        }
        QTest::mouseClick(home().actionArea()->button(), Qt::LeftButton);
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        ASSERT_NE(bar, nullptr);
        // Compared exactly, including the space that ends two of the messages.
        EXPECT_EQ(bar->text(), c.message);
        EXPECT_EQ(bar->durationMs(), 3000);
        // A refused start must leave no trace: the state stays normal, the form is not locked and
        // the log is unchanged.
        EXPECT_EQ(controller().status().state, UploadState::normal);
        EXPECT_FALSE(controller().busy());
        EXPECT_EQ(app.steps(), stepsBefore);
        // Removes this message so that the next round cannot mistake it for its own.
        bar->dismiss();
    }
    // Nothing went to Apple; only the quiet update check after start-up may have asked the update host.
    for (const sandbox::RequestRecord& request : app.sandbox.server.requests()) {
        EXPECT_EQ(request.target, "/uploader/version.json");
    }
}

TEST_F(HomeScreenTest, WhileBusyTheOverlaySwallowsClicksOnTheFormButNotOnTheAppBar) {
    UploadControllerProbe::setBusy(controller(), true);
    QWidget* overlay = home().busyOverlay();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(home().busyText()->text(), QStringLiteral("处理中，不可编辑..."));
    const QList<QWidget*> form{home().appleIdField(), home().passwordField(), home().ipaButton(),
                               home().appleIdCell()};
    for (QWidget* widget : form) {
        // clickAt() gives back the widget that the click landed on. For every form widget that has
        // to be the overlay lying above it.
        EXPECT_EQ(clickAt(app.window(), centreInWindow(*widget)), overlay)
            << widget->objectName().toStdString();
    }
    // Confirms the result by its effects: the click over the IPA button opened no dialog, and the
    // one over the Apple ID field gave it no focus.
    EXPECT_EQ(ui::OverlayDialog::topmost(&app.window()), nullptr);
    EXPECT_FALSE(home().appleIdField()->hasFocus());

    // The language menu and the settings button stay usable.
    EXPECT_EQ(clickAt(app.window(), centreInWindow(*home().settingsButton())), home().settingsButton());
    // The settings page is now on top of the home screen, and it has to be popped before the home
    // screen's app bar can be tested further.
    EXPECT_EQ(app.root().navigation()->depth(), 2);
    app.root().navigation()->pop();
    // The menu is only looked up at its position and not clicked. childAt() returns the deepest
    // widget there, which may be a child of the menu, so both results count.
    QWidget* face = app.window().childAt(centreInWindow(*home().languageMenu()));
    EXPECT_TRUE(face == home().languageMenu() || home().languageMenu()->isAncestorOf(face));

    UploadControllerProbe::setBusy(controller(), false);
    EXPECT_FALSE(overlay->isVisible());
    // The same click that the overlay swallowed now reaches the button and opens the source
    // dialog.
    EXPECT_EQ(clickAt(app.window(), centreInWindow(*home().ipaButton())), home().ipaButton());
    EXPECT_NE(qobject_cast<IpaSourceDialog*>(ui::OverlayDialog::topmost(&app.window())), nullptr);
}

TEST_F(HomeScreenTest, TheActionAreaFollowsEachState) {
    // A status and what the action area must show for it. A null label stands for the progress
    // bar; "starts" tells whether a click on the button has an effect.
    struct Case {
        UploadStatus status;
        const char* label; // null: the progress bar shows
        bool starts;
    };
    // Only the normal state may start anything. It comes with a total of 0, so the area must also
    // cope with a status that has no size yet.
    const Case cases[] = {
        {{UploadState::handling, 0, 1, QString(), QStringLiteral("etas")}, "processing", false},
        {{UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")}, nullptr, false},
        {{UploadState::success, 1, 1, QString(), QString()}, "upload_success", false},
        {{UploadState::fail, 0, 1, QString(), QString()}, "upload_failed", false},
        {{UploadState::normal, 0, 0, QString(), QString()}, "start_upload", true},
    };
    ActionArea* area = home().actionArea();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status.state));
        UploadControllerProbe::setStatus(controller(), c.status);
        if (c.label == nullptr) {
            EXPECT_EQ(area->shown(), area->progressBar());
            // The caption joins the speed and the remaining time of the status, here both "N/A".
            // With 0 of 1 sent the bar stands at 0.
            EXPECT_EQ(area->progressBar()->caption(), QStringLiteral("N/A 剩余: N/A"));
            EXPECT_EQ(area->progressBar()->value(), 0.0);
            continue;
        }
        ASSERT_EQ(area->shown(), area->button());
        EXPECT_EQ(area->button()->text(), app.tr(c.label));
        const QString sheet = area->button()->styleSheet();
        // Both colours have to be in the style sheet, so a button that kept the colours of the
        // previous state fails.
        EXPECT_TRUE(sheet.contains(ui::backgroundOf(c.status.state).name())) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains(ui::foregroundOf(c.status.state).name())) << sheet.toStdString();
        // Only the start button does something: here it runs the credential check's message.
        QTest::mouseClick(area->button(), Qt::LeftButton);
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        // The form is empty here, so a click that does start something ends in a message at once.
        // In the other states the same click must bring up none.
        EXPECT_EQ(bar != nullptr, c.starts);
        // Neither the ignored clicks nor the refused start may change the status.
        EXPECT_EQ(controller().status(), c.status);
        if (bar != nullptr) {
            bar->dismiss();
        }
    }
}

TEST_F(HomeScreenTest, TheProgressBarGlidesToEachNewFigureOverOneAndAHalfSeconds) {
    ui::CaptionProgressBar* bar = home().actionArea()->progressBar();
    // A first figure of 0 puts the bar at a known place, so the glide to the next one starts from
    // 0.
    UploadControllerProbe::setStatus(
        controller(), {UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")});
    UploadControllerProbe::setStatus(
        controller(), {UploadState::uploading, 512, 1024, QStringLiteral("1.0 MB/s"), QStringLiteral("3秒")});
    EXPECT_EQ(bar->caption(), QStringLiteral("1.0 MB/s 剩余: 3秒"));
    // 512 of 1024 gives 0.5. The target jumps there at once, while the value shown follows with
    // the animation.
    EXPECT_EQ(bar->target(), 0.5);
    QPropertyAnimation* glide = bar->animation();
    EXPECT_EQ(glide->state(), QAbstractAnimation::Running);
    EXPECT_EQ(glide->duration(), 1500);
    EXPECT_EQ(glide->easingCurve(), ui::easeOut());
    // Setting the time by hand avoids waiting and makes the position exact: 750 of 1500 ms is
    // progress 0.5, which the easing curve turns into a share of the way to 0.5.
    glide->setCurrentTime(750);
    EXPECT_DOUBLE_EQ(bar->value(), 0.5 * ui::easeOut().valueForProgress(0.5));
    EXPECT_GT(bar->value(), 0.25); // ease-out: more than half the way at half the time

    // The next figure starts from where the bar is, not from where it was heading.
    UploadControllerProbe::setStatus(controller(), {UploadState::uploading, 1024, 1024,
                                                    QStringLiteral("2.0 MB/s"), QStringLiteral("0秒")});
    // The bar was stopped short of 0.5 by the step above, so a glide that began at the old target
    // would make it jump and fail here.
    EXPECT_DOUBLE_EQ(glide->startValue().toDouble(), 0.5 * ui::easeOut().valueForProgress(0.5));
    glide->setCurrentTime(1500);
    EXPECT_DOUBLE_EQ(bar->value(), 1.0);
}

TEST_F(HomeScreenTest, TheStepLogGlidesToItsEndAfterEachLine) {
    StepLogPanel* log = home().stepLog();
    // Many more lines than the panel can show, so there is something to scroll; the maximum is
    // checked below to confirm it.
    for (int i = 0; i < 80; ++i) {
        UploadControllerProbe::appendStep(controller(), QStringLiteral("line %1").arg(i));
    }
    QStringList shown;
    for (const StepEntry& entry : controller().steps()) {
        shown << formatStepLine(entry);
    }
    // The panel has to hold the controller's entries in order, one line each, with no trailing
    // line break.
    EXPECT_EQ(log->toPlainText(), shown.join(QLatin1Char('\n')));
    QPropertyAnimation* glide = log->scrollAnimation();
    // The glide need not run as soon as a line is added, so the test waits for it instead of
    // reading the state at once.
    ASSERT_TRUE(waitUntil([&] { return glide->state() == QAbstractAnimation::Running; }));
    QScrollBar* bar = log->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    // The goal has to be the end of the full log. A glide still aimed at the end as it was some
    // lines ago would stop short.
    EXPECT_EQ(glide->endValue().toInt(), bar->maximum());
    EXPECT_EQ(glide->duration(), 200);
    EXPECT_EQ(glide->easingCurve(), ui::easeOut());
    // Jumps to the end of the 200 ms, where the scroll bar must have arrived.
    glide->setCurrentTime(200);
    EXPECT_EQ(bar->value(), bar->maximum());

    UploadControllerProbe::clearSteps(controller());
    EXPECT_TRUE(log->toPlainText().isEmpty());
}

TEST_F(HomeScreenTest, TheIpaButtonShowsThePartOfThePathAfterItsLastBackslash) {
    EXPECT_EQ(home().ipaButton()->caption(), QStringLiteral("选择IPA文件"));
    EXPECT_TRUE(home().ipaButton()->styleSheet().contains(ui::backgroundOf(UploadState::normal).name()));
    // Only a backslash separates here. "...\Local\Temp/ipa_1.ipa" is cut after "Local\" and leaves
    // "Temp/ipa_1.ipa", and a path with forward slashes alone is shown whole.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\ipas\\My App.ipa"), QStringLiteral("已选择 IPA: My App.ipa")},
        {QStringLiteral("C:\\Users\\me\\AppData\\Local\\Temp/ipa_1.ipa"),
         QStringLiteral("已选择 IPA: Temp/ipa_1.ipa")},
        {QStringLiteral("/home/me/builds/App.ipa"), QStringLiteral("已选择 IPA: /home/me/builds/App.ipa")},
    };
    for (const auto& [path, caption] : cases) {
        UploadControllerProbe::recordIpa(controller(), path);
        EXPECT_EQ(home().ipaButton()->caption(), caption);
        // The colour changes with the first choice and has to stay that of a selected file for
        // each later one.
        EXPECT_TRUE(
            home().ipaButton()->styleSheet().contains(ui::backgroundOf(UploadState::selected).name()));
    }
}

TEST_F(HomeScreenTest, AWholeUploadFromTheStartButtonEndsInSuccessWithTheBarMoving) {
    const QString ipa = makeIpa(app.dir_.filePath(QStringLiteral("Upload.ipa")), 42, 200000);
    type(home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
    type(home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
    // Queued before the click, because the picker takes its answer from here when the local button
    // asks for a file.
    app.files.answers = {ipa};
    QTest::mouseClick(home().ipaButton(), Qt::LeftButton);
    auto* source = qobject_cast<IpaSourceDialog*>(ui::OverlayDialog::topmost(&app.window()));
    ASSERT_NE(source, nullptr);
    QTest::mouseClick(source->localButton(), Qt::LeftButton);
    ASSERT_EQ(controller().selectedIpaPath(), ipa);

    // Filled by the handler below with the bar's target at each uploading status, so the whole
    // course of the bar can be judged after the run.
    std::vector<double> targets;
    bool lockedWhileUploading = true;
    // Directly connected slots run in the order of their connection, so the target read here is
    // the new one only if the screen was connected earlier. The handler refers to locals of this
    // test, so no upload may still be running when the test ends.
    QObject::connect(&controller(), &UploadController::statusChanged, &home(),
                     [&](const UploadStatus& status) {
                         if (status.state == UploadState::uploading) {
                             targets.push_back(home().actionArea()->progressBar()->target());
                             lockedWhileUploading = lockedWhileUploading && home().busyOverlay()->isVisible();
                         }
                     });
    QTest::mouseClick(home().actionArea()->button(), Qt::LeftButton);
    // A failure ends the wait too, so the test stops at once and prints the step log instead of
    // waiting for a success that cannot come.
    ASSERT_TRUE(waitUntil([&] {
        const UploadState state = controller().status().state;
        return state == UploadState::success || state == UploadState::fail;
    })) << app.steps().join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(controller().status().state, UploadState::success)
        << app.steps().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lockedWhileUploading);
    EXPECT_FALSE(home().busyOverlay()->isVisible());
    ASSERT_GE(targets.size(), 3u); // "N/A" at 0, then one figure per upload operation
    EXPECT_EQ(targets.front(), 0.0);
    // The bar may stand still between two figures but must not go back.
    EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
    // The second figure already has to show progress, so a bar that stays at 0 and jumps to 1 only
    // at the end is caught here if more figures follow.
    EXPECT_GT(targets[1], 0.0);
    EXPECT_EQ(targets.back(), 1.0);
    EXPECT_EQ(home().actionArea()->button()->text(), QStringLiteral("上传成功"));
    EXPECT_EQ(app.steps().last(), app.tr("congratulations"));
    EXPECT_EQ(app.sandbox.violations(), QString());

    // Moves the test clock on instead of waiting. After 3000 ms the success text has to give way
    // to the start button again.
    app.clock.advance(3000);
    EXPECT_EQ(home().actionArea()->button()->text(), QStringLiteral("开始上传"));
}

// With "wait for Apple's processing" on, the upload goes on to follow the build: its state and Apple's
// entries land in the step log, and its end is a notification. Off, nothing follows the upload.
TEST_F(HomeScreenTest, WithTheWaitSwitchOnTheBuildIsFollowedThroughProcessingToANotification) {
    // Runs one upload from the start button to its last line and returns the step log. It captures
    // only the fixture, so it still works after the program is started again below. Each call
    // needs its own build number, which also names the file.
    const auto upload = [this](int build) {
        const QString ipa =
            makeIpa(app.dir_.filePath(QStringLiteral("Wait%1.ipa").arg(build)), build, 100000);
        // An ASSERT cannot be used in a lambda that returns a value, so failures here are recorded
        // and the run goes on.
        EXPECT_TRUE(controller().selectLocalIpa(ipa));
        type(home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
        type(home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
        // Cleared before each run, so the notifications counted afterwards belong to that run
        // alone.
        app.toasts.clear();
        QTest::mouseClick(home().actionArea()->button(), Qt::LeftButton);
        // The run is over when its last line is written: the upload's, or the wait's.
        EXPECT_TRUE(waitUntil([&] {
            // All four conditions are needed: the status alone may already say success while the
            // build is still being followed, and before the upload proper the state is still
            // "handling".
            return !controller().uploading() && !controller().waiting() &&
                   controller().status().state != UploadState::handling &&
                   controller().status().state != UploadState::uploading;
        })) << app.steps().join(QLatin1Char('\n')).toStdString();
        // Longer than the 3000 ms after which the start button comes back, so the next call can
        // click it. It also gives anything due in that time the chance to show in the log.
        app.clock.advance(5000);
        return app.steps();
    };

    // Off (the default): the upload ends the run.
    EXPECT_EQ(upload(51).last(), app.tr("congratulations"));
    EXPECT_TRUE(app.toasts.empty());

    // Stored first and then followed by a new start, so the program comes up with the switch
    // already on.
    app.presetPreference(QStringLiteral("wait_for_processing"), QStringLiteral("true"));
    app.start();
    app.waitUntilLoaded();
    QStringList steps = upload(52);
    EXPECT_TRUE(steps.contains(app.tr("processing_wait_start")));
    // The line gives the state twice, as translated text and as the raw code in brackets: the
    // label, a space, the text, then " (COMPLETE)".
    EXPECT_TRUE(steps.contains(app.tr("processing_state") + QLatin1Char(' ') +
                               app.tr("build_state_COMPLETE") + QStringLiteral(" (COMPLETE)")));
    EXPECT_EQ(steps.last(), app.tr("processing_complete"));
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts.front().body, app.tr("processing_complete"));

    // Apple rejects the next build: the reasons with their codes in the log, the notification says so.
    app.sandbox.server.enable(sandbox::Scenario::ProcessingFails);
    steps = upload(53);
    EXPECT_TRUE(steps.contains(app.tr("processing_state") + QLatin1Char(' ') + app.tr("build_state_FAILED") +
                               QStringLiteral(" (FAILED)")));
    // filter() keeps the lines that contain the code anywhere, so the wording around it is free to
    // change.
    EXPECT_FALSE(steps.filter(QStringLiteral("ITMS-90186")).isEmpty())
        << steps.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(steps.last(), app.tr("processing_failed"));
    // The list was emptied when this run began, so one entry means one notification for the
    // rejected build.
    ASSERT_EQ(app.toasts.size(), 1u);
    // The notification has a text of its own here, unlike after a success, where it repeats the
    // last line of the log.
    EXPECT_EQ(app.toasts.front().body, app.tr("processing_failed_toast"));
    EXPECT_EQ(app.sandbox.violations(), QString());
}
