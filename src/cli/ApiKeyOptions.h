#pragma once

#include "core/workflow/UploadController.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace cli {

// The options of `upload` that sign in with an App Store Connect API key instead of an Apple ID.
struct ApiKeyOptions {
    QCommandLineOption keyId{QStringLiteral("api-key-id"),
                             QStringLiteral("Sign in with the App Store Connect API key of this key ID."),
                             QStringLiteral("KEY_ID")};
    QCommandLineOption issuerId{
        QStringLiteral("api-issuer-id"),
        QStringLiteral("The issuer ID of a team key (Users and Access > Integrations)."),
        QStringLiteral("ISSUER_ID")};
    QCommandLineOption individual{QStringLiteral("api-key-individual"),
                                  QStringLiteral("The key is an individual key (it has no issuer ID).")};
    QCommandLineOption keyFile{
        QStringLiteral("api-key-file"),
        QStringLiteral("The key's .p8 file. Default: AuthKey_KEY_ID.p8 in ./private_keys, "
                       "~/private_keys, ~/.private_keys or ~/.appstoreconnect/private_keys."),
        QStringLiteral("PATH")};
    QCommandLineOption keyEnv{
        QStringLiteral("api-key-env"),
        QStringLiteral("Read the key's .p8 content (PEM text) from this environment variable."),
        QStringLiteral("VAR")};
    QCommandLineOption apiUrl{
        QStringLiteral("api-url"),
        QStringLiteral("Base address of the App Store Connect API (https; http only to this "
                       "computer). Default: https://api.appstoreconnect.apple.com"),
        QStringLiteral("BASE")};

    QList<QCommandLineOption> all() const { return {keyId, issuerId, individual, keyFile, keyEnv, apiUrl}; }
    // Whether any of them is on the command line.
    bool anySet(const QCommandLineParser& parser) const;
};

// What the API-key options ask for.
struct ApiKeyChoice {
    ApiKeySignIn key;
    std::optional<QUrl> apiUrl;
};

// Reads the API-key options (--api-key-id is set): the key, or the usage problem.
std::variant<ApiKeyChoice, QString> readApiKeyOptions(const QCommandLineParser& parser,
                                                      const ApiKeyOptions& options);

// How to make an API key, for --help.
QString apiKeyHelp();

} // namespace cli
