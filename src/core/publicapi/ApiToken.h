#pragma once

#include "core/errors/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Clock;
class Translations;

// Who an App Store Connect API key belongs to: a team key names its issuer, an individual key none.
struct ApiKeyIdentity {
    QString keyId;
    std::optional<QString> issuerId; // absent for an individual key

    bool individual() const { return !issuerId.has_value(); }
};

// A key file that cannot be read or holds no P-256 private key. The text names the file and the
// problem, never the key's content.
class ApiKeyError : public Error {
public:
    explicit ApiKeyError(const QString& message)
        : Error(message) {}
};

// The private half of an API key (a PKCS#8 PEM P-256 key, as App Store Connect hands it out), held
// only in memory.
class ApiSigningKey {
public:
    ~ApiSigningKey();
    ApiSigningKey(ApiSigningKey&&) noexcept;
    ApiSigningKey& operator=(ApiSigningKey&&) noexcept;

    // `source` names the key (its file or variable) in the messages of ApiKeyError; `catalogue` gives
    // their words.
    static ApiSigningKey fromPem(const QByteArray& pem, const QString& source, const Translations& catalogue);
    static ApiSigningKey fromFile(const QString& path, const Translations& catalogue);

    // ES256 over `input`: the raw 64-byte r‖s of JWS, not DER.
    QByteArray sign(const QByteArray& input) const;

private:
    struct Key;
    explicit ApiSigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

// How long a token lives and when a new one is made. Apple refuses tokens that live longer than 20
// minutes; `iat` is set back by the skew allowance so that a server whose clock is a little behind
// ours still takes the token, and the lifetime is counted from that earlier `iat`.
struct ApiTokenPolicy {
    std::chrono::seconds lifetime{19 * 60};
    std::chrono::seconds skewAllowance{60};
    // A token is replaced once less than this is left of it.
    std::chrono::seconds renewBefore{5 * 60};
};

// Makes the Bearer tokens of one run: each request asks for one; the same token is handed out until
// shortly before it expires, so long transfers and waits get fresh ones as they go.
class ApiTokenSource {
public:
    ApiTokenSource(ApiKeyIdentity identity, ApiSigningKey key, const Clock& clock,
                   ApiTokenPolicy policy = {});

    // The current token, renewed first when it is close to its end.
    QByteArray token();
    // A new token now, whatever the state of the current one.
    QByteArray renew();
    // Whether the current token was made by the last call (no request has used it before).
    bool fresh() const { return uses_ <= 1; }
    int tokensMade() const { return made_; }
    const ApiKeyIdentity& identity() const { return identity_; }

private:
    ApiKeyIdentity identity_;
    ApiSigningKey key_;
    const Clock& clock_;
    ApiTokenPolicy policy_;
    QByteArray current_;
    QDateTime expires_;
    int made_ = 0;
    int uses_ = 0;
};

// Overwrites a secret's bytes where they lie, so that every copy sharing them (Qt's copies share
// until one is changed) is wiped too, then empties `bytes`.
void wipeSharedBytes(QByteArray& bytes);

// The signed JSON Web Token for `identity`, issued at `issuedAt`, expiring at `expiresAt`.
QByteArray makeApiToken(const ApiKeyIdentity& identity, const ApiSigningKey& key, const QDateTime& issuedAt,
                        const QDateTime& expiresAt);
