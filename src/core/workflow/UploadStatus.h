#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// Which action area the home screen shows. `selected` only colours the IPA button once an IPA is
// chosen; the status never takes it.
enum class UploadState { normal, selected, handling, uploading, success, fail };

// The catalogue key of a state's label and its two button colours (0xAARRGGBB).
struct UploadStateStyle {
    const char* labelKey;
    std::uint32_t background;
    std::uint32_t foreground;
};
UploadStateStyle styleOf(UploadState state);

// What the action area shows; always replaced as a whole.
struct UploadStatus {
    UploadState state = UploadState::normal;
    std::int64_t done = 0;
    std::int64_t total = 0;
    QString speedText = QStringLiteral("N/A");
    QString remainingText = QStringLiteral("N/A");

    bool operator==(const UploadStatus&) const = default;
};
Q_DECLARE_METATYPE(UploadStatus)

// A status with empty speed and remaining texts unless they are given.
UploadStatus statusOf(UploadState state, std::int64_t done, std::int64_t total, QString speed = {},
                      QString remaining = {});
