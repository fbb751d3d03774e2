#pragma once

#include "core/pipeline/DistributionPlan.h"
#include "core/pipeline/UploadReporter.h"

#include <QString>

#include <chrono>
#include <memory>

class Clock;
class FileTransfer;
class QObject;
class RunJournal;
class Translations;
class UploadBackend;
struct UploadSession;
namespace net {
class CancelHandle;
}

// What the stages of one run share: the back end of its sign-in, the transfer chosen for it (none
// while waiting for processing), the session record, and the run's clock, cancel handle and reporter.
struct UploadRun {
    UploadRun(UploadBackend& backend, FileTransfer* transfer, UploadSession& session,
              const Translations& catalogue, Clock& clock, net::CancelHandle& cancel, UploadReporter& report,
              QObject* context);
    ~UploadRun();
    UploadRun(const UploadRun&) = delete;
    UploadRun& operator=(const UploadRun&) = delete;

    UploadBackend& backend;
    FileTransfer* transfer;
    UploadSession& session;
    const Translations& catalogue;
    Clock& clock;
    net::CancelHandle& cancel;
    UploadReporter& report;
    QObject* context; // owns the run's timers

    // The resume journal of the run's IPA, claimed before the first stage when the transfer resumes.
    std::unique_ptr<RunJournal> journal;

    // Whether the IPA is checked before anything is sent.
    bool checkIpa = true;

    // The wait for processing: how often and how long, and how it ended.
    std::chrono::milliseconds waitInterval{30000};
    std::chrono::milliseconds waitTimeout{1800000};
    WaitOutcome waitOutcome = WaitOutcome::timedOut;
    bool waitDeadlinePassed = false; // the wait's deadline cancelled the run's handle

    // TestFlight: what to do with the processed build, and what was done.
    DistributionPlan distribution;
    DistributionResult distributed;

    QString translate(const char* key) const;
};
