// brenlow-cli: the headless front of Brenlow, for terminals and CI pipelines.

#include "BrenlowVersion.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <cstring>

namespace {

const char kHead[] = R"(Usage: brenlow-cli COMMAND [OPTIONS]

Upload iOS builds to App Store Connect without a Mac.

Commands:
  inspect IPA [--json]    Print the bundle identifier, version and build of an IPA.
  info-plist IPA          Print the whole Info.plist of an IPA as an XML property list.
  asset-description IPA [-o FILE]
                          Print the asset description an upload of the IPA would send.
  validate IPA [--json] [--language zh|en]
                          Check an IPA for what App Store Connect would refuse (offline). Exit 0
                          without errors (warnings allowed), 5 with errors, 1 when it is no IPA.
)";

const char kUploadSummary[] =
    R"(                          Upload the IPA to App Store Connect, signed in with an Apple ID and an
                          app-specific password, or with an App Store Connect API key; with --wait,
                          wait for Apple's processing too; with the TestFlight options (API key),
                          hand the processed build to its testers. --json writes one JSON event
                          per line on stdout (docs/cli-json.md).
)";

// The commands after upload, each with its own --help.
const char kMoreCommands[] = R"(  signing GROUP ACTION [ARGUMENT] [OPTIONS]
                          Certificates with their .p12, bundle ids, devices and provisioning
                          profiles with an API key, and 'signing doctor IPA [--fix]'
                          ('brenlow-cli signing --help').
  app-store submit|check|release|phased|status --bundle-id ID [--version V] API-KEY
                          From a processed build to the App Store with an API key: version,
                          release notes per locale, review details, readiness, submission for
                          review, release and phased rollout. Exit 0 done, 1 failed, 2 usage, 7
                          not ready (nothing submitted).
)";

const char kTail[] = R"(
Run 'brenlow-cli COMMAND --help' for the options of a command.

Options:
  -h, --help              Show this help and exit.
  -v, --version           Show the version and exit.
)";

// A usage line of `upload` as a row of the command table: wrapped before a word that would pass
// `width`, the lines after the first indented under the command's arguments.
QString commandRow(const QString& usageLine, qsizetype width = 100) {
    const QString indent(9, QLatin1Char(' '));
    QString row = QStringLiteral("  upload");
    qsizetype lineStart = 0;
    const QStringList words = usageLine.section(QStringLiteral("upload "), 1).split(QLatin1Char(' '));
    for (const QString& word : words) {
        if (row.size() - lineStart + 1 + word.size() > width) {
            row += QLatin1Char('\n');
            lineStart = row.size();
            row += indent;
        } else {
            row += QLatin1Char(' ');
        }
        row += word;
    }
    return row + QLatin1Char('\n');
}

// The program's help. `upload`'s rows and exit codes come from the command itself, so that they
// always name the options its parser reads.
QString usage() {
    QString text = QString::fromUtf8(kHead);
    for (const QString& line : cli::uploadUsage().split(QLatin1Char('\n'))) {
        text += commandRow(line.trimmed());
    }
    text += QString::fromUtf8(kUploadSummary);
    text += QString::fromUtf8(kMoreCommands);
    text +=
        QStringLiteral("\nExit status of upload (kept from version to version):\n") + cli::uploadExitCodes();
    return text + QString::fromUtf8(kTail);
}

} // namespace

namespace {

QtMessageHandler qtHandler = nullptr;

// Every command reports its own failures in its own words on stderr: the program's own diagnostic
// messages (a property list's refusal, say) would say the same twice there. Qt's categories (TLS,
// network) still reach stderr; BRENLOW_DIAGNOSTICS=1 lets everything through.
void commandLineMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool own = context.category == nullptr || std::strcmp(context.category, "default") == 0;
    if (own && type != QtFatalMsg && !qEnvironmentVariableIsSet("BRENLOW_DIAGNOSTICS")) {
        return;
    }
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qtHandler = qInstallMessageHandler(commandLineMessages);
    QCoreApplication::setApplicationName(QStringLiteral("brenlow-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kBrenlowVersion));

    const QStringList arguments = QCoreApplication::arguments();
    const QString command = arguments.value(1);
    const QStringList commandArguments = arguments.mid(1);
    if (command == QLatin1String("inspect")) {
        return cli::runInspect(commandArguments);
    }
    if (command == QLatin1String("info-plist")) {
        return cli::runInfoPlist(commandArguments);
    }
    if (command == QLatin1String("asset-description")) {
        return cli::runAssetDescription(commandArguments);
    }
    if (command == QLatin1String("validate")) {
        return cli::runValidate(commandArguments);
    }
    if (command == QLatin1String("upload")) {
        return cli::runUpload(commandArguments);
    }
    if (command == QLatin1String("signing")) {
        return cli::runSigning(commandArguments);
    }
    if (command == QLatin1String("app-store")) {
        return cli::runAppStore(commandArguments);
    }
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        cli::printOut(usage());
        return cli::kSuccess;
    }
    if (command == QLatin1String("-v") || command == QLatin1String("--version")) {
        cli::printOut(QStringLiteral("brenlow-cli %1\n").arg(QString::fromLatin1(kBrenlowVersion)));
        return cli::kSuccess;
    }
    cli::printErr(command.isEmpty() ? QStringLiteral("brenlow-cli: missing command\n")
                                    : QStringLiteral("brenlow-cli: unknown command '%1'\n").arg(command));
    cli::printErr(usage());
    return cli::kUsage;
}
