#pragma once

#include "core/net/JsonFwd.h"
#include "core/publicapi/TestFlightClient.h"
#include "core/upload/BuildUploadReservation.h"
#include "core/workflow/ProcessingState.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

struct JournalRecord;

// TestFlight as a back end's service offers it: its client, and the run's app and build upload.
struct TestFlightAccess {
    TestFlightClient client;
    QString appId;
    QString primaryLocale;
    std::optional<QString> buildUploadId;
};
namespace net {
class HttpClient;
}

// One file of a build upload: where it lies, what it is, and once reserved, its reserved file resource
// (the upload operations, which the transfer normalises in place) with the parts an earlier run sent.
struct ReservedFile {
    UploadFileKind kind = UploadFileKind::Asset;
    QString path;
    qint64 size = 0;
    std::optional<Json>* uploadData = nullptr; // held by the back end; set by the reservation
    std::vector<bool> done;                    // parts a resumed run need not send again
    std::optional<QString> sha256;             // lower-case hex, when the transfer computed it on the way
};

// What the stages of an upload ask of the service a sign-in leads to: the content-delivery services
// with an App Store Connect session (an Apple ID), or the public App Store Connect API (an API key).
// A back end keeps what its service handed out during the run (session, tokens, the build upload) and
// writes the step-log lines of its own requests. Its requests go through the client last attached: each
// run and each wait for processing has its own, with its own cancel handle.
class UploadBackend {
public:
    virtual ~UploadBackend() = default;

    void attach(const net::HttpClient& http) { http_ = &http; }

    // The back end's name in the resume journal.
    virtual QString name() const = 0;
    // The step-log line that opens a run.
    virtual QString firstLine() const = 0;

    virtual QCoro::Task<> signIn() = 0;
    virtual QCoro::Task<> findApp() = 0;
    // Refuses a build number that was uploaded already, and leaves a build upload awaiting the files.
    virtual QCoro::Task<> checkBuild() = 0;
    // Finds the build upload the files go into, right before they are reserved or taken up again.
    virtual QCoro::Task<> openBuildUpload() = 0;
    // The build upload of the run (or of the last run that named one), once the service has named it.
    virtual std::optional<QString> buildUploadId() const = 0;
    // The build upload's files in the order they are reserved, sent and committed; their upload data
    // is set by reserveFiles or resume.
    virtual std::vector<ReservedFile>& files() = 0;
    virtual QCoro::Task<> reserveFiles() = 0;
    // Takes up the files of an earlier run's journal instead of reserving them anew: an empty text
    // when the journal's build upload and files are still open (the files then hold the operations and
    // the parts sent), else why not, in the catalogue's language. The journal's back end, IPA and other
    // files have been checked already.
    virtual QCoro::Task<QString> resume(const JournalRecord& record) = 0;
    // Whether the commit needs each file's SHA-256 (ReservedFile::sha256, or a read of the file).
    virtual bool wantsChecksums() const { return false; }
    virtual QCoro::Task<> commitFiles() = 0;
    // After the commit's step line: what the service says of the build upload at once, where the back
    // end reads it (a failed upload is an error).
    virtual QCoro::Task<> confirmCommit() = 0;
    // The build upload's state, for the wait for Apple's processing.
    virtual QCoro::Task<ProcessingReport> readProcessing() = 0;
    // TestFlight, once the app is found, where the sign-in reaches it (the public API); none otherwise.
    virtual std::optional<TestFlightAccess> testFlight() { return std::nullopt; }

protected:
    const net::HttpClient& http() const { return *http_; }

private:
    const net::HttpClient* http_ = nullptr;
};
