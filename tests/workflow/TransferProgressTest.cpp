/*
 * Pins down the texts and sums behind the upload's progress display: byte rates, time left, the
 * progress line, and the figures and report built from them. The tests feed fixed numbers in and
 * compare whole strings, so units, rounding and spacing all count. They share no state and may run
 * in any order.
 */
#include "core/workflow/TransferProgress.h"

#include <gtest/gtest.h>

TEST(TransferProgress, FormatsSizesTimesAndLines) {
    // The values sit on both sides of each unit step: 1048575 is one byte short of 1 MB, so it
    // stays in KB although it rounds to 1024.0.
    const std::pair<std::int64_t, const char*> rates[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {5368709120, "5.0 GB"},
    };
    for (const auto& [bytes, text] : rates) {
        EXPECT_EQ(formatByteRate(bytes), QString::fromUtf8(text)) << bytes;
    }
    // A zero part is left out, and minutes never turn into hours: 3661 = 61 * 60 + 1.
    const std::pair<std::int64_t, const char*> times[] = {
        {0, "0秒"}, {59, "59秒"}, {60, "1分"}, {125, "2分5秒"}, {3600, "60分"}, {3661, "61分1秒"},
    };
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(formatRemaining(seconds), QString::fromUtf8(text)) << seconds;
    }
    EXPECT_EQ(progressLine(5242880, 10485760), QStringLiteral("上传进度 50.0% (5.00 MB / 10.00 MB)"));
    EXPECT_EQ(progressLine(10489856, 10489856), QStringLiteral("上传进度 100.0% (10.00 MB / 10.00 MB)"));
    EXPECT_EQ(progressLine(1, 3), QStringLiteral("上传进度 33.3% (0.00 MB / 0.00 MB)"));
}

TEST(TransferProgress, SpeedIsTheAverageSinceTheStartAndTimeLeftRoundsUp) {
    struct Case {
        std::int64_t done, total, elapsedMs;
        const char* speed;
        const char* remaining;
    };
    // The fifth row: 99000 bytes left at 1000 B/s take 99 s, one minute and 39 seconds.
    const Case cases[] = {
        {0, 100, 1000, "0 B/s", "计算中..."}, // nothing sent yet
        {100, 100, 0, "0 B/s", "计算中..."},  // within the first millisecond
        {5242880, 10485760, 2000, "2.5 MB/s", "2秒"},
        {10485760, 10485760, 4000, "2.5 MB/s", "0秒"}, // done: nothing left
        {1000, 100000, 1000, "1000 B/s", "1分39秒"},
        {1, 3, 1000, "1 B/s", "2秒"},
        {3, 10, 2, "1.5 KB/s", "1秒"}, // 1500 B/s; 7 bytes left take 4.67 ms: one second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        const TransferFigures figures = computeTransferFigures(c.done, c.total, c.elapsedMs);
        EXPECT_EQ(figures.speed, QString::fromUtf8(c.speed));
        EXPECT_EQ(figures.remaining, QString::fromUtf8(c.remaining));
    }
}

TEST(TransferProgress, AReportCountsEarlierFilesThroughItsOffset) {
    // The offset is added to the bytes sent, 4096 + 5242880 = 5246976, and 2000 ms have passed:
    // about 2.5 MB/s.
    const TransferReport report = reportTransferProgress(4096, 5242880, 10489856, 1'000'000, 1'002'000);
    EXPECT_EQ(report.done, 5246976);
    EXPECT_EQ(report.total, 10489856);
    EXPECT_EQ(report.line, QStringLiteral("上传进度 50.0% (5.00 MB / 10.00 MB)"));
    EXPECT_EQ(report.figures.speed, QStringLiteral("2.5 MB/s"));
}
