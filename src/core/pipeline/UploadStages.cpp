#include "core/pipeline/UploadStages.h"

#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/pipeline/AppStoreSubmission.h"
#include "core/pipeline/Distribution.h"
#include "core/pipeline/FileTransfer.h"
#include "core/pipeline/IpaCheck.h"
#include "core/pipeline/Pause.h"
#include "core/pipeline/RunJournal.h"
#include "core/pipeline/UploadBackend.h"
#include "core/pipeline/UploadRun.h"
#include "core/platform/Clock.h"
#include "core/upload/RangeDigest.h"
#include "core/upload/UploadTransfer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// Apple's rejections that the IPA's own files decide are found here, before any request.
class CheckIpaStage final : public UploadStage {
public:
    StageId id() const override { return StageId::checkIpa; }
    QCoro::Task<> run(UploadRun& upload) override { co_await checkIpaBeforeUpload(upload); }
};

class SignInStage final : public UploadStage {
public:
    StageId id() const override { return StageId::signIn; }
    QCoro::Task<> run(UploadRun& upload) override { co_await upload.backend.signIn(); }
};

class FindAppStage final : public UploadStage {
public:
    StageId id() const override { return StageId::findApp; }
    QCoro::Task<> run(UploadRun& upload) override { co_await upload.backend.findApp(); }
};

// What the distribution to testers needs is checked before the build upload exists: a misspelt group
// costs no upload.
class CheckDistributionStage final : public UploadStage {
public:
    StageId id() const override { return StageId::checkDistribution; }
    QCoro::Task<> run(UploadRun& upload) override { co_await checkDistributionBeforeUpload(upload); }
};

class CheckBuildStage final : public UploadStage {
public:
    StageId id() const override { return StageId::checkBuild; }
    QCoro::Task<> run(UploadRun& upload) override { co_await upload.backend.checkBuild(); }
};

// Finds the build upload and reserves its files, or takes up the files of an interrupted upload.
class ReserveStage final : public UploadStage {
public:
    StageId id() const override { return StageId::reserve; }
    bool beginsTransfer() const override { return true; }
    // No co_await in a condition here: GCC 12 destroys the awaited task twice there.
    QCoro::Task<> run(UploadRun& upload) override {
        upload.report.stepLine(upload.translate("get_appstore_connect_endpoint"));
        co_await upload.backend.openBuildUpload();
        upload.report.stepLine(upload.translate("endpoint_verified"));
        bool resumed = false;
        if (upload.journal) {
            resumed = co_await upload.journal->takeUp(upload);
        }
        if (!resumed) {
            co_await upload.backend.reserveFiles();
            if (upload.journal) {
                upload.journal->begin(upload);
            }
        }
    }
};

// Sends the files one after the other through the run's transfer, with the progress figures over all
// of them and, when the back end asks for them, each file's SHA-256 taken from the ranges on the way.
class TransferStage final : public UploadStage {
public:
    StageId id() const override { return StageId::transfer; }
    bool beginsTransfer() const override { return true; }
    QCoro::Task<> run(UploadRun& upload) override {
        upload.report.stepLine(upload.translate("started_upload"));
        UploadSession& session = upload.session;
        std::vector<ReservedFile>& files = upload.backend.files();
        std::int64_t total = 0;
        for (const ReservedFile& file : files) {
            total += file.size;
        }
        session.transferStartTime = upload.clock.now();
        session.bytesSent = 0;
        // Every file's operations are checked before the first byte goes out.
        for (const ReservedFile& file : files) {
            checkUploadOperations(file.path, *file.uploadData, &upload.catalogue);
        }
        if (upload.journal) {
            upload.journal->save();
        }

        std::int64_t before = 0;     // bytes of the files sent already
        std::int64_t lastShown = -1; // the status follows the bytes a thousandth of the run at a time
        for (std::size_t i = 0; i < files.size(); ++i) {
            ReservedFile& file = files[i];
            session.bytesSent = before;
            std::optional<RangeDigest> digest;
            if (upload.backend.wantsChecksums()) {
                digest.emplace(file.size);
            }
            TransferEvents events;
            qint64 live = 0; // of this file, as last reported
            events.onBytes = [&upload, &lastShown, &live, before, total](qint64 sent) {
                live = sent;
                if (lastShown < 0 || std::abs(before + sent - lastShown) * 1000 >= total) {
                    lastShown = before + sent;
                    upload.report.transferProgress(sent, total, std::nullopt);
                }
            };
            // The log's line counts the answered parts only; the figures keep the bytes on their way.
            events.onPartDone = [&upload, &live, i, total](int index, qint64 answered,
                                                           const QString& sha256) {
                if (upload.journal) {
                    upload.journal->partDone(i, index, sha256);
                }
                upload.report.transferProgress(std::max(live, answered), total, answered);
            };
            const QString fileName = lastPathComponent(file.path);
            events.onRetry = [&upload, fileName](const PartRetry& retry) {
                upload.report.partRetrying(fileName, retry);
            };
            if (digest) {
                events.onRangeRead = [&digest](qint64 offset, const QByteArray& bytes) {
                    digest->add(offset, bytes);
                };
            }
            co_await upload.transfer->send(file.path, *file.uploadData, file.done, std::move(events));
            if (digest) {
                file.sha256 = digest->result();
            }
            before += file.size;
        }
        if (const QString closing = upload.transfer->closingLine(); !closing.isEmpty()) {
            upload.report.stepLine(closing);
        }
    }
};

class CommitStage final : public UploadStage {
public:
    StageId id() const override { return StageId::commit; }
    bool beginsTransfer() const override { return true; }
    QCoro::Task<> run(UploadRun& upload) override {
        co_await upload.backend.commitFiles();
        if (upload.journal) {
            upload.journal->remove();
        }
        upload.report.stepLine(upload.translate("finished_upload"));
        co_await upload.backend.confirmCommit();
    }
};

// Reads the build upload's state until Apple has processed it or the wait runs out.
class WaitForProcessingStage final : public UploadStage {
public:
    StageId id() const override { return StageId::waitForProcessing; }
    QCoro::Task<> run(UploadRun& upload) override {
        const QDateTime deadline = upload.clock.now().addMSecs(upload.waitTimeout.count());
        upload.waitOutcome = WaitOutcome::timedOut;
        // The deadline also ends a read on its way, however slowly its answer trickles in.
        QObject deadlineTimer;
        upload.clock.singleShot(static_cast<int>(std::min<qint64>(upload.waitTimeout.count(), INT_MAX)),
                                &deadlineTimer, [&upload] {
                                    upload.waitDeadlinePassed = true;
                                    upload.cancel.cancel(QStringLiteral("the wait for processing timed out"));
                                });
        for (;;) {
            ProcessingReport report;
            try {
                report = co_await upload.backend.readProcessing();
            } catch (const net::CancelledError&) {
                if (upload.waitDeadlinePassed) {
                    co_return;
                }
                throw;
            }
            upload.report.processingRead(report);
            if (report.finished()) {
                upload.waitOutcome =
                    report.state == QLatin1String("COMPLETE") ? WaitOutcome::processed : WaitOutcome::failed;
                co_return;
            }
            const qint64 left = upload.clock.now().msecsTo(deadline);
            if (left <= 0) {
                co_return;
            }
            const Pause pause{upload.clock, upload.context, upload.cancel,
                              static_cast<int>(std::min<qint64>(upload.waitInterval.count(), left))};
            co_await pause;
            if (upload.cancel.isCancelled()) {
                if (!upload.waitDeadlinePassed) {
                    upload.waitOutcome = WaitOutcome::cancelled;
                }
                co_return;
            }
        }
    }
};

// Hands a processed build to its testers.
class DistributeStage final : public UploadStage {
public:
    StageId id() const override { return StageId::distribute; }
    QCoro::Task<> run(UploadRun& upload) override { co_await distributeBuild(upload); }
};

// Takes a processed build on to App Store review.
class SubmitToAppStoreStage final : public UploadStage {
public:
    StageId id() const override { return StageId::submitToAppStore; }
    QCoro::Task<> run(UploadRun& upload) override { co_await submitToAppStore(upload); }
};

} // namespace

UploadRun::UploadRun(UploadBackend& backend, FileTransfer* transfer, UploadSession& session,
                     const Translations& catalogue, Clock& clock, net::CancelHandle& cancel,
                     UploadReporter& report, QObject* context)
    : backend(backend)
    , transfer(transfer)
    , session(session)
    , catalogue(catalogue)
    , clock(clock)
    , cancel(cancel)
    , report(report)
    , context(context) {}

UploadRun::~UploadRun() = default;

QString UploadRun::translate(const char* key) const {
    return catalogue.translate(QString::fromLatin1(key));
}

std::vector<std::unique_ptr<UploadStage>> uploadStages() {
    std::vector<std::unique_ptr<UploadStage>> stages;
    stages.push_back(std::make_unique<CheckIpaStage>());
    stages.push_back(std::make_unique<SignInStage>());
    stages.push_back(std::make_unique<FindAppStage>());
    stages.push_back(std::make_unique<CheckDistributionStage>());
    stages.push_back(std::make_unique<CheckBuildStage>());
    stages.push_back(std::make_unique<ReserveStage>());
    stages.push_back(std::make_unique<TransferStage>());
    stages.push_back(std::make_unique<CommitStage>());
    return stages;
}

std::vector<std::unique_ptr<UploadStage>> afterUploadStages() {
    std::vector<std::unique_ptr<UploadStage>> stages;
    stages.push_back(std::make_unique<WaitForProcessingStage>());
    stages.push_back(std::make_unique<DistributeStage>());
    stages.push_back(std::make_unique<SubmitToAppStoreStage>());
    return stages;
}
