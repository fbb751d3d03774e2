// Runs inside a private D-Bus session (run-in-session.sh): the launcher shows a file through the
// freedesktop FileManager1 interface of a file manager on the real bus.
#include "core/platform/linux/XdgLauncher.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A file manager that records the items it is asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
        Q_EMIT asked();
    }

Q_SIGNALS:
    void asked();
};

TEST(FileManagerService, RevealAsksTheFileManagerToShowTheFile) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run this test through tests/platform/linux/run-in-session.sh";
    // Served on a connection of its own, as a separate program would.
    FakeFileManager manager;
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager");
    ASSERT_TRUE(serverBus.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(
        serverBus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Brenlow Setup 1.4.0.deb"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    XdgLauncher launcher;
    const LaunchOutcome outcome = launcher.revealFile(file);
    EXPECT_TRUE(outcome.done) << outcome.message.toStdString();

    // The launcher does not wait for the file manager; the test does (with a generous limit that
    // fails the test through the check below).
    QEventLoop loop;
    QObject::connect(&manager, &FakeFileManager::asked, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (manager.shown.isEmpty()) {
        loop.exec();
    }
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});

    serverBus.unregisterObject("/org/freedesktop/FileManager1");
    serverBus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("fake-file-manager");
}

} // namespace

#include "FileManagerRevealTest.moc"
