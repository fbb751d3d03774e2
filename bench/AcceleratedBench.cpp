// Benchmark: one transfer of an IPA's upload operations to a running brenlow-sandbox, by one of
//   sequential          the specified transfer (one range at a time, a new connection each)
//   accelerated         the accelerated transfer with --parallel N parts in flight (or auto)
//   curl                N curl processes, each PUTting every N-th range over one kept connection
// Prints one line: the mode, seconds, MiB/s of the IPA's bytes and this process's peak resident memory.
//
//   accelerated_bench --base URL --ipa FILE --work DIR --mode MODE [--parallel N] [--build B]

#include "SandboxBench.h"

#include "core/errors/Error.h"
#include "core/net/Json.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/UploadTransfer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

// N curl processes; process k PUTs ranges k, k+N, k+2N... one after another over one connection.
// Each range is written to a file of its own first (curl reads it from there).
double timeCurl(const QString& ipa, const Json& operations, const QString& workDir, int processes) {
    QFile source(ipa);
    source.open(QIODevice::ReadOnly);
    // The count must be above zero, because it sizes this vector and divides index below.
    std::vector<QStringList> batches(static_cast<std::size_t>(processes));
    int index = 0;
    for (const Json& operation : operations) {
        const QString config = writeCurlConfig(source, operation, workDir, index);
        // Ranges are dealt out in turn: with 10 ranges and 4 processes, process 0 gets 0, 4 and 8,
        // process 1 gets 1, 5 and 9, process 2 gets 2 and 6, and process 3 gets 3 and 7.
        QStringList& batch = batches[static_cast<std::size_t>(index % processes)];
        // curl's --next starts a new transfer with options of its own, so each config keeps its
        // own file, headers and address. The first config of a batch needs none before it.
        batch << (batch.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--next")})
              << QStringLiteral("--config") << config;
        ++index;
    }
    // Timing starts once the range files are on disk, so writing them is not counted, while
    // starting the curl processes is.
    QElapsedTimer timer;
    timer.start();
    // A QProcess can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QProcess>> running;
    for (const QStringList& batch : batches) {
        // With fewer ranges than processes the last batches stay empty, and curl without arguments
        // would exit with an error.
        if (batch.isEmpty()) {
            continue;
        }
        // start() does not wait for the process to end, so the processes run side by side.
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QStringLiteral("curl"), batch);
    }
    // Waiting one after another still measures until the last process ends, whichever finishes
    // first. The -1 turns off QProcess's 30-second limit, which a large batch could exceed. A
    // throw destroys the other QProcess objects, which kills the curls still running.
    for (auto& curl : running) {
        curl->waitForFinished(-1);
        if (curl->exitCode() != 0) {
            throw GeneralError(QStringLiteral("curl failed: ") +
                               QString::fromUtf8(curl->readAllStandardError()));
        }
    }
    // Read before the files are removed, so that the clean-up stays out of the result.
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    removeCurlConfigs(workDir, index);
    return seconds;
}

// The parameters are taken by value because a coroutine outlives the call that starts it, and
// references to temporaries would dangle after the first suspension. Only the IPA's transfer is
// timed: signing in, the reservation, the property list and the commits lie outside the timer.
QCoro::Task<int> run(QUrl base, QString ipa, QString workDir, QString mode, int parallel, int build) {
    SandboxRun sandbox(base);
    UploadSession& session = sandbox.session;
    co_await sandbox.prepare(ipa, build);
    co_await sandbox.reserveBuild();
    const net::HttpClient& http = sandbox.http;

    // Both reserved files are needed for the commits at the end, so the property list is sent too,
    // but before the timer starts.
    const TransferProgress ignore;
    co_await transferUploadOperations(*session.infoPlistPath, session.appstoreInfoPlistUploadData, ignore,
                                      http);
    const qint64 operations =
        static_cast<qint64>((*session.IPAUploadData)["attributes"]["uploadOperations"].size());
    // Curl mode fills this from timeCurl, the other modes from the timer below.
    double seconds = 0;
    QString failure;
    QString chosen; // by the automatic choice
    QElapsedTimer timer;
    timer.start();
    // A failed transfer is kept as text, so that it can be reported with its mode and time. What
    // is thrown outside this block goes up to runBenchmark instead.
    try {
        if (mode == QLatin1String("sequential")) {
            co_await transferUploadOperations(ipa, session.IPAUploadData, ignore, http);
        } else if (mode == QLatin1String("accelerated")) {
            AcceleratedTransfer transfer(AcceleratedOptions{parallel, 3, false}, nullptr);
            int retries = 0;
            TransferEvents events;
            // The callback refers to a local of this coroutine, which stays alive in its frame
            // until the awaited transfer has ended.
            events.onRetry = [&retries](const PartRetry&) { ++retries; };
            co_await transfer.transfer(ipa, session.IPAUploadData, {}, std::move(events));
            // The automatic choice is made while parts are being sent, so it is read only after
            // the transfer.
            if (parallel == AcceleratedOptions::kAuto) {
                chosen = QStringLiteral(" (chose %1, %2 connections)")
                             .arg(transfer.parallel())
                             .arg(transfer.connections());
            }
            // There is no line break here: the count stands in front of the result on the same
            // line, as in "(2 retries) accelerated N=4".
            if (retries > 0) {
                std::printf("(%d retries) ", retries);
            }
        } else {
            seconds =
                timeCurl(ipa, (*session.IPAUploadData)["attributes"]["uploadOperations"], workDir, parallel);
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // timeCurl leaves out the writing of the range files, which this timer would include, so its
    // own figure is kept for curl.
    if (mode != QLatin1String("curl")) {
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    // Taken before the commits, so it covers everything up to the end of the transfer. In curl
    // mode it tells nothing of the curl processes' memory, as only this process is measured.
    const double peak = peakRssMiB();
    const double mib = static_cast<double>(session.ipaFileSize) / (1024.0 * 1024.0);
    // Gives "sequential", "accelerated auto", "accelerated N=4" or "curl N=4"; the sequential
    // transfer does not use the parallel count, so its label leaves it out.
    const QString label = mode == QLatin1String("sequential") ? mode
                          : parallel == AcceleratedOptions::kAuto
                              ? QStringLiteral("%1 auto").arg(mode)
                              : QStringLiteral("%1 N=%2").arg(mode).arg(parallel);
    if (!failure.isEmpty()) {
        // Only the first line of the error is printed, which keeps the output at one line per run.
        std::printf("%-16s FAILED after %.2f s: %s\n", qPrintable(label), seconds,
                    qPrintable(failure.section(QLatin1Char('\n'), 0, 0)));
        // The commits are skipped after a failed transfer, and the 1 becomes the exit status of
        // the program.
        co_return 1;
    }
    co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, sandbox.connect);
    co_await commitBuildUploadFile(session.IPAUploadData, session, sandbox.connect);
    // The rate is the IPA's size over the transfer time alone: 512 MiB in 16 s gives 32.00 MiB/s.
    std::printf("%-16s %4.0f MiB in %4lld ranges %8.2f s %8.2f MiB/s   peak RSS %6.1f MiB%s\n",
                qPrintable(label), mib, static_cast<long long>(operations), seconds, mib / seconds, peak,
                qPrintable(chosen));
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
    const QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("sequential, accelerated or curl."),
                                  QStringLiteral("MODE"));
    const QCommandLineOption parallel(QStringLiteral("parallel"), QStringLiteral("Parts in flight, or auto."),
                                      QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption build(QStringLiteral("build"), QStringLiteral("Build number to reserve."),
                                   QStringLiteral("B"), QStringLiteral("1"));
    parser.addOptions({base, ipa, work, mode, parallel, build});
    parser.process(app);
    // The lambda refers to the parser and the options of main. That holds because runBenchmark
    // returns only after the event loop has ended, and run takes copies of the values.
    return runBenchmark("accelerated_bench", [&] {
        // "auto" is tested before toInt, which would turn the word into 0.
        return run(QUrl(parser.value(base)), parser.value(ipa), parser.value(work), parser.value(mode),
                   parser.value(parallel) == QLatin1String("auto") ? AcceleratedOptions::kAuto
                                                                   : parser.value(parallel).toInt(),
                   parser.value(build).toInt());
    });
}
