#pragma once

#include <QString>

#include <cstdint>

// What one completed upload operation shows: the speed since the transfer began and the time left.
struct TransferFigures {
    QString speed;
    QString remaining;
};

// The figures and the step-log line of one progress report.
struct TransferReport {
    std::int64_t done = 0;
    std::int64_t total = 0;
    TransferFigures figures;
    QString line;
};

// offset: bytes of earlier files of the run; fileDone: bytes of the current file sent so far;
// startMs and nowMs: milliseconds since the epoch.
TransferReport reportTransferProgress(std::int64_t offset, std::int64_t fileDone, std::int64_t total,
                                      std::int64_t startMs, std::int64_t nowMs);

TransferFigures computeTransferFigures(std::int64_t done, std::int64_t total, std::int64_t elapsedMs);
// Binary units: "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", "1.0 GB".
QString formatByteRate(std::int64_t bytes);
// "59秒", "1分", "2分5秒" (no hours).
QString formatRemaining(std::int64_t seconds);
// "上传进度 50.0% (5.00 MB / 10.00 MB)"
QString progressLine(std::int64_t done, std::int64_t total);
