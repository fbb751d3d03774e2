/*
 * Turns an App Store Connect key into signed bearer tokens. fromFile reads the PEM text and hands
 * it to fromPem, which accepts nothing but a P-256 private key, so sign can count on the size of
 * its numbers. ApiTokenSource::token hands out a cached token until too little of its life is
 * left; renew then has makeApiToken build the claims and sign them. The cached token, its expiry
 * and its use count belong together and no lock guards them, so calls on one source must not
 * overlap.
 */
#include "core/publicapi/ApiToken.h"

#include "core/i18n/Translations.h"
#include "core/net/Json.h"
#include "core/platform/Clock.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

namespace {

// P-256 works with 256-bit numbers, so r and s take 32 bytes each and a signature 64.
constexpr int kCoordinateBytes = 32;
// A .p8 is about 250 bytes; anything far larger is not a key.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

// An encrypted key would make OpenSSL ask for a pass phrase on the terminal; refuse instead.
int noPassphrase(char*, int, int, void*) {
    // A negative length makes the PEM reader give up, so fromPem sees a null key and reports it as
    // invalid.
    return -1;
}

// JWS uses the URL alphabet without padding: the bytes FB FF give "-_8", where plain Base64 gives
// "+/8=".
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

} // namespace

struct ApiSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

ApiSigningKey::ApiSigningKey(std::unique_ptr<Key> key)
    : key_(std::move(key)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Key.
ApiSigningKey::~ApiSigningKey() = default;
// A moved-from object has a null key_, which sign would dereference; only the new owner may sign.
ApiSigningKey::ApiSigningKey(ApiSigningKey&&) noexcept = default;
ApiSigningKey& ApiSigningKey::operator=(ApiSigningKey&&) noexcept = default;

ApiSigningKey ApiSigningKey::fromPem(const QByteArray& pem, const QString& source,
                                     const Translations& catalogue) {
    const auto invalid = [&] {
        return ApiKeyError(catalogue.translate(QStringLiteral("api_key_invalid")) + QLatin1Char(' ') +
                           source);
    };
    // The BIO reads straight from pem's buffer without copying it, so pem must stay alive until
    // the key is parsed.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio) {
        throw invalid();
    }
    // The owner exists before the key is read, so each throw below also frees the EVP_PKEY.
    auto key = std::make_unique<Key>();
    key->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    if (!key->pkey || EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_EC) {
        throw invalid();
    }
    char group[64] = {};
    std::size_t groupLength = 0;
    // prime256v1 is OpenSSL's name for P-256. Other EC keys get this far too; a P-384 key, for
    // example, has 48-byte numbers and cannot make an ES256 signature.
    if (EVP_PKEY_get_utf8_string_param(key->pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &groupLength) != 1 ||
        std::strcmp(group, "prime256v1") != 0) {
        throw invalid();
    }
    return ApiSigningKey(std::move(key));
}

void wipeSharedBytes(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        // Through the shared buffer on purpose: data() would detach and wipe a copy only.
        OPENSSL_cleanse(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
    // Drops this handle only. Copies that shared the buffer keep their length but now read as
    // zeros.
    bytes.clear();
}

ApiSigningKey ApiSigningKey::fromFile(const QString& path, const Translations& catalogue) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ApiKeyError(catalogue.translate(QStringLiteral("api_key_unreadable")) + QLatin1Char(' ') +
                          path + QStringLiteral(" (") + file.errorString() + QLatin1Char(')'));
    }
    // A longer file is cut off here without an error of its own; whether the part read holds a key
    // is left to fromPem.
    const QByteArray pem = file.read(kMaxKeyFileBytes);
    return fromPem(pem, path, catalogue);
}

QByteArray ApiSigningKey::sign(const QByteArray& input) const {
    MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &derLength,
                       reinterpret_cast<const unsigned char*>(input.constData()),
                       static_cast<std::size_t>(input.size())) != 1) {
        throw GeneralError(QStringLiteral("ES256 signing failed"));
    }
    // The first call gave only an upper bound. The second sets derLength to the bytes really
    // written, which may be fewer, so the parser gets derLength and not der.size().
    QByteArray der(static_cast<qsizetype>(derLength), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &derLength,
                       reinterpret_cast<const unsigned char*>(input.constData()),
                       static_cast<std::size_t>(input.size())) != 1) {
        throw GeneralError(QStringLiteral("ES256 signing failed"));
    }
    // OpenSSL writes the ASN.1 SEQUENCE of r and s; JWS wants both as fixed-width big-endian numbers.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    SigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!signature) {
        throw GeneralError(QStringLiteral("ES256 signing gave no ECDSA signature"));
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s still belong to signature and must not be freed here.
    ECDSA_SIG_get0(signature.get(), &r, &s);
    QByteArray raw(2 * kCoordinateBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // Small numbers are padded with leading zeros: a 31-byte r becomes 00 followed by its 31
    // bytes. Without this, s would not start at byte 32.
    if (BN_bn2binpad(r, out, kCoordinateBytes) != kCoordinateBytes ||
        BN_bn2binpad(s, out + kCoordinateBytes, kCoordinateBytes) != kCoordinateBytes) {
        throw GeneralError(QStringLiteral("ES256 signature does not fit 64 bytes"));
    }
    return raw;
}

QByteArray makeApiToken(const ApiKeyIdentity& identity, const ApiSigningKey& key, const QDateTime& issuedAt,
                        const QDateTime& expiresAt) {
    Json header = Json::object();
    header["alg"] = "ES256";
    header["kid"] = toStd(identity.keyId);
    header["typ"] = "JWT";
    Json claims = Json::object();
    if (identity.issuerId) {
        claims["iss"] = toStd(*identity.issuerId);
    } else {
        claims["sub"] = "user";
    }
    claims["iat"] = issuedAt.toSecsSinceEpoch();
    claims["exp"] = expiresAt.toSecsSinceEpoch();
    claims["aud"] = "appstoreconnect-v1";
    // The signature covers exactly these characters, so the same text goes into the token and the
    // JSON is not written a second time.
    const QByteArray input = base64Url(compactJson(header)) + '.' + base64Url(compactJson(claims));
    return input + '.' + base64Url(key.sign(input));
}

ApiTokenSource::ApiTokenSource(ApiKeyIdentity identity, ApiSigningKey key, const Clock& clock,
                               ApiTokenPolicy policy)
    : identity_(std::move(identity))
    , key_(std::move(key))
    , clock_(clock)
    , policy_(policy) {}

QByteArray ApiTokenSource::token() {
    // An expired token gives a negative rest and is renewed as well. With the default policy a
    // token made at T expires at T+1080 s, is still handed out at T+780 with 300 s left, and is
    // replaced a second later.
    if (current_.isEmpty() || clock_.now().secsTo(expires_) < policy_.renewBefore.count()) {
        return renew();
    }
    ++uses_;
    return current_;
}

QByteArray ApiTokenSource::renew() {
    const QDateTime now = clock_.now();
    // Whole seconds: the claims carry no fractions, and the lifetime must not round up past the limit.
    const QDateTime issued =
        QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() - policy_.skewAllowance.count(), Qt::UTC);
    expires_ = issued.addSecs(policy_.lifetime.count());
    current_ = makeApiToken(identity_, key_, issued, expires_);
    ++made_;
    // The caller of renew counts as the first user, so fresh() stays true until token() hands the
    // same token out again.
    uses_ = 1;
    return current_;
}
