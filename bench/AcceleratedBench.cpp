// Benchmark: one transfer of an IPA's upload operations to a running brenlow-sandbox, by one of
//   sequential          the specified transfer (one range at a time, a new connection each)
//   accelerated         the accelerated transfer with --parallel N parts in flight
//   curl                N curl processes, each PUTting every N-th range over one kept connection
// Prints one line: the mode, seconds, MiB/s of the IPA's bytes and this process's peak resident memory.
//
//   accelerated_bench --base URL --ipa FILE --work DIR --mode MODE [--parallel N] [--build B]

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/HttpClient.h"
#include "core/net/ServiceAddresses.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/AssetDescription.h"
#include "core/upload/BuildUploadReservation.h"
#include "core/upload/UploadTransfer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

namespace {

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// N curl processes; process k PUTs ranges k, k+N, k+2N... one after another over one connection.
// Each range is written to a file of its own first (curl reads it from there).
double timeCurl(const QString& ipa, const Json& operations, const QString& workDir, int processes) {
    QFile source(ipa);
    source.open(QIODevice::ReadOnly);
    std::vector<QStringList> batches(static_cast<std::size_t>(processes));
    int index = 0;
    for (const Json& operation : operations) {
        const QString part = workDir + QStringLiteral("/part-%1").arg(index);
        source.seek(operation["offset"].get<qint64>());
        QFile file(part);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(source.read(operation["length"].get<qint64>()));
        QFile config(workDir + QStringLiteral("/part-%1.curl").arg(index));
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QTextStream out(&config);
        out << "silent\nfail\noutput = \"/dev/null\"\n";
        out << "upload-file = \"" << part << "\"\n";
        for (const Json& header : operation["requestHeaders"]) {
            out << "header = \"" << fromStd(header["name"].get<std::string>()) << ": "
                << fromStd(header["value"].get<std::string>()) << "\"\n";
        }
        out << "header = \"Content-Type: application/octet-stream\"\n";
        out << "url = \"" << fromStd(operation["url"].get<std::string>()) << "\"\n";
        QStringList& batch = batches[static_cast<std::size_t>(index % processes)];
        batch << (batch.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--next")})
              << QStringLiteral("--config") << config.fileName();
        ++index;
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> running;
    for (const QStringList& batch : batches) {
        if (batch.isEmpty()) {
            continue;
        }
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QStringLiteral("curl"), batch);
    }
    for (auto& curl : running) {
        curl->waitForFinished(-1);
        if (curl->exitCode() != 0) {
            throw GeneralError(QStringLiteral("curl failed: ") +
                               QString::fromUtf8(curl->readAllStandardError()));
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    for (int i = 0; i < index; ++i) {
        QFile::remove(workDir + QStringLiteral("/part-%1").arg(i));
        QFile::remove(workDir + QStringLiteral("/part-%1.curl").arg(i));
    }
    return seconds;
}

QCoro::Task<int> run(QUrl base, QString ipa, QString workDir, QString mode, int parallel, int build) {
    const ServiceAddresses addresses = ServiceAddresses::allAt(base);
    const net::HttpClient http;
    const Translations catalogue(addresses.supportMailbox, Translations::fallbackLocale, nullptr);
    const ContentDeliveryClient contentDelivery(addresses.contentDelivery, http);
    const AppStoreConnectClient connect(addresses.appStoreConnect, http, catalogue);
    UploadSession session;
    session.appID = QStringLiteral("demo@example.com");
    session.specificPassword = QStringLiteral("abcd-efgh-ijkl-mnop");
    session.ipaPath = ipa;
    session.ipaFileName = QFileInfo(ipa).fileName();
    session.ipaFileSize = QFileInfo(ipa).size();
    const IpaFacts facts = readIpaFacts(ipa);
    session.bundleId = facts.bundleId;
    session.versionName = facts.versionName;
    session.buildNumber = build;
    session.correlationKey = newCorrelationKey();
    co_await authenticateAccount(session, contentDelivery, addresses);
    const AppLookupResult app = co_await lookupApplication(session, contentDelivery);
    if (!writeAssetDescription(session, QStringLiteral("no Info.plist"))) {
        throw GeneralError(QStringLiteral("the asset description could not be written"));
    }
    co_await contentDelivery.generateAppleConnectToken(session);
    co_await connect.checkCurrentVersionAppBuildUploads(session, app);
    co_await connect.makeIrisProviderServiceRequest(session, app);
    co_await reserveAssetDescriptionFile(session, connect);
    co_await reserveAssetFile(session, connect);

    const TransferProgress ignore;
    co_await transferUploadOperations(*session.infoPlistPath, session.appstoreInfoPlistUploadData, ignore,
                                      http);
    const qint64 operations =
        static_cast<qint64>((*session.IPAUploadData)["attributes"]["uploadOperations"].size());
    double seconds = 0;
    QString failure;
    QElapsedTimer timer;
    timer.start();
    try {
        if (mode == QLatin1String("sequential")) {
            co_await transferUploadOperations(ipa, session.IPAUploadData, ignore, http);
        } else if (mode == QLatin1String("accelerated")) {
            AcceleratedTransfer transfer(AcceleratedOptions{parallel, 3, false}, nullptr);
            int retries = 0;
            AcceleratedEvents events;
            events.onRetry = [&retries](const PartRetry&) { ++retries; };
            co_await transfer.transfer(ipa, session.IPAUploadData, {}, std::move(events));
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
    if (mode != QLatin1String("curl")) {
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    const double peak = peakRssMiB();
    const double mib = static_cast<double>(session.ipaFileSize) / (1024.0 * 1024.0);
    const QString label =
        mode == QLatin1String("sequential") ? mode : QStringLiteral("%1 N=%2").arg(mode).arg(parallel);
    if (!failure.isEmpty()) {
        std::printf("%-16s FAILED after %.2f s: %s\n", qPrintable(label), seconds,
                    qPrintable(failure.section(QLatin1Char('\n'), 0, 0)));
        co_return 1;
    }
    co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, connect);
    co_await commitBuildUploadFile(session.IPAUploadData, session, connect);
    std::printf("%-16s %4.0f MiB in %4lld ranges %8.2f s %8.2f MiB/s   peak RSS %6.1f MiB\n",
                qPrintable(label), mib, static_cast<long long>(operations), seconds, mib / seconds, peak);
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
    const QCommandLineOption parallel(QStringLiteral("parallel"), QStringLiteral("Parts in flight."),
                                      QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption build(QStringLiteral("build"), QStringLiteral("Build number to reserve."),
                                   QStringLiteral("B"), QStringLiteral("1"));
    parser.addOptions({base, ipa, work, mode, parallel, build});
    parser.process(app);
    int status = 1;
    auto task = [&]() -> QCoro::Task<> {
        try {
            status =
                co_await run(QUrl(parser.value(base)), parser.value(ipa), parser.value(work),
                             parser.value(mode), parser.value(parallel).toInt(), parser.value(build).toInt());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "accelerated_bench: %s\n", e.what());
        }
        QCoreApplication::exit(0);
    };
    auto running = task();
    QCoreApplication::exec();
    return status;
}
