#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

// One retry about to happen: the part (its 1-based position among the file's operations), the attempt
// it is about to make (2 for the first retry), the attempts allowed in all, why the last one failed and
// how long the transfer waits first.
struct PartRetry {
    int part = 0;
    int attempt = 0;
    int attempts = 0;
    QString reason;
    std::chrono::milliseconds wait{0};
};

// (offset, bytes) of each range as it has been read from the file, before it is sent.
using RangeObserver = std::function<void(qint64 offset, const QByteArray& bytes)>;

// What a transfer reports while it sends one file; each may be empty.
struct TransferEvents {
    // Bytes of this file sent so far, counting the bytes written of the parts in flight, but never the
    // whole file before every part is answered (only a transfer that follows the bytes of its parts
    // reports this).
    std::function<void(qint64 sent)> onBytes;
    // An operation (by its index in the file's list) was answered 200 or 201: `answered` is the bytes of
    // this file's answered parts, `sha256` that of the bytes this part carried (lower-case hex; empty
    // from a transfer that does not resume).
    std::function<void(int index, qint64 answered, const QString& sha256)> onPartDone;
    std::function<void(const PartRetry&)> onRetry;
    RangeObserver onRangeRead;
};
