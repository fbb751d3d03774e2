// Runs inside a private D-Bus session (run-in-session.sh): the launcher shows a file through the
// freedesktop FileManager1 interface of a file manager on the real bus.
#include "platform/linux/XdgLauncher.h"

#include <QDBusConnection>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A file manager that records the items it is asked to show. It answers from a thread of its own,
// as a separate program would, while the launcher waits for the answer.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown() {
        QMutexLocker lock(&mutex_);
        return shown_;
    }

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        QMutexLocker lock(&mutex_);
        shown_ << uris;
    }

private:
    QMutex mutex_;
    QStringList shown_;
};

TEST(FileManagerService, RevealShowsTheFileInTheFileManager) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run this test through tests/platform/linux/run-in-session.sh";
    QThread serverThread;
    serverThread.start();
    FakeFileManager manager;
    manager.moveToThread(&serverThread);
    struct StopThread {
        QThread& thread;
        ~StopThread() {
            thread.quit();
            thread.wait();
        }
    } stopThread{serverThread}; // before the manager goes, whatever way the test ends
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager");
    ASSERT_TRUE(serverBus.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(
        serverBus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Brenlow Setup 1.4.0.AppImage"));
    QFile(file).open(QIODevice::WriteOnly);
    XdgLauncher launcher;
    const LaunchOutcome outcome = launcher.revealFile(file);
    EXPECT_TRUE(outcome.done) << outcome.message.toStdString();
    EXPECT_EQ(manager.shown(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});

    serverBus.unregisterObject("/org/freedesktop/FileManager1");
    serverBus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("fake-file-manager");
}

} // namespace

#include "FileManagerRevealTest.moc"
