#pragma once

#include "core/platform/Launcher.h"

#include <QDBusConnection>

// The freedesktop launcher: xdg-mime tells whether a program is registered for a scheme, xdg-open
// hands addresses and files to the user's programs, and the file manager shows a file over D-Bus.
class XdgLauncher final : public Launcher {
public:
    // The file manager is asked on the given bus (the session bus by default).
    explicit XdgLauncher(QDBusConnection bus = QDBusConnection::sessionBus());

    bool canOpen(const QUrl& address) override;
    LaunchOutcome openAddress(const QUrl& address) override;
    LaunchOutcome openFile(const QString& path, const QString& typeHint) override;
    LaunchOutcome revealFile(const QString& path) override;

private:
    QDBusConnection bus_;
};
