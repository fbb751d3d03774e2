#pragma once

#include "core/pipeline/DistributionPlan.h"

#include <QCoro/QCoroTask>

struct UploadRun;

// Before the build upload is created, so that a typo costs nothing: export compliance is answered (by
// the IPA's ITSAppUsesNonExemptEncryption or by the plan) and every group named is one of the app's.
// Raises UploadError otherwise. Does nothing without a plan.
QCoro::Task<> checkDistributionBeforeUpload(UploadRun& run);

// After processing, in order: export compliance set on the build when the IPA leaves it open; What to
// Test created or updated; the build added to each group; a beta app review submission when a group
// is external or the plan asks for one; the testers notified. Each step is a step-log line; the first
// that fails ends the distribution, recorded in the run's DistributionResult (only a cancellation is
// raised).
QCoro::Task<> distributeBuild(UploadRun& run);
