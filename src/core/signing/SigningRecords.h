#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The team's signing assets as the public App Store Connect API lists them. Types and states are kept
// as the API's own words (open sets: the API lists types that newer versions added).
namespace signing {

struct CertificateRecord {
    QString id;
    QString name; // "Apple Distribution: Team (TEAMID)"
    QString type; // DISTRIBUTION, IOS_DISTRIBUTION, DEVELOPMENT, ...
    QString displayName;
    QString serialNumber;
    QString platform;
    QDateTime expirationDate;
    QByteArray content; // DER; empty when the answer left it out
};

struct BundleIdRecord {
    QString id; // the resource's id, not the identifier
    QString identifier;
    QString name;
    QString platform; // IOS, MAC_OS, UNIVERSAL
    QString seedId;
};

struct CapabilityRecord {
    QString id;
    QString type;
};

struct DeviceRecord {
    QString id;
    QString udid;
    QString name;
    QString platform;
    QString deviceClass;
    QString status; // ENABLED, DISABLED
    QString model;
    bool enabled() const { return status == QLatin1String("ENABLED"); }
};

struct ProfileRecord {
    QString id;
    QString name;
    QString type;  // IOS_APP_STORE, IOS_APP_ADHOC, ...
    QString state; // ACTIVE, INVALID
    QString uuid;
    QString platform;
    QDateTime createdDate;
    QDateTime expirationDate;
    QByteArray content; // the .mobileprovision; empty when the answer left it out
    QString bundleIdId;
    QStringList certificateIds;
    QStringList deviceIds;
};

// The kinds of certificate the command line makes.
enum class CertificateKind { distribution, development };
QString certificateTypeOf(CertificateKind kind); // DISTRIBUTION, DEVELOPMENT
// Whether a listed certificate type is of that kind (the older iOS-only types count).
bool isOfKind(const QString& type, CertificateKind kind);
std::optional<CertificateKind> certificateKindNamed(const QString& word); // distribution, development

// The profile types of the command line (app-store, ad-hoc, development, in-house) and the API's.
std::optional<QString> profileTypeNamed(const QString& word);
QString profileWordOf(const QString& type); // IOS_APP_STORE -> app-store; other types as they are
CertificateKind certificateKindFor(const QString& profileType);
// Whether profiles of this type list devices (development and ad hoc).
bool profileHasDevices(const QString& profileType);

// Whether `udid` is a device identifier: 40 hexadecimal digits, or 8 and 16 joined by a hyphen.
bool isUdid(const QString& udid);

// Whether a certificate or profile that expires at `expiry` is gone by `now` or goes within 30 days.
inline constexpr int kExpiryWarningDays = 30;
bool expired(const QDateTime& expiry, const QDateTime& now);
bool expiresSoon(const QDateTime& expiry, const QDateTime& now);

// A certificate that can sign today: listed (not revoked) and not expired.
bool usable(const CertificateRecord& certificate, const QDateTime& now);

} // namespace signing
