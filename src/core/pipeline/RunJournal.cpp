#include "core/pipeline/RunJournal.h"

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/pipeline/UploadBackend.h"
#include "core/pipeline/UploadRun.h"
#include "core/platform/FileDigest.h"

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

} // namespace

RunJournal::RunJournal(QString path)
    : journal_(std::move(path)) {}

QCoro::Task<bool> RunJournal::takeUp(UploadRun& run) {
    for (const ReservedFile& file : run.backend.files()) {
        if (file.kind == UploadFileKind::Asset) {
            ipa_ = IpaIdentity::of(file.path);
        }
    }
    if (!journal_.exists()) {
        co_return false;
    }
    const std::optional<JournalRecord> earlier = journal_.load();
    QString why = earlier ? localMismatch(*earlier, ipa_, run) : run.translate("journal_unreadable");
    if (why.isEmpty()) {
        why = co_await run.backend.resume(*earlier);
    }
    if (!why.isEmpty()) {
        journal_.remove();
        run.report.stepLine(run.translate("resume_journal_discarded") + QLatin1Char(' ') + why);
        co_return false;
    }
    record_ = earlier;
    const JournalFile* asset = record_->asset();
    const auto sent = asset ? std::count(asset->done.begin(), asset->done.end(), true) : 0;
    run.report.stepLine(run.translate("resume_journal_used") +
                        QStringLiteral(" %1 / %2").arg(sent).arg(asset ? asset->done.size() : 0));
    co_return true;
}

void RunJournal::begin(const UploadRun& run) {
    const std::optional<QString> buildUploadId = run.backend.buildUploadId();
    if (!buildUploadId || buildUploadId->isEmpty()) {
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
        record.files.push_back(std::move(entry));
    }
    record_ = std::move(record);
}

void RunJournal::save() {
    if (!record_) {
        return;
    }
    try {
        journal_.save(*record_);
    } catch (const std::exception&) {
        record_.reset();
        journal_.remove();
    }
}

void RunJournal::partDone(std::size_t file, int index) {
    if (!record_ || file >= record_->files.size()) {
        return;
    }
    std::vector<bool>& done = record_->files[file].done;
    if (index >= 0 && static_cast<std::size_t>(index) < done.size()) {
        done[static_cast<std::size_t>(index)] = true;
        save();
    }
}

void RunJournal::remove() {
    record_.reset();
    journal_.remove();
}
