// The program as start-up builds it: the stored locale, the window title, the start-up indicator,
// back requests with press again to exit, closing the window during an upload, and the credentials
// across a restart.

#include "gui/app/MainWindow.h"
#include "gui/app/QuitDuringUploadDialog.h"
#include "gui/app/RootPage.h"
#include "gui/app/WindowTitle.h"
#include "gui/home/ActionArea.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LanguageMenu.h"
#include "gui/platform/QtFileOpenDialog.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "support/TestSupport.h"
#include "support/gui/GuiTestSupport.h"

#include "BrenlowVersion.h"

#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace testing_support;

// Each case builds its own GuiApp with `false`, which leaves the start to the test, so that
// preferences can be put in place first. The state is then checked twice: straight after start(),
// while the body is still the loading view, and again after waitUntilLoaded(), when the form,
// title and language button must show the stored locale.
TEST(StartUp, TheInterfaceComesUpInTheStoredLocale) {
    struct Case {
        const char* name;
        // Both optionals are set or left empty together: the loop tests only `language` before it
        // dereferences `country` as well.
        std::optional<QString> language;
        std::optional<QString> country;
        Locale locale;
        QString title;
        QString face;
    };
    // A missing country becomes CN. A language without a table keeps its own code in the locale,
    // so "fr" gives {"fr", "CN"}, while the title falls back to English and the language button to
    // its neutral face.
    const Case cases[] = {
        {"fresh installation", std::nullopt, std::nullopt, {"zh", "CN"}, "IPA 上传工具", "中文"},
        {"english", "en", "US", {"en", "US"}, "IPA Upload Tool", "EN"},
        {"chinese without a country", "zh", "", {"zh", "CN"}, "IPA 上传工具", "中文"},
        {"a language without a table", "fr", "", {"fr", "CN"}, "IPA Upload Tool", "语言"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiApp app(false);
        // Has to happen before start(), so that start-up finds the values already stored. The
        // fresh installation stores nothing and must come up in Chinese.
        if (c.language) {
            app.presetPreference(QStringLiteral("language_code"), *c.language);
            app.presetPreference(QStringLiteral("country_code"), *c.country);
        }
        app.start();
        int firstFrames = 0;
        // Connected before waitUntilLoaded(), so that a first frame shown during that wait is
        // counted too.
        QObject::connect(&app.home(), &HomeScreen::firstFrameShown, [&] { ++firstFrames; });
        // Until the controller has initialised, the body is only the progress indicator.
        EXPECT_EQ(app.home().body(), app.home().loadingView());
        EXPECT_FALSE(app.home().formView()->isVisible());
        // Fatal when null, because the next lines dereference the instance.
        ASSERT_NE(ToastUtil::instance(), nullptr);
        EXPECT_EQ(ToastUtil::instance()->appName(), QStringLiteral("Brenlow"));
        EXPECT_EQ(ToastUtil::instance()->appId(), QStringLiteral("com.tavrik.brenlow"));
        ASSERT_NE(SettingsStore::instance(), nullptr);
        EXPECT_TRUE(SettingsStore::instance()->isReady());
        EXPECT_EQ(Translations::instance(), &app.catalogue());

        app.waitUntilLoaded();
        EXPECT_EQ(app.home().body(), app.home().formView());
        EXPECT_EQ(app.catalogue().currentLocale(), c.locale);
        EXPECT_EQ(app.home().appBar()->title(), c.title);
        EXPECT_EQ(app.home().languageMenu()->faceText(), c.face);
        EXPECT_EQ(app.window().windowTitle(),
                  QStringLiteral("Brenlow v") + QString::fromLatin1(kBrenlowVersion));
        EXPECT_TRUE(app.window().isVisible());
        // The frame may be shown only after loading has ended, hence the wait. The test is for
        // exactly one, so a signal sent twice before this point fails as well.
        EXPECT_TRUE(waitUntil([&] { return firstFrames == 1; }));
    }
    // A fixed version pins the format of the title whatever version is being built.
    EXPECT_EQ(windowTitleFor(QStringLiteral("2.0.1")), QStringLiteral("Brenlow v2.0.1"));
}

// The texts are held as getters, not as strings: expectTexts() calls them at each check, so the
// widgets are built under the language then in force. Chinese is checked first without any switch,
// which covers the translation loaded at start-up.
TEST(QtTexts, FollowTheInterfaceLanguageFromTheStartAndAfterEverySwitch) {
    GuiApp app;
    // Built afresh for each look, as Qt builds its dialogs and menus when they open.
    const auto fileDialogLabel = [](const char* name) {
        QFileDialog dialog;
        // A native dialog has no QLabel children to look up, so Qt's own widget dialog is forced.
        // The labels are found by the object names Qt gives them.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        // A label that is not found yields a text that matches neither language, so the check
        // fails with a readable message instead of a null dereference.
        return label ? shownText(label->text()) : QStringLiteral("(no label)");
    };
    const auto standardButton = [](QDialogButtonBox::StandardButton which) {
        QDialogButtonBox box(which);
        return shownText(box.button(which)->text());
    };
    const auto contextEntry = [](int index) {
        QLineEdit field;
        // The caller owns the menu that createStandardContextMenu() returns. Declared after the
        // field, it is destroyed before it.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        // Qt may put the shortcut after a tab in the entry's text; only the part before it is
        // compared. "Undo\tCtrl+Z", for example, becomes "Undo".
        return shownText(menu->actions().value(index)->text()).section(QLatin1Char('\t'), 0, 0);
    };
    const std::vector<ShownText> texts{
        {"file dialog: look in", [&] { return fileDialogLabel("lookInLabel"); }, u("查找范围："),
         u("Look in:")},
        {"file dialog: file name", [&] { return fileDialogLabel("fileNameLabel"); }, u("文件名称(N)："),
         u("File name:")},
        {"standard Open", [&] { return standardButton(QDialogButtonBox::Open); }, u("打开"), u("Open")},
        {"standard Cancel", [&] { return standardButton(QDialogButtonBox::Cancel); }, u("取消"), u("Cancel")},
        {"text field: undo", [&] { return contextEntry(0); }, u("撤消(U)"), u("Undo")},
    };
    expectTexts(texts, QStringLiteral("zh"));
    // Goes to English, back to Chinese and to English again, so that a translation left over from
    // an earlier switch would show up.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("en")}) {
        app.catalogue().switchLanguage(language);
        expectTexts(texts, language);
    }
}

// Qt's file dialog, as the program opens it, names types of files, sizes and dates in the interface
// language after every switch, and is wide enough that no column cuts its texts short.
TEST(QtTexts, TheFileDialogWritesTypesSizesAndDatesInTheInterfaceLanguageAndFitsItsColumns) {
    GuiApp app;
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("builds"));
    for (const char* name : {"notes.txt", "archive.zip"}) {
        QFile file(QDir(folder.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Ten bytes in each file are what the size column must show as "10 字节" or "10 bytes".
        file.write("0123456789");
    }
    struct Case {
        const char* language;
        QStringList rows;         // name | size | type
        const char* englishMonth; // what a date must not show
    };
    const Case cases[] = {
        {"zh",
         {u("archive.zip|10 字节|Zip 归档文件"), u("builds||文件夹"), u("notes.txt|10 字节|纯文本文档")},
         "Dec"},
        {"en",
         {u("archive.zip|10 bytes|Zip archive"), u("builds||Folder"),
          u("notes.txt|10 bytes|plain text document")},
         ""},
        {"zh",
         {u("archive.zip|10 字节|Zip 归档文件"), u("builds||文件夹"), u("notes.txt|10 字节|纯文本文档")},
         "Dec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        app.catalogue().switchLanguage(QString::fromLatin1(c.language));
        // A default-constructed QLocale is the application's default locale, so this shows that
        // the switch reached Qt itself and not only the catalogue. The std::string makes the
        // comparison one of characters instead of pointers.
        EXPECT_EQ(QLocale().name(), c.language == std::string("zh") ? u("zh_CN") : u("en_US"));
        // Made after the switch and anew for each case, since the texts of a dialog are taken in
        // the language in force. The unique_ptr destroys it at the end of the case, before its
        // parent window goes.
        const std::unique_ptr<QFileDialog> dialog(QtFileOpenDialog::makeDialog(
            &app.window(), QStringLiteral("IPA"), QStringLiteral("*"), folder.path()));
        // Accepts every file name, so that the .txt and .zip files are listed beside the folder.
        dialog->setNameFilter(QStringLiteral("* (*)"));
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        dialog->show();
        // Qt's file model reads the folder in the background and adds rows through the event loop,
        // so the three entries are not there right after show().
        ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount(view->rootIndex()) == 3; }));
        QCoreApplication::processEvents();
        QStringList rows;
        const QAbstractItemModel& model = *view->model();
        for (int row = 0; row < 3; ++row) {
            QStringList cells;
            for (int column = 0; column < 3; ++column) {
                cells << model.index(row, column, view->rootIndex()).data().toString();
            }
            rows << cells.join(QLatin1Char('|'));
            // The date differs from run to run, so column 3 stays out of the compared rows and is
            // only checked for being present and free of the English month.
            const QString date = model.index(row, 3, view->rootIndex()).data().toString();
            EXPECT_FALSE(date.isEmpty());
            // An empty text would be found in any date, so the check runs only when a month is
            // given.
            if (*c.englishMonth != 0) {
                EXPECT_FALSE(date.contains(QLatin1String(c.englishMonth))) << date.toStdString();
            }
        }
        // Makes the comparison independent of the order in the view; the expected rows are written
        // in sorted order.
        rows.sort();
        EXPECT_EQ(rows, c.rows);
        // Every column as wide as its widest text (and the names' icons) and its title.
        for (int column = 0; column < 4; ++column) {
            // Starts from the width the column's title needs, then grows to the widest cell. With
            // a 16 pixel icon, a text of 80 pixels needs 80 + 16 + 8 = 104 in the name column and
            // 80 + 6 = 86 in the others.
            int widest = view->header()->sectionSizeHint(column);
            for (int row = 0; row < 3; ++row) {
                const QString text = model.index(row, column, view->rootIndex()).data().toString();
                widest = std::max(widest, view->fontMetrics().horizontalAdvance(text) +
                                              (column == 0 ? view->iconSize().width() + 8 : 6));
            }
            EXPECT_GE(view->header()->sectionSize(column), widest) << column;
        }
        dialog->reject();
    }
}

// The gaps advance the app's test clock, so no real time is waited for. After each request the
// test compares the window's visibility and the number of toasts: a request that does not close
// the window must add exactly one toast, and the one that closes it must add none.
TEST(PressAgainToExit, ASecondBackRequestWithinOneSecondClosesTheWindow) {
    struct Case {
        const char* name;
        std::vector<int> gapsMs;  // before each back request
        std::vector<bool> closes; // after each back request
    };
    // The second case shows that the second counts from the latest request: they come at 0, 1500
    // and 2400 ms, and the third closes because it is 900 ms after the second, though 2400 ms
    // after the first. The last two cases fix the limit: 1000 ms still closes, 1001 ms does not.
    const Case cases[] = {
        {"0.4 s apart", {0, 400}, {false, true}},
        {"1.5 s apart, then a third within a second", {0, 1500, 900}, {false, false, true}},
        {"exactly one second apart", {0, 1000}, {false, true}},
        {"just over one second apart", {0, 1001}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuiApp app;
        std::size_t toasts = 0;
        for (std::size_t i = 0; i < c.gapsMs.size(); ++i) {
            app.clock.advance(c.gapsMs[i]);
            // Escape and the mouse's back button are both back requests.
            if (i % 2 == 0) {
                QTest::keyClick(&app.window(), Qt::Key_Escape);
            } else {
                // Aimed at a text field on purpose: the back button has to work as a back request
                // even when a child widget lies under the pointer.
                clickAt(app.window(), centreInWindow(*app.home().appleIdField()), Qt::BackButton);
            }
            EXPECT_EQ(!app.window().isVisible(), c.closes[i]) << "request " << i;
            if (!c.closes[i]) {
                ++toasts;
            }
            // Fatal, as the later requests of the case build on this count.
            ASSERT_EQ(app.toasts.size(), toasts);
        }
        for (const RecordingToastPresenter::Toast& toast : app.toasts) {
            EXPECT_EQ(toast.title, QStringLiteral("提示"));
            EXPECT_EQ(toast.body, QStringLiteral("再按一次退出"));
            EXPECT_EQ(toast.appId, QStringLiteral("com.tavrik.brenlow"));
        }
    }
}

// Back requests go to the innermost thing open: first a dialog, then the settings screen, and only
// then the press again to exit. The order matters, because a request used up by the first two must
// leave no trace in the third.
TEST(PressAgainToExit, ADialogOrAPushedScreenTakesTheBackRequestFirst) {
    GuiApp app;
    app.home().openIpaSource();
    QTest::keyClick(&app.window(), Qt::Key_Escape);
    EXPECT_EQ(ui::OverlayDialog::topmost(&app.window()), nullptr);

    QTest::mouseClick(app.home().settingsButton(), Qt::LeftButton);
    app.root().openSettings(); // already on top: not pushed twice
    ui::NavigationStack* stack = app.root().navigation();
    // The home screen and one settings screen. Depth 3 would mean that the second openSettings()
    // had pushed another copy.
    ASSERT_EQ(stack->depth(), 2);
    clickAt(app.window(), QPoint(50, 200), Qt::BackButton);
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_TRUE(app.toasts.empty());
    // If a request taken by the dialog or the screen were recorded here, the Escape below would
    // count as the second one and close the window.
    EXPECT_FALSE(app.root().rootPage()->lastBackRequest().has_value());

    QTest::keyClick(&app.window(), Qt::Key_Escape);
    EXPECT_EQ(app.toasts.size(), 1u);
    EXPECT_TRUE(app.window().isVisible());
}

// Signs in through the form, lets the upload fail after authentication, stops the program,
// inspects the preferences file on disk, and starts the same GuiApp again to see both fields
// filled in.
TEST(Credentials, SurviveARestartWithThePasswordOnlyProtectedInThePreferences) {
    GuiApp app;
    const QString password = QString::fromLatin1(SandboxHarness::kPassword);
    const QString ipa = makeIpa(app.dir_.filePath(QStringLiteral("Existing.ipa")), 3);
    // Authentication succeeds, then the build check refuses the build: the account is remembered.
    app.sandbox.server.enable(sandbox::Scenario::ExistingComplete);
    QTest::keyClicks(app.home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
    QTest::keyClicks(app.home().passwordField(), password);
    app.controller().selectLocalIpa(ipa);
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    // Failure is the expected end here. The account must be stored even though the upload itself
    // did not succeed.
    ASSERT_TRUE(waitUntil([&] { return app.controller().status().state == UploadState::fail; }));
    app.clock.advance(5000);

    // The file is read only after the stop, so it holds what an ended program leaves behind.
    app.stop();
    const QByteArray preferences = readFile(app.preferencesPath());
    EXPECT_TRUE(preferences.contains("appleID=dev@example.com")) << preferences.toStdString();
    EXPECT_TRUE(preferences.contains("v1:")) << preferences.toStdString();
    // Absence alone would also hold if the password had never been stored. Reading it back into
    // the field after the restart rules that out.
    EXPECT_FALSE(preferences.contains(password.toLatin1())) << preferences.toStdString();

    app.start();
    app.waitUntilLoaded();
    EXPECT_EQ(app.home().appleIdField()->text(), QString::fromLatin1(SandboxHarness::kAppleId));
    EXPECT_EQ(app.home().passwordField()->text(), password);
}

namespace {

// Starts an upload whose first range the sandbox holds, through the Apple ID form or an API key.
void startHeldUpload(GuiApp& app, bool apiKey) {
    // Enabled before the button is clicked, so that the first part sent is already held and the
    // upload cannot finish under the test.
    app.sandbox.server.enable(sandbox::Scenario::PutStall);
    if (apiKey) {
        ApiKeySignIn key;
        key.keyId = QString::fromLatin1(SandboxHarness::kApiKeyId);
        key.issuerId = QString::fromLatin1(SandboxHarness::kApiIssuerId);
        key.keyPath = app.sandbox.writeApiKey(app.dir_.path(), QStringLiteral("ANY"));
        app.controller().setSignInMethod(SignInMethod::apiKey);
        app.controller().setApiKey(key);
    } else {
        QTest::keyClicks(app.home().appleIdField(), QString::fromLatin1(SandboxHarness::kAppleId));
        QTest::keyClicks(app.home().passwordField(), QString::fromLatin1(SandboxHarness::kPassword));
    }
    // ASSERT_ macros need a function returning void, and a failure leaves only this helper.
    ASSERT_TRUE(app.controller().selectLocalIpa(makeIpa(app.dir_.filePath(QStringLiteral("Quit.ipa")), 5)));
    QTest::mouseClick(app.home().actionArea()->button(), Qt::LeftButton);
    // A held request proves that the upload is in the middle of its transfer, which is the state
    // the callers want to quit from. On a timeout the step log is printed to show how far it came.
    ASSERT_TRUE(waitUntil([&] { return app.sandbox.server.stalledPuts() > 0; }))
        << app.steps().join(QLatin1Char('\n')).toStdString();
}

} // namespace

// The server holds a part throughout, so the upload is still running at each question. The first
// answer keeps it going; the second cancels it, closes the window and must leave no work files
// behind.
TEST(QuitDuringUpload, TheWindowAsksFirstAndCancelsTheUploadWhenTheUserConfirms) {
    GuiApp app;
    startHeldUpload(app, false);

    // Asks the window to close and returns the question it shows, or null when the topmost overlay
    // is missing or of another type.
    const auto ask = [&] {
        app.window().close();
        return qobject_cast<QuitDuringUploadDialog*>(ui::OverlayDialog::topmost(&app.window()));
    };
    QuitDuringUploadDialog* dialog = ask();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(app.window().isVisible());
    // The getters capture the `dialog` variable by reference, so they may be called only while it
    // points to an open dialog.
    const std::vector<ShownText> texts{
        {"title", [&] { return dialog->title(); }, "上传尚未完成", "The upload is not finished"},
        {"message", [&] { return dialog->message()->text(); }, "退出将取消本次上传。",
         "Quitting now cancels the upload."},
        {"keep", [&] { return dialog->keepButton()->text(); }, "继续上传", "Keep uploading"},
        {"quit", [&] { return dialog->quitButton()->text(); }, "取消上传并退出", "Cancel and quit"},
    };
    expectTexts(texts, QStringLiteral("zh"));
    // Switched while the question is open: its texts must change in place, since no new dialog is
    // built for the second check.
    app.catalogue().switchLanguage(QStringLiteral("en"));
    expectTexts(texts, QStringLiteral("en"));

    // Keeping on closes only the question; asking twice opens one dialog.
    EXPECT_EQ(ask(), dialog);
    QTest::mouseClick(dialog->keepButton(), Qt::LeftButton);
    EXPECT_EQ(ui::OverlayDialog::topmost(&app.window()), nullptr);
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_TRUE(app.controller().uploading());

    // The earlier dialog was closed by its button, so the pointer has to be fetched again before
    // use.
    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->quitButton(), Qt::LeftButton);
    EXPECT_FALSE(app.window().isVisible());
    // Checked directly after the click, without a wait: the cancel must be complete by then,
    // although the sandbox is still holding the request.
    EXPECT_FALSE(app.controller().uploading());
    EXPECT_FALSE(app.controller().busy());
    EXPECT_EQ(app.steps().last(), QStringLiteral("Upload cancelled"));
    app.sandbox.server.releaseStalledPuts();
    // Collects files named AppStoreInfo* anywhere below the app's folder. A cancelled upload must
    // have removed them, and a failure lists the paths that remained.
    QStringList leftovers;
    QDirIterator files(app.dir_.path(), {QStringLiteral("AppStoreInfo*")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        leftovers << files.next();
    }
    EXPECT_EQ(leftovers, QStringList());
}

// An upload signed in with an API key ends the same way when the user quits.
TEST(QuitDuringUpload, AnApiKeyUploadIsCancelledTheSameWay) {
    GuiApp::Options options;
    options.systemClock = true; // the sandbox judges the key's tokens by the real time
    GuiApp app(options);
    startHeldUpload(app, true);
    app.window().close();
    auto* dialog = qobject_cast<QuitDuringUploadDialog*>(ui::OverlayDialog::topmost(&app.window()));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->quitButton(), Qt::LeftButton);
    EXPECT_FALSE(app.window().isVisible());
    EXPECT_FALSE(app.controller().uploading());
    EXPECT_FALSE(app.controller().busy());
    // The language was never switched in this test, so the last step is in Chinese.
    EXPECT_EQ(app.steps().last(), QStringLiteral("已取消上传"));
    app.sandbox.server.releaseStalledPuts();
    EXPECT_TRUE(waitUntil([&] { return app.sandbox.server.stalledPuts() == 0; }));
}

// The counterpart of the tests above: with nothing to cancel, close() takes effect at once and
// opens no question.
TEST(QuitDuringUpload, WithoutAnUploadTheWindowClosesAtOnce) {
    GuiApp app;
    app.window().close();
    EXPECT_FALSE(app.window().isVisible());
    EXPECT_EQ(ui::OverlayDialog::topmost(&app.window()), nullptr);
}
