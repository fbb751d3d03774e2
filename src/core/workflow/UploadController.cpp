/*
 * Drives the application's work from form to finished build: choosing or downloading an IPA,
 * uploading it, waiting for processing and handing the build to testers. Each long task is a
 * coroutine with its own Activity, whose cancel handle and HTTP client serve that task alone and
 * whose running flag says whether it is under way. The tasks share the session, the step log and
 * the backend; startUpload creates the backend, and waiting and loadTestFlight need it afterwards.
 * Views follow along through signals, and each run ends by setting the status and releasing the
 * form.
 */
#include "core/workflow/UploadController.h"

#include "core/delivery/Authentication.h"
#include "core/delivery/Credentials.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/ipa/IpaDownload.h"
#include "core/net/HttpClient.h"
#include "core/pipeline/ContentDeliveryBackend.h"
#include "core/pipeline/FileTransfer.h"
#include "core/pipeline/IpaCheck.h"
#include "core/pipeline/PublicApiBackend.h"
#include "core/pipeline/RunJournal.h"
#include "core/pipeline/UploadRun.h"
#include "core/pipeline/UploadStages.h"
#include "core/platform/Clock.h"
#include "core/prefs/SettingsStore.h"
#include "core/workflow/TransferProgress.h"
#include "core/workflow/UploadActivity.h"

#include "BrenlowVersion.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kFormMessageMs = 3000;
// After an early failure the form stays locked for this long; after a transfer the form is freed
// at once and only the status waits for its reset.
constexpr int kResetAfterEarlyFailureMs = 5000;
constexpr int kResetAfterTransferMs = 3000;
// Shared by the errors, warnings and infos of one read, not granted to each list.
constexpr int kIssuesLoggedPerRead = 50;
// This text and the next one also serve as markers: waitForProcessing compares the cancel reason
// with them to tell a stopped wait from a cancelled run.
const QString kSupersededByUpload = QStringLiteral("a new upload started");
const QString kWaitStopped = QStringLiteral("the wait was stopped");

// Preference keys of the sign-in choice and the API key's fields (never the key itself).
const QString kSignInMethodKey = QStringLiteral("sign_in_method");
const QString kApiKeyIdKey = QStringLiteral("api_key_id");
const QString kApiIssuerIdKey = QStringLiteral("api_issuer_id");
const QString kApiKeyIndividualKey = QStringLiteral("api_key_individual");
const QString kApiKeyPathKey = QStringLiteral("api_key_path");

// Whether what the user typed is an address to download from. Qt makes an address of almost any text,
// and of some with a blank in the host one that would name another host.
bool isAddress(const QString& typed, const QUrl& url) {
    // The typed text has to parse as well as the URL made from it, since that URL may look fine
    // after Qt has adjusted the text. Blanks at either end are allowed.
    return url.isValid() && !url.host().isEmpty() && QUrl(typed.trimmed(), QUrl::TolerantMode).isValid();
}

// An address as the log shows it: without a user name, a password or a query. Text that is no address
// is shown as it was typed, cut the same way.
QString addressForLog(const QString& typed, const QUrl& url) {
    if (isAddress(typed, url)) {
        return net::addressForLog(url);
    }
    QString text = typed.trimmed();
    // The query and fragment go first, so that an "@" inside them is not taken for the end of a
    // user name below.
    for (const QChar end : {QLatin1Char('?'), QLatin1Char('#')}) {
        if (const qsizetype at = text.indexOf(end); at >= 0) {
            text.truncate(at);
        }
    }
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    const qsizetype authority = schemeEnd >= 0 ? schemeEnd + 3 : 0;
    const qsizetype path = text.indexOf(QLatin1Char('/'), authority);
    // The search runs backwards from the first slash after the authority begins, so an "@" in the
    // path is left alone. In "me:pw@ho st/file" the slash is at 11 and the "@" at 5, so six
    // characters go and "ho st/file" remains. Without a slash, -1 searches from the end.
    const qsizetype userEnd = text.lastIndexOf(QLatin1Char('@'), path >= 0 ? path : -1);
    if (userEnd >= authority) {
        text.remove(authority, userEnd + 1 - authority);
    }
    return text;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// clock_ reads dependencies_, so dependencies_ must be declared before it.
UploadController::UploadController(const Translations& catalogue, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , catalogue_(catalogue)
    , dependencies_(std::move(dependencies))
    , clock_(dependencies_.clock ? *dependencies_.clock : Clock::system())
    , session_(std::make_unique<UploadSession>()) {}

UploadController::~UploadController() {
    // The views may be half gone already: the run winds down without telling them.
    blockSignals(true);
    cancel();
    // The coroutines use this object's members, so each one must have run to its end by the time
    // cancel() returns.
    Q_ASSERT(!uploading() && !downloading() && !waiting() && !(groupsRead_ && groupsRead_->running));
    removeDownloadedIpa();
}

bool UploadController::uploading() const {
    // The Activity stays in place after a run ends, so the pointer alone says nothing; the running
    // flag does.
    return upload_ && upload_->running;
}

bool UploadController::downloading() const {
    return download_ && download_->running;
}

bool UploadController::waiting() const {
    return wait_ && wait_->running;
}

QString UploadController::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

void UploadController::initialise() {
    *session_ = UploadSession{};
    if (dependencies_.store && dependencies_.protector) {
        loadCredentials(*session_, *dependencies_.store, *dependencies_.protector);
    } else {
        // Without both a store and a protector no credentials can be loaded, and both fields
        // become empty strings rather than staying unset.
        session_->appID = QString();
        session_->specificPassword = QString();
    }
    loadSignIn();
    appVersion_ = QString::fromLatin1(kBrenlowVersion);
    if (dependencies_.setWindowTitle) {
        dependencies_.setWindowTitle();
    }
    // Set after the stored choices have been read: until then rememberSignIn writes nothing, so an
    // early call to a setter cannot overwrite the preferences with defaults.
    startupLoaded_ = true;
    Q_EMIT startupLoadedChanged();
}

void UploadController::setCredentials(const QString& appleId, const QString& password) {
    session_->appID = appleId.trimmed();
    // The password is kept exactly as typed; blanks are trimmed from the Apple ID alone.
    session_->specificPassword = password;
}

void UploadController::loadSignIn() {
    const SettingsStore* store = dependencies_.store;
    if (!store) {
        return;
    }
    // Anything but "api_key", a missing value included, means signing in with an Apple ID.
    signInMethod_ = store->getText(kSignInMethodKey) == QLatin1String("api_key") ? SignInMethod::apiKey
                                                                                 : SignInMethod::appleId;
    apiKey_ = ApiKeySignIn{};
    apiKey_.keyId = store->getText(kApiKeyIdKey);
    apiKey_.issuerId = store->getText(kApiIssuerIdKey);
    apiKey_.individual = store->getText(kApiKeyIndividualKey) == QLatin1String("true");
    apiKey_.keyPath = store->getText(kApiKeyPathKey);
}

void UploadController::rememberSignIn() {
    SettingsStore* store = dependencies_.store;
    if (!store || !startupLoaded_) {
        return;
    }
    store->setText(kSignInMethodKey, signInMethod_ == SignInMethod::apiKey ? QStringLiteral("api_key")
                                                                           : QStringLiteral("apple_id"));
    store->setText(kApiKeyIdKey, apiKey_.keyId);
    store->setText(kApiIssuerIdKey, apiKey_.issuerId);
    store->setText(kApiKeyIndividualKey,
                   apiKey_.individual ? QStringLiteral("true") : QStringLiteral("false"));
    store->setText(kApiKeyPathKey, apiKey_.keyPath);
}

void UploadController::setSignInMethod(SignInMethod method) {
    signInMethod_ = method;
    rememberSignIn();
}

// Blanks around the two ids are trimmed, as pasted text often carries them; the key path and the
// key text stay as given.
void UploadController::setApiKey(const ApiKeySignIn& key) {
    apiKey_ = key;
    apiKey_.keyId = key.keyId.trimmed();
    apiKey_.issuerId = key.issuerId.trimmed();
    rememberSignIn();
}

void UploadController::setDistribution(const DistributionPlan& plan) {
    distribution_ = plan;
}

void UploadController::appendStep(const QString& message) {
    carriedLine_.reset(); // the log has moved on past the line in sight
    // Lines carry servers' words (reasons, bodies, Apple's entries): shown, never obeyed.
    steps_.append(StepEntry{clock_.now(), escapeControls(message)});
    // The signal carries the stored entry, so views receive the escaped text and the same time the
    // log keeps.
    Q_EMIT stepAppended(steps_.constLast());
}

void UploadController::clearSteps() {
    // Taken out before the log is emptied and appended again after stepsCleared, so that views
    // which wipe their text on that signal still end up showing the line. It is carried over one
    // clearing only.
    const std::optional<StepEntry> carried = std::exchange(carriedLine_, std::nullopt);
    steps_.clear();
    Q_EMIT stepsCleared();
    if (carried) {
        steps_.append(*carried);
        Q_EMIT stepAppended(steps_.constLast());
    }
}

void UploadController::setStatus(const UploadStatus& status) {
    status_ = status;
    Q_EMIT statusChanged(status_);
}

void UploadController::setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT busyChanged(busy_);
}

void UploadController::showMessage(const QString& text) {
    Q_EMIT messageRequested(text, kFormMessageMs);
}

void UploadController::cancel() {
    // This only asks: each task notices its handle, logs its own ending and drops its running
    // flag. Tasks that have already ended are passed over.
    for (Activity* activity : {upload_.get(), download_.get(), wait_.get(), groupsRead_.get()}) {
        if (activity && activity->running) {
            activity->cancel.cancel(QStringLiteral("cancelled by the user"));
        }
    }
}

void UploadController::recordIpa(const QString& path, std::optional<QString> address, std::int64_t size) {
    // Choosing a new IPA deletes the one downloaded earlier, unless it is that very file that is
    // being chosen.
    removeDownloadedIpa(path);
    session_->ipaFileSize = size;
    session_->ipaPath = path;
    session_->ipaUrl = address;
    session_->ipaFileName = lastPathComponent(path);
    selectedIpaPath_ = path;
    // Moved from last, because the session has taken its copy of address above.
    ipaAddress_ = std::move(address);
    Q_EMIT selectedIpaChanged();
}

// A run never pairs a new IPA with an older build number: a failed read clears all three facts.
void UploadController::readIpaFactsAndLog() {
    try {
        const IpaFacts facts = readIpaFacts(session_->ipaPath.value_or(QString()), &catalogue_);
        session_->bundleId = facts.bundleId;
        session_->versionName = facts.versionName;
        session_->buildNumber = facts.buildVersion;
        const QString indent(16, QLatin1Char(' '));
        ipaReadFailure_.clear();
        appendStep(translate("parse_ipa_success") + QStringLiteral(" \n") + indent +
                   QStringLiteral("Bundle ID: ") + facts.bundleId + QLatin1Char('\n') + indent +
                   QStringLiteral("Version: ") + facts.versionName + QStringLiteral(" (") +
                   facts.buildVersion + QLatin1Char(')'));
    } catch (const std::exception& e) {
        session_->bundleId.reset();
        session_->versionName.reset();
        session_->buildNumber.reset();
        // Kept as well as logged: startUpload refuses an IPA without facts and gives this text as
        // the reason.
        ipaReadFailure_ = translate("parse_ipa_failed") + QLatin1Char(' ') + errorText(e);
        appendStep(ipaReadFailure_);
    }
}

bool UploadController::selectLocalIpa(const std::optional<QString>& path) {
    if (!path) {
        appendStep(translate("no_file_selected"));
        return false;
    }
    // The file may have gone since it was chosen: nothing is recorded then, and the log says why in
    // the words of a reading failure.
    const QFileInfo file(*path);
    if (!file.isFile()) {
        const FileSystemError failure(QStringLiteral("Cannot read file length, path = '%1'").arg(*path));
        appendStep(translate("parse_ipa_failed") + QLatin1Char(' ') + failure.text());
        return false;
    }
    // Reached only once the file is known to exist, so a failed choice leaves the earlier
    // selection, its facts and the log as they were, apart from the line that explains it.
    recordIpa(*path, std::nullopt, file.size());
    clearSteps();
    appendStep(translate("selected_local_ipa") + QLatin1Char(' ') + *path);
    readIpaFactsAndLog();
    // True means the file was selected, not that it could be read; startUpload checks the facts
    // again through bundleId.
    return true;
}

QCoro::Task<RunOutcome> UploadController::downloadIpa(QString address) {
    // A new address replaces a download still on its way: the user has changed their mind.
    if (downloading()) {
        download_->cancel.cancel(QStringLiteral("replaced by another download"));
    }
    QString target;
    try {
        target = newDownloadTargetPath();
    } catch (const std::exception& e) {
        clearSteps();
        appendStep(translate("download_failed") + QLatin1Char(' ') + errorText(e));
        co_return RunOutcome::failed;
    }
    clearSteps();
    lastFailure_.clear();
    // The address may carry a user name and password or a signed query: the log shows neither.
    const QUrl url = QUrl::fromUserInput(address);
    const QString shownAddress = addressForLog(address, url);
    appendStep(translate("start_download") + QLatin1Char(' ') + shownAddress);
    if (!isAddress(address, url)) {
        // Said here, where the typed text is still known: the client sees only what Qt made of it.
        const net::HttpRequestError notAnAddress(QStringLiteral("not a valid address: %1").arg(shownAddress));
        lastFailure_ = translate("download_failed") + QLatin1Char(' ') + notAnAddress.text();
        appendStep(lastFailure_);
        co_return RunOutcome::failed;
    }

    // Replacing the pointer destroys the previous Activity, so a download cancelled above must be
    // done with its own by now.
    download_ = std::make_unique<Activity>(catalogue_, dependencies_.stallLimit);
    Activity& run = *download_;
    DownloadProgressLog progressLog;
    net::DownloadRequest request;
    request.url = url;
    request.targetPath = target;
    // Capturing progressLog by reference works because it lives in the coroutine's frame, which
    // lasts until the awaited download has ended.
    request.onProgress = [this, &progressLog](qint64 received, qint64 total) {
        if (const auto line = progressLog.lineFor(received, total)) {
            appendStep(translate("download_progress") + QLatin1Char(' ') + *line);
        }
    };
    RunOutcome outcome = RunOutcome::succeeded;
    try {
        co_await run.http.download(std::move(request));
        const QFileInfo stored(target);
        if (!stored.exists()) {
            throw FileSystemError(QStringLiteral("Cannot read file length, path = '%1'").arg(target));
        }
        recordIpa(target, address, stored.size());
        // Set after recordIpa, not before: recordIpa deletes the file named here unless it is the
        // new one. With target already in place, the previous download would be forgotten without
        // being deleted.
        downloadedIpa_ = target;
        appendStep(translate("download_completed") + QLatin1Char(' ') + target);
    } catch (const std::exception& e) {
        // The handle tells a cancelled download from a failed one, whatever exception arrived. In
        // both cases recordIpa may not have run, and the former selection then stands.
        if (run.cancel.isCancelled()) {
            appendStep(translate("download_cancelled"));
            outcome = RunOutcome::cancelled;
        } else {
            lastFailure_ = escapeControls(translate("download_failed") + QLatin1Char(' ') + errorText(e));
            appendStep(lastFailure_);
            outcome = RunOutcome::failed;
        }
    }
    // Cleared before the facts are read, so the download no longer counts as running while the IPA
    // is parsed.
    run.running = false;
    if (outcome == RunOutcome::succeeded) {
        readIpaFactsAndLog();
    }
    co_return outcome;
}

bool UploadController::formAccepted() {
    // Distribution to testers works through the API key sign-in alone, so a plan together with an
    // Apple ID is refused before anything starts.
    if (distribution_.wanted() && signInMethod_ != SignInMethod::apiKey) {
        showMessage(translate("testflight_needs_api_key"));
        return false;
    }
    if (signInMethod_ == SignInMethod::apiKey) {
        if (const std::optional<QString> problem = apiKeyFormProblem()) {
            showMessage(*problem);
            return false;
        }
        return true;
    }
    // rejectInvalidCredentials returns true when it has turned the credentials down, hence the
    // negation.
    return !rejectInvalidCredentials(*session_, [this](const QString& text) { showMessage(text); });
}

// The sign-in method picks the backend. The API key one also receives the key, the pause for rate
// limits and a callback for check findings; the other gets the store and protector that hold the
// credentials.
std::unique_ptr<UploadBackend> UploadController::makeBackend() {
    const auto log = [this](const QString& line) { appendStep(line); };
    if (signInMethod_ == SignInMethod::apiKey) {
        return std::make_unique<PublicApiBackend>(PublicApiBackend::Needs{
            *session_, dependencies_.addresses, catalogue_, clock_, log, apiKey_,
            dependencies_.rateLimitPause, ipaCheckWanted(),
            [this](const validate::ValidationReport& report) { ipaChecked(report); }});
    }
    return std::make_unique<ContentDeliveryBackend>(
        ContentDeliveryBackend::Needs{*session_, dependencies_.addresses, catalogue_, clock_, log,
                                      dependencies_.store, dependencies_.protector});
}

bool UploadController::ipaCheckWanted() const {
    // A choice made in the dependencies wins. Otherwise the check runs unless the preference says
    // "true" to skipping it, so with no store it runs.
    if (dependencies_.checkIpa) {
        return *dependencies_.checkIpa;
    }
    return !(dependencies_.store && dependencies_.store->getText(QString::fromLatin1(
                                        kSkipIpaCheckPreference)) == QLatin1String("true"));
}

// Decides between the parallel and the sequential transfer for startUpload: given options first,
// then the preference, whose text must be exactly "true".
std::optional<AcceleratedOptions> UploadController::acceleratedMode() const {
    if (dependencies_.accelerated) {
        return dependencies_.accelerated;
    }
    if (dependencies_.store && dependencies_.store->getText(QString::fromLatin1(
                                   kAcceleratedTransferPreference)) == QLatin1String("true")) {
        return AcceleratedOptions{};
    }
    return std::nullopt;
}

// Runs the stages up to the commit in their order. A failure before the transfer leaves the form
// locked for a moment (the 5-second reset); one during it frees the form at once.
QCoro::Task<RunOutcome> UploadController::startUpload() {
    // The form is checked first, because readyToStart may cancel a wait in progress: a run refused
    // for its form leaves that wait alone.
    if (!formAccepted() || !readyToStart()) {
        co_return RunOutcome::refused;
    }
    // Held in a member rather than a local, since the wait for processing and the reading of
    // tester groups use the same backend after this run has ended.
    backend_ = makeBackend();
    beginRun(backend_->firstLine());
    // An IPA whose facts could not be read goes nowhere: no request, no password sent.
    if (!session_->bundleId) {
        co_return failBeforeTransfer(ipaReadFailure_.isEmpty() ? translate("parse_ipa_failed")
                                                               : ipaReadFailure_);
    }

    upload_ = std::make_unique<Activity>(catalogue_, dependencies_.stallLimit);
    Activity& activity = *upload_;
    UploadBackend& backend = *backend_;
    // Requests now go through this run's client, which is tied to this run's cancel handle.
    backend.attach(activity.http);
    std::unique_ptr<FileTransfer> transfer;
    if (const std::optional<AcceleratedOptions> accelerated = acceleratedMode()) {
        transfer = makeAcceleratedTransfer(
            *accelerated, activity.cancel, activity.http, dependencies_.retryWait,
            [this] { return clock_.now(); }, catalogue_);
    } else {
        transfer = makeSequentialTransfer(activity.http);
    }
    UploadRun run(backend, transfer.get(), *session_, catalogue_, clock_, activity.cancel, *this, this);
    run.checkIpa = ipaCheckWanted();
    run.distribution = distribution_;
    // Findings, distribution result and tester groups belong to the previous build, so they are
    // dropped before any stage can report new ones.
    findings_.clear();
    distributed_ = DistributionResult{};
    if (testFlight_) {
        testFlight_.reset();
        Q_EMIT testFlightLoaded();
    }

    const std::vector<std::unique_ptr<UploadStage>> stages = uploadStages();
    const QString announcement = transfer->announcement();
    bool transferring = false;
    std::optional<QString> failure;
    try {
        // A second run of the same IPA would send the same parts into the same journal: it stops here.
        if (transfer->resumes()) {
            run.journal = std::make_unique<RunJournal>(dependencies_.journalFolder);
            run.journal->claim(*selectedIpaPath_, run);
        }
        for (const std::unique_ptr<UploadStage>& stage : stages) {
            // The first stage that begins the transfer flips this once. From then on a failure or
            // cancellation takes the transfer's ending instead of the early one.
            if (stage->beginsTransfer() && !transferring) {
                transferring = true;
                setStatus(
                    statusOf(UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")));
                if (!announcement.isEmpty()) {
                    appendStep(announcement);
                }
            }
            co_await stage->run(run);
        }
    } catch (const std::exception& e) {
        // Only the text is kept here, so that the cancel handle can be asked first: a cancelled
        // run often ends in an exception too and should not be shown as failed.
        failure = errorText(e);
    }
    // Holds even when every stage got through: a run cancelled in its last moments is reported as
    // cancelled.
    if (activity.cancel.isCancelled()) {
        co_return endCancelled(!transferring);
    }
    if (failure && !transferring) {
        // failBeforeTransfer does not touch the Activity, as it also serves the refusal above,
        // where none has been created. The flag must therefore drop here, or uploading() would
        // stay true.
        activity.running = false;
        co_return failBeforeTransfer(*failure);
    }
    RunOutcome outcome = RunOutcome::succeeded;
    if (failure) {
        outcome = failDuringTransfer(*failure);
    } else {
        succeedTransfer();
    }
    removeAssetDescription(); // committed or given up: the file has served
    endTransfer(activity);
    co_return outcome;
}

bool UploadController::readyToStart() {
    if (!selectedIpaPath_) {
        showMessage(translate("please_select_ipa"));
        return false;
    }
    // A second start during an upload is refused without a message.
    if (uploading()) {
        return false;
    }
    // A new upload ends the wait for the last one's processing; the new log keeps the line that says so.
    if (waiting()) {
        // The reason makes the wait log itself as stopped and keep that line for the new log.
        wait_->cancel.cancel(kSupersededByUpload);
    }
    return true;
}

void UploadController::stopWaiting() {
    if (waiting()) {
        // Unlike cancel(), this leaves every other task alone, and its reason makes the ending
        // read as a stopped wait.
        wait_->cancel.cancel(kWaitStopped);
    }
}

void UploadController::beginRun(const QString& firstLine) {
    // Asked for by a success, an early failure and an early cancellation. A failure during the
    // transfer does not ask for it.
    if (clearLogOnNextStart_) {
        clearSteps();
    }
    lastFailure_.clear();
    setStatus(statusOf(UploadState::handling, 0, 1, QString(), QStringLiteral("etas")));
    setBusy(true);
    Q_EMIT formFocusReleased();
    appendStep(firstLine);
}

// One progress report of the run's files: `sent` of the current file, after session.bytesSent of the
// earlier ones.
void UploadController::reportTransfer(qint64 sent, qint64 total, std::optional<qint64> lineAt) {
    const UploadSession& session = *session_;
    // transferStartTime is read without a check, so it must be set before the first report. With
    // 1,000 bytes of earlier files, 500 sent and a total of 4,000, the status shows 1,500 of
    // 4,000.
    const TransferReport report =
        reportTransferProgress(session.bytesSent, sent, total, session.transferStartTime->toMSecsSinceEpoch(),
                               clock_.now().toMSecsSinceEpoch());
    setStatus(statusOf(UploadState::uploading, report.done, report.total, report.figures.speed,
                       report.figures.remaining));
    Q_EMIT transferMeasured(report.done, report.total, session.transferStartTime->msecsTo(clock_.now()));
    // The log line has its own position, which may differ from the bytes in the status; without
    // lineAt only the status and the signal change.
    if (lineAt) {
        appendStep(progressLine(session.bytesSent + *lineAt, total));
    }
}

void UploadController::succeedTransfer() {
    setStatus(statusOf(UploadState::success, 1, 1));
    appendStep(translate("congratulations"));
    clearLogOnNextStart_ = true;
}

RunOutcome UploadController::failDuringTransfer(const QString& text) {
    // Escaped here because lastFailure_ is shown outside the log; appendStep escapes its own copy.
    lastFailure_ = escapeControls(text);
    appendStep(text);
    appendStep(QStringLiteral("上传失败，请检查后重试！"));
    setStatus(statusOf(UploadState::fail, 0, 0));
    return RunOutcome::failed;
}

// The end of every run that reached the transfer: the form is free again, the status back to normal
// a moment later.
void UploadController::endTransfer(Activity& run) {
    // Unlocking the form does not wait for the timer: only the final status stays in sight for
    // kResetAfterTransferMs.
    run.running = false;
    clock_.singleShot(kResetAfterTransferMs, this,
                      [this] { setStatus(statusOf(UploadState::normal, 0, 0)); });
    setBusy(false);
}

RunOutcome UploadController::failBeforeTransfer(const QString& text) {
    // A null text means that the reason is already in the log, and its last line is then taken as
    // the failure.
    if (!text.isNull()) {
        appendStep(text);
    }
    lastFailure_ = steps_.isEmpty() ? text : steps_.constLast().text;
    removeAssetDescription();
    setStatus(statusOf(UploadState::fail, 0, 1));
    // setBusy(false) happens inside the callback, which is what keeps the form locked until the
    // delay is over.
    clock_.singleShot(kResetAfterEarlyFailureMs, this, [this] {
        clearLogOnNextStart_ = true;
        setStatus(statusOf(UploadState::normal, 0, 1));
        setBusy(false);
    });
    return RunOutcome::failed;
}

// A cancelled run leaves what a failed one leaves once its reset has run, without the wait.
RunOutcome UploadController::endCancelled(bool beforeTransfer) {
    // upload_ is used without a check, so this may be called only once the run's Activity exists.
    upload_->running = false;
    appendStep(translate("upload_cancelled"));
    removeAssetDescription();
    if (beforeTransfer) {
        clearLogOnNextStart_ = true;
    }
    // The totals, 1 before the transfer and 0 after it began, match those that the delayed resets
    // of failBeforeTransfer and endTransfer leave.
    setStatus(statusOf(UploadState::normal, 0, beforeTransfer ? 1 : 0));
    setBusy(false);
    return RunOutcome::cancelled;
}

void UploadController::removeAssetDescription() {
    if (session_->infoPlistPath) {
        QFile::remove(*session_->infoPlistPath);
        // Forgetting the path makes a second call harmless, which matters as several endings call
        // this.
        session_->infoPlistPath.reset();
    }
}

std::optional<QString> UploadController::buildUploadId() const {
    // Empty before the first upload, as no backend exists yet; waitForProcessing refuses to start
    // without an id.
    return backend_ ? backend_->buildUploadId() : std::nullopt;
}

void UploadController::stepLine(const QString& line) {
    appendStep(line);
}

void UploadController::transferProgress(qint64 fileSent, qint64 total, std::optional<qint64> fileAnswered) {
    reportTransfer(fileSent, total, fileAnswered);
}

// Logs the retry and also signals it to views. The wait is given in seconds with one decimal, so
// 1500 ms reads "1.5 s".
void UploadController::partRetrying(const QString& fileName, const PartRetry& retry) {
    appendStep(translate("part_retry") +
               QStringLiteral(" %1 #%2 (%3/%4, %5 s): %6")
                   .arg(fileName)
                   .arg(retry.part)
                   .arg(retry.attempt)
                   .arg(retry.attempts)
                   .arg(QString::number(static_cast<double>(retry.wait.count()) / 1000.0, 'f', 1))
                   .arg(retry.reason));
    Q_EMIT partRetried(retry.part, retry.attempt, retry.reason);
}

QCoro::Task<WaitOutcome> UploadController::waitForProcessing(std::chrono::milliseconds interval,
                                                             std::chrono::milliseconds timeout) {
    // A wait needs a finished upload with a known id, and only one runs at a time. This refusal
    // logs nothing and leaves lastFailure_ as it was.
    if (uploading() || waiting() || !buildUploadId()) {
        co_return WaitOutcome::error;
    }
    // What was seen in an earlier wait is forgotten, so that the first read of this one logs its
    // state and issues afresh.
    processing_.reset();
    seenIssues_.clear();
    carriedLine_.reset();
    waitStartedAt_ = clock_.now();
    nextQuietMinute_ = kQuietLineMinutes;
    wait_ = std::make_unique<Activity>(catalogue_, dependencies_.stallLimit);
    Activity& activity = *wait_;
    Q_EMIT waitingChanged(true);
    UploadBackend& backend = *backend_;
    // The backend moves from the upload's client to this one, so that cancelling the wait reaches
    // its requests.
    backend.attach(activity.http);
    // No transfer is passed: the files are already in, and the stages run here come after the
    // upload.
    UploadRun run(backend, nullptr, *session_, catalogue_, clock_, activity.cancel, *this, this);
    run.waitInterval = interval;
    run.waitTimeout = timeout;
    run.distribution = distribution_;
    distributed_ = DistributionResult{};
    appendStep(translate("processing_wait_start"));
    const std::vector<std::unique_ptr<UploadStage>> stages = afterUploadStages();
    std::optional<QString> failure;
    try {
        for (const std::unique_ptr<UploadStage>& stage : stages) {
            // A plan chosen while the wait ran is the one carried out.
            if (stage->id() == StageId::distribute) {
                run.distribution = distribution_;
            }
            co_await stage->run(run);
            if (stage->id() == StageId::waitForProcessing) {
                // Distribution follows only a processed build, and not if the wait was cancelled
                // in the meantime.
                if (run.waitOutcome == WaitOutcome::processed && !activity.cancel.isCancelled()) {
                    appendStep(translate("processing_complete"));
                } else {
                    break; // only a processed build goes further
                }
            }
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    distributed_ = run.distributed;
    activity.running = false;
    Q_EMIT waitingChanged(false);
    // A passed deadline is kept apart from a user's cancellation even if the handle reads as
    // cancelled; it falls through to the failure or timeout handling below.
    if (activity.cancel.isCancelled() && !run.waitDeadlinePassed) {
        const QString reason = activity.cancel.reason();
        if (reason == kSupersededByUpload || reason == kWaitStopped) {
            appendStep(translate("processing_wait_stopped"));
            // Set after appendStep, which clears carriedLine_ each time; the other way round the
            // line would be lost when the next run clears the log.
            carriedLine_ = steps_.constLast();
        } else {
            appendStep(translate("upload_cancelled"));
        }
        co_return WaitOutcome::cancelled;
    }
    if (failure) {
        lastFailure_ = escapeControls(*failure);
        appendStep(*failure);
        co_return WaitOutcome::error;
    }
    switch (run.waitOutcome) {
    case WaitOutcome::processed:
        // A failed distribution does not undo the processing: the outcome stays processed, and
        // lastFailure_ tells what went wrong.
        if (distributed_.failed()) {
            lastFailure_ = escapeControls(distributed_.failure);
        }
        break;
    case WaitOutcome::failed:
        lastFailure_ = translate("processing_failed");
        appendStep(lastFailure_);
        break;
    // Whatever is neither processed nor failed is logged as a timeout, and the outcome is returned
    // as the stage set it.
    default:
        lastFailure_ = translate("processing_wait_timeout");
        appendStep(lastFailure_);
        break;
    }
    co_return run.waitOutcome;
}

QCoro::Task<bool> UploadController::loadTestFlight() {
    // Attaching a client would take the backend away from a task still using it, so this gives way
    // to an upload, a wait or another read.
    if (uploading() || waiting() || (groupsRead_ && groupsRead_->running) || !backend_) {
        co_return false;
    }
    groupsRead_ = std::make_unique<Activity>(catalogue_, dependencies_.stallLimit);
    Activity& activity = *groupsRead_;
    backend_->attach(activity.http);
    std::optional<TestFlightAccess> access = backend_->testFlight();
    bool loaded = false;
    try {
        if (access) {
            // Filled locally and moved into testFlight_ only after the groups have arrived, so a
            // failed read leaves the earlier choices untouched.
            TestFlightChoices choices;
            choices.bundleId = session_->bundleId.value_or(QString());
            choices.ipaAnswersCompliance =
                exportComplianceOf(session_->ipaPath.value_or(QString()), &catalogue_).has_value();
            choices.groups = co_await access->client.betaGroups(access->appId);
            testFlight_ = std::move(choices);
            loaded = true;
        }
    } catch (const std::exception& e) {
        // A cancelled read ends without a line in the log.
        if (!activity.cancel.isCancelled()) {
            appendStep(translate("testflight_groups_unreadable") + QLatin1Char(' ') + errorText(e));
        }
    }
    activity.running = false;
    if (loaded) {
        Q_EMIT testFlightLoaded();
    }
    co_return loaded;
}

QCoro::Task<WaitOutcome> UploadController::distribute(DistributionPlan plan,
                                                      std::chrono::milliseconds interval,
                                                      std::chrono::milliseconds timeout) {
    // Stored before the check for a running wait on purpose: that wait picks up the latest plan
    // when it reaches the distribute stage, even though this call returns error.
    distribution_ = std::move(plan);
    if (waiting()) {
        co_return WaitOutcome::error;
    }
    co_return co_await waitForProcessing(interval, timeout);
}

// The IPA's own check and then App Store Connect's records may each report: the run keeps them all,
// and the signal carries the new ones.
void UploadController::ipaChecked(const validate::ValidationReport& report) {
    // Findings are appended, never replaced, within a run; startUpload empties the list at the
    // next one.
    findings_.insert(findings_.end(), report.findings.begin(), report.findings.end());
    Q_EMIT ipaFindingsChanged(report.findings);
}

void UploadController::processingRead(const ProcessingReport& report) {
    // On the first read there is nothing earlier, so the comparison is with an empty state and any
    // named state is logged.
    const ProcessingReport before = processing_.value_or(ProcessingReport{});
    if (report.state != before.state) {
        appendStep(translate("processing_state") + QLatin1Char(' ') +
                   buildStateText(catalogue_, report.state));
    } else if (!report.finished()) {
        // A long wait in the same state says now and then that it still goes on.
        const qint64 minutes = waitStartedAt_.msecsTo(clock_.now()) / 60000;
        if (minutes >= nextQuietMinute_) {
            appendStep(translate("processing_still").arg(minutes));
            // Moves to the next multiple after the present minute, so late reads do not produce a
            // burst of overdue lines. If kQuietLineMinutes were 5, a read at minute 12 would give
            // (12 / 5 + 1) * 5 = 15.
            nextQuietMinute_ = int(minutes / kQuietLineMinutes + 1) * kQuietLineMinutes;
        }
    }
    // Each of Apple's entries is logged once, and a read logs a bounded number of them however long
    // its lists are: the rest is counted in one line.
    int logged = 0;
    int more = 0;
    const auto logNew = [&](const QList<ProcessingIssue>& now, const char* key) {
        for (const ProcessingIssue& issue : now) {
            // The kind is part of the key, so the same code and text reported first as a warning
            // and later as an error is logged both times.
            QString seen = QString::fromLatin1(key) + QLatin1Char('\n') + issue.code + QLatin1Char('\n') +
                           issue.description;
            if (seenIssues_.contains(seen)) {
                continue;
            }
            // Entries beyond the bound are remembered too: they are counted once in this read and
            // neither logged nor counted again by later ones.
            seenIssues_.insert(std::move(seen));
            if (logged < kIssuesLoggedPerRead) {
                ++logged;
                appendStep(translate(key) + QLatin1Char(' ') + issue.code + QStringLiteral(": ") +
                           issue.description);
            } else {
                ++more;
            }
        }
    };
    // Errors come first, so when the bound is reached it is warnings and infos that are left to
    // the count.
    logNew(report.errors, "processing_error");
    logNew(report.warnings, "processing_warning");
    logNew(report.infos, "processing_info");
    if (more > 0) {
        appendStep(translate("processing_more_issues").arg(more));
    }
    // Replaced last, as the state comparison above needs the previous report.
    processing_ = report;
    Q_EMIT processingChanged(report);
}

void UploadController::removeDownloadedIpa(const QString& unlessPath) {
    // Touches only a file this controller downloaded; a local IPA the user picked is never
    // recorded in downloadedIpa_ and so never deleted here.
    if (downloadedIpa_ && *downloadedIpa_ != unlessPath) {
        QFile::remove(*downloadedIpa_);
        downloadedIpa_.reset();
    }
}

// Returns the first problem found, in words for the form, or nothing when the fields suffice. An
// individual key needs no issuer id, and the key itself may come as text or as a file path.
// Whether that file exists is not looked at here.
std::optional<QString> UploadController::apiKeyFormProblem() const {
    if (apiKey_.keyId.isEmpty()) {
        return translate("api_key_id_missing");
    }
    if (!apiKey_.individual && apiKey_.issuerId.isEmpty()) {
        return translate("api_issuer_id_missing");
    }
    if (!apiKey_.keyPem && apiKey_.keyPath.isEmpty()) {
        return translate("api_key_file_missing");
    }
    return std::nullopt;
}
