#pragma once

#include "core/errors/Error.h"

#include <QCoro/QCoroTask>

struct UploadRun;

// The preference that turns the IPA check before an upload off ("true"); absent or anything else
// leaves it on.
inline constexpr char kSkipIpaCheckPreference[] = "skip_ipa_check";

// The IPA check found errors: the upload ends before any request. Its text is the step-log line.
class InvalidIpaError : public Error {
public:
    explicit InvalidIpaError(const QString& text)
        : Error(text) {}
};

// The check of the run's IPA (core/validate), on a worker thread so that the event loop keeps
// turning: each warning goes to the step log; errors go to the log too and end the run with
// InvalidIpaError. The whole report reaches the reporter (ipaChecked). A file that is no IPA at all
// is left to the stages after, which say so in their own words.
QCoro::Task<> checkIpaBeforeUpload(UploadRun& run);
