#include "core/contact/SupportContact.h"

#include "support/FakeLauncher.h"

#include <gtest/gtest.h>

#include <functional>

using testing_support::FakeLauncher;

namespace {

const QString number = QStringLiteral("3586402917");
const QUrl downloadPage(QStringLiteral("https://im.qq.com/pcqq/index.shtml"));
const QString chat = QStringLiteral("mqqwpa://im/chat?chat_type=wpa&uin=3586402917&version=1&src_type=web");
const QString page = downloadPage.toString(QUrl::FullyEncoded);

// What the settings screen would have shown.
struct Screen {
    QStringList clipboard;
    QStringList snackBars; // "text | action"
    QStringList messages;
    std::function<void()> action;

    support::SupportContact::Views views() {
        return {[this](const QString& text) { clipboard << text; },
                [this](const QString& text, const QString& actionLabel, std::function<void()> run) {
                    snackBars << text + QStringLiteral(" | ") + actionLabel;
                    action = std::move(run);
                },
                [this](const QString& text) { messages << text; }};
    }
};

} // namespace

TEST(SupportContact, ChatAddressCarriesTheNumber) {
    EXPECT_EQ(support::chatAddress(number).toString(QUrl::FullyEncoded), chat);
    EXPECT_EQ(support::buttonLabel(), QStringLiteral("联系客服QQ"));
}

TEST(SupportContact, PressOpensTheChatOrCopiesTheNumberAndOffersToTryAgain) {
    const QString copied = QStringLiteral("客服QQ号 3586402917 已复制，请手动打开QQ搜索添加 | 去打开");
    struct Case {
        const char* name;
        QSet<QString> schemes; // what the system can open
        support::ClientOutcome outcome;
        QStringList opened;
        bool copies;
    };
    const Case cases[] = {
        {"ClientInstalled", {"mqqwpa", "https"}, support::ClientOutcome::Opened, {"address " + chat}, false},
        {"NoClient", {"https"}, support::ClientOutcome::NotDetected, {"address " + page}, true},
        {"NothingOpens", {}, support::ClientOutcome::CannotOpen, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLauncher launcher;
        launcher.openableSchemes = c.schemes;
        EXPECT_EQ(support::openClient(launcher, number, downloadPage), c.outcome);
        EXPECT_EQ(launcher.opened, c.opened);

        launcher.opened.clear();
        Screen screen;
        support::SupportContact(launcher, number, downloadPage, screen.views()).press();
        EXPECT_EQ(launcher.opened, c.opened);
        EXPECT_EQ(screen.clipboard, c.copies ? QStringList{number} : QStringList{});
        EXPECT_EQ(screen.snackBars, c.copies ? QStringList{copied} : QStringList{});
        EXPECT_TRUE(screen.messages.isEmpty());
        if (screen.action) {
            // "去打开" tries the client again, after the button's object is gone.
            launcher.opened.clear();
            screen.action();
            EXPECT_EQ(launcher.opened, c.opened);
            EXPECT_EQ(screen.clipboard.size(), 1);
        }
    }
}

TEST(SupportContact, LauncherFailureGoesToTheMessageHandlerAndLeavesTheClipboardAlone) {
    for (const QString& scheme : {QStringLiteral("mqqwpa"), QStringLiteral("https")}) {
        SCOPED_TRACE(scheme.toStdString());
        FakeLauncher launcher;
        launcher.openableSchemes = {scheme};
        launcher.openOutcome = {false, QStringLiteral("xdg-open is missing")};
        EXPECT_THROW(support::openClient(launcher, number, downloadPage), support::LaunchError);

        Screen screen;
        support::SupportContact(launcher, number, downloadPage, screen.views()).press();
        EXPECT_EQ(screen.messages, QStringList{QStringLiteral("xdg-open is missing")});
        EXPECT_TRUE(screen.clipboard.isEmpty());
        EXPECT_TRUE(screen.snackBars.isEmpty());
    }
}

TEST(SupportContact, TheSnackBarActionIgnoresFailures) {
    FakeLauncher launcher;
    Screen screen;
    support::SupportContact(launcher, number, downloadPage, screen.views()).press();
    ASSERT_TRUE(screen.action);
    launcher.openableSchemes = {QStringLiteral("mqqwpa")};
    launcher.openOutcome = {false, QStringLiteral("broken")};
    EXPECT_NO_THROW(screen.action());
    EXPECT_EQ(launcher.opened, QStringList{"address " + chat});
    EXPECT_TRUE(screen.messages.isEmpty());
}
