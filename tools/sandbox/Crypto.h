#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sandbox::detail {

std::string md5Raw(std::string_view bytes);
std::string toHex(std::string_view raw);
// SHA-256 of a whole file in lower-case hex, read piece by piece; empty when it cannot be read.
std::string sha256OfFile(const std::string& path, std::int64_t* size);
std::string randomHex(int bytes);
std::string newUuid(); // lower-case version-4 UUID
std::string gzip(std::string_view bytes);

// A self-signed certificate for 127.0.0.1 and localhost with its key, made fresh for each server.
struct Certificate {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    std::string pem;
    Certificate() = default;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate();
};
void makeLoopbackCertificate(Certificate& out);

// An App Store Connect API key pair: a P-256 private key in PKCS#8 PEM (the .p8 form) and its public half.
struct ApiKeyPair {
    std::string privatePem;
    std::string publicPem;
};
ApiKeyPair makeApiKeyPair();
// The pair of a .p8 given as PEM text; throws std::runtime_error when it is not a P-256 private key.
ApiKeyPair apiKeyPairFromPem(const std::string& privatePem);
// Checks a JWS ES256 signature (raw r‖s, 64 bytes) of `input` with the public key; `why` says what failed.
bool verifyEs256(const std::string& publicPem, std::string_view input, std::string_view signature,
                 std::string& why);
std::string base64UrlDecode(std::string_view text, bool& ok);

} // namespace sandbox::detail
