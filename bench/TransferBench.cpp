// Benchmark: the transfer of an IPA's upload operations to a running brenlow-sandbox over loopback,
// against curl PUTting the same ranges (with the same headers) to the same server in one process.
// Prints both throughputs, their ratio and this process's peak resident memory.
//
//   transfer_bench --base http://127.0.0.1:PORT --ipa FILE --work DIR

#include "SandboxBench.h"

#include "core/errors/Error.h"
#include "core/net/Json.h"
#include "core/upload/UploadTransfer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

// Each operation's range in a file of its own, and for each a curl config that PUTs it.
QStringList writeCurlConfigs(const QString& ipa, const Json& operations, const QString& workDir) {
    QFile source(ipa);
    source.open(QIODevice::ReadOnly);
    QStringList configs;
    int index = 0;
    for (const Json& operation : operations) {
        configs << writeCurlConfig(source, operation, workDir, index++);
    }
    return configs;
}

// Seconds curl needs for every range: one curl process per range, one after the other (a new
// connection per range, as Brenlow makes), or all ranges in one process over one connection.
double timeCurl(const QStringList& configs, bool oneProcess) {
    QElapsedTimer timer;
    timer.start();
    QStringList batch;
    for (qsizetype i = 0; i < configs.size(); ++i) {
        if (oneProcess) {
            batch << (i > 0 ? QStringList{QStringLiteral("--next")} : QStringList{})
                  << QStringLiteral("--config") << configs[i];
            continue;
        }
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), configs[i]});
        curl.waitForFinished(-1);
        if (curl.exitCode() != 0) {
            throw GeneralError(QStringLiteral("curl failed: ") +
                               QString::fromUtf8(curl.readAllStandardError()));
        }
    }
    if (oneProcess) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), batch);
        curl.waitForFinished(-1);
        if (curl.exitCode() != 0) {
            throw GeneralError(QStringLiteral("curl failed: ") +
                               QString::fromUtf8(curl.readAllStandardError()));
        }
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

QCoro::Task<int> run(QUrl base, QString ipa, QString workDir) {
    SandboxRun sandbox(base);
    UploadSession& session = sandbox.session;
    co_await sandbox.prepare(ipa);
    co_await sandbox.reserveBuild();

    const TransferProgress ignore;
    co_await transferUploadOperations(*session.infoPlistPath, session.appstoreInfoPlistUploadData, ignore,
                                      sandbox.http);
    QElapsedTimer ours;
    ours.start();
    co_await transferUploadOperations(ipa, session.IPAUploadData, ignore, sandbox.http);
    const double oursSeconds = static_cast<double>(ours.nsecsElapsed()) / 1e9;
    const double peak = peakRssMiB();
    co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, sandbox.connect);
    co_await commitBuildUploadFile(session.IPAUploadData, session, sandbox.connect);
    const qint64 operations =
        static_cast<qint64>((*session.IPAUploadData)["attributes"]["uploadOperations"].size());

    // A second build upload of the same file, whose ranges curl sends.
    session.buildNumber = QString::number(session.buildNumber->toLongLong() + 100000);
    co_await sandbox.reserveBuild();
    const QStringList configs =
        writeCurlConfigs(ipa, (*session.IPAUploadData)["attributes"]["uploadOperations"], workDir);
    const double curlLoopSeconds = timeCurl(configs, false);
    // The ranges were received; reserve them afresh for the second curl run.
    session.buildNumber = QString::number(session.buildNumber->toLongLong() + 1);
    co_await sandbox.reserveBuild();
    const QStringList again =
        writeCurlConfigs(ipa, (*session.IPAUploadData)["attributes"]["uploadOperations"], workDir);
    const double curlReuseSeconds = timeCurl(again, true);

    const double mib = static_cast<double>(session.ipaFileSize) / (1024.0 * 1024.0);
    std::printf("IPA %.0f MiB in %lld operations\n", mib, static_cast<long long>(operations));
    std::printf("brenlow (new connection per range) %7.2f s  %8.1f MiB/s\n", oursSeconds, mib / oursSeconds);
    std::printf("curl, one process per range       %7.2f s  %8.1f MiB/s\n", curlLoopSeconds,
                mib / curlLoopSeconds);
    std::printf("curl, one connection for all      %7.2f s  %8.1f MiB/s\n", curlReuseSeconds,
                mib / curlReuseSeconds);
    std::printf("ratio brenlow / curl per range: %.3f   brenlow / curl one connection: %.3f\n",
                curlLoopSeconds / oursSeconds, curlReuseSeconds / oursSeconds);
    std::printf("peak resident memory of the uploading process: %.1f MiB\n", peak);
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption base(QStringLiteral("base"), QStringLiteral("Sandbox base address."),
                                  QStringLiteral("URL"));
    const QCommandLineOption ipa(QStringLiteral("ipa"), QStringLiteral("The IPA to send."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption work(QStringLiteral("work"), QStringLiteral("Scratch folder."),
                                  QStringLiteral("DIR"));
    parser.addOptions({base, ipa, work});
    parser.process(app);
    return runBenchmark("transfer_bench",
                        [&] { return run(QUrl(parser.value(base)), parser.value(ipa), parser.value(work)); });
}
