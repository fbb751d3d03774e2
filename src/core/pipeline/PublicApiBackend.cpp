#include "core/pipeline/PublicApiBackend.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/CancelHandle.h"
#include "core/net/Json.h"
#include "core/pipeline/IpaCheck.h"
#include "core/pipeline/Pause.h"
#include "core/platform/Clock.h"
#include "core/platform/FileDigest.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiPlatform.h"
#include "core/upload/UploadJournal.h"
#include "core/upload/UploadOperation.h"
#include "core/validate/AppleRequirements.h"

#include <QFileInfo>

#include <climits>

namespace {

// A build upload in one of these states has its build already: the build number is taken.
bool isStopping(const QString& state) {
    return state == QLatin1String("COMPLETE") || state == QLatin1String("FAILED") ||
           state == QLatin1String("PROCESSING");
}

// The byte ranges of a file's operations, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> rangesOf(const Json& file) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const Json& operation : json::array(json::object(file, "attributes"), "uploadOperations")) {
        ranges.emplace_back(operationInteger(operation, "offset"), operationInteger(operation, "length"));
    }
    return ranges;
}

} // namespace

PublicApiBackend::PublicApiBackend(Needs needs)
    : needs_(std::move(needs)) {
    throttle_.log = needs_.log;
    throttle_.firstPause = needs_.rateLimitPause;
    // The pause ends early when the run's client is cancelled; the request after it then fails as cancelled.
    throttle_.pause = [this](std::chrono::milliseconds wait) -> QCoro::Task<> {
        net::CancelHandle* cancel = http().cancelHandle();
        net::CancelHandle never;
        QObject context;
        const Pause pause{needs_.clock, &context, cancel ? *cancel : never,
                          static_cast<int>(std::min<qint64>(wait.count(), INT_MAX))};
        co_await pause;
    };
}

PublicApiBackend::~PublicApiBackend() = default;

QString PublicApiBackend::translate(const char* key) const {
    return needs_.catalogue.translate(QString::fromLatin1(key));
}

PublicApiClient PublicApiBackend::api() const {
    return PublicApiClient(needs_.addresses.appStoreConnectApi, http(), *tokens_, needs_.catalogue,
                           &throttle_);
}

QString PublicApiBackend::name() const {
    return QStringLiteral("publicApi");
}

QString PublicApiBackend::firstLine() const {
    return translate("api_signing_in") + QLatin1Char(' ') + needs_.key.keyId;
}

// As ssh does for its keys: a key file that others may read is used, with a warning.
void PublicApiBackend::warnIfOthersCanRead(const QString& path) const {
#ifndef Q_OS_WIN
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileInfo file(path);
    if (file.exists() && (file.permissions() & others)) {
        needs_.log(translate("api_key_readable_by_others").arg(path));
    }
#else
    Q_UNUSED(path)
#endif
}

// Reads the key and the IPA's facts before the first request: a key file that holds no key, or an IPA
// without its Info.plist, costs nothing.
QCoro::Task<> PublicApiBackend::signIn() {
    const ApiKeySignIn& key = needs_.key;
    ApiKeyIdentity identity{key.keyId, std::nullopt};
    if (!key.individual) {
        identity.issuerId = key.issuerId;
    }
    if (!key.keyPem) {
        warnIfOthersCanRead(key.keyPath);
    }
    ApiSigningKey signingKey = key.keyPem
                                   ? ApiSigningKey::fromPem(*key.keyPem, key.keySource, needs_.catalogue)
                                   : ApiSigningKey::fromFile(key.keyPath, needs_.catalogue);
    // The key's text has served: from here on only the signing key holds it.
    if (needs_.key.keyPem) {
        wipeSharedBytes(*needs_.key.keyPem);
    }
    tokens_ = std::make_unique<ApiTokenSource>(std::move(identity), std::move(signingKey), needs_.clock);
    const UploadSession& session = needs_.session;
    const QString ipaPath = requireField(session.ipaPath, "IPA (ipaPath)");
    fileName_ = requireField(session.ipaFileName, "IPA file name");
    bundleId_ = requireField(session.bundleId, "bundle id");
    version_ = requireField(session.versionName, "version");
    buildNumber_ = buildNumberText(session);
    const IpaInfo ipa = readIpaInfo(ipaPath, &needs_.catalogue);
    platform_ = publicApiPlatform(ipa.info);
    infoPlistMember_ = ipa.infoPlistMember;
    co_return;
}

QCoro::Task<> PublicApiBackend::findApp() {
    PublicApiClient client = api();
    app_ = co_await client.findApp(bundleId_);
    if (needs_.checkWithService && app_->bundleId != bundleId_) {
        serviceFindings_.push_back(
            validate::makeFinding("bundle_id_mismatch", infoPlistMember_, {bundleId_, app_->bundleId}));
    }
    needs_.log(translate("app_verified") + QStringLiteral(" \"") + app_->name + QStringLiteral("\" (") +
               app_->id + QStringLiteral(")."));
}

// A build upload of this build that awaits its file (left by an interrupted run) is reused; one that
// has its file already means the build number is taken.
QCoro::Task<> PublicApiBackend::checkBuild() {
    needs_.log(translate("checking_build"));
    PublicApiClient client = api();
    if (needs_.checkWithService) {
        co_await checkVersion(client);
    }
    const QList<PublicBuildUploadRecord> existing =
        co_await client.buildUploadsOf(app_->id, version_, buildNumber_);
    std::optional<PublicBuildUploadRecord> reusable;
    for (const PublicBuildUploadRecord& upload : existing) {
        if (isStopping(upload.state)) {
            if (!needs_.checkWithService) {
                throw UploadError(client.existingBuildMessage(buildNumber_));
            }
            serviceFindings_.push_back(
                validate::makeFinding("build_number_used", infoPlistMember_, {buildNumber_, version_}));
            break;
        }
        if (upload.state == QLatin1String("AWAITING_UPLOAD") && upload.platform == platform_ && !reusable) {
            reusable = upload;
        }
    }
    reportServiceFindings();
    if (reusable) {
        buildUpload_ = *reusable;
        needs_.log(translate("api_build_upload_reused") + QLatin1Char(' ') + buildUpload_->id);
    } else {
        buildUpload_ = co_await client.createBuildUpload(app_->id, version_, buildNumber_, platform_);
        needs_.log(translate("api_build_upload_created") + QLatin1Char(' ') + buildUpload_->id);
    }
    needs_.log(translate("build_check_completed"));
}

// The IPA's version against those Apple has approved for the App Store: the train of an approved
// version is closed, and a version below the highest approved one is refused. Versions that cannot be
// read leave the decision to Apple's own check at the commit.
QCoro::Task<> PublicApiBackend::checkVersion(PublicApiClient& client) {
    QList<PublicStoreVersion> versions;
    try {
        versions = co_await client.storeVersionsOf(app_->id, platform_);
    } catch (const net::CancelledError&) {
        throw;
    } catch (const Error& e) {
        needs_.log(translate("validation_versions_unread").arg(e.text()));
        co_return;
    }
    std::optional<QString> highest;
    for (const PublicStoreVersion& version : versions) {
        if (!version.approved()) {
            continue;
        }
        if (validate::compareVersions(version.versionString, version_) == 0) {
            serviceFindings_.push_back(validate::makeFinding("train_closed", infoPlistMember_, {version_}));
            co_return;
        }
        if (!highest || validate::compareVersions(version.versionString, *highest) > 0) {
            highest = version.versionString;
        }
    }
    if (highest && validate::compareVersions(version_, *highest) < 0) {
        serviceFindings_.push_back(
            validate::makeFinding("version_not_higher", infoPlistMember_, {version_, *highest}));
    }
}

// What App Store Connect's records refuse ends the run as the IPA check's errors do: before the build
// upload exists, each finding in the step log and with the reporter.
void PublicApiBackend::reportServiceFindings() {
    if (serviceFindings_.empty()) {
        return;
    }
    const validate::ValidationReport report{serviceFindings_};
    if (needs_.findings) {
        needs_.findings(report);
    }
    for (const validate::Finding& finding : report.findings) {
        needs_.log(validate::findingLine(finding, needs_.catalogue));
    }
    throw InvalidIpaError(translate("validation_failed").arg(report.errors()));
}

QCoro::Task<> PublicApiBackend::openBuildUpload() {
    const UploadSession& session = needs_.session;
    files_ = {ReservedFile{UploadFileKind::Asset,
                           requireField(session.ipaPath, "IPA (ipaPath)"),
                           session.ipaFileSize,
                           &ipaUploadData_,
                           {},
                           std::nullopt}};
    co_return;
}

std::optional<QString> PublicApiBackend::buildUploadId() const {
    return buildUpload_ ? std::optional<QString>(buildUpload_->id) : std::nullopt;
}

QCoro::Task<> PublicApiBackend::reserveFiles() {
    PublicApiClient client = api();
    ipaUploadData_ = co_await client.reserveIpa(buildUpload_->id, fileName_, needs_.session.ipaFileSize);
}

// The journal's file serves while it belongs to the build upload the check found and the service still
// awaits its bytes. Its operations are read back from the service (fresh addresses for the same
// ranges), never taken from the journal.
QCoro::Task<QString> PublicApiBackend::resume(const JournalRecord& record) {
    if (!buildUpload_ || record.buildUploadId != buildUpload_->id) {
        co_return translate("journal_other_build_upload");
    }
    const JournalFile* journalled = record.asset();
    const QString which = translate("file_ipa");
    if (!journalled || record.files.size() != 1) {
        co_return translate("journal_file_no_operations").arg(which);
    }
    const QString fileId = json::optionalText(journalled->uploadData, "id").value_or(QString());
    if (fileId.isEmpty()) {
        co_return translate("journal_file_no_operations").arg(which);
    }
    PublicApiClient client = api();
    Json current;
    try {
        current = co_await client.buildUploadFile(fileId);
    } catch (const net::HttpBadResponseError& e) {
        if (e.status() != 404) {
            throw;
        }
        co_return translate("journal_file_not_listed").arg(which);
    }
    const Json& attributes = json::object(current, "attributes");
    const auto delivery = attributes.find("assetDeliveryState");
    const QString state = delivery != attributes.end() && delivery->is_object()
                              ? json::optionalText(*delivery, "state").value_or(QString())
                              : QString();
    if (state.isEmpty()) {
        co_return translate("journal_file_state_unknown").arg(which);
    }
    if (state != QLatin1String("AWAITING_UPLOAD")) {
        co_return translate("journal_file_state").arg(which, buildStateText(needs_.catalogue, state));
    }
    if (rangesOf(current) != rangesOf(journalled->uploadData) ||
        journalled->done.size() != rangesOf(current).size()) {
        co_return translate("journal_file_inconsistent").arg(which);
    }
    // The service's operations are the ones sent; a journal that names other places was not written
    // by a run of ours.
    if (!operationsWithinServiceOrigins(journalled->uploadData, current)) {
        co_return translate("journal_file_addresses").arg(which);
    }
    ipaUploadData_ = current;
    files_.front().done = journalled->done;
    co_return QString();
}

QCoro::Task<> PublicApiBackend::commitFiles() {
    const ReservedFile& file = files_.front();
    // The ranges came in order and whole: their digest is the file's. Otherwise the file is read once more.
    const QString sha256 = file.sha256 ? *file.sha256 : sha256OfFile(file.path);
    PublicApiClient client = api();
    const QString fileId = json::text(*ipaUploadData_, "id");
    const Json committed = co_await client.commitFile(fileId, sha256);
    const Json& delivery = json::object(json::object(committed, "attributes"), "assetDeliveryState");
    if (json::text(delivery, "state") == QLatin1String("FAILED")) {
        throw UploadError(translate("api_file_failed") + QLatin1Char(' ') +
                          stateErrors(delivery).join(QStringLiteral("; ")));
    }
}

QCoro::Task<> PublicApiBackend::confirmCommit() {
    PublicApiClient client = api();
    const PublicBuildUploadRecord state = co_await client.buildUpload(buildUpload_->id);
    needs_.log(translate("api_build_upload_state") + QLatin1Char(' ') + state.id + QStringLiteral(": ") +
               buildStateText(needs_.catalogue, state.state));
    if (state.state == QLatin1String("FAILED")) {
        throw UploadError(translate("api_build_upload_failed") + QLatin1Char(' ') +
                          state.errors.join(QStringLiteral("; ")));
    }
}

// The public API client renews an expired token itself.
QCoro::Task<ProcessingReport> PublicApiBackend::readProcessing() {
    if (!buildUpload_ || !tokens_) {
        throw UploadError(QStringLiteral("the run has no build upload"));
    }
    PublicApiClient client = api();
    co_return processingReportFrom(co_await client.buildUploadResource(buildUpload_->id));
}

std::optional<TestFlightAccess> PublicApiBackend::testFlight() {
    if (!app_ || !tokens_) {
        return std::nullopt;
    }
    return TestFlightAccess{TestFlightClient(api()), app_->id, app_->primaryLocale, buildUploadId()};
}
