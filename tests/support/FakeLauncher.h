#pragma once

#include "core/platform/Launcher.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace testing_support {

// Answers canOpen from a set of schemes, and records every address and file it is asked to open.
class FakeLauncher final : public Launcher {
public:
    QSet<QString> openableSchemes;
    LaunchOutcome openOutcome{true, {}};   // for openAddress and openFile
    LaunchOutcome revealOutcome{true, {}}; // for revealFile

    QStringList asked;  // canOpen's addresses, fully encoded
    QStringList opened; // "address <url>", "file <path> <typeHint>", "reveal <path>"

    bool canOpen(const QUrl& address) override {
        asked << address.toString(QUrl::FullyEncoded);
        return openableSchemes.contains(address.scheme());
    }
    LaunchOutcome openAddress(const QUrl& address) override {
        opened << QStringLiteral("address ") + address.toString(QUrl::FullyEncoded);
        return openOutcome;
    }
    LaunchOutcome openFile(const QString& path, const QString& typeHint) override {
        opened << QStringLiteral("file ") + path + QLatin1Char(' ') + typeHint;
        return openOutcome;
    }
    LaunchOutcome revealFile(const QString& path) override {
        opened << QStringLiteral("reveal ") + path;
        return revealOutcome;
    }
};

} // namespace testing_support
