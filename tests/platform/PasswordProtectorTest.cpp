/*
 * Pins down the rules for stored passwords through a fake protector. A protected value begins with
 * v1:, text without that exact prefix comes back unchanged, and a prefixed value that cannot be
 * opened yields an empty password. Failure to protect is reported differently, as nullopt.
 */
#include "core/platform/PasswordProtector.h"

#include "support/FakePasswordProtector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::u;

namespace {

// Passwords of every shape a user could type, shared with the keyring tests.
std::vector<QString> samplePasswords() {
    // The last sample begins with the prefix itself: it must be sealed like other text, not
    // mistaken for a value already protected.
    return {
        u("abcd-efgh-ijkl-mnop"),
        u("пароль-密码-🔑-ümlaut"),
        QString(),
        QString(10000, QLatin1Char('x')) + u("尾"),
        u("v1:looks-protected"),
    };
}

TEST(PasswordProtector, RoundTripsEveryTextAndNeverShowsItInTheProtectedForm) {
    FakePasswordProtector protector;
    for (const QString& password : samplePasswords()) {
        const std::optional<QString> stored = protector.protect(password);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->startsWith("v1:"));
        // contains is true for an empty needle, so the empty password has to skip this check.
        if (!password.isEmpty()) {
            EXPECT_FALSE(stored->contains(password));
        }
        EXPECT_EQ(protector.unprotect(*stored), password);
    }
}

TEST(PasswordProtector, AnOlderClearTextIsTakenAsItStands) {
    FakePasswordProtector protector;
    for (const char* stored :
         {"abcd-efgh-ijkl-mnop", "", "V1:upper-case-is-no-prefix", " v1:leading-blank"}) {
        EXPECT_EQ(protector.unprotect(u(stored)), u(stored));
    }
}

TEST(PasswordProtector, AValueThatCannotBeOpenedIsAnEmptyPassword) {
    FakePasswordProtector protector;
    const QString good = *protector.protect("abcd-efgh-ijkl-mnop");
    QByteArray flipped = QByteArray::fromBase64(good.mid(3).toLatin1());
    // One changed bit leaves valid base64 of the same length, so the refusal must come from the
    // content.
    flipped[5] = char(flipped[5] ^ 0x01);
    const QString cases[] = {
        "v1:" + QString::fromLatin1(flipped.toBase64()),
        "v1:" + good.mid(3, 8), // cut short
        "v1:@@not base64@@",
        "v1:",
        good + u("密"), // non-Latin-1 tail
    };
    for (const QString& stored : cases) {
        EXPECT_EQ(protector.unprotect(stored), QString()) << stored.toStdString();
    }
    // Set after the loop, or the damaged cases would come out empty for this reason instead.
    protector.available = false; // the key cannot be reached
    EXPECT_EQ(protector.unprotect(good), QString());
}

TEST(PasswordProtector, FailsWhenThePlatformCannotProtect) {
    FakePasswordProtector protector;
    protector.available = false;
    EXPECT_EQ(protector.protect("abcd-efgh-ijkl-mnop"), std::nullopt);
}

} // namespace
