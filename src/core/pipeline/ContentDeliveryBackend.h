#pragma once

#include "core/delivery/ApplicationLookup.h"
#include "core/net/ServiceAddresses.h"
#include "core/pipeline/UploadBackend.h"

#include <functional>
#include <optional>

class Clock;
class PasswordProtector;
class SettingsStore;
class Translations;
struct UploadSession;

// The Apple-ID back end: a content-delivery session for the account, the application looked up inside
// it, the asset description written beside the IPA, and App Store Connect reached with the session's
// token. Its two files are the asset description and the IPA; everything it learns lives in the
// session record.
class ContentDeliveryBackend final : public UploadBackend {
public:
    struct Needs {
        UploadSession& session;
        const ServiceAddresses& addresses;
        const Translations& catalogue;
        Clock& clock;
        std::function<void(const QString&)> log;
        // Where a successful sign-in is remembered; both or neither.
        SettingsStore* store = nullptr;
        PasswordProtector* protector = nullptr;
    };
    explicit ContentDeliveryBackend(Needs needs);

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
    QCoro::Task<> commitFiles() override;
    QCoro::Task<> confirmCommit() override;
    QCoro::Task<ProcessingReport> readProcessing() override;

private:
    QString translate(const char* key) const;

    Needs needs_;
    std::optional<AppLookupResult> lookup_;
    std::vector<ReservedFile> files_;
};
