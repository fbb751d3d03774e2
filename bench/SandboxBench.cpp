/*
 * Carries a benchmark from sign-in to a reserved build upload, writes the ranges out for curl and
 * drives the coroutine from the event loop. A SandboxRun holds the clients and the session they
 * fill: prepare must finish before reserveBuild, which uses the application and session data it
 * leaves behind. The caller then sends the ranges, itself or through the curl configs, and commits
 * the files.
 */
#include "SandboxBench.h"

#include "core/delivery/Authentication.h"
#include "core/errors/Error.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/net/Json.h"
#include "core/upload/AssetDescription.h"
#include "core/upload/BuildUploadReservation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

// Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark and does not
// fall when memory is freed.
double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Members are built in the order of their declaration, so addresses, http and catalogue must stay
// declared ahead of the two clients that are given them.
SandboxRun::SandboxRun(const QUrl& base)
    : addresses(ServiceAddresses::allAt(base))
    , catalogue(addresses.supportMailbox, Translations::fallbackLocale, nullptr)
    , contentDelivery(addresses.contentDelivery, http)
    , connect(addresses.appStoreConnect, http, catalogue) {}

QCoro::Task<> SandboxRun::prepare(QString ipa, std::optional<std::int64_t> build) {
    session.appID = QStringLiteral("demo@example.com");
    session.specificPassword = QStringLiteral("abcd-efgh-ijkl-mnop");
    session.ipaPath = ipa;
    session.ipaFileName = QFileInfo(ipa).fileName();
    session.ipaFileSize = QFileInfo(ipa).size();
    const IpaFacts facts = readIpaFacts(ipa);
    session.bundleId = facts.bundleId;
    session.versionName = facts.versionName;
    // A build number given by the caller replaces the IPA's, so the same file can be uploaded
    // again under another number.
    session.buildNumber = build ? QString::number(*build) : facts.buildVersion;
    session.correlationKey = newCorrelationKey();
    co_await authenticateAccount(session, contentDelivery, addresses);
    app = co_await lookupApplication(session, contentDelivery);
    if (!writeAssetDescription(session, nullptr)) {
        throw GeneralError(QStringLiteral("the asset description could not be written"));
    }
    co_await contentDelivery.generateAppleConnectToken(session);
}

// Can be called again on the same session once buildNumber has been changed, which gives a fresh
// set of upload operations to send.
QCoro::Task<> SandboxRun::reserveBuild() {
    co_await connect.checkCurrentVersionAppBuildUploads(session, app);
    co_await connect.makeIrisProviderServiceRequest(session, app);
    co_await reserveAssetDescriptionFile(session, connect);
    co_await reserveAssetFile(session, connect);
}

QString writeCurlConfig(QFile& source, const Json& operation, const QString& workDir, int index) {
    const QString part = workDir + QStringLiteral("/part-%1").arg(index);
    source.seek(operation["offset"].get<qint64>());
    QFile file(part);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(source.read(operation["length"].get<qint64>()));
    QFile config(workDir + QStringLiteral("/part-%1.curl").arg(index));
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The stream is destroyed before the file it writes to, so its buffer is flushed and the file
    // closed by the time the caller starts curl.
    QTextStream out(&config);
    // With "fail" curl exits with an error on an HTTP status of 400 or above, which the callers
    // detect by its exit code.
    out << "silent\nfail\noutput = \"/dev/null\"\n";
    out << "upload-file = \"" << part << "\"\n";
    for (const Json& header : operation["requestHeaders"]) {
        out << "header = \"" << fromStd(header["name"].get<std::string>()) << ": "
            << fromStd(header["value"].get<std::string>()) << "\"\n";
    }
    out << "header = \"Content-Type: application/octet-stream\"\n";
    out << "url = \"" << fromStd(operation["url"].get<std::string>()) << "\"\n";
    return config.fileName();
}

void removeCurlConfigs(const QString& workDir, int count) {
    for (int i = 0; i < count; ++i) {
        QFile::remove(workDir + QStringLiteral("/part-%1").arg(i));
        QFile::remove(workDir + QStringLiteral("/part-%1.curl").arg(i));
    }
}

// The status stays 1 unless the body returns one. The result travels through this variable, not
// through the event loop's exit code, which is ignored.
int runBenchmark(const char* name, std::function<QCoro::Task<int>()> body) {
    int status = 1;
    auto task = [&]() -> QCoro::Task<> {
        try {
            status = co_await body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name, e.what());
        }
        QCoreApplication::exit(0);
    };
    // Both the lambda and the task stay in scope until exec returns, because the coroutine reaches
    // status, body and name through the lambda's captures.
    auto running = task();
    QCoreApplication::exec();
    return status;
}
