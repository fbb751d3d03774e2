// `upload`: the whole upload from a terminal or a CI pipeline, through the same controller as the
// desktop program. Step-log lines go to stdout; on a terminal a live progress bar goes to stderr.

#include "cli/AcceleratedCliOptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/HttpClient.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/Interrupts.h"
#include "core/platform/Terminal.h"
#include "core/workflow/UploadController.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled)
        : enabled_(enabled) {}

    void show(const UploadStatus& status) {
        if (!enabled_ || status.state != UploadState::uploading || status.total <= 0) {
            return;
        }
        constexpr int width = 30;
        const double fraction = static_cast<double>(status.done) / static_cast<double>(status.total);
        const int filled = static_cast<int>(fraction * width);
        line_ = QStringLiteral("[%1%2] %3%  %4  %5 %6")
                    .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')),
                         QString::number(fraction * 100.0, 'f', 1), status.speedText, QStringLiteral("剩余:"),
                         status.remainingText);
        draw();
    }
    // Clears the bar so that a step line can be printed, and puts it back afterwards.
    void aroundLine(const std::function<void()>& print) {
        if (enabled_ && !line_.isEmpty()) {
            cli::printErr(QStringLiteral("\r\033[K"));
        }
        print();
        if (enabled_ && !line_.isEmpty()) {
            draw();
        }
    }
    void finish() {
        if (enabled_ && !line_.isEmpty()) {
            cli::printErr(QStringLiteral("\r\033[K"));
            line_.clear();
        }
    }

private:
    void draw() { cli::printErr(QStringLiteral("\r\033[K") + line_); }

    bool enabled_;
    QString line_;
};

bool looksLikeAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

int exitCodeOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::succeeded:
        return cli::kSuccess;
    case RunOutcome::refused:
        return cli::kUsage;
    case RunOutcome::cancelled:
        return cli::kCancelled;
    case RunOutcome::failed:
        break;
    }
    return cli::kFailure;
}

QCoro::Task<int> runUpload(UploadController& controller, QString ipa) {
    if (looksLikeAddress(ipa)) {
        const RunOutcome downloaded = co_await controller.downloadIpa(ipa);
        if (downloaded != RunOutcome::succeeded) {
            co_return exitCodeOf(downloaded);
        }
    } else if (!controller.selectLocalIpa(QFileInfo(ipa).absoluteFilePath())) {
        co_return cli::kFailure;
    }
    const RunOutcome uploaded = co_await controller.startUpload();
    co_return exitCodeOf(uploaded);
}

} // namespace

int cli::runUpload(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Upload an IPA to App Store Connect. The password is an app-specific password, taken from an\n"
        "environment variable or the first line of standard input, never from the command line."));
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
    const QCommandLineOption contentDelivery(QStringLiteral("content-delivery-url"),
                                             QStringLiteral("Base address of the content-delivery service."),
                                             QStringLiteral("BASE"));
    const QCommandLineOption appStoreConnect(QStringLiteral("app-store-connect-url"),
                                             QStringLiteral("Base address of App Store Connect."),
                                             QStringLiteral("BASE"));
    const QCommandLineOption stallTimeout(
        QStringLiteral("stall-timeout"),
        QStringLiteral("Fail a request when no byte moves for this many seconds; 0 never (default 120)."),
        QStringLiteral("SECONDS"), QStringLiteral("120"));
    parser.addOptions(
        {ipa, appleId, passwordEnv, passwordStdin, language, contentDelivery, appStoreConnect, stallTimeout});
    const AcceleratedCliOptions acceleratedOptions;
    acceleratedOptions.addTo(parser);
    const QString usage =
        QStringLiteral("brenlow-cli upload --ipa PATH|URL --apple-id ID (--password-env VAR | "
                       "--password-stdin) [--language zh|en] [--content-delivery-url BASE] "
                       "[--app-store-connect-url BASE] [--stall-timeout SECONDS] ") +
        AcceleratedCliOptions::usage();
    if (auto stop = parseCommand(parser, arguments, usage, 0)) {
        return *stop;
    }
    const auto usageError = [&usage](const QString& problem) {
        printErr(QStringLiteral("brenlow-cli: %1\nUsage: %2\n").arg(problem, usage));
        return kUsage;
    };
    if (!parser.isSet(ipa) || !parser.isSet(appleId)) {
        return usageError(QStringLiteral("--ipa and --apple-id are required"));
    }
    if (parser.isSet(passwordEnv) == parser.isSet(passwordStdin)) {
        return usageError(QStringLiteral("give exactly one of --password-env and --password-stdin"));
    }
    const QString lang = parser.value(language);
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        return usageError(QStringLiteral("--language must be zh or en"));
    }
    bool stallNumber = false;
    const int stallSeconds = parser.value(stallTimeout).toInt(&stallNumber);
    if (!stallNumber || stallSeconds < 0 || stallSeconds > 24 * 3600) {
        return usageError(QStringLiteral("--stall-timeout must be a number of seconds from 0 to 86400"));
    }
    const auto accelerated = acceleratedOptions.read(parser);
    if (!accelerated.error.isEmpty()) {
        return usageError(accelerated.error);
    }
    const QString ipaArgument = parser.value(ipa);
    if (!looksLikeAddress(ipaArgument)) {
        const QFileInfo file(ipaArgument);
        if (!file.isFile()) {
            return usageError(QStringLiteral("no such file: %1").arg(ipaArgument));
        }
        if (!hasIpaExtension(file.fileName())) {
            return usageError(QStringLiteral("not an .ipa file: %1").arg(ipaArgument));
        }
    }
    QString password;
    if (parser.isSet(passwordEnv)) {
        const QByteArray name = parser.value(passwordEnv).toLocal8Bit();
        if (!qEnvironmentVariableIsSet(name.constData())) {
            return usageError(
                QStringLiteral("the environment variable %1 is not set").arg(parser.value(passwordEnv)));
        }
        password = qEnvironmentVariable(name.constData());
    } else {
        std::string line;
        std::getline(std::cin, line);
        password = QString::fromStdString(line);
        if (password.endsWith(QLatin1Char('\r'))) {
            password.chop(1);
        }
    }

    ServiceAddresses addresses = ServiceAddresses::defaults();
    if (parser.isSet(contentDelivery)) {
        addresses.contentDelivery = QUrl(parser.value(contentDelivery));
    }
    if (parser.isSet(appStoreConnect)) {
        addresses.appStoreConnect = QUrl(parser.value(appStoreConnect));
    }
    for (const QUrl& base : {addresses.contentDelivery, addresses.appStoreConnect}) {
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
    dependencies.stallLimit = std::chrono::seconds(stallSeconds);
    dependencies.accelerated = accelerated.options;
    UploadController controller(catalogue, std::move(dependencies));
    controller.initialise();
    controller.setCredentials(parser.value(appleId), password);

    // The credential check reports as a usage error: nothing was tried.
    QString credentialProblem;
    if (rejectInvalidCredentials(controller.session(),
                                 [&](const QString& text) { credentialProblem = text; })) {
        printErr(credentialProblem.trimmed() + QLatin1Char('\n'));
        return kUsage;
    }

    ProgressBar bar(standardErrorIsTerminal());
    QObject::connect(&controller, &UploadController::stepAppended, [&bar](const StepEntry& entry) {
        bar.aroundLine([&entry] { printOut(formatStepLine(entry) + QLatin1Char('\n')); });
    });
    QObject::connect(&controller, &UploadController::statusChanged,
                     [&bar](const UploadStatus& status) { bar.show(status); });
    QObject::connect(&controller, &UploadController::messageRequested,
                     [](const QString& text, int) { printErr(text + QLatin1Char('\n')); });

    // Ctrl+C or a CI runner's SIGTERM ends the run in order: the request in flight is aborted, the
    // run's files are removed, and the exit code says that it was cancelled.
    const auto interrupts = watchInterrupts(&controller, [&controller] { controller.cancel(); });

    int exitCode = kFailure;
    bool done = false;
    auto task = [&]() -> QCoro::Task<> {
        try {
            exitCode = co_await ::runUpload(controller, ipaArgument);
        } catch (const std::exception& e) {
            printErr(errorText(e) + QLatin1Char('\n'));
            exitCode = kFailure;
        }
        bar.finish();
        done = true;
        QCoreApplication::exit(0);
    };
    auto running = task();
    if (!done) {
        QCoreApplication::exec();
    }
    return exitCode;
}
