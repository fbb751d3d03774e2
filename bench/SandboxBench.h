#pragma once

// What the benchmarks against a running brenlow-sandbox share: the clients of one run, signed in as the
// sandbox's demo account, curl's configs for the ranges, and the program's one task.

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/ServiceAddresses.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

// This process's peak resident memory.
double peakRssMiB();

struct SandboxRun {
    explicit SandboxRun(const QUrl& base);

    // Signs in, looks the IPA's application up, writes the asset description and gets the token; the
    // build number is the IPA's unless given.
    QCoro::Task<> prepare(QString ipa, std::optional<std::int64_t> build = std::nullopt);
    // Checks the build and reserves both files of a new build upload.
    QCoro::Task<> reserveBuild();

    const ServiceAddresses addresses;
    const net::HttpClient http;
    const Translations catalogue;
    const ContentDeliveryClient contentDelivery;
    const AppStoreConnectClient connect;
    UploadSession session;
    AppLookupResult app;
};

// Writes the operation's range (read from `source`) to a file of its own in `workDir` and a curl config
// that PUTs it with the operation's headers. Returns the config's path.
QString writeCurlConfig(QFile& source, const Json& operation, const QString& workDir, int index);
// Removes what writeCurlConfig wrote for the first `count` operations.
void removeCurlConfigs(const QString& workDir, int count);

// Runs `body` as the program's one task and returns its status; a throw is printed and is status 1.
int runBenchmark(const char* name, std::function<QCoro::Task<int>()> body);
