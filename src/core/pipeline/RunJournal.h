#pragma once

#include "core/upload/UploadJournal.h"

#include <QCoro/QCoroTask>

#include <optional>

struct UploadRun;

// The resume journal as one run uses it: before the reservation an earlier run's entry is taken up when
// it serves this run (or discarded, with its reason in the log); after a fresh reservation the run
// starts its own; every answered part is written down; the commit removes it. A journal that cannot be
// written costs the resume, never the upload.
class RunJournal {
public:
    explicit RunJournal(QString path);

    // True when an earlier run's entry was taken up: the back end's files then hold their operations
    // and the parts already sent, and nothing is reserved.
    QCoro::Task<bool> takeUp(UploadRun& run);
    // A new entry for the files the back end has just reserved.
    void begin(const UploadRun& run);
    void save();
    void partDone(std::size_t file, int index);
    void remove();

private:
    UploadJournal journal_;
    std::optional<JournalRecord> record_;
    IpaIdentity ipa_;
};
