#include "core/workflow/UploadController.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/Credentials.h"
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

#include "BrenlowVersion.h"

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

UploadController::UploadController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , dependencies_(std::move(dependencies))
    , clock_(dependencies_.clock ? *dependencies_.clock : Clock::system()) {}

UploadController::~UploadController() = default;

const Translations* UploadController::catalogue() const {
    return dependencies_.catalogue ? dependencies_.catalogue : Translations::instance();
}

QString UploadController::translate(const QString& key) const {
    const Translations* current = catalogue();
    return current ? current->translate(key) : key;
}

QString UploadController::stepLine(const QDateTime& when, const QString& message) {
    return when.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + message;
}

void UploadController::initialise() {
    session_ = UploadSession{};
    if (dependencies_.store && dependencies_.protector) {
        loadCredentials(session_, *dependencies_.store, *dependencies_.protector);
    } else {
        session_.appID = QString();
        session_.specificPassword = QString();
    }
    appVersion_ = QString::fromLatin1(kBrenlowVersion);
    if (dependencies_.setWindowTitle) {
        dependencies_.setWindowTitle();
    }
    startupLoaded_ = true;
    Q_EMIT startupLoadedChanged();
}

void UploadController::appendStep(const QString& message) {
    const QString line = stepLine(clock_.now(), message);
    steps_.append(line);
    Q_EMIT stepAppended(line);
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

void UploadController::recordIpa(const QString& path, std::optional<QString> address, std::int64_t size) {
    session_.ipaFileSize = size;
    session_.ipaPath = path;
    session_.ipaUrl = address;
    session_.ipaFileName = lastPathComponent(path);
    selectedIpaPath_ = path;
    ipaAddress_ = std::move(address);
    Q_EMIT selectedIpaChanged();
}

void UploadController::readAndLogIpaFacts() {
    try {
        readIpaFacts(session_);
        const QString indent(16, QLatin1Char(' '));
        appendStep(translate(QStringLiteral("parse_ipa_success")) + QStringLiteral(" \n") + indent +
                   QStringLiteral("Bundle ID: ") + *session_.bundleId + QLatin1Char('\n') + indent +
                   QStringLiteral("Version: ") + *session_.versionName + QStringLiteral(" (") +
                   QString::number(*session_.buildNumber) + QLatin1Char(')'));
    } catch (const std::exception& e) {
        appendStep(translate(QStringLiteral("parse_ipa_failed")) + QLatin1Char(' ') + errorText(e));
    }
}

QCoro::Task<bool> UploadController::ipaDownload(QString address) {
    QString target;
    try {
        target = newDownloadTargetPath();
    } catch (const std::exception& e) {
        clearSteps();
        appendStep(translate(QStringLiteral("download_failed")) + QLatin1Char(' ') + errorText(e));
        co_return false;
    }
    clearSteps();
    appendStep(translate(QStringLiteral("start_download")) + QLatin1Char(' ') + address);

    DownloadProgressLog progressLog;
    net::DownloadRequest request;
    request.url = QUrl::fromUserInput(address);
    request.targetPath = target;
    request.onProgress = [this, &progressLog](qint64 received, qint64 total) {
        if (const auto line = progressLog.lineFor(received, total)) {
            appendStep(translate(QStringLiteral("download_progress")) + QLatin1Char(' ') + *line);
        }
    };
    try {
        co_await net::download(std::move(request));
        const QFileInfo stored(target);
        if (!stored.exists()) {
            throw FileSystemError(QStringLiteral("Cannot read file length, path = '%1'").arg(target));
        }
        recordIpa(target, address, stored.size());
        appendStep(translate(QStringLiteral("download_completed")) + QLatin1Char(' ') + target);
    } catch (const std::exception& e) {
        appendStep(translate(QStringLiteral("download_failed")) + QLatin1Char(' ') + errorText(e));
        co_return false;
    }
    readAndLogIpaFacts();
    co_return true;
}

QCoro::Task<> UploadController::startUpload() {
    if (rejectInvalidCredentials(session_, [this](const QString& text) { showMessage(text); })) {
        co_return;
    }
    if (!selectedIpaPath_) {
        showMessage(translate(QStringLiteral("please_select_ipa")));
        co_return;
    }
    if (clearLogOnNextStart_) {
        clearSteps();
    }
    setStatus(statusOf(UploadState::handling, 0, 1, QString(), QStringLiteral("etas")));
    setBusy(true);
    Q_EMIT formFocusReleased();
    appendStep(translate(QStringLiteral("verifying_account")));
    session_.correlationKey = newCorrelationKey();

    std::optional<QString> failure;
    bool described = true;
    try {
        const ContentDeliveryClient contentDelivery(dependencies_.addresses.contentDelivery);
        const AppStoreConnectClient appStoreConnect(dependencies_.addresses, contentDelivery, catalogue());

        co_await authenticateAccount(session_, contentDelivery, dependencies_.addresses);
        if (dependencies_.store && dependencies_.protector) {
            rememberCredentials(session_, *dependencies_.store, *dependencies_.protector);
        }
        lookupResult_ = co_await lookupApplication(session_, contentDelivery);
        appendStep(translate(QStringLiteral("app_verified")) + QStringLiteral(" \"") +
                   lookupField(lookupResult_->Application, "Application") + QStringLiteral("\" (") +
                   lookupField(lookupResult_->AppleID, "AppleID") + QStringLiteral(")，Team-ID: ") +
                   lookupField(lookupResult_->WWDRIdentifier, "WWDRIdentifier") + QLatin1Char('.'));

        appendStep(translate(QStringLiteral("analyzing_ipa")));
        described = writeAssetDescription(session_, translate(QStringLiteral("ipa_no_plist")));
        if (described) {
            appendStep(translate(QStringLiteral("analyze_ipa_completed")));
            co_await appStoreConnect.generateAppleConnectToken(session_);
            appendStep(translate(QStringLiteral("checking_build")));
            co_await appStoreConnect.checkCurrentVersionAppBuildUploads(session_, *lookupResult_);
            appendStep(translate(QStringLiteral("build_check_completed")));
        } else {
            appendStep(translate(QStringLiteral("analyze_ipa_failed")));
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure || !described) {
        failBeforeTransfer(failure.value_or(QString()));
        co_return;
    }
    co_await runUploadSequence();
}

void UploadController::failBeforeTransfer(const QString& text) {
    if (!text.isNull()) {
        appendStep(text);
    }
    setStatus(statusOf(UploadState::fail, 0, 1));
    clock_.singleShot(kResetAfterEarlyFailureMs, this, [this] {
        clearLogOnNextStart_ = true;
        setStatus(statusOf(UploadState::normal, 0, 1));
        setBusy(false);
    });
}

QCoro::Task<> UploadController::runUploadSequence() {
    const QUrl appStoreConnectBase = dependencies_.addresses.appStoreConnect;
    try {
        setStatus(statusOf(UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")));
        const ContentDeliveryClient contentDelivery(dependencies_.addresses.contentDelivery);
        const AppStoreConnectClient appStoreConnect(dependencies_.addresses, contentDelivery, catalogue());
        if (!lookupResult_) {
            throw UploadError(QStringLiteral("the run has no application lookup result"));
        }

        appendStep(translate(QStringLiteral("get_appstore_connect_endpoint")));
        co_await appStoreConnect.makeIrisProviderServiceRequest(session_, *lookupResult_);
        appendStep(translate(QStringLiteral("endpoint_verified")));
        co_await reserveAssetDescriptionFile(session_, appStoreConnectBase);
        co_await reserveAssetFile(session_, appStoreConnectBase);
        appendStep(translate(QStringLiteral("started_upload")));

        const std::int64_t total = session_.infoPlistFileSize + session_.ipaFileSize;
        session_.transferStartTime = clock_.now();
        session_.bytesSent = 0;
        const TransferProgress progress = [this, total](qint64 sent, qint64) {
            const TransferReport report = reportTransferProgress(
                session_.bytesSent, sent, total, session_.transferStartTime->toMSecsSinceEpoch(),
                clock_.now().toMSecsSinceEpoch());
            setStatus(statusOf(UploadState::uploading, report.done, report.total, report.figures.speed,
                               report.figures.remaining));
            appendStep(report.line);
        };
        const QString descriptionPath =
            requireField(session_.infoPlistPath, "asset description (infoPlistPath)");
        co_await transferUploadOperations(descriptionPath, session_.appstoreInfoPlistUploadData, progress);
        session_.bytesSent = session_.infoPlistFileSize;
        const QString ipaPath = requireField(session_.ipaPath, "IPA (ipaPath)");
        co_await transferUploadOperations(ipaPath, session_.IPAUploadData, progress);
        co_await commitBuildUploadFile(session_.appstoreInfoPlistUploadData, session_, appStoreConnectBase);
        co_await commitBuildUploadFile(session_.IPAUploadData, session_, appStoreConnectBase);

        appendStep(translate(QStringLiteral("finished_upload")));
        setStatus(statusOf(UploadState::success, 1, 1));
        appendStep(translate(QStringLiteral("congratulations")));
        clearLogOnNextStart_ = true;
    } catch (const std::exception& e) {
        appendStep(errorText(e));
        appendStep(QStringLiteral("上传失败，请检查后重试！"));
        setStatus(statusOf(UploadState::fail, 0, 0));
    }
    clock_.singleShot(kResetAfterTransferMs, this,
                      [this] { setStatus(statusOf(UploadState::normal, 0, 0)); });
    setBusy(false);
}
