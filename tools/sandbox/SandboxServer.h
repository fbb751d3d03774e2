#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// brenlow-sandbox: a local, strict stand-in for Apple's content-delivery services, App Store Connect's
// build-upload routes, the upload operations, and the product's own web hosts. It binds 127.0.0.1 only.
// Every request is checked the way the real peer relies on; what fails a check is recorded in
// violations() and answered the way the real service would (usually an error).
namespace sandbox {

using Json = nlohmann::ordered_json;

struct SandboxOptions {
    bool tls = false;                         // serve HTTPS with a certificate made at start
    int port = 0;                             // 0 picks a free port
    std::int64_t rangeSize = 5 * 1024 * 1024; // bytes per upload operation
    int putDelayMs = 0;                       // pause before answering each PUT (demos)
    int stallMs = 60000;                      // how long the put-stall scenario holds its answer
    std::string apiKeyFile = {}; // a .p8 whose key pair verifies API tokens; empty: a pair made at start
    int processingReads = 0;     // reads of a committed build upload that still answer PROCESSING
    // A long-distance link: request bodies at most this many bytes/s per connection and, shared by all
    // connections, per link (0: unlimited); a pause before every answer and before a new connection is
    // served (a handshake's round trips).
    std::int64_t connectionRate = 0;
    std::int64_t linkRate = 0;
    int answerDelayMs = 0;
    int connectionDelayMs = 0;
};

// A fault injected into one part (upload operation) of the IPA, on its first attempt only.
enum class PartFault {
    Reset,     // the connection is closed halfway through the body, without an answer
    Status500, // 500 with an XML error body
    Status503, // 503 with Retry-After: 1
    Stall,     // the body is not read; the connection is closed after --stall-ms (or a release)
    Status403, // 403 "Request has expired"
    Status408, // 408 Request Timeout, the connection closed
    Status429, // 429 with Retry-After: 2
};
struct PartFaultRule {
    int part = 0; // 1-based, as in the operation's address
    PartFault fault = PartFault::Reset;
};
// "N:KIND[,N:KIND...]" with KIND reset, 500, 503, 408, 429, stall or 403; none on a malformed list.
std::optional<std::vector<PartFaultRule>> parsePartFaults(std::string_view text);

// What arrived for one part of one reserved file.
struct PartTraffic {
    std::string fileId;
    int part = 0;
    std::int64_t bytes = 0; // request body bytes received, over every attempt
    int puts = 0;           // attempts that reached the sandbox
};

// Faults on demand. Each stays on until it is cleared.
enum class Scenario {
    AuthWrongCredentials,      // ErrorCode -22938
    AuthAccountLocked,         // ErrorCode -20751
    AuthSecurityLocked,        // ErrorCode -20209
    AuthNeedsSpecificPassword, // ErrorCode -22910
    AuthUnknownErrorCode,      // an ErrorCode no message exists for
    AuthErrorCodeAsText,       // ErrorCode -22938 written as a JSON text
    AuthNoSharedSecret,
    AuthEmptyProviders,
    AuthRpcError,
    AuthNoResult,
    LookupRpcError,
    LookupNoResult,
    LookupSuccessFalse,
    LookupSuccessText,
    LookupNoAttributes,
    LookupEmptyAttributes,
    TokenRpcError,
    TokenNoResult,
    TokenNotIssued,
    TokenSuccessFalse, // a token is issued, but "Success" is false
    ExistingComplete,
    ExistingFailed,
    ExistingAwaitingUpload,
    ExistingProcessing,
    CreateAnswers200,
    ReserveDescription200,
    ReserveAsset200,
    ReserveDescription409,
    ReserveAsset409,
    Put403,
    Put204,
    Put500,
    PutCloseMidBody,
    PutStall,
    Commit201,
    Http500Authenticate,
    Http500Lookup,
    Http500Token,
    Http500BuildCheck,
    Http500CreateBuildUpload,
    Http500Endpoint,
    Http500Reserve,
    Http500Commit,
    Http500Manifest,
    NonJsonAuthenticate,
    NonJsonLookup,
    NonJsonToken,
    NonJsonBuildCheck,
    NonJsonCreateBuildUpload,
    NonJsonEndpoint,
    NonJsonReserve,
    NonJsonCommit,
    NonJsonManifest,
    // Hostile answers.
    DeepJsonAuthenticate, // HTTP 500 with a JSON body nested 100,000 levels deep
    StallAuthenticate,    // the authentication answer is held like put-stall's
    HugeAnswerBuildCheck, // the build check answers with a 100 MiB JSON body
    ForeignSelfLink,      // the reservations' self links point at another host
    RangeOutsideFile,     // the IPA's last upload operation reaches past the end of the file
    // Apple's processing, after the commits.
    ProcessingFails,         // processing ends FAILED with ITMS errors and a warning
    TokenExpiresAfterCommit, // the run's App Store Connect tokens expire once both files are committed
    ApiKeyWithoutRole,       // every API key lacks the App Manager or Admin role: uploads answer 403
    ApiAppNotFound,          // the public app list holds only apps whose bundle id merely contains the filter
    ApiTokenExpiresMidRun,   // the tokens in use when the first range arrives have expired afterwards
    TrickleStateRead,        // reads of a build upload's state answer one byte every half second
    HugeIssueList,           // processing ends COMPLETE with 90,000 distinct warnings
    EscapesInAnswer,         // the build check answers 500 with terminal escape sequences in its body
    // TestFlight through the public API.
    ApiRateLimited,    // each TestFlight request target answers 429 RATE_LIMIT_EXCEEDED the first two times
    BetaReviewRefused, // beta app review submissions answer 422 (the app's beta description is missing)
    BuildHasLocalization, // processed builds come with an empty localization of the app's primary locale
    // The App Store release through the public API.
    AppStoreRejected, // a version sent for review is rejected (submission UNRESOLVED_ISSUES) at the next read
    AppStoreStaleDraft,   // the app has an empty review submission draft an earlier run left behind
    AgeRatingUnanswered,  // the age rating declaration leaves the 2025 questions unanswered (null)
    ScreenshotSetMissing, // the versions' localizations have no screenshot set
};

struct ScenarioInfo {
    Scenario scenario;
    std::string_view name; // as given to --scenario
    std::string_view description;
};
const std::vector<ScenarioInfo>& allScenarios();
std::string_view scenarioName(Scenario scenario);
std::optional<Scenario> scenarioFromName(std::string_view name);

struct Provider {
    std::string shortName; // "ProviderPublicIds" key: the client's providerId
    std::string publicId;  // its value: the client's providerLongId
};

struct Account {
    std::string appleId;
    std::string appSpecificPassword;
    std::vector<Provider> providers; // answered in this order
};

struct App {
    std::string bundleId;
    std::string appleId;          // the app's id in App Store Connect paths ("AppleID" of the lookup)
    std::string name;             // "Application"
    std::string teamId;           // "WWDRIdentifier"
    std::string providerPublicId; // empty: visible to every provider
    Json extraAttributes = Json::object(); // added to (or replacing) the lookup's attribute members
};

enum class DownloadMode {
    ContentLength, // plain body with Content-Length
    Chunked,       // chunked transfer encoding, no length
    Gzip,          // gzip content encoding (length of the encoded body)
};

// An App Store Connect API key the public API accepts.
struct ApiKeyRecord {
    std::string keyId;
    std::string issuerId; // empty: an individual key (its tokens carry "sub": "user" and no "iss")
    std::string publicKeyPem;
    bool uploadRole = true; // App Manager or Admin; false: a Developer key, refused for uploads (403)
};

// The kinds of TestFlight group: internal (App Store Connect users), internal with every build added
// on its own (builds cannot be assigned to it), external (testers invited by email or public link).
enum class BetaGroupKind { internal, internalAllBuilds, external };

// A build that processing made, with what TestFlight knows of it.
struct TestFlightBuildSnapshot {
    std::string id;
    std::string buildUploadId;
    std::string version;
    std::string buildNumber;
    std::optional<bool> usesNonExemptEncryption;
    std::vector<std::pair<std::string, std::string>> localizations; // locale, whatsNew
    std::vector<std::string> betaGroups;                            // names of the groups it was added to
    std::string betaReviewState;                                    // empty: never submitted
    int notifications = 0;
};

// A provisioning profile as the sandbox keeps it.
struct SigningProfileSnapshot {
    std::string id;
    std::string name;
    std::string type;  // IOS_APP_STORE, ...
    std::string state; // ACTIVE, INVALID
    std::string uuid;
    std::string bundleIdentifier;
    std::vector<std::string> certificateIds;
    std::vector<std::string> deviceIds;
};

// App Review's verdict on a version waiting for review (reviewStoreVersion).
enum class ReviewVerdict { startReview, approve, reject };

// An App Store version with what the release sets on it.
struct StoreVersionSnapshot {
    std::string id;
    std::string versionString;
    std::string state; // appVersionState
    Json attributes;   // copyright, releaseType, earliestReleaseDate
    std::string buildId;
    std::vector<std::pair<std::string, Json>> localizations; // locale, its attributes
    Json reviewDetail;                                       // null: none
    std::string phasedState;                                 // empty: no phased release
    int phasedDay = 0;
    int phasedPausedDays = 0;
};

// A review submission and the versions of its items.
struct ReviewSubmissionSnapshot {
    std::string id;
    std::string state;
    std::vector<std::string> versionIds;
};

struct RequestRecord {
    std::string method;
    std::string target; // raw, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t bodySize = 0;
    int status = 0;
};

struct FileSnapshot {
    std::string id;
    std::string assetType;
    std::string fileName;
    std::int64_t declaredSize = 0;
    std::int64_t receivedBytes = 0; // sum of the ranges received whole
    int rangeCount = 0;
    int rangesReceived = 0;
    bool committed = false;
    std::optional<std::int64_t> reassembledSize;
    std::string sha256;          // of the reassembled file, after commit
    std::optional<bool> matches; // after commit: size, SHA-256 (when expected) and content checks
    std::string problem;         // why it does not match
    std::string declaredSha256;  // public API: the SHA-256 the commit declared
};

struct BuildUploadSnapshot {
    std::string id;
    std::string appAppleId;
    std::string version; // empty while unknown
    std::string buildNumber;
    std::string platform;
    std::string state; // AWAITING_UPLOAD, PROCESSING, COMPLETE, FAILED
    std::vector<FileSnapshot> files;
};

class SandboxServer {
public:
    explicit SandboxServer(SandboxOptions options = {});
    ~SandboxServer();
    SandboxServer(const SandboxServer&) = delete;
    SandboxServer& operator=(const SandboxServer&) = delete;

    // Binds 127.0.0.1 and serves in background threads; returns once the socket listens.
    // Throws std::runtime_error when the port cannot be bound.
    void start();
    void stop();
    int port() const;
    std::string baseUrl() const;        // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    std::string certificatePem() const; // empty without TLS
    const SandboxOptions& options() const;

    // Configuration; thread-safe, also while running.
    void addAccount(Account account);
    void addApp(App app);
    void enable(Scenario scenario);
    void disable(Scenario scenario);
    void clearScenarios();
    bool isEnabled(Scenario scenario) const;
    void releaseStalledPuts(); // ends the wait of put-stall now and switches it off
    int stalledPuts() const;   // PUTs that put-stall holds at this moment
    void expectSha256(const std::string& fileName, const std::string& sha256Hex);
    void setManifest(std::string body); // /uploader/version.json (JSON text)
    // /terms.html and /privacy.html in place of the built-in pages (which follow Accept-Language).
    void setTermsPage(std::string html);
    void setPrivacyPage(std::string html);
    void addDownload(const std::string& path, std::string body, DownloadMode mode);
    void addDownloadFile(const std::string& path, const std::string& filePath, DownloadMode mode);
    void addRedirect(const std::string& path, const std::string& location, int status = 302);
    // A build upload that already exists, as if made by an earlier run; returns its id.
    std::string presetBuildUpload(const std::string& appAppleId, const std::string& version,
                                  const std::string& buildNumber, const std::string& state);
    // Called (on a server thread) with the verdict line of each build upload whose files are all committed.
    void setBuildFinishedListener(std::function<void(const std::string&)> listener);
    // The demo's account, provider and app (com.example.demo).
    void loadDemoData();

    // The public App Store Connect API (below publicApiPrefix).
    std::string apiKeyPem() const; // the .p8 (PKCS#8 PEM) of the sandbox's key pair
    void addApiKey(ApiKeyRecord key);
    // Registers the sandbox's own key pair under this id, as a team key (issuer given) or an individual key.
    void addOwnApiKey(const std::string& keyId, const std::string& issuerId, bool uploadRole = true);
    // Moves the sandbox's clock on (token lifetimes are judged by it).
    void advanceClock(int seconds);
    std::string presetPublicBuildUpload(const std::string& appAppleId, const std::string& version,
                                        const std::string& buildNumber, const std::string& state);
    std::vector<BuildUploadSnapshot> publicBuildUploads() const;
    // An App Store version of an app, as if made in App Store Connect ("2.0", "READY_FOR_SALE").
    void presetStoreVersion(const std::string& appAppleId, const std::string& version,
                            const std::string& state);
    // TestFlight: a beta group of an app; returns its id.
    std::string addBetaGroup(const std::string& appAppleId, const std::string& name, BetaGroupKind kind);
    // What the builds of the uploads that follow answer for export compliance, as their IPA's Info.plist
    // would (ITSAppUsesNonExemptEncryption); none: unanswered. Default: false.
    void setUsesNonExemptEncryption(std::optional<bool> answer);
    // The remaining requests of the rolling hour that X-Rate-Limit reports (of 3600).
    void setApiRequestsLeft(int left);
    std::vector<TestFlightBuildSnapshot> testFlightBuilds() const;

    // The team's signing assets (certificates, bundle ids, devices, profiles). Certificates are issued
    // by a test authority made at first use: root -> intermediate -> certificate, the team id in the
    // certificate's OU. Default team: DEMOTEAM01.
    void setSigningTeam(const std::string& teamId, const std::string& teamName);
    std::string signingRootPem() const;
    std::string signingIntermediatePem() const;
    // A certificate of `type` (DISTRIBUTION, DEVELOPMENT, ...) that expires `validDays` from now (a
    // negative count: expired that long ago), for a key the sandbox keeps to itself; returns its id.
    std::string presetCertificate(const std::string& type, int validDays);
    std::string presetBundleId(const std::string& identifier, const std::string& name);
    std::string presetDevice(const std::string& udid, const std::string& name, bool enabled = true);
    std::vector<SigningProfileSnapshot> signingProfiles() const;
    std::vector<std::string> signingCertificateIds() const;
    // The demo's team: one valid and one expired distribution certificate, two apps, three devices.
    void loadDemoSigningData();

    // The App Store release (AppStoreRoutes.cpp). A processed build of an app, as an upload and Apple's
    // processing leave it (processingState VALID unless said otherwise); returns the build's id.
    std::string presetProcessedBuild(const std::string& appAppleId, const std::string& version,
                                     const std::string& buildNumber,
                                     const std::string& processingState = "VALID");
    // The locales of the app's information, each with its privacy policy URL (empty: none). Default:
    // en-US with a URL.
    void setAppInfoLocales(const std::string& appAppleId,
                           const std::vector<std::pair<std::string, std::string>>& locales);
    // The app's contentRightsDeclaration; none: unanswered. Default: DOES_NOT_USE_THIRD_PARTY_CONTENT.
    void setContentRights(const std::string& appAppleId, std::optional<std::string> answer);
    // App Review acts on the version (waiting for review or in review).
    void reviewStoreVersion(const std::string& appAppleId, const std::string& version, ReviewVerdict verdict);
    // The days of a running phased release pass.
    void advancePhasedRelease(const std::string& appAppleId, const std::string& version, int days);
    std::vector<StoreVersionSnapshot> storeVersions(const std::string& appAppleId) const;
    std::vector<ReviewSubmissionSnapshot> reviewSubmissions(const std::string& appAppleId) const;
    // An open review submission made elsewhere, with one item: the version of this string, or (empty)
    // an item of another kind; returns its id.
    std::string presetReviewSubmission(const std::string& appAppleId, const std::string& state,
                                       const std::string& version);
    int releaseRequests() const;

    // Introspection; thread-safe.
    std::vector<std::string> violations() const;
    void clearViolations();
    std::vector<BuildUploadSnapshot> buildUploads() const;
    std::string verdict() const; // one line per build upload whose files are all committed
    std::vector<RequestRecord> requests() const;
    void clearRequests();
    // Faults by part of the IPA (the ASSET file), each on its first attempt; replaces earlier rules.
    void failParts(std::vector<PartFaultRule> rules);
    std::vector<PartTraffic> partTraffic() const;
    int connectionsOpened() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The fixed User-Agent that every request to Apple carries.
inline constexpr std::string_view transporterUserAgent =
    "iTMSTransporter/4.2.0.16 (Mac OS X; 12.7.6; x86_64; Java 21.0.5) SmartClient/0.1.0";

// The public App Store Connect API is served below this path.
inline constexpr std::string_view publicApiPrefix = "/appstoreconnect-api";
// The demo's API keys (both use the sandbox's key pair): a team key and an individual key.
// Where the signing authority's certificates are published (the certificates' caIssuers address).
inline constexpr std::string_view signingIntermediatePath = "/sandbox/signing/intermediate.cer";
inline constexpr std::string_view signingRootPath = "/sandbox/signing/root.cer";
// The demo's API keys (both use the sandbox's key pair): a team key and an individual key.
inline constexpr std::string_view demoApiKeyId = "DEMOKEY001";
inline constexpr std::string_view demoApiIssuerId = "69a6de95-0001-47e3-e053-5b8c7c11a4d1";
inline constexpr std::string_view demoIndividualKeyId = "DEMOUSER01";

// The header names the sandbox hands out in each upload operation and expects back.
inline constexpr std::string_view uploadTokenHeader = "x-sandbox-upload-token";
inline constexpr std::string_view uploadPartHeader = "x-sandbox-part-number";

} // namespace sandbox
