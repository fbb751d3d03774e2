/*
 * Lets a test wait for conditions, read files and run Python. File and process failures are
 * reported to gtest as non-fatal, so the caller still gets a value back and goes on.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

bool testing_support::waitUntil(const std::function<bool()>& condition, int capMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > capMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() can leave deleteLater() deletions pending, so they are delivered here; a
        // condition that waits for an object to go could otherwise wait in vain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

QByteArray testing_support::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

QByteArray testing_support::sha256Of(const QString& path) {
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
}

QByteArray testing_support::runPython(const QString& script, const QStringList& args,
                                      const QByteArray& input) {
    QProcess python;
    python.start(QStringLiteral(BRENLOW_PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    if (!python.waitForStarted()) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    python.write(input);
    // Gives the script end of file on its standard input; one that reads to the end would block
    // without it.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
    }
    return python.readAllStandardOutput();
}

QByteArray testing_support::runPythonScript(const QString& relativePath, const QStringList& args) {
    const QString path = QStringLiteral(BRENLOW_TESTS_DIR "/") + relativePath;
    // Under -c, sys.argv starts with "-c" and then the path; dropping the first entry makes the
    // path argv[0], as if the script had been started directly.
    return runPython(
        QStringLiteral(
            "import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')"),
        QStringList{path} + args);
}
