/*
 * Reads which App Store Connect API key to use, and where to send requests, from the parsed
 * command line. readApiKeyOptions checks the key ID, then the kind of key, then finds the key
 * itself in an environment variable, a named file or the usual folders, and last checks the
 * address. The first problem ends the reading and comes back as a message in place of the choice.
 */
#include "cli/ApiKeyOptions.h"

#include "core/publicapi/ApiKeyLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <cstdlib>
#include <cstring>

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool cli::ApiKeyOptions::anySet(const QCommandLineParser& parser) const {
    for (const QCommandLineOption& option : all()) {
        if (parser.isSet(option)) {
            return true;
        }
    }
    return false;
}

std::variant<cli::ApiKeyChoice, QString> cli::readApiKeyOptions(const QCommandLineParser& parser,
                                                                const ApiKeyOptions& options) {
    ApiKeyChoice choice;
    choice.key.keyId = parser.value(options.keyId).trimmed();
    if (choice.key.keyId.isEmpty()) {
        return QStringLiteral("--api-key-id needs a key ID");
    }
    // Two equal answers mean that both or neither were given, and both cases are refused.
    if (parser.isSet(options.issuerId) == parser.isSet(options.individual)) {
        return QStringLiteral("give exactly one of --api-issuer-id and --api-key-individual");
    }
    choice.key.individual = parser.isSet(options.individual);
    choice.key.issuerId = parser.value(options.issuerId).trimmed();
    if (!choice.key.individual && choice.key.issuerId.isEmpty()) {
        return QStringLiteral("--api-issuer-id needs an issuer ID");
    }
    // Giving neither is allowed and leads to the folder search below.
    if (parser.isSet(options.keyFile) && parser.isSet(options.keyEnv)) {
        return QStringLiteral("give at most one of --api-key-file and --api-key-env");
    }
    if (parser.isSet(options.keyEnv)) {
        const QString name = parser.value(options.keyEnv);
        const QByteArray variable = name.toLocal8Bit();
        // An empty variable is refused like a missing one, so keyPem is not left empty here.
        if (!qEnvironmentVariableIsSet(variable.constData()) ||
            qEnvironmentVariableIsEmpty(variable.constData())) {
            return QStringLiteral("the environment variable %1 is not set").arg(name);
        }
        // qgetenv returns a copy, so overwriting the variable below leaves keyPem intact.
        choice.key.keyPem = qgetenv(variable.constData());
        // The variable's own copy goes at once; the one read is wiped once the signing key is made.
        if (char* value = std::getenv(variable.constData())) {
            // This has to come before the variable is unset, as the pointer from getenv may not be
            // used afterwards. Once it is unset, child processes no longer inherit the key.
            std::memset(value, 0, std::strlen(value));
        }
        qunsetenv(variable.constData());
        choice.key.keySource = QStringLiteral("$") + name;
    } else if (parser.isSet(options.keyFile)) {
        const QFileInfo file(parser.value(options.keyFile));
        if (!file.isFile()) {
            return QStringLiteral("no such file: %1").arg(parser.value(options.keyFile));
        }
        // An absolute path still names the same file if the working directory changes later.
        choice.key.keyPath = file.absoluteFilePath();
    } else {
        // Without an explicit source the key is looked for by its ID, starting from the current
        // and home directories. The message below lists the folders for the same two directories.
        const std::optional<QString> found =
            findApiKeyFile(choice.key.keyId, QDir::currentPath(), QDir::homePath());
        if (!found) {
            return QStringLiteral("%1 is in none of %2; give --api-key-file or --api-key-env")
                .arg(apiKeyFileName(choice.key.keyId),
                     apiKeySearchFolders(QDir::currentPath(), QDir::homePath()).join(QStringLiteral(", ")));
        }
        choice.key.keyPath = *found;
    }
    if (parser.isSet(options.apiUrl)) {
        const QUrl url(parser.value(options.apiUrl), QUrl::StrictMode);
        const bool https = url.scheme() == QLatin1String("https");
        const bool localHttp = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
        if (!url.isValid() || url.host().isEmpty() || (!https && !localHttp)) {
            return QStringLiteral("--api-url must be an https address (http only to this computer): %1")
                .arg(parser.value(options.apiUrl));
        }
        choice.apiUrl = url;
    }
    return choice;
}

QString cli::apiKeyHelp() {
    return QStringLiteral(
        "Making an API key: in App Store Connect open Users and Access > Integrations > App Store Connect\n"
        "API. A team key is made there by an Admin (Team Keys, \"+\"); give it the App Manager or Admin\n"
        "role, and note the issuer ID shown above the list. An individual key is made on your own user\n"
        "page (Users and Access > your name > Individual API Key) and has no issuer ID. Note the key ID\n"
        "and download the key (AuthKey_KEY_ID.p8): it can be downloaded once only. Keep it private; a\n"
        "key that leaks is revoked in the same place.");
}
