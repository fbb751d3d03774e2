/*
 * Keeps one table that ties each Scenario value to a name made of lower-case words, digits and
 * hyphens and to a sentence on how the sandbox then answers. scenarioName and scenarioFromName
 * translate between value and name by walking the table that allScenarios returns, so a row added
 * there is known to both at once and no second list has to be kept in step. A miss is reported
 * through the return value, as an empty name or no value, and not by an exception. The
 * descriptions are plain text: nothing here carries out the behaviour they describe.
 */
#include "SandboxServer.h"

namespace sandbox {

// Hands out a reference to a table built once, during the first call, and kept until the program
// ends. Callers may therefore hold on to the reference, to a row or to a name taken from it, and
// calling this inside a loop costs no copying. C++ makes the first initialization of such a static
// wait for itself across threads, and the table is const afterwards, so no lock is needed to read
// it.
const std::vector<ScenarioInfo>& allScenarios() {
    using S = Scenario;
    // A row gives the value, then the name, then the description, and the braces fill ScenarioInfo
    // by position, so the order within a row matters. A new Scenario value needs a row of its own:
    // without one, scenarioName answers an empty name for it and scenarioFromName has no text that
    // leads to it. Names and values must each stay unique, because both lookups stop at the first
    // row that matches and a later duplicate would be unreachable. The order of the rows has no
    // effect on the lookups, only on callers that walk the list.
    static const std::vector<ScenarioInfo> table = {
        {S::AuthWrongCredentials, "auth-error-22938",
         "authenticateForSession answers ErrorCode -22938 (wrong password)"},
        {S::AuthAccountLocked, "auth-error-20751",
         "authenticateForSession answers ErrorCode -20751 (locked or inactive)"},
        {S::AuthSecurityLocked, "auth-error-20209",
         "authenticateForSession answers ErrorCode -20209 (locked for security)"},
        {S::AuthNeedsSpecificPassword, "auth-error-22910",
         "authenticateForSession answers ErrorCode -22910 (needs an app-specific password)"},
        {S::AuthUnknownErrorCode, "auth-error-unknown",
         "authenticateForSession answers ErrorCode -10000 (no message for it)"},
        {S::AuthErrorCodeAsText, "auth-error-code-text",
         "authenticateForSession answers ErrorCode \"-22938\" as a JSON text"},
        {S::AuthNoSharedSecret, "auth-no-shared-secret",
         "authenticateForSession answers a SessionId without SharedSecret"},
        {S::AuthEmptyProviders, "auth-empty-providers",
         "authenticateForSession answers an empty ProviderPublicIds object"},
        {S::AuthRpcError, "auth-rpc-error",
         "authenticateForSession answers a JSON-RPC \"error\" and no \"result\""},
        {S::AuthNoResult, "auth-no-result",
         "authenticateForSession answers neither \"result\" nor \"error\""},
        {S::LookupRpcError, "lookup-rpc-error",
         "lookupSoftwareForBundleId answers a JSON-RPC \"error\" and no \"result\""},
        {S::LookupNoResult, "lookup-no-result",
         "lookupSoftwareForBundleId answers neither \"result\" nor \"error\""},
        {S::LookupSuccessFalse, "lookup-success-false", "lookupSoftwareForBundleId answers Success false"},
        {S::LookupSuccessText, "lookup-success-text",
         "lookupSoftwareForBundleId answers Success as the text \"true\""},
        {S::LookupNoAttributes, "lookup-no-attributes",
         "lookupSoftwareForBundleId answers Success true without Attributes"},
        {S::LookupEmptyAttributes, "lookup-empty-attributes",
         "lookupSoftwareForBundleId answers Success true with an empty Attributes list"},
        {S::TokenRpcError, "token-rpc-error",
         "generateAppleConnectToken answers a JSON-RPC \"error\" and no \"result\""},
        {S::TokenNoResult, "token-no-result",
         "generateAppleConnectToken answers neither \"result\" nor \"error\""},
        {S::TokenNotIssued, "token-not-issued",
         "generateAppleConnectToken answers Success false with an ErrorMessage and no token"},
        {S::TokenSuccessFalse, "token-success-false",
         "generateAppleConnectToken issues a token but answers Success false"},
        {S::ExistingComplete, "existing-complete",
         "the build check finds a build upload of that number in state COMPLETE"},
        {S::ExistingFailed, "existing-failed",
         "the build check finds a build upload of that number in state FAILED"},
        {S::ExistingAwaitingUpload, "existing-awaiting-upload",
         "the build check finds a build upload of that number in state AWAITING_UPLOAD (the upload goes on "
         "with it)"},
        {S::ExistingProcessing, "existing-processing",
         "the build check finds a build upload of that number in state PROCESSING (reservations then answer "
         "409)"},
        {S::CreateAnswers200, "create-200", "creating the build upload answers 200 instead of 201"},
        {S::ReserveDescription200, "reserve-description-200",
         "the ASSET_DESCRIPTION reservation answers 200 instead of 201"},
        {S::ReserveAsset200, "reserve-asset-200", "the ASSET reservation answers 200 instead of 201"},
        {S::ReserveDescription409, "reserve-description-409",
         "the ASSET_DESCRIPTION reservation answers 409"},
        {S::ReserveAsset409, "reserve-asset-409", "the ASSET reservation answers 409"},
        {S::Put403, "put-403", "every PUT answers 403 with an XML error body"},
        {S::Put204, "put-204", "every PUT answers 204"},
        {S::Put500, "put-500", "every PUT answers 500 with a body"},
        {S::PutCloseMidBody, "put-close",
         "every PUT has its connection closed halfway through the body, without an answer"},
        {S::PutStall, "put-stall",
         "PUTs hold their answer for --stall-ms (or until released), then answer 200"},
        {S::Commit201, "commit-201",
         "the commit PATCH answers 201 instead of 200 (the file is committed all the same)"},
        {S::Http500Authenticate, "http-500-authenticate", "authenticateForSession answers HTTP 500"},
        {S::Http500Lookup, "http-500-lookup", "lookupSoftwareForBundleId answers HTTP 500"},
        {S::Http500Token, "http-500-token", "generateAppleConnectToken answers HTTP 500"},
        {S::Http500BuildCheck, "http-500-build-check",
         "the build check (buildUploads list with one filter) answers HTTP 500"},
        {S::Http500CreateBuildUpload, "http-500-create", "creating the build upload answers HTTP 500"},
        {S::Http500Endpoint, "http-500-endpoint",
         "the endpoint query (buildUploads list with four filters) answers HTTP 500"},
        {S::Http500Reserve, "http-500-reserve", "both reservations answer HTTP 500"},
        {S::Http500Commit, "http-500-commit", "the commit PATCH answers HTTP 500"},
        {S::Http500Manifest, "http-500-manifest", "/uploader/version.json answers HTTP 500"},
        {S::NonJsonAuthenticate, "non-json-authenticate",
         "authenticateForSession answers 200 with an HTML body"},
        {S::NonJsonLookup, "non-json-lookup", "lookupSoftwareForBundleId answers 200 with an HTML body"},
        {S::NonJsonToken, "non-json-token", "generateAppleConnectToken answers 200 with an HTML body"},
        {S::NonJsonBuildCheck, "non-json-build-check", "the build check answers 200 with an HTML body"},
        {S::NonJsonCreateBuildUpload, "non-json-create",
         "creating the build upload answers 201 with an HTML body"},
        {S::NonJsonEndpoint, "non-json-endpoint", "the endpoint query answers 200 with an HTML body"},
        {S::NonJsonReserve, "non-json-reserve", "both reservations answer 201 with an HTML body"},
        {S::NonJsonCommit, "non-json-commit", "the commit PATCH answers 200 with an HTML body"},
        {S::NonJsonManifest, "non-json-manifest", "/uploader/version.json answers 200 with an HTML body"},
        {S::DeepJsonAuthenticate, "deep-json-authenticate",
         "authenticateForSession answers HTTP 500 with a JSON body nested 100,000 levels deep"},
        {S::StallAuthenticate, "stall-authenticate",
         "authenticateForSession holds its answer for --stall-ms (or until released)"},
        {S::HugeAnswerBuildCheck, "huge-answer-build-check",
         "the build check answers with a 100 MiB JSON body"},
        {S::ForeignSelfLink, "foreign-self-link", "the reservations' self links point at another host"},
        {S::ProcessingFails, "processing-fails",
         "processing of the committed build ends FAILED with ITMS errors and a warning"},
        {S::TokenExpiresAfterCommit, "token-expires-after-commit",
         "the run's App Store Connect tokens expire once both files are committed (reads answer 401)"},
        {S::RangeOutsideFile, "range-outside-file",
         "the ASSET reservation's last upload operation reaches past the end of the file"},
        {S::ApiKeyWithoutRole, "api-key-no-role",
         "public API: every key lacks the App Manager or Admin role; build-upload routes answer 403"},
        {S::ApiAppNotFound, "api-app-not-found",
         "public API: GET /v1/apps lists only an app whose bundle id merely contains the filter"},
        {S::ApiTokenExpiresMidRun, "api-token-expires-mid-run",
         "public API: the tokens in use when the first range arrives count as expired afterwards (401)"},
        {S::TrickleStateRead, "trickle-state-read",
         "reads of a build upload's state (both sign-ins) answer one byte every half second"},
        {S::HugeIssueList, "huge-issue-list",
         "processing of the committed build ends COMPLETE with 90,000 distinct warnings (about 3.5 MB)"},
        {S::EscapesInAnswer, "escapes-in-answer",
         "the build check answers HTTP 500 with terminal escape sequences (title, colour) in its body"},
        {S::ApiRateLimited, "api-rate-limited",
         "public API: each TestFlight request target answers 429 RATE_LIMIT_EXCEEDED the first two times"},
        {S::BetaReviewRefused, "beta-review-refused",
         "public API: beta app review submissions answer 422 (the beta app description is missing)"},
        {S::BuildHasLocalization, "build-has-localization",
         "public API: processed builds come with an empty What to Test of the app's primary locale"},
        {S::AppStoreRejected, "app-store-rejected",
         "a version sent for App Store review is rejected (submission UNRESOLVED_ISSUES) at the next read"},
        {S::AppStoreStaleDraft, "app-store-stale-draft",
         "the app has an empty review submission draft (READY_FOR_REVIEW) an earlier run left behind"},
        {S::AgeRatingUnanswered, "age-rating-unanswered",
         "the age rating declaration leaves advertising, ageAssurance and the other 2025 questions null"},
        {S::ScreenshotSetMissing, "screenshot-set-missing",
         "the App Store versions' localizations have no screenshot set"},
    };
    return table;
}

// Finds the name by a linear walk, which is cheap for a table of this size and does not depend on
// the numeric values of the enum. For example, Scenario::Put403 gives "put-403".
std::string_view scenarioName(Scenario scenario) {
    // The row must be taken by reference: a copy would end with the loop step, and the view
    // returned below could then point into a dead object.
    for (const auto& info : allScenarios()) {
        if (info.scenario == scenario) {
            // The view refers to text that belongs to the static table, so it stays valid after
            // the return and the caller need not copy it.
            return info.name;
        }
    }
    // Reached for a value without a row. The empty view lets a caller tell this apart from a real
    // name, since no row has an empty one.
    return {};
}

// The reverse of scenarioName, so a name taken from there leads back to the same value. The
// comparison is exact: "put-403" gives Put403, while "PUT-403", "put-40" and a name with a space
// at its end give nothing. An empty name gives nothing either.
std::optional<Scenario> scenarioFromName(std::string_view name) {
    for (const auto& info : allScenarios()) {
        // Compares contents and not pointers, so the name may come from any buffer and need not
        // end in a zero byte.
        if (info.name == name) {
            return info.scenario;
        }
    }
    // An unknown name is left for the caller to report, for which allScenarios supplies the names
    // that would have been accepted.
    return std::nullopt;
}

} // namespace sandbox
