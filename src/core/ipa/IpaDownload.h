#pragma once

#include <QString>

#include <optional>

// A path "ipa_<milliseconds>.ipa" in the user's private temporary folder at which nothing exists yet.
QString newDownloadTargetPath();

// Keeps the download's step log short: a line at the first whole percent, then one for every further
// 30 points or more, and always one at 100 %. Nothing when the total is unknown (-1).
class DownloadProgressLog {
public:
    // "12.3% (received/total)" when a line is due, otherwise nothing.
    std::optional<QString> lineFor(qint64 received, qint64 total);

private:
    qint64 lastLogged_ = -1;
};
