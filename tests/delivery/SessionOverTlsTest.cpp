// Authentication and lookup against the sandbox's HTTPS mode: the client's TLS path, with the
// sandbox's generated certificate trusted through the test seam.

#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/Authentication.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/net/HttpClient.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QSslCertificate>

#include <gtest/gtest.h>

using testing_support::runTask;
using testing_support::SandboxHarness;

namespace {

// The options go into the harness's constructor, so TLS has to be chosen here, before the server
// exists.
sandbox::SandboxOptions tlsOptions() {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    options.tls = true;
    return options;
}

UploadSession accountSession() {
    UploadSession session;
    session.appID = QString::fromLatin1(SandboxHarness::kAppleId);
    session.specificPassword = QString::fromLatin1(SandboxHarness::kPassword);
    session.bundleId = QString::fromLatin1(SandboxHarness::kBundleId);
    // Each call makes a new key, so the sessions of the two tests do not share one.
    session.correlationKey = newCorrelationKey();
    return session;
}

} // namespace

TEST(SessionOverTls, AuthenticatesAndLooksTheAppUpOverHttps) {
    SandboxHarness harness(tlsOptions());
    // Without this check the test could pass over plain HTTP and say nothing about TLS.
    ASSERT_TRUE(harness.baseUrl().scheme() == QLatin1String("https"));
    // The certificate comes from the running server, so it can be trusted only once the harness is
    // up. The list is set through a free function and not on one client, which is why the test
    // empties it again at its end.
    net::setExtraTrustedCertificatesForTesting(
        QSslCertificate::fromData(QByteArray::fromStdString(harness.server.certificatePem())));
    const net::HttpClient http;
    const ContentDeliveryClient client(harness.addresses.contentDelivery, http);
    UploadSession session = accountSession();

    runTask(authenticateAccount(session, client, harness.addresses));
    // value_or() makes a missing value and an empty text fail alike.
    EXPECT_FALSE(session.sessionId.value_or(QString()).isEmpty());
    EXPECT_FALSE(session.sharedSecret.value_or(QString()).isEmpty());
    EXPECT_EQ(session.providerId, QString::fromLatin1(SandboxHarness::kProviderShortName));
    EXPECT_EQ(session.providerLongId, QString::fromLatin1(SandboxHarness::kProviderPublicId));

    // Uses the session that authentication has just filled, so the order of the two tasks matters.
    const AppLookupResult app = runTask(lookupApplication(session, client));
    EXPECT_EQ(app.Application, QString::fromLatin1(SandboxHarness::kAppName));
    EXPECT_EQ(app.AppleID, QString::fromLatin1(SandboxHarness::kAppAppleId));
    EXPECT_EQ(app.WWDRIdentifier, QString::fromLatin1(SandboxHarness::kTeamId));
    EXPECT_EQ(app.DidOptInToXROSAppStore, false); // sent as the text "false"
    EXPECT_EQ(harness.violations(), QString());
    net::setExtraTrustedCertificatesForTesting({});
}

TEST(SessionOverTls, AnUntrustedCertificateIsAConnectionFailure) {
    SandboxHarness harness(tlsOptions());
    // Empties the list first, so the result does not depend on what another test in this process
    // trusted.
    net::setExtraTrustedCertificatesForTesting({});
    const net::HttpClient http;
    const ContentDeliveryClient client(harness.addresses.contentDelivery, http);
    UploadSession session = accountSession();
    const auto failure =
        testing_support::failureText(authenticateAccount(session, client, harness.addresses));
    ASSERT_TRUE(failure.has_value());
    // Only the start is compared; the rest is the detail of the connection error.
    EXPECT_TRUE(failure->startsWith(QStringLiteral("请求失败: Connection error: ")))
        << failure->toStdString();
    EXPECT_FALSE(failure->contains(QString::fromLatin1(SandboxHarness::kPassword)));
    // A failed handshake must leave the session without an ID, not with an empty one.
    EXPECT_FALSE(session.sessionId);
}

TEST(Credentials, CheckAcceptsOnlyTheTwoForms) {
    const std::pair<const char*, bool> appleIds[] = {
        {"dev@example.com", true},
        {"a.b_c%d+e-f@x-y.example.org", true},
        {"", false},
        {"dev@example", false},
        {"dev@example.c", false},
        {"dev example@x.com", false},
        {"dev@ex_ample.com", false},
        {"dév@example.com", false},
        {"@example.com", false},
    };
    for (const auto& [id, valid] : appleIds) {
        EXPECT_EQ(isValidAppleId(QString::fromUtf8(id)), valid) << id;
    }
    // The accepted form is four groups of four letters or digits joined by hyphens. The entry
    // ending in a space has the right length, 19 characters, and fails only for its last one.
    const std::pair<const char*, bool> passwords[] = {
        {"abcd-EFGH-1234-ijkl", true},  {"abcd-efgh-ijkl-mnop-qrst", false}, {"abcd-efgh-ijkl-mno ", false},
        {"abcd_efgh-ijkl-mnop", false}, {"abcdefghijklmnop", false},         {"", false},
    };
    for (const auto& [password, valid] : passwords) {
        EXPECT_EQ(isValidAppSpecificPassword(QString::fromUtf8(password)), valid) << password;
    }
}
