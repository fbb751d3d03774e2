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
#include "core/upload/AssetDescription.h"
#include "core/upload/BuildUploadReservation.h"
#include "core/upload/UploadTransfer.h"
#include "core/workflow/TransferProgress.h"
#include "core/workflow/UploadActivity.h"

#include "BrenlowVersion.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kFormMessageMs = 3000;
constexpr int kResetAfterEarlyFailureMs = 5000;
constexpr int kResetAfterTransferMs = 3000;

UploadStatus statusOf(UploadState state, std::int64_t done, std::int64_t total, QString speed = {},
                      QString remaining = {}) {
    return UploadStatus{state, done, total, std::move(speed), std::move(remaining)};
}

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
    Q_ASSERT(!uploading() && !downloading());
    removeDownloadedIpa();
}

bool UploadController::uploading() const {
    return upload_ && upload_->running;
}

bool UploadController::downloading() const {
    return download_ && download_->running;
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
    for (Activity* activity : {upload_.get(), download_.get()}) {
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
            appendStep(translate("download_failed") + QLatin1Char(' ') + errorText(e));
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
    if (rejectInvalidCredentials(*session_, [this](const QString& text) { showMessage(text); })) {
        co_return RunOutcome::refused;
    }
    if (!selectedIpaPath_) {
        showMessage(translate("please_select_ipa"));
        co_return RunOutcome::refused;
    }
    if (uploading()) {
        co_return RunOutcome::refused;
    }
    if (clearLogOnNextStart_) {
        clearSteps();
    }
    setStatus(statusOf(UploadState::handling, 0, 1, QString(), QStringLiteral("etas")));
    setBusy(true);
    Q_EMIT formFocusReleased();
    appendStep(translate("verifying_account"));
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

RunOutcome UploadController::failBeforeTransfer(const QString& text) {
    if (!text.isNull()) {
        appendStep(text);
    }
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
        const TransferProgress progress = [this, &session, total](qint64 sent, qint64) {
            const TransferReport report = reportTransferProgress(
                session.bytesSent, sent, total, session.transferStartTime->toMSecsSinceEpoch(),
                clock_.now().toMSecsSinceEpoch());
            setStatus(statusOf(UploadState::uploading, report.done, report.total, report.figures.speed,
                               report.figures.remaining));
            appendStep(report.line);
        };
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
        setStatus(statusOf(UploadState::success, 1, 1));
        appendStep(translate("congratulations"));
        clearLogOnNextStart_ = true;
    } catch (const std::exception& e) {
        if (run.cancel.isCancelled()) {
            co_return endCancelled(false);
        }
        appendStep(errorText(e));
        appendStep(QStringLiteral("上传失败，请检查后重试！"));
        setStatus(statusOf(UploadState::fail, 0, 0));
        outcome = RunOutcome::failed;
    }
    run.running = false;
    removeAssetDescription(); // committed or given up: the file has served
    clock_.singleShot(kResetAfterTransferMs, this,
                      [this] { setStatus(statusOf(UploadState::normal, 0, 0)); });
    setBusy(false);
    co_return outcome;
}
