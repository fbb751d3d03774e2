// Where the IPA comes from: the source dialog and the invalid-file dialog (closing rules, the address
// check), the local selection with every outcome, and downloads from the sandbox with and without a
// content length.

#include "core/delivery/UploadSession.h"
#include "core/ipa/InfoPlistReader.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/InvalidIpaDialog.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LocalIpaSelection.h"
#include "gui/platform/QtFileOpenDialog.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/SnackBar.h"
#include "support/UploadControllerProbe.h"
#include "support/gui/GuiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class IpaSourceTest : public ::testing::Test {
protected:
    HomeScreen& home() { return app.home(); }
    UploadController& controller() { return app.controller(); }
    ui::OverlayDialog* topmost() { return ui::OverlayDialog::topmost(&app.window()); }
    QString path(const char* name) const { return app.dir_.filePath(QString::fromLatin1(name)); }

    // The parse line of the IPAs that make-ipa.py writes with its defaults.
    QString parsed(int build) {
        return app.tr("parse_ipa_success") +
               QStringLiteral(" \n                Bundle ID: com.example.demo\n"
                              "                Version: 1.0.0 (") +
               QString::number(build) + QLatin1Char(')');
    }

    GuiApp app;
};

} // namespace

TEST(LocalIpaSelectionRule, TheExtensionIsTestedWithoutRegardToCase) {
    const std::pair<const char*, bool> cases[] = {
        {"/x/app.ipa", true},      {"C:\\x\\APP.IPA", true}, {"/x/App.Ipa", true},
        {"/x/app.ipa.zip", false}, {"/x/app", false},        {"/x/ipa", false},
    };
    for (const auto& [name, accepted] : cases) {
        EXPECT_EQ(hasIpaExtension(QString::fromLatin1(name)), accepted) << name;
    }
}

TEST_F(IpaSourceTest, TheFileDialogOpensInTheLastFolderChosenElseDownloadsElseHome) {
    const QString builds = path("builds");
    QDir().mkpath(builds);
    const QString ipa = makeIpa(QDir(builds).filePath(QStringLiteral("App.ipa")));
    // Runs the local selection once with the answer; the source dialog is closed afterwards either way.
    const auto select = [&](std::optional<QString> answer) {
        app.files.answers = {std::move(answer)};
        IpaSourceDialog* source = home().openIpaSource();
        QTest::mouseClick(source->localButton(), Qt::LeftButton);
        if (topmost() == source) {
            source->reject();
        }
        return app.files.lastFolder;
    };
    struct Step {
        const char* name;
        std::function<void()> before;
        std::optional<QString> answer;
        QString folder; // where the dialog opens
        QString remembered;
    };
    const Step steps[] = {
        {"fresh profile without Downloads",
         [&] {
             app.makeDownloadsFolder = false;
             QDir(app.downloadsPath()).removeRecursively();
         },
         std::nullopt, QDir::homePath(), QString()},
        {"Downloads exists", [&] { QDir().mkpath(app.downloadsPath()); }, ipa, app.downloadsPath(), builds},
        {"the folder of the last file", [] {}, std::nullopt, builds, builds},
        {"after a restart",
         [&] {
             app.start();
             app.waitUntilLoaded();
         },
         std::nullopt, builds, builds},
        {"the last folder is gone", [&] { QDir(builds).removeRecursively(); }, std::nullopt,
         app.downloadsPath(), builds},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        EXPECT_EQ(select(step.answer), step.folder);
        EXPECT_EQ(app.storedPreference(QStringLiteral("ipa_folder")), step.remembered);
    }
}

TEST(QtFileOpenDialogTest, OpensInTheFolderGivenWithAnEmptyNameBoxAndAnswersThePathChosen) {
    QTemporaryDir dir;
    const QString ipa = dir.filePath(QStringLiteral("App.ipa"));
    QFile(ipa).open(QIODevice::WriteOnly);
    QWidget parent;
    parent.show();
    QString openedIn;
    QString typed = QStringLiteral("(no dialog)");
    // The dialog is modal: it is looked at and answered from inside its own event loop.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                look.stop();
                openedIn = dialog->directory().absolutePath();
                const auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                typed = name ? name->text() : QStringLiteral("(no name box)");
                dialog->selectFile(ipa);
                QMetaObject::invokeMethod(dialog, &QDialog::accept);
                return;
            }
        }
    });
    look.start(10);
    QtFileOpenDialog files;
    const std::optional<QString> chosen =
        files.chooseFile(&parent, QStringLiteral("Choose"), QStringLiteral("ipa"), dir.path());
    EXPECT_EQ(openedIn, QDir(dir.path()).absolutePath());
    EXPECT_EQ(typed, QString());
    EXPECT_EQ(chosen, ipa);
}

TEST_F(IpaSourceTest, TheSourceDialogClosesWithNothingDoneOnCancelEscapeBackOrAClickOutside) {
    UploadControllerProbe::recordIpa(controller(), QStringLiteral("/tmp/Earlier.ipa"));
    UploadControllerProbe::appendStep(controller(), QStringLiteral("an earlier line"));
    struct Closer {
        const char* name;
        std::function<void(IpaSourceDialog*)> close;
    };
    const Closer closers[] = {
        {"cancel", [](IpaSourceDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); }},
        {"escape", [](IpaSourceDialog* d) { QTest::keyClick(d->addressField(), Qt::Key_Escape); }},
        {"mouse back button",
         [this](IpaSourceDialog* d) {
             clickAt(app.window(), centreInWindow(*d->addressField()), Qt::BackButton);
         }},
        {"click outside", [](IpaSourceDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(4, 4)); }},
    };
    for (const Closer& closer : closers) {
        SCOPED_TRACE(closer.name);
        IpaSourceDialog* dialog = home().openIpaSource();
        QTest::keyClicks(dialog->addressField(), QStringLiteral("https://example.com/App.ipa"));
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->card()->geometry().center());
        ASSERT_EQ(topmost(), dialog); // a click on the card itself closes nothing
        closer.close(dialog);
        EXPECT_EQ(topmost(), nullptr);
        EXPECT_EQ(controller().selectedIpaPath(), QStringLiteral("/tmp/Earlier.ipa"));
        EXPECT_EQ(app.steps(), QStringList{QStringLiteral("an earlier line")}); // no download began
    }
    EXPECT_TRUE(app.toasts.empty()); // closing a dialog is not a back request of the home route
}

TEST_F(IpaSourceTest, ABlankAddressIsRefusedAndAnyOtherIsTrimmedAndDownloaded) {
    IpaSourceDialog* dialog = home().openIpaSource();
    QTest::keyClicks(dialog->addressField(), QStringLiteral("   "));
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    ui::SnackBar* bar = ui::SnackBar::current(&app.window());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("请输入有效的 URL"));
    EXPECT_EQ(bar->durationMs(), 4000);
    ASSERT_EQ(topmost(), dialog);
    EXPECT_EQ(dialog->addressField()->text(), QStringLiteral("   "));

    // Anything else goes: the download then fails and says so.
    std::optional<IpaSourceChoice> choice;
    QObject::connect(dialog, &ui::OverlayDialog::finished, [&] { choice = dialog->choice(); });
    dialog->addressField()->clear();
    QTest::keyClicks(dialog->addressField(), QStringLiteral("  http://127.0.0.1:1/none \t"));
    QTest::keyClick(dialog->addressField(), Qt::Key_Return);
    EXPECT_EQ(topmost(), nullptr);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->type, QStringLiteral("url"));
    EXPECT_EQ(choice->url, QStringLiteral("http://127.0.0.1:1/none"));
    ASSERT_TRUE(waitUntil([&] { return app.steps().size() == 2; }));
    EXPECT_EQ(app.steps().first(), QStringLiteral("开始下载: http://127.0.0.1:1/none"));
    EXPECT_TRUE(app.steps().last().startsWith(QStringLiteral("下载失败: ")))
        << app.steps().last().toStdString();
    EXPECT_FALSE(controller().selectedIpaPath().has_value());
}

// Text that is no address is logged as typed, without what would be a user's password or a query, and
// the failure says what was tried.
TEST_F(IpaSourceTest, TextThatIsNoAddressIsLoggedAsTypedWithoutSecrets) {
    struct Case {
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("not a url"), QStringLiteral("not a url")},
        {QStringLiteral(" user:secret@not an address/App.ipa?sig=token "),
         QStringLiteral("not an address/App.ipa")},
        {QStringLiteral("http://user:secret@exa mple.com/App.ipa?sig=token#x"),
         QStringLiteral("http://exa mple.com/App.ipa")},
        {QStringLiteral("user:secret@host/App.ipa?sig=token"), QStringLiteral("host/App.ipa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        IpaSourceDialog* dialog = home().openIpaSource();
        dialog->addressField()->setText(c.typed);
        QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !controller().downloading() && app.steps().size() == 2; }));
        EXPECT_EQ(app.steps(), (QStringList{u("开始下载: ") + c.shown,
                                            u("下载失败: HttpException: not a valid address: ") + c.shown}));
        EXPECT_FALSE(app.steps().join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
        EXPECT_FALSE(app.steps().join(QLatin1Char('\n')).contains(QStringLiteral("token")));
    }
    EXPECT_FALSE(controller().selectedIpaPath().has_value());
}

TEST_F(IpaSourceTest, TheInvalidFileDialogCancelsAloneAndReselectChoosesAgain) {
    const QString good = makeIpa(path("Good.ipa"), 7);
    IpaSourceDialog* source = home().openIpaSource();
    const auto pickLocal = [&](std::initializer_list<std::optional<QString>> answers) {
        app.files.answers = answers;
        QTest::mouseClick(source->localButton(), Qt::LeftButton);
        return qobject_cast<InvalidIpaDialog*>(topmost());
    };

    InvalidIpaDialog* invalid = pickLocal({path("app.ipa.zip")});
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(app.files.lastExtension, QStringLiteral("ipa"));
    QTest::mouseClick(invalid, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(topmost(), source); // only the invalid-file dialog closed

    invalid = pickLocal({path("app")});
    ASSERT_NE(invalid, nullptr);
    QTest::mouseClick(invalid->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(topmost(), source);
    EXPECT_FALSE(controller().selectedIpaPath().has_value()); // nothing recorded in either round

    invalid = pickLocal({path("APP.ZIP"), good});
    ASSERT_NE(invalid, nullptr);
    QTest::mouseClick(invalid->reselectButton(), Qt::LeftButton);
    EXPECT_EQ(app.files.calls, 4); // Reselect opened a fresh file dialog
    EXPECT_EQ(topmost(), nullptr);
    EXPECT_EQ(controller().selectedIpaPath(), good);
    EXPECT_EQ(app.steps(), (QStringList{app.tr("selected_local_ipa") + QLatin1Char(' ') + good, parsed(7)}));
}

TEST_F(IpaSourceTest, LocalSelectionLogsRecordsAndClosesAsTheOutcomeRequires) {
    const QString good = makeIpa(path("UPPER.IPA"), 9);
    const QString broken = path("broken.ipa");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a ZIP archive");
    }
    const QString gone = path("gone.ipa");
    UploadControllerProbe::appendStep(controller(), QStringLiteral("an earlier line"));

    struct Case {
        const char* name;
        std::optional<QString> answer;
        std::function<QStringList()> steps;
        std::optional<QString> selected; // what is selected afterwards
        bool dialogOpen;
    };
    const QString earlier = QStringLiteral("an earlier line");
    const Case cases[] = {
        {"cancelled", std::nullopt,
         [&] {
             return QStringList{earlier, app.tr("no_file_selected")};
         },
         std::nullopt, true},
        {"vanished before its size was read", gone,
         [&] {
             return QStringList{
                 earlier, app.tr("no_file_selected"),
                 QStringLiteral("解析 IPA 失败 FileSystemException: Cannot read file length, path = '") +
                     gone + QLatin1Char('\'')};
         },
         std::nullopt, true},
        {"broken", broken,
         [&] {
             const QStringList lines = app.steps();
             return QStringList{app.tr("selected_local_ipa") + QLatin1Char(' ') + broken,
                                lines.size() == 2 && lines[1].startsWith(QStringLiteral("解析 IPA 失败 "))
                                    ? lines[1]
                                    : QStringLiteral("?")};
         },
         broken, false},
        {"good, upper-case extension", good,
         [&] {
             return QStringList{app.tr("selected_local_ipa") + QLatin1Char(' ') + good, parsed(9)};
         },
         good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpaSourceDialog* dialog = home().openIpaSource();
        app.files.answers = {c.answer};
        QTest::mouseClick(dialog->localButton(), Qt::LeftButton);
        EXPECT_EQ(app.steps(), c.steps());
        EXPECT_EQ(controller().selectedIpaPath(), c.selected);
        EXPECT_EQ(topmost() == dialog, c.dialogOpen);
        if (c.dialogOpen) {
            dialog->reject();
        }
    }
    // The last choice replaced the broken one everywhere.
    const UploadSession& session = controller().session();
    EXPECT_EQ(session.ipaPath, good);
    EXPECT_EQ(session.ipaFileName, QStringLiteral("UPPER.IPA"));
    EXPECT_EQ(session.ipaFileSize, QFileInfo(good).size());
    EXPECT_FALSE(session.ipaUrl.has_value());
    EXPECT_EQ(session.bundleId, QStringLiteral("com.example.demo"));
    EXPECT_EQ(home().ipaButton()->caption(), QStringLiteral("已选择 IPA: ") + good);
}

TEST_F(IpaSourceTest, ADownloadWithOrWithoutAContentLengthIsSelectedAndRead) {
    const QString ipa = makeIpa(path("Served.ipa"), 11, 300000);
    const qint64 size = QFileInfo(ipa).size();
    const std::pair<sandbox::DownloadMode, bool> cases[] = {
        {sandbox::DownloadMode::ContentLength, true},
        {sandbox::DownloadMode::Chunked, false},
    };
    int round = 0;
    for (const auto& [mode, progress] : cases) {
        SCOPED_TRACE(progress ? "content length" : "chunked");
        const std::string route = "/builds/served-" + std::to_string(++round) + ".ipa";
        app.sandbox.server.addDownloadFile(route, ipa.toStdString(), mode);
        const QString url = app.sandbox.baseUrl().toString() + QString::fromStdString(route);

        IpaSourceDialog* dialog = home().openIpaSource();
        QTest::keyClicks(dialog->addressField(), QLatin1Char(' ') + url + QLatin1Char(' '));
        QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
        EXPECT_EQ(topmost(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return !app.steps().isEmpty() && app.steps().last() == parsed(11); }))
            << app.steps().join(QLatin1Char('\n')).toStdString();

        const QStringList lines = app.steps();
        const QString target = controller().selectedIpaPath().value_or(QString());
        QStringList expected{QStringLiteral("开始下载: ") + url};
        if (progress) {
            const QStringList reported = lines.filter(QStringLiteral("下载进度: "));
            ASSERT_FALSE(reported.isEmpty());
            EXPECT_EQ(reported.last(), QStringLiteral("下载进度: 100.0% (%1/%1)").arg(size));
            expected << reported;
        }
        expected << QStringLiteral("下载完成，保存路径: ") + target << parsed(11);
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(QFileInfo(target).fileName().startsWith(QStringLiteral("ipa_")));
        EXPECT_TRUE(target.endsWith(QStringLiteral(".ipa")));
        EXPECT_EQ(QFileInfo(target).size(), size);
        EXPECT_EQ(controller().ipaAddress(), url);
        EXPECT_EQ(controller().session().ipaUrl, url);
    }
}
