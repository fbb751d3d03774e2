/*
 * Checks how feedback text becomes a mailto address and how that address reaches the mail client.
 * Python's urllib serves as a second encoder: the same table of texts goes through it and through
 * the C++ code, and the results must agree character for character. The other tests pin the
 * subject, body and encoding with literal values, then drive the opening step against a fake
 * launcher that records what it was asked and told to open.
 */
#include "core/contact/FeedbackMail.h"

#include "support/FakeLauncher.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using testing_support::FakeLauncher;

namespace {

const QString mailbox = QStringLiteral("support@brenlow.app");

struct FeedbackCase {
    const char* name;
    const char* category;
    const char* description;
};

// Python and the C++ loop both walk this table in order, so row i here is line i of the script's
// output. A new row needs no other change.
const FeedbackCase feedbackCases[] = {
    {"EmptyDescription", "建议", ""},
    {"EnglishIssue", "Issue", "Upload stops at the second step"},
    {"LineBreaksAndOuterWhiteSpace", "问题", " \t 第一行\n第二行\r\n\t第三行  \n\n"},
    {"ReservedCharacters", "Suggestion", "a&b=c?d#e+f%g/h:i@j;k,l$m[n]o{p}q|r\\s^t`u\"v<w>x"},
    {"CharactersThatStay", "建议", "-_.!~*'() AZaz09"},
    {"MultiByteText", "Issue", "\u3000emoji 🚀, ümlaut, 中文\u3000"},
};

// The same address made by Python's own percent-encoder, with the same characters left as they are.
QStringList addressesFromPython() {
    QJsonArray cases;
    for (const FeedbackCase& c : feedbackCases) {
        // The texts travel as JSON on standard input, so line breaks, quotes and backslashes in a
        // description need no shell or script escaping.
        cases.append(QJsonArray{mailbox, QString::fromUtf8(c.category), QString::fromUtf8(c.description)});
    }
    const QString script = QStringLiteral(R"py(
import json, sys
from urllib.parse import quote
for mailbox, category, description in json.load(sys.stdin):
    subject = "ipa上传工具使用反馈 - " + category
    body = "分类：" + category + "\n描述：\n" + description.strip() + "\n    "
    safe = "-_.!~*'()"
    print("mailto:" + mailbox + "?subject=" + quote(subject, safe=safe) + "&body=" + quote(body, safe=safe))
)py");
    const QByteArray output =
        testing_support::runPython(script, {}, QJsonDocument(cases).toJson(QJsonDocument::Compact));
    // Splitting on line breaks is sound because those inside a description are already %0A; what
    // remains is the one print adds after each address.
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(FeedbackMail, AddressMatchesAnIndependentEncoderAndSurvivesQUrl) {
    const QStringList expected = addressesFromPython();
    // ASSERT rather than EXPECT: a failed script yields too few addresses, and the loop below
    // would index past the end of the list.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(std::size(feedbackCases)));
    for (std::size_t i = 0; i < std::size(feedbackCases); ++i) {
        const FeedbackCase& c = feedbackCases[i];
        SCOPED_TRACE(c.name);
        const QString address =
            feedback::mailAddress(mailbox, QString::fromUtf8(c.category), QString::fromUtf8(c.description));
        EXPECT_EQ(address, expected[static_cast<qsizetype>(i)]);
        // The launcher takes a QUrl: it must hand the same bytes on.
        EXPECT_EQ(QUrl(address, QUrl::StrictMode).toString(QUrl::FullyEncoded), address);
    }
}

TEST(FeedbackMail, SubjectAndBodyTakeTheCategoryAndTheTrimmedDescription) {
    EXPECT_EQ(feedback::subject(QStringLiteral("Issue")), QStringLiteral("ipa上传工具使用反馈 - Issue"));
    EXPECT_TRUE(feedback::percentEncode(feedback::subject(QStringLiteral("Issue")))
                    .startsWith(QStringLiteral("ipa%E4%B8%8A%E4%BC%A0")));
    // A space must become %20, not the plus sign of form encoding.
    EXPECT_TRUE(feedback::percentEncode(feedback::subject(QStringLiteral("Issue"))).endsWith("%20-%20Issue"));
    // An empty description is not refused: the closing line follows the heading directly.
    EXPECT_EQ(feedback::body(QStringLiteral("建议"), QString()),
              QStringLiteral("分类：建议\n描述：\n\n    "));
    // Trimming touches the outer ends alone: "  a\nb \n" becomes "a\nb", and the inner break
    // stays.
    EXPECT_EQ(feedback::body(QStringLiteral("问题"), QStringLiteral("  a\nb \n")),
              QStringLiteral("分类：问题\n描述：\na\nb\n    "));
    EXPECT_EQ(feedback::percentEncode(QStringLiteral("a\nb c")), QStringLiteral("a%0Ab%20c"));
    EXPECT_EQ(feedback::percentEncode(QStringLiteral("é")), QStringLiteral("%C3%A9"));
}

TEST(FeedbackMail, OpensTheMailClientOnlyWhenTheSystemHasOne) {
    const QString address = feedback::mailAddress(mailbox, QStringLiteral("Issue"), QStringLiteral("x"));
    struct Case {
        const char* name;
        bool mailClient;
        bool openSucceeds;
        bool handedOver;
    };
    // NoMailClient keeps openSucceeds true, so its false result can come from the scheme check
    // alone and not from a failed open.
    const Case cases[] = {
        {"NoMailClient", false, true, false},
        {"MailClient", true, true, true},
        {"MailClientFailsToStart", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLauncher launcher;
        if (c.mailClient) {
            launcher.openableSchemes.insert(QStringLiteral("mailto"));
        }
        launcher.openOutcome = {c.openSucceeds, QStringLiteral("cannot start")};
        EXPECT_EQ(feedback::openMail(launcher, address), c.handedOver);
        EXPECT_EQ(launcher.asked, QStringList{address});
        // A failed start is still recorded as an attempt, so MailClientFailsToStart expects one
        // entry although openMail returns false.
        EXPECT_EQ(launcher.opened,
                  c.mailClient ? QStringList{QStringLiteral("address ") + address} : QStringList{});
    }
}
