#pragma once

#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/net/JsonFwd.h"
#include "core/upload/TransferEvents.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class Translations;

// The preference that turns the accelerated transfer on in the desktop program ("true" or "false").
inline constexpr char kAcceleratedTransferPreference[] = "accelerated_transfer";

// How the accelerated transfer runs: parts in flight (a number, or chosen by measurement), retries per
// part, and whether a journal lets a later run resume.
struct AcceleratedOptions {
    static constexpr int kMaxParallel = 16;
    static constexpr int kMaxRetries = 10;
    // `parallel` for a number of parts the transfer chooses by measuring its rate, from kAutoStart up.
    static constexpr int kAuto = 0;
    static constexpr int kAutoStart = 4;

    int parallel = kAuto;
    int retries = 3;
    bool resume = true;
    // How long each measurement of the automatic choice lasts.
    std::chrono::milliseconds probeWindow{500};

    bool automatic() const { return parallel == kAuto; }
};

// Waits `delay`, then calls `done`, unless `context` is destroyed first. Qt's timer when empty.
using RetryWait =
    std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> done)>;

// The pause before retry number `retry` (1 for the first): 1 s doubled per retry, plus up to half as
// much again at random (`random` in [0, 1)) so that parts that failed together do not come back
// together; never more than 30 s.
std::chrono::milliseconds retryBackoff(int retry, double random);
// A Retry-After value, as seconds or as an HTTP date; none when absent or unreadable. Bounded to five
// minutes.
std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray& value, const QDateTime& now);

class ParallelismProbe;

// Sends the upload operations of a run's files several at a time over kept-alive HTTP/1.1
// connections, and retries a part that failed for a reason that may pass (a dropped connection, a
// stall, 5xx, 408, 429). One instance per run: its connections serve both files.
//
// `parallel` is the number of part bodies being written at once. A part gives its place up as soon as
// its last byte is written, so the next part starts on another kept-alive connection while the first
// awaits its answer: the pool holds a few connections more than that number (each connection has a
// network manager of its own). Once no part is left to start, an idle connection sends a copy of the
// part with the most bytes still to go; the first answer wins and the other request is aborted. Each
// range is read from the file as its request is written, never whole into memory. The first part
// that fails for good ends the transfer with the message the sequential transfer gives for that
// failure; the other parts stop.
class AcceleratedTransfer {
public:
    // catalogue: the language of the retry reasons and of the messages of the network client (English
    // without one).
    AcceleratedTransfer(AcceleratedOptions options, net::CancelHandle* cancel,
                        std::chrono::milliseconds stallLimit = net::kDefaultStallLimit, RetryWait wait = {},
                        std::function<QDateTime()> now = {}, const Translations* catalogue = nullptr);
    ~AcceleratedTransfer();
    AcceleratedTransfer(const AcceleratedTransfer&) = delete;
    AcceleratedTransfer& operator=(const AcceleratedTransfer&) = delete;

    // Sends every operation of one reserved file whose entry in `done` is not true (a resumed run
    // passes the parts an earlier run finished; they count as sent). The operations in uploadData are
    // normalised in place like the sequential transfer's.
    QCoro::Task<> transfer(QString path, std::optional<Json>& uploadData, std::vector<bool> done,
                           TransferEvents events);

    // The part bodies written at once now: the number asked for, or the one measured so far.
    int parallel() const;
    // Connections the transfer has opened (at most one per network manager it made).
    int connections() const { return static_cast<int>(lanes_.size()); }

private:
    struct FileState;
    class Wakeup;
    QCoro::Task<> runLane(int lane, FileState& state);
    // The SHA-256 of the bytes the answered attempt carried; none when another copy of the part was
    // answered first.
    QCoro::Task<std::optional<QString>> sendPart(QNetworkAccessManager& manager, FileState& state, int index);
    QNetworkAccessManager& lane(int index);

    AcceleratedOptions options_;
    net::CancelHandle stop_; // ends every lane: the run was cancelled or a part failed for good
    std::chrono::milliseconds stallLimit_;
    RetryWait wait_;
    std::function<QDateTime()> now_;
    const Translations* catalogue_;
    std::vector<std::unique_ptr<QNetworkAccessManager>> lanes_;
    std::unique_ptr<Wakeup> wakeup_;          // lanes waiting for a place or for work
    std::unique_ptr<ParallelismProbe> probe_; // when the number is chosen by measurement
    int bodies_ = 0;                          // part bodies being written
    int failures_ = 0;                        // attempts that failed over the run
    int failuresSeen_ = 0;                    // by the measurement
    QElapsedTimer clock_;                     // of the measurement
};
