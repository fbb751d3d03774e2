#include "core/workflow/UploadController.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/Credentials.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/ipa/IpaDownload.h"
#include "core/net/HttpClient.h"
#include "core/platform/Clock.h"
#include "core/prefs/SettingsStore.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/publicapi/PublicBuildUpload.h"
#include "core/upload/AssetDescription.h"
#include "core/upload/BuildUploadReservation.h"
#include "core/upload/UploadTransfer.h"
#include "core/workflow/TransferProgress.h"
#include "core/workflow/UploadActivity.h"

#include "BrenlowVersion.h"

#include <QFile>
#include <QFileInfo>

#include <coroutine>

namespace {

constexpr int kFormMessageMs = 3000;
constexpr int kResetAfterEarlyFailureMs = 5000;
constexpr int kResetAfterTransferMs = 3000;
const QString kSupersededByUpload = QStringLiteral("a new upload started");

// Waits `ms` on the controller's clock, or until the run is cancelled, whichever comes first.
struct Pause {
    Clock& clock;
    QObject* context;
    net::CancelHandle& cancel;
    int ms;

    bool await_ready() const { return ms <= 0 || cancel.isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [waiting, resumed] {
            if (!std::exchange(*resumed, true)) {
                waiting.resume();
            }
        };
        clock.singleShot(ms, context, resume);
        QObject::connect(&cancel, &net::CancelHandle::cancelled, &cancel, resume);
    }
    void await_resume() const noexcept {}
};
// Preference keys of the sign-in choice and the API key's fields (never the key itself).
const QString kSignInMethodKey = QStringLiteral("sign_in_method");
const QString kApiKeyIdKey = QStringLiteral("api_key_id");
const QString kApiIssuerIdKey = QStringLiteral("api_issuer_id");
const QString kApiKeyIndividualKey = QStringLiteral("api_key_individual");
const QString kApiKeyPathKey = QStringLiteral("api_key_path");

// The step log names the application, its id and its team; a lookup that lacks one ends the run.
const QString& lookupField(const std::optional<QString>& value, const char* key) {
    if (!value) {
        throw UploadError(QStringLiteral("Application lookup failed: the application record has no \"%1\"")
                              .arg(QString::fromLatin1(key)));
    }
    return *value;
}

} // namespace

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
    Q_ASSERT(!uploading() && !downloading() && !waiting());
    removeDownloadedIpa();
}

bool UploadController::uploading() const {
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
        session_->appID = QString();
        session_->specificPassword = QString();
    }
    loadSignIn();
    appVersion_ = QString::fromLatin1(kBrenlowVersion);
    if (dependencies_.setWindowTitle) {
        dependencies_.setWindowTitle();
    }
    startupLoaded_ = true;
    Q_EMIT startupLoadedChanged();
}

void UploadController::setCredentials(const QString& appleId, const QString& password) {
    session_->appID = appleId.trimmed();
    session_->specificPassword = password;
}

void UploadController::loadSignIn() {
    const SettingsStore* store = dependencies_.store;
    if (!store) {
        return;
    }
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

void UploadController::setApiKey(const ApiKeySignIn& key) {
    apiKey_ = key;
    apiKey_.keyId = key.keyId.trimmed();
    apiKey_.issuerId = key.issuerId.trimmed();
    rememberSignIn();
}

void UploadController::appendStep(const QString& message) {
    steps_.append(StepEntry{clock_.now(), message});
    Q_EMIT stepAppended(steps_.constLast());
}

void UploadController::clearSteps() {
    steps_.clear();
    Q_EMIT stepsCleared();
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
    for (Activity* activity : {upload_.get(), download_.get(), wait_.get()}) {
        if (activity && activity->running) {
            activity->cancel.cancel(QStringLiteral("cancelled by the user"));
        }
    }
}

void UploadController::recordIpa(const QString& path, std::optional<QString> address, std::int64_t size) {
    removeDownloadedIpa(path);
    session_->ipaFileSize = size;
    session_->ipaPath = path;
    session_->ipaUrl = address;
    session_->ipaFileName = lastPathComponent(path);
    selectedIpaPath_ = path;
    ipaAddress_ = std::move(address);
    Q_EMIT selectedIpaChanged();
}

// A run never pairs a new IPA with an older build number: a failed read clears all three facts.
void UploadController::readIpaFactsAndLog() {
    try {
        const IpaFacts facts = readIpaFacts(session_->ipaPath.value_or(QString()));
        session_->bundleId = facts.bundleId;
        session_->versionName = facts.versionName;
        session_->buildNumber = facts.buildNumber;
        const QString indent(16, QLatin1Char(' '));
        appendStep(translate("parse_ipa_success") + QStringLiteral(" \n") + indent +
                   QStringLiteral("Bundle ID: ") + facts.bundleId + QLatin1Char('\n') + indent +
                   QStringLiteral("Version: ") + facts.versionName + QStringLiteral(" (") +
                   QString::number(facts.buildNumber) + QLatin1Char(')'));
    } catch (const std::exception& e) {
        session_->bundleId.reset();
        session_->versionName.reset();
        session_->buildNumber.reset();
        appendStep(translate("parse_ipa_failed") + QLatin1Char(' ') + errorText(e));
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
    recordIpa(*path, std::nullopt, file.size());
    clearSteps();
    appendStep(translate("selected_local_ipa") + QLatin1Char(' ') + *path);
    readIpaFactsAndLog();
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
    appendStep(translate("start_download") + QLatin1Char(' ') +
               net::addressForLog(QUrl::fromUserInput(address)));

    download_ = std::make_unique<Activity>(dependencies_.addresses, catalogue_, dependencies_.stallLimit);
    Activity& run = *download_;
    DownloadProgressLog progressLog;
    net::DownloadRequest request;
    request.url = QUrl::fromUserInput(address);
    request.targetPath = target;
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
        downloadedIpa_ = target;
        appendStep(translate("download_completed") + QLatin1Char(' ') + target);
    } catch (const std::exception& e) {
        if (run.cancel.isCancelled()) {
            appendStep(translate("download_cancelled"));
            outcome = RunOutcome::cancelled;
        } else {
            lastFailure_ = translate("download_failed") + QLatin1Char(' ') + errorText(e);
            appendStep(lastFailure_);
            outcome = RunOutcome::failed;
        }
    }
    run.running = false;
    if (outcome == RunOutcome::succeeded) {
        readIpaFactsAndLog();
    }
    co_return outcome;
}

QCoro::Task<RunOutcome> UploadController::startUpload() {
    if (signInMethod_ == SignInMethod::apiKey) {
        co_return co_await startApiKeyUpload();
    }
    if (rejectInvalidCredentials(*session_, [this](const QString& text) { showMessage(text); }) ||
        !readyToStart()) {
        co_return RunOutcome::refused;
    }
    beginRun(translate("verifying_account"));
    session_->correlationKey = newCorrelationKey();

    upload_ = std::make_unique<Activity>(dependencies_.addresses, catalogue_, dependencies_.stallLimit);
    Activity& run = *upload_;
    UploadSession& session = *session_;
    std::optional<QString> failure;
    bool described = true;
    try {
        co_await authenticateAccount(session, run.contentDelivery, dependencies_.addresses);
        if (dependencies_.store && dependencies_.protector) {
            rememberCredentials(session, *dependencies_.store, *dependencies_.protector);
        }
        lookupResult_ = co_await lookupApplication(session, run.contentDelivery);
        appendStep(translate("app_verified") + QStringLiteral(" \"") +
                   lookupField(lookupResult_->Application, "Application") + QStringLiteral("\" (") +
                   lookupField(lookupResult_->AppleID, "AppleID") + QStringLiteral(")，Team-ID: ") +
                   lookupField(lookupResult_->WWDRIdentifier, "WWDRIdentifier") + QLatin1Char('.'));

        appendStep(translate("analyzing_ipa"));
        described = writeAssetDescription(session, translate("ipa_no_plist"));
        if (described) {
            appendStep(translate("analyze_ipa_completed"));
            co_await run.contentDelivery.generateAppleConnectToken(session);
            appendStep(translate("checking_build"));
            co_await run.appStoreConnect.checkCurrentVersionAppBuildUploads(session, *lookupResult_);
            appendStep(translate("build_check_completed"));
        } else {
            appendStep(translate("analyze_ipa_failed"));
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (run.cancel.isCancelled()) {
        co_return endCancelled(true);
    }
    if (failure || !described) {
        run.running = false;
        co_return failBeforeTransfer(failure.value_or(QString()));
    }
    if (const std::optional<AcceleratedOptions> accelerated = acceleratedMode()) {
        co_return co_await runAcceleratedSequence(run, *accelerated);
    }
    co_return co_await runUploadSequence(run);
}

bool UploadController::readyToStart() {
    if (!selectedIpaPath_) {
        showMessage(translate("please_select_ipa"));
        return false;
    }
    if (uploading()) {
        return false;
    }
    // A new upload ends the wait for the last one's processing, without a word in the new log.
    if (waiting()) {
        wait_->cancel.cancel(kSupersededByUpload);
    }
    return true;
}

void UploadController::beginRun(const QString& firstLine) {
    if (clearLogOnNextStart_) {
        clearSteps();
    }
    lastFailure_.clear();
    publicBuild_.reset();
    setStatus(statusOf(UploadState::handling, 0, 1, QString(), QStringLiteral("etas")));
    setBusy(true);
    Q_EMIT formFocusReleased();
    appendStep(firstLine);
}

// One progress report of the run's files: `sent` of the current file, after session.bytesSent of the
// earlier ones.
void UploadController::reportTransfer(qint64 sent, qint64 total, bool logLine) {
    const UploadSession& session = *session_;
    const TransferReport report =
        reportTransferProgress(session.bytesSent, sent, total, session.transferStartTime->toMSecsSinceEpoch(),
                               clock_.now().toMSecsSinceEpoch());
    setStatus(statusOf(UploadState::uploading, report.done, report.total, report.figures.speed,
                       report.figures.remaining));
    Q_EMIT transferMeasured(report.done, report.total, session.transferStartTime->msecsTo(clock_.now()));
    if (logLine) {
        appendStep(report.line);
    }
}

void UploadController::succeedTransfer() {
    setStatus(statusOf(UploadState::success, 1, 1));
    appendStep(translate("congratulations"));
    clearLogOnNextStart_ = true;
}

RunOutcome UploadController::failDuringTransfer(const QString& text) {
    lastFailure_ = text;
    appendStep(text);
    appendStep(QStringLiteral("上传失败，请检查后重试！"));
    setStatus(statusOf(UploadState::fail, 0, 0));
    return RunOutcome::failed;
}

// The end of every run that reached the transfer: the form is free again, the status back to normal
// a moment later.
void UploadController::endTransfer(Activity& run) {
    run.running = false;
    clock_.singleShot(kResetAfterTransferMs, this,
                      [this] { setStatus(statusOf(UploadState::normal, 0, 0)); });
    setBusy(false);
}

RunOutcome UploadController::failBeforeTransfer(const QString& text) {
    if (!text.isNull()) {
        appendStep(text);
    }
    lastFailure_ = steps_.isEmpty() ? text : steps_.constLast().text;
    removeAssetDescription();
    setStatus(statusOf(UploadState::fail, 0, 1));
    clock_.singleShot(kResetAfterEarlyFailureMs, this, [this] {
        clearLogOnNextStart_ = true;
        setStatus(statusOf(UploadState::normal, 0, 1));
        setBusy(false);
    });
    return RunOutcome::failed;
}

// A cancelled run leaves what a failed one leaves once its reset has run, without the wait.
RunOutcome UploadController::endCancelled(bool beforeTransfer) {
    upload_->running = false;
    appendStep(translate("upload_cancelled"));
    removeAssetDescription();
    if (beforeTransfer) {
        clearLogOnNextStart_ = true;
    }
    setStatus(statusOf(UploadState::normal, 0, beforeTransfer ? 1 : 0));
    setBusy(false);
    return RunOutcome::cancelled;
}

void UploadController::removeAssetDescription() {
    if (session_->infoPlistPath) {
        QFile::remove(*session_->infoPlistPath);
        session_->infoPlistPath.reset();
    }
}

std::optional<QString> UploadController::buildUploadId() const {
    if (publicBuild_) {
        return publicBuild_->buildUploadId;
    }
    if (!session_->providerReturnData) {
        return std::nullopt;
    }
    const Json& answer = *session_->providerReturnData;
    const auto data = answer.is_object() ? answer.find("data") : answer.end();
    if (data == answer.end() || !data->is_array() || data->empty()) {
        return std::nullopt;
    }
    const auto id = data->front().is_object() ? data->front().find("id") : data->front().end();
    if (id == data->front().end() || !id->is_string()) {
        return std::nullopt;
    }
    return fromStd(id->get<std::string>());
}

QCoro::Task<WaitOutcome> UploadController::waitForProcessing(std::chrono::milliseconds interval,
                                                             std::chrono::milliseconds timeout) {
    const std::optional<QString> id = buildUploadId();
    if (uploading() || waiting() || !id) {
        co_return WaitOutcome::error;
    }
    processing_.reset();
    wait_ = std::make_unique<Activity>(dependencies_.addresses, catalogue_, dependencies_.stallLimit);
    Activity& run = *wait_;
    appendStep(translate("processing_wait_start"));
    const QDateTime deadline = clock_.now().addMSecs(timeout.count());
    WaitOutcome outcome = WaitOutcome::timedOut;
    std::optional<QString> failure;
    try {
        for (;;) {
            const ProcessingReport report = co_await readProcessing(run, *id);
            logProcessing(report);
            if (report.finished()) {
                outcome =
                    report.state == QLatin1String("COMPLETE") ? WaitOutcome::processed : WaitOutcome::failed;
                break;
            }
            const qint64 left = clock_.now().msecsTo(deadline);
            if (left <= 0) {
                break;
            }
            const Pause pause{clock_, this, run.cancel,
                              static_cast<int>(std::min<qint64>(interval.count(), left))};
            co_await pause;
            if (run.cancel.isCancelled()) {
                break;
            }
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    run.running = false;
    if (run.cancel.isCancelled()) {
        if (run.cancel.reason() != kSupersededByUpload) {
            appendStep(translate("upload_cancelled"));
        }
        co_return WaitOutcome::cancelled;
    }
    if (failure) {
        lastFailure_ = *failure;
        appendStep(*failure);
        co_return WaitOutcome::error;
    }
    switch (outcome) {
    case WaitOutcome::processed:
        appendStep(translate("processing_complete"));
        break;
    case WaitOutcome::failed:
        lastFailure_ = translate("processing_failed");
        appendStep(lastFailure_);
        break;
    default:
        lastFailure_ = translate("processing_wait_timeout");
        appendStep(lastFailure_);
        break;
    }
    co_return outcome;
}

QCoro::Task<ProcessingReport> UploadController::readProcessing(Activity& run, QString buildUploadId) {
    if (publicBuild_) {
        // The public API client renews an expired token itself.
        PublicApiClient api(dependencies_.addresses.appStoreConnectApi, run.http, *publicBuild_->tokens,
                            catalogue_);
        co_return processingReportFrom(co_await api.buildUploadResource(buildUploadId));
    }
    UploadSession& session = *session_;
    const QUrl url = joinPath(run.appStoreConnect.connectProviderBase(session),
                              QStringLiteral("/v1/buildUploads/") + buildUploadId);
    for (int attempt = 0;; ++attempt) {
        bool expired = false;
        try {
            const net::HttpResponse response = co_await run.appStoreConnect.get(session, url);
            co_return processingReportFrom(json::object(response.body, "data"));
        } catch (const net::HttpBadResponseError& e) {
            if (e.status() != 401 || attempt > 0) {
                throw;
            }
            expired = true;
        }
        if (expired) {
            // The token ran out during the wait: a new one for the session, or a new session.
            appendStep(translate("renewing_session"));
            bool tokenRenewed = true;
            try {
                co_await run.contentDelivery.generateAppleConnectToken(session);
            } catch (const std::exception&) {
                tokenRenewed = false;
            }
            if (!tokenRenewed) {
                co_await authenticateAccount(session, run.contentDelivery, dependencies_.addresses);
                co_await run.contentDelivery.generateAppleConnectToken(session);
            }
        }
    }
}

void UploadController::logProcessing(const ProcessingReport& report) {
    const ProcessingReport before = processing_.value_or(ProcessingReport{});
    if (report.state != before.state) {
        appendStep(translate("processing_state") + QLatin1Char(' ') + report.state);
    }
    const auto logNew = [this](const QList<ProcessingIssue>& now, const QList<ProcessingIssue>& seen,
                               const char* key) {
        for (const ProcessingIssue& issue : now) {
            if (!seen.contains(issue)) {
                appendStep(translate(key) + QLatin1Char(' ') + issue.code + QStringLiteral(": ") +
                           issue.description);
            }
        }
    };
    logNew(report.errors, before.errors, "processing_error");
    logNew(report.warnings, before.warnings, "processing_warning");
    logNew(report.infos, before.infos, "processing_info");
    processing_ = report;
    Q_EMIT processingChanged(report);
}

void UploadController::removeDownloadedIpa(const QString& unlessPath) {
    if (downloadedIpa_ && *downloadedIpa_ != unlessPath) {
        QFile::remove(*downloadedIpa_);
        downloadedIpa_.reset();
    }
}

QCoro::Task<RunOutcome> UploadController::runUploadSequence(Activity& run) {
    UploadSession& session = *session_;
    RunOutcome outcome = RunOutcome::succeeded;
    try {
        setStatus(statusOf(UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")));
        if (!lookupResult_) {
            throw UploadError(QStringLiteral("the run has no application lookup result"));
        }

        appendStep(translate("get_appstore_connect_endpoint"));
        co_await run.appStoreConnect.makeIrisProviderServiceRequest(session, *lookupResult_);
        appendStep(translate("endpoint_verified"));
        co_await reserveAssetDescriptionFile(session, run.appStoreConnect);
        co_await reserveAssetFile(session, run.appStoreConnect);
        appendStep(translate("started_upload"));

        const std::int64_t total = session.infoPlistFileSize + session.ipaFileSize;
        session.transferStartTime = clock_.now();
        session.bytesSent = 0;
        const TransferProgress progress = [this, total](qint64 sent, qint64) { reportTransfer(sent, total); };
        const QString descriptionPath =
            requireField(session.infoPlistPath, "asset description (infoPlistPath)");
        const QString ipaPath = requireField(session.ipaPath, "IPA (ipaPath)");
        // Both files' operations are checked before the first byte goes out.
        checkUploadOperations(descriptionPath, session.appstoreInfoPlistUploadData);
        checkUploadOperations(ipaPath, session.IPAUploadData);
        co_await transferUploadOperations(descriptionPath, session.appstoreInfoPlistUploadData, progress,
                                          run.http);
        session.bytesSent = session.infoPlistFileSize;
        co_await transferUploadOperations(ipaPath, session.IPAUploadData, progress, run.http);
        co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, run.appStoreConnect);
        co_await commitBuildUploadFile(session.IPAUploadData, session, run.appStoreConnect);

        appendStep(translate("finished_upload"));
        succeedTransfer();
    } catch (const std::exception& e) {
        if (run.cancel.isCancelled()) {
            co_return endCancelled(false);
        }
        outcome = failDuringTransfer(errorText(e));
    }
    removeAssetDescription(); // committed or given up: the file has served
    endTransfer(run);
    co_return outcome;
}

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

QCoro::Task<RunOutcome> UploadController::startApiKeyUpload() {
    if (const std::optional<QString> problem = apiKeyFormProblem()) {
        showMessage(*problem);
        co_return RunOutcome::refused;
    }
    if (!readyToStart()) {
        co_return RunOutcome::refused;
    }
    beginRun(translate("api_signing_in") + QLatin1Char(' ') + apiKey_.keyId);

    upload_ = std::make_unique<Activity>(dependencies_.addresses, catalogue_, dependencies_.stallLimit);
    Activity& run = *upload_;
    UploadSession& session = *session_;
    std::unique_ptr<ApiTokenSource> tokens;
    PublicUploadRequest request;
    try {
        ApiKeyIdentity identity{apiKey_.keyId, std::nullopt};
        if (!apiKey_.individual) {
            identity.issuerId = apiKey_.issuerId;
        }
        ApiSigningKey key = apiKey_.keyPem
                                ? ApiSigningKey::fromPem(*apiKey_.keyPem, apiKey_.keySource, catalogue_)
                                : ApiSigningKey::fromFile(apiKey_.keyPath, catalogue_);
        tokens = std::make_unique<ApiTokenSource>(std::move(identity), std::move(key), clock_);
        request.ipaPath = requireField(session.ipaPath, "IPA (ipaPath)");
        request.fileName = requireField(session.ipaFileName, "IPA file name");
        request.fileSize = session.ipaFileSize;
        request.bundleId = requireField(session.bundleId, "bundle id");
        request.version = requireField(session.versionName, "version");
        request.buildNumber = buildNumberText(session);
        request.platform =
            publicApiPlatform(readInfoPlistDictionary(request.ipaPath, translate("ipa_no_plist")));
    } catch (const std::exception& e) {
        run.running = false;
        co_return failBeforeTransfer(errorText(e));
    }

    PublicApiClient api(dependencies_.addresses.appStoreConnectApi, run.http, *tokens, catalogue_);
    bool transferring = false;
    PublicUploadHooks hooks;
    hooks.log = [this](const QString& line) { appendStep(line); };
    hooks.transferStarting = [this, &session, &transferring] {
        transferring = true;
        session.transferStartTime = clock_.now();
        session.bytesSent = 0;
        setStatus(statusOf(UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")));
    };
    hooks.progress = [this](qint64 sent, qint64 total) { reportTransfer(sent, total); };
    std::optional<QString> failure;
    try {
        const PublicBuildUploadRecord uploaded =
            co_await runPublicBuildUpload(std::move(request), api, run.http, catalogue_, std::move(hooks));
        publicBuild_ = PublicBuild{uploaded.id, std::move(tokens)};
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (run.cancel.isCancelled()) {
        co_return endCancelled(!transferring);
    }
    if (failure && !transferring) {
        run.running = false;
        co_return failBeforeTransfer(*failure);
    }
    RunOutcome outcome = RunOutcome::succeeded;
    if (failure) {
        outcome = failDuringTransfer(*failure);
    } else {
        succeedTransfer();
    }
    endTransfer(run);
    co_return outcome;
}
