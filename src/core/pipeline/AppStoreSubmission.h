#pragma once

#include <QCoro/QCoroTask>

struct UploadRun;

// After processing (and TestFlight, when asked for): the run's build taken on to App Store review as
// `app-store submit` takes it, when the plan asks for it (DistributionPlan::appStore). How it ended is
// recorded in the run's DistributionResult::appStore; each write and readiness problem is a step-log
// line. A failed TestFlight step stops it; only a cancellation is raised.
QCoro::Task<> submitToAppStore(UploadRun& run);
