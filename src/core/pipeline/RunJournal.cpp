#include "core/pipeline/RunJournal.h"

#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/pipeline/UploadBackend.h"
#include "core/pipeline/UploadRun.h"
#include "core/platform/FileDigest.h"
#include "core/platform/RegularFile.h"
#include "core/upload/UploadOperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>

namespace {

std::size_t operationCount(const std::optional<Json>* uploadData) {
    if (!uploadData || !*uploadData || !(*uploadData)->is_object()) {
        return 0;
    }
    const auto attributes = (*uploadData)->find("attributes");
    if (attributes == (*uploadData)->end() || !attributes->is_object()) {
        return 0;
    }
    const auto operations = attributes->find("uploadOperations");
    return operations != attributes->end() && operations->is_array() ? operations->size() : 0;
}

// Why an earlier entry cannot serve this run before the service is asked: another sign-in, another or
// a changed IPA, other files beside it. Empty when it may.
QString localMismatch(const JournalRecord& record, const IpaIdentity& ipa, UploadRun& run) {
    if (record.backend != run.backend.name()) {
        return run.translate("journal_other_sign_in");
    }
    if (record.ipa.path != ipa.path) {
        return run.translate("journal_other_ipa");
    }
    if (!(record.ipa == ipa)) {
        return run.translate("journal_ipa_changed");
    }
    const std::vector<ReservedFile>& files = run.backend.files();
    if (record.files.size() != files.size()) {
        return run.translate("journal_unreadable");
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (record.files[i].kind != files[i].kind) {
            return run.translate("journal_unreadable");
        }
        // Files beside the IPA are written anew by every run: the same content serves.
        if (files[i].kind != UploadFileKind::Asset &&
            (record.files[i].size != files[i].size ||
             record.files[i].sha256 != sha256OfFile(files[i].path))) {
            return run.translate("journal_description_changed");
        }
    }
    return {};
}

const Json* operationsOf(const Json& uploadData) {
    const auto attributes = uploadData.find("attributes");
    if (attributes == uploadData.end() || !attributes->is_object()) {
        return nullptr;
    }
    const auto operations = attributes->find("uploadOperations");
    return operations != attributes->end() && operations->is_array() ? &*operations : nullptr;
}

// Reads every part the record says was sent and hashes it again: the journal serves only while each
// still holds the bytes that went out. A part recorded without its SHA-256 (an earlier format) is
// forgotten and sent again. Empty when every part is as it was, else why not.
QString verifySentParts(JournalRecord& record, const std::vector<ReservedFile>& files, UploadRun& run) {
    for (std::size_t i = 0; i < record.files.size() && i < files.size(); ++i) {
        JournalFile& file = record.files[i];
        const Json* operations = operationsOf(file.uploadData);
        const QString which = run.translate(
            file.kind == UploadFileKind::AssetDescription ? "file_asset_description" : "file_ipa");
        if (!operations || operations->size() != file.done.size()) {
            return run.translate("journal_file_inconsistent").arg(which);
        }
        for (std::size_t part = 0; part < file.done.size(); ++part) {
            if (!file.done[part]) {
                continue;
            }
            if (file.partSha256[part].isEmpty()) {
                file.done[part] = false;
                continue;
            }
            Sha256 hash;
            try {
                const Json& operation = (*operations)[part];
                hash.add(readOperationRange(files[i].path, operationInteger(operation, "offset"),
                                            operationInteger(operation, "length")));
            } catch (const std::exception&) {
                return run.translate("journal_file_inconsistent").arg(which);
            }
            if (hash.hex() != file.partSha256[part]) {
                return run.translate("journal_part_changed").arg(which).arg(part + 1);
            }
        }
    }
    return {};
}

// Why the journal at `path` could not be written, in the run's language.
QString writeFailure(const UploadRun& run, const QString& path, const platform::FileAnswer& answer) {
    if (answer.refusal == platform::FileRefusal::failed) {
        return run.translate("journal_cannot_write").arg(path, answer.reason);
    }
    return run.translate("journal_not_regular_file").arg(path);
}

} // namespace

RunJournal::RunJournal(QString folder)
    : folder_(folder.isEmpty() ? UploadJournal::defaultFolder() : std::move(folder)) {}

RunJournal::~RunJournal() = default;

void RunJournal::claim(const QString& ipaPath, UploadRun& run) {
    run_ = &run;
    const QString absolute = QFileInfo(ipaPath).absoluteFilePath();
    const QString path = UploadJournal::pathFor(folder_, absolute);
    QDir().mkpath(folder_);
    const QString lockPath = path + QStringLiteral(".lock");
    // QLockFile reads a lock it finds, to see whether its process lives: only a regular file of the
    // user's, never a link to a FIFO or a device. The journal's place must hold one too, or nothing.
    for (const QString& entry : {lockPath, path}) {
        const platform::FileRefusal found = platform::entryAt(entry);
        if (found == platform::FileRefusal::notRegularFile || found == platform::FileRefusal::notUsers) {
            lose(run.translate("journal_not_regular_file").arg(entry));
            return;
        }
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Only a live run holds the lock: that of a process that has gone is taken over at once.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            throw UploadError(run.translate("journal_in_use").arg(absolute));
        }
        lose(run.translate("journal_cannot_lock").arg(lockPath));
        return;
    }
    lock_ = std::move(lock);
    journal_.emplace(path);
    // The last version kept one journal for every IPA: it moves to this IPA's place when it is this IPA's.
    if (folder_ == UploadJournal::defaultFolder() && !journal_->exists()) {
        const UploadJournal legacy(UploadJournal::legacyPath());
        const std::optional<JournalRecord> record = legacy.exists() ? legacy.load() : std::nullopt;
        if (record && record->ipa.path == absolute) {
            QFile::rename(legacy.path(), path);
        }
    }
}

QCoro::Task<bool> RunJournal::takeUp(UploadRun& run) {
    for (const ReservedFile& file : run.backend.files()) {
        if (file.kind == UploadFileKind::Asset) {
            ipa_ = IpaIdentity::of(file.path);
        }
    }
    if (!journal_ || !journal_->exists()) {
        co_return false;
    }
    std::optional<JournalRecord> earlier = journal_->load();
    QString why = earlier ? localMismatch(*earlier, ipa_, run) : run.translate("journal_unreadable");
    if (why.isEmpty()) {
        why = verifySentParts(*earlier, run.backend.files(), run);
    }
    if (why.isEmpty()) {
        why = co_await run.backend.resume(*earlier);
    }
    if (!why.isEmpty()) {
        journal_->remove();
        run.report.stepLine(run.translate("resume_journal_discarded") + QLatin1Char(' ') + why);
        co_return false;
    }
    record_ = std::move(earlier);
    written_ = false;
    const JournalFile* asset = record_->asset();
    const auto sent = asset ? std::count(asset->done.begin(), asset->done.end(), true) : 0;
    run.report.stepLine(run.translate("resume_journal_used") +
                        QStringLiteral(" %1 / %2").arg(sent).arg(asset ? asset->done.size() : 0));
    co_return true;
}

void RunJournal::begin(const UploadRun& run) {
    const std::optional<QString> buildUploadId = run.backend.buildUploadId();
    if (!journal_ || !buildUploadId || buildUploadId->isEmpty()) {
        return;
    }
    JournalRecord record;
    record.backend = run.backend.name();
    record.ipa = ipa_;
    record.buildUploadId = *buildUploadId;
    for (const ReservedFile& file : run.backend.files()) {
        if (!file.uploadData || !*file.uploadData) {
            return;
        }
        JournalFile entry;
        entry.kind = file.kind;
        entry.size = file.size;
        if (file.kind != UploadFileKind::Asset) {
            entry.sha256 = sha256OfFile(file.path);
        }
        entry.uploadData = **file.uploadData;
        entry.done = std::vector<bool>(operationCount(file.uploadData));
        entry.partSha256 = std::vector<QString>(entry.done.size());
        record.files.push_back(std::move(entry));
    }
    record_ = std::move(record);
    written_ = false;
}

// Writes the whole record, once per run: the parts answered from then on are appended.
void RunJournal::save() {
    if (!record_ || !journal_) {
        return;
    }
    const platform::FileAnswer saved = journal_->save(*record_);
    if (saved.refusal != platform::FileRefusal::none) {
        discard();
        lose(writeFailure(*run_, journal_->path(), saved));
        return;
    }
    written_ = true;
}

void RunJournal::partDone(std::size_t file, int index, const QString& sha256) {
    if (!record_ || file >= record_->files.size() || index < 0 || sha256.isEmpty()) {
        return;
    }
    JournalFile& entry = record_->files[file];
    const auto part = static_cast<std::size_t>(index);
    if (part >= entry.done.size() || entry.done[part]) {
        return;
    }
    entry.done[part] = true;
    entry.partSha256[part] = sha256;
    if (!written_) {
        save();
        return;
    }
    const platform::FileAnswer appended = journal_->appendPart(file, part, sha256);
    if (appended.refusal != platform::FileRefusal::none) {
        discard();
        lose(writeFailure(*run_, journal_->path(), appended));
    }
}

void RunJournal::remove() {
    discard();
}

void RunJournal::lose(const QString& why) {
    journal_.reset();
    lock_.reset();
    if (lossReported_ || !run_) {
        return;
    }
    lossReported_ = true;
    run_->report.stepLine(run_->translate("resume_journal_not_kept") + QLatin1Char(' ') + why);
}

void RunJournal::discard() {
    record_.reset();
    written_ = false;
    if (journal_) {
        journal_->remove();
    }
}
