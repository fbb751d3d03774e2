// The feedback composer as a person uses it: opened from the settings screen, a category and a
// description chosen and typed, Send handing the mail address to the launcher (compared with Python's
// own percent-encoder), and the message when there is no mail client.

#include "gui/settings/FeedbackScreen.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/DetailCell.h"
#include "settings/SettingsGuiSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace testing_support;

namespace {

// Adds the way into the feedback screen to the settings fixture, so each test reaches it by a real
// click on the settings row rather than by building the screen itself.
class FeedbackScreenTest : public SettingsFixture {
protected:
    FeedbackScreen& openFeedback() {
        SettingsScreen& settings = openSettings();
        clickAt(app.window(), centreInWindow(*settings.feedbackRow()));
        auto* screen = topAs<FeedbackScreen>();
        EXPECT_NE(screen, nullptr);
        return *screen;
    }

    // Read from the sandbox's addresses, so the expectations follow whatever mailbox the app under
    // test was given.
    QString mailbox() const { return app.sandbox.addresses.supportMailbox; }
};

// The address Python's urllib makes of the same texts, with the same characters left as they are.
QString addressFromPython(const QString& mailbox, const QString& category, const QString& description) {
    const QString script = QStringLiteral(R"py(
import json, sys
from urllib.parse import quote
mailbox, category, description = json.load(sys.stdin)
subject = "ipa上传工具使用反馈 - " + category
body = "分类：" + category + "\n描述：\n" + description.strip() + "\n    "
safe = "-_.!~*'()"
print("mailto:" + mailbox + "?subject=" + quote(subject, safe=safe) + "&body=" + quote(body, safe=safe))
)py");
    // The order of the array matters: the script unpacks it by position into mailbox, category and
    // description.
    const QJsonArray input{mailbox, category, description};
    // Trimming removes the line break that print adds. It can't eat into the address, whose
    // closing four spaces are already encoded as %20%20%20%20.
    return QString::fromUtf8(runPython(script, {}, QJsonDocument(input).toJson(QJsonDocument::Compact)))
        .trimmed();
}

} // namespace

TEST_F(FeedbackScreenTest, OpensWithSuggestionChosenAnEmptyDescriptionAndTheMailboxInTheHeading) {
    FeedbackScreen& screen = openFeedback();
    EXPECT_TRUE(screen.suggestionOption()->isChecked());
    EXPECT_FALSE(screen.issueOption()->isChecked());
    EXPECT_EQ(screen.category(), u("建议"));
    EXPECT_TRUE(screen.descriptionField()->toPlainText().isEmpty());
    // Starting in Chinese is part of what is checked here: no language is switched before these
    // texts are read.
    EXPECT_EQ(screen.descriptionHeading()->text(), u("描述（反馈邮箱：") + mailbox() + u("）"));
    EXPECT_EQ(screen.descriptionField()->placeholderText(), u("请详细描述您的问题或建议..."));
    // The two options share the row equally.
    EXPECT_NEAR(screen.issueOption()->width(), screen.suggestionOption()->width(), 1);
    // The floating button sits over the bottom right of the screen.
    const QRect send(screen.sendButton()->mapTo(&screen, QPoint()), screen.sendButton()->size());
    EXPECT_TRUE(screen.rect().contains(send));
    EXPECT_GT(send.center().x(), screen.width() / 2);
    EXPECT_GT(send.center().y(), screen.height() / 2);
    EXPECT_FALSE(screen.sendButton()->icon().isNull());
}

TEST_F(FeedbackScreenTest, SendHandsTheMailAddressToTheLauncherAndKeepsTheText) {
    // The fake launcher must list mailto as openable, or Send would end in the message for a
    // missing mail client and record nothing as opened.
    app.launcher.openableSchemes = {QStringLiteral("mailto")};
    FeedbackScreen& screen = openFeedback();
    struct Case {
        const char* name;
        const char* language;
        bool issue;
        QString description;
        QString category;
    };
    // The category sent is the label in the current language, so the same suggestion option gives
    // 建议 in the first row and Suggestion in the third. In that third row & becomes %26, = becomes
    // %3D, # becomes %23 and % becomes %25, while the brackets and the exclamation mark stay; the
    // last line break is trimmed away.
    const Case cases[] = {
        {"Chinese suggestion", "zh", false, u("  上传到一半断了\n请看看  "), u("建议")},
        {"English issue, empty description", "en", true, QString(), u("Issue")},
        {"line breaks and symbols", "en", false, u("a & b = c?\n#1 100% (ok)!\n"), u("Suggestion")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen stays open across the cases, so the language, choice and text are all set
        // anew on top of what the previous case left.
        app.catalogue().switchLanguage(QString::fromLatin1(c.language));
        QTest::mouseClick(c.issue ? screen.issueOption() : screen.suggestionOption(), Qt::LeftButton);
        screen.descriptionField()->setPlainText(c.description);
        EXPECT_EQ(screen.category(), c.category);
        // The launcher's record grows with each send; without clearing it, the second case would
        // also see the first one's two entries.
        app.launcher.opened.clear();

        QTest::mouseClick(screen.sendButton(), Qt::LeftButton);
        QTest::mouseClick(screen.sendButton(), Qt::LeftButton); // twice opens twice
        const QString expected = addressFromPython(mailbox(), c.category, c.description);
        EXPECT_EQ(app.launcher.opened, QStringList({QStringLiteral("address ") + expected,
                                                    QStringLiteral("address ") + expected}));
        // Compared with the untrimmed text: trimming applies to the address, and the field keeps
        // its outer spaces and line breaks.
        EXPECT_EQ(screen.descriptionField()->toPlainText(), c.description);
        // Sending neither closes the screen nor, as the next check shows, raises a message when
        // the mail client opens.
        EXPECT_EQ(topAs<FeedbackScreen>(), &screen);
        EXPECT_EQ(ui::SnackBar::current(&app.window()), nullptr);
    }
    // The English issue's subject: the fixed Chinese prefix, then " - Issue".
    EXPECT_TRUE(addressFromPython(mailbox(), u("Issue"), {})
                    .contains(QStringLiteral("%E5%8F%8D%E9%A6%88%20-%20Issue&body=")));
}

// No scheme is made openable here, which is what stands for a system without a mail client.
TEST_F(FeedbackScreenTest, WithoutAMailClientSaysSoForFourSeconds) {
    FeedbackScreen& screen = openFeedback();
    screen.descriptionField()->setPlainText(QStringLiteral("kept"));
    QTest::mouseClick(screen.sendButton(), Qt::LeftButton);
    EXPECT_TRUE(app.launcher.opened.isEmpty());
    // One click asks the launcher once, and the empty opened list above shows that the refusal
    // stops there, with no attempt to open.
    EXPECT_EQ(app.launcher.asked.size(), 1);
    EXPECT_TRUE(app.launcher.asked.front().startsWith(QStringLiteral("mailto:") + mailbox() +
                                                      QStringLiteral("?subject=")));
    EXPECT_EQ(snackText(), u("无法打开邮件客户端，请检查系统邮件应用"));
    EXPECT_EQ(snackMs(), 4000);
    // The typed text must survive the failure, so the person can still copy it or try again.
    EXPECT_EQ(screen.descriptionField()->toPlainText(), QStringLiteral("kept"));
}

TEST_F(FeedbackScreenTest, TextsFollowALanguageSwitchAndTheChoiceStays) {
    FeedbackScreen& screen = openFeedback();
    QTest::mouseClick(screen.issueOption(), Qt::LeftButton);
    // Each entry holds a function rather than a string, so the text is read from the screen again
    // after every switch; a stored string would keep the old language. The two expected texts are
    // the Chinese one, then the English one.
    const std::vector<ShownText> texts{
        {"title", [&] { return screen.appBar()->title(); }, u("反馈建议"), u("Feedback")},
        {"category", [&] { return screen.categoryHeading()->text(); }, u("分类"), u("Category")},
        {"issue", [&] { return screen.issueOption()->text(); }, u("问题"), u("Issue")},
        {"suggestion", [&] { return screen.suggestionOption()->text(); }, u("建议"), u("Suggestion")},
        {"heading", [&] { return screen.descriptionHeading()->text(); },
         u("描述（反馈邮箱：") + mailbox() + u("）"),
         u("Description (feedback email: ") + mailbox() + u(")")},
        {"hint", [&] { return screen.descriptionField()->placeholderText(); },
         u("请详细描述您的问题或建议..."), u("Please describe your issue or suggestion in detail...")},
        {"send", [&] { return screen.sendButton()->text(); }, u("发送"), u("Send")},
        {"chosen category", [&] { return screen.category(); }, u("问题"), u("Issue")},
    };
    // English comes first because the screen opens in Chinese: that way both steps are real
    // changes, and the second proves the texts can go back as well. The option was clicked once,
    // in Chinese, yet category() must give Issue after the first step and 问题 after the second, so
    // it has to follow the language and not the label at the time of the click.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
        app.catalogue().switchLanguage(language);
        expectTexts(texts, language);
    }
    EXPECT_TRUE(screen.issueOption()->isChecked());
}
