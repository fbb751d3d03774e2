#pragma once

#include <QString>
#include <QStringList>

// Each command takes its own arguments (the command name first) and returns the exit code.
namespace cli {
int runInspect(const QStringList& arguments);
int runInfoPlist(const QStringList& arguments);
int runAssetDescription(const QStringList& arguments);
int runUpload(const QStringList& arguments);
int runValidate(const QStringList& arguments);
int runSigning(const QStringList& arguments);
int runAppStore(const QStringList& arguments);

// `upload`'s usage lines (one per way of signing in) and its table of exit codes, as its --help
// prints them; the program's own --help prints the same.
QString uploadUsage();
QString uploadExitCodes();
} // namespace cli
