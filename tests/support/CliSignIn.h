#pragma once

#include "support/SandboxHarness.h"

#include <QStringList>

namespace testing_support {

// brenlow-cli's options that sign in with the sandbox's team key, the key read from BRENLOW_TEST_KEY.
inline QStringList apiKeySignIn(const SandboxHarness& harness) {
    return {QStringLiteral("--api-key-id"),    QString::fromLatin1(SandboxHarness::kApiKeyId),
            QStringLiteral("--api-issuer-id"), QString::fromLatin1(SandboxHarness::kApiIssuerId),
            QStringLiteral("--api-key-env"),   QStringLiteral("BRENLOW_TEST_KEY"),
            QStringLiteral("--api-url"),       harness.addresses.appStoreConnectApi.toString()};
}

} // namespace testing_support
