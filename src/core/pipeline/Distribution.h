#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

struct UploadRun;

// What becomes of a build once Apple has processed it: TestFlight, through the public API (an API key).
struct DistributionPlan {
    QStringList betaGroups;            // the names App Store Connect shows; the build is added to each
    std::optional<QString> whatToTest; // for `locale`
    QString locale;                    // of What to Test; empty: the app's primary locale
    bool submitForReview = false;      // beta app review even without an external group
    std::optional<bool> usesNonExemptEncryption; // the export-compliance answer when the IPA gives none
    bool notifyTesters = false;

    bool wanted() const {
        return !betaGroups.isEmpty() || whatToTest || !locale.isEmpty() || submitForReview ||
               usesNonExemptEncryption || notifyTesters;
    }
};

// What the distribution did, step by step; a failed step ends it (the build stays in App Store Connect).
struct DistributionResult {
    bool attempted = false;
    QString buildId;
    QStringList betaGroups;  // the names of the groups the build was added to (or had already)
    QString betaReviewState; // WAITING_FOR_REVIEW, ...; empty when no review was submitted
    QString failedStep;      // the step's name in the catalogue's language
    QString failure;         // the step-log line that says which step failed and why

    bool failed() const { return !failure.isEmpty(); }
};

// The IPA's own answer to the export-compliance question (ITSAppUsesNonExemptEncryption in its
// Info.plist), if it gives one; `noPlist` is the message of an IPA without an Info.plist.
std::optional<bool> exportComplianceOf(const QString& ipaPath, const QString& noPlist);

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
