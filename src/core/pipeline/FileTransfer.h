#pragma once

#include "core/net/JsonFwd.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/TransferEvents.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Translations;
namespace net {
class HttpClient;
}

// How the bytes of a run's files travel, chosen apart from the back end: one range after another (the
// default), or the accelerated transfer (parts in parallel, retries, a journal to resume from).
class FileTransfer {
public:
    virtual ~FileTransfer() = default;
    // The step-log line that announces the transfer when a run enters it; empty for none.
    virtual QString announcement() const = 0;
    // Whether a journal lets a later run of the same IPA send only the parts still missing.
    virtual bool resumes() const = 0;
    // The step-log line that tells, once every file is sent, what the transfer chose on the way;
    // empty for none.
    virtual QString closingLine() const { return {}; }
    // Sends every operation of one reserved file whose entry in `done` is not true.
    virtual QCoro::Task<> send(QString path, std::optional<Json>& uploadData, std::vector<bool> done,
                               TransferEvents events) = 0;
};

// One operation after another, each answered before the next range is read; it reports onPartDone
// after each (never onBytes), and retries nothing.
std::unique_ptr<FileTransfer> makeSequentialTransfer(const net::HttpClient& http);

// The accelerated transfer of one run (its connections serve every file of the run).
std::unique_ptr<FileTransfer> makeAcceleratedTransfer(AcceleratedOptions options, net::CancelHandle& cancel,
                                                      const net::HttpClient& http, RetryWait wait,
                                                      std::function<QDateTime()> now,
                                                      const Translations& catalogue);
