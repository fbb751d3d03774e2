/*
 * Checks what the toast helper hands to its presenter, with a recording presenter in place of the
 * desktop and a hand-moved clock in place of real time. Toasts reach the presenter only once init
 * has been called. Each recorded toast carries a tag built from the clock's milliseconds, which
 * the tests read back from the shared list.
 */
#include "core/notify/ToastUtil.h"
#include "core/platform/ToastPresenter.h"
#include "support/ManualClock.h"
#include "support/RecordingToastPresenter.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

using testing_support::u;

namespace {

using testing_support::RecordingToastPresenter;
using Presented = RecordingToastPresenter::Toast;

class ToastUtilTest : public testing::Test {
protected:
    ToastUtil makeToasts() { return ToastUtil(std::make_unique<RecordingToastPresenter>(presented), &clock); }

    // The presenter moves into the ToastUtil, so its records go to this list, which outlives the
    // ToastUtil local to a test body.
    std::vector<Presented> presented;
    testing_support::ManualClock clock{QDateTime::fromMSecsSinceEpoch(1700000000123)};
};

TEST_F(ToastUtilTest, BeforeInitOnlyPrintsTheConsoleLine) {
    ToastUtil toasts = makeToasts();
    testing::internal::CaptureStdout();
    toasts.show("Press again to exit");
    EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStdout()),
              u("ToastUtil 未初始化！请在 main 中调用 ToastUtil.init()\n"));
    EXPECT_TRUE(presented.empty());
}

TEST_F(ToastUtilTest, HandsTheToastToThePlatformUnderTheApplicationId) {
    ToastUtil toasts = makeToasts();
    toasts.init("Brenlow", "com.tavrik.brenlow");
    EXPECT_EQ(toasts.appName(), "Brenlow");
    toasts.show("x < y");

    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].tag, "toast-1700000000123");
    EXPECT_EQ(presented[0].appId, "com.tavrik.brenlow");
    EXPECT_EQ(presented[0].title, u("提示")); // in both languages
    EXPECT_EQ(presented[0].body, "x < y");
}

TEST_F(ToastUtilTest, TagsFollowTheMillisecond) {
    ToastUtil toasts = makeToasts();
    toasts.init("Brenlow", "com.tavrik.brenlow");
    toasts.show("one");
    toasts.show("two"); // same millisecond
    clock.advance(1);
    toasts.show("three");
    ASSERT_EQ(presented.size(), 3u);
    // The tag holds the time and no counter, so two toasts in one millisecond share it, yet both
    // are presented.
    EXPECT_EQ(presented[0].tag, presented[1].tag);
    EXPECT_EQ(presented[2].tag, "toast-1700000000124");
}

TEST(ToastUtilClock, DefaultsToMillisecondsSinceTheEpoch) {
    std::vector<Presented> presented;
    ToastUtil toasts(std::make_unique<RecordingToastPresenter>(presented));
    toasts.init("Brenlow", "com.tavrik.brenlow");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    toasts.show("now");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(presented.size(), 1u);
    ASSERT_TRUE(presented[0].tag.startsWith("toast-"));
    // Skips the six characters of "toast-"; text that is no number would parse as 0 and fall below
    // before.
    const qint64 stamp = presented[0].tag.mid(6).toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(ToastUtilInstance, IsWhatStartUpInstalled) {
    ToastUtil toasts(nullptr);
    ToastUtil::install(&toasts);
    EXPECT_EQ(ToastUtil::instance(), &toasts);
    // Clears the installed pointer before the local toasts goes out of scope, so later tests
    // cannot reach a dead object.
    ToastUtil::install(nullptr);
    EXPECT_EQ(ToastUtil::instance(), nullptr);
}

} // namespace
