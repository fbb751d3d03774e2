// The screens that hold a web view, against the sandbox's pages: the terms and privacy rows (and every
// row's handler, each acting on its own value only), the page title in the app bar, and the message
// with its way out when a page cannot load. Built as a binary of its own: Qt WebEngine needs
// sanitizer options that the other widget tests do without.

#include "gui/settings/WebPageScreen.h"
#include "core/platform/EmbeddedBrowser.h"
#include "gui/settings/FeedbackScreen.h"
#include "gui/settings/SpinningIcon.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/DetailCell.h"
#include "settings/SettingsGuiSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

using namespace testing_support;

namespace {

class WebPageScreenTest : public SettingsFixture {
protected:
    WebPageScreen& tapRow(ui::DetailCell* row) {
        clickAt(app.window(), centreInWindow(*row));
        auto* page = topAs<WebPageScreen>();
        EXPECT_NE(page, nullptr);
        return *page;
    }

    // Waits until the page has finished loading (well or not).
    static bool waitForLoad(WebPageScreen& page) {
        bool finished = false;
        if (!waitUntil(
                [&] { return page.view() != nullptr || page.phase() == WebPageScreen::Phase::Failed; })) {
            return false;
        }
        if (page.view() == nullptr) {
            return true;
        }
        QObject::connect(page.view(), &QWebEngineView::loadFinished, [&] { finished = true; });
        return waitUntil([&] { return finished || page.phase() == WebPageScreen::Phase::Failed; }, 60000);
    }

    QString site() const { return app.sandbox.addresses.productSite.toString(); }
};

// An address on which nothing listens.
QUrl unreachableAddress() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/terms.html").arg(port));
}

} // namespace

TEST_F(WebPageScreenTest, EachRowActsOnlyOnItsOwnValue) {
    SettingsScreen& screen = openSettings();
    int checks = 0;
    QObject::connect(&updates().checker(), &UpdateChecker::checkFinished, [&] { ++checks; });
    struct Row {
        QString value;
        std::function<void(const QVariant&)> handler;
    };
    const Row rows[] = {
        {QStringLiteral("feedback"), [&](const QVariant& v) { screen.onFeedbackRow(v); }},
        {QStringLiteral("terms"), [&](const QVariant& v) { screen.onTermsRow(v); }},
        {QStringLiteral("privacy"), [&](const QVariant& v) { screen.onPrivacyRow(v); }},
        {QStringLiteral("checkVersion"), [&](const QVariant& v) { screen.onVersionRow(v); }},
    };
    // The cells hand their own values to their own handlers.
    EXPECT_EQ(screen.feedbackRow()->value(), rows[0].value);
    EXPECT_EQ(screen.termsRow()->value(), rows[1].value);
    EXPECT_EQ(screen.privacyRow()->value(), rows[2].value);
    EXPECT_EQ(screen.versionRow()->value(), rows[3].value);

    const QStringList values{QStringLiteral("feedback"), QStringLiteral("terms"),
                             QStringLiteral("privacy"),  QStringLiteral("checkVersion"),
                             QStringLiteral("other"),    QString()};
    for (const Row& row : rows) {
        for (const QString& value : values) {
            SCOPED_TRACE((row.value + QStringLiteral(" handler given ") + value).toStdString());
            const int checksBefore = checks;
            row.handler(value);
            if (value != row.value) {
                EXPECT_EQ(stack().top(), &screen);
                EXPECT_FALSE(screen.refreshIcon()->isSpinning());
                QCoreApplication::processEvents();
                EXPECT_EQ(checks, checksBefore);
                continue;
            }
            if (value == QLatin1String("feedback")) {
                EXPECT_NE(topAs<FeedbackScreen>(), nullptr);
            } else if (value == QLatin1String("terms") || value == QLatin1String("privacy")) {
                ASSERT_NE(topAs<WebPageScreen>(), nullptr);
                EXPECT_EQ(topAs<WebPageScreen>()->address().toString(),
                          site() + QLatin1Char('/') + value + ".html");
            } else {
                EXPECT_EQ(stack().top(), &screen);
                EXPECT_TRUE(screen.refreshIcon()->isSpinning());
                EXPECT_TRUE(waitUntil([&] { return checks == checksBefore + 1; }));
                app.clock.advance(SettingsScreen::kSpinStopDelayMs);
                EXPECT_FALSE(screen.refreshIcon()->isSpinning());
            }
            if (stack().top() != &screen) {
                stack().requestBack();
                EXPECT_EQ(stack().top(), &screen);
            }
        }
    }
}

TEST_F(WebPageScreenTest, TheSitesOwnPagesComeInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        QString terms;
        QString privacy;
    };
    const Case cases[] = {
        {"zh", u("用户协议"), u("隐私政策")},
        {"en", u("Terms of Service"), u("Privacy Policy")},
        {"zh", u("用户协议"), u("隐私政策")},
    };
    SettingsScreen& settings = openSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        app.catalogue().switchLanguage(QString::fromLatin1(c.language));
        const std::pair<ui::DetailCell*, QString> rows[] = {{settings.termsRow(), c.terms},
                                                            {settings.privacyRow(), c.privacy}};
        for (const auto& [row, title] : rows) {
            WebPageScreen& page = tapRow(row);
            ASSERT_TRUE(waitUntil([&] { return !page.pageTitle().isEmpty(); }, 60000));
            EXPECT_EQ(page.appBar()->title(), title);
            stack().requestBack();
            ASSERT_EQ(stack().top(), &settings);
        }
    }
}

TEST_F(WebPageScreenTest, TermsPageTitleReplacesTheLoadingTitle) {
    app.sandbox.server.setTermsPage(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<title>Brenlow 用户协议</title></head><body><p>Terms.</p></body></html>");
    SettingsScreen& settings = openSettings();
    WebPageScreen& page = tapRow(settings.termsRow());
    EXPECT_EQ(page.appBar()->title(), u("加载中..."));
    EXPECT_TRUE(page.appBar()->backButton()->isVisible());
    EXPECT_EQ(page.address().toString(), site() + "/terms.html");
    ASSERT_TRUE(waitUntil([&] { return !page.pageTitle().isEmpty(); }, 60000));
    EXPECT_EQ(page.pageTitle(), u("Brenlow 用户协议"));
    EXPECT_EQ(page.appBar()->title(), u("Brenlow 用户协议"));
    EXPECT_EQ(page.phase(), WebPageScreen::Phase::Showing);
    EXPECT_TRUE(page.view()->isVisible());

    // Back closes it.
    QTest::mouseClick(page.appBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(stack().top(), &settings);
}

TEST_F(WebPageScreenTest, APageWithoutATitleLeavesTheLoadingTitle) {
    app.sandbox.server.setPrivacyPage("<!DOCTYPE html><html><body><p>No title here.</p></body></html>");
    SettingsScreen& settings = openSettings();
    WebPageScreen& page = tapRow(settings.privacyRow());
    ASSERT_TRUE(waitForLoad(page));
    waitUntil([] { return false; }, 300); // late title reports, if any
    EXPECT_EQ(page.phase(), WebPageScreen::Phase::Showing);
    EXPECT_EQ(page.pageTitle(), QString());
    EXPECT_EQ(page.appBar()->title(), u("加载中..."));
}

TEST_F(WebPageScreenTest, ALongTitleIsCutOffInsteadOfWideningTheWindow) {
    const QString longTitle = QStringLiteral("Brenlow Terms of Service ").repeated(12).trimmed();
    app.sandbox.server.setTermsPage("<html><head><title>" + longTitle.toStdString() +
                                    "</title></head></html>");
    SettingsScreen& settings = openSettings();
    const int width = app.window().width();
    WebPageScreen& page = tapRow(settings.termsRow());
    ASSERT_TRUE(waitUntil([&] { return !page.pageTitle().isEmpty(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page.appBar()->title(), longTitle);
    EXPECT_TRUE(page.appBar()->shownTitle().endsWith(QChar(0x2026)));
    EXPECT_LT(page.appBar()->shownTitle().size(), longTitle.size());
    EXPECT_EQ(app.window().width(), width);
}

TEST_F(WebPageScreenTest, APageThatCannotLoadSaysSoAndOffersTheSystemBrowser) {
    openSettings();
    const QUrl address = unreachableAddress();
    auto* page = new WebPageScreen(address, app.catalogue(), app.launcher);
    stack().push(page);
    ASSERT_TRUE(waitUntil([&] { return page->phase() == WebPageScreen::Phase::Failed; }, 60000));
    EXPECT_EQ(page->appBar()->title(), u("加载中..."));
    EXPECT_TRUE(page->failureMessage()->isVisible());
    EXPECT_EQ(page->failureMessage()->text(), u("页面无法加载"));
    EXPECT_EQ(page->openInBrowserButton()->text(), u("在浏览器中打开"));
    app.catalogue().switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(page->failureMessage()->text(), "The page could not be loaded");
    EXPECT_EQ(page->openInBrowserButton()->text(), "Open in browser");

    struct Case {
        LaunchOutcome outcome;
        QString snack;
    };
    for (const Case& c : {Case{{true, {}}, {}}, Case{{false, "no browser"}, "no browser"}}) {
        app.launcher.openOutcome = c.outcome;
        app.launcher.opened.clear();
        QTest::mouseClick(page->openInBrowserButton(), Qt::LeftButton);
        EXPECT_EQ(app.launcher.opened, QStringList{QStringLiteral("address ") + address.toString()});
        EXPECT_EQ(snackText(), c.snack);
    }
    stack().requestBack();
    EXPECT_NE(topAs<SettingsScreen>(), nullptr);
}

TEST_F(WebPageScreenTest, WhereTheBrowserCannotStartItIsNotStartedAndTheSystemBrowserIsOffered) {
    // As root, Chromium ends the whole process unless its sandbox is off: the screen must know first.
    const QByteArray sandboxOff = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const std::optional<QString> obstacle = embeddedBrowserObstacle();
    if (!obstacle) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandboxOff);
        GTEST_SKIP() << "nothing stops the embedded browser for this user";
    }
    SettingsScreen& settings = openSettings();
    WebPageScreen& page = tapRow(settings.termsRow());
    QCoreApplication::processEvents();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandboxOff);
    EXPECT_EQ(page.phase(), WebPageScreen::Phase::Failed);
    EXPECT_EQ(page.view(), nullptr);
    EXPECT_TRUE(page.failureReason()->isVisible());
    EXPECT_EQ(page.failureReason()->text(), *obstacle);
    QTest::mouseClick(page.openInBrowserButton(), Qt::LeftButton);
    EXPECT_EQ(app.launcher.opened,
              QStringList{QStringLiteral("address ") + site() + QStringLiteral("/terms.html")});
}
