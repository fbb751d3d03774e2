#include "support/SandboxHarness.h"

namespace testing_support {

sandbox::SandboxOptions SandboxHarness::smallRanges() {
    sandbox::SandboxOptions options;
    options.rangeSize = 64 * 1024;
    return options;
}

SandboxHarness::SandboxHarness(sandbox::SandboxOptions options)
    : server(options) {
    server.start();
    server.addAccount({kAppleId, kPassword, {{kProviderShortName, kProviderPublicId}}});
    server.addApp({kBundleId, kAppAppleId, kAppName, kTeamId, "", sandbox::Json::object()});
    addresses = ServiceAddresses::allAt(baseUrl());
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
