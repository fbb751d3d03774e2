#pragma once

#include "core/publicapi/PublicApiClient.h"
#include "core/signing/SigningRecords.h"

#include <QCoro/QCoroTask>
#include <QList>

// The team's signing assets through the public App Store Connect API: certificates, bundle ids and
// their capabilities, devices and provisioning profiles. Refusals are raised as the client's errors
// (net::HttpBadResponseError, with Apple's own words in its body).
namespace signing {

class SigningClient {
public:
    explicit SigningClient(PublicApiClient api)
        : api_(std::move(api)) {}

    QCoro::Task<QList<CertificateRecord>> certificates();
    // Sends the request (DER) as PEM text; the certificate comes back with its content.
    QCoro::Task<CertificateRecord> createCertificate(QString certificateType, QByteArray requestDer);
    QCoro::Task<> revokeCertificate(QString id);

    QCoro::Task<QList<BundleIdRecord>> bundleIds();
    // The bundle id whose identifier is exactly `identifier` (the service's filter matches parts).
    QCoro::Task<std::optional<BundleIdRecord>> bundleId(QString identifier);
    QCoro::Task<BundleIdRecord> registerBundleId(QString identifier, QString name, QString platform);
    QCoro::Task<QList<CapabilityRecord>> capabilities(QString bundleIdId);
    QCoro::Task<CapabilityRecord> enableCapability(QString bundleIdId, QString capabilityType);
    QCoro::Task<> disableCapability(QString capabilityId);

    QCoro::Task<QList<DeviceRecord>> devices();
    QCoro::Task<DeviceRecord> registerDevice(QString udid, QString name, QString platform);
    QCoro::Task<DeviceRecord> setDeviceEnabled(QString id, bool enabled);

    // The profiles with their bundle id and certificates (not their content).
    QCoro::Task<QList<ProfileRecord>> profiles();
    // One profile with its content.
    QCoro::Task<ProfileRecord> profile(QString id);
    QCoro::Task<ProfileRecord> createProfile(QString name, QString profileType, QString bundleIdId,
                                             QStringList certificateIds, QStringList deviceIds);
    QCoro::Task<> deleteProfile(QString id);

private:
    // Every page of a list (`links.next` followed while it stays below the API's base).
    QCoro::Task<Json> list(QString path, QString query);
    // POSTs (expecting 201) or PATCHes (expecting 200) {"data": data}; returns the answer's resource.
    QCoro::Task<Json> write(QString path, Json data, int expected);
    QCoro::Task<> remove(QString path);

    PublicApiClient api_;
};

CertificateRecord readCertificateRecord(const Json& resource);
BundleIdRecord readBundleIdRecord(const Json& resource);
DeviceRecord readDeviceRecord(const Json& resource);
ProfileRecord readProfileRecord(const Json& resource);
// An API date ("2027-03-01T10:00:00.000+0000" and the other ISO 8601 forms); invalid when it is none.
QDateTime parseApiDate(const QString& text);

} // namespace signing
