/*
 * Puts two ways of sending a reserved file behind one interface, each built by its own factory.
 * The sequential one hands its HTTP client to transferUploadOperations and turns progress calls
 * into part events; the parallel one keeps a single AcceleratedTransfer across calls and adds the
 * log lines.
 */
#include "core/pipeline/FileTransfer.h"

#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/upload/UploadTransfer.h"

namespace {

class SequentialTransfer final : public FileTransfer {
public:
    explicit SequentialTransfer(const net::HttpClient& http)
        : http_(http) {}

    QString announcement() const override { return {}; }
    bool resumes() const override { return false; }

    // The list of finished parts is ignored, in keeping with `resumes()` returning false.
    QCoro::Task<> send(QString path, std::optional<Json>& uploadData, std::vector<bool>,
                       TransferEvents events) override {
        int index = 0;
        // Each progress call counts as one finished part, so the third reports index 2. `index` is
        // captured by reference and stays valid because the coroutine's frame lives until the
        // transfer has been awaited.
        const TransferProgress progress = [&events, &index](qint64 sent, qint64) {
            if (events.onPartDone) {
                events.onPartDone(index, sent, QString());
            }
            ++index;
        };
        co_await transferUploadOperations(std::move(path), uploadData, progress, http_, events.onRangeRead);
    }

private:
    const net::HttpClient& http_;
};

class ParallelTransfer final : public FileTransfer {
public:
    // `http` is asked for its stall limit and not kept, while the catalogue is held by reference
    // and has to outlive this object.
    ParallelTransfer(AcceleratedOptions options, net::CancelHandle& cancel, const net::HttpClient& http,
                     RetryWait wait, std::function<QDateTime()> now, const Translations& catalogue)
        : options_(options)
        , transfer_(options, &cancel, http.stallLimit(), std::move(wait), std::move(now), &catalogue)
        , catalogue_(catalogue) {}

    QString announcement() const override {
        // With 4 parts in parallel and 3 retries the line ends in "4 / 3"; in automatic mode a
        // catalogue text takes the place of the first number.
        const QString parallel = options_.automatic() ? catalogue_.translate(QStringLiteral("parallel_auto"))
                                                      : QString::number(options_.parallel);
        return catalogue_.translate(QStringLiteral("accelerated_transfer_line")) +
               QStringLiteral(" %1 / %2").arg(parallel).arg(options_.retries);
    }
    bool resumes() const override { return options_.resume; }
    QString closingLine() const override {
        // A fixed number was already announced. In automatic mode it is read from the transfer
        // itself, so this is to be called after the files are sent.
        if (!options_.automatic()) {
            return {};
        }
        return catalogue_.translate(QStringLiteral("parallel_chosen")) +
               QStringLiteral(" %1").arg(transfer_.parallel());
    }

    QCoro::Task<> send(QString path, std::optional<Json>& uploadData, std::vector<bool> done,
                       TransferEvents events) override {
        co_await transfer_.transfer(std::move(path), uploadData, std::move(done), std::move(events));
    }

private:
    AcceleratedOptions options_;
    AcceleratedTransfer transfer_;
    const Translations& catalogue_;
};

} // namespace

std::unique_ptr<FileTransfer> makeSequentialTransfer(const net::HttpClient& http) {
    return std::make_unique<SequentialTransfer>(http);
}

std::unique_ptr<FileTransfer> makeAcceleratedTransfer(AcceleratedOptions options, net::CancelHandle& cancel,
                                                      const net::HttpClient& http, RetryWait wait,
                                                      std::function<QDateTime()> now,
                                                      const Translations& catalogue) {
    return std::make_unique<ParallelTransfer>(options, cancel, http, std::move(wait), std::move(now),
                                              catalogue);
}
