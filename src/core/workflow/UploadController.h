#pragma once

#include "core/net/ServiceAddresses.h"
#include "core/pipeline/DistributionPlan.h"
#include "core/pipeline/UploadReporter.h"
#include "core/publicapi/ApiKeySignIn.h"
#include "core/publicapi/TestFlightClient.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/validate/Finding.h"
#include "core/workflow/ProcessingState.h"
#include "core/workflow/StepLog.h"
#include "core/workflow/UploadStatus.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class UploadBackend;
class PasswordProtector;
class SettingsStore;
class Translations;
struct UploadSession;

// The two ways to sign in: an Apple ID with an app-specific password (the content-delivery services),
// or an App Store Connect API key (the public API).
enum class SignInMethod { appleId, apiKey };

// TestFlight as the app of the last API-key upload offers it: its groups, and whether the IPA answers
// export compliance itself.
struct TestFlightChoices {
    QString bundleId;
    QList<BetaGroupRecord> groups;
    bool ipaAnswersCompliance = false;
};

// How an upload or an IPA download ended.
enum class RunOutcome {
    refused,   // the form check or a missing IPA stopped it before anything was sent (a message says why)
    succeeded, // uploaded and committed; downloaded and recorded
    failed,
    cancelled,
};

// The one owner of an upload: the session, the back end of the current run, the selected IPA, the
// visible status, the step log and the flags that lock the form. Its fronts (the home screen, the
// command line) state intents and read its state; they never run a step themselves. It orders the
// stages of the upload pipeline (core/pipeline), picking the back end by the sign-in and the transfer
// by the options, and reports through signals; it runs no protocol step itself and knows no widget.
class UploadController : public QObject, private UploadReporter {
    Q_OBJECT
public:
    struct Dependencies {
        ServiceAddresses addresses;
        SettingsStore* store = nullptr;         // credentials are loaded and remembered only with one
        PasswordProtector* protector = nullptr; // needed with a store
        Clock* clock = nullptr;                 // the system clock when null
        std::function<void()> setWindowTitle;   // called once by initialise, not waited for
        // How long a request may go without a byte moving before it fails; zero never. The HTTP
        // client's default when empty.
        std::optional<std::chrono::milliseconds> stallLimit;
        // The accelerated transfer for every run (the command line). When empty, the preferences'
        // switch decides: on means parts in parallel, retries and resume at their defaults; off (and
        // no store) the sequential transfer.
        std::optional<AcceleratedOptions> accelerated;
        // Waits before a retry of the accelerated transfer; Qt's timer when empty.
        RetryWait retryWait;
        // The folder of the accelerated transfer's resume journals; the user data folder's when empty.
        QString journalFolder;
        // Whether every upload checks the IPA first (the command line's --skip-validation). When
        // empty, the preferences decide (kSkipIpaCheckPreference); without a store it is on.
        std::optional<bool> checkIpa;
        // The first pause after the public API answers 429 (rate limit exceeded); each retry doubles it.
        std::chrono::milliseconds rateLimitPause{15000};
    };

    UploadController(const Translations& catalogue, Dependencies dependencies, QObject* parent = nullptr);
    // Cancels a running upload or download first: when it returns, no step of theirs is left to resume.
    // An IPA it downloaded is removed.
    ~UploadController() override;

    // Loads the remembered credentials and the version; once, right after creation.
    void initialise();
    // The Apple ID (kept without surrounding blanks) and the app-specific password (kept as typed).
    void setCredentials(const QString& appleId, const QString& password);
    // The sign-in the next upload uses, and the API key's fields; both are remembered with a store.
    void setSignInMethod(SignInMethod method);
    void setApiKey(const ApiKeySignIn& key);
    // What becomes of the build once Apple has processed it (TestFlight; an API key only): checked before
    // the next upload sends anything, carried out at the end of the wait for processing.
    void setDistribution(const DistributionPlan& plan);
    // After an API-key upload (and not during another run): reads the app's TestFlight groups, for the
    // views to offer (testFlightLoaded). False, with a line in the log, when they cannot be read.
    QCoro::Task<bool> loadTestFlight();
    // Distributes the last upload's build with `plan`: the wait for processing (it ends at once when the
    // build is processed already), then the distribution. While a wait runs, the plan is taken up at its
    // end instead (and this returns WaitOutcome::error at once).
    QCoro::Task<WaitOutcome> distribute(DistributionPlan plan, std::chrono::milliseconds interval,
                                        std::chrono::milliseconds timeout);
    // Takes the user's choice of an IPA on the local disk: the step log starts afresh with the
    // selection and the IPA's identity. False, with a line in the log, when nothing was chosen (the
    // file dialog was cancelled) or the file is not there; nothing is recorded then.
    bool selectLocalIpa(const std::optional<QString>& path);
    // Downloads an IPA into the private temporary folder, then selects and reads it. A download
    // still on its way is cancelled first. A downloaded IPA is removed once another IPA replaces it.
    QCoro::Task<RunOutcome> downloadIpa(QString address);
    // The start button: checks the form, then runs the whole upload.
    QCoro::Task<RunOutcome> startUpload();
    // After a successful upload: reads the build upload's state every `interval` until Apple has
    // finished processing it, or until `timeout` has passed. Each change of state and each of Apple's
    // entries (errors, warnings, infos with their codes) is a step line. When App Store Connect no
    // longer takes the session's token, a new one is fetched (and, failing that, a new session).
    // While the state stays the same, a quiet line every kQuietLineMinutes says how long it has waited.
    // cancel() ends it like an upload; stopWaiting() and the start of another upload end it with a line
    // that says so, which the next clearing of the log carries over into the new log.
    QCoro::Task<WaitOutcome> waitForProcessing(std::chrono::milliseconds interval,
                                               std::chrono::milliseconds timeout);
    // Ends a running wait for Apple's processing (the build goes on being processed at Apple's end).
    void stopWaiting();
    // Ends a running upload or download: the request in flight is aborted, the log says so, the run's
    // temporary files go and the form is free again. Does nothing when nothing runs.
    void cancel();

    const UploadSession& session() const { return *session_; }
    SignInMethod signInMethod() const { return signInMethod_; }
    const ApiKeySignIn& apiKey() const { return apiKey_; }
    const UploadStatus& status() const { return status_; }
    bool busy() const { return busy_; }
    // An upload is on its way (from the first request to its end); it can be cancelled.
    bool uploading() const;
    bool downloading() const;
    // A wait for Apple's processing runs; the next upload's start ends it.
    bool waiting() const;
    // When the running (or the last) wait for Apple's processing began.
    const QDateTime& waitStartedAt() const { return waitStartedAt_; }
    static constexpr int kQuietLineMinutes = 5;
    bool startupLoaded() const { return startupLoaded_; }
    bool clearLogOnNextStart() const { return clearLogOnNextStart_; }
    const std::optional<QString>& selectedIpaPath() const { return selectedIpaPath_; }
    const std::optional<QString>& ipaAddress() const { return ipaAddress_; }
    const QList<StepEntry>& steps() const { return steps_; }
    const QString& appVersion() const { return appVersion_; }
    const ServiceAddresses& addresses() const { return dependencies_.addresses; }
    // The build upload's state as last read by waitForProcessing.
    const std::optional<ProcessingReport>& processing() const { return processing_; }
    // What ended the last run that failed (an upload or a download): the failing step's line.
    const QString& lastFailure() const { return lastFailure_; }
    // The build upload the last upload went into, once App Store Connect has named it.
    std::optional<QString> buildUploadId() const;
    // What the IPA check of the last upload found (empty before a check, or with the check off).
    const std::vector<validate::Finding>& findings() const { return findings_; }
    const DistributionPlan& distribution() const { return distribution_; }
    const std::optional<TestFlightChoices>& testFlightChoices() const { return testFlight_; }
    // What the last wait's distribution did (attempted is false when there was none).
    const DistributionResult& distributionResult() const { return distributed_; }

Q_SIGNALS:
    void statusChanged(const UploadStatus& status);
    void busyChanged(bool busy);
    void stepAppended(const StepEntry& entry);
    void stepsCleared();
    // A snack bar on the home screen for the given milliseconds.
    void messageRequested(const QString& text, int milliseconds);
    void selectedIpaChanged();
    void startupLoadedChanged();
    // Asks the views to take the keyboard focus away from the form.
    void formFocusReleased();
    // Bytes of the run's files sent so far, of the total, and the milliseconds since the transfer
    // began; with every progress report.
    void transferMeasured(qint64 sent, qint64 total, qint64 elapsedMs);
    // The build upload's state changed while waiting for Apple's processing.
    void processingChanged(const ProcessingReport& report);
    // A wait for Apple's processing began or ended.
    void waitingChanged(bool waiting);
    // The accelerated transfer is about to send a part again: its 1-based position among its file's
    // operations, the attempt about to be made (2 for the first retry) and why the last one failed.
    void partRetried(int part, int attempt, const QString& reason);
    // The check before an upload (the IPA's, then App Store Connect's records with an API key) has
    // found these, in addition to those it found before in this run (findings() holds them all).
    // Errors end the run before any byte is sent.
    void ipaFindingsChanged(const std::vector<validate::Finding>& findings);
    // The TestFlight groups of the last upload's app were read, or forgotten with a new upload.
    void testFlightLoaded();

private:
    // What one upload or download needs: its cancel handle and the clients that answer to it.
    struct Activity;
    // Tests drive the views through the state changes below.
    friend class UploadControllerProbe;

    // The pipeline's reports.
    void stepLine(const QString& line) override;
    void transferProgress(qint64 fileSent, qint64 total, std::optional<qint64> fileAnswered) override;
    void partRetrying(const QString& fileName, const PartRetry& retry) override;
    void processingRead(const ProcessingReport& report) override;
    void ipaChecked(const validate::ValidationReport& report) override;

    // Whether the form lets a run start: the sign-in's own check (a message says what is wrong).
    bool formAccepted();
    std::optional<QString> apiKeyFormProblem() const;
    std::unique_ptr<UploadBackend> makeBackend();
    void loadSignIn();
    void rememberSignIn();
    // The accelerated transfer's options, when this run uses it.
    std::optional<AcceleratedOptions> acceleratedMode() const;
    bool ipaCheckWanted() const;
    // Whether a run may start: an IPA is chosen (else a message says so) and no upload runs.
    bool readyToStart();
    // The start of every run: the log (cleared when due), the handling status, the locked form, its first
    // line.
    void beginRun(const QString& firstLine);
    // One progress report: the status, transferMeasured and, with `lineAt`, a line in the log of that
    // many bytes of the current file.
    void reportTransfer(qint64 sent, qint64 total, std::optional<qint64> lineAt);
    // The files are committed: success, its closing line, and a fresh log at the next start.
    void succeedTransfer();
    RunOutcome failDuringTransfer(const QString& text);
    void endTransfer(Activity& run);
    RunOutcome failBeforeTransfer(const QString& text);
    RunOutcome endCancelled(bool beforeTransfer);
    void recordIpa(const QString& path, std::optional<QString> address, std::int64_t size);
    void readIpaFactsAndLog();
    void removeAssetDescription();
    void removeDownloadedIpa(const QString& unlessPath = {});
    void appendStep(const QString& message);
    void clearSteps();
    void setStatus(const UploadStatus& status);
    void setBusy(bool busy);
    void showMessage(const QString& text);
    QString translate(const char* key) const;

    const Translations& catalogue_;
    Dependencies dependencies_;
    Clock& clock_;
    std::unique_ptr<UploadSession> session_;
    // The back end of the last run that started: the wait for processing goes on through it.
    std::unique_ptr<UploadBackend> backend_;
    QString appVersion_;
    bool startupLoaded_ = false;
    SignInMethod signInMethod_ = SignInMethod::appleId;
    ApiKeySignIn apiKey_;
    std::optional<QString> selectedIpaPath_;
    std::optional<QString> ipaAddress_;
    std::optional<QString> downloadedIpa_; // a file of ours in the private temporary folder
    QString lastFailure_;
    QString ipaReadFailure_; // why the selected IPA's facts could not be read
    std::optional<ProcessingReport> processing_;
    QSet<QString> seenIssues_; // Apple's entries the wait has logged or counted
    QDateTime waitStartedAt_;
    int nextQuietMinute_ = 0;
    // The line of a wait that something else ended (a stop, a new upload): the next clearing of the log
    // keeps it, so that it is never lost with the lines of the run it belonged to.
    std::optional<StepEntry> carriedLine_;
    std::vector<validate::Finding> findings_;
    DistributionPlan distribution_;
    DistributionResult distributed_;
    std::optional<TestFlightChoices> testFlight_;
    bool busy_ = false;
    bool clearLogOnNextStart_ = false;
    UploadStatus status_;
    QList<StepEntry> steps_;
    // Kept after their run until the next one starts: a run may end inside its own handle's signal.
    std::unique_ptr<Activity> upload_;
    std::unique_ptr<Activity> download_;
    std::unique_ptr<Activity> wait_;
    std::unique_ptr<Activity> groupsRead_;
};
