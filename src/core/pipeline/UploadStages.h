#pragma once

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

struct UploadRun;

// The named stages of an upload, in their order.
enum class StageId {
    checkIpa,
    signIn,
    findApp,
    checkDistribution,
    checkBuild,
    reserve,
    transfer,
    commit,
    waitForProcessing,
    distribute,
    submitToAppStore,
};

// One stage of the upload pipeline: one job, done through the run's back end and transfer. A stage
// raises an Error with the text the step log shows; the controller that orders the stages turns it
// into the run's end.
class UploadStage {
public:
    virtual ~UploadStage() = default;
    virtual StageId id() const = 0;
    // Whether the run is in its transfer once this stage begins: the status then shows the transfer,
    // and a failure ends the run as one during the transfer.
    virtual bool beginsTransfer() const { return false; }
    virtual QCoro::Task<> run(UploadRun& run) = 0;
};

// The stages of an upload up to the commit: check the IPA, sign in, find the app, check what the
// distribution to testers needs, check the build, reserve, transfer, commit.
std::vector<std::unique_ptr<UploadStage>> uploadStages();
// The stages after the commit: wait for processing (its outcome in UploadRun::waitOutcome), distribute,
// submit to App Store review.
std::vector<std::unique_ptr<UploadStage>> afterUploadStages();
