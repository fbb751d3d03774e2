#pragma once

#include "core/net/ServiceAddresses.h"
#include "core/pipeline/UploadBackend.h"
#include "core/publicapi/ApiKeySignIn.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/validate/Finding.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApiTokenSource;
class Clock;
class Translations;
struct UploadSession;

// The API-key back end: the public App Store Connect API with the key's tokens. Its one file is the IPA,
// committed with its SHA-256; the build upload is reused while it awaits its file.
class PublicApiBackend final : public UploadBackend {
public:
    struct Needs {
        UploadSession& session;
        const ServiceAddresses& addresses;
        const Translations& catalogue;
        Clock& clock;
        std::function<void(const QString&)> log;
        ApiKeySignIn key;
        // The first pause after an answer 429 (rate limit exceeded); each retry doubles it.
        std::chrono::milliseconds rateLimitPause{15000};
        // Whether App Store Connect is asked, before the build upload exists, what it would refuse
        // (the bundle id, the version, the build number); its findings go to `findings`.
        bool checkWithService = false;
        std::function<void(const validate::ValidationReport&)> findings;
    };
    explicit PublicApiBackend(Needs needs);
    ~PublicApiBackend() override;

    QString name() const override;
    QString firstLine() const override;
    QCoro::Task<> signIn() override;
    QCoro::Task<> findApp() override;
    QCoro::Task<> checkBuild() override;
    QCoro::Task<> openBuildUpload() override;
    std::optional<QString> buildUploadId() const override;
    std::vector<ReservedFile>& files() override { return files_; }
    QCoro::Task<> reserveFiles() override;
    QCoro::Task<QString> resume(const JournalRecord& record) override;
    bool wantsChecksums() const override { return true; }
    QCoro::Task<> commitFiles() override;
    QCoro::Task<> confirmCommit() override;
    QCoro::Task<ProcessingReport> readProcessing() override;
    std::optional<TestFlightAccess> testFlight() override;

private:
    QString translate(const char* key) const;
    PublicApiClient api() const;
    void warnIfOthersCanRead(const QString& path) const;
    QCoro::Task<> checkVersion(PublicApiClient& client);
    void reportServiceFindings();

    Needs needs_;
    mutable ApiThrottle throttle_; // shared by the clients of the run, which report through it
    std::unique_ptr<ApiTokenSource> tokens_;
    QString fileName_;
    QString bundleId_;
    QString version_;
    QString buildNumber_;
    QString platform_;
    QString infoPlistMember_;
    std::vector<validate::Finding> serviceFindings_;
    std::optional<PublicApp> app_;
    std::optional<PublicBuildUploadRecord> buildUpload_;
    std::optional<Json> ipaUploadData_;
    std::vector<ReservedFile> files_;
};
