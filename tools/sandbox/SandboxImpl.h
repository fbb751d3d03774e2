#pragma once

// The sandbox's state and request handlers, shared by its source files (not a public header).

#include "Crypto.h"
#include "SandboxServer.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace sandbox {

struct SigningStore;

using Problems = std::vector<std::string>;

struct SandboxServer::Impl {
    explicit Impl(SandboxOptions o)
        : options(std::move(o)) {}

    // ---- lifecycle (SandboxServer.cpp)
    SandboxOptions options;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    int boundPort = 0;
    detail::Certificate certificate;
    std::filesystem::path storageDir;
    void registerRoutes();
    std::string baseUrl() const;

    // ---- state, guarded by `mutex`
    mutable std::mutex mutex;
    std::condition_variable wake; // ends delays and stalls early
    bool stopping = false;
    std::uint64_t stallReleases = 0;
    int stalledPuts = 0;

    std::set<Scenario> scenarios;
    std::vector<Account> accounts;
    std::vector<App> apps;
    std::map<std::string, std::string> expectedSha256; // by file name
    std::string manifest;
    std::optional<std::string> termsPage; // in place of the built-in page in both languages
    std::optional<std::string> privacyPage;
    struct Download {
        std::string body;
        std::string filePath; // streamed from disk when set
        DownloadMode mode = DownloadMode::ContentLength;
    };
    std::map<std::string, Download> downloads;
    std::map<std::string, std::pair<std::string, int>> redirects;

    struct Session {
        std::string sharedSecret;
        std::size_t account = 0;
        std::string correlationKey;
    };
    std::map<std::string, Session> sessions;
    std::set<std::string> usedCorrelationKeys;
    struct Token {
        std::size_t account = 0;
        std::string correlationKey;
    };
    std::map<std::string, Token> tokens; // by the whole cookie "name=value"
    std::set<std::string> expiredTokens; // cookies that were valid once: answered 401 without a violation

    struct Range {
        std::int64_t offset = 0;
        std::int64_t length = 0;
        bool received = false;
    };
    struct File {
        std::string id;
        std::string buildUploadId;
        std::string providerPublicId;
        std::string assetType;
        std::string fileName;
        std::string uti;
        std::int64_t declaredSize = 0;
        std::string uploadToken;
        std::vector<Range> ranges;
        std::string path; // received bytes, written at their offsets
        std::string selfLink;
        bool committed = false;
        std::optional<std::int64_t> reassembledSize;
        std::string sha256;
        std::optional<bool> matches;
        std::string problem;
        bool publicApi = false; // its operations are pre-signed addresses (a signature in the query)
        std::string declaredSha256;
    };
    struct Build {
        std::string id;
        std::string providerPublicId; // empty: any
        std::string appAppleId;
        std::optional<std::string> version; // unknown for builds made up by the existing-* scenarios
        std::string buildNumber;
        std::string platform = "IOS";
        std::string state = "AWAITING_UPLOAD";
        std::string createdDate;
        std::string assetFileId;
        std::string descriptionFileId;
        bool finished = false;
        std::string verdictLine;
        // What processing ends in, and how many reads still see PROCESSING.
        std::string outcome;
        Json outcomeErrors = Json::array();
        Json outcomeWarnings = Json::array();
        int processingReadsLeft = 0;
    };
    std::vector<Build> builds;
    std::vector<Build> publicBuilds;
    detail::ApiKeyPair apiKeyPair;
    std::vector<ApiKeyRecord> apiKeys;
    std::int64_t clockOffsetSeconds = 0;
    std::set<std::string> tokensSeen;
    std::set<std::string> tokensExpiredMidRun;
    bool midRunExpiryDone = false;
    std::map<std::string, File> files;
    std::vector<std::string> violations;
    std::vector<RequestRecord> requests;
    std::function<void(const std::string&)> buildFinished;

    bool on(Scenario s) const { return scenarios.count(s) != 0; }
    void addViolations(const httplib::Request& req, const Problems& problems);
    const Account* account(std::size_t index) const {
        return index < accounts.size() ? &accounts[index] : nullptr;
    }
    const App* appByAppleId(const std::string& appleId) const;
    Build* buildById(const std::string& id);
    std::vector<BuildUploadSnapshot> snapshotsOf(const std::vector<Build>& list) const;
    // Waits up to `ms` (and returns early when the server stops or `released` says so).
    void pause(std::unique_lock<std::mutex>& lock, int ms, const std::function<bool()>& released);

    // ---- content delivery JSON-RPC (ContentDeliveryRoutes.cpp)
    void handleRpc(const httplib::Request& req, httplib::Response& res, bool producer);

    // ---- App Store Connect and upload operations (ConnectRoutes.cpp)
    void handleBuildUploadList(const httplib::Request& req, httplib::Response& res);
    void handleCreateBuildUpload(const httplib::Request& req, httplib::Response& res);
    void handleReserveFile(const httplib::Request& req, httplib::Response& res);
    void handleCommit(const httplib::Request& req, httplib::Response& res);
    void handleBuildUploadRead(const httplib::Request& req, httplib::Response& res);
    void handlePut(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    Json buildJson(const Build& build, const std::string& linkBase) const;
    Json fileJson(const File& file) const;
    void finishCommit(const std::string& fileId);

    // ---- the public App Store Connect API (PublicApiRoutes.cpp)
    void handlePublicApi(const httplib::Request& req, httplib::Response& res);
    const ApiKeyRecord* checkApiToken(const httplib::Request& req, Problems& problems, bool& expired);
    Json publicBuildJson(const Build& build) const;
    Json publicFileJson(const File& file) const;
    Build* publicBuildById(const std::string& id);
    void addProcessingFailure(Build& b);
    void addManyWarnings(Build& b);
    void trickle(httplib::Response& res);
    std::int64_t nowSeconds() const;
    void commitPublicFile(const std::string& fileId, httplib::Response& res);

    // ---- TestFlight through the public API (TestFlightRoutes.cpp), guarded by `mutex`
    struct BetaGroup {
        std::string id;
        std::string appAppleId;
        std::string name;
        BetaGroupKind kind = BetaGroupKind::internal;
        std::string createdDate;
    };
    struct BetaLocalization {
        std::string id;
        std::string buildId;
        std::string locale;
        std::optional<std::string> whatsNew;
    };
    struct TestBuild {
        std::string id;
        std::string buildUploadId;
        std::string appAppleId;
        std::string version;
        std::string buildNumber;
        std::string uploadedDate;
        std::optional<bool> usesNonExemptEncryption;
        std::vector<std::string> groupIds; // in the order they were added
        std::string reviewSubmissionId;
        std::string betaReviewState;
        int notifications = 0;
    };
    std::vector<BetaGroup> betaGroups;
    std::vector<BetaLocalization> betaLocalizations;
    std::vector<TestBuild> testBuilds;
    std::optional<bool> nextBuildsEncryption = false;
    int apiRequestsLeft = 3600;
    std::map<std::string, int> rateLimitedTargets; // 429s answered per target (api-rate-limited)
    // The build that processing made of a COMPLETE build upload (made on first sight).
    TestBuild& testBuildOf(const Build& upload);
    TestBuild* testBuildById(const std::string& id);
    Json testBuildJson(const TestBuild& build) const;
    // Whether the request went to a TestFlight route; then it has been answered.
    bool handleTestFlight(const httplib::Request& req, httplib::Response& res, const std::string& path,
                          const Json& body, Problems& p);
    // ---- the team's signing assets (SigningRoutes.cpp), guarded by `mutex`
    std::shared_ptr<SigningStore> signing;
    // The assets, with the signing authority made on first use.
    SigningStore& signingStore();
    // Whether the request went to a signing route; then it has been answered.
    bool handleSigning(const httplib::Request& req, httplib::Response& res, const std::string& path,
                       const Json& body, Problems& p);
    // ---- the App Store release through the public API (AppStoreRoutes.cpp), guarded by `mutex`
    struct StoreVersion {
        std::string id;
        std::string appAppleId;
        std::string platform = "IOS";
        std::string versionString;
        std::string state = "PREPARE_FOR_SUBMISSION";
        std::string createdDate;
        Json attributes = Json::object(); // copyright, releaseType, earliestReleaseDate
        std::string buildId;
        bool rejectAtNextRead = false;
    };
    struct VersionLocalization {
        std::string id;
        std::string versionId;
        std::string locale;
        Json fields = Json::object(); // the six texts; absent: null
        int screenshots = 0;          // in its APP_IPHONE_67 set
    };
    struct ReviewDetail {
        std::string id;
        std::string versionId;
        Json attributes = Json::object();
    };
    struct PhasedRelease {
        std::string id;
        std::string versionId;
        std::string state = "INACTIVE";
        std::string startDate;
        int day = 0;
        int pausedDays = 0;
    };
    struct SubmissionItem {
        std::string id;
        std::string versionId;
        std::string state = "READY_FOR_REVIEW";
    };
    struct ReviewSubmission {
        std::string id;
        std::string appAppleId;
        std::string platform = "IOS";
        std::string state = "READY_FOR_REVIEW";
        std::string submittedDate;
        std::vector<SubmissionItem> items;
    };
    struct AppInfoRecord {
        std::string id;
        std::vector<std::pair<std::string, std::string>> locales{{"en-US", "https://example.com/privacy"}};
        std::optional<std::string> contentRights = std::string("DOES_NOT_USE_THIRD_PARTY_CONTENT");
        bool staleDraftMade = false;
    };
    std::vector<StoreVersion> appStoreVersions;
    std::vector<VersionLocalization> versionLocalizations;
    std::vector<ReviewDetail> reviewDetails;
    std::vector<PhasedRelease> phasedReleases;
    std::vector<ReviewSubmission> submissions;
    std::map<std::string, AppInfoRecord> appInfos;  // by app
    std::map<std::string, std::string> buildStates; // processingState by build id, where not VALID
    int releaseRequestCount = 0;
    bool rejectedOnce = false;
    AppInfoRecord& appInfoOf(const std::string& appAppleId);
    StoreVersion* storeVersionById(const std::string& id);
    StoreVersion* storeVersionNamed(const std::string& appAppleId, const std::string& version);
    // The verdicts that are due when the app's versions or submissions are read (app-store-rejected).
    void settleReviews(const std::string& appAppleId);
    void applyVerdict(StoreVersion& version, ReviewVerdict verdict);
    // Whether the request went to an App Store release route; then it has been answered.
    bool handleAppStore(const httplib::Request& req, httplib::Response& res, const std::string& path,
                        const Json& body, Problems& p);

    // ---- long-distance links and part faults (LinkShaping.cpp), guarded by `mutex` unless noted
    int connectionsOpened = 0;
    std::map<int, PartFault> partFaults;
    std::set<std::pair<std::string, std::size_t>> faultsFired;
    struct PartRecord {
        std::int64_t bytes = 0;
        int puts = 0;
        std::string sha256; // of the last whole body received
    };
    std::map<std::pair<std::string, std::size_t>, PartRecord> parts;
    std::mutex linkMutex; // guards linkNext only
    std::chrono::steady_clock::time_point linkNext{};
    // Holds a body's reader back to the connection's and the link's rate: `n` more bytes arrived on a
    // connection whose own schedule is `connectionNext`.
    void pace(std::size_t n, std::chrono::steady_clock::time_point& connectionNext);
    // The fault for this part's attempt now starting, if one is due (marks it used); under `mutex`.
    std::optional<PartFault> takePartFault(const std::string& fileId, std::size_t part);
    httplib::TaskQueue* newShapedQueue();

    // ---- product hosts (SandboxServer.cpp)
    void handleGetOther(const httplib::Request& req, httplib::Response& res);
};

namespace detail {

// Checks that a JSON object has exactly these members in this order.
bool expectMembers(const Json& value, const std::vector<std::string>& names, const std::string& where,
                   Problems& problems);
void expectHeader(const httplib::Request& req, const std::string& name, const std::string& expected,
                  Problems& problems);
bool isCorrelationKey(const std::string& key);
bool isRequestId(const std::string& id); // yyyyMMddHHmmss-SSS
std::string nowIso8601(int offsetSeconds = 0);
// Answers of the public API: a JSON body, or Apple's JSON:API errors (one entry per detail).
void answerApiJson(httplib::Response& res, int status, const Json& body);
void answerApiErrors(httplib::Response& res, int status, const std::string& code, const std::string& title,
                     const std::vector<std::string>& details);
// Whether `path` is head + one non-empty segment + tail; the segment goes to `id`.
bool matchPath(const std::string& path, const std::string& head, const std::string& tail, std::string& id);
// A 200 answer (or `status`) whose body is not JSON.
void answerNonJson(httplib::Response& res, int status);
void answerHttp500(httplib::Response& res);
// The body size of the streamed PUT being answered on this thread, for the request log.
void setStreamedBodySize(std::size_t size);

} // namespace detail

} // namespace sandbox
