// `validate`: the check of an IPA against App Store Connect's rules, offline.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/FindingEvents.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"
#include "core/validate/IpaValidator.h"
#include "core/workflow/StepLog.h"

#include <QDateTime>

namespace {

// The line feed ends the event, so a reader can split the output at line ends and parse one object
// at a time.
void printJson(const Json& event) {
    cli::printOut(QString::fromUtf8(compactJson(event)) + QLatin1Char('\n'));
}

// Builds the closing event for usage errors, failed runs and finished checks alike. The message
// key is left out when the text is empty, so a reader has to test for it, while both counts are
// present even when no check ran and are then 0.
Json resultEvent(const QString& outcome, int exitCode, int errors, int warnings, const QString& message) {
    Json event = Json::object();
    event["type"] = "result";
    event["outcome"] = toStd(outcome);
    event["exitCode"] = exitCode;
    event["errors"] = errors;
    event["warnings"] = warnings;
    if (!message.isEmpty()) {
        event["message"] = toStd(message);
    }
    return event;
}

// The severity as the plain lines say it, in the language asked for (the JSON keeps the fixed word).
QString severityText(validate::Severity severity, const Translations& catalogue) {
    // Any severity other than error gets the warning word, so a further severity would need its
    // own case here.
    return catalogue.translate(severity == validate::Severity::error
                                   ? QStringLiteral("validation_error_word")
                                   : QStringLiteral("validation_warning_word"));
}

} // namespace

// Parses the arguments, picks the message language, runs the validator once and reports its
// findings as JSON events or plain lines. Each way out returns the exit code, and under --json the
// usage, failure and finished paths print a result event carrying that same code.
int cli::runValidate(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Check an IPA for what App Store Connect would refuse, before it is uploaded."));
    parser.addPositionalArgument(QStringLiteral("IPA"), QStringLiteral("The .ipa file to check."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Write one JSON event per line (docs/cli-json.md)."));
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("The language of the messages: zh or en (default en)."),
                                      QStringLiteral("zh|en"), QStringLiteral("en"));
    parser.addOptions({json, language});
    const QString usage = QStringLiteral("brenlow-cli validate IPA [--json] [--language zh|en]");
    const QString exitCodes = QStringLiteral("Exit codes:\n"
                                             "  0    no error found (warnings allowed)\n"
                                             "  1    the file is no IPA\n"
                                             "  2    usage error\n"
                                             "  5    one or more errors found\n");
    // Looked up in the raw arguments, because a command line the parser refuses must still be
    // answered in JSON.
    const bool jsonWanted = arguments.contains(QStringLiteral("--json"));
    // Adds the JSON result for a usage error and leaves stderr to the caller. With "--json
    // --language fr", for example, stderr gets the text and stdout a result with outcome "usage"
    // and both counts 0.
    const auto usageFailure = [&](const QString& problem) {
        if (jsonWanted) {
            printJson(resultEvent(QStringLiteral("usage"), kUsage, 0, 0, problem));
        }
        return static_cast<int>(kUsage);
    };
    // A value from parseCommand means the run ends here with that code. Usage errors pass through
    // usageFailure to get their JSON event, and other codes are returned unchanged. The substitute
    // text keeps the event's message from being empty and thus dropped.
    if (auto stop = parseCommand(parser, arguments, usage, 1, exitCodes)) {
        return *stop == kUsage ? usageFailure(parser.errorText().isEmpty() ? QStringLiteral("usage error")
                                                                           : parser.errorText())
                               : *stop;
    }
    const QString lang = parser.value(language);
    // The comparison is exact, so "ZH" is refused. Past this point the language is one of two,
    // which lets the locale choice below treat everything but "zh" as English.
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        printErr(QStringLiteral("brenlow-cli: --language must be zh or en\nUsage: %1\n").arg(usage));
        return usageFailure(QStringLiteral("--language must be zh or en"));
    }
    const Translations catalogue(ServiceAddresses::defaults().supportMailbox,
                                 lang == QLatin1String("zh")
                                     ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                     : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                 nullptr);
    // Declared outside the try block because the reporting below reads it. The try covers the
    // validation alone, so an exception while printing is not reported as a failed check.
    validate::ValidationReport report;
    try {
        report = validate::validateIpa(parser.positionalArguments().first(), QDateTime::currentDateTimeUtc(),
                                       nullptr, &catalogue);
    } catch (const std::exception& e) {
        const QString why = errorText(e);
        printErr(QStringLiteral("brenlow-cli: %1\n").arg(why));
        // The reason goes to stderr in both modes, and --json repeats it in the result event so
        // that a script need not read stderr.
        if (jsonWanted) {
            printJson(resultEvent(QStringLiteral("failed"), kFailure, 0, 0, why));
        }
        return kFailure;
    }
    const int errors = report.errors();
    const int warnings = report.warnings();
    // Warnings never change the exit code: 0 errors with 3 warnings is a success, and a single
    // error makes it kInvalid.
    const int exitCode = errors > 0 ? kInvalid : kSuccess;
    if (jsonWanted) {
        // Findings come first and the result last, so the result event marks the end of the
        // output. Three findings give four lines.
        for (const validate::Finding& finding : report.findings) {
            printJson(findingEvent(finding, catalogue));
        }
        printJson(resultEvent(errors > 0 ? QStringLiteral("invalid") : QStringLiteral("valid"), exitCode,
                              errors, warnings, QString()));
        return exitCode;
    }
    // The six texts are filled in by one arg call, which replaces the markers in a single pass. A
    // "%1" inside a member name is therefore printed as it stands, whereas chained calls would
    // substitute into it.
    for (const validate::Finding& finding : report.findings) {
        // One line a finding: code, severity, member, message, fix. Member names and values come from
        // the IPA: their control characters are shown escaped, as the step log shows a server's, and a
        // line break in them cannot start a line that looks like a finding of its own.
        const QString line =
            QStringLiteral("%1 %2 %3: %4 %5 %6")
                .arg(finding.code, severityText(finding.severity, catalogue), finding.path,
                     finding.message(&catalogue), catalogue.translate(QStringLiteral("validation_fix")),
                     finding.fix(&catalogue));
        // The replacement must come before the final line feed is appended, or that one would be
        // escaped as well and the findings would run together.
        printOut(escapeControls(line).replace(QLatin1Char('\n'), QLatin1String("\\u000a")) +
                 QLatin1Char('\n'));
    }
    // Errors must be passed first, since each arg call fills the lowest numbered marker left. The
    // summary is printed even when there are no findings.
    printOut(catalogue.translate(QStringLiteral("validation_summary")).arg(errors).arg(warnings) +
             QLatin1Char('\n'));
    return exitCode;
}
