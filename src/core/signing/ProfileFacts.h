#pragma once

#include "core/plist/PlistValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace signing {

// What a provisioning profile (.mobileprovision) says of itself.
struct ProfileFacts {
    enum class Kind { appStore, adHoc, development, inHouse };
    Kind kind = Kind::appStore;
    QString name;
    QString uuid;
    QString teamId;        // TeamIdentifier's first entry
    QString applicationId; // Entitlements' application-identifier: TEAMID.bundle.id
    QDateTime expirationDate;
    QList<QByteArray> certificates; // DeveloperCertificates, DER
    QStringList devices;            // ProvisionedDevices
    PlistDict entitlements;

    // The bundle id it is for (the application identifier without its prefix); may end in "*".
    QString bundleId() const;
};

// Reads the CMS-signed property list of a profile; none when the bytes are no signed profile.
std::optional<ProfileFacts> readProfile(const QByteArray& bytes);

// The API's profile type for a kind (IOS_APP_STORE, ...).
QString profileTypeOf(ProfileFacts::Kind kind);

} // namespace signing
