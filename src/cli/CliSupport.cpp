/*
 * Writes the commands' text to the standard streams, turns a command line into either an exit code
 * or leave to go on, and installs the proxy named by an option. A command fills its parser with
 * options and then calls parseCommand, whose help and usage messages leave through the same two
 * print functions.
 */
#include "cli/CliSupport.h"

#include "core/net/HttpClient.h"
#include "core/net/Proxy.h"

#include <QUrl>

#include <cstdio>

void cli::printOut(const QString& text) {
    // The explicit length keeps a NUL inside the text from cutting it short, and the flush lets a
    // reader at the end of a pipe see each line at once.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void cli::printErr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

std::optional<int> cli::parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                                     const QString& usageLine, int positionalCount, const QString& epilogue) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    parser.addOption(help);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() rather than process(), which would end the program by itself; here the caller gets
    // the exit code back.
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(help)) {
        const QString helpText = parser.helpText();
        const QString text = QStringLiteral("Usage: %1\n\n%2\n\n%3")
                                 .arg(usageLine, parser.applicationDescription(),
                                      helpText.mid(helpText.indexOf(QLatin1String("Options:")))) +
                             (epilogue.isEmpty() ? QString() : QLatin1Char('\n') + epilogue);
        // With --json, standard output carries the command's JSON and nothing else.
        if (arguments.contains(QStringLiteral("--json"))) {
            printErr(text);
        } else {
            printOut(text);
        }
        return kSuccess;
    }
    QString problem;
    if (!parsed) {
        problem = parser.errorText();
    } else if (parser.positionalArguments().size() != positionalCount) {
        problem = parser.positionalArguments().size() < positionalCount
                      ? QStringLiteral("missing argument")
                      : QStringLiteral("too many arguments");
    }
    if (!problem.isEmpty()) {
        // The hint keeps the first two words of the usage line: "brenlow-cli inspect IPA [--json]"
        // gives "Try 'brenlow-cli inspect --help'".
        printErr(QStringLiteral("brenlow-cli: %1\nUsage: %2\nTry '%3 --help' for more information.\n")
                     .arg(problem, usageLine, usageLine.section(QLatin1Char(' '), 0, 1)));
        return kUsage;
    }
    return std::nullopt;
}

QString cli::useProxyOption(const QString& value) {
    const QUrl proxyAddress(value, QUrl::StrictMode);
    if (const QString problem = net::proxyAddressProblem(proxyAddress); !problem.isEmpty()) {
        return QStringLiteral("--proxy %1: %2").arg(net::addressForLog(proxyAddress), problem);
    }
    // The environment is read first and its explicit proxy then replaced, so the other settings
    // stay. A refused address has returned above and changed nothing.
    net::ProxySettings settings = net::ProxySettings::fromEnvironment();
    settings.explicitProxy = proxyAddress;
    net::setProxySettings(std::move(settings));
    return {};
}
