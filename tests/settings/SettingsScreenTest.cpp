// The settings screen in the whole program against a sandbox: both layouts, the live language switch,
// the version row's spinning icon, the QR code read back by an independent decoder, and the support
// button's three outcomes.

#include "gui/settings/QrCodeView.h"
#include "gui/settings/SpinningIcon.h"
#include "gui/settings/SwitchRow.h"
#include "gui/settings/UploadOptionsScreen.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/DetailCell.h"
#include "settings/SettingsGuiSupport.h"
#include "support/SandboxHarness.h"

#include "BrenlowVersion.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace testing_support;

namespace {

class SettingsScreenTest : public SettingsFixture {
protected:
    // Resizes the window and waits until the screen has taken the size.
    void resizeWindow(SettingsScreen& screen, QSize size) {
        app.window().resize(size);
        EXPECT_TRUE(
            waitUntil([&] { return app.window().size() == size && screen.height() > size.height() - 100; }));
        QCoreApplication::processEvents();
    }

    void tapVersionRow(SettingsScreen& screen) {
        clickAt(app.window(), centreInWindow(*screen.versionRow()));
    }

    QRect inScreen(const SettingsScreen& screen, const QWidget& widget) {
        return QRect(widget.mapTo(&screen, QPoint(0, 0)), widget.size());
    }
};

// zbarimg (zbar-tools) reads the symbol on the picture: the decoder is not ours.
QString decodeQr(const QImage& image) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(image.save(path));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    EXPECT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(SettingsScreenTest, TallWindowsShowOneColumnWideOnesTheBrandInTheLeftThird) {
    SettingsScreen& screen = openSettings();
    struct Case {
        const char* name;
        QSize size;
        SettingsScreen::Layout layout;
    };
    const Case cases[] = {
        {"tall", {700, 1000}, SettingsScreen::Layout::Portrait},
        {"wide", {1200, 700}, SettingsScreen::Layout::Landscape},
        {"square counts as portrait", {800, 800}, SettingsScreen::Layout::Portrait},
        {"wide again", {1000, 640}, SettingsScreen::Layout::Landscape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resizeWindow(screen, c.size);
        ASSERT_EQ(screen.layoutShown(), c.layout);
        EXPECT_TRUE(screen.brand()->isVisible());
        EXPECT_TRUE(screen.icon()->isVisible());
        EXPECT_EQ(screen.productName()->text(), "Brenlow");
        EXPECT_TRUE(screen.column()->isAncestorOf(screen.versionRow()));
        EXPECT_TRUE(screen.column()->isAncestorOf(screen.supportButton()));
        const QRect column = inScreen(screen, *screen.column());
        if (c.layout == SettingsScreen::Layout::Portrait) {
            EXPECT_FALSE(screen.leftPane()->isVisible());
            EXPECT_FALSE(screen.divider()->isVisible());
            EXPECT_TRUE(screen.column()->isAncestorOf(screen.brand()));
            EXPECT_EQ(column.width(), screen.width());
        } else {
            EXPECT_TRUE(screen.leftPane()->isVisible());
            EXPECT_TRUE(screen.divider()->isVisible());
            EXPECT_TRUE(screen.leftPane()->isAncestorOf(screen.brand()));
            const QRect left = inScreen(screen, *screen.leftPane());
            const QRect divider = inScreen(screen, *screen.divider());
            EXPECT_NEAR(left.width(), (screen.width() - divider.width()) / 3.0, 2);
            EXPECT_NEAR(column.width(), (screen.width() - divider.width()) * 2 / 3.0, 2);
            EXPECT_EQ(divider.left(), left.right() + 1);
            EXPECT_EQ(column.left(), divider.right() + 1);
            // The icon and the name are centred as a group in the left third.
            const QRect brand = inScreen(screen, *screen.brand());
            EXPECT_NEAR(brand.center().x(), left.center().x(), 2);
            EXPECT_NEAR(brand.center().y(), left.center().y(), 2);
        }
        // Top to bottom: (brand,) rows, the mobile text and the QR code in the scrolling part; below
        // it the support button and the two legal lines.
        std::vector<const QWidget*> scrolled{screen.versionRow(), screen.mobileText(), screen.qrCode()};
        if (c.layout == SettingsScreen::Layout::Portrait) {
            scrolled.insert(scrolled.begin(), {screen.icon(), screen.productName()});
        }
        const QWidget* scrollArea = screen.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
        ASSERT_NE(scrollArea, nullptr);
        const std::vector<const QWidget*> fixed{scrollArea, screen.supportButton(), screen.copyrightLabel(),
                                                screen.disclaimerLabel()};
        for (const auto& order : {scrolled, fixed}) {
            for (std::size_t i = 1; i < order.size(); ++i) {
                EXPECT_LE(inScreen(screen, *order[i - 1]).bottom(), inScreen(screen, *order[i]).top()) << i;
            }
        }
        for (const QWidget* widget : scrolled) {
            EXPECT_TRUE(scrollArea->isAncestorOf(widget));
        }
    }
}

TEST_F(SettingsScreenTest, EveryTextFollowsALanguageSwitchAtOnce) {
    SettingsScreen& screen = openSettings();
    const std::vector<ShownText> texts{
        {"title", [&] { return screen.appBar()->title(); }, u("设置"), u("Settings")},
        {"upload options", [&] { return screen.uploadOptionsRow()->title(); }, u("上传选项"),
         u("Upload options")},
        {"feedback", [&] { return screen.feedbackRow()->title(); }, u("反馈建议"), u("Feedback")},
        {"terms", [&] { return screen.termsRow()->title(); }, u("用户协议"), u("Terms of Service")},
        {"privacy", [&] { return screen.privacyRow()->title(); }, u("隐私政策"), u("Privacy Policy")},
        {"version", [&] { return screen.versionRow()->title(); }, u("当前版本"), u("Current Version")},
        {"mobile", [&] { return screen.mobileText()->text(); }, u("扫码下载移动端"),
         u("Scan to download mobile version")},
        {"support", [&] { return screen.supportButton()->text(); }, u("联系客服QQ"), u("联系客服QQ")},
        {"copyright", [&] { return screen.copyrightLabel()->text(); }, u("© 2026 Tavrik 保留所有权利。"),
         u("© 2026 Tavrik. All rights reserved.")},
        {"disclaimer", [&] { return screen.disclaimerLabel()->text(); },
         u("Brenlow 与 Apple Inc. 无关联，亦未获其认可。"),
         u("Brenlow is not affiliated with or endorsed by Apple Inc.")},
    };
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        app.catalogue().switchLanguage(language);
        expectTexts(texts, language);
    }
    EXPECT_TRUE(screen.appBar()->backButton()->isVisible());
}

TEST_F(SettingsScreenTest, VersionRowShowsTheProgramVersionAndARestingRefreshIcon) {
    SettingsScreen& screen = openSettings();
    EXPECT_EQ(app.controller().appVersion(), QString::fromLatin1(kBrenlowVersion));
    EXPECT_EQ(screen.versionText()->text(), app.controller().appVersion());
    EXPECT_TRUE(screen.refreshIcon()->isVisible());
    EXPECT_FALSE(screen.refreshIcon()->isSpinning());
    // The version text sits right of the title, the icon right of the text.
    EXPECT_LT(screen.versionRow()->mapFromGlobal(screen.versionText()->mapToGlobal(QPoint())).x(),
              screen.versionRow()->mapFromGlobal(screen.refreshIcon()->mapToGlobal(QPoint())).x());
}

TEST_F(SettingsScreenTest, RefreshIconStopsTwoSecondsAfterTheFirstCheckEvenWhileASecondRuns) {
    SettingsScreen& screen = openSettings();
    int finished = 0;
    QObject::connect(&updates().checker(), &UpdateChecker::checkFinished, [&] { ++finished; });

    tapVersionRow(screen);
    EXPECT_TRUE(screen.refreshIcon()->isSpinning());
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_EQ(snackText(), u("当前已是最新版本"));
    EXPECT_EQ(snackMs(), 4000);
    app.clock.advance(1999);
    EXPECT_TRUE(screen.refreshIcon()->isSpinning());

    // A second tap shares the rotation; the first check's stop still comes on time.
    tapVersionRow(screen);
    EXPECT_TRUE(screen.refreshIcon()->isSpinning());
    app.clock.advance(1);
    EXPECT_FALSE(screen.refreshIcon()->isSpinning());
    EXPECT_EQ(finished, 1); // the second check is still on its way

    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    EXPECT_FALSE(screen.refreshIcon()->isSpinning());
    app.clock.advance(2000);
    EXPECT_FALSE(screen.refreshIcon()->isSpinning());
    EXPECT_EQ(app.clock.pendingCount(), 0u);
}

TEST_F(SettingsScreenTest, TheRefreshIconStandsUprightAgainAfterItsSpin) {
    SettingsScreen& screen = openSettings();
    SpinningIcon* icon = screen.refreshIcon();
    const QImage upright = icon->grab().toImage();
    for (int turn = 0; turn < 2; ++turn) {
        icon->start();
        ASSERT_TRUE(waitUntil([&] { return icon->angle() > 30 && icon->angle() < 330; }));
        EXPECT_NE(icon->grab().toImage(), upright);
        icon->stop();
        EXPECT_EQ(icon->angle(), 0.0);
        EXPECT_EQ(icon->grab().toImage(), upright);
    }
}

TEST_F(SettingsScreenTest, ARebuildStopsTheSpin) {
    SettingsScreen& screen = openSettings();
    resizeWindow(screen, {700, 1000});
    struct Case {
        const char* name;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"to landscape",
         [&] {
             resizeWindow(screen, {1200, 700});
         }},
        {"to portrait",
         [&] {
             resizeWindow(screen, {700, 1000});
         }},
        {"language changes", [&] { app.catalogue().switchLanguage(QStringLiteral("en")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.refreshIcon()->start();
        ASSERT_TRUE(screen.refreshIcon()->isSpinning());
        c.rebuild();
        EXPECT_FALSE(screen.refreshIcon()->isSpinning());
    }
}

TEST_F(SettingsScreenTest, QrCodeReadsBackAsTheProductSite) {
    SettingsScreen& screen = openSettings();
    const QString site = app.sandbox.addresses.productSite.toString();
    EXPECT_EQ(screen.qrCode()->text(), site);
    EXPECT_EQ(decodeQr(screen.qrCode()->grab().toImage()), site);
}

TEST_F(SettingsScreenTest, TheQrCodeIsWholeOnScreenAndReadableFromTheSmallestWindowUp) {
    SettingsScreen& screen = openSettings();
    const auto* scroll = screen.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
    ASSERT_NE(scroll, nullptr);
    const QString site = app.sandbox.addresses.productSite.toString();
    const std::pair<const char*, QSize> sizes[] = {
        {"smallest", {640, 600}}, {"smallest portrait", {640, 640}},
        {"default", {980, 760}},  {"tall", {700, 1000}},
        {"wide", {1200, 700}},
    };
    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
        app.catalogue().switchLanguage(language);
        for (const auto& [name, size] : sizes) {
            SCOPED_TRACE(language.toStdString() + " " + name);
            resizeWindow(screen, size);
            QCoreApplication::processEvents();
            const QWidget* viewport = scroll->viewport();
            const QRect qr(screen.qrCode()->mapTo(viewport, QPoint(0, 0)), screen.qrCode()->size());
            EXPECT_TRUE(viewport->rect().contains(qr)) << "QR code at " << qr.y() << ".." << qr.bottom()
                                                       << " in a view of height " << viewport->height();
            EXPECT_TRUE(app.window().rect().contains(
                QRect(viewport->mapTo(&app.window(), QPoint(0, 0)), viewport->size())));
            // Nothing needs scrolling into view, and what is shown reads back.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
            EXPECT_EQ(decodeQr(screen.qrCode()->grab().toImage()), site);
        }
    }
}

TEST(QrCodeView, LevelLTheSmallestVersionAQuietZoneAndDarkOnLight) {
    struct Case {
        QString text;
        int version; // level L, byte mode: 17 bytes fit version 1, 32 version 2, 53 version 3, 78 version 4
    };
    const Case cases[] = {
        {QStringLiteral("https://brenlow.app"), 2},
        {QStringLiteral("https://a.io"), 1},
        {QStringLiteral("https://brenlow.app/download/mobile?from=desktop"), 3},
        {QStringLiteral("https://brenlow.app/download/mobile?from=desktop&platform=windows&x=1"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QrCodeView view;
        view.setText(c.text);
        view.resize(view.sizeHint());
        EXPECT_EQ(view.version(), c.version);
        EXPECT_EQ(view.moduleCount(), 17 + 4 * c.version);

        const QImage image = view.grab().toImage();
        EXPECT_EQ(decodeQr(image), c.text);
        // The light square holds the symbol with four light modules all round, and every module is a
        // whole number of pixels.
        const int modules = view.moduleCount() + 2 * QrCodeView::kQuietModules;
        const int scale = std::min(image.width(), image.height()) / modules;
        ASSERT_GE(scale, 1);
        const QPoint origin((image.width() - modules * scale) / 2, (image.height() - modules * scale) / 2);
        QRect dark;
        for (int y = origin.y(); y < origin.y() + modules * scale; ++y) {
            for (int x = origin.x(); x < origin.x() + modules * scale; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                ASSERT_TRUE(pixel.lightness() < 60 || pixel.lightness() > 240) << x << "," << y;
                if (pixel.lightness() < 60) {
                    dark |= QRect(x, y, 1, 1);
                }
            }
        }
        const int quiet = QrCodeView::kQuietModules * scale;
        EXPECT_EQ(dark, QRect(origin + QPoint(quiet, quiet), QSize(1, 1) * (view.moduleCount() * scale)));
    }
}

TEST_F(SettingsScreenTest, SupportButtonOpensTheChatOrCopiesTheNumberAndOffersToTryAgain) {
    SettingsScreen& screen = openSettings();
    const QString number = app.sandbox.addresses.supportQQ;
    const QString chat = QStringLiteral("address mqqwpa://im/chat?chat_type=wpa&uin=") + number +
                         QStringLiteral("&version=1&src_type=web");
    const QString downloadPage =
        QStringLiteral("address ") + app.sandbox.addresses.qqDownloadPage.toString(QUrl::FullyEncoded);
    const QString copied = u("客服QQ号 ") + number + u(" 已复制，请手动打开QQ搜索添加");
    struct Case {
        const char* name;
        QSet<QString> schemes;
        LaunchOutcome launch;
        QStringList opened;
        QString clipboard;
        QString snack;
        QStringList openedByAction; // after "去打开"
    };
    const Case cases[] = {
        {"QQ installed", {"mqqwpa", "http"}, {true, {}}, {chat}, "untouched", {}, {}},
        {"no QQ: download page", {"http"}, {true, {}}, {downloadPage}, number, copied, {downloadPage}},
        {"nothing opens", {}, {true, {}}, {}, number, copied, {}},
        {"launcher fails",
         {"mqqwpa"},
         {false, "xdg-open failed"},
         {chat},
         "untouched",
         "xdg-open failed",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (ui::SnackBar* old = ui::SnackBar::current(&app.window())) {
            old->dismiss();
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        app.launcher.openableSchemes = c.schemes;
        app.launcher.openOutcome = c.launch;
        app.launcher.opened.clear();

        QTest::mouseClick(screen.supportButton(), Qt::LeftButton);
        EXPECT_EQ(app.launcher.opened, c.opened);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        EXPECT_EQ(snackText(), c.snack);
        ui::SnackBar* bar = ui::SnackBar::current(&app.window());
        if (c.snack.isEmpty()) {
            EXPECT_EQ(bar, nullptr);
            continue;
        }
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->durationMs(), 4000);
        // The bar leaves the button just pressed in sight, at the smallest window and at the default.
        for (const QSize size : {QSize(640, 600), QSize(980, 760)}) {
            resizeWindow(screen, size);
            EXPECT_FALSE(QRect(bar->pos(), bar->size())
                             .intersects(QRect(screen.supportButton()->mapTo(&app.window(), QPoint(0, 0)),
                                               screen.supportButton()->size())))
                << size.width() << "x" << size.height();
            EXPECT_TRUE(app.window().rect().contains(QRect(bar->pos(), bar->size())));
        }
        if (c.snack != copied) {
            EXPECT_EQ(bar->actionButton(), nullptr); // a plain message
            continue;
        }
        ASSERT_NE(bar->actionButton(), nullptr);
        EXPECT_EQ(bar->actionButton()->text(), u("去打开"));
        app.launcher.opened.clear();
        QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
        EXPECT_EQ(app.launcher.opened, c.openedByAction);
    }
}

// The upload options open from their row; each switch is kept as soon as it is flipped, survives a
// restart and follows the language. The accelerated one decides how the next upload runs.
TEST_F(SettingsScreenTest, TheUploadOptionsSwitchesDecideTheNextUploadAndSurviveARestart) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8()); // the journal of the accelerated transfer
    const auto uploadLog = [this, &data](int build) {
        const QString ipa = data.filePath(QStringLiteral("b%1.ipa").arg(build));
        runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                        {ipa, QStringLiteral("--build"), QString::number(build)});
        UploadController& controller = app.controller();
        EXPECT_TRUE(controller.selectLocalIpa(ipa));
        controller.setCredentials(QString::fromLatin1(SandboxHarness::kAppleId),
                                  QString::fromLatin1(SandboxHarness::kPassword));
        EXPECT_EQ(runTask(controller.startUpload()), RunOutcome::succeeded);
        return app.steps();
    };
    const auto openOptions = [this] {
        SettingsScreen& settings = openSettings();
        clickAt(app.window(), centreInWindow(*settings.uploadOptionsRow()));
        QCoreApplication::processEvents();
        UploadOptionsScreen* options = topAs<UploadOptionsScreen>();
        EXPECT_NE(options, nullptr);
        return options;
    };
    const QString accelerated = app.tr("accelerated_transfer_line");

    UploadOptionsScreen* options = openOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->appBar()->title(), app.tr("upload_options"));
    EXPECT_EQ(options->acceleratedTransfer()->cell()->title(), app.tr("accelerated_transfer"));
    EXPECT_EQ(options->waitForProcessing()->cell()->title(), app.tr("wait_for_processing"));
    EXPECT_EQ(options->waitForProcessing()->tip()->text(), app.tr("wait_for_processing_tip"));
    // Both off at first.
    EXPECT_FALSE(options->acceleratedTransfer()->toggle()->isChecked());
    EXPECT_FALSE(options->waitForProcessing()->toggle()->isChecked());
    EXPECT_TRUE(uploadLog(31).filter(accelerated).isEmpty());

    // A tap anywhere on a row flips its switch; the next upload goes accelerated.
    for (SwitchRow* row : {options->acceleratedTransfer(), options->waitForProcessing()}) {
        clickAt(app.window(), centreInWindow(*row->cell()));
        EXPECT_TRUE(row->toggle()->isChecked());
    }
    EXPECT_EQ(app.storedPreference(QStringLiteral("accelerated_transfer")), QStringLiteral("true"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("wait_for_processing")), QStringLiteral("true"));
    const QStringList acceleratedLog = uploadLog(32);
    EXPECT_EQ(acceleratedLog.filter(accelerated).size(), 1);
    // The switch leaves the parts in parallel to the measurement, which says what it chose.
    EXPECT_EQ(acceleratedLog.filter(accelerated + QStringLiteral(" ") + app.tr("parallel_auto")).size(), 1);
    EXPECT_EQ(acceleratedLog.filter(app.tr("parallel_chosen")).size(), 1);

    // After a restart both are still on, and the language switch renames them.
    app.start();
    app.waitUntilLoaded();
    options = openOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->acceleratedTransfer()->toggle()->isChecked());
    EXPECT_TRUE(options->waitForProcessing()->toggle()->isChecked());
    app.catalogue().switchLanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(options->appBar()->title(), QStringLiteral("Upload options"));
    EXPECT_EQ(options->acceleratedTransfer()->cell()->title(), QStringLiteral("Accelerated transfer"));
    EXPECT_EQ(options->waitForProcessing()->cell()->title(), QStringLiteral("Wait for Apple's processing"));

    // Off again: stored, and the next upload is the sequential one.
    options->acceleratedTransfer()->toggle()->setChecked(false);
    options->waitForProcessing()->toggle()->setChecked(false);
    EXPECT_EQ(app.storedPreference(QStringLiteral("accelerated_transfer")), QStringLiteral("false"));
    EXPECT_EQ(app.storedPreference(QStringLiteral("wait_for_processing")), QStringLiteral("false"));
    EXPECT_TRUE(uploadLog(33).filter(app.tr("accelerated_transfer_line")).isEmpty());
    qunsetenv("XDG_DATA_HOME");
}

// Every message of the screen stands in one place, whoever sends it: above the support button and the
// legal lines, which stay readable, and clear of the version row the update check answers.
TEST_F(SettingsScreenTest, EveryMessageStandsInOnePlaceAboveTheFooter) {
    SettingsScreen& screen = openSettings();
    app.launcher.openableSchemes = {};
    int checks = 0;
    QObject::connect(&updates().checker(), &UpdateChecker::checkFinished, [&] { ++checks; });
    for (const QSize size : {QSize(640, 600), QSize(980, 760), QSize(700, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        resizeWindow(screen, size);
        QList<QRect> places;
        const auto shown = [&](const char* what) {
            QCoreApplication::processEvents();
            ui::SnackBar* bar = ui::SnackBar::current(&app.window());
            EXPECT_NE(bar, nullptr) << what;
            if (bar != nullptr) {
                places << bar->geometry();
                bar->dismiss();
            }
        };
        const int before = checks;
        tapVersionRow(screen); // "already the latest version"
        ASSERT_TRUE(waitUntil([&] { return checks == before + 1; }));
        shown("update check");
        QTest::mouseClick(screen.supportButton(), Qt::LeftButton); // the number was copied
        shown("support");
        ASSERT_EQ(places.size(), 2);
        EXPECT_EQ(places[0].bottom(), places[1].bottom());
        EXPECT_EQ(places[0].center().x(), places[1].center().x());
        const auto inWindow = [&](const QWidget* widget) {
            return QRect(widget->mapTo(&app.window(), QPoint(0, 0)), widget->size());
        };
        for (const QWidget* kept :
             std::initializer_list<const QWidget*>{screen.supportButton(), screen.copyrightLabel(),
                                                   screen.disclaimerLabel(), screen.versionRow()}) {
            for (const QRect& place : places) {
                EXPECT_FALSE(place.intersects(inWindow(kept))) << kept->objectName().toStdString();
            }
        }
        EXPECT_TRUE(app.window().rect().contains(places[0]) && app.window().rect().contains(places[1]));
        app.clock.advance(SettingsScreen::kSpinStopDelayMs);
    }
}
