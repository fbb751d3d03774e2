#pragma once

#include "core/errors/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace signing {

// A key, request, certificate or .p12 that OpenSSL could not make or read. The text says what failed,
// never a key's or a password's content.
class SigningError : public Error {
public:
    explicit SigningError(const QString& message)
        : Error(message) {}
};

// The private half of a code-signing certificate: RSA 2048, the only kind Apple takes for development
// and distribution certificates. Made on this machine and held in memory; it leaves it only inside a
// .p12 the user saves.
class SigningKey {
public:
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    static SigningKey generate();
    // The key of a .p12 (any of the formats OpenSSL reads, the legacy ones included), with its
    // certificate; throws SigningError when the password is wrong or the file holds no key.
    static std::pair<SigningKey, QByteArray> fromP12(const QByteArray& p12, const QByteArray& password);

    // A PKCS#10 certificate signing request for this key, signed with SHA-256, in DER. The subject's
    // fields are the user's to choose: Apple sets the certificate's subject from the account.
    QByteArray certificateRequest(const QString& commonName, const QString& email) const;
    // Whether the DER certificate carries this key's public half.
    bool matches(const QByteArray& certificateDer) const;

    struct Key;
    const Key& key() const { return *key_; }

private:
    explicit SigningKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

// The PEM text of a DER certificate request, as the certificate's create request carries it.
QByteArray certificateRequestPem(const QByteArray& der);

// How a .p12 is encrypted. `legacy`: key and certificates under PBE-SHA1-3DES with an HMAC-SHA-1 MAC
// (2048 iterations), which macOS Keychain and every build service read. `aes`: PBES2 AES-256-CBC with
// an HMAC-SHA-256 MAC, OpenSSL 3's own default, which older macOS refuses ("MAC verification failed").
enum class P12Format { legacy, aes };

// The .p12 bytes of a key, its certificate and the chain above it (intermediates, DER), under
// `password` (which must not be empty: macOS refuses .p12 files without one). `friendlyName` is the
// name Keychain shows. The bytes are read back once before they are handed out.
QByteArray makeP12(const SigningKey& key, const QByteArray& certificateDer, const QList<QByteArray>& chainDer,
                   const QByteArray& password, P12Format format, const QString& friendlyName);

// What a certificate says of itself.
struct CertificateFacts {
    QString commonName;
    QString organizationalUnit; // Apple's code-signing certificates carry the team id here
    QString organization;
    QString issuerCommonName;
    QString serialNumber; // upper-case hex, as the API lists it
    QDateTime notBefore;
    QDateTime notAfter;
    QString caIssuersUrl; // where the issuer's certificate is published (Authority Information Access)
};
std::optional<CertificateFacts> readCertificate(const QByteArray& der);

// Whether `issuerDer`'s key signed `certificateDer` and its subject is the certificate's issuer.
bool issuedBy(const QByteArray& certificateDer, const QByteArray& issuerDer);

} // namespace signing
