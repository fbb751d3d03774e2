/*
 * Starts a sandbox server, fills it with the fixed test account, app and API keys, and points the
 * service addresses at it. The other methods pass on what tests need from that server: its URL,
 * its key as a file and its recorded violations.
 */
#include "support/SandboxHarness.h"

#include <QDir>
#include <QFile>

namespace testing_support {

sandbox::SandboxOptions SandboxHarness::smallRanges() {
    sandbox::SandboxOptions options;
    options.rangeSize = kSmallRange;
    return options;
}

SandboxHarness::SandboxHarness(sandbox::SandboxOptions options)
    : server(options) {
    server.start();
    server.addAccount({kAppleId, kPassword, {{kProviderShortName, kProviderPublicId}}});
    server.addApp({kBundleId, kAppAppleId, kAppName, kTeamId, "", sandbox::Json::object()});
    server.addOwnApiKey(kApiKeyId, kApiIssuerId);
    server.addOwnApiKey(kIndividualKeyId, "");
    // Built from the server's own URL, so it follows start().
    addresses = ServiceAddresses::allAt(baseUrl());
}

QString SandboxHarness::writeApiKey(const QString& folder, const QString& keyId) const {
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("AuthKey_") + keyId + QStringLiteral(".p8"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Access is narrowed to the owner before the key goes in. If the file cannot be opened,
        // the path is returned all the same.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QByteArray::fromStdString(server.apiKeyPem()));
    }
    return path;
}

QUrl SandboxHarness::baseUrl() const {
    return QUrl(QString::fromStdString(server.baseUrl()));
}

QString SandboxHarness::violations() const {
    QStringList lines;
    for (const std::string& violation : server.violations()) {
        lines << QString::fromStdString(violation);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace testing_support
