#include "core/upload/AcceleratedTransfer.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/platform/FileDigest.h"
#include "core/upload/ParallelismProbe.h"
#include "core/upload/RangeBody.h"
#include "core/upload/UploadOperation.h"
#include "core/upload/UploadTransfer.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <limits>
#include <map>
#include <set>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstBackoff = std::chrono::seconds(1);
constexpr milliseconds kMaxBackoff = std::chrono::seconds(30);
constexpr milliseconds kMaxRetryAfter = std::chrono::minutes(5);

// The moment an operation stops being accepted, when it says.
std::optional<QDateTime> expirationOf(const Json& operation) {
    const auto value = operation.find("expiration");
    if (value == operation.end() || !value->is_string()) {
        return std::nullopt;
    }
    const QDateTime when = QDateTime::fromString(fromStd(value->get<std::string>()), Qt::ISODateWithMs);
    return when.isValid() ? std::optional<QDateTime>(when) : std::nullopt;
}

// How one attempt at a part ended when it did not succeed: the error the run ends with if no retry
// follows, and whether a retry may help.
struct AttemptFailure {
    std::exception_ptr error;
    bool retryable = false;
    QString reason;
    std::optional<milliseconds> retryAfter;
};

bool retryableStatus(int status) {
    return status >= 500 || status == 408 || status == 429;
}

// Ends a wait before a retry: after the delay, or at once when the lanes are stopped. A named local
// of the waiting step (GCC 12 copies awaiters; the awaiter is only a pointer to it).
class RetryPause final : public QObject {
public:
    explicit RetryPause(const net::CancelHandle& stop)
        : stop_(stop) {}

    void begin(milliseconds delay, const RetryWait& wait) {
        wait(delay, this, [this] {
            over_ = true;
            resume();
        });
    }
    bool ready() const { return over_ || stop_.isCancelled(); }
    void suspend(std::coroutine_handle<> waiting) {
        waiting_ = waiting;
        connect(&stop_, &net::CancelHandle::cancelled, this, &RetryPause::resume);
    }

private:
    void resume() {
        const std::coroutine_handle<> waiting = std::exchange(waiting_, nullptr);
        if (!waiting) {
            return;
        }
        disconnect(&stop_, nullptr, this, nullptr);
        waiting.resume(); // may end the step and destroy this pause: nothing after it
    }

    const net::CancelHandle& stop_;
    std::coroutine_handle<> waiting_;
    bool over_ = false;
};

struct PauseOver {
    RetryPause* pause;

    bool await_ready() const { return pause->ready(); }
    void await_suspend(std::coroutine_handle<> waiting) const { pause->suspend(waiting); }
    void await_resume() const noexcept {}
};

} // namespace

std::chrono::milliseconds retryBackoff(int retry, double random) {
    milliseconds step = kFirstBackoff;
    for (int i = 1; i < retry && step < kMaxBackoff; ++i) {
        step *= 2;
    }
    step = std::min(step, kMaxBackoff);
    const double jitter = std::clamp(random, 0.0, 1.0);
    return std::min(kMaxBackoff, step + milliseconds(static_cast<std::int64_t>(
                                            static_cast<double>(step.count()) / 2 * jitter)));
}

std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray& value, const QDateTime& now) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number) {
        if (seconds < 0) {
            return std::nullopt;
        }
        return std::min<milliseconds>(std::chrono::seconds(std::min<qint64>(seconds, 3600)), kMaxRetryAfter);
    }
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    QString date = QString::fromLatin1(text);
    date.remove(QStringLiteral(" GMT"));
    QDateTime utc = QLocale::c().toDateTime(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!utc.isValid()) {
        return std::nullopt;
    }
    utc.setTimeSpec(Qt::UTC);
    const qint64 ms = std::clamp<qint64>(now.msecsTo(utc), 0, kMaxRetryAfter.count());
    return milliseconds(ms);
}

// Lanes waiting for a place among the bodies in flight, or for work, are resumed from the event loop
// after anything changed: never from inside the step or the network signal that changed it.
class AcceleratedTransfer::Wakeup final : public QObject {
public:
    struct Changed {
        Wakeup* wakeup;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const { wakeup->waiting_.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    // Once more after `delay`, for lanes that wait on time rather than on an event.
    void notifyAfter(milliseconds delay) {
        if (!timed_) {
            timed_ = true;
            QTimer::singleShot(delay, this, [this] {
                timed_ = false;
                notify();
            });
        }
    }

    void notify() {
        if (posted_ || waiting_.empty()) {
            return;
        }
        posted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                posted_ = false;
                const std::vector<std::coroutine_handle<>> waiting = std::exchange(waiting_, {});
                for (const std::coroutine_handle<> lane : waiting) {
                    lane.resume();
                }
            },
            Qt::QueuedConnection);
    }

private:
    std::vector<std::coroutine_handle<>> waiting_;
    bool posted_ = false;
    bool timed_ = false;
};

namespace {

// Connections beyond the bodies in flight: the parts awaiting their answers hold theirs. One part at a
// time keeps to one connection, its answer included.
int lanesFor(int parallel) {
    return parallel == 1 ? 1 : parallel + 2 + parallel / 4;
}

// How often idle lanes look again for a part to copy when nothing else wakes them (a stalled part
// reports nothing).
constexpr milliseconds kCopyLook(100);
// No part is copied before it has been on its way this long.
constexpr milliseconds kCopyAfter(500);

} // namespace

struct AcceleratedTransfer::FileState {
    // One operation of the file, and the attempts on their way to it (the first and, in the tail, a
    // copy).
    struct Part {
        std::int64_t length = 0;
        bool answered = false;
        bool copied = false;
        int live = 0;
        std::map<int, qint64> written; // by attempt
        qint64 startedMs = 0;          // of the attempt on its way, on the transfer's clock
        std::vector<net::CancelHandle*> aborts;

        qint64 mostWritten() const {
            qint64 most = 0;
            for (const auto& [attempt, bytes] : written) {
                most = std::max(most, bytes);
            }
            return most;
        }
    };

    QString path;
    Json* operations = nullptr;
    std::int64_t total = 0;
    TransferEvents events;
    std::deque<int> pending;
    std::vector<Part> parts;
    std::set<int> inFlight; // parts with an attempt on its way
    std::int64_t completed = 0;
    int unanswered = 0;
    int attempts = 0;
    std::optional<qint64> typicalMs; // from start to answer, over the parts answered so far
    std::exception_ptr failure;

    // The bytes written of the parts in flight count (a part sent twice at once counts the copy
    // furthest on), but the whole file only once every part is answered: a part may still fail and be
    // sent again.
    std::int64_t sent() const {
        std::int64_t sent = completed;
        for (const int index : inFlight) {
            sent += std::min<std::int64_t>(parts[static_cast<std::size_t>(index)].mostWritten(),
                                           parts[static_cast<std::size_t>(index)].length);
        }
        return completed >= total ? total : std::min(sent, total - 1);
    }
    void report() const {
        if (events.onBytes) {
            events.onBytes(sent());
        }
    }
    // The part an idle connection sends a copy of once none is left to start: of those on their way
    // once only, one that at the pace it has kept ends well after a copy sent now would at the pace
    // parts took so far (twice as late; a part whose bytes are all written and whose answer still
    // has not come counts the time it has waited), and that has been on its way for a while: a copy
    // costs a whole part's bytes. Among them, the one with the most bytes still to go, then the one
    // on its way the longest. (The bytes written are those the system took: it may hold a whole part.)
    std::optional<int> copyWanted(qint64 nowMs) const {
        if (!typicalMs) {
            return std::nullopt;
        }
        std::optional<int> best;
        std::pair<qint64, qint64> bestRank{-1, -1};
        for (const int index : inFlight) {
            const Part& part = parts[static_cast<std::size_t>(index)];
            const qint64 written = std::min<qint64>(part.mostWritten(), part.length);
            const qint64 elapsed = std::max<qint64>(nowMs - part.startedMs, 1);
            const double projected = written > 0
                                         ? static_cast<double>(elapsed) * static_cast<double>(part.length) /
                                               static_cast<double>(written)
                                         : std::numeric_limits<double>::infinity();
            const bool late =
                elapsed >= kCopyAfter.count() && projected > 2.0 * static_cast<double>(*typicalMs);
            const std::pair<qint64, qint64> rank{part.length - written, elapsed};
            if (!part.answered && !part.copied && part.live == 1 && late && rank > bestRank) {
                best = index;
                bestRank = rank;
            }
        }
        return best;
    }
};

AcceleratedTransfer::AcceleratedTransfer(AcceleratedOptions options, net::CancelHandle* cancel,
                                         std::chrono::milliseconds stallLimit, RetryWait wait,
                                         std::function<QDateTime()> now, const Translations* catalogue)
    : options_(options)
    , stallLimit_(stallLimit)
    , wait_(std::move(wait))
    , now_(std::move(now))
    , catalogue_(catalogue)
    , wakeup_(std::make_unique<Wakeup>()) {
    options_.parallel = std::clamp(options_.parallel, 0, AcceleratedOptions::kMaxParallel);
    options_.retries = std::clamp(options_.retries, 0, AcceleratedOptions::kMaxRetries);
    if (options_.automatic()) {
        probe_ = std::make_unique<ParallelismProbe>(AcceleratedOptions::kAutoStart,
                                                    AcceleratedOptions::kMaxParallel, options_.probeWindow);
    }
    clock_.start();
    if (!wait_) {
        wait_ = [](milliseconds delay, QObject* context, std::function<void()> done) {
            QTimer::singleShot(delay, context, std::move(done));
        };
    }
    if (!now_) {
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
    }
    QObject::connect(&stop_, &net::CancelHandle::cancelled, wakeup_.get(), [this] { wakeup_->notify(); });
    if (cancel) {
        if (cancel->isCancelled()) {
            stop_.cancel(cancel->reason());
        }
        QObject::connect(cancel, &net::CancelHandle::cancelled, &stop_,
                         [this, cancel] { stop_.cancel(cancel->reason()); });
    }
}

AcceleratedTransfer::~AcceleratedTransfer() = default;

int AcceleratedTransfer::parallel() const {
    return probe_ ? probe_->parallel() : std::max(options_.parallel, 1);
}

QNetworkAccessManager& AcceleratedTransfer::lane(int index) {
    while (static_cast<int>(lanes_.size()) <= index) {
        lanes_.push_back(std::make_unique<QNetworkAccessManager>());
    }
    return *lanes_[static_cast<std::size_t>(index)];
}

QCoro::Task<> AcceleratedTransfer::transfer(QString path, std::optional<Json>& uploadData,
                                            std::vector<bool> done, TransferEvents events) {
    FileState state;
    state.path = path;
    state.total = checkUploadOperations(path, uploadData, catalogue_);
    state.operations = &(*uploadData)["attributes"]["uploadOperations"];
    state.events = std::move(events);
    state.parts.resize(state.operations->size());
    for (std::size_t i = 0; i < state.operations->size(); ++i) {
        Json& operation = (*state.operations)[i];
        normaliseOperation(operation);
        state.parts[i].length = operationInteger(operation, "length");
        if (i < done.size() && done[i]) {
            state.completed += state.parts[i].length;
            state.parts[i].answered = true;
        } else {
            state.pending.push_back(static_cast<int>(i));
        }
    }
    state.unanswered = static_cast<int>(state.pending.size());
    if (probe_) {
        probe_->begin();
    }
    if (state.completed > 0) {
        state.report();
    }

    const int most = probe_ ? AcceleratedOptions::kMaxParallel : parallel();
    const int lanes = std::min<int>(lanesFor(most), std::max(state.unanswered, 1) + lanesFor(most) - most);
    std::vector<QCoro::Task<>> running;
    running.reserve(static_cast<std::size_t>(lanes));
    for (int i = 0; i < lanes; ++i) {
        running.push_back(runLane(i, state));
    }
    for (QCoro::Task<>& task : running) {
        co_await task;
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
    if (stop_.isCancelled()) {
        throw net::CancelledError(stop_.reason());
    }
}

// Starts parts (or, in the tail, copies of them) on its connection while there is a place among the
// bodies in flight, until every part is answered or the transfer stops. Never throws: the first
// failure is kept for the transfer, and the other lanes are stopped.
QCoro::Task<> AcceleratedTransfer::runLane(int laneIndex, FileState& state) {
    while (!state.failure && !stop_.isCancelled() && state.unanswered > 0) {
        std::optional<int> index;
        if (laneIndex < lanesFor(parallel()) && bodies_ < parallel()) {
            if (!state.pending.empty()) {
                index = state.pending.front();
                state.pending.pop_front();
            } else if ((index = state.copyWanted(clock_.elapsed()))) {
                state.parts[static_cast<std::size_t>(*index)].copied = true;
            }
        }
        if (!index) {
            if (state.pending.empty() && !state.inFlight.empty()) {
                wakeup_->notifyAfter(kCopyLook);
            }
            co_await Wakeup::Changed{wakeup_.get()};
            continue;
        }
        try {
            co_await sendPart(lane(laneIndex), state, *index);
        } catch (...) {
            if (!state.failure) {
                state.failure = std::current_exception();
            }
            if (!stop_.isCancelled()) {
                stop_.cancel(QStringLiteral("another part of the transfer failed"));
            }
        }
        wakeup_->notify();
    }
}

QCoro::Task<std::optional<QString>> AcceleratedTransfer::sendPart(QNetworkAccessManager& manager,
                                                                  FileState& state, int index) {
    const Json& operation = (*state.operations)[static_cast<std::size_t>(index)];
    FileState::Part& part = state.parts[static_cast<std::size_t>(index)];
    const OperationRange range = putRangeOf(operation);
    const int attempts = options_.retries + 1;

    for (int attempt = 1;; ++attempt) {
        // A retry waits for a place among the bodies in flight like any part.
        while (bodies_ >= parallel() && !stop_.isCancelled() && !part.answered) {
            co_await Wakeup::Changed{wakeup_.get()};
        }
        if (part.answered) {
            co_return std::nullopt;
        }
        // Read as it is sent, and again for a retry: what a resume checks the file against is hashed
        // on the way, from exactly the bytes this attempt carried.
        const auto body =
            std::make_shared<RangeBody>(state.path, range.offset, range.length, state.events.onRangeRead);

        // Each attempt can be aborted alone: a copy of the part was answered first.
        net::CancelHandle abort;
        if (stop_.isCancelled()) {
            abort.cancel(stop_.reason());
        }
        QObject::connect(&stop_, &net::CancelHandle::cancelled, &abort,
                         [this, &abort] { abort.cancel(stop_.reason()); });
        const int id = ++state.attempts;
        const qint64 startedMs = clock_.elapsed();
        if (part.live == 0) {
            part.startedMs = startedMs;
            if (probe_) {
                probe_->started(milliseconds(startedMs));
            }
        }
        part.aborts.push_back(&abort);
        part.written[id] = 0;
        ++part.live;
        state.inFlight.insert(index);
        ++bodies_;
        bool holdsBody = true;
        const auto releaseBody = [this, &holdsBody] {
            if (holdsBody) {
                holdsBody = false;
                --bodies_;
                wakeup_->notify();
            }
        };

        AttemptFailure failed;
        bool lost = false;
        std::optional<QString> sha256;
        try {
            // Pre-signed by the server: https only (this machine excepted), and it gets the
            // operation's own headers and nothing else.
            net::HttpRequest request{"PUT",
                                     QUrl(range.url, QUrl::StrictMode),
                                     operationHeaders(operation, range.length),
                                     {},
                                     true};
            request.http1Only = true;
            request.anyStatus = true;
            request.stream = body;
            qint64 last = 0;
            net::UploadProgress progress = [this, &state, &part, &last, &releaseBody, id,
                                            length = range.length](qint64 sent, qint64) {
                if (sent <= last) {
                    return; // Qt reports (0, 0) once the reply is over
                }
                last = sent;
                part.written[id] = sent;
                if (sent >= length && parallel() > 1) {
                    releaseBody(); // the next part may start while this one awaits its answer
                }
                state.report();
            };
            const net::HttpClient client(&abort, stallLimit_, catalogue_);
            const net::HttpResponse response =
                co_await client.send(std::move(request), manager, std::move(progress));
            if (!body->failure().isEmpty()) {
                throw UploadError(body->failure());
            }
            if (response.status == 200 || response.status == 201) {
                sha256 = body->sha256();
            } else if (response.status >= 200 && response.status <= 299) {
                throw UploadError(
                    QStringLiteral("HTTP %1: %2").arg(response.status).arg(response.reasonPhrase));
            } else {
                failed.error = std::make_exception_ptr(
                    UploadError(QStringLiteral("分块上传失败: %1 - %2\n%3")
                                    .arg(response.status)
                                    .arg(response.reasonPhrase, jsonTextForm(response.body))));
                failed.retryable = retryableStatus(response.status);
                failed.reason =
                    textIn(catalogue_, "retry_http_status").arg(response.status).arg(response.reasonPhrase);
                failed.retryAfter = parseRetryAfter(response.header("Retry-After"), now_());
            }
        } catch (const net::HttpConnectionError& e) {
            failed.error =
                std::make_exception_ptr(UploadError(QStringLiteral("分块上传无响应: ") + e.message()));
            failed.retryable = true;
            failed.reason = e.text();
        } catch (const net::HttpTimeoutError& e) {
            failed.error =
                std::make_exception_ptr(UploadError(QStringLiteral("分块上传配置错误: ") + e.text()));
            failed.retryable = true;
            failed.reason = e.text();
        } catch (const net::CancelledError& e) {
            lost = !stop_.isCancelled();
            failed.error =
                std::make_exception_ptr(UploadError(QStringLiteral("分块上传配置错误: ") + errorText(e)));
        } catch (const std::exception& e) {
            failed.error =
                std::make_exception_ptr(UploadError(QStringLiteral("分块上传配置错误: ") + errorText(e)));
        }

        // The attempt gives its place and its bytes back before anything else is reported.
        releaseBody();
        part.aborts.erase(std::remove(part.aborts.begin(), part.aborts.end(), &abort), part.aborts.end());
        part.written.erase(id);
        --part.live;
        if (part.live == 0) {
            state.inFlight.erase(index);
        }

        if (sha256) {
            if (part.answered) {
                co_return std::nullopt; // both copies were answered: the first counted
            }
            part.answered = true;
            const qint64 took = clock_.elapsed() - startedMs;
            state.typicalMs = state.typicalMs ? (*state.typicalMs * 7 + took) / 8 : took;
            state.completed += part.length;
            --state.unanswered;
            // One report of the new figures: the part's answer, or the bytes when nobody follows parts.
            if (state.events.onPartDone) {
                state.events.onPartDone(index, state.completed, *sha256);
            } else {
                state.report();
            }
            if (probe_ &&
                probe_->answered(part.length, milliseconds(startedMs), milliseconds(clock_.elapsed()),
                                 failures_ != failuresSeen_, !state.pending.empty())) {
                wakeup_->notify();
            }
            failuresSeen_ = failures_;
            // The copy still on its way is aborted (its lane goes on at once, from inside this call).
            while (!part.aborts.empty()) {
                net::CancelHandle* other = part.aborts.back();
                part.aborts.pop_back();
                other->cancel(QStringLiteral("another copy of the part was answered first"));
            }
            wakeup_->notify();
            co_return sha256;
        }
        state.report();
        // A copy that lost, or an attempt that failed beside a copy still on its way: the other one
        // carries the part.
        if (lost || part.answered || part.live > 0) {
            co_return std::nullopt;
        }
        ++failures_;
        const double random = QRandomGenerator::global()->generateDouble();
        const milliseconds wait =
            std::max(retryBackoff(attempt, random), failed.retryAfter.value_or(milliseconds(0)));
        // A retry after the address has expired could only be refused: the run ends with this failure.
        const std::optional<QDateTime> expiration = expirationOf(operation);
        const bool expired = expiration && *expiration <= now_().addMSecs(wait.count());
        if (!failed.retryable || attempt >= attempts || expired || stop_.isCancelled()) {
            std::rethrow_exception(failed.error);
        }
        if (state.events.onRetry) {
            state.events.onRetry(PartRetry{index + 1, attempt + 1, attempts, failed.reason, wait});
        }
        RetryPause pause(stop_);
        pause.begin(wait, wait_);
        co_await PauseOver{&pause};
        if (stop_.isCancelled()) {
            std::rethrow_exception(failed.error);
        }
    }
}
