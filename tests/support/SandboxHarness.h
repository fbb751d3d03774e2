#pragma once

#include "core/net/ServiceAddresses.h"

#include <SandboxServer.h>

#include <QString>
#include <QStringList>

namespace testing_support {

// A sandbox on a free loopback port with one account, one provider and one app, and the service
// addresses that point Brenlow at it.
struct SandboxHarness {
    static constexpr char kAppleId[] = "dev@example.com";
    static constexpr char kPassword[] = "abcd-EFGH-1234-ijkl";
    static constexpr char kProviderShortName[] = "ACME";
    static constexpr char kProviderPublicId[] = "69a6de70-aaaa-47e3-e053-5b8c7c11a4d1";
    static constexpr char kBundleId[] = "com.example.demo";
    static constexpr char kAppAppleId[] = "1234567890";
    static constexpr char kAppName[] = "Demo App";
    static constexpr char kTeamId[] = "TEAM123456";
    // API keys of the public API, both on the sandbox's own key pair (apiKeyPem()).
    static constexpr char kApiKeyId[] = "TEAMKEY001";
    static constexpr char kApiIssuerId[] = "57246542-96fe-1a63-e053-0824d011072a";
    static constexpr char kIndividualKeyId[] = "USERKEY001";

    explicit SandboxHarness(sandbox::SandboxOptions options = smallRanges());
    // Ranges of kSmallRange bytes, so that a small IPA has many parts.
    static constexpr qint64 kSmallRange = 64 * 1024;
    static sandbox::SandboxOptions smallRanges();

    QUrl baseUrl() const;
    // Writes the sandbox's .p8 into `folder` as AuthKey_<keyId>.p8; returns its path.
    QString writeApiKey(const QString& folder, const QString& keyId) const;
    // Every violation the sandbox recorded, one per line (empty when the client behaved).
    QString violations() const;

    sandbox::SandboxServer server;
    ServiceAddresses addresses;
};

} // namespace testing_support
