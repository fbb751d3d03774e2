#pragma once

#include "core/publicapi/PublicApiClient.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A TestFlight group of an app.
struct BetaGroupRecord {
    QString id;
    QString name;
    bool internal = false;  // App Store Connect users; external groups reach testers by invitation
    bool allBuilds = false; // an internal group that receives every build by itself
};

// The build that Apple's processing made of a build upload.
struct TestFlightBuild {
    QString id;
    QString processingState;                     // PROCESSING, FAILED, INVALID, VALID
    std::optional<bool> usesNonExemptEncryption; // none: export compliance is not answered
};

// The What to Test of one locale of a build.
struct BetaLocalizationRecord {
    QString id;
    QString locale;
    QString whatsNew;
};

// TestFlight's side of the public App Store Connect API: an app's groups, the processed build, its
// export compliance, its What to Test, its groups, its beta app review and its testers' notification.
// Failures are raised as the client's errors (net::HttpBadResponseError for Apple's refusals).
class TestFlightClient {
public:
    explicit TestFlightClient(PublicApiClient api)
        : api_(std::move(api)) {}

    QCoro::Task<QList<BetaGroupRecord>> betaGroups(QString appId);
    // The build of a build upload, once processing has made one.
    QCoro::Task<std::optional<TestFlightBuild>> buildOfUpload(QString buildUploadId);
    QCoro::Task<> setUsesNonExemptEncryption(QString buildId, bool uses);
    QCoro::Task<QList<BetaLocalizationRecord>> localizations(QString buildId);
    QCoro::Task<> createLocalization(QString buildId, QString locale, QString whatsNew);
    QCoro::Task<> updateLocalization(QString localizationId, QString whatsNew);
    // The ids of the groups the build was added to.
    QCoro::Task<QStringList> groupIdsOf(QString buildId);
    QCoro::Task<> addToGroup(QString groupId, QString buildId);
    // Submits the build for beta app review; returns the review's state (WAITING_FOR_REVIEW, ...).
    QCoro::Task<QString> submitForReview(QString buildId);
    QCoro::Task<> notifyTesters(QString buildId);

    // The client of the public API it speaks through (the App Store release shares it).
    PublicApiClient& api() { return api_; }

private:
    QCoro::Task<Json> list(QString path, QString query);
    // Sends {"data": data} with `method`; the answer (its body) must have the status `expected`.
    QCoro::Task<Json> write(QByteArray method, QString path, Json data, int expected);
    // POSTs {"data": {"type": type, "relationships": {"build": ...}}} and returns the created resource.
    QCoro::Task<Json> createForBuild(QString collection, QString buildId);

    PublicApiClient api_;
};

// The relationship's linkage {"type": type, "id": id}.
Json linkage(const char* type, const QString& id);
