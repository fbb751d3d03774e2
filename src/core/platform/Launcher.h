#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// What the system said when asked to open something.
struct LaunchOutcome {
    bool done = false;
    QString message; // why not, when not done
};

// Hands addresses and files to the programs the user's system has for them (mail client, QQ, web
// browser, installer). Tests install a fake that records what was asked.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Whether some program is registered for the address's scheme.
    virtual bool canOpen(const QUrl& address) = 0;
    // Opens the address in the program registered for its scheme (the default handler).
    virtual LaunchOutcome openAddress(const QUrl& address) = 0;
    // Opens a file with its default program; typeHint is a media type that may help choose it.
    virtual LaunchOutcome openFile(const QString& path, const QString& typeHint) = 0;
    // Shows the file in the system's file manager without opening it.
    virtual LaunchOutcome revealFile(const QString& path) = 0;
};

// The operating system's launcher.
std::unique_ptr<Launcher> createLauncher();
