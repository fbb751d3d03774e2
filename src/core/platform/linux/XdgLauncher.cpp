#include "core/platform/linux/XdgLauncher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace {

// xdg-mime is a shell script that reads a few small files; anything slower is treated as no answer.
constexpr int kQueryTimeoutMs = 10000;

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool hasPlainScheme(const QUrl& address) {
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return address.isValid() && scheme.match(address.scheme().toLower()).hasMatch();
}

// Started detached so that the program never waits for (or outlives with) the opened program.
LaunchOutcome xdgOpen(const QString& argument) {
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{argument})) {
        return {false, QStringLiteral("cannot start xdg-open (package xdg-utils)")};
    }
    return {true, {}};
}

// A file manager that runs, or that the bus starts on demand.
bool hasFileManager(const QDBusConnection& bus) {
    const QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) {
        return false;
    }
    const QDBusReply<bool> running = daemon->isServiceRegistered(fileManagerService);
    if (running.isValid() && running.value()) {
        return true;
    }
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && startable.value().contains(fileManagerService);
}

} // namespace

XdgLauncher::XdgLauncher(QDBusConnection bus)
    : bus_(std::move(bus)) {}

bool XdgLauncher::canOpen(const QUrl& address) {
    if (!hasPlainScheme(address)) {
        return false;
    }
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                QStringList{QStringLiteral("query"), QStringLiteral("default"),
                            QStringLiteral("x-scheme-handler/") + address.scheme().toLower()});
    if (!query.waitForStarted(kQueryTimeoutMs)) {
        return false;
    }
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    // xdg-mime exits with success whether or not it found a handler; only its answer tells.
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}

LaunchOutcome XdgLauncher::openAddress(const QUrl& address) {
    if (!hasPlainScheme(address)) {
        return {false, QStringLiteral("not an address: %1").arg(address.toString())};
    }
    return xdgOpen(address.toString(QUrl::FullyEncoded));
}

LaunchOutcome XdgLauncher::openFile(const QString& path, const QString& typeHint) {
    Q_UNUSED(typeHint); // xdg-open tells the type by itself
    const QFileInfo file(path);
    if (!file.isFile()) {
        return {false, QStringLiteral("no such file: %1").arg(path)};
    }
    // An absolute path never reads as an option of xdg-open.
    return xdgOpen(file.absoluteFilePath());
}

LaunchOutcome XdgLauncher::revealFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.exists()) {
        return {false, QStringLiteral("no such file: %1").arg(path)};
    }
    const QString folder = file.absolutePath();
    if (!hasFileManager(bus_)) {
        return xdgOpen(folder);
    }
    // Asked without waiting: starting a file manager on demand can take seconds, and the window must
    // not freeze meanwhile. Should it answer with an error, the folder is opened instead.
    QDBusMessage showItems =
        QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                       fileManagerService, QStringLiteral("ShowItems"));
    showItems << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
              << QString();
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(showItems));
    QObject::connect(call, &QDBusPendingCallWatcher::finished, call, [folder](QDBusPendingCallWatcher* done) {
        if (done->isError()) {
            xdgOpen(folder);
        }
        done->deleteLater();
    });
    return {true, {}};
}

std::unique_ptr<Launcher> createLauncher() {
    return std::make_unique<XdgLauncher>();
}
