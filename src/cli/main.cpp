// brenlow-cli: the headless front of Brenlow, for terminals and CI pipelines.

#include "BrenlowVersion.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <cstring>

namespace {

const char kUsage[] = R"(Usage: brenlow-cli COMMAND [OPTIONS]

Upload iOS builds to App Store Connect without a Mac.

Commands:
  inspect IPA [--json]    Print the bundle identifier, version and build of an IPA.
  info-plist IPA          Print the whole Info.plist of an IPA as an XML property list.
  asset-description IPA [-o FILE]
                          Print the asset description an upload of the IPA would send.
  validate IPA [--json] [--language zh|en]
                          Check an IPA for what App Store Connect would refuse (offline). Exit 0
                          without errors (warnings allowed), 5 with errors, 1 when it is no IPA.
  upload --ipa PATH|URL --apple-id ID (--password-env VAR | --password-stdin)
         [--language zh|en] [--content-delivery-url BASE] [--app-store-connect-url BASE]
         [--stall-timeout SECONDS] [--json] [--proxy URL]
         [--wait [--wait-interval SECONDS] [--wait-timeout SECONDS]] [--skip-validation]
  upload --ipa PATH|URL --api-key-id KEY_ID (--api-issuer-id ISSUER_ID | --api-key-individual)
         [--api-key-file PATH | --api-key-env VAR] [--api-url BASE] [--language zh|en]
         [--stall-timeout SECONDS] [--json] [--proxy URL]
                          Upload the IPA to App Store Connect, signed in with an Apple ID and an
                          app-specific password, or with an App Store Connect API key; with --wait
                          (Apple ID), wait for Apple's processing too. --json writes one JSON event
                          per line on stdout (docs/cli-json.md).
  app-store submit|check|release|phased|status --bundle-id ID [--version V] API-KEY
                          From a processed build to the App Store with an API key: version,
                          release notes per locale, review details, readiness, submission for
                          review, release and phased rollout. Exit 0 done, 1 failed, 2 usage, 7
                          not ready (nothing submitted).

Exit status of upload (kept from version to version):
  0    uploaded (and processed, with --wait)
  1    the upload failed
  2    usage error, or credentials the local check refuses
  3    Apple's processing failed the build (--wait)
  4    the wait for Apple's processing timed out (--wait)
  5    the IPA check found errors; nothing was sent (--skip-validation turns the check off)
  6    uploaded and processed, but a step of the TestFlight distribution or of the App Store
       submission failed
  7    uploaded and processed, but the version was not ready for App Store review
       (--app-store-submit; app-store submit and check: not ready)
  130  cancelled (Ctrl+C, SIGINT, SIGTERM)

Run 'brenlow-cli COMMAND --help' for the options of a command.

Options:
  -h, --help              Show this help and exit.
  -v, --version           Show the version and exit.
)";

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
    if (command == QLatin1String("app-store")) {
        return cli::runAppStore(commandArguments);
    }
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        cli::printOut(QString::fromUtf8(kUsage));
        return cli::kSuccess;
    }
    if (command == QLatin1String("-v") || command == QLatin1String("--version")) {
        cli::printOut(QStringLiteral("brenlow-cli %1\n").arg(QString::fromLatin1(kBrenlowVersion)));
        return cli::kSuccess;
    }
    cli::printErr(command.isEmpty() ? QStringLiteral("brenlow-cli: missing command\n")
                                    : QStringLiteral("brenlow-cli: unknown command '%1'\n").arg(command));
    cli::printErr(QString::fromUtf8(kUsage));
    return cli::kUsage;
}
