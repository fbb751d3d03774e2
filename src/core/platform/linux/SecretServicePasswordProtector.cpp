/*
 * Encrypts and decrypts passwords with a key kept in the Secret Service. Both seal and open fetch
 * the key through lookUpKey for each call and hold it only in KeyBytes, which wipes it. Only seal
 * may create a key, when the keyring holds no usable one. A sealed value is the nonce, then the
 * ciphertext with its tag, so open needs nothing but that value and the key.
 */
#include "core/platform/linux/SecretServicePasswordProtector.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <utility>

namespace {

constexpr std::size_t keySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Binds every sealed value to its purpose and format version.
constexpr unsigned char associatedData[] = "brenlow password v1";

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "com.tavrik.brenlow.PasswordKey",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Wipes a key copy when it goes out of scope.
struct KeyBytes {
    QByteArray bytes;
    ~KeyBytes() {
        // data() detaches a shared array, and the wipe would then reach only the new copy. Key
        // bytes are therefore moved into and out of this holder rather than copied.
        if (!bytes.isEmpty()) {
            sodium_memzero(bytes.data(), std::size_t(bytes.size()));
        }
    }
};

} // namespace

// sodium_init answers 1 when the library was already initialised, so only a negative result counts
// as failure.
SecretServicePasswordProtector::SecretServicePasswordProtector(QString application)
    : application_(std::move(application))
    , sodiumReady_(sodium_init() >= 0) {}

// Three answers must be kept apart: nullopt means the keyring could not be asked, an empty array
// means it holds no usable key, and anything else is the key of keySize bytes. Taking a failed
// lookup for an absent key would make seal store a new one over the key that opens the existing
// values.
std::optional<QByteArray> SecretServicePasswordProtector::lookUpKey() {
    GError* error = nullptr;
    const QByteArray application = application_.toUtf8();
    gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, &error, "application",
                                                application.constData(), nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    if (stored == nullptr) {
        return QByteArray();
    }
    // The base64 text is as secret as the key, so this copy is wiped as well, while libsecret's
    // own buffer goes back through its matching free function.
    const KeyBytes text{QByteArray(stored)};
    secret_password_free(stored);
    auto key = QByteArray::fromBase64Encoding(text.bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != qsizetype(keySize)) {
        // An item we cannot use is as good as none.
        return QByteArray();
    }
    return std::move(key.decoded);
}

std::optional<QByteArray> SecretServicePasswordProtector::createKey() {
    KeyBytes key{QByteArray(qsizetype(keySize), Qt::Uninitialized)};
    randombytes_buf(key.bytes.data(), keySize);
    // The key is stored as base64 because the keyring call takes a null-terminated string, and
    // random bytes may contain a zero.
    KeyBytes encoded{key.bytes.toBase64()};
    GError* error = nullptr;
    const QByteArray application = application_.toUtf8();
    const gboolean stored = secret_password_store_sync(
        keySchema(), SECRET_COLLECTION_DEFAULT, "Brenlow password key", encoded.bytes.constData(), nullptr,
        &error, "application", application.constData(), nullptr);
    if (error != nullptr) {
        g_error_free(error);
    }
    if (!stored) {
        return std::nullopt;
    }
    // Read back what the keyring holds: another instance may have stored its key in the same moment,
    // and only the one that stays there can open the values later.
    return lookUpKey();
}

std::optional<QByteArray> SecretServicePasswordProtector::seal(const QByteArray& plain) {
    if (!sodiumReady_) {
        return std::nullopt;
    }
    std::optional<QByteArray> found = lookUpKey();
    if (!found) {
        return std::nullopt;
    }
    KeyBytes key{std::move(*found)};
    if (key.bytes.isEmpty()) {
        // An empty answer means the key just stored could not be read back. Sealing with it would
        // yield a value that cannot be opened later, so nothing is sealed.
        std::optional<QByteArray> created = createKey();
        if (!created || created->isEmpty()) {
            return std::nullopt;
        }
        key.bytes = std::move(*created);
    }

    // A password of 10 bytes takes 24 + 10 + 16 = 50 bytes: nonce, ciphertext, tag.
    QByteArray sealed(qsizetype(nonceSize + std::size_t(plain.size()) + tagSize), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, nonceSize);
    unsigned long long cipherSize = 0;
    // The length less one leaves out the string's closing null; open must pass the same bytes or
    // the tag does not match.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + nonceSize, &cipherSize, reinterpret_cast<const unsigned char*>(plain.constData()),
        std::size_t(plain.size()), associatedData, sizeof associatedData - 1, nullptr, nonce,
        reinterpret_cast<const unsigned char*>(key.bytes.constData()));
    sealed.truncate(qsizetype(nonceSize + cipherSize));
    return sealed;
}

std::optional<QByteArray> SecretServicePasswordProtector::open(const QByteArray& sealed) {
    // This length check also keeps the unsigned subtractions below from wrapping around.
    if (!sodiumReady_ || std::size_t(sealed.size()) < nonceSize + tagSize) {
        return std::nullopt;
    }
    std::optional<QByteArray> found = lookUpKey();
    // No key is created here, since a new one could not open a value sealed with another.
    if (!found || found->isEmpty()) {
        return std::nullopt;
    }
    KeyBytes key{std::move(*found)};
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    const std::size_t cipherSize = std::size_t(sealed.size()) - nonceSize;
    QByteArray plain(qsizetype(cipherSize - tagSize), Qt::Uninitialized);
    unsigned long long plainSize = 0;
    // A nonzero result means the tag did not match: another key, changed bytes or other associated
    // data. For a sealed value of 50 bytes, cipherSize is 26 and the plain text 10.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plainSize, nullptr, nonce + nonceSize,
            cipherSize, associatedData, sizeof associatedData - 1, nonce,
            reinterpret_cast<const unsigned char*>(key.bytes.constData())) != 0) {
        return std::nullopt;
    }
    plain.truncate(qsizetype(plainSize));
    return plain;
}

std::unique_ptr<PasswordProtector> createPasswordProtector(const QString& applicationId) {
    return std::make_unique<SecretServicePasswordProtector>(applicationId);
}
