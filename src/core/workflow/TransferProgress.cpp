/*
 * Computes what an upload shows of its progress: bytes done, speed, time left and the line for the
 * log. reportTransferProgress adds the finished files' bytes to the current file's and passes the
 * sum to the other functions, which keep no state, so each report rests on its arguments alone.
 */
#include "core/workflow/TransferProgress.h"

#include <cmath>

TransferReport reportTransferProgress(std::int64_t offset, std::int64_t fileDone, std::int64_t total,
                                      std::int64_t startMs, std::int64_t nowMs) {
    TransferReport report;
    report.done = offset + fileDone;
    report.total = total;
    report.figures = computeTransferFigures(report.done, total, nowMs - startMs);
    report.line = progressLine(report.done, total);
    return report;
}

TransferFigures computeTransferFigures(std::int64_t done, std::int64_t total, std::int64_t elapsedMs) {
    // Without elapsed time or bytes there is no rate to divide by, so a placeholder is shown.
    if (elapsedMs < 1 || done == 0) {
        return {QStringLiteral("0 B/s"), QStringLiteral("计算中...")};
    }
    // The rate is the average since the start. For 1,048,576 of 3,145,728 bytes in 1,024 ms it is
    // 1,024 bytes per ms, shown as "1000.0 KB/s"; the remaining 2,097,152 bytes take 2.048 s,
    // rounded up to 3.
    const double rate = static_cast<double>(done) / static_cast<double>(elapsedMs); // bytes per millisecond
    const auto perSecond = static_cast<std::int64_t>(std::llround(rate * 1000.0));
    const auto secondsLeft =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(total - done) / rate / 1000.0));
    return {formatByteRate(perSecond) + QStringLiteral("/s"), formatRemaining(secondsLeft)};
}

QString formatByteRate(std::int64_t bytes) {
    constexpr double kb = 1024.0;
    constexpr double mb = 1024.0 * 1024.0;
    constexpr double gb = 1024.0 * 1024.0 * 1024.0;
    const auto value = static_cast<double>(bytes);
    // The unit is chosen before rounding, so 1,048,575 bytes still show as "1024.0 KB".
    if (value < kb) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (value < mb) {
        return QString::number(value / kb, 'f', 1) + QStringLiteral(" KB");
    }
    if (value < gb) {
        return QString::number(value / mb, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(value / gb, 'f', 1) + QStringLiteral(" GB");
}

QString formatRemaining(std::int64_t seconds) {
    if (seconds < 60) {
        return QString::number(seconds) + QStringLiteral("秒");
    }
    const std::int64_t minutes = seconds / 60;
    const std::int64_t rest = seconds % 60;
    // Whole minutes drop the seconds: 120 gives "2分".
    return rest == 0 ? QString::number(minutes) + QStringLiteral("分")
                     : QString::number(minutes) + QStringLiteral("分") + QString::number(rest) +
                           QStringLiteral("秒");
}

QString progressLine(std::int64_t done, std::int64_t total) {
    constexpr double mb = 1024.0 * 1024.0;
    // total is the divisor, so callers need one above zero.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return QStringLiteral("上传进度 %1% (%2 MB / %3 MB)")
        .arg(QString::number(percent, 'f', 1), QString::number(static_cast<double>(done) / mb, 'f', 2),
             QString::number(static_cast<double>(total) / mb, 'f', 2));
}
