#include "core/upload/AcceleratedTransfer.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/platform/FileDigest.h"
#include "core/upload/UploadOperation.h"
#include "core/upload/UploadTransfer.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <map>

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

struct AcceleratedTransfer::FileState {
    QString path;
    Json* operations = nullptr;
    std::int64_t total = 0;
    TransferEvents events;
    std::deque<int> pending;
    std::map<int, qint64> inFlight; // bytes written of each part on its way
    std::int64_t completed = 0;
    std::exception_ptr failure;

    // The bytes written of the parts in flight count, but the whole file only once every part is
    // answered: a part may still fail and be sent again.
    std::int64_t sent() const {
        std::int64_t sent = completed;
        for (const auto& [index, bytes] : inFlight) {
            sent += bytes;
        }
        return completed >= total ? total : std::min(sent, total - 1);
    }
    void report() const {
        if (events.onBytes) {
            events.onBytes(sent());
        }
    }
};

AcceleratedTransfer::AcceleratedTransfer(AcceleratedOptions options, net::CancelHandle* cancel,
                                         std::chrono::milliseconds stallLimit, RetryWait wait,
                                         std::function<QDateTime()> now, const Translations* catalogue)
    : options_(options)
    , http_(&stop_, stallLimit, catalogue)
    , wait_(std::move(wait))
    , now_(std::move(now))
    , catalogue_(catalogue) {
    options_.parallel = std::clamp(options_.parallel, 1, AcceleratedOptions::kMaxParallel);
    options_.retries = std::clamp(options_.retries, 0, AcceleratedOptions::kMaxRetries);
    if (!wait_) {
        wait_ = [](milliseconds delay, QObject* context, std::function<void()> done) {
            QTimer::singleShot(delay, context, std::move(done));
        };
    }
    if (!now_) {
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
    }
    if (cancel) {
        if (cancel->isCancelled()) {
            stop_.cancel(cancel->reason());
        }
        QObject::connect(cancel, &net::CancelHandle::cancelled, &stop_,
                         [this, cancel] { stop_.cancel(cancel->reason()); });
    }
}

AcceleratedTransfer::~AcceleratedTransfer() = default;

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
    for (std::size_t i = 0; i < state.operations->size(); ++i) {
        Json& operation = (*state.operations)[i];
        normaliseOperation(operation);
        if (i < done.size() && done[i]) {
            state.completed += operationInteger(operation, "length");
        } else {
            state.pending.push_back(static_cast<int>(i));
        }
    }
    if (state.completed > 0) {
        state.report();
    }

    const int lanes = std::min<int>(options_.parallel, static_cast<int>(state.pending.size()));
    std::vector<QCoro::Task<>> running;
    running.reserve(static_cast<std::size_t>(lanes));
    for (int i = 0; i < lanes; ++i) {
        running.push_back(runLane(lane(i), state));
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

// Takes parts off the common queue until none is left or the transfer stops. Never throws: the
// first failure is kept for the transfer, and the other lanes are stopped.
QCoro::Task<> AcceleratedTransfer::runLane(QNetworkAccessManager& manager, FileState& state) {
    while (!state.failure && !stop_.isCancelled() && !state.pending.empty()) {
        const int index = state.pending.front();
        state.pending.pop_front();
        try {
            const QString sha256 = co_await sendPart(manager, state, index);
            state.inFlight.erase(index);
            state.completed +=
                operationInteger((*state.operations)[static_cast<std::size_t>(index)], "length");
            // One report of the new figures: the part's answer, or the bytes when nobody follows parts.
            if (state.events.onPartDone) {
                state.events.onPartDone(index, state.completed, sha256);
            } else {
                state.report();
            }
        } catch (...) {
            state.inFlight.erase(index);
            if (!state.failure) {
                state.failure = std::current_exception();
            }
            if (!stop_.isCancelled()) {
                stop_.cancel(QStringLiteral("another part of the transfer failed"));
            }
        }
    }
}

QCoro::Task<QString> AcceleratedTransfer::sendPart(QNetworkAccessManager& manager, FileState& state,
                                                   int index) {
    const Json& operation = (*state.operations)[static_cast<std::size_t>(index)];
    const OperationRange range = putRangeOf(operation);
    const int attempts = options_.retries + 1;

    for (int attempt = 1;; ++attempt) {
        // Read just before it is sent, and again for a retry: never more than one range per lane.
        QByteArray bytes = readOperationRange(state.path, range.offset, range.length);
        if (state.events.onRangeRead) {
            state.events.onRangeRead(range.offset, bytes);
        }
        // What a resume checks the file against: hashed on the way, so the file is not read again.
        Sha256 sha256;
        sha256.add(bytes);
        state.inFlight[index] = 0;
        AttemptFailure failed;
        try {
            // Pre-signed by the server: https only (this machine excepted), and it gets the
            // operation's own headers and nothing else.
            net::HttpRequest request{"PUT", QUrl(range.url, QUrl::StrictMode),
                                     operationHeaders(operation, range.length), std::move(bytes), true};
            request.http1Only = true;
            request.anyStatus = true;
            net::UploadProgress progress = [&state, index](qint64 sent, qint64) {
                state.inFlight[index] = sent;
                state.report();
            };
            const net::HttpResponse response =
                co_await http_.send(std::move(request), manager, std::move(progress));
            if (response.status == 200 || response.status == 201) {
                co_return sha256.hex();
            }
            if (response.status >= 200 && response.status <= 299) {
                throw UploadError(
                    QStringLiteral("HTTP %1: %2").arg(response.status).arg(response.reasonPhrase));
            }
            failed.error = std::make_exception_ptr(
                UploadError(QStringLiteral("分块上传失败: %1 - %2\n%3")
                                .arg(response.status)
                                .arg(response.reasonPhrase, jsonTextForm(response.body))));
            failed.retryable = retryableStatus(response.status);
            failed.reason =
                textIn(catalogue_, "retry_http_status").arg(response.status).arg(response.reasonPhrase);
            failed.retryAfter = parseRetryAfter(response.header("Retry-After"), now_());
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
        } catch (const std::exception& e) {
            failed.error =
                std::make_exception_ptr(UploadError(QStringLiteral("分块上传配置错误: ") + errorText(e)));
        }

        // The part gives its bytes back before anything else is reported.
        state.inFlight.erase(index);
        state.report();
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
