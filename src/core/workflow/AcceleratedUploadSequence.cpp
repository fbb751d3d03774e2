// The upload sequence with the accelerated transfer: parts in parallel with retries, and a journal that
// lets a later run of the same IPA send only the parts still missing.

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/Json.h"
#include "core/platform/Clock.h"
#include "core/platform/FileDigest.h"
#include "core/prefs/SettingsStore.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/BuildUploadReservation.h"
#include "core/upload/UploadJournal.h"
#include "core/upload/UploadTransfer.h"
#include "core/workflow/TransferProgress.h"
#include "core/workflow/UploadActivity.h"
#include "core/workflow/UploadController.h"

#include <QFileInfo>

namespace {

// Counts the upload operations of one reservation. The count sizes that file's vector of done
// flags in the journal, one flag per operation; any answer without an operations array counts as 0
// instead of throwing.
std::size_t operationCount(const std::optional<Json>& uploadData) {
    if (!uploadData || !uploadData->is_object() || !uploadData->contains("attributes")) {
        return 0;
    }
    const Json& attributes = (*uploadData)["attributes"];
    return attributes.is_object() && attributes.contains("uploadOperations") &&
                   attributes["uploadOperations"].is_array()
               ? attributes["uploadOperations"].size()
               : 0;
}

// Takes the id of the first entry under "data". Each level is checked before it is read, so an
// answer of another shape gives an empty string, which the caller takes as "do not journal this
// run".
QString buildUploadIdOf(const std::optional<Json>& buildUploads) {
    if (!buildUploads || !buildUploads->is_object() || !buildUploads->contains("data")) {
        return {};
    }
    const Json& data = (*buildUploads)["data"];
    if (!data.is_array() || data.empty() || !data.front().is_object() || !data.front().contains("id") ||
        !data.front()["id"].is_string()) {
        return {};
    }
    return fromStd(data.front()["id"].get<std::string>());
}

} // namespace

// Options handed in with the dependencies win over the stored preference. The preference switches
// the mode on only when its text is exactly "true", and then with default options; otherwise there
// is no accelerated mode.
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

QCoro::Task<RunOutcome> UploadController::runAcceleratedSequence(Activity& run, AcceleratedOptions options) {
    UploadSession& session = *session_;
    RunOutcome outcome = RunOutcome::succeeded;
    const UploadJournal journal(dependencies_.journalPath.isEmpty() ? UploadJournal::defaultPath()
                                                                    : dependencies_.journalPath);
    try {
        setStatus(statusOf(UploadState::uploading, 0, 1, QStringLiteral("N/A"), QStringLiteral("N/A")));
        if (!lookupResult_) {
            throw UploadError(QStringLiteral("the run has no application lookup result"));
        }
        appendStep(translate("accelerated_transfer_line") +
                   QStringLiteral(" %1 / %2").arg(options.parallel).arg(options.retries));

        appendStep(translate("get_appstore_connect_endpoint"));
        co_await run.appStoreConnect.makeIrisProviderServiceRequest(session, *lookupResult_);
        appendStep(translate("endpoint_verified"));
        // Both paths are required before anything is reserved, so a run that lacks a file fails
        // without leaving a reservation behind.
        const QString descriptionPath =
            requireField(session.infoPlistPath, "asset description (infoPlistPath)");
        const QString ipaPath = requireField(session.ipaPath, "IPA (ipaPath)");

        // A journal of an earlier run serves only the very same files and build upload, still open.
        std::optional<JournalRecord> record;
        if (options.resume) {
            JournalRecord fresh;
            // The identity of the present files is taken first: it is what an earlier journal is
            // compared with, and it becomes the head of the new journal if that one does not fit.
            fresh.ipa = IpaIdentity::of(ipaPath);
            fresh.descriptionSize = QFileInfo(descriptionPath).size();
            fresh.descriptionSha256 = sha256OfFile(descriptionPath);
            if (journal.exists()) {
                const std::optional<JournalRecord> earlier = journal.load();
                const QString why = earlier ? journalMismatch(*earlier, fresh.ipa, fresh.descriptionSize,
                                                              fresh.descriptionSha256,
                                                              session.providerReturnData, clock_.now())
                                            : QStringLiteral("it cannot be read");
                // An empty reason means that the journal fits. Otherwise the reason is logged and
                // the journal removed, and the run goes on as a fresh one.
                if (why.isEmpty()) {
                    record = earlier;
                    const auto doneCount =
                        std::count(record->asset.done.begin(), record->asset.done.end(), true);
                    appendStep(translate("resume_journal_used") +
                               QStringLiteral(" %1 / %2").arg(doneCount).arg(record->asset.done.size()));
                } else {
                    journal.remove();
                    appendStep(translate("resume_journal_discarded") + QLatin1Char(' ') + why);
                }
            }
            if (record) {
                // The earlier reservations are taken over as they were saved, since the done flags
                // refer to their operations; reserving again would give operations the flags say
                // nothing about.
                session.appstoreInfoPlistUploadData = record->description.uploadData;
                session.IPAUploadData = record->asset.uploadData;
            } else {
                co_await reserveAssetDescriptionFile(session, run.appStoreConnect);
                co_await reserveAssetFile(session, run.appStoreConnect);
                fresh.buildUploadId = buildUploadIdOf(session.providerReturnData);
                // A journal is started only when both reservations and the build upload's id are
                // known. Without them record stays empty, and the upload runs without being
                // resumable.
                if (session.appstoreInfoPlistUploadData && session.IPAUploadData &&
                    !fresh.buildUploadId.isEmpty()) {
                    fresh.description = {
                        *session.appstoreInfoPlistUploadData,
                        std::vector<bool>(operationCount(session.appstoreInfoPlistUploadData))};
                    fresh.asset = {*session.IPAUploadData,
                                   std::vector<bool>(operationCount(session.IPAUploadData))};
                    record = std::move(fresh);
                }
            }
        } else {
            co_await reserveAssetDescriptionFile(session, run.appStoreConnect);
            co_await reserveAssetFile(session, run.appStoreConnect);
        }
        appendStep(translate("started_upload"));

        const std::int64_t total = session.infoPlistFileSize + session.ipaFileSize;
        // Speed and time left are measured from here, so the time spent on reservations does not
        // lower them. bytesSent holds the bytes of files already finished, none so far.
        session.transferStartTime = clock_.now();
        session.bytesSent = 0;
        // Both files are checked before the first part of either one goes out.
        checkUploadOperations(descriptionPath, session.appstoreInfoPlistUploadData);
        checkUploadOperations(ipaPath, session.IPAUploadData);
        // A journal that cannot be written costs the resume, never the upload.
        const auto saveJournal = [&journal, &record] {
            if (!record) {
                return;
            }
            try {
                journal.save(*record);
            } catch (const std::exception&) {
                // Emptying record turns journalling off for the rest of the run. The half-current
                // journal is removed as well, so that a later run does not resume from it.
                record.reset();
                journal.remove();
            }
        };
        // Saved once before the first part, so that even a run that stops early leaves its
        // reservations for the next one.
        saveJournal();

        // The status follows the bytes (a thousandth of the run at a time); the log gets one line per part.
        std::int64_t fileSent = 0;
        std::int64_t lastShown = -1;
        // Builds the callbacks for one file. They refer to this coroutine's locals, which live in
        // its frame until both transfers have ended.
        const auto eventsFor = [&](JournalFile* journalled, const QString& fileName) {
            AcceleratedEvents events;
            events.onBytes = [&, total](qint64 sent, qint64) {
                fileSent = sent;
                // With a total of 10,000,000 bytes the status moves after a change of 10,000, as
                // 10,000 * 1000 reaches the total. The absolute value lets a falling count show
                // too, and lastShown below 0 forces the first report.
                if (lastShown < 0 || std::abs(session.bytesSent + sent - lastShown) * 1000 >= total) {
                    lastShown = session.bytesSent + sent;
                    reportTransfer(fileSent, total, false);
                }
            };
            // journalled is captured by value because it is a parameter of eventsFor and would be
            // gone by the time a part completes.
            events.onPartDone = [&, journalled](int index) {
                // record is tested along with the pointer: journalled points into record, so after
                // a failed save has emptied record it must not be followed.
                if (journalled && record) {
                    journalled->done[static_cast<std::size_t>(index)] = true;
                    saveJournal();
                }
                reportTransfer(fileSent, total);
            };
            events.onRetry = [this, fileName](const PartRetry& retry) {
                appendStep(translate("part_retry") +
                           QStringLiteral(" %1 #%2 (%3/%4, %5 s): %6")
                               .arg(fileName)
                               .arg(retry.part)
                               .arg(retry.attempt)
                               .arg(retry.attempts)
                               .arg(QString::number(static_cast<double>(retry.wait.count()) / 1000.0, 'f', 1))
                               .arg(retry.reason));
                Q_EMIT partRetried(retry.part, retry.attempt, retry.reason);
            };
            return events;
        };

        AcceleratedTransfer transfer(options, &run.cancel, run.http.stallLimit(), dependencies_.retryWait,
                                     [this] { return clock_.now(); });
        // The transfer gets copies of the flags, because onPartDone goes on changing the ones
        // inside record while parts complete.
        std::vector<bool> descriptionDone = record ? record->description.done : std::vector<bool>();
        std::vector<bool> assetDone = record ? record->asset.done : std::vector<bool>();
        AcceleratedEvents descriptionEvents =
            eventsFor(record ? &record->description : nullptr, lastPathComponent(descriptionPath));
        co_await transfer.transfer(descriptionPath, session.appstoreInfoPlistUploadData,
                                   std::move(descriptionDone), std::move(descriptionEvents));
        // The description's whole size becomes the offset for the IPA's progress. If it is 2,000
        // bytes, then 500 bytes of the IPA count as 2,500 of the total.
        session.bytesSent = session.infoPlistFileSize;
        fileSent = 0;
        AcceleratedEvents assetEvents =
            eventsFor(record ? &record->asset : nullptr, lastPathComponent(ipaPath));
        co_await transfer.transfer(ipaPath, session.IPAUploadData, std::move(assetDone),
                                   std::move(assetEvents));
        // The commits come after both transfers, so neither file is committed while parts of the
        // other are still missing.
        co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, run.appStoreConnect);
        co_await commitBuildUploadFile(session.IPAUploadData, session, run.appStoreConnect);
        // Removed only after both commits: a failure in either one leaves the journal for the next
        // run to resume from.
        if (options.resume) {
            journal.remove();
        }

        appendStep(translate("finished_upload"));
        succeedTransfer();
    } catch (const std::exception& e) {
        // Cancelling may surface as any exception, so the handle decides, not the exception.
        // endCancelled tidies up by itself, which is why the shared ending below is skipped.
        if (run.cancel.isCancelled()) {
            co_return endCancelled(false);
        }
        outcome = failDuringTransfer(errorText(e));
    }
    removeAssetDescription();
    endTransfer(run);
    co_return outcome;
}
