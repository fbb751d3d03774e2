/*
 * Reads a provisioning profile into plain facts and maps its kind to the API's type name. The
 * bytes pass through three gates, the signed envelope, the property list inside it and a
 * dictionary at its root, and failing one of them gives no result. Past the gates reading is
 * lenient: an entry that is absent or of the wrong type leaves its field at the default. The kind
 * is worked out last, from flags and the device list.
 */
#include "core/signing/ProfileFacts.h"

#include "core/errors/Error.h"
#include "core/plist/XmlPlistReader.h"
#include "core/validate/SignedData.h"

#include <QTimeZone>

namespace signing {

namespace {

const PlistValue* member(const PlistDict& dict, const char* key) {
    return dict.find(QString::fromLatin1(key));
}

QString textOf(const PlistDict& dict, const char* key) {
    const PlistValue* value = member(dict, key);
    return value && value->isString() ? value->toString() : QString();
}

bool flagOf(const PlistDict& dict, const char* key) {
    const PlistValue* value = member(dict, key);
    return value && value->kind() == PlistValue::Kind::Boolean && value->toBool();
}

} // namespace

QString ProfileFacts::bundleId() const {
    // Drops everything up to the first dot: TEAMID.com.example.app gives com.example.app, and an
    // identifier without a dot gives an empty string.
    return applicationId.section(QLatin1Char('.'), 1);
}

std::optional<ProfileFacts> readProfile(const QByteArray& bytes) {
    const auto signedData = validate::readSignedData(bytes);
    // Content whose signature does not hold is refused before it is parsed, so no fact comes from
    // altered bytes.
    if (!signedData || signedData->content.isEmpty() || !signedData->contentSignatureHolds) {
        return std::nullopt;
    }
    PlistValue root;
    try {
        root = readAnyPlist(signedData->content);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!root.isDictionary()) {
        return std::nullopt;
    }
    const PlistDict& profile = root.toDict();
    ProfileFacts facts;
    facts.name = textOf(profile, "Name");
    facts.uuid = textOf(profile, "UUID");
    if (const PlistValue* teams = member(profile, "TeamIdentifier");
        teams && teams->kind() == PlistValue::Kind::Array && !teams->toArray().empty() &&
        teams->toArray().front().isString()) {
        facts.teamId = teams->toArray().front().toString();
    }
    if (const PlistValue* entitlements = member(profile, "Entitlements");
        entitlements && entitlements->isDictionary()) {
        facts.entitlements = entitlements->toDict();
    }
    // Read from the entitlements, so it has to follow their assignment; without entitlements it
    // stays empty.
    facts.applicationId = textOf(facts.entitlements, "application-identifier");
    if (const PlistValue* expiry = member(profile, "ExpirationDate");
        expiry && expiry->kind() == PlistValue::Kind::Date) {
        // The plist date counts microseconds and Qt wants milliseconds: 1,500,000 becomes 1,500.
        facts.expirationDate =
            QDateTime::fromMSecsSinceEpoch(expiry->toDate().microsSinceEpoch / 1000, QTimeZone::utc());
    }
    if (const PlistValue* certs = member(profile, "DeveloperCertificates");
        certs && certs->kind() == PlistValue::Kind::Array) {
        for (const PlistValue& cert : certs->toArray()) {
            if (cert.kind() == PlistValue::Kind::Data) {
                facts.certificates << cert.toData().toByteArray();
            }
        }
    }
    // The pointer is kept beyond this block because the mere presence of the key, even with an
    // empty list, helps decide the kind below.
    const PlistValue* devices = member(profile, "ProvisionedDevices");
    if (devices && devices->kind() == PlistValue::Kind::Array) {
        for (const PlistValue& device : devices->toArray()) {
            if (device.isString()) {
                facts.devices << device.toString();
            }
        }
    }
    // Told apart the way App Store Connect's check does.
    if (flagOf(profile, "ProvisionsAllDevices")) {
        facts.kind = ProfileFacts::Kind::inHouse;
    } else if (flagOf(facts.entitlements, "get-task-allow")) {
        facts.kind = ProfileFacts::Kind::development;
    } else if (devices) {
        facts.kind = ProfileFacts::Kind::adHoc;
    }
    return facts;
}

QString profileTypeOf(ProfileFacts::Kind kind) {
    switch (kind) {
    case ProfileFacts::Kind::appStore:
        return QStringLiteral("IOS_APP_STORE");
    case ProfileFacts::Kind::adHoc:
        return QStringLiteral("IOS_APP_ADHOC");
    case ProfileFacts::Kind::development:
        return QStringLiteral("IOS_APP_DEVELOPMENT");
    case ProfileFacts::Kind::inHouse:
        return QStringLiteral("IOS_APP_INHOUSE");
    }
    return {};
}

} // namespace signing
