// Benchmark: the transfer of an IPA's upload operations to a running brenlow-sandbox over loopback,
// against curl PUTting the same ranges (with the same headers) to the same server in one process.
// Prints both throughputs, their ratio and this process's peak resident memory.
//
//   transfer_bench --base http://127.0.0.1:PORT --ipa FILE --work DIR

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/HttpClient.h"
#include "core/net/ServiceAddresses.h"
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

QCoro::Task<> reserveBuild(UploadSession& session, const AppStoreConnectClient& connect,
                           const AppLookupResult& app) {
    co_await connect.checkCurrentVersionAppBuildUploads(session, app);
    co_await connect.makeIrisProviderServiceRequest(session, app);
    co_await reserveAssetDescriptionFile(session, connect);
    co_await reserveAssetFile(session, connect);
}

// Writes each operation's range to a file of its own, and for each a curl config that PUTs it with
// the operation's headers.
QStringList writeCurlConfigs(const QString& ipa, const Json& operations, const QString& workDir) {
    QFile source(ipa);
    source.open(QIODevice::ReadOnly);
    QStringList configs;
    int index = 0;
    for (const Json& operation : operations) {
        const QString part = workDir + QStringLiteral("/part-%1").arg(index);
        source.seek(operation["offset"].get<qint64>());
        QFile file(part);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(source.read(operation["length"].get<qint64>()));
        QFile config(workDir + QStringLiteral("/part-%1.curl").arg(index++));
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
        configs << config.fileName();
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
    session.buildNumber = facts.buildNumber;
    session.correlationKey = newCorrelationKey();
    co_await authenticateAccount(session, contentDelivery, addresses);
    const AppLookupResult app = co_await lookupApplication(session, contentDelivery);
    if (!writeAssetDescription(session, QStringLiteral("no Info.plist"))) {
        throw GeneralError(QStringLiteral("the asset description could not be written"));
    }
    co_await contentDelivery.generateAppleConnectToken(session);
    co_await reserveBuild(session, connect, app);

    const TransferProgress ignore;
    co_await transferUploadOperations(*session.infoPlistPath, session.appstoreInfoPlistUploadData, ignore,
                                      http);
    QElapsedTimer ours;
    ours.start();
    co_await transferUploadOperations(ipa, session.IPAUploadData, ignore, http);
    const double oursSeconds = static_cast<double>(ours.nsecsElapsed()) / 1e9;
    const double peak = peakRssMiB();
    co_await commitBuildUploadFile(session.appstoreInfoPlistUploadData, session, connect);
    co_await commitBuildUploadFile(session.IPAUploadData, session, connect);
    const qint64 operations =
        static_cast<qint64>((*session.IPAUploadData)["attributes"]["uploadOperations"].size());

    // A second build upload of the same file, whose ranges curl sends.
    *session.buildNumber += 100000;
    co_await reserveBuild(session, connect, app);
    const QStringList configs =
        writeCurlConfigs(ipa, (*session.IPAUploadData)["attributes"]["uploadOperations"], workDir);
    const double curlLoopSeconds = timeCurl(configs, false);
    // The ranges were received; reserve them afresh for the second curl run.
    *session.buildNumber += 1;
    co_await reserveBuild(session, connect, app);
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
    int status = 1;
    auto task = [&]() -> QCoro::Task<> {
        try {
            status = co_await run(QUrl(parser.value(base)), parser.value(ipa), parser.value(work));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        }
        QCoreApplication::exit(0);
    };
    auto running = task();
    QCoreApplication::exec();
    return status;
}
