#pragma once

#include <QStringList>

// Each command takes its own arguments (the command name first) and returns the exit code.
namespace cli {
int runInspect(const QStringList& arguments);
int runInfoPlist(const QStringList& arguments);
int runAssetDescription(const QStringList& arguments);
int runUpload(const QStringList& arguments);
int runValidate(const QStringList& arguments);
int runAppStore(const QStringList& arguments);
} // namespace cli
