#pragma once

#include "core/net/JsonFwd.h"

#include <QList>
#include <QString>

class Translations;

// The preference that makes the desktop program wait for Apple's processing after each upload ("true"
// or "false").
inline constexpr char kWaitForProcessingPreference[] = "wait_for_processing";

// What App Store Connect says of a build upload once its files are in: its state and Apple's
// validation entries (codes such as ITMS-90186, with their descriptions).
struct ProcessingIssue {
    QString code;
    QString description;
    bool operator==(const ProcessingIssue&) const = default;
};

struct ProcessingReport {
    QString state; // AWAITING_UPLOAD, PROCESSING, COMPLETE, FAILED
    QList<ProcessingIssue> errors;
    QList<ProcessingIssue> warnings;
    QList<ProcessingIssue> infos;

    bool finished() const;
    bool operator==(const ProcessingReport&) const = default;
};

// How a wait for Apple's processing ended.
enum class WaitOutcome {
    processed, // COMPLETE
    failed,    // FAILED, with Apple's errors
    timedOut,  // still not finished when the wait ran out
    cancelled,
    error, // the state could not be read (the step log says why)
};

// Reads a build upload's resource object: attributes.state {state, errors, warnings, infos}. An answer
// of another shape is an UploadError naming what is wrong.
ProcessingReport processingReportFrom(const Json& buildUpload);

// A state of a build upload or of its file as the step log shows it: the catalogue's words with
// Apple's name after them ("处理中 (PROCESSING)"); a state the catalogue does not know, as it stands.
QString buildStateText(const Translations& catalogue, const QString& state);
