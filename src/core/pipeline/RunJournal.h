#pragma once

#include "core/upload/UploadJournal.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLockFile;
class Translations;
struct UploadRun;

// The resume journal as one run uses it. Each IPA has a journal of its own, held under a lock for the
// run's lifetime, so that two runs never write the same journal and a run never touches another IPA's.
// Before the reservation an earlier run's journal is taken up when it serves this run (or discarded,
// with its reason in the log): the parts it records are read again from the file and must hash as they
// did when they were sent. After a fresh reservation the run starts its own; every answered part is
// added with the SHA-256 of the bytes it carried; the commit removes it. A journal that cannot be
// kept (a full disk, something other than a regular file of the user's at its place or its lock's)
// costs the resume, never the upload: the step log says so once.
class RunJournal {
public:
    // folder: where the journals are kept (the user data folder's when empty).
    explicit RunJournal(QString folder);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Takes the journal of the IPA at `ipaPath` for `run`, which owns this journal and reports its
    // loss. Throws UploadError, in the run's language, while another run of the same IPA holds it.
    void claim(const QString& ipaPath, UploadRun& run);
    // True when an earlier run's entry was taken up: the back end's files then hold their operations
    // and the parts already sent, and nothing is reserved.
    QCoro::Task<bool> takeUp(UploadRun& run);
    // A new entry for the files the back end has just reserved.
    void begin(const UploadRun& run);
    void save();
    void partDone(std::size_t file, int index, const QString& sha256);
    void remove();

private:
    void discard();
    // No journal is kept from here on, for the reason given; the step log says so once.
    void lose(const QString& why);

    QString folder_;
    UploadRun* run_ = nullptr;
    bool lossReported_ = false;
    std::optional<UploadJournal> journal_;
    std::unique_ptr<QLockFile> lock_;
    std::optional<JournalRecord> record_;
    bool written_ = false; // the record's first line is on disk: parts are appended
    IpaIdentity ipa_;
};
