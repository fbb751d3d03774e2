#pragma once

#include "core/net/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

struct UploadSession;
struct AppLookupResult;
struct ServiceAddresses;
class ContentDeliveryClient;
class Translations;

// Query parameters in order; a value that is empty or absent is written as its key alone.
using QueryParameters = std::vector<std::pair<QString, std::optional<QString>>>;

// Form encoding: letters, digits and - . _ ~ stay, a blank becomes "+", every other UTF-8 byte %XX.
QString formEncode(const QString& text);
QString formEncodedQuery(const QueryParameters& parameters);

// The header set of every App Store Connect request (requires correlationKey and providerLongId).
net::HttpHeaders connectRequestHeaders(const UploadSession& session, const QUrl& appStoreConnectBase);

// The App Store Connect base + "/iris/provider/" + providerLongId.
QUrl connectProviderBase(const UploadSession& session, const QUrl& appStoreConnectBase);

// The upload's access to App Store Connect: the token, the build check (creating the build upload
// when none exists) and the query of the build upload to fill.
class AppStoreConnectClient {
public:
    // catalogue: where the build-exists message is looked up (the process-wide one when null).
    AppStoreConnectClient(const ServiceAddresses& addresses, const ContentDeliveryClient& contentDelivery,
                          const Translations* catalogue = nullptr);

    QCoro::Task<> generateAppleConnectToken(UploadSession& session) const;
    QCoro::Task<> checkCurrentVersionAppBuildUploads(UploadSession& session,
                                                     const AppLookupResult& app) const;
    QCoro::Task<> createBuildUpload(UploadSession& session, const AppLookupResult& app) const;
    QCoro::Task<> makeIrisProviderServiceRequest(UploadSession& session, const AppLookupResult& app) const;

    net::HttpHeaders connectRequestHeaders(const UploadSession& session) const;
    QUrl connectProviderBase(const UploadSession& session) const;

private:
    QUrl buildUploadsUrl(const UploadSession& session, const AppLookupResult& app,
                         const QueryParameters& query) const;

    QUrl appStoreConnectBase_;
    const ContentDeliveryClient& contentDelivery_;
    const Translations* catalogue_;
};

// The build number as sent to App Store Connect (its decimal text).
QString buildNumberText(const UploadSession& session);
