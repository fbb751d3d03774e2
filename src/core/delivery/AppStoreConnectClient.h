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
class Translations;

// Query parameters in order; a value that is empty or absent is written as its key alone.
using QueryParameters = std::vector<std::pair<QString, std::optional<QString>>>;

// Form encoding: letters, digits and - . _ ~ stay, a blank becomes "+", every other UTF-8 byte %XX.
QString formEncode(const QString& text);
QString formEncodedQuery(const QueryParameters& parameters);

// The upload's access to App Store Connect, one object per run: the base address, the header set of
// every request, the build check (creating the build upload when none exists) and the query of the
// build upload to fill. Its requests go through `http`, which must outlive it.
class AppStoreConnectClient {
public:
    // catalogue: where the build-exists message is looked up.
    AppStoreConnectClient(QUrl base, const net::HttpClient& http, const Translations& catalogue);

    QCoro::Task<> checkCurrentVersionAppBuildUploads(UploadSession& session,
                                                     const AppLookupResult& app) const;
    QCoro::Task<> createBuildUpload(UploadSession& session, const AppLookupResult& app) const;
    QCoro::Task<> makeIrisProviderServiceRequest(UploadSession& session, const AppLookupResult& app) const;

    // The header set of every request (requires correlationKey and providerLongId).
    net::HttpHeaders connectRequestHeaders(const UploadSession& session) const;
    // The base + "/iris/provider/" + providerLongId.
    QUrl connectProviderBase(const UploadSession& session) const;

    // A GET with the header set. The session's cookie goes only to the base's own scheme, host and
    // port: any other address (a server-chosen link, a redirect) fails before anything is sent.
    QCoro::Task<net::HttpResponse> get(const UploadSession& session, QUrl url) const;
    // A POST, PATCH, ... of a compact JSON body with the header set and its Content-Type; the same
    // origin rule as get.
    QCoro::Task<net::HttpResponse> sendJson(const UploadSession& session, QByteArray method, QUrl url,
                                            QByteArray body) const;

private:
    void requireOwnOrigin(const QUrl& url) const;
    QUrl buildUploadsUrl(const UploadSession& session, const AppLookupResult& app,
                         const QueryParameters& query) const;

    QUrl base_;
    const net::HttpClient& http_;
    const Translations& catalogue_;
};

// The build number as sent to App Store Connect (its decimal text).
QString buildNumberText(const UploadSession& session);
