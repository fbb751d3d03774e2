#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace cli {

// The exit codes every version keeps. 130 is what a shell reports for a program ended by Ctrl+C
// (128 + SIGINT).
enum ExitCode {
    kSuccess = 0,            // uploaded (and processed, when waited for)
    kFailure = 1,            // the upload failed
    kUsage = 2,              // a usage error, or credentials the local check refuses
    kProcessingFailed = 3,   // Apple's processing failed the build (--wait)
    kWaitTimedOut = 4,       // the wait for Apple's processing ran out (--wait)
    kInvalid = 5,            // the IPA check found errors (validate, and upload before any request)
    kDistributionFailed = 6, // uploaded and processed, but a step of the TestFlight distribution failed
    kNotReadyForReview = 7,  // the version was not ready for App Store review; nothing was submitted
    kCancelled = 130,        // ended by SIGINT or SIGTERM
};

void printOut(const QString& text);
void printErr(const QString& text);

// Parses a command's arguments. Returns an exit code when the command must stop here: --help
// printed (0; `epilogue` after the options; on stdout, or on stderr with --json) or a usage error
// reported on stderr (2); otherwise an empty optional.
std::optional<int> parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                                const QString& usageLine, int positionalCount, const QString& epilogue = {});

// Takes `--proxy VALUE` as the proxy of every request, beside the proxy environment's exceptions.
// Returns the usage error for an address that is no proxy, empty when it was taken.
QString useProxyOption(const QString& value);
} // namespace cli
