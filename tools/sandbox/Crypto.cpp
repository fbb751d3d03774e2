/*
 * Hashes, random ids, gzip, a self-signed loopback certificate and ES256 keys, built on OpenSSL
 * and zlib. Digests and random bytes come as raw bytes, and toHex turns them into text; newUuid
 * reshapes the output of randomHex. Keys pass between the functions as PEM text, so verifyEs256
 * parses the public half again on each call. The functions that make keys or certificates throw
 * std::runtime_error, while verifyEs256 and base64UrlDecode report bad input through a bool and an
 * out parameter.
 */
#include "Crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sandbox::detail {

namespace {

// Returns raw bytes, which may include NUL, so the string is built with an explicit length: 16 for
// MD5, not the whole EVP_MAX_MD_SIZE buffer.
std::string digest(const EVP_MD* md, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("certificate: ") + what);
    }
}

} // namespace

std::string md5Raw(std::string_view bytes) {
    return digest(EVP_md5(), bytes);
}

std::string toHex(std::string_view raw) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    // The loop variable must be unsigned: where char is signed, 0xAF would be negative and index
    // outside the digits. As unsigned it gives 10 and 15, hence "af".
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0f];
    }
    return hex;
}

// An empty file still hashes to 64 hex digits, so an empty result means the file could not be
// opened; *size is left untouched then. A null size is allowed.
std::string sha256OfFile(const std::string& path, std::int64_t* size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and sets the stream's fail state, yet its bytes still
        // count. A 2.5 MiB file arrives as 1, 1 and 0.5 MiB, and only then does the loop stop.
        const auto got = in.gcount();
        if (got > 0) {
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
            total += got;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &length);
    if (size) {
        *size = total;
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(out.data()), length));
}

// The text is twice as long as the byte count: 16 bytes give 32 digits.
std::string randomHex(int bytes) {
    std::vector<unsigned char> raw(static_cast<std::size_t>(bytes));
    if (RAND_bytes(raw.data(), bytes) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return toHex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string newUuid() {
    std::string h = randomHex(16);
    // Digit 12 opens the third group and holds the version; digit 16 opens the fourth and holds
    // the variant. The variant keeps two random bits: 'e' is 14, 14 & 3 is 2, so it becomes 'a'.
    h[12] = '4';
    h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20, 12);
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // 15 is the largest window (32 KiB); adding 16 asks zlib for a gzip header and trailer instead
    // of its own format.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: init failed");
    }
    // Sized for the worst case, so that one deflate call with Z_FINISH can take the whole input;
    // the excess is cut off afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Released before rc is tested, so that the throw below does not leak the zlib state.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("gzip: deflate failed");
    }
    return out;
}

// Both free functions accept null, so a Certificate that was never filled, or only in part, can be
// destroyed too.
Certificate::~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Expects an empty Certificate, as the pointers are overwritten. Key and certificate go into `out`
// as soon as they exist, so its destructor frees them when a later check throws.
void makeLoopbackCertificate(Certificate& out) {
    out.key = EVP_EC_gen("P-256");
    check(out.key != nullptr, "key");
    out.cert = X509_new();
    check(out.cert != nullptr, "x509");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(out.cert, 2);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    // At most 120 bits, or 15 bytes, which stays within the 20 bytes RFC 5280 allows for a serial
    // number.
    BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(out.cert));
    // Valid from one hour ago, which tolerates a clock running slightly behind, until seven days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 7L * 24 * 3600);
    X509_set_pubkey(out.cert, out.key);
    // This points into the certificate itself, so the entries added below change its subject in
    // place.
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("brenlow-sandbox"), -1, -1, 0);
    // The issuer is a copy of the subject, so it must be set after both entries are in.
    X509_set_issuer_name(out.cert, name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject. The "hash" key identifier is computed from the
    // subject's public key, so X509_set_pubkey has to come earlier.
    X509V3_set_ctx(&ctx, out.cert, out.cert, nullptr, nullptr, 0);
    // Self-signed and trusted directly by the client, so it is its own CA as well as the server's leaf.
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},           {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        check(ext != nullptr, "extension");
        X509_add_ext(out.cert, ext, -1);
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(ext);
    }
    // The signature covers all the fields above, so signing comes last. X509_sign returns the
    // signature's size, hence the test for more than zero.
    check(X509_sign(out.cert, out.key, EVP_sha256()) > 0, "sign");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), out.cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied before the BIO goes.
    out.pem.assign(data, static_cast<std::size_t>(length));
}

} // namespace sandbox::detail

namespace sandbox::detail {

namespace {

// The private half is written as PKCS#8 without a cipher or passphrase, so the returned text is
// the plain key.
std::string pemOf(EVP_PKEY* key, bool privateHalf) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const int ok = privateHalf
                       ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) {
        throw std::runtime_error("cannot write an API key as PEM");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// "prime256v1" is OpenSSL's name for P-256. The key type is tested first, so an RSA key is turned
// down before its group is asked for.
bool isP256(EVP_PKEY* key) {
    char group[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1 &&
           std::string(group) == "prime256v1";
}

} // namespace

ApiKeyPair makeApiKeyPair() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("cannot make a P-256 key");
    }
    return {pemOf(key.get(), true), pemOf(key.get(), false)};
}

ApiKeyPair apiKeyPairFromPem(const std::string& privatePem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), BIO_free);
    // The callback refuses to give a passphrase, so an encrypted PEM fails here instead of making
    // OpenSSL prompt on the terminal.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(
            bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr),
        EVP_PKEY_free);
    if (!key || !isP256(key.get())) {
        throw std::runtime_error("not a P-256 private key in PEM");
    }
    // Both halves are written anew from the parsed key, so a key given in the older "EC PRIVATE
    // KEY" form comes back as PKCS#8.
    return {pemOf(key.get(), true), pemOf(key.get(), false)};
}

bool verifyEs256(const std::string& publicPem, std::string_view input, std::string_view signature,
                 std::string& why) {
    if (signature.size() != 64) {
        why = "the signature is " + std::to_string(signature.size()) +
              " bytes, not the 64 bytes of a JWS ES256 signature (r‖s)" +
              (!signature.empty() && signature[0] == '\x30' ? "; it looks DER-encoded" : "");
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
    BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. It is tested last, so on
    // this branch both still belong to us, and BN_free accepts null.
    if (!key || !sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        why = "the sandbox could not set up the verification";
        return false;
    }
    unsigned char* der = nullptr;
    // EVP_DigestVerify expects DER, so the raw r and s are encoded again. A null `der` makes
    // OpenSSL allocate the buffer, which OPENSSL_free releases below.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = derLength > 0 && context &&
                    EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    OPENSSL_free(der);
    if (!ok) {
        why = "the ES256 signature does not verify with the key's public key";
    }
    return ok;
}

std::string base64UrlDecode(std::string_view text, bool& ok) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    // A single character left over after groups of four carries 6 bits, too few for a byte.
    // Decoding still goes on, so callers must test `ok`, not the result; empty text is valid and
    // gives an empty string.
    ok = text.size() % 4 != 1;
    for (const char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) {
            ok = false; // padding or the +/ alphabet
            return {};
        }
        buffer = (buffer << 6) | static_cast<unsigned int>(index);
        bits += 6;
        // "TWE" is 19, 22, 4: after two characters 12 bits are held and the top 8 give 'M', after
        // the third 10 are held and give 'a'. The 2 bits left are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

} // namespace sandbox::detail
