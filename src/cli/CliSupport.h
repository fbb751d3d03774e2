#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace cli {

// 130 is what a shell reports for a program ended by Ctrl+C (128 + SIGINT).
enum ExitCode { kSuccess = 0, kFailure = 1, kUsage = 2, kCancelled = 130 };

void printOut(const QString& text);
void printErr(const QString& text);

// Parses a command's arguments. Returns an exit code when the command must stop here: --help
// printed (0) or a usage error reported on stderr (2); otherwise an empty optional.
std::optional<int> parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                                const QString& usageLine, int positionalCount);

} // namespace cli
