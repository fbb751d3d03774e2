#pragma once

#include "core/release/PhasedRollout.h"
#include "core/release/ReleaseFinding.h"
#include "core/release/ReleaseMetadata.h"
#include "core/release/WritePlan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class PublicApiClient;
class Translations;

// What `submit` (and `check`) is asked to bring about for one version of an app.
struct SubmitRequest {
    QString bundleId;
    QString version;                    // CFBundleShortVersionString
    std::optional<QString> buildNumber; // none: the newest valid build of the version
    std::optional<QString> buildId;     // the build an upload just made (wins over buildNumber)
    std::optional<ReleaseMetadata> metadata;
    std::optional<QString> releaseType; // MANUAL, AFTER_APPROVAL, SCHEDULED
    std::optional<QString> releaseDate; // earliestReleaseDate of SCHEDULED (ISO 8601, UTC)
    bool phasedRelease = false;
    std::optional<QString> copyright;
    std::optional<QString> contentRights;        // answers an unanswered contentRightsDeclaration
    std::optional<bool> usesNonExemptEncryption; // answers the build's unanswered export compliance
    bool cancelOtherSubmission = false;
    QString platform = QStringLiteral("IOS");
};

// How far `submit` goes: the readiness list alone, the plan of writes without sending any, or all.
enum class ReleaseMode { check, dryRun, submit };

enum class PhasedAction { pause, resume, complete };

// Where a release reports as it goes: a line of the step log, each write (planned: not sent, the
// dry run), each readiness problem. `pause` waits between reads of a cancelled submission.
struct ReleaseEvents {
    std::function<void(const QString&)> line;
    std::function<void(const PlannedWrite&, bool planned)> write;
    std::function<void(const ReleaseFinding&)> finding;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;
};

// How a release command ended.
struct ReleaseResult {
    enum class Kind { done, notReady, failed };
    Kind kind = Kind::failed;
    // submitted, resubmitted, already_submitted, ready, planned, not_ready, released,
    // already_released, paused, resumed, completed, status, failed
    QString outcome;
    QString message;
    QString versionId;
    QString submissionId;
    QString state; // the version's appVersionState at the end
    QList<ReleaseFinding> findings;
    std::optional<PhasedRollout> rollout;
    int writes = 0; // writes sent
};

// From a processed build to the App Store through the public API: the App Store version, its build,
// metadata per locale, App Review details and declarations, readiness, the review submission, and
// after review the release and the phased rollout. Every step reads before it writes: a run that is
// stopped and started again does what is left, and nothing twice. Apple's refusals become results
// whose message says what to do; only a cancellation is raised.
class AppStoreRelease {
public:
    AppStoreRelease(PublicApiClient& api, const Translations& catalogue, ReleaseEvents events);

    QCoro::Task<ReleaseResult> submit(SubmitRequest request, ReleaseMode mode);
    // Releases a version pending developer release (POST appStoreVersionReleaseRequests).
    QCoro::Task<ReleaseResult> release(QString bundleId, QString version,
                                       QString platform = QStringLiteral("IOS"));
    QCoro::Task<ReleaseResult> phased(QString bundleId, QString version, PhasedAction action,
                                      QString platform = QStringLiteral("IOS"));
    // The app's versions and open review submissions, as step lines.
    QCoro::Task<ReleaseResult> status(QString bundleId, QString platform = QStringLiteral("IOS"));

    // How long to wait between reads of a submission being cancelled, and how many reads.
    std::chrono::milliseconds cancelPollInterval{3000};
    int cancelPolls = 20;

private:
    struct Run;
    PublicApiClient& api_;
    const Translations& catalogue_;
    ReleaseEvents events_;
};

// The message for an answer of App Store Connect that refused `write`: Apple's words, then what to
// do about it, in the catalogue's language.
QString explainRefusal(int status, const Json& body, const PlannedWrite& write,
                       const Translations& catalogue);

// Whether a version in this appVersionState can still take metadata and a submission.
bool isEditableVersionState(const QString& state);
