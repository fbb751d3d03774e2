#pragma once

#include "core/signing/SigningActions.h"
#include "core/signing/SigningClient.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Translations;

// Compares an IPA's embedded profile, signer and entitlements with the team's assets and says what
// keeps it from the App Store, and, asked to, makes what is missing: the bundle id, the capabilities
// its entitlements need, a distribution certificate with its .p12 when none is valid, and an App
// Store profile saved next to the IPA. It does not sign the IPA again: it says what to give the build
// service.
namespace signing {

// What an IPA's main app carries, read offline.
struct IpaSigning {
    QString bundle;              // "Payload/Demo.app"
    QString bundleId;            // CFBundleIdentifier
    QByteArray profile;          // embedded.mobileprovision; empty when there is none
    QByteArray signer;           // the executable's signing certificate, DER; empty when unsigned
    QStringList entitlementKeys; // of the executable's signature
};
// Throws validate::NotAnIpaError when the file is no IPA.
IpaSigning readIpaSigning(const QString& ipaPath);

struct DoctorFinding {
    QString code;
    bool error = true;  // false: a warning
    QStringList values; // the message's %1, %2, ...
    QString path;
    // The message and the fix in the catalogue's language.
    QString message(const Translations& catalogue) const;
    QString fix(const Translations& catalogue) const;
};

// What the doctor found, and what mending needs.
struct DoctorReport {
    IpaSigning ipa;
    QString teamId; // the API key's team, as its certificates and bundle ids say
    std::vector<DoctorFinding> findings;
    std::optional<BundleIdRecord> bundleId;
    QStringList missingCapabilities;
    QList<CertificateRecord> usableDistribution;
    std::optional<ProfileRecord> appStoreProfile; // a valid one for the bundle id, with usable certificates
    bool teamMismatch = false;
    int errors() const;
};

// The capability an entitlement needs enabled on the bundle id; empty when none does.
QString capabilityForEntitlement(const QString& key);

QCoro::Task<DoctorReport> examine(SigningClient& client, IpaSigning ipa, QDateTime now);

// What mending asks for when it has to make a certificate.
struct MendOptions {
    QString outputDir;
    QString p12Path;
    QByteArray p12Password;
    P12Format p12Format = P12Format::legacy;
};
// A file mending wrote (the .p12 of a new certificate, the profile) and the assets it made.
struct Mended {
    std::optional<MadeCertificate> certificate;
    std::optional<ProfileRecord> profile;
    QString profilePath;
    std::optional<BundleIdRecord> bundleId;
    QStringList capabilitiesEnabled;
};
// Makes what `report` says is missing. Throws SigningError when the team's assets cannot be mended
// here (the IPA is another team's) or a certificate is needed and no .p12 path and password were given.
QCoro::Task<Mended> mend(SigningClient& client, const net::HttpClient& http, const DoctorReport& report,
                         MendOptions options, QDateTime now);

} // namespace signing
