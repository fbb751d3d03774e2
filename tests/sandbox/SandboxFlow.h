#pragma once

// A reference client of the sandbox for its own tests: it speaks the protocol as the sandbox expects it,
// one step at a time, and lets a test bend one request of one step to see that the sandbox flags it.

#include "SandboxServer.h"

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

namespace sandbox_test {

using sandbox::Json;

enum class Step {
    Auth,
    Lookup,
    Token,
    Check,
    Create, // skipped when the check finds a build upload
    Endpoint,
    ReserveDescription,
    ReserveAsset,
    Put, // every range of both files; a tweak bends the first one
    CommitDescription,
    CommitAsset,
};

// Changes made to the request of one step, in the order they are listed.
struct Tweak {
    std::function<void(Json&)> json = {};                // the JSON body before it is written
    std::function<void(std::string&)> bytes = {};        // the body bytes before they are signed and sent
    std::function<void(httplib::Headers&)> headers = {}; // the headers, last
    std::optional<std::string> query = {};               // replaces the raw query of a list request
};

struct Reply {
    bool answered = false; // false: the connection ended without an answer
    int status = 0;
    std::string body;
    std::string contentType;
    Json json; // null unless the body is JSON
};

class Flow {
public:
    Flow(sandbox::SandboxServer& server, std::string prefix = {});

    // Runs the steps from the next one up to `last`, bending the request of step `at` with `tweak`.
    // Stops after the first step whose answer is not a success; returns the last answer.
    Reply runUntil(Step last, std::optional<Step> at = std::nullopt, const Tweak& tweak = {});
    Reply runAll() { return runUntil(Step::CommitAsset); }

    std::string correlationKey;
    std::string appleId = "demo@example.com";
    std::string password = "abcd-efgh-ijkl-mnop";
    std::string bundleId = "com.example.demo";
    std::string version = "1.0.0";
    std::string buildNumber = "42";
    std::string ipaName = "Demo.ipa";
    std::string ipa;         // the bytes sent as the ASSET
    std::string description; // the bytes sent as the ASSET_DESCRIPTION
    std::string descriptionName = "AppStoreInfo123456.plist";
    std::string caCertPath; // trusted certificate (PEM file) for a TLS sandbox

    // Filled in as the steps run.
    std::string sessionId;
    std::string sharedSecret;
    std::string providerId;
    std::string providerLongId;
    std::string appAppleId;
    std::string cookie;
    std::string buildUploadId;
    Json descriptionData;
    Json assetData;
    std::optional<Step> failedAt;
    Step next = Step::Auth;

    // Single requests, usable on their own.
    Reply rpc(bool producer, const std::string& method, Json params, const Tweak& tweak = {});
    Reply connect(const std::string& method, const std::string& path, const std::optional<Json>& body,
                  const Tweak& tweak = {});
    Reply put(const Json& operation, const std::string& bytes, const Tweak& tweak = {});
    std::string connectBase() const; // path prefix of the App Store Connect routes
    std::string listQuery(bool endpoint) const;
    static std::string describe(const Reply& reply);

private:
    Reply step(Step s, const Tweak& tweak);
    Reply reserve(bool isDescription, const Tweak& tweak);
    Reply putAll(const Tweak& tweak);
    Reply commit(const Json& data, const Tweak& tweak);
    httplib::Client client() const;

    sandbox::SandboxServer& server_;
    std::string prefix_;
};

// An XML property list in the form the client writes for an IPA.
std::string assetDescriptionFor(const std::string& ipaName, std::size_t ipaSize, const std::string& bundleId,
                                const std::string& version, const std::string& build);

} // namespace sandbox_test
