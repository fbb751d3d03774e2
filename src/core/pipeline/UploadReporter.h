#pragma once

#include "core/upload/TransferEvents.h"
#include "core/workflow/ProcessingState.h"

#include <QString>

#include <optional>

namespace validate {
struct ValidationReport;
}

// What the stages tell the one who keeps the state the views read (the upload controller).
class UploadReporter {
public:
    virtual ~UploadReporter() = default;
    virtual void stepLine(const QString& line) = 0;
    // `fileSent` bytes of the current file are sent, after the session's bytesSent of the earlier files,
    // of `total` in all. With `fileAnswered` (the bytes of the parts the service has answered, never
    // more than `fileSent`), the progress line of that figure goes to the log as well.
    virtual void transferProgress(qint64 fileSent, qint64 total, std::optional<qint64> fileAnswered) = 0;
    virtual void partRetrying(const QString& fileName, const PartRetry& retry) = 0;
    // The build upload's state as the wait for processing read it.
    virtual void processingRead(const ProcessingReport& report) = 0;
    // What the IPA check before the upload found (not called when the check is off).
    virtual void ipaChecked(const validate::ValidationReport& report) { (void)report; }
};
