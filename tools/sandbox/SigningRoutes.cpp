// The team's signing assets through the public App Store Connect API: certificates issued from the
// client's own request by a test authority laid out like Apple's (root, intermediate, certificate with
// the team id in the subject's OU), bundle ids and their capabilities, devices, and provisioning
// profiles signed as CMS around a property list, with the limits and refusals App Store Connect gives.

#include "QueryString.h"
#include "SandboxImpl.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>

namespace sandbox {

// ---------------------------------------------------------------- state

namespace signingroutes {

// A deleter without state: the release function is part of the type, so a pointer made with it
// needs no function passed at construction. unique_ptr skips the deleter for a null pointer.
// Release must return void, which is why the BIO alias uses BIO_free_all and not BIO_free, whose
// result is an int.
template <typename T, void (*Release)(T*)> struct Freer {
    void operator()(T* p) const { Release(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// Seconds in a day, 86,400. The 64-bit type makes products such as validDays * kDay come out in 64
// bits even when the other factor is an int.
constexpr std::int64_t kDay = 24 * 60 * 60;
// Counted by POST /certificates for one exact type, leaving out expired ones: with three current
// DISTRIBUTION certificates a fourth is refused, while IOS_DISTRIBUTION has its own count.
// presetCertificate does not consult it.
constexpr int kCertificatesPerType = 3;
// Counted by POST /devices for the platform text of the new device. Disabled devices take up a
// place too, and presetDevice does not consult it.
constexpr int kDevicesPerPlatform = 100;

// The values POST /certificates recognises. Being listed is not enough to be issued: a type for
// which certificatePrefix has no words, such as PASS_TYPE_ID, passes this check and is then
// answered as malformed. The order shows in the refusal text, which joins the whole list.
const std::vector<std::string> kCertificateTypes = {"APPLE_PAY",
                                                    "APPLE_PAY_MERCHANT_IDENTITY",
                                                    "APPLE_PAY_PSP_IDENTITY",
                                                    "APPLE_PAY_RSA",
                                                    "DEVELOPER_ID_KEXT",
                                                    "DEVELOPER_ID_KEXT_G2",
                                                    "DEVELOPER_ID_APPLICATION",
                                                    "DEVELOPER_ID_APPLICATION_G2",
                                                    "DEVELOPMENT",
                                                    "DISTRIBUTION",
                                                    "IDENTITY_ACCESS",
                                                    "IOS_DEVELOPMENT",
                                                    "IOS_DISTRIBUTION",
                                                    "MAC_APP_DISTRIBUTION",
                                                    "MAC_INSTALLER_DISTRIBUTION",
                                                    "MAC_APP_DEVELOPMENT",
                                                    "PASS_TYPE_ID",
                                                    "PASS_TYPE_ID_WITH_NFC"};

// The values POST /bundleIdCapabilities accepts. An accepted type is kept on the bundle id in any
// case, but it changes a profile's entitlements only if capabilityEntitlements has a branch for
// it.
const std::vector<std::string> kCapabilityTypes = {"ICLOUD",
                                                   "IN_APP_PURCHASE",
                                                   "GAME_CENTER",
                                                   "PUSH_NOTIFICATIONS",
                                                   "WALLET",
                                                   "INTER_APP_AUDIO",
                                                   "MAPS",
                                                   "ASSOCIATED_DOMAINS",
                                                   "PERSONAL_VPN",
                                                   "APP_GROUPS",
                                                   "HEALTHKIT",
                                                   "HOMEKIT",
                                                   "WIRELESS_ACCESSORY_CONFIGURATION",
                                                   "APPLE_PAY",
                                                   "DATA_PROTECTION",
                                                   "SIRIKIT",
                                                   "NETWORK_EXTENSIONS",
                                                   "MULTIPATH",
                                                   "HOT_SPOT",
                                                   "NFC_TAG_READING",
                                                   "CLASSKIT",
                                                   "AUTOFILL_CREDENTIAL_PROVIDER",
                                                   "ACCESS_WIFI_INFORMATION",
                                                   "NETWORK_CUSTOM_PROTOCOL",
                                                   "COREMEDIA_HLS_LOW_LATENCY",
                                                   "SYSTEM_EXTENSION_INSTALL",
                                                   "USER_MANAGEMENT",
                                                   "APPLE_ID_AUTH"};

// The values POST /profiles recognises. Only the four that begin with IOS_ lead to a profile; the
// others are known values that the route then answers as malformed.
const std::vector<std::string> kProfileTypes = {
    "IOS_APP_DEVELOPMENT",    "IOS_APP_STORE",          "IOS_APP_ADHOC",    "IOS_APP_INHOUSE",
    "MAC_APP_DEVELOPMENT",    "MAC_APP_STORE",          "MAC_APP_DIRECT",   "TVOS_APP_DEVELOPMENT",
    "TVOS_APP_STORE",         "TVOS_APP_ADHOC",         "TVOS_APP_INHOUSE", "MAC_CATALYST_APP_DEVELOPMENT",
    "MAC_CATALYST_APP_STORE", "MAC_CATALYST_APP_DIRECT"};

// An exact, case-sensitive search. It serves the lists of allowed types as well as the id lists
// inside a profile.
bool among(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) {
        // The separator goes in front of an item once there is text before it, so the list A, B
        // gives "A, B" without a trailing comma, and an empty list gives an empty text.
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Decides two things that must agree with each other: which certificates fit a development
// profile, and the word used when the limit of current certificates is reached.
bool isDevelopmentType(const std::string& type) {
    return type == "DEVELOPMENT" || type == "IOS_DEVELOPMENT" || type == "MAC_APP_DEVELOPMENT";
}

// The words Apple's certificates begin their common name with.
std::string certificatePrefix(const std::string& type) {
    // The comparison is with the whole type, so IOS_DISTRIBUTION does not fall into this branch
    // and gets its own wording below.
    if (type == "DISTRIBUTION") {
        return "Apple Distribution";
    }
    if (type == "IOS_DISTRIBUTION") {
        return "iPhone Distribution";
    }
    if (type == "DEVELOPMENT") {
        return "Apple Development";
    }
    if (type == "IOS_DEVELOPMENT") {
        return "iPhone Developer";
    }
    // An empty result doubles as the sign that POST /certificates does not issue this type. Adding
    // words for a type above therefore also opens the route for it.
    return "";
}

// What is kept of an issued certificate. There is no private key here: for a request it stays with
// the client, and presetCertificate drops the one it makes.
struct Certificate {
    std::string id;
    std::string type;
    std::string name;
    // Upper-case hexadecimal without a prefix, so serial number 4096 is kept as "1000".
    std::string serial;
    // Seconds since 1970, compared with nowSeconds(). A certificate counts as expired from the
    // very second it names, since the checks ask for notAfter > now.
    std::int64_t notAfter = 0;
    // The raw DER bytes, zeros included, so the length must be taken from the string and not from
    // a terminator.
    std::string der;
};

// An App ID. Two of its fields are easily confused: id is the resource id used in paths and
// relationships, while identifier is the reverse-domain text an app carries.
struct BundleId {
    std::string id;
    std::string identifier;
    std::string name;
    std::string platform;
    std::vector<std::string> capabilities; // types, in the order enabled
};

// A registered device. Profiles refer to it by id and write its udid into their signed content.
struct Device {
    std::string id;
    std::string udid;
    std::string name;
    std::string platform;
    // "ENABLED" or "DISABLED", exactly as the API answers it. PATCH refuses other values, and a
    // profile can be made only with enabled devices.
    std::string status = "ENABLED";
    // Kept already formatted by isoDate, so it goes into the answer as it is.
    std::string addedDate;
};

// Refers to its bundle id, certificates and devices by id and not by pointer, because the vectors
// they live in move their elements when they grow or lose one.
struct Profile {
    std::string id;
    std::string name;
    std::string type;
    // Starts as ACTIVE and is set to INVALID by invalidateProfiles. Nothing sets it back, so a
    // client has to create a new profile.
    std::string state = "ACTIVE";
    std::string uuid;
    std::string bundleIdId;
    std::vector<std::string> certificateIds;
    // Empty for App Store and in-house profiles, which POST refuses to make with devices.
    std::vector<std::string> deviceIds;
    std::int64_t created = 0;
    std::int64_t expires = 0;
    std::string content; // the .mobileprovision
};

} // namespace signingroutes

// Everything the signing routes remember: the team, the test authority's keys and certificates,
// and the resources clients or presets have created. It is shared by the routes and the
// SandboxServer methods, so access to it has to happen under the server's mutex. signingStore()
// fills in the authority, which means the store should be reached through that function.
struct SigningStore {
    std::string teamId = "DEMOTEAM01";
    std::string teamName = "Brenlow Demo Team";
    // Three key pairs for three roles: the root signs the intermediate, the intermediate signs
    // client certificates and the profile signer, and the signer signs profiles. The certificates
    // below follow the same order.
    signingroutes::Key rootKey, intermediateKey, signerKey;
    signingroutes::Cert root, intermediate, signer;
    std::string rootDer, intermediateDer;
    // The first certificate issued gets 0x1000, which keeps clear of the serial numbers 1 to 3
    // that the authority's own certificates use.
    long nextSerial = 0x1000;
    // One counter for certificates, bundle ids, devices and profiles. A number is therefore not
    // used twice, even between kinds; the letter in front of an id tells the kind.
    int nextId = 1;
    std::vector<signingroutes::Certificate> certificates;
    std::vector<signingroutes::BundleId> bundleIds;
    std::vector<signingroutes::Device> devices;
    std::vector<signingroutes::Profile> profiles;
};

namespace signingroutes {

using Impl = SandboxServer::Impl;

// Ends the current operation with an exception whose text joins the step that failed and OpenSSL's
// reason. Marked noreturn because callers go on to use the result right after their check.
[[noreturn]] void opensslFailed(const std::string& what) {
    char text[256] = {};
    // ERR_get_error takes the oldest entry of the queue, which tends to be the root cause. The
    // rest is cleared next, or a later failure would report a leftover of this one.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error("signing authority: " + what + ": " + text);
}

// Makes a P-256 key for one of the authority's roles. Client certificates are different: POST
// /certificates accepts RSA keys of 2048 bits only, and presetCertificate makes such a key itself.
Key ecKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        opensslFailed("no key");
    }
    return key;
}

// Turns a certificate into the DER bytes that are stored, served for download and embedded in
// profiles. Throws if OpenSSL cannot encode it, so a caller does not get an empty text for a
// failure.
std::string derOf(X509* cert) {
    // Must start as null: that tells i2d_X509 to allocate the buffer itself. With any other value
    // it would write to that address.
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    if (length <= 0) {
        opensslFailed("a certificate cannot be written");
    }
    // Copied with its explicit length, as DER may contain zero bytes, and before the buffer goes
    // back to OpenSSL.
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

// Builds the PEM text from the stored DER form by parsing it again, so the store needs to keep
// just one form for both download and PEM.
std::string pemOf(const std::string& der) {
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a local one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    Cert cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
    Bio out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, which is released at the end of the function,
    // so the text is copied out on return.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void addEntry(X509_NAME* name, const char* field, const std::string& value) {
    // Position -1 with set 0 appends the value as a new component of its own, so the order of the
    // calls is the order within the name. The explicit size spares OpenSSL from looking for a
    // terminator.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
}

// Adds one extension described in OpenSSL's configuration syntax. Some values are computed from
// the certificates in the context: "hash" needs the subject's public key to be set, and
// "keyid:always" needs the issuer to have a subject key identifier already.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // There is no configuration file behind the values, so the context is marked as having no
    // database to look sections up in.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) {
        opensslFailed("extension " + value);
    }
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate of `subject` for `key`, issued by `issuer` (itself when none) and signed by `issuerKey`.
Cert issue(X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
           std::int64_t notBefore, std::int64_t notAfter, bool authority, const std::string& caIssuers) {
    Cert cert(X509_new());
    // X.509 counts versions from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // With a null last argument the offset is applied to the system's present time, so the wanted
    // time is first turned into a distance from it. For a start 60 seconds ago the offset is -60.
    // The same is done for the end below.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, static_cast<long>(notBefore - std::time(nullptr)),
                     nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, static_cast<long>(notAfter - std::time(nullptr)),
                     nullptr);
    X509_set_subject_name(cert.get(), subject);
    // Without an issuer the subject is written into both places, which together with the signature
    // by its own key makes the root self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    // Has to come before the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);
    // The extension context needs an issuer in every case; for the root that is the certificate
    // under construction.
    X509* signerCert = issuer ? issuer : cert.get();
    // The authority flag separates certificates that may sign others from those at the end of a
    // chain. Marked critical, it has to be honoured by whoever checks the chain.
    addExtension(cert.get(), signerCert, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), signerCert, NID_key_usage,
                 authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(cert.get(), signerCert, NID_subject_key_identifier, "hash");
    // The root gets no authority key identifier, as it has no issuer other than itself. For the
    // others this is the link by which a chain builder finds the right parent.
    if (issuer) {
        addExtension(cert.get(), signerCert, NID_authority_key_identifier, "keyid:always");
    }
    if (!authority) {
        addExtension(cert.get(), signerCert, NID_ext_key_usage, "codeSigning");
    }
    // Tells a client where the issuing certificate can be fetched. Only certificates made by
    // issueCertificate carry it; the authority's own three pass an empty text.
    if (!caIssuers.empty()) {
        addExtension(cert.get(), signerCert, NID_info_access, "caIssuers;URI:" + caIssuers);
    }
    // Must remain the last step: the signature covers all fields and extensions, so a change after
    // it would make the certificate invalid.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) {
        opensslFailed("a certificate cannot be signed");
    }
    return cert;
}

// The date format of the API answers. The fraction is fixed because the input has whole seconds: 0
// gives "1970-01-01T00:00:00.000+0000".
std::string isoDate(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Converts to UTC, which the fixed +0000 in the format promises, and writes into the local
    // structure instead of one shared by the whole process.
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000+0000", &tm);
    return text;
}

// The form an XML property list uses for dates, without a fraction: 0 gives
// "1970-01-01T00:00:00Z". It is kept apart from isoDate because the two readers expect different
// texts.
std::string plistDate(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Encodes without line breaks, for use in JSON answers and in the property list's data elements.
std::string base64(const std::string& bytes) {
    // Three bytes become four characters, rounded up, plus one for the zero byte EVP_EncodeBlock
    // writes at the end. Five bytes need 4 * ((5 + 2) / 3) + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length leaves out the zero byte, so this cuts it off: the 9 of the example
    // become 8. Empty input ends as an empty text.
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
}

// Escapes what would end or break element content; "A & B" becomes "A &amp; B". Quotes stay as
// they are, because the results are placed between tags and not in attributes. Other bytes pass
// through, so UTF-8 is preserved.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A small XML property-list writer for the profile: JSON values stand for the plist's, and strings
// of the form "\x01date:..." and "\x01data:..." for its dates and data.
void writePlist(const Json& value, std::string& out, int depth) {
    // One tab per level. The depth grows by one for each member of a dict or array, so nested
    // values line up below their key.
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    if (value.is_object()) {
        out += indent + "<dict>\n";
        for (const auto& [key, member] : value.items()) {
            out += indent + "\t<key>" + xmlEscaped(key) + "</key>\n";
            writePlist(member, out, depth + 1);
        }
        out += indent + "</dict>\n";
    } else if (value.is_array()) {
        out += indent + "<array>\n";
        for (const Json& member : value) {
            writePlist(member, out, depth + 1);
        }
        out += indent + "</array>\n";
    } else if (value.is_boolean()) {
        out += indent + (value.get<bool>() ? "<true/>\n" : "<false/>\n");
    } else if (value.is_number_integer()) {
        out += indent + "<integer>" + std::to_string(value.get<std::int64_t>()) + "</integer>\n";
    } else {
        // Whatever reaches this point is taken as a text. A null or a fractional number is neither
        // handled above nor convertible here and makes the call throw.
        const std::string text = value.get<std::string>();
        // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
        // written in one piece, the d and a of "date" would become part of the escape. The same
        // goes for the other places that use these markers.
        if (text.rfind("\x01"
                       "date:",
                       0) == 0) {
            // Six characters are dropped: the marker byte and the five of "date:". The rest comes
            // from plistDate and needs no escaping.
            out += indent + "<date>" + text.substr(6) + "</date>\n";
        } else if (text.rfind("\x01"
                              "data:",
                              0) == 0) {
            // Here the text after the marker is raw bytes, which are encoded now and not when the
            // value is put into the tree.
            out += indent + "<data>" + base64(text.substr(6)) + "</data>\n";
        } else {
            out += indent + "<string>" + xmlEscaped(text) + "</string>\n";
        }
    }
}

// Puts the XML header and the plist element around the tree. The result is what gets signed, so
// any change in formatting changes the signed bytes too.
std::string plistOf(const Json& root) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    writePlist(root, out, 0);
    return out + "</plist>\n";
}

// The entitlement each capability puts into a profile, with the value a profile allows.
Json capabilityEntitlements(const std::vector<std::string>& capabilities, bool development) {
    Json entitlements = Json::object();
    // A capability without a branch adds nothing. That holds for IN_APP_PURCHASE and GAME_CENTER,
    // which each new bundle id starts with, so a fresh App ID adds no entitlements to its
    // profiles.
    for (const auto& type : capabilities) {
        if (type == "PUSH_NOTIFICATIONS") {
            // The one value here that depends on the kind of profile: a development profile gets
            // "development", the others "production".
            entitlements["aps-environment"] = development ? "development" : "production";
        } else if (type == "ASSOCIATED_DOMAINS") {
            entitlements["com.apple.developer.associated-domains"] = "*";
        } else if (type == "APP_GROUPS") {
            // BundleId keeps no group names, so the list is present but empty.
            entitlements["com.apple.security.application-groups"] = Json::array();
        } else if (type == "APPLE_ID_AUTH") {
            entitlements["com.apple.developer.applesignin"] = Json::array({"Default"});
        } else if (type == "HEALTHKIT") {
            entitlements["com.apple.developer.healthkit"] = true;
        } else if (type == "HOMEKIT") {
            entitlements["com.apple.developer.homekit"] = true;
        } else if (type == "DATA_PROTECTION") {
            entitlements["com.apple.developer.default-data-protection"] = "NSFileProtectionComplete";
        } else if (type == "NFC_TAG_READING") {
            entitlements["com.apple.developer.nfc.readersession.formats"] = Json::array({"NDEF", "TAG"});
        } else if (type == "ACCESS_WIFI_INFORMATION") {
            entitlements["com.apple.developer.networking.wifi-info"] = true;
        } else if (type == "SIRIKIT") {
            entitlements["com.apple.developer.siri"] = true;
        }
    }
    return entitlements;
}

} // namespace signingroutes

using namespace signingroutes;

// ---------------------------------------------------------------- the authority

SigningStore& Impl::signingStore() {
    // The store and its authority are made on demand, so a server whose signing routes stay unused
    // does not generate keys. The caller must hold the mutex, as two first calls at once would
    // otherwise both build it.
    if (!signing) {
        signing = std::make_shared<SigningStore>();
    }
    SigningStore& s = *signing;
    // The root certificate serves as the mark that the authority exists. It must be built only
    // once: new keys would leave certificates already issued without a matching issuer.
    if (s.root) {
        return s;
    }
    const std::int64_t now = nowSeconds();
    s.rootKey = ecKey();
    X509_NAME* rootName = X509_NAME_new();
    addEntry(rootName, "C", "US");
    addEntry(rootName, "O", "Brenlow Sandbox");
    addEntry(rootName, "OU", "Brenlow Sandbox Certification Authority");
    addEntry(rootName, "CN", "Brenlow Sandbox Root CA");
    // Self-signed, as no issuer is given. The periods are nested: the root starts 3650 days back,
    // the intermediate 1000 and the signer 100, so each certificate starts within the validity of
    // the one above it.
    s.root = issue(rootName, s.rootKey.get(), nullptr, s.rootKey.get(), 1, now - 3650 * kDay,
                   now + 7300 * kDay, true, "");
    // The certificate has its own copy of the name, so the original is released here; the same
    // applies to the names below.
    X509_NAME_free(rootName);

    s.intermediateKey = ecKey();
    X509_NAME* intermediateName = X509_NAME_new();
    addEntry(intermediateName, "C", "US");
    addEntry(intermediateName, "O", "Brenlow Sandbox");
    addEntry(intermediateName, "OU", "G3");
    addEntry(intermediateName, "CN", "Brenlow Sandbox Worldwide Developer Relations Certification Authority");
    // Issued by the root and itself allowed to issue. Later certificates are signed with this key,
    // and the root key is not used again.
    s.intermediate = issue(intermediateName, s.intermediateKey.get(), s.root.get(), s.rootKey.get(), 2,
                           now - 1000 * kDay, now + 3000 * kDay, true, "");
    X509_NAME_free(intermediateName);

    s.signerKey = ecKey();
    X509_NAME* signerName = X509_NAME_new();
    addEntry(signerName, "C", "US");
    addEntry(signerName, "O", "Brenlow Sandbox");
    addEntry(signerName, "CN", "Brenlow Sandbox Provisioning Profile Signing");
    // An end certificate, not an authority: its key signs profiles and nothing else.
    s.signer = issue(signerName, s.signerKey.get(), s.intermediate.get(), s.intermediateKey.get(), 3,
                     now - 100 * kDay, now + 3000 * kDay, false, "");
    X509_NAME_free(signerName);

    // Encoded once and kept, because the downloads, the PEM getters and the certificate's address
    // all refer to the same bytes.
    s.rootDer = derOf(s.root.get());
    s.intermediateDer = derOf(s.intermediate.get());
    // Makes the address that issueCertificate writes into each certificate lead to the
    // intermediate, so a client can complete the chain by following it.
    downloads[std::string(signingIntermediatePath)] =
        Download{s.intermediateDer, {}, DownloadMode::ContentLength};
    downloads[std::string(signingRootPath)] = Download{s.rootDer, {}, DownloadMode::ContentLength};
    return s;
}

// Issues a certificate of `type` for `key`, valid from `notBefore` to `notAfter`; under `mutex`.
static Certificate issueCertificate(Impl& impl, EVP_PKEY* key, const std::string& type,
                                    std::int64_t notBefore, std::int64_t notAfter) {
    // Also builds the authority if this is the first use, so the intermediate and its key exist
    // below.
    SigningStore& s = impl.signingStore();
    Certificate made;
    made.id = "C" + std::to_string(s.nextId++) + detail::randomHex(4);
    made.type = type;
    // Gives for example "Apple Distribution: Brenlow Demo Team (DEMOTEAM01)". certificateJson
    // relies on the ": " in it to find the display name.
    made.name = certificatePrefix(type) + ": " + s.teamName + " (" + s.teamId + ")";
    X509_NAME* subject = X509_NAME_new();
    addEntry(subject, "UID", detail::randomHex(5));
    addEntry(subject, "CN", made.name);
    // The team id belongs in the OU, where clients look for the team of a certificate. It is fixed
    // at this moment, so setSigningTeam has to run before.
    addEntry(subject, "OU", s.teamId);
    addEntry(subject, "O", s.teamName);
    addEntry(subject, "C", "US");
    // Taken before signing, so a serial number is used up even if the signing fails, and is not
    // given out twice.
    const long serial = s.nextSerial++;
    const Cert cert = issue(subject, key, s.intermediate.get(), s.intermediateKey.get(), serial, notBefore,
                            notAfter, false, impl.baseUrl() + std::string(signingIntermediatePath));
    X509_NAME_free(subject);
    char hex[32];
    // The same number in the form the API shows: the first certificate, 0x1000, reads "1000" and
    // the next "1001".
    std::snprintf(hex, sizeof hex, "%lX", serial);
    made.serial = hex;
    made.notAfter = notAfter;
    made.der = derOf(cert.get());
    // The store keeps one copy and the caller gets another, which stays valid when the vector
    // grows or the certificate is deleted.
    s.certificates.push_back(made);
    return made;
}

// Makes the profile's .mobileprovision: its property list signed as CMS (content attached).
static std::string profileContent(Impl& impl, const Profile& profile) {
    SigningStore& s = impl.signingStore();
    // Points into the store's vector and is used only within this call, during which the vector
    // does not change. If no bundle id matches, the texts taken from it are empty.
    const BundleId* bundle = nullptr;
    for (const auto& b : s.bundleIds) {
        if (b.id == profile.bundleIdId) {
            bundle = &b;
        }
    }
    // Looks for the suffix, not the full type, and steers the push environment and get-task-allow.
    const bool development = profile.type.find("_DEVELOPMENT") != std::string::npos;
    Json entitlements = Json::object();
    // The team id and the identifier joined by a dot, such as "DEMOTEAM01.com.example.demo". A
    // client compares this with the app it is about to sign.
    entitlements["application-identifier"] = s.teamId + "." + (bundle ? bundle->identifier : "");
    entitlements["keychain-access-groups"] = Json::array({s.teamId + ".*", "com.apple.token"});
    entitlements["get-task-allow"] = development;
    entitlements["com.apple.developer.team-identifier"] = s.teamId;
    // Set for App Store profiles only, the kind that also serves TestFlight.
    if (profile.type == "IOS_APP_STORE") {
        entitlements["beta-reports-active"] = true;
    }
    const Json granted =
        capabilityEntitlements(bundle ? bundle->capabilities : std::vector<std::string>{}, development);
    // Copied in after the basic entitlements, so on an equal key the capability's value would win.
    for (const auto& [key, value] : granted.items()) {
        entitlements[key] = value;
    }
    Json certificates = Json::array();
    // The outer loop runs over the profile's list, so the certificates appear in the order the
    // client named them.
    for (const auto& id : profile.certificateIds) {
        for (const auto& c : s.certificates) {
            if (c.id == id) {
                // The DER bytes go in raw behind the marker; writePlist encodes them. This tree is
                // written by writePlist and not dumped as JSON, so the bytes need not be valid
                // UTF-8.
                certificates.push_back("\x01"
                                       "data:" +
                                       c.der);
            }
        }
    }
    Json plist = Json::object();
    plist["AppIDName"] = bundle ? bundle->name : "";
    plist["ApplicationIdentifierPrefix"] = Json::array({s.teamId});
    plist["CreationDate"] = "\x01"
                            "date:" +
                            plistDate(profile.created);
    plist["Platform"] = Json::array({"iOS", "xrOS", "visionOS"});
    plist["IsXcodeManaged"] = false;
    plist["DeveloperCertificates"] = certificates;
    plist["Entitlements"] = entitlements;
    plist["ExpirationDate"] = "\x01"
                              "date:" +
                              plistDate(profile.expires);
    plist["Name"] = profile.name;
    // Without devices the key is left out altogether instead of being written as an empty list.
    // For a reader of the profile, an empty list would mean that no device may run the app.
    if (!profile.deviceIds.empty()) {
        Json udids = Json::array();
        for (const auto& id : profile.deviceIds) {
            for (const auto& d : s.devices) {
                if (d.id == id) {
                    udids.push_back(d.udid);
                }
            }
        }
        plist["ProvisionedDevices"] = udids;
    }
    if (profile.type == "IOS_APP_INHOUSE") {
        plist["ProvisionsAllDevices"] = true;
    }
    plist["TeamIdentifier"] = Json::array({s.teamId});
    plist["TeamName"] = s.teamName;
    // Whole days, rounded down: a full year gives 365, and a profile cut short by a certificate
    // with 200 and a half days left gives 200.
    plist["TimeToLive"] = (profile.expires - profile.created) / kDay;
    plist["UUID"] = profile.uuid;
    plist["Version"] = 1;
    const std::string text = plistOf(plist);

    // The BIO reads from the text's own memory without copying, so the text has to outlive it.
    Bio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Carries the intermediate along in the signature, so whoever checks the profile needs to have
    // just the root.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, s.intermediate.get());
    // Without the detached flag the property list is embedded in the result. CMS_BINARY keeps its
    // line ends as they are, where the default would turn them into CRLF. CMS_NOSMIMECAP leaves
    // out an attribute that matters to mail programs only.
    CMS_ContentInfo* cms =
        CMS_sign(s.signer.get(), s.signerKey.get(), chain, in.get(), CMS_BINARY | CMS_NOSMIMECAP);
    // Frees the list but not the certificate in it, which still belongs to the store.
    sk_X509_free(chain);
    if (!cms) {
        opensslFailed("the profile cannot be signed");
    }
    Bio out(BIO_new(BIO_s_mem()));
    // Written as DER; this is the file a client would save as .mobileprovision after decoding the
    // API's base64.
    i2d_CMS_bio(out.get(), cms);
    CMS_ContentInfo_free(cms);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Profiles stop being valid when a certificate of theirs goes or their App ID changes.
static void invalidateProfiles(SigningStore& s, const std::function<bool(const Profile&)>& affected) {
    // Walks all profiles and lets the caller's test choose. Only the state changes: the signed
    // content, the ids and the place in the list remain, so a client still finds the profile and
    // sees why it needs a new one.
    for (auto& p : s.profiles) {
        if (affected(p)) {
            p.state = "INVALID";
        }
    }
}

// ---------------------------------------------------------------- resources as JSON

static Json certificateJson(const Impl& impl, const Certificate& c) {
    // The resource as the API shows it, with the certificate itself in base64. The display name is
    // the part after ": ", so "Apple Distribution: Brenlow Demo Team (DEMOTEAM01)" gives "Brenlow
    // Demo Team (DEMOTEAM01)". The platform is null for types that do not begin with IOS_, since
    // those are not tied to one.
    return Json{
        {"type", "certificates"},
        {"id", c.id},
        {"attributes",
         {{"name", c.name},
          {"certificateType", c.type},
          {"displayName", c.name.substr(c.name.find(": ") + 2)},
          {"serialNumber", c.serial},
          {"platform", c.type.rfind("IOS_", 0) == 0 ? Json("IOS") : Json()},
          {"expirationDate", isoDate(c.notAfter)},
          {"certificateContent", base64(c.der)},
          {"activated", true}}},
        {"links", {{"self", impl.baseUrl() + std::string(publicApiPrefix) + "/v1/certificates/" + c.id}}}};
}

// Takes the store for the team id, which is read at the time of the answer: after setSigningTeam,
// bundle ids made earlier show the new one.
static Json bundleIdJson(const Impl& impl, const SigningStore& s, const BundleId& b) {
    return Json{
        {"type", "bundleIds"},
        {"id", b.id},
        {"attributes",
         {{"name", b.name}, {"platform", b.platform}, {"identifier", b.identifier}, {"seedId", s.teamId}}},
        {"links", {{"self", impl.baseUrl() + std::string(publicApiPrefix) + "/v1/bundleIds/" + b.id}}}};
}

// A capability has no record of its own, so its id is put together from the bundle id's id and the
// type. DELETE builds the same text to find it again, so the two must be changed together.
static Json capabilityJson(const BundleId& b, const std::string& type) {
    return Json{{"type", "bundleIdCapabilities"},
                {"id", b.id + "_" + type},
                {"attributes", {{"capabilityType", type}}}};
}

// Class and model are fixed to an iPhone whatever was registered; only the other attributes come
// from the device.
static Json deviceJson(const Impl& impl, const Device& d) {
    return Json{{"type", "devices"},
                {"id", d.id},
                {"attributes",
                 {{"name", d.name},
                  {"platform", d.platform},
                  {"udid", d.udid},
                  {"deviceClass", "IPHONE"},
                  {"status", d.status},
                  {"model", "iPhone"},
                  {"addedDate", d.addedDate}}},
                {"links", {{"self", impl.baseUrl() + std::string(publicApiPrefix) + "/v1/devices/" + d.id}}}};
}

// The content is attached on request: the list leaves it out, while a single profile and a newly
// created one include it.
static Json profileJson(const Impl& impl, const Profile& p, bool content) {
    Json attributes{{"name", p.name},
                    {"platform", "IOS"},
                    {"profileType", p.type},
                    {"profileState", p.state},
                    {"uuid", p.uuid},
                    {"createdDate", isoDate(p.created)},
                    {"expirationDate", isoDate(p.expires)}};
    if (content) {
        attributes["profileContent"] = base64(p.content);
    }
    // Related resources are given as type and id only. The ids are those from the profile's
    // creation, so a certificate deleted since then is still named.
    Json certificates = Json::array();
    for (const auto& id : p.certificateIds) {
        certificates.push_back(Json{{"type", "certificates"}, {"id", id}});
    }
    Json devices = Json::array();
    for (const auto& id : p.deviceIds) {
        devices.push_back(Json{{"type", "devices"}, {"id", id}});
    }
    return Json{
        {"type", "profiles"},
        {"id", p.id},
        {"attributes", attributes},
        {"relationships",
         {{"bundleId", {{"data", {{"type", "bundleIds"}, {"id", p.bundleIdId}}}}},
          {"certificates", {{"data", certificates}}},
          {"devices", {{"data", devices}}}}},
        {"links", {{"self", impl.baseUrl() + std::string(publicApiPrefix) + "/v1/profiles/" + p.id}}}};
}

// Wraps a list in one page: the total is the number of entries, and the limit shown is a constant.
static Json listOf(const Json& data, const std::string& self) {
    return Json{{"data", data},
                {"links", {{"self", self}}},
                {"meta", {{"paging", {{"total", data.size()}, {"limit", 200}}}}}};
}

// The request's key from "csrContent": PEM text, or bare base64 of the DER form.
static Key requestKey(const std::string& csr, std::string& why) {
    X509_REQ* request = nullptr;
    // The marker line decides which form is tried. A text without it goes down the base64 path, so
    // a damaged PEM header ends in the common message below.
    if (csr.find("-----BEGIN") != std::string::npos) {
        Bio in(BIO_new_mem_buf(csr.data(), static_cast<int>(csr.size())));
        request = PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr);
    } else {
        // Decoding yields at most three bytes for four characters, so a buffer as long as the
        // input is large enough.
        std::string der(csr.size(), '\0');
        std::string compact;
        // Line breaks are removed wherever they stand, because EVP_DecodeBlock does not skip them
        // between groups of four. The cast keeps bytes above 127 from reaching isspace as negative
        // numbers.
        for (char c : csr) {
            if (!std::isspace(static_cast<unsigned char>(c))) {
                compact += c;
            }
        }
        // Gives -1 for characters outside the alphabet or a length that is not a multiple of four.
        // On success the '=' signs are counted as zero bytes, so the length may be up to two too
        // large; that does no harm, as the DER parser stops at the length written in the request
        // itself.
        const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                           reinterpret_cast<const unsigned char*>(compact.data()),
                                           static_cast<int>(compact.size()));
        if (length > 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
            request = d2i_X509_REQ(nullptr, &bytes, length);
        }
    }
    if (!request) {
        // A failed attempt leaves entries in OpenSSL's queue. Cleared here, they cannot turn up as
        // the reason in a later opensslFailed.
        ERR_clear_error();
        why = "csrContent is neither a PEM certificate request nor the base64 of one";
        return nullptr;
    }
    // Gives a reference of its own, so the key remains usable after the request is freed below.
    Key key(X509_REQ_get_pubkey(request));
    // The request is signed with the key it asks a certificate for. Checking this shows that the
    // sender holds the private half and that the request arrived unchanged.
    const bool signatureHolds = key && X509_REQ_verify(request, key.get()) == 1;
    X509_REQ_free(request);
    ERR_clear_error();
    if (!signatureHolds) {
        why = "the certificate request's signature does not hold";
        return nullptr;
    }
    return key;
}

// ---------------------------------------------------------------- routes

bool Impl::handleSigning(const httplib::Request& req, httplib::Response& res, const std::string& path,
                         const Json& body, Problems& p) {
    static const std::vector<std::string> collections = {"/certificates", "/bundleIds",
                                                         "/bundleIdCapabilities", "/devices", "/profiles"};
    // The path must equal a collection or continue it after a slash: "/devices/D7" belongs here,
    // "/devicesX" does not. For foreign paths the function returns false and has touched neither
    // the answer nor the list of problems, so other routes can be tried.
    if (std::none_of(collections.begin(), collections.end(),
                     [&](const std::string& c) { return path == c || path.rfind(c + "/", 0) == 0; })) {
        return false;
    }
    // No lock is taken in this function, although it reads and changes the store, so the caller
    // has to hold the mutex.
    SigningStore& s = signingStore();
    const std::string apiBase = baseUrl() + std::string(publicApiPrefix) + "/v1";
    const auto q = req.target.find('?');
    // Problems with the query are collected in p before a route is chosen, so they also count
    // against routes that take a body.
    const auto params = detail::parseQuery(q == std::string::npos ? "" : req.target.substr(q + 1), p);
    const auto param = [&params](const std::string& name) { return detail::queryValue(params, name); };
    const auto allowOnly = [&](const std::vector<std::string>& allowed) {
        detail::allowOnly(params, allowed, p);
    };
    // For requests a correct client would not send: the collected problems are recorded as
    // violations and then answered. It returns true, as do the helpers built on it, so that a
    // route can answer and finish in one statement.
    const auto fail = [&](int status, const std::string& code, const std::string& title) {
        addViolations(req, p);
        detail::answerApiErrors(res, status, code, title, p);
        return true;
    };
    // What App Store Connect answers to a request that was well formed: no violation.
    const auto refuse = [&](int status, const std::string& code, const std::string& detailText) {
        detail::answerApiErrors(res, status, code, "There is a problem with the request entity",
                                {detailText});
        return true;
    };
    // An unknown id counts as a violation, unlike the refusals above, since a client gets its ids
    // from earlier answers.
    const auto notFound = [&](const std::string& what) {
        p.push_back(what);
        return fail(404, "NOT_FOUND", "The specified resource does not exist");
    };
    const auto malformed = [&] { return fail(409, "ENTITY_ERROR", "The request entity is not valid"); };
    const auto badParameters = [&] {
        return fail(400, "PARAMETER_ERROR.INVALID", "A parameter has an invalid value");
    };
    // Checks the outer shape of a body and returns its attributes, or null with at least one
    // problem in p. Null comes back as soon as p holds anything, including problems from the
    // query, so a pointer that is not null means the request is clean up to here and the required
    // attributes are texts. The pointer leads into the body and lasts as long as it does.
    const auto attributesOf = [&](const std::string& type,
                                  const std::vector<std::string>& required) -> const Json* {
        if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) {
            p.push_back("the body has no \"data\" object");
            return nullptr;
        }
        const Json& data = body["data"];
        if (data.value("type", "") != type) {
            p.push_back("data.type is " + data.value("type", Json()).dump() + ", not \"" + type + "\"");
        }
        if (!data.contains("attributes") || !data["attributes"].is_object()) {
            p.push_back("data has no attributes");
            return nullptr;
        }
        for (const auto& name : required) {
            if (!data["attributes"].contains(name) || !data["attributes"][name].is_string()) {
                p.push_back("data.attributes." + name + " is missing or not a text");
            }
        }
        return p.empty() ? &data["attributes"] : nullptr;
    };
    // Reads the id of a required link to one resource. The type is compared as well, so an id of
    // the wrong kind is caught before it is searched for.
    const auto linkedId = [&](const Json& data, const std::string& name,
                              const std::string& type) -> std::string {
        // Each step falls back to an empty value, so a missing relationships object, name or data
        // all end as null and are reported by one check.
        const Json link =
            data.value("relationships", Json::object()).value(name, Json::object()).value("data", Json());
        if (!link.is_object() || link.value("type", "") != type || !link.value("id", Json()).is_string()) {
            p.push_back("data.relationships." + name + ".data is " + link.dump() + ", not {\"type\":\"" +
                        type + "\",\"id\":ID}");
            return {};
        }
        return link["id"];
    };
    const auto linkedIds = [&](const Json& data, const std::string& name, const std::string& type) {
        std::vector<std::string> ids;
        const Json link =
            data.value("relationships", Json::object()).value(name, Json::object()).value("data", Json());
        // A missing list is no problem here and gives no ids. Whether that is acceptable depends
        // on the profile type, which the route decides.
        if (link.is_null()) {
            return ids;
        }
        if (!link.is_array()) {
            p.push_back("data.relationships." + name + ".data is not a list");
            return ids;
        }
        // Goes on after a bad entry, so one answer can name them all. The shortened list is not
        // used, because the route stops once p holds something.
        for (const Json& entry : link) {
            if (!entry.is_object() || entry.value("type", "") != type ||
                !entry.value("id", Json()).is_string()) {
                p.push_back("data.relationships." + name + ".data holds " + entry.dump());
            } else {
                ids.push_back(entry["id"].get<std::string>());
            }
        }
        return ids;
    };
    // Read once per request, so all expiry checks and dates within it refer to the same second.
    const std::int64_t now = nowSeconds();
    // Filled by the path matches below with the part of the path between prefix and suffix.
    std::string id;

    // ---- certificates
    if (req.method == "GET" && path == "/certificates") {
        allowOnly({"limit", "fields[certificates]", "filter[certificateType]", "filter[id]",
                   "filter[serialNumber]", "filter[displayName]", "sort"});
        if (!p.empty()) {
            return badParameters();
        }
        const auto type = param("filter[certificateType]");
        Json data = Json::array();
        for (const auto& c : s.certificates) {
            // Without the filter all certificates are listed, expired ones included; a client has
            // to look at expirationDate.
            if (!type || *type == c.type) {
                data.push_back(certificateJson(*this, c));
            }
        }
        detail::answerApiJson(res, 200, listOf(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/certificates") {
        const Json* a = attributesOf("certificates", {"certificateType", "csrContent"});
        if (!a) {
            return malformed();
        }
        const std::string type = (*a)["certificateType"];
        // Two different answers follow: an unknown type gets the refusal App Store Connect would
        // give, while a known type the sandbox does not issue is recorded as a violation just
        // after.
        if (!among(kCertificateTypes, type)) {
            return refuse(
                409, "ENTITY_ERROR.ATTRIBUTE.TYPE",
                "'" + type + "' is not a valid value for the attribute 'certificateType'. Expected one of: " +
                    joined(kCertificateTypes));
        }
        if (certificatePrefix(type).empty()) {
            p.push_back("the sandbox issues development and distribution certificates only, not " + type);
            return malformed();
        }
        std::string why;
        const Key key = requestKey((*a)["csrContent"], why);
        if (!key) {
            p.push_back(why);
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "Invalid CSR: " + why);
        }
        // Exactly RSA with 2048 bits: a 4096-bit key is refused just as an elliptic-curve key is.
        if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 2048) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID",
                          "CSR algorithm/size incorrect. Expected: RSA(2048)");
        }
        // Expired certificates do not count. With the demo data, one current and one expired
        // DISTRIBUTION certificate, a client can still create two more before it is refused.
        const auto current =
            std::count_if(s.certificates.begin(), s.certificates.end(),
                          [&](const Certificate& c) { return c.type == type && c.notAfter > now; });
        if (current >= kCertificatesPerType) {
            const std::string kind = isDevelopmentType(type) ? "Development" : "Distribution";
            return refuse(409, "ENTITY_ERROR",
                          "You already have a current " + kind +
                              " certificate or a pending certificate request.");
        }
        // Valid from a minute ago, so a client whose clock runs slightly behind does not find it
        // not yet valid.
        const Certificate made = issueCertificate(*this, key.get(), type, now - 60, now + 365 * kDay);
        detail::answerApiJson(res, 201,
                              Json{{"data", certificateJson(*this, made)},
                                   {"links", {{"self", apiBase + "/certificates/" + made.id}}}});
        return true;
    }
    if (req.method == "GET" && detail::matchPath(path, "/certificates/", "", id)) {
        allowOnly({"fields[certificates]"});
        for (const auto& c : s.certificates) {
            if (c.id == id) {
                detail::answerApiJson(res, 200, Json{{"data", certificateJson(*this, c)}});
                return true;
            }
        }
        return notFound("no certificate has the id " + id);
    }
    if (req.method == "DELETE" && detail::matchPath(path, "/certificates/", "", id)) {
        const auto found = std::find_if(s.certificates.begin(), s.certificates.end(),
                                        [&](const Certificate& c) { return c.id == id; });
        if (found == s.certificates.end()) {
            return notFound("no certificate has the id " + id);
        }
        s.certificates.erase(found);
        // Profiles made with this certificate can no longer be used for signing by its holder, so
        // they turn INVALID. The search is by the id from the path, not by the record, which has
        // just been erased.
        invalidateProfiles(s, [&](const Profile& profile) { return among(profile.certificateIds, id); });
        res.status = 204;
        return true;
    }

    // ---- bundle ids and capabilities
    if (req.method == "GET" && path == "/bundleIds") {
        allowOnly({"limit", "filter[identifier]", "filter[name]", "filter[platform]", "fields[bundleIds]"});
        if (!p.empty()) {
            return badParameters();
        }
        // Like the real filter, a part of an identifier matches.
        const auto filter = param("filter[identifier]");
        Json data = Json::array();
        for (const auto& b : s.bundleIds) {
            // A client that wants one App ID must compare the identifiers itself: filtering by
            // "com.example" lists both com.example.demo and com.example.notes.
            if (!filter || b.identifier.find(*filter) != std::string::npos) {
                data.push_back(bundleIdJson(*this, s, b));
            }
        }
        detail::answerApiJson(res, 200, listOf(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/bundleIds") {
        const Json* a = attributesOf("bundleIds", {"identifier", "name", "platform"});
        if (!a) {
            return malformed();
        }
        const std::string identifier = (*a)["identifier"];
        const std::string platform = (*a)["platform"];
        if (platform != "IOS" && platform != "MAC_OS" && platform != "UNIVERSAL") {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE",
                          "'" + platform +
                              "' is not a valid value for the attribute 'platform'. Expected one of: "
                              "IOS, MAC_OS, UNIVERSAL");
        }
        const bool taken = std::any_of(s.bundleIds.begin(), s.bundleIds.end(),
                                       [&](const BundleId& b) { return b.identifier == identifier; });
        // A taken identifier, an empty one and one with a space or slash share the same refusal,
        // so the answer does not tell them apart. The comparison is case-sensitive.
        if (taken || identifier.empty() || identifier.find_first_of(" /\\") != std::string::npos) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID",
                          "An App ID with Identifier '" + identifier +
                              "' is not available. Please enter a different string.");
        }
        // New App IDs start with two capabilities switched on, the same two that presetBundleId
        // gives, so the capability list of a fresh one is not empty.
        BundleId made{"B" + std::to_string(s.nextId++) + detail::randomHex(4),
                      identifier,
                      (*a)["name"],
                      platform,
                      {"IN_APP_PURCHASE", "GAME_CENTER"}};
        s.bundleIds.push_back(made);
        detail::answerApiJson(res, 201,
                              Json{{"data", bundleIdJson(*this, s, made)},
                                   {"links", {{"self", apiBase + "/bundleIds/" + made.id}}}});
        return true;
    }
    if (req.method == "GET" && detail::matchPath(path, "/bundleIds/", "/bundleIdCapabilities", id)) {
        allowOnly({"limit", "fields[bundleIdCapabilities]"});
        for (const auto& b : s.bundleIds) {
            if (b.id == id) {
                Json data = Json::array();
                for (const auto& type : b.capabilities) {
                    data.push_back(capabilityJson(b, type));
                }
                detail::answerApiJson(res, 200, listOf(data, baseUrl() + req.target));
                return true;
            }
        }
        return notFound("no bundle id has the id " + id);
    }
    if (req.method == "POST" && path == "/bundleIdCapabilities") {
        const Json* a = attributesOf("bundleIdCapabilities", {"capabilityType"});
        // The link is read only if the attributes were found, which guarantees that the body has a
        // data object.
        const std::string bundleIdId = a ? linkedId(body["data"], "bundleId", "bundleIds") : std::string();
        // Also covers the case without attributes, because attributesOf leaves a problem in p
        // whenever it returns null. Past this point the pointer can be used.
        if (!p.empty()) {
            return malformed();
        }
        const std::string type = (*a)["capabilityType"];
        if (!among(kCapabilityTypes, type)) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE",
                          "'" + type +
                              "' is not a valid value for the attribute 'capabilityType'. Expected one of: " +
                              joined(kCapabilityTypes));
        }
        for (auto& b : s.bundleIds) {
            if (b.id != bundleIdId) {
                continue;
            }
            // Enabling a capability twice changes nothing and leaves the profiles valid, yet is
            // answered with 201 like the first time.
            if (!among(b.capabilities, type)) {
                b.capabilities.push_back(type);
                // The signed content of existing profiles holds the entitlements from before the
                // change, so they no longer fit the App ID.
                invalidateProfiles(s, [&](const Profile& profile) { return profile.bundleIdId == b.id; });
            }
            detail::answerApiJson(res, 201, Json{{"data", capabilityJson(b, type)}});
            return true;
        }
        return notFound("no bundle id has the id " + bundleIdId);
    }
    if (req.method == "DELETE" && detail::matchPath(path, "/bundleIdCapabilities/", "", id)) {
        for (auto& b : s.bundleIds) {
            // Rebuilds the id in the form capabilityJson gave out and compares the whole text.
            // Splitting it at the underscore would not do, since the types contain underscores
            // themselves.
            const auto found = std::find_if(b.capabilities.begin(), b.capabilities.end(),
                                            [&](const std::string& type) { return b.id + "_" + type == id; });
            if (found != b.capabilities.end()) {
                b.capabilities.erase(found);
                invalidateProfiles(s, [&](const Profile& profile) { return profile.bundleIdId == b.id; });
                res.status = 204;
                return true;
            }
        }
        return notFound("no capability has the id " + id);
    }

    // ---- devices
    if (req.method == "GET" && path == "/devices") {
        allowOnly({"limit", "filter[udid]", "filter[status]", "filter[platform]", "fields[devices]"});
        if (!p.empty()) {
            return badParameters();
        }
        const auto status = param("filter[status]");
        Json data = Json::array();
        for (const auto& d : s.devices) {
            if (!status || *status == d.status) {
                data.push_back(deviceJson(*this, d));
            }
        }
        detail::answerApiJson(res, 200, listOf(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/devices") {
        const Json* a = attributesOf("devices", {"name", "udid", "platform"});
        if (!a) {
            return malformed();
        }
        const std::string udid = (*a)["udid"];
        const std::string platform = (*a)["platform"];
        // The older form of device identifier: 40 hexadecimal digits without a separator.
        const bool longForm =
            udid.size() == 40 && udid.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        // The newer form: 8 digits, a hyphen and 16 digits, 25 characters in all, as in
        // 00008030-001A2D3C0E11802E. The size is tested first, so the access to position 8 stays
        // inside the text; the hyphen is then left out and the remaining 24 must be digits.
        const bool newForm =
            udid.size() == 25 && udid[8] == '-' &&
            (udid.substr(0, 8) + udid.substr(9)).find_first_not_of("0123456789abcdefABCDEF") ==
                std::string::npos;
        if (!longForm && !newForm) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID",
                          "An attribute value is not acceptable for the current resource. (udid: '" + udid +
                              "' is not a valid device identifier)");
        }
        // Upper and lower case mean the same device. The sizes are compared first because this
        // form of std::equal reads as many characters from the second text as the first one has.
        const bool present = std::any_of(s.devices.begin(), s.devices.end(), [&](const Device& d) {
            return d.udid.size() == udid.size() &&
                   std::equal(d.udid.begin(), d.udid.end(), udid.begin(),
                              [](char x, char y) { return std::tolower(x) == std::tolower(y); });
        });
        if (present) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.INVALID",
                          "The following devices are either already present and were not modified or contain "
                          "invalid identifiers.");
        }
        // Disabled devices are counted as well, so disabling one does not make room for another.
        const auto registered = std::count_if(s.devices.begin(), s.devices.end(),
                                              [&](const Device& d) { return d.platform == platform; });
        if (registered >= kDevicesPerPlatform) {
            // Answered directly and not through refuse, because this refusal has its own status
            // and title. It is not recorded as a violation, as the request itself was well formed.
            detail::answerApiErrors(
                res, 403, "FORBIDDEN_ERROR", "This request is forbidden for security reasons",
                {"This request is forbidden for security reasons - Your development team has "
                 "reached the maximum number of registered iPhone devices."});
            return true;
        }
        Device made{"D" + std::to_string(s.nextId++) + detail::randomHex(4),
                    udid,
                    (*a)["name"],
                    platform,
                    "ENABLED",
                    isoDate(now)};
        s.devices.push_back(made);
        detail::answerApiJson(
            res, 201,
            Json{{"data", deviceJson(*this, made)}, {"links", {{"self", apiBase + "/devices/" + made.id}}}});
        return true;
    }
    if (req.method == "PATCH" && detail::matchPath(path, "/devices/", "", id)) {
        const Json* a = attributesOf("devices", {});
        // The body is looked at only when attributesOf succeeded, as otherwise it may have no data
        // object at all.
        if (a && body["data"].value("id", "") != id) {
            p.push_back("data.id is not the id in the path");
        }
        if (!p.empty()) {
            return malformed();
        }
        for (auto& d : s.devices) {
            if (d.id != id) {
                continue;
            }
            if (a->contains("status")) {
                const Json status = (*a)["status"];
                // Tested before anything is written, so a refused status leaves the name unchanged
                // too.
                if (status != "ENABLED" && status != "DISABLED") {
                    return refuse(
                        409, "ENTITY_ERROR.ATTRIBUTE.TYPE",
                        "'" + status.dump() +
                            "' is not a valid value for the attribute 'status'. Expected one of: ENABLED, "
                            "DISABLED");
                }
                // Profiles that already list the device are not touched. A disabled device only
                // keeps new profiles from being made with it.
                d.status = status.get<std::string>();
            }
            if (a->contains("name") && (*a)["name"].is_string()) {
                d.name = (*a)["name"].get<std::string>();
            }
            detail::answerApiJson(res, 200, Json{{"data", deviceJson(*this, d)}});
            return true;
        }
        return notFound("no device has the id " + id);
    }

    // ---- profiles
    if (req.method == "GET" && (path == "/profiles" || detail::matchPath(path, "/profiles/", "", id))) {
        allowOnly({"limit", "include", "fields[profiles]", "limit[certificates]", "limit[devices]",
                   "filter[profileType]", "filter[profileState]", "filter[name]"});
        const auto include = param("include");
        if (include && include->find_first_not_of("bundleId,certificates,devices") != std::string::npos) {
            p.push_back("include=" + *include);
        }
        if (!p.empty()) {
            return badParameters();
        }
        Json data = Json::array();
        for (const auto& profile : s.profiles) {
            // One loop serves both routes: for the collection it gathers all profiles without
            // their content, for a single id it answers at the first match with it.
            if (path == "/profiles") {
                data.push_back(profileJson(*this, profile, false));
            } else if (profile.id == id) {
                detail::answerApiJson(res, 200, Json{{"data", profileJson(*this, profile, true)}});
                return true;
            }
        }
        if (path != "/profiles") {
            return notFound("no profile has the id " + id);
        }
        detail::answerApiJson(res, 200, listOf(data, baseUrl() + req.target));
        return true;
    }
    if (req.method == "POST" && path == "/profiles") {
        const Json* a = attributesOf("profiles", {"name", "profileType"});
        std::string bundleIdId;
        std::vector<std::string> certificateIds, deviceIds;
        // The links are read only when the body has the expected shape. Problems from all three
        // are collected before the answer, so a client sees them together.
        if (a) {
            bundleIdId = linkedId(body["data"], "bundleId", "bundleIds");
            certificateIds = linkedIds(body["data"], "certificates", "certificates");
            deviceIds = linkedIds(body["data"], "devices", "devices");
        }
        if (!p.empty()) {
            return malformed();
        }
        const std::string name = (*a)["name"];
        const std::string type = (*a)["profileType"];
        if (!among(kProfileTypes, type)) {
            return refuse(409, "ENTITY_ERROR.ATTRIBUTE.TYPE",
                          "'" + type +
                              "' is not a valid value for the attribute 'profileType'. Expected one of: " +
                              joined(kProfileTypes));
        }
        // A known type for another platform is recorded as a violation, because the sandbox builds
        // iOS profiles only. From here on the type is one of four.
        if (type.rfind("IOS_", 0) != 0) {
            p.push_back("the sandbox makes iOS profiles only, not " + type);
            return malformed();
        }
        // INVALID profiles keep their names, so a client has to delete the old profile before it
        // creates a replacement with the same name.
        if (std::any_of(s.profiles.begin(), s.profiles.end(),
                        [&](const Profile& pr) { return pr.name == name; })) {
            return refuse(409, "ENTITY_ERROR",
                          "Multiple profiles found with the name '" + name +
                              "'.  Please remove the duplicate profiles and try again.");
        }
        const auto bundle = std::find_if(s.bundleIds.begin(), s.bundleIds.end(),
                                         [&](const BundleId& b) { return b.id == bundleIdId; });
        if (bundle == s.bundleIds.end()) {
            return notFound("no bundle id has the id " + bundleIdId);
        }
        const bool development = type == "IOS_APP_DEVELOPMENT";
        if (certificateIds.empty()) {
            return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                          "A profile needs at least one certificate.");
        }
        // A year is the upper limit; the loop below can shorten it.
        std::int64_t expires = now + 365 * kDay;
        for (const auto& certificateId : certificateIds) {
            const auto c = std::find_if(s.certificates.begin(), s.certificates.end(),
                                        [&](const Certificate& x) { return x.id == certificateId; });
            if (c == s.certificates.end()) {
                return notFound("no certificate has the id " + certificateId);
            }
            // The comparison refuses both mismatches: a distribution certificate for a development
            // profile and a development certificate for any other. An expired certificate is
            // refused for every type.
            if (isDevelopmentType(c->type) != development || c->notAfter <= now) {
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                              "The certificate '" + certificateId + "' (" + c->type +
                                  (c->notAfter <= now ? ", expired" : "") + ") cannot be used for a " + type +
                                  " profile.");
            }
            // A profile ends with the first of its certificates to expire. If one has 200 days
            // left, an ad hoc profile lasts 200 days, while an App Store profile keeps the full
            // 365.
            if (type != "IOS_APP_STORE") {
                expires = std::min(expires, c->notAfter);
            }
        }
        // Development and ad hoc profiles are tied to devices and must name at least one. App
        // Store and in-house profiles must name none.
        const bool withDevices = development || type == "IOS_APP_ADHOC";
        if (withDevices && deviceIds.empty()) {
            return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                          "A " + type + " profile needs at least one enabled device.");
        }
        // Treated as a malformed request and recorded, whereas a missing device list above is an
        // ordinary refusal.
        if (!withDevices && !deviceIds.empty()) {
            p.push_back("a " + type + " profile lists no devices");
            return malformed();
        }
        for (const auto& deviceId : deviceIds) {
            const auto d = std::find_if(s.devices.begin(), s.devices.end(),
                                        [&](const Device& x) { return x.id == deviceId; });
            if (d == s.devices.end()) {
                return notFound("no device has the id " + deviceId);
            }
            if (d->status != "ENABLED") {
                return refuse(409, "ENTITY_ERROR.RELATIONSHIP.INVALID",
                              "The device '" + d->udid + "' is disabled.");
            }
        }
        Profile made;
        // The counter is advanced only after all checks have passed, so refused requests do not
        // use up numbers.
        made.id = "P" + std::to_string(s.nextId++) + detail::randomHex(4);
        made.name = name;
        made.type = type;
        made.uuid = detail::newUuid();
        made.bundleIdId = bundleIdId;
        made.certificateIds = certificateIds;
        made.deviceIds = deviceIds;
        made.created = now;
        made.expires = expires;
        // Has to come after the other fields are set, because the signed content includes the
        // name, UUID, dates, certificates and devices. It also precedes storing, so if signing
        // throws, no half-made profile is left behind.
        made.content = profileContent(*this, made);
        s.profiles.push_back(made);
        detail::answerApiJson(res, 201,
                              Json{{"data", profileJson(*this, made, true)},
                                   {"links", {{"self", apiBase + "/profiles/" + made.id}}}});
        return true;
    }
    if (req.method == "DELETE" && detail::matchPath(path, "/profiles/", "", id)) {
        const auto found = std::find_if(s.profiles.begin(), s.profiles.end(),
                                        [&](const Profile& pr) { return pr.id == id; });
        if (found == s.profiles.end()) {
            return notFound("no profile has the id " + id);
        }
        // Nothing refers to a profile, so no other record has to change. The name becomes free
        // again.
        s.profiles.erase(found);
        res.status = 204;
        return true;
    }
    // Reached when the path lies in one of these collections but the method or the rest of the
    // path fits no route. The request is still claimed as handled, so it gets this answer and is
    // recorded as a violation.
    p.push_back("the public API has no route " + req.method + " " + path);
    fail(404, "NOT_FOUND", "The specified resource does not exist");
    return true;
}

// ---------------------------------------------------------------- SandboxServer

void SandboxServer::setSigningTeam(const std::string& teamId, const std::string& teamName) {
    std::lock_guard lock(impl_->mutex);
    // Changes what is written from now on. Certificates and profiles already made keep the old
    // team in their signed bytes, so this belongs before the presets.
    SigningStore& s = impl_->signingStore();
    s.teamId = teamId;
    s.teamName = teamName;
}

std::string SandboxServer::signingRootPem() const {
    std::lock_guard lock(impl_->mutex);
    // Although the method is const, the first call may build the authority, because the state lies
    // behind impl_. A test can thus ask for the root before any request has been made.
    return pemOf(impl_->signingStore().rootDer);
}

std::string SandboxServer::signingIntermediatePem() const {
    std::lock_guard lock(impl_->mutex);
    return pemOf(impl_->signingStore().intermediateDer);
}

// Puts a certificate into the store without a request and without the limit of three, and returns
// its id. A negative number of days gives one that has already expired.
std::string SandboxServer::presetCertificate(const std::string& type, int validDays) {
    std::lock_guard lock(impl_->mutex);
    const std::int64_t now = impl_->nowSeconds();
    // A key of the sandbox's own: nobody holds it, as for a certificate made on another machine.
    const Key key(EVP_RSA_gen(2048));
    const std::int64_t notAfter = now + validDays * kDay;
    // The start lies a year before the earlier of now and the end, so it precedes the end in both
    // cases. With 200 days it runs from 365 days ago to 200 days ahead; with -20 it runs from 385
    // to 20 days ago.
    return issueCertificate(*impl_, key.get(), type, std::min(now, notAfter) - 365 * kDay, notAfter).id;
}

// Stores the App ID for iOS without the checks POST makes, so the caller has to avoid duplicates
// and unusable identifiers.
std::string SandboxServer::presetBundleId(const std::string& identifier, const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    SigningStore& s = impl_->signingStore();
    s.bundleIds.push_back({"B" + std::to_string(s.nextId++) + detail::randomHex(4),
                           identifier,
                           name,
                           "IOS",
                           {"IN_APP_PURCHASE", "GAME_CENTER"}});
    return s.bundleIds.back().id;
}

// Registers a device for iOS without checking the form of the udid, duplicates or the limit. It is
// also the direct way to have a device that is disabled from the start.
std::string SandboxServer::presetDevice(const std::string& udid, const std::string& name, bool enabled) {
    std::lock_guard lock(impl_->mutex);
    SigningStore& s = impl_->signingStore();
    s.devices.push_back({"D" + std::to_string(s.nextId++) + detail::randomHex(4), udid, name, "IOS",
                         enabled ? "ENABLED" : "DISABLED", isoDate(impl_->nowSeconds())});
    return s.devices.back().id;
}

std::vector<SigningProfileSnapshot> SandboxServer::signingProfiles() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<SigningProfileSnapshot> list;
    const SigningStore& s = impl_->signingStore();
    for (const auto& p : s.profiles) {
        // Filled by position, so the order must match the fields of SigningProfileSnapshot. The
        // empty braces stand for the bundle identifier, which the loop below fills in from the
        // linked App ID.
        SigningProfileSnapshot snapshot{p.id,   p.name, p.type,           p.state,
                                        p.uuid, {},     p.certificateIds, p.deviceIds};
        for (const auto& b : s.bundleIds) {
            if (b.id == p.bundleIdId) {
                snapshot.bundleIdentifier = b.identifier;
            }
        }
        list.push_back(std::move(snapshot));
    }
    // The snapshots are copies, so a caller can look at them after the lock is released, while
    // requests go on changing the store.
    return list;
}

std::vector<std::string> SandboxServer::signingCertificateIds() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> ids;
    // Gives the ids in the order of issue. Expired certificates are included and deleted ones are
    // not.
    for (const auto& c : impl_->signingStore().certificates) {
        ids.push_back(c.id);
    }
    return ids;
}

void SandboxServer::loadDemoSigningData() {
    // The team comes first, since certificates take its name and id when they are issued. No lock
    // is held here because each of the calls takes it for itself. Calling this twice adds a second
    // set of everything.
    setSigningTeam("DEMOTEAM01", "Brenlow Demo Team");
    presetCertificate("DISTRIBUTION", 200);
    // Expired 20 days ago, so a client has to choose by date and not by type alone; it does not
    // count towards the limit.
    presetCertificate("DISTRIBUTION", -20);
    presetBundleId("com.example.demo", "Brenlow Demo");
    presetBundleId("com.example.notes", "Brenlow Notes");
    presetDevice("00008030-001A2D3C0E11802E", "Ana's iPhone");
    presetDevice("3f2c5e8a9b1d4c6e7f8091a2b3c4d5e6f7a8b9c0", "Test iPad");
    // Disabled, so a profile request that lists it is refused, which gives clients a case for
    // leaving such devices out.
    presetDevice("00008110-000C45A21E38801E", "Old iPhone", false);
}

} // namespace sandbox
