/*
 * Carries an upload through sign-in, application lookup, build check, file reservation or
 * resumption, commit and the reading of the processing state, with one coroutine for each step.
 * The steps build their clients afresh and share the UploadSession in needs_, which must outlive
 * the backend. findApp sets lookup_ for checkBuild and openBuildUpload; openBuildUpload fills
 * files_, into which resume puts a journal's progress. The steps therefore have to run in that
 * order.
 */
#include "core/pipeline/ContentDeliveryBackend.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/Credentials.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/platform/Clock.h"
#include "core/upload/AssetDescription.h"
#include "core/upload/UploadJournal.h"
#include "core/upload/UploadOperation.h"
#include "core/upload/UploadTransfer.h"

namespace {

// The step log names the application, its id and its team; a lookup that lacks one ends the run.
const QString& lookupField(const std::optional<QString>& value, const char* key) {
    // The result refers into the lookup itself, so it is valid only as long as that record.
    if (!value) {
        throw UploadError(QStringLiteral("Application lookup failed: the application record has no \"%1\"")
                              .arg(QString::fromLatin1(key)));
    }
    return *value;
}

// Empty when the member is missing or no text, and also when `object` is no JSON object, since
// find then gives end(). Callers can test for empty instead of handling each case.
QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// The reserved file resource of this id in the endpoint query's answer, if listed.
const Json* includedFile(const Json& answer, const QString& id) {
    // The pointer returned leads into `answer` and must not outlive it.
    const auto included = answer.find("included");
    if (included == answer.end() || !included->is_array()) {
        return nullptr;
    }
    for (const Json& file : *included) {
        if (file.is_object() && textOf(file, "id") == id) {
            return &file;
        }
    }
    return nullptr;
}

// Why a journal's file cannot be taken up: the build upload no longer lists it, it is no longer awaiting
// its bytes, or its operations have expired. Empty when it can.
QString fileMismatch(const JournalFile& file, const Json& answer, const QDateTime& now,
                     const Translations& catalogue) {
    const auto translate = [&catalogue](const char* key) {
        return catalogue.translate(QString::fromLatin1(key));
    };
    const QString which =
        translate(file.kind == UploadFileKind::AssetDescription ? "file_asset_description" : "file_ipa");
    // The journal's own file id is looked up in the fresh answer; a journal entry without an id
    // ends here too, unless the answer lists a file without one.
    const Json* listed = includedFile(answer, textOf(file.uploadData, "id"));
    if (!listed) {
        return translate("journal_file_not_listed").arg(which);
    }
    const auto attributes = listed->find("attributes");
    QString state;
    // `contains` is asked before operator[], because reading an absent key of a const Json that
    // way is undefined behaviour.
    if (attributes != listed->end() && attributes->is_object() &&
        attributes->contains("assetDeliveryState") && (*attributes)["assetDeliveryState"].is_object()) {
        state = textOf((*attributes)["assetDeliveryState"], "state");
    }
    if (state.isEmpty()) {
        return translate("journal_file_state_unknown").arg(which);
    }
    if (state != QLatin1String("AWAITING_UPLOAD")) {
        return translate("journal_file_state").arg(which, buildStateText(catalogue, state));
    }
    // From here on the journal's own copy of the operations is examined, as that is the copy
    // resume puts into the session.
    const auto ours = file.uploadData.find("attributes");
    if (ours == file.uploadData.end() || !ours->is_object() || !ours->contains("uploadOperations") ||
        !(*ours)["uploadOperations"].is_array()) {
        return translate("journal_file_no_operations").arg(which);
    }
    const Json& operations = (*ours)["uploadOperations"];
    // `done` runs parallel to the operations. With 12 operations and 11 marks it would be unclear
    // which mark belongs to which, so the file is refused.
    if (operations.size() != file.done.size()) {
        return translate("journal_file_inconsistent").arg(which);
    }
    if (!operationsWithinServiceOrigins(file.uploadData, *listed)) {
        return translate("journal_file_addresses").arg(which);
    }
    // Operations already done are checked as well. A missing or unreadable expiration refuses the
    // file, and one equal to `now` counts as expired.
    for (const Json& operation : operations) {
        const QDateTime expiration =
            QDateTime::fromString(textOf(operation, "expiration"), Qt::ISODateWithMs);
        if (!expiration.isValid() || expiration <= now) {
            return translate("journal_file_expired").arg(which);
        }
    }
    return {};
}

} // namespace

ContentDeliveryBackend::ContentDeliveryBackend(Needs needs)
    : needs_(std::move(needs)) {}

QString ContentDeliveryBackend::translate(const char* key) const {
    return needs_.catalogue.translate(QString::fromLatin1(key));
}

QString ContentDeliveryBackend::name() const {
    return QStringLiteral("contentDelivery");
}

QString ContentDeliveryBackend::firstLine() const {
    return translate("verifying_account");
}

QCoro::Task<> ContentDeliveryBackend::signIn() {
    UploadSession& session = needs_.session;
    // Each sign-in gets a new key, set before authenticateAccount works with the session.
    session.correlationKey = newCorrelationKey();
    const ContentDeliveryClient contentDelivery(needs_.addresses.contentDelivery, http());
    co_await authenticateAccount(session, contentDelivery, needs_.addresses);
    // Reached only when authentication has not thrown, so refused credentials are not remembered;
    // without a store or a protector nothing is kept.
    if (needs_.store && needs_.protector) {
        rememberCredentials(session, *needs_.store, *needs_.protector);
    }
}

QCoro::Task<> ContentDeliveryBackend::findApp() {
    const ContentDeliveryClient contentDelivery(needs_.addresses.contentDelivery, http());
    lookup_ = co_await lookupApplication(needs_.session, contentDelivery);
    // A missing field throws while the line is still being put together, so no partial line is
    // logged, though lookup_ is already set.
    needs_.log(translate("app_verified") + QStringLiteral(" \"") +
               lookupField(lookup_->Application, "Application") + QStringLiteral("\" (") +
               lookupField(lookup_->AppleID, "AppleID") + QStringLiteral(")，Team-ID: ") +
               lookupField(lookup_->WWDRIdentifier, "WWDRIdentifier") + QLatin1Char('.'));
}

QCoro::Task<> ContentDeliveryBackend::checkBuild() {
    UploadSession& session = needs_.session;
    needs_.log(translate("analyzing_ipa"));
    // A false result carries no reason of its own, so it becomes an UploadError here and the build
    // check does not start.
    if (!writeAssetDescription(session, &needs_.catalogue)) {
        throw UploadError(translate("analyze_ipa_failed"));
    }
    needs_.log(translate("analyze_ipa_completed"));
    const ContentDeliveryClient contentDelivery(needs_.addresses.contentDelivery, http());
    // The App Store Connect query below depends on this token, so it has to be fetched first.
    co_await contentDelivery.generateAppleConnectToken(session);
    needs_.log(translate("checking_build"));
    const AppStoreConnectClient appStoreConnect(needs_.addresses.appStoreConnect, http(), needs_.catalogue);
    // Reads lookup_, so findApp must have finished before this step.
    co_await appStoreConnect.checkCurrentVersionAppBuildUploads(session, *lookup_);
    needs_.log(translate("build_check_completed"));
}

QCoro::Task<> ContentDeliveryBackend::openBuildUpload() {
    UploadSession& session = needs_.session;
    if (!lookup_) {
        throw UploadError(QStringLiteral("the run has no application lookup result"));
    }
    const AppStoreConnectClient appStoreConnect(needs_.addresses.appStoreConnect, http(), needs_.catalogue);
    co_await appStoreConnect.makeIrisProviderServiceRequest(session, *lookup_);
    // The order matters: asset description first, IPA second, since resume pairs these entries
    // with the journal's by index. Each `uploadData` points into the session, so data written
    // through it is what commitFiles later reads there. `done` starts empty.
    files_ = {
        ReservedFile{UploadFileKind::AssetDescription,
                     requireField(session.infoPlistPath, "asset description (infoPlistPath)"),
                     session.infoPlistFileSize,
                     &session.appstoreInfoPlistUploadData,
                     {},
                     std::nullopt},
        ReservedFile{UploadFileKind::Asset,
                     requireField(session.ipaPath, "IPA (ipaPath)"),
                     session.ipaFileSize,
                     &session.IPAUploadData,
                     {},
                     std::nullopt},
    };
}

// Takes the id of the first entry under "data". No answer, another shape, an empty list or an
// empty id all give no value, which readProcessing turns into an error.
std::optional<QString> ContentDeliveryBackend::buildUploadId() const {
    const std::optional<Json>& answer = needs_.session.providerReturnData;
    if (!answer || !answer->is_object()) {
        return std::nullopt;
    }
    const auto data = answer->find("data");
    if (data == answer->end() || !data->is_array() || data->empty() || !data->front().is_object()) {
        return std::nullopt;
    }
    const QString id = textOf(data->front(), "id");
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

QCoro::Task<> ContentDeliveryBackend::reserveFiles() {
    const AppStoreConnectClient appStoreConnect(needs_.addresses.appStoreConnect, http(), needs_.catalogue);
    // The two files are reserved one after the other; if the first reservation throws, the second
    // is not attempted.
    co_await reserveAssetDescriptionFile(needs_.session, appStoreConnect);
    co_await reserveAssetFile(needs_.session, appStoreConnect);
}

// The journal's files serve while the endpoint query still finds its build upload awaiting them, with
// both files uncommitted and every operation unexpired.
QCoro::Task<QString> ContentDeliveryBackend::resume(const JournalRecord& record) {
    // Returns the reason for refusing, or an empty text once the journal has been taken up.
    // Nothing is written to the session or files_ until every check has passed.
    const std::optional<Json>& answer = needs_.session.providerReturnData;
    if (!answer || !answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_array() ||
        (*answer)["data"].empty()) {
        co_return translate("journal_no_build_upload");
    }
    const Json& build = (*answer)["data"].front();
    // The first build upload in the answer must be the one the journal was written for; otherwise
    // its files belong to another upload.
    if (!build.is_object() || textOf(build, "id") != record.buildUploadId) {
        co_return translate("journal_other_build_upload");
    }
    const auto attributes = build.find("attributes");
    // A state that is missing or of another shape becomes an empty text and is refused below like
    // any state but AWAITING_UPLOAD.
    const QString state = attributes != build.end() && attributes->is_object() &&
                                  attributes->contains("state") && (*attributes)["state"].is_object()
                              ? textOf((*attributes)["state"], "state")
                              : QString();
    if (state != QLatin1String("AWAITING_UPLOAD")) {
        co_return translate("journal_build_not_awaiting");
    }
    // Read once, so that both files are measured against the same moment.
    const QDateTime now = needs_.clock.now();
    for (const JournalFile& file : record.files) {
        if (QString why = fileMismatch(file, *answer, now, needs_.catalogue); !why.isEmpty()) {
            co_return why;
        }
    }
    // Pairs by index, so record.files must hold one entry for each of files_, in the same order.
    // The upload data goes through the pointer into the session, the marks into files_.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        *files_[i].uploadData = record.files[i].uploadData;
        files_[i].done = record.files[i].done;
    }
    co_return QString();
}

QCoro::Task<> ContentDeliveryBackend::commitFiles() {
    const AppStoreConnectClient appStoreConnect(needs_.addresses.appStoreConnect, http(), needs_.catalogue);
    // The asset description is committed before the IPA; an exception from the first leaves the
    // IPA uncommitted.
    co_await commitBuildUploadFile(needs_.session.appstoreInfoPlistUploadData, needs_.session,
                                   appStoreConnect);
    co_await commitBuildUploadFile(needs_.session.IPAUploadData, needs_.session, appStoreConnect);
}

QCoro::Task<> ContentDeliveryBackend::confirmCommit() {
    // This backend has nothing further to await after commitFiles; the co_return makes the empty
    // body a coroutine.
    co_return;
}

QCoro::Task<ProcessingReport> ContentDeliveryBackend::readProcessing() {
    UploadSession& session = needs_.session;
    const std::optional<QString> id = buildUploadId();
    if (!id) {
        throw UploadError(QStringLiteral("the run has no build upload"));
    }
    const ContentDeliveryClient contentDelivery(needs_.addresses.contentDelivery, http());
    const AppStoreConnectClient appStoreConnect(needs_.addresses.appStoreConnect, http(), needs_.catalogue);
    // Built once before the loop, so a renewed session reads the same address again.
    const QUrl url =
        joinPath(appStoreConnect.connectProviderBase(session), QStringLiteral("/v1/buildUploads/") + *id);
    // At most two rounds: a 401 on attempt 0 renews the access and reads again, while a 401 on
    // attempt 1, or any other status at once, is passed on to the caller.
    for (int attempt = 0;; ++attempt) {
        // C++ forbids co_await inside a catch handler, so the flag carries the finding out to
        // where the renewal can be awaited.
        bool expired = false;
        try {
            const net::HttpResponse response = co_await appStoreConnect.get(session, url);
            co_return processingReportFrom(json::object(response.body, "data"));
        } catch (const net::HttpBadResponseError& e) {
            if (e.status() != 401 || attempt > 0) {
                throw;
            }
            expired = true;
        }
        if (expired) {
            // The token ran out during the wait: a new one for the session, or a new session.
            needs_.log(translate("renewing_session"));
            // Again a flag, because signing in anew has to be awaited outside the handler.
            bool tokenRenewed = true;
            try {
                co_await contentDelivery.generateAppleConnectToken(session);
            } catch (const std::exception&) {
                tokenRenewed = false;
            }
            if (!tokenRenewed) {
                // The fallback signs in completely and then fetches a token for the new session;
                // an exception from either call ends the reading.
                co_await authenticateAccount(session, contentDelivery, needs_.addresses);
                co_await contentDelivery.generateAppleConnectToken(session);
            }
        }
    }
}
