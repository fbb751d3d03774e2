#include "platform/linux/XdgLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace {

// xdg-mime is a shell script that reads a few small files; anything slower is treated as no answer.
constexpr int kQueryTimeoutMs = 10000;
constexpr int kRevealTimeoutMs = 5000;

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
    if (bus_.isConnected()) {
        QDBusMessage showItems = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        showItems << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
                  << QString();
        const QDBusMessage reply = bus_.call(showItems, QDBus::Block, kRevealTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return {true, {}};
        }
    }
    // No file manager on the bus: open the folder that holds the file instead.
    return xdgOpen(file.absolutePath());
}

std::unique_ptr<Launcher> createLauncher() {
    return std::make_unique<XdgLauncher>();
}
