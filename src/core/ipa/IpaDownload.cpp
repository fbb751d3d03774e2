/*
 * Picks a free path for a download and thins its progress reports to a few log lines; neither part
 * touches the download itself, and the log's only state is the last percent it wrote.
 */
#include "core/ipa/IpaDownload.h"

#include "core/platform/PrivateTempDir.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

QString newDownloadTargetPath() {
    const QString folder = privateTempDir();
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    QString path = folder + QStringLiteral("/ipa_") + stamp + QStringLiteral(".ipa");
    // Two downloads started in the same millisecond each get a file of their own.
    for (int n = 1; QFileInfo::exists(path); ++n) {
        path = folder + QStringLiteral("/ipa_%1-%2.ipa").arg(stamp).arg(n);
    }
    return path;
}

std::optional<QString> DownloadProgressLog::lineFor(qint64 received, qint64 total) {
    if (total == -1 || total <= 0) {
        return std::nullopt;
    }
    const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(total);
    const auto whole = static_cast<qint64>(std::floor(percent));
    // After a line at 12 the next is due at 42, not at 41. Rounding down keeps 99.9 at 99, so the
    // line for 100 waits for the last byte.
    const bool due =
        (lastLogged_ == -1 && whole >= 1) || (lastLogged_ > 0 && whole >= lastLogged_ + 30) || whole == 100;
    if (!due) {
        return std::nullopt;
    }
    lastLogged_ = whole;
    return QStringLiteral("%1% (%2/%3)").arg(QString::number(percent, 'f', 1)).arg(received).arg(total);
}
