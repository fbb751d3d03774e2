#include "core/platform/EmbeddedBrowser.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

std::optional<QString> embeddedBrowserObstacle() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    // Chromium ends the process of a root user unless its sandbox was switched off on purpose.
    const bool sandboxOff =
        !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")) ||
        QCoreApplication::arguments().contains(QLatin1String("--no-sandbox"));
    if (sandboxOff) {
        return std::nullopt;
    }
    return QStringLiteral("the embedded browser does not run as root with its sandbox on");
}
