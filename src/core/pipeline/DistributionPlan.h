#pragma once

#include "core/release/AppStoreRelease.h"

#include <QString>
#include <QStringList>

#include <optional>

class Translations;

// What becomes of a build once Apple has processed it: TestFlight, through the public API (an API key).
struct DistributionPlan {
    QStringList betaGroups;            // the names App Store Connect shows; the build is added to each
    std::optional<QString> whatToTest; // for `locale`
    QString locale;                    // of What to Test; empty: the app's primary locale
    bool submitForReview = false;      // beta app review even without an external group
    std::optional<bool> usesNonExemptEncryption; // the export-compliance answer when the IPA gives none
    bool notifyTesters = false;
    // After TestFlight, on to App Store review as `app-store submit` goes (the app, version and build
    // are the run's); none: the build stays in TestFlight.
    std::optional<SubmitRequest> appStore;

    bool wanted() const {
        return !betaGroups.isEmpty() || whatToTest || !locale.isEmpty() || submitForReview ||
               usesNonExemptEncryption || notifyTesters;
    }
};

// What the distribution did, step by step; a failed step ends it (the build stays in App Store Connect).
struct DistributionResult {
    bool attempted = false;
    QString buildId;
    QStringList betaGroups;                // the names of the groups the build was added to (or had already)
    QString betaReviewState;               // WAITING_FOR_REVIEW, ...; empty when no review was submitted
    QString failedStep;                    // the step's name in the catalogue's language
    QString failure;                       // the step-log line that says which step failed and why
    std::optional<ReleaseResult> appStore; // how the submission to App Store review ended, when asked for

    bool failed() const { return !failure.isEmpty(); }
};

// The IPA's own answer to the export-compliance question (ITSAppUsesNonExemptEncryption in its
// Info.plist), if it gives one; the IPA is read as every command reads it.
std::optional<bool> exportComplianceOf(const QString& ipaPath, const Translations* catalogue);
