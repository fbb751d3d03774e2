/*
 * Wraps OpenSSL so that callers pass and receive only DER or .p12 bytes and Qt types. A key comes
 * from generate or fromP12, signs a request, is compared with a certificate by matches, and leaves
 * through makeP12, which calls fromP12 on its own result. Functions that must produce something
 * throw SigningError; the certificate readers answer an unreadable certificate with null, nullopt
 * or false. OpenSSL's error queue is shared by the calls of a thread, so code that swallows a
 * failure clears it: otherwise a later message could quote the wrong reason.
 */
#include "core/signing/SigningKey.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QTimeZone>

namespace signing {

namespace {

// unique_ptr skips the deleter for null, so the result of a failed OpenSSL call can be wrapped
// first and tested afterwards.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using Cert = Owned<X509, X509_free>;
using Request = Owned<X509_REQ, X509_REQ_free>;
using P12 = Owned<PKCS12, PKCS12_free>;
using Bignum = Owned<BIGNUM, BN_free>;

// Frees the certificates along with the stack, so whatever is pushed must belong to the stack
// alone.
void freeCertStack(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
using CertStack = Owned<STACK_OF(X509), freeCertStack>;

void freeInfoAccess(AUTHORITY_INFO_ACCESS* access) {
    AUTHORITY_INFO_ACCESS_free(access);
}

// OpenSSL's reason for the last failure, so that a message says more than "failed".
QString opensslReason() {
    // Takes the newest entry, then drops the whole queue, older entries included.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return QStringLiteral("unknown reason");
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// Call it straight after the failed OpenSSL call: another call in between could change the queue
// the reason is read from.
[[noreturn]] void fail(const QString& what) {
    throw SigningError(what + QStringLiteral(" (") + opensslReason() + QLatin1Char(')'));
}

Cert certificateOf(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    Cert cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    // d2i_X509 moves `bytes` past what it parsed, so this refuses trailing data: with a 1000-byte
    // certificate in 1001 bytes, parsing stops at 1000 and the answer is null.
    if (!cert || bytes != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return cert;
}

QByteArray derOf(X509* cert) {
    unsigned char* out = nullptr;
    // With `out` null, OpenSSL allocates the buffer itself; the bytes are copied before
    // OPENSSL_free releases it.
    const int length = i2d_X509(cert, &out);
    if (length <= 0) {
        fail(QStringLiteral("the certificate cannot be written"));
    }
    QByteArray der(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return der;
}

QString utf8Text(const ASN1_STRING* value) {
    unsigned char* out = nullptr;
    const int length = ASN1_STRING_to_UTF8(&out, value);
    if (length < 0) {
        ERR_clear_error();
        return {};
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return text;
}

QString nameEntry(const X509_NAME* name, int nid) {
    // -1 starts the search before the first entry, so when a name repeats a field the first one
    // counts. The entry still belongs to `name` and is not freed here.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    return utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

QDateTime timeOf(const ASN1_TIME* time) {
    struct tm parts = {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January
    // 2025.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc());
}

// Reading a .p12 that Keychain Access exported (RC2-40 certificates) needs OpenSSL's legacy provider;
// the default one stays loaded beside it.
bool loadLegacyProvider() {
    // Kept for the process's life: OpenSSL unloads providers at exit.
    static OSSL_PROVIDER* const defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, hence
    // the explicit load of both. The statics make this happen once per process.
    static OSSL_PROVIDER* const legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
    return defaultProvider != nullptr && legacyProvider != nullptr;
}

} // namespace

// Defined here and only declared in the header, which keeps OpenSSL's headers out of the files
// that include it.
struct SigningKey::Key {
    Owned<EVP_PKEY, EVP_PKEY_free> pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key)
    : key_(std::move(key)) {}
// The destructor and moves are defaulted here because unique_ptr can delete a Key only where its
// type is complete. A moved-from SigningKey holds null, and key() must not be called on it.
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey SigningKey::generate() {
    auto key = std::make_unique<Key>();
    key->pkey.reset(EVP_RSA_gen(2048));
    if (!key->pkey) {
        fail(QStringLiteral("no RSA key could be made"));
    }
    return SigningKey(std::move(key));
}

std::pair<SigningKey, QByteArray> SigningKey::fromP12(const QByteArray& p12, const QByteArray& password) {
    // The result is ignored on purpose: without the legacy provider, files with current ciphers
    // still open, and the others fail below with OpenSSL's reason.
    loadLegacyProvider();
    Bio in(BIO_new_mem_buf(p12.constData(), static_cast<int>(p12.size())));
    P12 parsed(in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr);
    if (!parsed) {
        fail(QStringLiteral("the file is no PKCS#12 (.p12) file"));
    }
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(parsed.get(), password.constData(), &pkey, &cert, &ca) != 1) {
        fail(QStringLiteral("the .p12 cannot be opened with this password"));
    }
    // PKCS12_parse hands over ownership of all three results. The extra certificates are not
    // returned, only freed.
    const CertStack chain(ca);
    const Cert owned(cert);
    auto key = std::make_unique<Key>();
    key->pkey.reset(pkey);
    // Parsing also succeeds for a file that lacks the key or its certificate, so both are tested.
    // OpenSSL has no reason to report then, hence no fail().
    if (!key->pkey || !owned) {
        throw SigningError(QStringLiteral("the .p12 holds no private key with its certificate"));
    }
    return {SigningKey(std::move(key)), derOf(owned.get())};
}

QByteArray SigningKey::certificateRequest(const QString& commonName, const QString& email) const {
    Request request(X509_REQ_new());
    // The version field counts from zero: 0 means version 1.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1) {
        fail(QStringLiteral("no certificate request could be made"));
    }
    // Borrowed from the request: entries added to it change the request in place, and it must not
    // be freed.
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    const auto add = [subject](const char* field, const QString& value) {
        // An empty value leaves its field out. OpenSSL limits the lengths: a common name of 65
        // characters is refused and throws.
        if (value.isEmpty()) {
            return;
        }
        const QByteArray utf8 = value.toUtf8();
        if (X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(utf8.constData()),
                                       static_cast<int>(utf8.size()), -1, 0) != 1) {
            fail(QStringLiteral("the request's subject cannot hold %1").arg(value));
        }
    };
    add("emailAddress", email);
    add("CN", commonName);
    // The signature covers the subject and the public key, so both must be set before signing.
    // X509_REQ_sign returns the signature's length, not 1, on success.
    if (X509_REQ_set_pubkey(request.get(), key_->pkey.get()) != 1 ||
        X509_REQ_sign(request.get(), key_->pkey.get(), EVP_sha256()) <= 0) {
        fail(QStringLiteral("the certificate request cannot be signed"));
    }
    unsigned char* out = nullptr;
    const int length = i2d_X509_REQ(request.get(), &out);
    if (length <= 0) {
        fail(QStringLiteral("the certificate request cannot be written"));
    }
    QByteArray der(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return der;
}

bool SigningKey::matches(const QByteArray& certificateDer) const {
    const Cert cert = certificateOf(certificateDer);
    // EVP_PKEY_eq can also return negative values, which a plain truth test would take for a
    // match.
    return cert && EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key_->pkey.get()) == 1;
}

QByteArray certificateRequestPem(const QByteArray& der) {
    QByteArray pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
    const QByteArray base64 = der.toBase64();
    // PEM lines hold 64 characters; mid() shortens the last one, so 100 characters give lines of
    // 64 and 36.
    for (qsizetype at = 0; at < base64.size(); at += 64) {
        pem += base64.mid(at, 64) + '\n';
    }
    return pem + "-----END CERTIFICATE REQUEST-----\n";
}

QByteArray makeP12(const SigningKey& key, const QByteArray& certificateDer, const QList<QByteArray>& chainDer,
                   const QByteArray& password, P12Format format, const QString& friendlyName) {
    if (password.isEmpty()) {
        throw SigningError(QStringLiteral("a .p12 needs a password"));
    }
    const Cert cert = certificateOf(certificateDer);
    if (!cert) {
        throw SigningError(QStringLiteral("the certificate cannot be read"));
    }
    if (!key.matches(certificateDer)) {
        throw SigningError(QStringLiteral("the certificate is not the key's"));
    }
    CertStack chain(sk_X509_new_null());
    for (const QByteArray& der : chainDer) {
        Cert link = certificateOf(der);
        // The push stores the pointer without taking a reference. `link` keeps ownership until the
        // push has succeeded, then releases it, so the certificate is freed exactly once on either
        // path.
        if (!link || sk_X509_push(chain.get(), link.get()) <= 0) {
            throw SigningError(QStringLiteral("a certificate of the chain cannot be read"));
        }
        link.release();
    }
    const bool legacy = format == P12Format::legacy;
    const int cipher = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const QByteArray name = friendlyName.toUtf8();
    // The MAC is set apart: PKCS12_create would pick OpenSSL 3's SHA-256 one, which macOS refuses.
    P12 p12(PKCS12_create(password.constData(), name.isEmpty() ? nullptr : name.constData(),
                          key.key().pkey.get(), cert.get(), chain.get(), cipher, cipher, PKCS12_DEFAULT_ITER,
                          -1, 0));
    // The -1 before the last argument above makes PKCS12_create leave the MAC out, so this call
    // adds the only one. The null salt has OpenSSL generate a random one.
    if (!p12 || PKCS12_set_mac(p12.get(), password.constData(), -1, nullptr, 0, PKCS12_DEFAULT_ITER,
                               legacy ? EVP_sha1() : EVP_sha256()) != 1) {
        fail(QStringLiteral("the .p12 cannot be made"));
    }
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || i2d_PKCS12_bio(out.get(), p12.get()) != 1) {
        fail(QStringLiteral("the .p12 cannot be written"));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // `data` points into the memory BIO, so the bytes are copied while `out` still lives.
    QByteArray bytes(data, length);
    // Read back before anyone relies on it.
    const auto [readKey, readCert] = SigningKey::fromP12(bytes, password);
    // fromP12 already throws if the password fails; this adds that the same certificate and its
    // key came back.
    if (readCert != certificateDer || !readKey.matches(certificateDer)) {
        throw SigningError(QStringLiteral("the .p12 made does not read back as written"));
    }
    return bytes;
}

std::optional<CertificateFacts> readCertificate(const QByteArray& der) {
    const Cert cert = certificateOf(der);
    if (!cert) {
        return std::nullopt;
    }
    CertificateFacts facts;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    facts.commonName = nameEntry(subject, NID_commonName);
    facts.organizationalUnit = nameEntry(subject, NID_organizationalUnitName);
    facts.organization = nameEntry(subject, NID_organizationName);
    facts.issuerCommonName = nameEntry(X509_get_issuer_name(cert.get()), NID_commonName);
    // BN_bn2hex writes whole bytes, so 10 becomes "0A", with its leading zero.
    if (const Bignum serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)); serial) {
        char* hex = BN_bn2hex(serial.get());
        facts.serialNumber = QString::fromLatin1(hex);
        OPENSSL_free(hex);
    }
    facts.notBefore = timeOf(X509_get0_notBefore(cert.get()));
    facts.notAfter = timeOf(X509_get0_notAfter(cert.get()));
    const Owned<AUTHORITY_INFO_ACCESS, freeInfoAccess> access(
        static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert.get(), NID_info_access, nullptr, nullptr)));
    // `access` is null when the certificate lacks the extension, and the address then stays empty.
    for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        // The location is a union, so its type must be tested before the URI is read. Entries of
        // other methods, such as OCSP, are skipped.
        if (OBJ_obj2nid(entry->method) == NID_ad_ca_issuers && entry->location->type == GEN_URI) {
            facts.caIssuersUrl = utf8Text(entry->location->d.uniformResourceIdentifier);
            break;
        }
    }
    // A field that could not be read stays empty; its error must not linger in the queue.
    ERR_clear_error();
    return facts;
}

bool issuedBy(const QByteArray& certificateDer, const QByteArray& issuerDer) {
    const Cert cert = certificateOf(certificateDer);
    const Cert issuer = certificateOf(issuerDer);
    // X509_check_issued compares names and extensions but not the signature, which X509_verify
    // then checks with the issuer's key. Validity dates play no part, and only this one link is
    // tested.
    const bool issued = cert && issuer && X509_check_issued(issuer.get(), cert.get()) == X509_V_OK &&
                        X509_verify(cert.get(), X509_get0_pubkey(issuer.get())) == 1;
    ERR_clear_error();
    return issued;
}

} // namespace signing
