// `app-store`: from a processed build to the App Store with an API key: `submit`, `check`, `release`,
// `phased pause|resume|complete` and `status`. Step lines go to stdout; with --json one JSON event per
// line (docs/cli-json.md): a step per write made or planned, a finding per readiness problem, a result.

#include "cli/ApiKeyOptions.h"
#include "cli/AppStoreCliOptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/Proxy.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/Clock.h"
#include "core/platform/Interrupts.h"
#include "core/platform/Terminal.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/release/AppStoreRelease.h"
#include "core/workflow/StepLog.h"

#include <QCoreApplication>

#include <QCoro/QCoroTimer>

namespace {

// The head of the --help text; runAppStore puts the API key instructions after it. Its last
// sentence restates the `consequential` test in runAppStore, so the two have to change together.
const char kDescription[] =
    "From a processed build to the App Store, signed in with an App Store Connect API key.\n\n"
    "  submit   find or create the App Store version, attach the build, write the release notes and\n"
    "           metadata per locale (--metadata), the App Review details and declarations, check\n"
    "           readiness, then submit for review. --dry-run prints the writes it would make and the\n"
    "           readiness list, and sends no write. A rerun makes no write that changes nothing.\n"
    "  check    the readiness list alone; no write.\n"
    "  release  release a version pending developer release.\n"
    "  phased pause|resume|complete\n"
    "           control the phased release of a released version.\n"
    "  status   the app's versions, their phased releases and the review submissions.\n\n"
    "The metadata folder: DIR/<locale>/<field>.txt for whats_new, description, keywords,\n"
    "promotional_text, support_url and marketing_url (UTF-8, surrounding white space trimmed; a missing\n"
    "file leaves the field as it is), and DIR/review.json with contactFirstName, contactLastName,\n"
    "contactPhone (with \"+\"), contactEmail, demoAccountName, demoAccountPasswordEnv (the name of the\n"
    "variable that holds the password), demoAccountRequired and notes. A JSON file\n"
    "{\"<locale>\": {\"<field>\": \"text\"}, \"review\": {...}} does the same.\n\n"
    "App Privacy answers cannot be read through the API: publish them in App Store Connect.\n"
    "Submit, release and phased complete ask first on a terminal; elsewhere they need --yes.";

// Shown through parseCommand. The numbers are typed out here, so a change to the exit constants
// that runAppStore returns needs the same change in this text.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0    done (submitted, released, ready with check, planned with --dry-run)\n"
    "  1    failed: App Store Connect refused a step (the message says what to do)\n"
    "  2    usage error (also: no terminal to confirm on and no --yes)\n"
    "  7    not ready: readiness problems; nothing was submitted (metadata may have been\n"
    "       written)\n"
    "  130  cancelled by Ctrl+C, SIGINT or SIGTERM\n";

// Gives each report one of two forms: translated or plain text for a reader, or one JSON object
// per line for a program. The catalogue starts as null because usage errors can be reported before
// the language is known, and they need emit() alone. write() dereferences it without a test, so it
// must be set before the first write is reported.
struct ReleaseOutput {
    bool json = false;
    const Translations* catalogue = nullptr;

    // The newline ends the event, which lets a reader split stdout line by line and parse each
    // line by itself.
    void emit(const Json& event) const {
        cli::printOut(QString::fromUtf8(compactJson(event)) + QLatin1Char('\n'));
    }
    void line(const QString& text) const {
        // With --json, stdout carries the events alone: the step lines go to stderr.
        if (json) {
            cli::printErr(text + QLatin1Char('\n'));
        } else {
            cli::printOut(text + QLatin1Char('\n'));
        }
    }
    // The sentence from describeWrite serves both forms: as text it is placed into a translated
    // line that says planned or done, and in JSON it becomes `text` beside the structured fields,
    // where `planned` carries that difference.
    void write(const PlannedWrite& write, bool planned) const {
        const QString text = describeWrite(write, catalogue->translate(QStringLiteral("release_none")));
        if (!json) {
            cli::printOut(catalogue
                              ->translate(planned ? QStringLiteral("release_write_planned")
                                                  : QStringLiteral("release_write_done"))
                              .arg(text) +
                          QLatin1Char('\n'));
            return;
        }
        Json event = Json::object();
        event["type"] = "step";
        event["method"] = write.method.toStdString();
        event["resource"] = toStd(write.resource);
        event["planned"] = planned;
        event["changes"] = changesJson(write);
        event["text"] = toStd(text);
        emit(event);
    }
    // The text form shows the code and the message. The JSON form adds locale and field, which are
    // null instead of an empty string when the finding belongs to neither, so the keys are present
    // in each finding event.
    void finding(const ReleaseFinding& finding) const {
        if (!json) {
            // Both values go in through one arg() call, which replaces them in a single pass; with
            // two chained calls, a %2 inside the code would be taken for the message's place.
            cli::printOut(QStringLiteral("✗ [%1] %2\n").arg(finding.code, finding.message));
            return;
        }
        Json event = Json::object();
        event["type"] = "finding";
        event["code"] = toStd(finding.code);
        event["message"] = toStd(finding.message);
        event["locale"] =
            json::textOrNull(finding.locale.isEmpty() ? std::nullopt : std::optional(finding.locale));
        event["field"] =
            json::textOrNull(finding.field.isEmpty() ? std::nullopt : std::optional(finding.field));
        emit(event);
    }
    // Hands exitCode back unchanged so that a caller can report and leave in one statement. `done`
    // stays null when the command ended without a ReleaseResult, for example on a declined
    // question or a cancel.
    int result(const QString& outcome, int exitCode, const QString& message,
               const ReleaseResult* done = nullptr) const {
        if (!json) {
            // Without JSON, `done` decides the stream. A failure without a result goes to stderr,
            // as with not_confirmed; a message that comes with a result goes to stdout even when
            // the exit code is kNotReadyForReview, because it closes the list of findings printed
            // there. An empty message prints nothing.
            if (exitCode != cli::kSuccess && !message.isEmpty() && !done) {
                cli::printErr(message + QLatin1Char('\n'));
            } else if (done && !message.isEmpty()) {
                cli::printOut(message + QLatin1Char('\n'));
            }
            return exitCode;
        }
        const auto orNull = [](const QString& text) {
            return json::textOrNull(text.isEmpty() ? std::nullopt : std::optional(text));
        };
        Json event = Json::object();
        event["type"] = "result";
        event["outcome"] = toStd(outcome);
        event["exitCode"] = exitCode;
        event["message"] = toStd(message);
        // These three keys are in each result event, null when there is no value. findingCount and
        // writes are added below with a ReleaseResult alone, so a reader must not count on them
        // after a cancel or a usage error.
        event["versionId"] = orNull(done ? done->versionId : QString());
        event["submissionId"] = orNull(done ? done->submissionId : QString());
        event["state"] = orNull(done ? done->state : QString());
        if (done) {
            event["findingCount"] = done->findings.size();
            event["writes"] = done->writes;
        }
        // phasedRelease is left out altogether, not set to null, when the result has no rollout.
        // share and pauseDaysLeft are computed by the rollout, the other two are its stored
        // values.
        if (done && done->rollout) {
            Json rollout = Json::object();
            rollout["state"] = toStd(done->rollout->state);
            rollout["day"] = done->rollout->day;
            rollout["share"] = done->rollout->share();
            rollout["pauseDaysLeft"] = done->rollout->pauseDaysLeft();
            event["phasedRelease"] = std::move(rollout);
        }
        emit(event);
        return exitCode;
    }
};

} // namespace

// Runs one app-store action and returns the process exit code. The order matters: options are
// checked against the action, then the API key options and the proxy, then the metadata on disk,
// then the user is asked, then the signing key is loaded, and after that the network work starts
// in a coroutine under the Qt event loop. A mistake that can be found locally thus ends the
// command before App Store Connect is contacted.
int cli::runAppStore(const QStringList& arguments) {
    // value() gives an empty string when the index is out of range, so a bare `app-store` reaches
    // the check of known actions below instead of failing here.
    const QString action = arguments.value(1);
    const bool phased = action == QLatin1String("phased");
    const QStringList known{QStringLiteral("submit"), QStringLiteral("check"), QStringLiteral("release"),
                            QStringLiteral("phased"), QStringLiteral("status")};
    const QString usage = QStringLiteral(
        "brenlow-cli app-store submit --bundle-id ID --version V [--build N] [--metadata DIR] "
        "[--release-type manual|after-approval|scheduled] [--release-date ISO-8601] [--phased-release] "
        "[--copyright TEXT] [--content-rights none|third-party] [--uses-non-exempt-encryption yes|no] "
        "[--dry-run] [--cancel-other-submission] [--yes] API-KEY [--json] [--language zh|en]\n"
        "       brenlow-cli app-store check --bundle-id ID --version V [--build N] [--metadata DIR] API-KEY\n"
        "       brenlow-cli app-store release --bundle-id ID --version V [--yes] API-KEY\n"
        "       brenlow-cli app-store phased pause|resume|complete --bundle-id ID --version V [--yes] "
        "API-KEY\n"
        "       brenlow-cli app-store status --bundle-id ID API-KEY\n"
        "       API-KEY: --api-key-id KEY_ID (--api-issuer-id ISSUER_ID | --api-key-individual) "
        "[--api-key-file PATH | --api-key-env VAR] [--api-url BASE]");
    // Searched for in the raw arguments because a usage error can come before the parser has run,
    // or from the parser itself, and a program reading JSON should still get a result event.
    const bool jsonWanted = arguments.contains(QStringLiteral("--json"));
    ReleaseOutput out{jsonWanted, nullptr};
    // Writes the problem and the usage to stderr in both modes and, with --json, a result event to
    // stdout as well. It returns kUsage so that each check can end the command with `return
    // usageError(...)`.
    const auto usageError = [&](const QString& problem) {
        printErr(QStringLiteral("brenlow-cli: %1\nUsage: %2\n").arg(problem, usage));
        if (jsonWanted) {
            Json event = Json::object();
            event["type"] = "result";
            event["outcome"] = "usage";
            event["exitCode"] = kUsage;
            event["message"] = toStd(problem);
            out.emit(event);
        }
        return kUsage;
    };
    const bool help =
        arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    // With --help a missing or unknown action is let through, so that parseCommand can show the
    // help instead of an error.
    if (!known.contains(action) && !help) {
        return usageError(action.isEmpty()
                              ? QStringLiteral("app-store needs submit, check, release, phased or status")
                              : QStringLiteral("unknown app-store command '%1'").arg(action));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription) + QStringLiteral("\n\n") + apiKeyHelp());
    const QCommandLineOption bundleId(QStringLiteral("bundle-id"),
                                      QStringLiteral("The app's bundle identifier."), QStringLiteral("ID"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("The App Store version (CFBundleShortVersionString)."),
                                     QStringLiteral("V"));
    const QCommandLineOption build(
        QStringLiteral("build"),
        QStringLiteral("The build number to attach; default: the newest valid build of V."),
        QStringLiteral("N"));
    const QCommandLineOption metadata(
        QStringLiteral("metadata"), QStringLiteral("The metadata folder (or JSON file), as described above."),
        QStringLiteral("DIR"));
    const QCommandLineOption releaseType(
        QStringLiteral("release-type"),
        QStringLiteral("manual, after-approval or scheduled (with --release-date)."), QStringLiteral("TYPE"));
    const QCommandLineOption releaseDate(
        QStringLiteral("release-date"),
        QStringLiteral("The earliest release of a scheduled release, ISO 8601 with a time zone, on the hour\n"
                       "(2027-01-15T09:00:00+08:00)."),
        QStringLiteral("ISO-8601"));
    const QCommandLineOption phasedRelease(
        QStringLiteral("phased-release"),
        QStringLiteral("Release in phases over seven days (not on a first version)."));
    const QCommandLineOption copyright(
        QStringLiteral("copyright"), QStringLiteral("The version's copyright line."), QStringLiteral("TEXT"));
    const QCommandLineOption contentRights(
        QStringLiteral("content-rights"),
        QStringLiteral(
            "Answers the content rights question where unanswered: none (no third-party content) or\n"
            "third-party."),
        QStringLiteral("none|third-party"));
    const QCommandLineOption encryption(
        QStringLiteral("uses-non-exempt-encryption"),
        QStringLiteral("Answers the build's export compliance where the IPA leaves it open."),
        QStringLiteral("yes|no"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"), QStringLiteral("Print the writes and the readiness list; send no write."));
    const QCommandLineOption cancelOther(
        QStringLiteral("cancel-other-submission"),
        QStringLiteral("Cancel an open review submission of another version that stands in the way."));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("Do it without asking (needed without a terminal)."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON event per line on stdout (docs/cli-json.md)."));
    const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("zh (default) or en."),
                                      QStringLiteral("zh|en"), QStringLiteral("zh"));
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Send every request through this proxy, http://[user:pass@]host:port."),
        QStringLiteral("URL"));
    parser.addOptions({bundleId, version, build, metadata, releaseType, releaseDate, phasedRelease, copyright,
                       contentRights, encryption, dryRun, cancelOther, yes, json, language, proxy});
    const ApiKeyOptions apiKeyOptions;
    parser.addOptions(apiKeyOptions.all());
    // `phased pause` has two positional words, the other actions have one. A value from
    // parseCommand means the command ends here: kUsage is passed through usageError so that JSON
    // readers get their event, and another code, as after --help, is returned as it is.
    if (auto stop = parseCommand(parser, arguments, usage, phased ? 2 : 1, QString::fromUtf8(kExitCodes))) {
        return *stop == kUsage ? usageError(parser.errorText().isEmpty() ? QStringLiteral("usage error")
                                                                         : parser.errorText())
                               : *stop;
    }
    const QString lang = parser.value(language);
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        return usageError(QStringLiteral("--language must be zh or en"));
    }
    const bool submitting = action == QLatin1String("submit");
    const bool checking = action == QLatin1String("check");
    // Options that the chosen action would ignore are refused, so `check --dry-run` is a usage
    // error and not a silent no-op. A new option that belongs to submit alone has to be added to
    // this list.
    const QList<const QCommandLineOption*> submitOnly{&releaseType, &releaseDate, &phasedRelease,
                                                      &copyright,   &dryRun,      &cancelOther};
    // These shape the readiness list, which check and submit share. --yes is in neither list, so
    // it is accepted with each action, also where nothing is asked.
    const QList<const QCommandLineOption*> readinessOnly{&build, &metadata, &contentRights, &encryption};
    for (const QCommandLineOption* option : submitOnly) {
        if (!submitting && parser.isSet(*option)) {
            return usageError(
                QStringLiteral("--%1 belongs to app-store submit").arg(option->names().constFirst()));
        }
    }
    for (const QCommandLineOption* option : readinessOnly) {
        if (!submitting && !checking && parser.isSet(*option)) {
            return usageError(QStringLiteral("--%1 belongs to app-store submit and check")
                                  .arg(option->names().constFirst()));
        }
    }
    QString phasedAction;
    if (phased) {
        // Position 0 holds `phased` itself and position 1 the verb. A missing verb comes back
        // empty and fails the test below.
        phasedAction = parser.positionalArguments().value(1);
        if (phasedAction != QLatin1String("pause") && phasedAction != QLatin1String("resume") &&
            phasedAction != QLatin1String("complete")) {
            return usageError(QStringLiteral("app-store phased needs pause, resume or complete"));
        }
    }
    // Trimmed before the test, so a value of blanks counts as missing; the request stores the
    // trimmed form too.
    if (!parser.isSet(bundleId) || parser.value(bundleId).trimmed().isEmpty()) {
        return usageError(QStringLiteral("--bundle-id is required"));
    }
    if (action != QLatin1String("status") &&
        (!parser.isSet(version) || parser.value(version).trimmed().isEmpty())) {
        return usageError(QStringLiteral("--version is required"));
    }
    // status reports on the whole app, so a version is refused rather than dropped without a word.
    if (action == QLatin1String("status") && parser.isSet(version)) {
        return usageError(QStringLiteral("app-store status takes no --version"));
    }
    // readApiKeyOptions expects the key ID to be set, so this check has to stay ahead of that
    // call.
    if (!parser.isSet(apiKeyOptions.keyId)) {
        return usageError(QStringLiteral("app-store needs an App Store Connect API key: --api-key-id"));
    }

    // From here on the options are known to fit the action, so they are copied without asking
    // again which action runs. For release, phased and status, the bundle ID and, where given, the
    // version are what is used of it.
    SubmitRequest request;
    request.bundleId = parser.value(bundleId).trimmed();
    request.version = parser.value(version).trimmed();
    if (parser.isSet(build)) {
        request.buildNumber = parser.value(build).trimmed();
    }
    if (parser.isSet(releaseType)) {
        request.releaseType = releaseTypeNamed(parser.value(releaseType));
        if (!request.releaseType) {
            return usageError(QStringLiteral("--release-type must be manual, after-approval or scheduled"));
        }
    }
    // The same rule as in AppStoreCliOptions::read. `--release-type manual` with a date compares
    // true with false and is refused; `--release-type scheduled` without a date compares false
    // with true and is refused as well.
    if (parser.isSet(releaseDate) != (request.releaseType == QLatin1String("SCHEDULED"))) {
        return usageError(
            QStringLiteral("--release-date goes with --release-type scheduled, and it with the date"));
    }
    if (parser.isSet(releaseDate)) {
        QString problem;
        request.releaseDate = releaseDateOf(parser.value(releaseDate), problem);
        if (!request.releaseDate) {
            return usageError(problem);
        }
    }
    request.phasedRelease = parser.isSet(phasedRelease);
    if (parser.isSet(copyright)) {
        request.copyright = parser.value(copyright).trimmed();
    }
    if (parser.isSet(contentRights)) {
        const QString value = parser.value(contentRights);
        if (value != QLatin1String("none") && value != QLatin1String("third-party")) {
            return usageError(QStringLiteral("--content-rights must be none or third-party"));
        }
        request.contentRights = value == QLatin1String("none")
                                    ? QStringLiteral("DOES_NOT_USE_THIRD_PARTY_CONTENT")
                                    : QStringLiteral("USES_THIRD_PARTY_CONTENT");
    }
    if (parser.isSet(encryption)) {
        const QString value = parser.value(encryption);
        if (value != QLatin1String("yes") && value != QLatin1String("no")) {
            return usageError(QStringLiteral("--uses-non-exempt-encryption must be yes or no"));
        }
        request.usesNonExemptEncryption = value == QLatin1String("yes");
    }
    request.cancelOtherSubmission = parser.isSet(cancelOther);

    // The variant holds either the problem or the key. The problem has to be tested first, because
    // std::get throws when the other alternative is held.
    auto readKey = readApiKeyOptions(parser, apiKeyOptions);
    if (const QString* problem = std::get_if<QString>(&readKey)) {
        return usageError(*problem);
    }
    ApiKeyChoice key = std::get<ApiKeyChoice>(std::move(readKey));
    // Set before the HTTP client is built further down. An empty text from useProxyOption means
    // that the proxy was accepted.
    if (parser.isSet(proxy)) {
        if (const QString problem = useProxyOption(parser.value(proxy)); !problem.isEmpty()) {
            return usageError(problem);
        }
    }

    ServiceAddresses addresses = ServiceAddresses::defaults();
    // --api-url replaces the App Store Connect API address alone; the other addresses keep their
    // defaults.
    if (key.apiUrl) {
        addresses.appStoreConnectApi = *key.apiUrl;
    }
    Translations catalogue(addresses.supportMailbox,
                           lang == QLatin1String("zh") ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                                       : Locale{QStringLiteral("en"), QStringLiteral("US")},
                           nullptr);
    // From this point out.write() may be called. The catalogue is a local of this function, and
    // the pointer is used no later than the coroutine, which ends before the function returns.
    out.catalogue = &catalogue;

    // The metadata is checked on this machine before anything is sent.
    if (parser.isSet(metadata)) {
        MetadataReading reading = readReleaseMetadata(parser.value(metadata), catalogue);
        if (!reading.error.isEmpty()) {
            return usageError(reading.error);
        }
        // Findings are kept apart from a reading error: an error is a usage problem, while
        // findings are printed one by one and end with the same exit code as problems found by the
        // readiness check.
        if (!reading.findings.isEmpty()) {
            for (const ReleaseFinding& finding : reading.findings) {
                out.finding(finding);
            }
            const QString message =
                catalogue.translate(QStringLiteral("release_not_ready")).arg(reading.findings.size());
            // A result that carries the findings alone, so that the JSON event has its
            // findingCount and the message goes to stdout after them.
            ReleaseResult local;
            local.findings = reading.findings;
            return out.result(QStringLiteral("not_ready"), kNotReadyForReview, message, &local);
        }
        request.metadata = std::move(reading.metadata);
    }

    // Writes that reach the App Store ask first; without a terminal, --yes says it.
    const bool consequential = (submitting && !parser.isSet(dryRun)) || action == QLatin1String("release") ||
                               (phased && phasedAction == QLatin1String("complete"));
    if (consequential && !parser.isSet(yes)) {
        // Without a terminal nobody can answer, so the command stops here instead of taking piped
        // input for an answer.
        if (!standardInputIsTerminal()) {
            return usageError(
                QStringLiteral("%1 changes what the App Store shows: confirm it with --yes when no "
                               "terminal can ask")
                    .arg(QStringLiteral("app-store ") + action));
        }
        const char* question = submitting ? "release_confirm_submit"
                               : phased   ? "release_confirm_complete"
                                          : "release_confirm_release";
        // The question goes to stderr because stdout may be carrying JSON events.
        printErr(catalogue.translate(QString::fromLatin1(question)).arg(request.version, request.bundleId));
        const QString answer = QString::fromStdString(readLineWithoutEcho()).trimmed().toLower();
        // Whatever is not y or yes declines, an empty line included. Case and surrounding blanks
        // do not matter, so " Y " is a yes.
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            return out.result(QStringLiteral("not_confirmed"), kFailure,
                              catalogue.translate(QStringLiteral("release_not_confirmed")));
        }
    }

    // An optional, because the key is created inside the try block and used after it. The PEM text
    // wins when there is one; otherwise the key is read from keyPath.
    std::optional<ApiSigningKey> signingKey;
    try {
        signingKey = key.key.keyPem ? ApiSigningKey::fromPem(*key.key.keyPem, key.key.keySource, catalogue)
                                    : ApiSigningKey::fromFile(key.key.keyPath, catalogue);
    } catch (const ApiKeyError& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        return out.result(QStringLiteral("invalid_credentials"), kUsage, errorText(e));
    }
    // Has to follow fromPem, which still needs the text; wiped earlier, there would be no key left
    // to read.
    if (key.key.keyPem) {
        wipeSharedBytes(*key.key.keyPem);
    }
    // An individual key has no issuer, so issuerId stays empty for it and is filled for a team
    // key.
    ApiKeyIdentity identity{key.key.keyId, std::nullopt};
    if (!key.key.individual) {
        identity.issuerId = key.key.issuerId;
    }
    // The catch above returns, so signingKey surely holds a value here. The objects from here to
    // `release` are declared in the order in which they build on each other; locals are destroyed
    // in reverse, so none goes before its user.
    ApiTokenSource tokens(std::move(identity), std::move(*signingKey), Clock::system());
    net::CancelHandle cancel;
    const net::HttpClient http(&cancel, net::kDefaultStallLimit, &catalogue);
    ApiThrottle throttle;
    // Sent through line(), which moves the text to stderr under --json and keeps stdout to events.
    throttle.log = [&out](const QString& text) { out.line(text); };
    // The wait is a co_await on a timer, so the event loop keeps running and an interrupt is still
    // handled; a blocking sleep would hold both up. The lambda captures nothing and takes `wait`
    // by value, so the coroutine owns what it needs while suspended.
    throttle.pause = [](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); };
    PublicApiClient api(addresses.appStoreConnectApi, http, tokens, catalogue, &throttle);
    // The callbacks through which the release work reports. They hold `out` by reference, so `out`
    // has to live until the work has ended.
    ReleaseEvents events;
    events.line = [&out](const QString& text) { out.line(text); };
    events.write = [&out](const PlannedWrite& write, bool planned) { out.write(write, planned); };
    events.finding = [&out](const ReleaseFinding& finding) { out.finding(finding); };
    events.pause = [](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); };
    AppStoreRelease release(api, catalogue, std::move(events));

    // An interrupt does not end the process on the spot. It cancels the handle given to the HTTP
    // client, and the CancelledError that follows is turned into the cancelled result inside the
    // task.
    QObject context;
    const auto interrupts =
        watchInterrupts(&context, [&cancel] { cancel.cancel(QStringLiteral("interrupted")); });
    int exitCode = kFailure;
    bool finished = false;
    // The closure holds its captures by reference and the coroutine reads them through the closure
    // after each suspension. `task` must therefore stay a named local; calling a temporary lambda
    // here would leave the coroutine with a destroyed closure. Exceptions are handled inside, so
    // each outcome reaches the two lines at the end.
    auto task = [&]() -> QCoro::Task<> {
        ReleaseResult result;
        try {
            if (submitting || checking) {
                // One call serves check, dry run and submit; the mode alone tells them apart.
                const ReleaseMode mode = checking               ? ReleaseMode::check
                                         : parser.isSet(dryRun) ? ReleaseMode::dryRun
                                                                : ReleaseMode::submit;
                result = co_await release.submit(request, mode);
            } else if (action == QLatin1String("release")) {
                result = co_await release.release(request.bundleId, request.version);
            } else if (phased) {
                // phasedAction was checked against the three verbs during option parsing, so the
                // last branch stands for complete.
                const PhasedAction what = phasedAction == QLatin1String("pause")    ? PhasedAction::pause
                                          : phasedAction == QLatin1String("resume") ? PhasedAction::resume
                                                                                    : PhasedAction::complete;
                result = co_await release.phased(request.bundleId, request.version, what);
            } else {
                // What is left of the five known actions is status.
                result = co_await release.status(request.bundleId);
            }
            // A kind other than done or notReady counts as a failure, so a kind added later would
            // exit with kFailure until it is given a case here.
            exitCode = result.kind == ReleaseResult::Kind::done       ? kSuccess
                       : result.kind == ReleaseResult::Kind::notReady ? kNotReadyForReview
                                                                      : kFailure;
            // The || binds before the ?:, so the message is passed on with --json or when the
            // command did not fail. A failure in text mode passes an empty message, and result()
            // then prints nothing.
            out.result(result.outcome, exitCode,
                       out.json || exitCode != kFailure ? result.message : QString(), &result);
        } catch (const net::CancelledError&) {
            // This handler stands ahead of the general one so that a cancel is reported with its
            // own outcome and exit code.
            exitCode = kCancelled;
            out.result(QStringLiteral("cancelled"), exitCode,
                       catalogue.translate(QStringLiteral("upload_cancelled")));
        } catch (const std::exception& e) {
            // Catching the rest here matters: an exception that left the coroutine would skip the
            // lines below, and the event loop would never be told to stop.
            exitCode = kFailure;
            out.result(QStringLiteral("failed"), exitCode, escapeControls(errorText(e)));
        }
        // Set before exit() because the work may end without ever suspending. exec() has not
        // started then, exit() has no effect on a later loop, and the flag is what keeps the
        // function from waiting forever.
        finished = true;
        QCoreApplication::exit(0);
    };
    // The coroutine starts running within this call and comes back at its first suspension, or
    // finished.
    auto running = task();
    if (!finished) {
        // The value of exec() is not used; the outcome travels in exitCode, which the task sets on
        // each of its paths.
        QCoreApplication::exec();
    }
    return exitCode;
}
