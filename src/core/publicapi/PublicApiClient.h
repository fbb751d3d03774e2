#pragma once

#include "core/net/HttpClient.h"
#include "core/net/JsonFwd.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class ApiTokenSource;
class Translations;

// An app as the public API lists it.
struct PublicApp {
    QString id;
    QString name;
    QString bundleId;
    QString primaryLocale; // empty when the list did not say
};

// A version of an app for the App Store, as the public API lists it.
struct PublicStoreVersion {
    QString versionString;
    QString state; // appVersionState, else the older appStoreState
    // Whether Apple has approved this version for the App Store (its version train is closed).
    bool approved() const;
};

// A build upload as the public API describes it.
struct PublicBuildUploadRecord {
    QString id;
    QString version;
    QString buildNumber;
    QString platform;
    QString state;      // AWAITING_UPLOAD, PROCESSING, FAILED, COMPLETE
    QStringList errors; // "CODE: description" of the state's errors
};

// How one key's requests keep within Apple's rate limit: an answer 429 (RATE_LIMIT_EXCEEDED) is followed
// by a pause that doubles each time before the request goes again, and the remainder of the key's
// rolling hour (the X-Rate-Limit header of every answer) is reported once when it runs low. Kept by the
// one who makes the clients of a run, so that the report is made once.
struct ApiThrottle {
    std::function<void(const QString&)> log;
    // Waits before a request is sent again; the run's cancellation ends the wait early.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;
    std::chrono::milliseconds firstPause{15000};
    int retries = 5;
    int lowRemaining = 100; // requests left in the hour below which the report is made
    bool lowReported = false;
};

// The public App Store Connect API, signed in with an API key: every request carries a Bearer token
// from `tokens`. A 401 answered to a token that earlier requests had used already is taken as its
// expiry: a new token is made and the request sent once more. Its requests go through `http`, which
// must outlive it.
class PublicApiClient {
public:
    PublicApiClient(QUrl base, const net::HttpClient& http, ApiTokenSource& tokens,
                    const Translations& catalogue, ApiThrottle* throttle = nullptr);

    // One request of the API (`path` below the base, `query` form-encoded already). The answer must have
    // the status `expected` and, unless it is 204, a JSON object for a body; `name` names the request
    // in the error that says otherwise. Other statuses are raised as net::HttpBadResponseError, except
    // 401 and 403, which are UploadErrors that say what the key lacks.
    QCoro::Task<net::HttpResponse> request(QByteArray method, QString path, QString query,
                                           std::optional<Json> body, int expected, QString name);

    // The app whose bundle id is exactly `bundleId` (the service's filter also matches parts of ids);
    // failing that, one whose bundle id differs from it in letter case only (its `bundleId` says so).
    QCoro::Task<PublicApp> findApp(QString bundleId);
    // The app's App Store versions for `platform` (IOS, ...).
    QCoro::Task<QList<PublicStoreVersion>> storeVersionsOf(QString appId, QString platform);
    // The app's build uploads of this build number and version.
    QCoro::Task<QList<PublicBuildUploadRecord>> buildUploadsOf(QString appId, QString version,
                                                               QString buildNumber);
    QCoro::Task<PublicBuildUploadRecord> createBuildUpload(QString appId, QString version,
                                                           QString buildNumber, QString platform);
    // Reserves the IPA of a build upload; returns the file resource with its upload operations.
    QCoro::Task<Json> reserveIpa(QString buildUploadId, QString fileName, qint64 fileSize);
    // A reserved file as it stands: its state and, while it awaits its bytes, its upload operations.
    QCoro::Task<Json> buildUploadFile(QString fileId);
    // Marks a file uploaded, with the SHA-256 of its content (lower-case hex); returns the resource.
    QCoro::Task<Json> commitFile(QString fileId, QString sha256Hex);
    QCoro::Task<PublicBuildUploadRecord> buildUpload(QString id);
    // The same build upload as the resource object that the API answered.
    QCoro::Task<Json> buildUploadResource(QString id);

    // The message for build number `buildNumber` existing already (the Apple-ID path's words).
    QString existingBuildMessage(const QString& buildNumber) const;

    const Translations& catalogue() const { return catalogue_; }

private:
    QCoro::Task<net::HttpResponse> send(QByteArray method, QString path, QString query,
                                        std::optional<Json> body);
    QCoro::Task<net::HttpResponse> sendSigned(QByteArray method, QUrl url, std::optional<QByteArray> body);
    void readRateLimit(const net::HttpResponse& response);
    // A GET whose answer lists resources (`name` names it in errors): the list of its "data".
    QCoro::Task<Json> getList(QString path, QString query, QString name);
    // GET /v1/<collection>/<id>: the resource object of the answer.
    QCoro::Task<Json> resourceObject(QString collection, QString id);
    QCoro::Task<net::HttpResponse> sendOnce(QByteArray method, QUrl url, std::optional<QByteArray> body);
    QString translate(const char* key) const;

    QUrl base_;
    const net::HttpClient& http_;
    ApiTokenSource& tokens_;
    const Translations& catalogue_;
    ApiThrottle* throttle_;
};

// "CODE: detail" of the first entry of a JSON:API "errors" answer, or the answer's text form.
QString apiErrorSummary(const Json& body);
// "CODE: description" of each entry of a state's "errors".
QStringList stateErrors(const Json& state);
// The requests left of `limit` in the rolling hour, from an X-Rate-Limit value
// ("user-hour-lim:3500;user-hour-rem:500;"); none when the value says neither.
std::optional<std::pair<int, int>> parseRateLimit(const QByteArray& value);
// Reads a build upload resource ("data" of an answer).
PublicBuildUploadRecord readBuildUpload(const Json& resource);
