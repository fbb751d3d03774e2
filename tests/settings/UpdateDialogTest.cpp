// The update dialog in the whole program against a sandbox: offered or not from the version row, the
// ways an optional offer can be dismissed and a forced one cannot, the download with its progress,
// cancel, a checksum that does not match, and the quiet check after start-up.

#include "gui/settings/UpdateDialog.h"
#include "core/update/UpdateDialogState.h"
#include "settings/SettingsGuiSupport.h"
#include "settings/UpdateFixture.h"

#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "support/SandboxHarness.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTest>

using namespace testing_support;
using sandbox::DownloadMode;

namespace {

// The manifest of a version newer than the program's, with changes (null removes a key).
std::string manifestWith(const Json& changes) {
    // The changes go in after the defaults, so a "version" among them replaces 1.0.1. A top-level
    // key is replaced as a whole: an "assets" object is put in as given, not merged.
    return testing_support::updateManifest("1.0.1", changes);
}

// What the dialog shows at one moment.
struct Form {
    // Compared as text, so the expected forms below match only while the program runs in Chinese.
    QString title;
    bool offered = false;     // version and notes
    bool downloading = false; // wait line, bar, percentage
    bool later = false;
    bool updateNow = false;
    bool cancel = false;
    bool dismissible = false;
    // The default comparison takes in each field, so a new one is compared without further work,
    // but the positional initialisers below and in formOf must then follow the new field order.
    bool operator==(const Form&) const = default;
};

// isVisibleTo(&dialog) asks whether a widget would show if the dialog did, so the answer does not
// depend on the window around it. The values are given in the field order of Form.
Form formOf(UpdateDialog& dialog) {
    return Form{dialog.title(),
                dialog.versionLabel()->isVisibleTo(&dialog),
                dialog.waitLabel()->isVisibleTo(&dialog) && dialog.progressBar()->isVisibleTo(&dialog) &&
                    dialog.percentLabel()->isVisibleTo(&dialog),
                dialog.laterButton()->isVisibleTo(&dialog),
                dialog.updateNowButton()->isVisibleTo(&dialog),
                dialog.cancelButton()->isVisibleTo(&dialog),
                dialog.isDismissible()};
}

// The flags stand for offered, downloading, later, updateNow, cancel and dismissible, in that
// order.
const Form offeredForm{QString::fromUtf8("发现新版本"), true, false, true, true, false, true};
const Form forcedForm{QString::fromUtf8("发现新版本"), true, false, false, true, false, false};
// Even an optional offer cannot be dismissed while it downloads: Cancel is the only way out, and
// it leads back to the offer.
const Form downloadingForm{QString::fromUtf8("正在下载更新"), false, true, false, false, true, false};
const Form forcedDownloadingForm{QString::fromUtf8("正在下载更新"), false, true, false, false, false, false};

// The installers come from a host of their own over https (the program refuses plain http for them
// outside its sandbox flavour), its certificate trusted for the length of a test.
sandbox::SandboxOptions overTls() {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.tls = true;
    return options;
}

// Adds a second sandbox to the settings fixture. The manifest comes from the program's own
// sandbox, while the installer comes from downloadHost, so the two servers are set up separately
// in each test.
class UpdateDialogTest : public SettingsFixture {
protected:
    // Members are initialised before the constructor body runs, so downloadHost already has its
    // certificate here although it is declared further down.
    UpdateDialogTest() {
        net::setExtraTrustedCertificatesForTesting(
            QSslCertificate::fromData(QByteArray::fromStdString(downloadHost.server.certificatePem())));
    }
    // The body runs before the members are destroyed, so the trust is withdrawn while downloadHost
    // still exists, and the next test starts with no extra certificates.
    ~UpdateDialogTest() override { net::setExtraTrustedCertificatesForTesting({}); }

    SandboxHarness downloadHost{overTls()};

    // Taps the version row of the settings screen and waits for the check to end.
    void checkFromTheVersionRow(const std::string& manifest) {
        // Set before the tap, because the tap starts the check that fetches it.
        app.sandbox.server.setManifest(manifest);
        // The settings are opened only if they are not on top already, so a test can call this
        // repeatedly in a loop without piling up screens.
        SettingsScreen* screen = topAs<SettingsScreen>();
        if (screen == nullptr) {
            screen = &openSettings();
        }
        int finished = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&updates().checker(), &UpdateChecker::checkFinished, [&] { ++finished; });
        clickAt(app.window(), centreInWindow(*screen->versionRow()));
        // A non-fatal check on purpose: ASSERT_TRUE would return from here on a timeout and skip
        // the disconnect below.
        EXPECT_TRUE(waitUntil([&] { return finished == 1; }));
        // The lambda refers to the local counter, so a checkFinished arriving after this method
        // returns would write to a variable that is gone.
        QObject::disconnect(watch);
    }

    // Can return null. A fatal assertion is not possible in a method that returns a value, so the
    // failure is only recorded here and callers assert on the pointer before using it.
    UpdateDialog* offer(const Json& changes = Json::object()) {
        checkFromTheVersionRow(manifestWith(changes));
        UpdateDialog* dialog = updates().dialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // The name must stay the same as the last segment of installerAddress() and of the path given
    // to addDownload, since the download keeps that name.
    QString installerPath() const { return app.downloadsPath() + QStringLiteral("/Brenlow-1.0.1.deb"); }
    std::string installerAddress() const { return downloadHost.server.baseUrl() + "/dl/Brenlow-1.0.1.deb"; }

    // The manifest's Debian package of the new version, with its SHA-256.
    Json debAsset(const QString& sha256) const {
        Json changes = Json::object();
        // Indexing a missing key creates it, so this line builds assets, linux and deb in one go.
        changes["assets"]["linux"]["deb"] = {{"url", installerAddress()}, {"sha256", sha256.toStdString()}};
        return changes;
    }

    // Hidden entries count too, so a leftover partial file under a dot name would also be noticed.
    bool downloadsEmpty() const {
        return QDir(app.downloadsPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(UpdateDialogTest, VersionRowOffersANewerVersionOrSaysWhyNot) {
    struct Case {
        const char* name;
        Json changes;
        bool offered;
        QString snack;
    };
    const Case cases[] = {
        {"newer", Json::object(), true, {}},
        {"same", {{"version", "1.0.0"}}, false, u("当前已是最新版本")},
        {"fourth part ignored", {{"version", "1.0.0.9"}}, false, u("当前已是最新版本")},
        {"parts are numbers", {{"version", "1.0.10"}}, true, {}},
        {"malformed",
         {{"version", "1.3"}},
         false,
         u("检查更新出错：FormatException: Version \"1.3\" has fewer than three parts")},
    };
    openSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases in a row expect the same message, so one left over from the case before could
        // pass for the new one.
        if (ui::SnackBar* old = ui::SnackBar::current(&app.window())) {
            old->dismiss();
        }
        checkFromTheVersionRow(manifestWith(c.changes));
        UpdateDialog* dialog = updates().dialog();
        ASSERT_EQ(dialog != nullptr, c.offered);
        EXPECT_EQ(snackText(), c.snack);
        if (dialog == nullptr) {
            EXPECT_EQ(snackMs(), 4000);
            continue;
        }
        EXPECT_TRUE(formOf(*dialog) == offeredForm);
        // The fallback "1.0.1" repeats the default of manifestWith, for the case that changes
        // nothing; the label then reads V1.0.1.
        EXPECT_EQ(dialog->versionLabel()->text(),
                  QLatin1Char('V') + QString::fromStdString(c.changes.value("version", "1.0.1")));
        EXPECT_GE(dialog->versionLabel()->font().weight(), QFont::Bold);
        EXPECT_EQ(dialog->descriptionLabel()->text(), "Faster uploads");
        // Closes the offer, so that the next round's click reaches the version row.
        QTest::mouseClick(dialog->laterButton(), Qt::LeftButton);
        EXPECT_EQ(updates().dialog(), nullptr);
    }
}

TEST_F(UpdateDialogTest, AnOptionalOfferGoesEveryWayAForcedOneNone) {
    struct Way {
        const char* name;
        std::function<void()> tryIt;
    };
    // The lambdas only run when tryIt is called, so they act on the window, focus and stack of
    // that moment. The click lands 8 pixels from the left edge at half height, beside the dialog.
    const Way ways[] = {
        {"a click outside", [&] { clickAt(app.window(), QPoint(8, app.window().height() / 2)); }},
        {"Escape", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"a back request", [&] { stack().requestBack(); }},
    };
    // Two kinds of offer times three ways make six rounds, each with a fresh check and a fresh
    // dialog.
    for (const bool forced : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(forced ? "forced, " : "optional, ") + way.name);
            UpdateDialog* dialog = offer({{"forceUpdate", forced}});
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(formOf(*dialog) == (forced ? forcedForm : offeredForm));
            QPointer<UpdateDialog> watched(dialog);
            way.tryIt();
            QCoreApplication::processEvents();
            EXPECT_EQ(updates().dialog() == nullptr, !forced);
            // Whatever happened to the dialog, the settings screen stays.
            EXPECT_NE(topAs<SettingsScreen>(), nullptr);
            // The raw pointer is used again only in this branch, where the dialog has to be still
            // there; after an optional offer it may already be deleted. Closing it clears the way
            // for the next round's offer.
            if (forced) {
                EXPECT_FALSE(dialog->isFinished());
                dialog->reject(); // as the installer's hand-over would close it
                QCoreApplication::processEvents();
            }
        }
    }
}

TEST_F(UpdateDialogTest, UpdateNowShowsTheProgressThenHandsTheInstallerOver) {
    const QByteArray installer = payload(3 * 1024 * 1024);
    downloadHost.server.addDownload("/dl/Brenlow-1.0.1.deb", installer.toStdString(),
                                    DownloadMode::ContentLength);
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "optional");
        // The second round must prove its own download and its own hand-over, so the file and the
        // launcher record of the first are removed.
        QFile::remove(installerPath());
        app.launcher.opened.clear();
        Json changes = debAsset(sha256Hex(installer));
        changes["forceUpdate"] = forced;
        UpdateDialog* dialog = offer(changes);
        ASSERT_NE(dialog, nullptr);
        QPointer<UpdateDialog> watched(dialog);
        std::vector<Form> forms;
        QStringList percents;
        // The dialog is the context object, so the connection ends with it. The lambda fills
        // locals of this round, which outlive the dialog because the test waits below until it is
        // deleted.
        QObject::connect(&dialog->state(), &UpdateDialogState::changed, dialog, [&] {
            // The state also signals when it is not downloading; such moments have another form
            // and are not collected.
            if (!dialog->state().downloading()) {
                return;
            }
            forms.push_back(formOf(*dialog));
            percents << dialog->percentLabel()->text();
            // Checked inside the signal, so the widgets must already show the new state when this
            // slot runs, not at some later repaint.
            EXPECT_EQ(dialog->waitLabel()->text(), u("正在下载，请稍候..."));
            EXPECT_EQ(dialog->percentLabel()->text(), dialog->state().percentText());
            EXPECT_EQ(dialog->progressBar()->value(),
                      qRound(dialog->state().fraction() * dialog->progressBar()->maximum()));
        });
        QTest::mouseClick(dialog->updateNowButton(), Qt::LeftButton);
        // Waits for the deletion itself. From here on the dialog pointer dangles, so the code
        // below asks updates() instead.
        ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
        EXPECT_EQ(updates().dialog(), nullptr);

        // The first and the last percentage are expected to differ, which takes at least two
        // signals.
        ASSERT_GE(forms.size(), 2u);
        for (const Form& form : forms) {
            EXPECT_TRUE(form == (forced ? forcedDownloadingForm : downloadingForm));
        }
        EXPECT_EQ(percents.front(), "0.0%");
        EXPECT_EQ(percents.back(), "100.0%");
        // Accepts 0.0%, 37.5% and 100.0%, but not 100% or 5.25%.
        const QRegularExpression oneDecimal(QStringLiteral("^\\d{1,3}\\.\\d%$"));
        for (const QString& percent : percents) {
            EXPECT_TRUE(oneDecimal.match(percent).hasMatch()) << percent.toStdString();
        }
        // The checked package goes to the system's package installer.
        EXPECT_EQ(app.launcher.opened,
                  QStringList{"file " + installerPath() + " application/vnd.debian.binary-package"});
        QFile file(installerPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), installer);
    }
}

TEST_F(UpdateDialogTest, CancelMidDownloadReturnsToTheOfferAndSaysSo) {
    // 16 MiB, so that there is a middle of the download to cancel in.
    const QByteArray installer = payload(16 * 1024 * 1024);
    downloadHost.server.addDownload("/dl/Brenlow-1.0.1.deb", installer.toStdString(),
                                    DownloadMode::ContentLength);
    UpdateDialog* dialog = offer(debAsset(sha256Hex(installer)));
    ASSERT_NE(dialog, nullptr);
    double fractionAtCancel = -1;
    QObject::connect(&dialog->state(), &UpdateDialogState::changed, dialog, [&] {
        // A fraction above 0 skips the signal at the very start, and the negative mark lets only
        // one click through. The mark is set before the click, because the click can raise the
        // same signal again from within this slot.
        if (dialog->state().downloading() && dialog->state().fraction() > 0 && fractionAtCancel < 0) {
            fractionAtCancel = dialog->state().fraction();
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        }
    });
    QTest::mouseClick(dialog->updateNowButton(), Qt::LeftButton);
    // The first condition keeps the wait from ending before the download has begun, when the state
    // is not downloading either.
    ASSERT_TRUE(waitUntil([&] { return fractionAtCancel >= 0 && !dialog->state().downloading(); }));
    EXPECT_GT(fractionAtCancel, 0.0);
    EXPECT_LT(fractionAtCancel, 1.0);
    // The same dialog object goes back to the offer; it is not closed and opened again.
    EXPECT_EQ(updates().dialog(), dialog);
    EXPECT_TRUE(formOf(*dialog) == offeredForm);
    EXPECT_EQ(snackText(), u("已取消下载"));
    EXPECT_EQ(snackMs(), 4000);
    // Polled, because the partial file may disappear a little after the state has changed.
    EXPECT_TRUE(waitUntil([&] { return downloadsEmpty(); }));
    EXPECT_TRUE(app.launcher.opened.isEmpty());
}

TEST_F(UpdateDialogTest, AnInstallerThatDoesNotMatchItsChecksumIsDeletedAndReported) {
    const QByteArray installer = payload(200 * 1024);
    downloadHost.server.addDownload("/dl/Brenlow-1.0.1.deb", installer.toStdString(),
                                    DownloadMode::ContentLength);
    // A well-formed SHA-256 of other bytes: the manifest passes its own checks, and only the
    // comparison after the download fails.
    const QString published = sha256Hex("another build");
    UpdateDialog* dialog = offer(debAsset(published));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->updateNowButton(), Qt::LeftButton);
    // Relies on the click having set the state to downloading before it returns; otherwise the
    // condition would hold at once.
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().downloading(); }));
    EXPECT_TRUE(formOf(*dialog) == offeredForm);
    EXPECT_EQ(snackText(), u("打开安装包失败") + QStringLiteral("the download's SHA-256 ") +
                               sha256Hex(installer) + QStringLiteral(" differs from the published ") +
                               published);
    // No waiting here, unlike after a cancel: the file must be gone by the time the offer is back.
    EXPECT_TRUE(downloadsEmpty());
    EXPECT_TRUE(app.launcher.opened.isEmpty());
}

TEST_F(UpdateDialogTest, DialogTextsFollowALanguageSwitch) {
    UpdateDialog* dialog = offer();
    ASSERT_NE(dialog, nullptr);
    // The dialog stays open during the switch, so the texts must be renewed in place, that of the
    // hidden Cancel button included.
    app.catalogue().switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(dialog->title(), "New version available");
    EXPECT_EQ(dialog->laterButton()->text(), "Later");
    EXPECT_EQ(dialog->updateNowButton()->text(), "Update Now");
    EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
    app.catalogue().switchLanguage(QStringLiteral("zh"));
    EXPECT_EQ(dialog->title(), u("发现新版本"));
    EXPECT_EQ(dialog->laterButton()->text(), u("稍后再说"));
}

class StartupCheckTest : public SettingsFixture {
protected:
    // The test starts and stops the program itself for each case, since manifest and scenario must
    // be in place before start-up.
    StartupCheckTest()
        : SettingsFixture(false) {}
};

TEST_F(StartupCheckTest, RunsOnceAfterTheFirstFrameAndShowsOnlyANewerVersion) {
    struct Case {
        const char* name;
        std::string manifest;
        std::optional<sandbox::Scenario> scenario;
        bool offered;
    };
    // An empty {} gives a null Json without items, so the manifest keeps its defaults and offers
    // 1.0.1. The null description removes a required key, which makes the manifest fail to parse.
    const Case cases[] = {
        {"nothing new", manifestWith({{"version", "1.0.0"}}), {}, false},
        {"update host fails", manifestWith({}), sandbox::Scenario::Http500Manifest, false},
        {"malformed manifest", manifestWith({{"description", nullptr}}), {}, false},
        {"newer", manifestWith({}), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.sandbox.server.clearScenarios();
        if (c.scenario) {
            app.sandbox.server.enable(*c.scenario);
        }
        app.sandbox.server.setManifest(c.manifest);
        // The request count at the end must cover this start only.
        app.sandbox.server.clearRequests();
        app.start();
        int finished = 0;
        // Connected right after the start and before the wait for loading, so the check must not
        // finish before start() returns.
        QObject::connect(&updates().checker(), &UpdateChecker::checkFinished, [&] { ++finished; });
        app.waitUntilLoaded();
        ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
        EXPECT_EQ(updates().dialog() != nullptr, c.offered);
        // Even the failed checks stay silent, while the same failure after a tap on the version
        // row is reported.
        EXPECT_EQ(ui::SnackBar::current(&app.window()), nullptr);

        // Going to the settings and back runs no further check.
        openSettings();
        stack().requestBack();
        // The condition never holds, so this just keeps events running for the given time, in
        // which a second check would show up.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(finished, 1);
        int manifestRequests = 0;
        for (const sandbox::RequestRecord& request : app.sandbox.server.requests()) {
            manifestRequests += request.target == "/uploader/version.json" ? 1 : 0;
        }
        // Counting requests as well catches a further check that was started but has not finished.
        EXPECT_EQ(manifestRequests, 1);
        app.stop();
    }
}
