// `upload`: the whole upload from a terminal or a CI pipeline, through the same controller as the
// desktop program. Step-log lines go to stdout (or, with --json, one JSON event per line); on a
// terminal a live progress bar goes to stderr.

#include "cli/AcceleratedCliOptions.h"
#include "cli/ApiKeyOptions.h"
#include "cli/AppStoreCliOptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/FindingEvents.h"
#include "cli/TestFlightCliOptions.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/Proxy.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/Interrupts.h"
#include "core/platform/Terminal.h"
#include "core/publicapi/ApiToken.h"
#include "core/release/ReleaseMetadata.h"
#include "core/workflow/UploadController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// One line on stderr that is redrawn in place. The last text stays in line_ so that the bar can be
// erased and put back around other output; an empty line_ means that nothing is on screen.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled)
        : enabled_(enabled) {}

    void show(const UploadStatus& status) {
        // A total of zero or less would make the division below meaningless, so the bar waits for
        // a known size.
        if (!enabled_ || status.state != UploadState::uploading || status.total <= 0) {
            return;
        }
        constexpr int width = 30;
        const double fraction = static_cast<double>(status.done) / static_cast<double>(status.total);
        // The cast drops the fraction: 50 of 200 bytes is 0.25, and 0.25 * 30 = 7.5 gives 7 filled
        // and 23 empty cells beside 25.0%. The last cell fills only when done reaches total.
        const int filled = static_cast<int>(fraction * width);
        // All six texts go into one arg call, which replaces the markers in a single pass; with
        // chained calls a percent sign and digit inside one text could be taken for a marker.
        line_ = QStringLiteral("[%1%2] %3%  %4  %5 %6")
                    .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')),
                         QString::number(fraction * 100.0, 'f', 1), status.speedText, QStringLiteral("剩余:"),
                         status.remainingText);
        draw();
    }
    // Clears the bar so that a step line can be printed, and puts it back afterwards.
    void aroundLine(const std::function<void()>& print) {
        // The carriage return goes to the first column and the escape sequence erases to the end
        // of the line. Without it a step line would be written behind the bar on the same terminal
        // row.
        if (enabled_ && !line_.isEmpty()) {
            cli::printErr(QStringLiteral("\r\033[K"));
        }
        // Runs for a disabled bar too, so callers need not ask whether there is one.
        print();
        if (enabled_ && !line_.isEmpty()) {
            draw();
        }
    }
    void finish() {
        if (enabled_ && !line_.isEmpty()) {
            cli::printErr(QStringLiteral("\r\033[K"));
            // With line_ empty, aroundLine no longer redraws the bar for lines printed after the
            // end of the run.
            line_.clear();
        }
    }

private:
    // No newline is written, so the cursor stays on the bar's row and the next draw replaces it.
    void draw() { cli::printErr(QStringLiteral("\r\033[K") + line_); }

    bool enabled_;
    QString line_;
};

// With --json, stdout carries one JSON object per line and nothing else: step, progress and retry
// events, then exactly one result. The schema is docs/cli-json.md.
class JsonEvents {
public:
    void step(const StepEntry& entry) {
        Json event = Json::object();
        event["type"] = "step";
        // A local time in ISO form carries no offset from UTC. Converting it to the same offset,
        // stated explicitly, keeps the clock reading and adds the offset to the text.
        event["time"] =
            toStd(entry.time.toOffsetFromUtc(entry.time.offsetFromUtc()).toString(Qt::ISODateWithMs));
        event["text"] = toStd(entry.text);
        emit(event);
    }
    // At most four times a second, and always once when the last byte is sent.
    void progress(qint64 sent, qint64 total, qint64 elapsedMs) {
        const bool whole = total > 0 && sent >= total;
        // Two rules in one test. A finished transfer is held back only if it was already reported.
        // An unfinished one is held back for 250 ms after the last event: calls at 0, 100 and 260
        // ms give events at 0 and 260. The timer is invalid until its first start, so the first
        // call passes.
        if (whole ? reportedWhole_ : (sinceLast_.isValid() && sinceLast_.elapsed() < 250)) {
            return;
        }
        // Goes back to false when an unfinished state is reported again, so a count that falls and
        // then reaches the total a second time gets its final event once more.
        reportedWhole_ = whole;
        sinceLast_.start();
        // The average since the start, not the momentary speed; no elapsed time gives 0 instead of
        // a division by zero. For 5,000,000 bytes in 2000 ms it is 2,500,000 a second.
        const double perSecond =
            elapsedMs > 0 ? static_cast<double>(sent) * 1000.0 / static_cast<double>(elapsedMs) : 0.0;
        Json event = Json::object();
        event["type"] = "progress";
        event["sent"] = sent;
        event["total"] = total;
        event["bytesPerSecond"] = static_cast<std::int64_t>(perSecond);
        if (perSecond > 0) {
            // Adding 0.5 before the cast rounds to the nearest second: 15,000,000 bytes left at
            // 2,500,000 a second give 6.5, cut to 6.
            event["remainingSeconds"] =
                static_cast<std::int64_t>(static_cast<double>(total - sent) / perSecond + 0.5);
        } else {
            // Null says that the time is not known; 0 would read as finished.
            event["remainingSeconds"] = nullptr;
        }
        emit(event);
    }
    void retry(int part, int attempt, const QString& reason) {
        Json event = Json::object();
        event["type"] = "retry";
        event["part"] = part;
        event["attempt"] = attempt;
        event["reason"] = toStd(reason);
        emit(event);
    }
    // Every event of a run goes through here, which is where its line is ended.
    void emit(const Json& event) { cli::printOut(QString::fromUtf8(compactJson(event)) + QLatin1Char('\n')); }

private:
    QElapsedTimer sinceLast_;
    bool reportedWhole_ = false;
};

// The last event of a --json run.
struct RunResult {
    // Left empty, it is derived from the exit code by the finish lambda; set it only where the
    // code alone says too little, as for help or refused credentials.
    QString outcome;
    int exitCode = cli::kFailure;
    QString message;
    // Not owned. Null for a run that ends before its controller is used; otherwise the controller
    // must live until resultEvent has returned.
    const UploadController* controller = nullptr; // the IPA's facts and the build upload, when known
};

// Apple's entries of one kind: at most the first 50 (their count says how many there were).
Json issuesJson(const QList<ProcessingIssue>& issues) {
    constexpr qsizetype kListed = 50;
    Json list = Json::array();
    // The minimum keeps first() within the list, as asking for more than it holds is not allowed.
    // Of 120 issues 50 are listed, while the count beside the list says 120.
    for (const ProcessingIssue& issue : issues.first(std::min(kListed, issues.size()))) {
        Json entry = Json::object();
        entry["code"] = toStd(issue.code);
        entry["description"] = toStd(issue.description);
        list.push_back(std::move(entry));
    }
    return list;
}

// Builds the closing event from the exit code and whatever the controller knows by then. Facts
// that were not reached are left out instead of being written empty. The key errors is a number
// when the IPA check ended the run and a list when it holds Apple's processing issues, so a reader
// has to tell the two apart.
Json resultEvent(const RunResult& result) {
    Json event = Json::object();
    event["type"] = "result";
    event["outcome"] = toStd(result.outcome);
    event["exitCode"] = result.exitCode;
    event["message"] = toStd(result.message);
    if (const UploadController* controller = result.controller) {
        const UploadSession& session = controller->session();
        // Each of these facts is optional, because a run can end before the IPA has been read.
        if (session.bundleId) {
            event["bundleId"] = toStd(*session.bundleId);
        }
        if (session.versionName) {
            event["version"] = toStd(*session.versionName);
        }
        if (session.buildNumber) {
            event["build"] = toStd(*session.buildNumber);
        }
        // A run that ends as a usage error reports no build upload, even if the controller holds
        // an id.
        if (const auto id = controller->buildUploadId(); id && result.exitCode != cli::kUsage) {
            event["buildUploadId"] = toStd(*id);
        }
        // These keys appear only once a distribution was tried. From then on betaGroups is present
        // even when empty, so a reader can tell no group from no attempt.
        if (const DistributionResult& distributed = controller->distributionResult(); distributed.attempted) {
            if (!distributed.buildId.isEmpty()) {
                event["buildId"] = toStd(distributed.buildId);
            }
            Json groups = Json::array();
            for (const QString& name : distributed.betaGroups) {
                groups.push_back(toStd(name));
            }
            event["betaGroups"] = std::move(groups);
            // An empty state becomes null, so the key is there whenever a distribution was
            // attempted.
            event["betaReviewState"] = json::textOrNull(
                distributed.betaReviewState.isEmpty() ? std::nullopt
                                                      : std::optional<QString>(distributed.betaReviewState));
        }
        if (result.exitCode == cli::kInvalid) {
            // Stopped by the check: its counts, as `validate` gives them.
            const auto& findings = controller->findings();
            const auto errors =
                std::count_if(findings.begin(), findings.end(), [](const validate::Finding& f) {
                    return f.severity == validate::Severity::error;
                });
            event["errors"] = errors;
            // Everything that is not an error counts as a warning here: five findings with two
            // errors give three warnings. A further severity would be counted among them too.
            event["warnings"] = static_cast<std::ptrdiff_t>(findings.size()) - errors;
        }
        if (const auto& appStore = controller->distributionResult().appStore) {
            // The keys of the review object stay present in each case; an empty text means not
            // known and becomes null.
            const auto orNull = [](const QString& text) {
                return json::textOrNull(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
            };
            Json review = Json::object();
            review["outcome"] = toStd(appStore->outcome);
            review["versionId"] = orNull(appStore->versionId);
            review["submissionId"] = orNull(appStore->submissionId);
            review["state"] = orNull(appStore->state);
            // Only the number of findings goes into the result, not their texts.
            review["findingCount"] = appStore->findings.size();
            event["appStore"] = std::move(review);
        }
        if (const auto& processing = controller->processing()) {
            event["state"] = toStd(processing->state);
            // The list and its count come together or not at all, so a missing errorCount means
            // that Apple gave no errors.
            if (!processing->errors.isEmpty()) {
                event["errors"] = issuesJson(processing->errors);
                event["errorCount"] = processing->errors.size();
            }
            if (!processing->warnings.isEmpty()) {
                event["warnings"] = issuesJson(processing->warnings);
                event["warningCount"] = processing->warnings.size();
            }
        }
    }
    return event;
}

// Decides between download and local file. Both the check of the --ipa argument and the run itself
// ask this function, so they cannot disagree about the same text. Only the prefix counts, in upper
// or lower case.
bool looksLikeAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The stable word for an exit code in the result event. A code without a case of its own is named
// failed, so a new exit code needs a case here as well as a line in uploadExitCodes.
QString outcomeName(int exitCode, bool waited, bool distributing) {
    switch (exitCode) {
    case cli::kSuccess:
        // Distribution is tested first because it implies waiting: with both true the answer is
        // distributed, not processed.
        return distributing ? QStringLiteral("distributed")
               : waited     ? QStringLiteral("processed")
                            : QStringLiteral("uploaded");
    case cli::kDistributionFailed:
        return QStringLiteral("distribution_failed");
    case cli::kNotReadyForReview:
        return QStringLiteral("not_ready");
    case cli::kProcessingFailed:
        return QStringLiteral("processing_failed");
    case cli::kWaitTimedOut:
        return QStringLiteral("wait_timed_out");
    case cli::kUsage:
        return QStringLiteral("usage");
    case cli::kInvalid:
        return QStringLiteral("invalid");
    case cli::kCancelled:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("failed");
    }
}

int exitCodeOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::succeeded:
        return cli::kSuccess;
    case RunOutcome::refused:
        // A run that the controller refused to start is reported like a wrong command line.
        return cli::kUsage;
    case RunOutcome::cancelled:
        return cli::kCancelled;
    case RunOutcome::failed:
        break;
    }
    // Only RunOutcome::failed gets here. The switch has no default, so a compiler can warn when an
    // enumerator is added and not handled.
    return cli::kFailure;
}

// --wait: how often and how long to read the build upload's state after the commits.
struct WaitPlan {
    bool wait = false;
    // 30 seconds and, below, 30 minutes. The options --wait-interval and --wait-timeout have the
    // same defaults as texts, and those replace these values once the options are read; change
    // both places together.
    std::chrono::milliseconds interval{30000};
    std::chrono::milliseconds timeout{1800000};
};

// Separates a build that failed in processing (failed) from a wait that could not be carried out
// (error): the first has its own exit code, the second ends as a general failure.
int exitCodeOf(WaitOutcome outcome) {
    switch (outcome) {
    case WaitOutcome::processed:
        return cli::kSuccess;
    case WaitOutcome::failed:
        return cli::kProcessingFailed;
    case WaitOutcome::timedOut:
        return cli::kWaitTimedOut;
    case WaitOutcome::cancelled:
        return cli::kCancelled;
    case WaitOutcome::error:
        break;
    }
    return cli::kFailure;
}

// The run itself: get the IPA, upload it, then wait if asked. The first step that does not succeed
// decides the exit code. The address and the plan are taken by value, so they live in the
// coroutine while it is suspended; the controller is only referred to and must outlive it.
QCoro::Task<int> runUpload(UploadController& controller, QString ipa, WaitPlan plan) {
    if (looksLikeAddress(ipa)) {
        // Both ways leave the IPA with the controller, which is why startUpload below takes no
        // path.
        const RunOutcome downloaded = co_await controller.downloadIpa(ipa);
        if (downloaded != RunOutcome::succeeded) {
            co_return exitCodeOf(downloaded);
        }
    } else if (!controller.selectLocalIpa(QFileInfo(ipa).absoluteFilePath())) {
        // No text is returned here; the caller finds the reason in the controller's last failure
        // or last step.
        co_return cli::kFailure;
    }
    const RunOutcome uploaded = co_await controller.startUpload();
    // Without a wait the run ends here, also after a successful upload, and no distribution result
    // is looked at.
    if (uploaded != RunOutcome::succeeded || !plan.wait) {
        co_return exitCodeOf(uploaded);
    }
    // Distribution results are read as soon as this returns, so they have to be final by then.
    const WaitOutcome processed = co_await controller.waitForProcessing(plan.interval, plan.timeout);
    // The build is uploaded and processed: a failed step of its distribution has a code of its own, and
    // so has a version that was not ready for App Store review.
    if (processed == WaitOutcome::processed && controller.distributionResult().failed()) {
        co_return cli::kDistributionFailed;
    }
    // A result exists only when a submission was asked for and reached. Not ready and failed get
    // different codes because in the first case nothing was submitted; any other kind falls
    // through to success.
    if (const auto& appStore = controller.distributionResult().appStore;
        processed == WaitOutcome::processed && appStore) {
        if (appStore->kind == ReleaseResult::Kind::notReady) {
            co_return cli::kNotReadyForReview;
        }
        if (appStore->kind == ReleaseResult::Kind::failed) {
            co_return cli::kDistributionFailed;
        }
    }
    // Reached by every wait that did not end in processed, and by a processed build with no failed
    // step after it, which gives kSuccess.
    co_return exitCodeOf(processed);
}

} // namespace

// The two forms of the command differ in how they sign in. The TestFlight and App Store options
// stand only in the second, because the command refuses them without an API key.
QString cli::uploadUsage() {
    const QString common =
        QStringLiteral("[--language zh|en] [--stall-timeout SECONDS] [--json] [--proxy URL] "
                       "[--wait [--wait-interval SECONDS] [--wait-timeout SECONDS]] [--skip-validation] ") +
        AcceleratedCliOptions::usage();
    return QStringLiteral(
               "brenlow-cli upload --ipa PATH|URL --apple-id ID (--password-env VAR | --password-stdin) "
               "[--content-delivery-url BASE] [--app-store-connect-url BASE] ") +
           common +
           QStringLiteral(
               "\n       brenlow-cli upload --ipa PATH|URL --api-key-id KEY_ID (--api-issuer-id ISSUER_ID | "
               "--api-key-individual) [--api-key-file PATH | --api-key-env VAR] [--api-url BASE] ") +
           common + QLatin1Char(' ') + TestFlightCliOptions::usage() + QLatin1Char(' ') +
           AppStoreCliOptions::usage();
}

// Written by hand beside the constants in cli: a code that is added or changes its meaning has to
// be changed here and in outcomeName as well.
QString cli::uploadExitCodes() {
    return QStringLiteral("  0    uploaded (and processed, with --wait)\n"
                          "  1    the upload failed\n"
                          "  2    usage error, or credentials the local check refuses\n"
                          "       (an Apple ID or password, or a key file that is no key)\n"
                          "  3    Apple's processing failed the build (--wait)\n"
                          "  4    the wait for Apple's processing timed out (--wait)\n"
                          "  5    the IPA check found errors; nothing was sent\n"
                          "  6    uploaded and processed, but a step of the TestFlight distribution\n"
                          "       failed (--beta-group and the other TestFlight options), or App Store\n"
                          "       Connect refused a step of the submission (--app-store-submit)\n"
                          "  7    uploaded and processed, but the version was not ready for App Store\n"
                          "       review; nothing was submitted (--app-store-submit)\n"
                          "  130  cancelled by Ctrl+C, SIGINT or SIGTERM\n");
}

// Works in phases: parse, check every option, build the controller, check the credentials, connect
// the outputs, run the coroutine in the event loop and put the result together. Each return goes
// through finish, directly or by way of usageError, so a --json run ends with one result event. A
// new early return must do the same.
int cli::runUpload(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Upload an IPA to App Store Connect. The password is an app-specific password, taken from an\n"
            "environment variable or the first line of standard input, never from the command line.\n"
            "Or sign in with an App Store Connect API key instead of an Apple ID (--api-key-id with\n"
            "--api-issuer-id for a team key or --api-key-individual for an individual key): the upload then\n"
            "goes through the public App Store Connect API.\n\n") +
        apiKeyHelp());
    const QCommandLineOption ipa(QStringLiteral("ipa"),
                                 QStringLiteral("The .ipa file, or an http(s) address to download it from."),
                                 QStringLiteral("PATH|URL"));
    const QCommandLineOption appleId(QStringLiteral("apple-id"),
                                     QStringLiteral("The Apple ID of the developer account."),
                                     QStringLiteral("ID"));
    const QCommandLineOption passwordEnv(
        QStringLiteral("password-env"),
        QStringLiteral("Read the app-specific password from this environment variable."),
        QStringLiteral("VAR"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the app-specific password from standard input."));
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("Language of the step log: zh (default) or en."),
                                      QStringLiteral("zh|en"), QStringLiteral("zh"));
    const QCommandLineOption contentDelivery(
        QStringLiteral("content-delivery-url"),
        QStringLiteral("Base address of the content-delivery service, https "
                       "(default: Apple's)."),
        QStringLiteral("BASE"));
    const QCommandLineOption appStoreConnect(
        QStringLiteral("app-store-connect-url"),
        QStringLiteral("Base address of App Store Connect, https (default: "
                       "Apple's)."),
        QStringLiteral("BASE"));
    // Defaults are given as texts, so an omitted option passes through the same number check as a
    // given one.
    const QCommandLineOption stallTimeout(
        QStringLiteral("stall-timeout"),
        QStringLiteral("Fail a request when no byte moves for this many seconds; 0 never (default 120)."),
        QStringLiteral("SECONDS"), QStringLiteral("120"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral(
            "Write one JSON object per line on stdout instead of the step lines (docs/cli-json.md)."));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Send every request through this proxy, http://[user:pass@]host:port, instead of the\n"
                       "system's (https_proxy, http_proxy; no_proxy still applies). Default: the system's."),
        QStringLiteral("URL"));
    const QCommandLineOption wait(
        QStringLiteral("wait"), QStringLiteral("After the upload, wait until Apple has processed the build; "
                                               "its errors fail the run (exit 3)."));
    const QCommandLineOption waitInterval(QStringLiteral("wait-interval"),
                                          QStringLiteral("Seconds between two reads of the build's state "
                                                         "(default 30)."),
                                          QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption waitTimeout(QStringLiteral("wait-timeout"),
                                         QStringLiteral("Give up waiting after this many seconds (exit 4; "
                                                        "default 1800)."),
                                         QStringLiteral("SECONDS"), QStringLiteral("1800"));
    const QCommandLineOption skipValidation(
        QStringLiteral("skip-validation"),
        QStringLiteral(
            "Do not check the IPA before the upload (by default its errors end the run, exit 5)."));
    parser.addOptions({ipa, appleId, passwordEnv, passwordStdin, language, contentDelivery, appStoreConnect,
                       stallTimeout, json, proxy, wait, waitInterval, waitTimeout, skipValidation});
    // The option groups stay alive as locals because the same objects are asked again after
    // parsing, by anySet and by the reading of their values.
    const ApiKeyOptions apiKeyOptions;
    parser.addOptions(apiKeyOptions.all());
    const AcceleratedCliOptions acceleratedOptions;
    acceleratedOptions.addTo(parser);
    const TestFlightCliOptions testFlightOptions;
    testFlightOptions.addTo(parser);
    const AppStoreCliOptions appStoreOptions;
    appStoreOptions.addTo(parser);
    const QString usage = uploadUsage();
    const QString exitCodes = QStringLiteral("Exit codes:\n") + uploadExitCodes();
    // Usage errors found before the options are read still end a --json run with its result event.
    const bool jsonWanted = arguments.contains(QStringLiteral("--json"));
    // This plan and the distribution below are declared before finish because it captures them by
    // reference. On an early error it sees the defaults: no wait and no distribution.
    WaitPlan waitPlan;
    DistributionPlan distribution;
    JsonEvents events;
    // Ends the run in one place. A given outcome is kept; an empty one is named from the exit code
    // and from what the run was asked to do at that moment. Without --json it only hands back the
    // code.
    const auto finish = [&](RunResult result) {
        if (jsonWanted) {
            result.outcome = result.outcome.isEmpty()
                                 ? outcomeName(result.exitCode, waitPlan.wait,
                                               distribution.wanted() || distribution.appStore.has_value())
                                 : result.outcome;
            events.emit(resultEvent(result));
        }
        return result.exitCode;
    };
    // A value means that the command is to stop with that exit code; no value means go on.
    if (auto stop = parseCommand(parser, arguments, usage, 0, exitCodes)) {
        // Any code other than kUsage comes from printing the help. It gets its own outcome, since
        // the exit code alone would name it like a finished upload or a failure.
        if (*stop != kUsage) {
            return finish({QStringLiteral("help"), *stop, QStringLiteral("help printed on standard error")});
        }
        // The parser may have no error text although the command line was refused, and the result
        // event should still say something.
        return finish({QString(), kUsage,
                       parser.errorText().isEmpty() ? QStringLiteral("usage error") : parser.errorText()});
    }
    // The problem goes to stderr in JSON mode too; stdout then gets only the result event.
    const auto usageError = [&](const QString& problem) {
        printErr(QStringLiteral("brenlow-cli: %1\nUsage: %2\n").arg(problem, usage));
        return finish({QString(), kUsage, problem});
    };
    // The key id alone decides how to sign in; the checks that follow all build on it.
    const bool withApiKey = parser.isSet(apiKeyOptions.keyId);
    // The order of these checks decides which message the user sees. Mixed ways to sign in come
    // first, so that --apple-id with --api-key-id is not reported as some missing option.
    if (withApiKey && (parser.isSet(appleId) || parser.isSet(passwordEnv) || parser.isSet(passwordStdin))) {
        return usageError(QStringLiteral("--api-key-id and --apple-id exclude each other"));
    }
    if (!withApiKey && testFlightOptions.anySet(parser)) {
        return usageError(
            QStringLiteral("the TestFlight options (--beta-group, --what-to-test, --locale, "
                           "--submit-for-review, --uses-non-exempt-encryption, --notify-testers) "
                           "need an App Store Connect API key: sign in with --api-key-id"));
    }
    if (!withApiKey && appStoreOptions.anySet(parser)) {
        return usageError(
            QStringLiteral("--app-store-submit and its options need an App Store Connect API key: "
                           "sign in with --api-key-id"));
    }
    // Catches an issuer or key file given without its key id, which would otherwise have no effect
    // on an Apple ID sign-in.
    if (!withApiKey && apiKeyOptions.anySet(parser)) {
        return usageError(QStringLiteral("the --api-* options need --api-key-id"));
    }
    if (!parser.isSet(ipa) || (!withApiKey && !parser.isSet(appleId))) {
        return usageError(QStringLiteral("--ipa and --apple-id (or --api-key-id) are required"));
    }
    // Equal flags mean both or neither, and both cases are refused: only one source of the
    // password may be named.
    if (!withApiKey && parser.isSet(passwordEnv) == parser.isSet(passwordStdin)) {
        return usageError(QStringLiteral("give exactly one of --password-env and --password-stdin"));
    }
    std::optional<ApiKeyChoice> apiKey;
    if (withApiKey) {
        auto read = readApiKeyOptions(parser, apiKeyOptions);
        // The reading holds either a problem text or a choice. get_if gives null for the choice,
        // and only then may the get below be used.
        if (const QString* problem = std::get_if<QString>(&read)) {
            return usageError(*problem);
        }
        apiKey = std::get<ApiKeyChoice>(std::move(read));
    }
    const QString lang = parser.value(language);
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        return usageError(QStringLiteral("--language must be zh or en"));
    }
    bool stallNumber = false;
    const int stallSeconds = parser.value(stallTimeout).toInt(&stallNumber);
    // The flag is needed beside the range, because toInt gives 0 for text that is no number and 0
    // is a valid value here: no limit. A fraction such as 1.5 is refused too.
    if (!stallNumber || stallSeconds < 0 || stallSeconds > 24 * 3600) {
        return usageError(QStringLiteral("--stall-timeout must be a number of seconds from 0 to 86400"));
    }
    const TestFlightCliOptions::Reading testFlight = testFlightOptions.read(parser);
    if (!testFlight.error.isEmpty()) {
        return usageError(testFlight.error);
    }
    // From here on finish and the wait plan see what was asked for; the App Store request is added
    // further down.
    distribution = testFlight.plan;
    const AppStoreCliOptions::Reading appStore = appStoreOptions.read(parser);
    if (!appStore.error.isEmpty()) {
        return usageError(appStore.error);
    }
    if (appStore.request) {
        SubmitRequest request = *appStore.request;
        // The export-compliance answer is read only with the TestFlight options, so the submission
        // has to be given a copy of it.
        request.usesNonExemptEncryption = distribution.usesNonExemptEncryption;
        if (!appStore.metadataPath.isEmpty()) {
            // The metadata is checked here, before the upload: a problem in it costs nothing.
            const Translations checking(ServiceAddresses::defaults().supportMailbox,
                                        lang == QLatin1String("zh")
                                            ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                            : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                        nullptr);
            MetadataReading metadata = readReleaseMetadata(appStore.metadataPath, checking);
            QStringList problems;
            // Every finding stops the run here, whatever its code, and all are reported together
            // so that the user can mend them in one go.
            for (const ReleaseFinding& finding : metadata.findings) {
                problems << QStringLiteral("[%1] %2").arg(finding.code, finding.message);
            }
            // A reading error is added after the findings and does not replace them. The message
            // then looks like: --metadata: [code] text; error.
            if (!metadata.error.isEmpty()) {
                problems << metadata.error;
            }
            if (!problems.isEmpty()) {
                return usageError(QStringLiteral("--metadata: ") + problems.join(QStringLiteral("; ")));
            }
            request.metadata = std::move(metadata.metadata);
        }
        // Added only after the metadata has passed, so the plan never carries a request with
        // refused metadata.
        distribution.appStore = std::move(request);
    }
    // The build is distributed once processed: the distribution waits for it.
    waitPlan.wait = parser.isSet(wait) || distribution.wanted() || distribution.appStore.has_value();
    // The two numbers are checked even when there is no wait, so a wrong value does not go
    // unnoticed. Each has its own flag, as one conversion would overwrite the other's answer.
    bool intervalNumber = false;
    bool timeoutNumber = false;
    const double intervalSeconds = parser.value(waitInterval).toDouble(&intervalNumber);
    const double timeoutSeconds = parser.value(waitTimeout).toDouble(&timeoutNumber);
    // Fractions are allowed, from 0.1 seconds up: an interval of 0 would read the state without a
    // pause.
    if (!intervalNumber || intervalSeconds < 0.1 || intervalSeconds > 3600) {
        return usageError(QStringLiteral("--wait-interval must be a number of seconds from 0.1 to 3600"));
    }
    if (!timeoutNumber || timeoutSeconds <= 0 || timeoutSeconds > 7 * 24 * 3600) {
        return usageError(
            QStringLiteral("--wait-timeout must be a positive number of seconds, at most 604800"));
    }
    // Converted only after the range check, which keeps the product small: at most 604,800
    // seconds, or 604,800,000 ms, for the timeout. 2.5 seconds become 2500 ms, and anything below
    // a millisecond is dropped.
    waitPlan.interval = std::chrono::milliseconds(static_cast<qint64>(intervalSeconds * 1000));
    waitPlan.timeout = std::chrono::milliseconds(static_cast<qint64>(timeoutSeconds * 1000));
    if (parser.isSet(proxy)) {
        // Gives back a problem text, empty when the proxy was taken. It is set before the
        // controller is built, so no request of this run comes earlier.
        if (const QString problem = useProxyOption(parser.value(proxy)); !problem.isEmpty()) {
            return usageError(problem);
        }
    }
    const auto accelerated = acceleratedOptions.read(parser);
    if (!accelerated.error.isEmpty()) {
        return usageError(accelerated.error);
    }
    const QString ipaArgument = parser.value(ipa);
    // Only a path can be checked at this point; what an address leads to shows in the download.
    if (!looksLikeAddress(ipaArgument)) {
        const QFileInfo file(ipaArgument);
        // Also false for a directory, which is then reported as no such file.
        if (!file.isFile()) {
            return usageError(QStringLiteral("no such file: %1").arg(ipaArgument));
        }
        if (!hasIpaExtension(file.fileName())) {
            return usageError(QStringLiteral("not an .ipa file: %1").arg(ipaArgument));
        }
    }
    // Stays empty with an API key.
    QString password;
    if (withApiKey) {
        // No password: the key signs in.
    } else if (parser.isSet(passwordEnv)) {
        // The environment functions take a C string, so the name is converted to the local
        // encoding first.
        const QByteArray name = parser.value(passwordEnv).toLocal8Bit();
        // Tells a variable that is not set from one that is set but empty. An empty one gets
        // through here and is left to the credential check.
        if (!qEnvironmentVariableIsSet(name.constData())) {
            return usageError(
                QStringLiteral("the environment variable %1 is not set").arg(parser.value(passwordEnv)));
        }
        password = qEnvironmentVariable(name.constData());
    } else {
        // Standard input is read only after the checks above, so nobody types a password for a
        // command line that they refuse.
        password = QString::fromStdString(readLineWithoutEcho());
    }

    // Starts from the usual addresses and replaces only those named on the command line.
    ServiceAddresses addresses = ServiceAddresses::defaults();
    if (parser.isSet(contentDelivery)) {
        addresses.contentDelivery = QUrl(parser.value(contentDelivery));
    }
    if (parser.isSet(appStoreConnect)) {
        addresses.appStoreConnect = QUrl(parser.value(appStoreConnect));
    }
    if (apiKey && apiKey->apiUrl) {
        addresses.appStoreConnectApi = *apiKey->apiUrl;
    }
    for (const QUrl& base : {addresses.contentDelivery, addresses.appStoreConnect}) {
        // A text without a scheme, such as a bare host name, parses as a path and has no host, so
        // it is refused here and not at the first request.
        if (!base.isValid() || base.host().isEmpty() ||
            (base.scheme() != QLatin1String("https") && base.scheme() != QLatin1String("http"))) {
            return usageError(QStringLiteral("not a base address: %1").arg(net::addressForLog(base)));
        }
        // These services receive the password, the session and its token.
        if (!net::isSecureOrLoopback(base)) {
            return usageError(QStringLiteral("%1 must be an https address (plain http is allowed only to "
                                             "this machine: localhost, 127.0.0.0/8, ::1)")
                                  .arg(net::addressForLog(base)));
        }
    }

    // The command line neither reads nor writes preferences: no store, nothing remembered.
    Translations catalogue(addresses.supportMailbox,
                           lang == QLatin1String("zh") ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                                       : Locale{QStringLiteral("en"), QStringLiteral("US")},
                           nullptr);
    UploadController::Dependencies dependencies;
    dependencies.addresses = addresses;
    // 0 seconds stands for no limit, as the help of --stall-timeout says.
    dependencies.stallLimit = std::chrono::seconds(stallSeconds);
    dependencies.accelerated = accelerated.options;
    dependencies.checkIpa = !parser.isSet(skipValidation);
    // The dependencies are moved from and must not be used below. The controller is declared after
    // the catalogue and so is destroyed before it.
    UploadController controller(catalogue, std::move(dependencies));
    controller.initialise();
    // With an API key both texts are empty, as the options exclude each other; the sign-in method
    // set below then decides.
    controller.setCredentials(parser.value(appleId), password);
    if (apiKey) {
        controller.setSignInMethod(SignInMethod::apiKey);
        controller.setApiKey(apiKey->key);
    }
    controller.setDistribution(distribution);

    // A key that is no key is refused here like a malformed Apple ID: nothing was tried.
    if (apiKey) {
        try {
            // The key is built only to see whether it throws, and the object is dropped. The
            // controller was given the source of the key above, not this object. A key already
            // held as text is parsed from that text, any other is read from its path.
            if (apiKey->key.keyPem) {
                ApiSigningKey::fromPem(*apiKey->key.keyPem, apiKey->key.keySource, catalogue);
            } else {
                ApiSigningKey::fromFile(apiKey->key.keyPath, catalogue);
            }
        } catch (const ApiKeyError& e) {
            printErr(errorText(e) + QLatin1Char('\n'));
            // The outcome is set by hand, because the exit code alone would name it usage.
            return finish({QStringLiteral("invalid_credentials"), kUsage, errorText(e)});
        }
    }

    // The credential check reports as a usage error: nothing was tried.
    QString credentialProblem;
    // The API key skips this check, having had its own above. True means refused, and the reason
    // arrives through the callback before the function returns.
    if (!apiKey && rejectInvalidCredentials(controller.session(),
                                            [&](const QString& text) { credentialProblem = text; })) {
        printErr(credentialProblem.trimmed() + QLatin1Char('\n'));
        return finish({QStringLiteral("invalid_credentials"), kUsage, credentialProblem.trimmed()});
    }

    // Only stderr has to be a terminal: with stdout sent to a file the bar still shows. In JSON
    // mode it is off.
    ProgressBar bar(standardErrorIsTerminal() && !jsonWanted);
    // The outputs are connected after the credential checks, so a run refused there prints only
    // its problem. The handlers refer to locals of this function, which stay alive because the
    // event loop runs inside it.
    QObject::connect(&controller, &UploadController::stepAppended, [&](const StepEntry& entry) {
        if (jsonWanted) {
            events.step(entry);
        } else {
            // The bar is on stderr and the step on stdout, yet both can share one terminal, so the
            // bar makes room first.
            bar.aroundLine([&entry] { printOut(formatStepLine(entry) + QLatin1Char('\n')); });
        }
    });
    // Connected in JSON mode too, where the disabled bar ignores each status.
    QObject::connect(&controller, &UploadController::statusChanged,
                     [&bar](const UploadStatus& status) { bar.show(status); });
    // Measurements and retries are reported only as events; without --json the user sees the bar
    // and the step lines.
    if (jsonWanted) {
        QObject::connect(&controller, &UploadController::transferMeasured,
                         [&events](qint64 sent, qint64 total, qint64 elapsedMs) {
                             events.progress(sent, total, elapsedMs);
                         });
        QObject::connect(
            &controller, &UploadController::partRetried,
            [&events](int part, int attempt, const QString& reason) { events.retry(part, attempt, reason); });
    }
    if (jsonWanted) {
        QObject::connect(&controller, &UploadController::ipaFindingsChanged,
                         [&events, &catalogue](const std::vector<validate::Finding>& findings) {
                             // One event for each finding, translated with the language of the
                             // step log.
                             for (const validate::Finding& finding : findings) {
                                 events.emit(findingEvent(finding, catalogue));
                             }
                         });
    }
    // Messages go to stderr in both modes, which keeps them out of the step log and the JSON
    // lines.
    QObject::connect(&controller, &UploadController::messageRequested,
                     [](const QString& text, int) { printErr(text + QLatin1Char('\n')); });

    // Ctrl+C or a CI runner's SIGTERM ends the run in order: the request in flight is aborted, the
    // run's files are removed, and the exit code says that it was cancelled.
    const auto interrupts = watchInterrupts(&controller, [&controller] { controller.cancel(); });

    // Failure until the coroutine says otherwise.
    int exitCode = kFailure;
    QString unexpected;
    bool done = false;
    // The coroutine uses the lambda's captures after it has been suspended, and those live in the
    // lambda object, not in the coroutine. The named local keeps them alive until the function
    // ends; calling a temporary lambda instead would leave them dangling.
    auto task = [&]() -> QCoro::Task<> {
        try {
            // The leading colons choose the coroutine at the top of this file; a plain runUpload
            // would find cli::runUpload, the function we are in.
            exitCode = co_await ::runUpload(controller, ipaArgument, waitPlan);
        } catch (const std::exception& e) {
            // Caught inside the coroutine, so that the lines after the try block still run.
            // Without them the event loop would never be told to stop. The text is kept for the
            // result event.
            unexpected = escapeControls(errorText(e));
            printErr(unexpected + QLatin1Char('\n'));
            exitCode = kFailure;
        }
        // Removes the bar before the result is written, after a failure as well.
        bar.finish();
        // Must be set as well as calling exit: exit has no effect on a loop that has not started
        // yet.
        done = true;
        QCoreApplication::exit(0);
    };
    // The task starts at once and runs until its first real suspension. A local file that cannot
    // be read may end it right here; done is then true, and entering the loop would wait for an
    // exit that has already been called.
    auto running = task();
    if (!done) {
        QCoreApplication::exec();
    }
    // Errors of the IPA check end the run before any request, with their own exit code.
    const auto& findings = controller.findings();
    // Only the general failure is turned into the code of the IPA check. A cancelled or refused
    // run keeps its own code even when the findings hold errors, and a failure without an error
    // among the findings, such as a broken download, stays a failure.
    if (exitCode == kFailure && std::any_of(findings.begin(), findings.end(), [](const validate::Finding& f) {
            return f.severity == validate::Severity::error;
        })) {
        exitCode = kInvalid;
    }
    // Points to the local controller, which is still alive when finish reads it at the end.
    RunResult result{QString(), exitCode, QString(), &controller};
    if (exitCode == kSuccess) {
        // The most specific text wins: the submission's own message, then the TestFlight
        // distribution, then the processing, then the plain upload. The test also asks for a
        // result, so a missing one falls back to the translated texts and is not dereferenced.
        result.message =
            distribution.appStore && controller.distributionResult().appStore
                ? controller.distributionResult().appStore->message
                : catalogue.translate(distribution.wanted() ? QStringLiteral("testflight_distributed")
                                      : waitPlan.wait       ? QStringLiteral("processing_complete")
                                                            : QStringLiteral("finished_upload"));
    } else if (exitCode == kDistributionFailed && controller.distributionResult().failed()) {
        // Comes before the App Store branch because both share an exit code: a failed TestFlight
        // step explains the run first, as it does in the coroutine above.
        result.message = controller.distributionResult().failure;
    } else if (const auto& review = controller.distributionResult().appStore;
               review && (exitCode == kNotReadyForReview || exitCode == kDistributionFailed)) {
        result.message = review->message;
    } else if (exitCode == kCancelled) {
        // Tested before the failure texts, so a cancelled run does not report an error that the
        // abort left behind.
        result.message = catalogue.translate(QStringLiteral("upload_cancelled"));
    } else if (!unexpected.isEmpty()) {
        // The exception is what ended the run, so it goes before an earlier failure noted by the
        // controller.
        result.message = unexpected;
    } else if (!controller.lastFailure().isEmpty()) {
        result.message = controller.lastFailure();
    } else if (!controller.steps().isEmpty()) {
        result.message = controller.steps().constLast().text; // the IPA could not be read
    }
    return finish(result);
}
