/*
 * Compares how an IPA is signed with what the team has at Apple, and makes what is lacking for an
 * App Store upload. readIpaSigning takes the bundle id, profile, signer and entitlements out of
 * the archive; examine sets them against the team's assets and fills a DoctorReport; mend works
 * from that report. The findings are for people to read, while mend goes by the report's other
 * fields, so a new check that should be mended must set such a field too. mend does not look again
 * at what the team has, so the report should be fresh and come from the same client.
 */
#include "core/signing/SigningDoctor.h"

#include "core/i18n/Translations.h"
#include "core/plist/XmlPlistReader.h"
#include "core/signing/PrivateFile.h"
#include "core/signing/ProfileFacts.h"
#include "core/validate/IpaScan.h"
#include "core/validate/SignedData.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace signing {

namespace {

// One row links one entitlement to one capability. Several rows may name the same capability, as
// the three for ICLOUD do, so whoever collects capabilities must drop duplicates.
struct EntitlementCapability {
    const char* entitlement;
    const char* capability;
};
// The entitlements a build signs with and the capability each needs on its bundle id.
constexpr EntitlementCapability entitlementCapabilities[] = {
    {"aps-environment", "PUSH_NOTIFICATIONS"},
    {"com.apple.developer.applesignin", "APPLE_ID_AUTH"},
    {"com.apple.developer.associated-domains", "ASSOCIATED_DOMAINS"},
    {"com.apple.security.application-groups", "APP_GROUPS"},
    {"com.apple.developer.icloud-container-identifiers", "ICLOUD"},
    {"com.apple.developer.ubiquity-kvstore-identifier", "ICLOUD"},
    {"com.apple.developer.icloud-services", "ICLOUD"},
    {"com.apple.developer.default-data-protection", "DATA_PROTECTION"},
    {"com.apple.developer.healthkit", "HEALTHKIT"},
    {"com.apple.developer.homekit", "HOMEKIT"},
    {"com.apple.developer.in-app-payments", "APPLE_PAY"},
    {"com.apple.developer.pass-type-identifiers", "WALLET"},
    {"com.apple.developer.networking.networkextension", "NETWORK_EXTENSIONS"},
    {"com.apple.developer.networking.vpn.api", "PERSONAL_VPN"},
    {"com.apple.developer.networking.wifi-info", "ACCESS_WIFI_INFORMATION"},
    {"com.apple.developer.networking.HotspotConfiguration", "HOT_SPOT"},
    {"com.apple.developer.networking.multipath", "MULTIPATH"},
    {"com.apple.developer.networking.custom-protocol", "NETWORK_CUSTOM_PROTOCOL"},
    {"com.apple.developer.nfc.readersession.formats", "NFC_TAG_READING"},
    {"com.apple.developer.siri", "SIRIKIT"},
    {"com.apple.developer.ClassKit-environment", "CLASSKIT"},
    {"com.apple.developer.maps", "MAPS"},
    {"com.apple.developer.authentication-services.autofill-credential-provider",
     "AUTOFILL_CREDENTIAL_PROVIDER"},
    {"com.apple.developer.coremedia.hls.low-latency", "COREMEDIA_HLS_LOW_LATENCY"},
    {"com.apple.external-accessory.wireless-configuration", "WIRELESS_ACCESSORY_CONFIGURATION"},
    {"inter-app-audio", "INTER_APP_AUDIO"},
    {"com.apple.developer.system-extension.install", "SYSTEM_EXTENSION_INSTALL"},
    {"com.apple.developer.user-management", "USER_MANAGEMENT"},
};

// Uses UTC, so that a report shows the same day on every machine: 00:30 on 1 March at +02:00 reads
// as the last day of February.
QString day(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd"));
}

// Without a default case the compiler can warn when a kind is added; the return after the switch
// covers values outside the enum.
QString kindName(ProfileFacts::Kind kind) {
    switch (kind) {
    case ProfileFacts::Kind::appStore:
        return QStringLiteral("App Store");
    case ProfileFacts::Kind::adHoc:
        return QStringLiteral("Ad Hoc");
    case ProfileFacts::Kind::development:
        return QStringLiteral("Development");
    case ProfileFacts::Kind::inHouse:
        return QStringLiteral("In House");
    }
    return {};
}

} // namespace

// The key must match exactly, with case. An empty result means that the table knows no capability
// for it, and examine then passes over the entitlement.
QString capabilityForEntitlement(const QString& key) {
    for (const EntitlementCapability& pair : entitlementCapabilities) {
        if (key == QLatin1String(pair.entitlement)) {
            return QString::fromLatin1(pair.capability);
        }
    }
    return {};
}

// Each arg call fills the lowest numbered marker left, so the order of `values` at the add call in
// examine must fit %1, %2 in the catalogue's text.
QString DoctorFinding::message(const Translations& catalogue) const {
    QString text = catalogue.translate(QStringLiteral("signing_finding_") + code);
    for (const QString& value : values) {
        text = text.arg(value);
    }
    return text;
}

// Takes no values, so the fix texts cannot hold markers. A new finding code needs both a
// signing_finding_ and a signing_fix_ entry.
QString DoctorFinding::fix(const Translations& catalogue) const {
    return catalogue.translate(QStringLiteral("signing_fix_") + code);
}

// Counts only what stands in the way of an upload; the notices on certificates and profiles that
// expire soon have `error` false.
int DoctorReport::errors() const {
    return static_cast<int>(
        std::count_if(findings.begin(), findings.end(), [](const DoctorFinding& f) { return f.error; }));
}

// Parts that the archive lacks leave their fields empty instead of failing, and examine deals with
// the empty fields. Bundle id and profile are set before the binary is looked up, so they survive
// the early return when it is not found.
IpaSigning readIpaSigning(const QString& ipaPath) {
    const validate::IpaScan scan = validate::scanIpa(ipaPath);
    IpaSigning ipa;
    ipa.bundle = scan.appRoot;
    PlistDict info;
    try {
        const PlistValue root = readAnyPlist(scan.infoPlists.value(scan.appRoot));
        if (root.isDictionary()) {
            info = root.toDict();
        }
    } catch (const Error&) {
        // An unreadable Info.plist leaves the bundle id empty; the report says so.
    }
    // A value that is not a string counts as absent.
    const auto text = [&info](const char* key) {
        const PlistValue* value = info.find(QString::fromLatin1(key));
        return value && value->isString() ? value->toString() : QString();
    };
    ipa.bundleId = text("CFBundleIdentifier");
    ipa.profile = scan.profiles.value(scan.appRoot);
    // The scan keys binaries by their path in the archive: the folder "Payload/Demo.app" with the
    // executable "Demo" is looked up as "Payload/Demo.app/Demo".
    const auto binary = scan.machOs.find(scan.appRoot + QLatin1Char('/') + text("CFBundleExecutable"));
    if (binary == scan.machOs.end()) {
        return ipa;
    }
    // The first slice with a code directory speaks for the whole binary; slices without one are
    // passed over, and the break below ends the search.
    for (const validate::ScannedSlice& slice : binary->slices) {
        if (!slice.signature || !slice.signature->hasCodeDirectory) {
            continue;
        }
        // constLast needs a list that is not empty, hence the second test. The last certificate in
        // the list is taken as the signer's own.
        if (const auto cms = validate::readSignedData(slice.signature->cms);
            cms && !cms->certificates.isEmpty()) {
            ipa.signer = cms->certificates.constLast();
        }
        try {
            const PlistValue entitlements = readAnyPlist(slice.signature->entitlements);
            if (entitlements.isDictionary()) {
                // Only the keys are kept, since examine asks whether a capability is enabled and
                // not how it is set up.
                for (const auto& [key, value] : entitlements.toDict()) {
                    ipa.entitlementKeys << key;
                }
            }
        } catch (const Error&) {
            // No entitlements to compare.
        }
        break;
    }
    return ipa;
}

// Only reads from the service. The requests build on each other: certificates give the team and
// the usable ones, the bundle id gives the capabilities, and the profiles are judged by all of
// these. `client` is held by reference and must live until the task is done.
QCoro::Task<DoctorReport> examine(SigningClient& client, IpaSigning ipa, QDateTime now) {
    DoctorReport report;
    report.ipa = std::move(ipa);
    const QString profilePath = report.ipa.bundle + QStringLiteral("/embedded.mobileprovision");
    const auto add = [&report](const char* code, bool error, QStringList values, QString path = {}) {
        report.findings.push_back({QString::fromLatin1(code), error, std::move(values), std::move(path)});
    };

    const QList<CertificateRecord> certificates = co_await client.certificates();
    // Apple writes the team id into a certificate's organizational unit, so the first readable
    // certificate names the key's team; its type and date do not matter for that.
    for (const CertificateRecord& certificate : certificates) {
        if (const auto facts = readCertificate(certificate.content);
            facts && !facts->organizationalUnit.isEmpty()) {
            report.teamId = facts->organizationalUnit;
            break;
        }
    }
    // A certificate about to expire is still usable, so it can be both reported and counted among
    // the usable ones.
    for (const CertificateRecord& certificate : certificates) {
        if (usable(certificate, now) && expiresSoon(certificate.expirationDate, now)) {
            add("certificate_expiring", false, {certificate.name, day(certificate.expirationDate)});
        }
        if (isOfKind(certificate.type, CertificateKind::distribution) && usable(certificate, now)) {
            report.usableDistribution << certificate;
        }
    }
    if (report.usableDistribution.isEmpty()) {
        add("no_distribution_certificate", true, {});
    }

    report.bundleId = co_await client.bundleId(report.ipa.bundleId);
    QStringList enabled;
    if (!report.bundleId) {
        add("bundle_id_missing", true, {report.ipa.bundleId});
    } else {
        // A team without readable certificates is known by the prefix of its bundle id instead.
        if (report.teamId.isEmpty()) {
            report.teamId = report.bundleId->seedId;
        }
        for (const CapabilityRecord& capability : co_await client.capabilities(report.bundleId->id)) {
            enabled << capability.type;
        }
    }
    // Reports each capability once, with the first key that needs it: two iCloud keys give a
    // single ICLOUD finding. When the bundle id is missing, `enabled` is empty, so every
    // capability the build needs is listed and mend enables them on the newly registered one.
    for (const QString& key : report.ipa.entitlementKeys) {
        const QString capability = capabilityForEntitlement(key);
        if (!capability.isEmpty() && !enabled.contains(capability) &&
            !report.missingCapabilities.contains(capability)) {
            report.missingCapabilities << capability;
            add("capability_missing", true, {capability, key});
        }
    }

    const QList<ProfileRecord> profiles = co_await client.profiles();
    // One usable certificate in the profile is enough, as a build is signed with one.
    const auto hasUsableCertificate = [&report](const ProfileRecord& profile) {
        return std::any_of(report.usableDistribution.begin(), report.usableDistribution.end(),
                           [&](const CertificateRecord& c) { return profile.certificateIds.contains(c.id); });
    };
    for (const ProfileRecord& profile : profiles) {
        if (!report.bundleId || profile.bundleIdId != report.bundleId->id) {
            continue;
        }
        // State and date are both checked: a profile can turn invalid long before it expires.
        const bool valid = profile.state == QLatin1String("ACTIVE") && !expired(profile.expirationDate, now);
        if (valid && expiresSoon(profile.expirationDate, now)) {
            add("profile_expiring", false, {profile.name, day(profile.expirationDate)});
        }
        // A missing capability rules out every existing profile, because a profile carries the
        // capabilities its bundle id had when it was made; mend must make a new one after enabling
        // it. Of several that fit, the first is kept.
        if (valid && profile.type == QLatin1String("IOS_APP_STORE") && hasUsableCertificate(profile) &&
            report.missingCapabilities.isEmpty() && !report.appStoreProfile) {
            report.appStoreProfile = profile;
        }
    }
    if (!report.appStoreProfile) {
        add("no_app_store_profile", true, {report.ipa.bundleId});
    }

    // The embedded profile names the IPA's team first; the signer's certificate is asked only when
    // that gave none.
    QString ipaTeam;
    const QByteArray& embedded = report.ipa.profile;
    if (embedded.isEmpty()) {
        add("no_profile", true, {}, profilePath);
    } else if (const auto facts = readProfile(embedded); !facts) {
        add("profile_unreadable", true, {}, profilePath);
    } else {
        ipaTeam = facts->teamId;
        if (facts->kind != ProfileFacts::Kind::appStore) {
            add("profile_not_app_store", true, {kindName(facts->kind)}, profilePath);
        }
        // Matched by UUID, as a profile made again may keep its name. Case is ignored, so the two
        // sources may write the hex digits differently.
        const auto listed = std::find_if(profiles.begin(), profiles.end(), [&](const ProfileRecord& p) {
            return p.uuid.compare(facts->uuid, Qt::CaseInsensitive) == 0;
        });
        // Gives at most one of the two findings, and Apple's state goes before the date. A profile
        // that is not in the team's list is judged by its date alone.
        if (listed != profiles.end() && listed->state != QLatin1String("ACTIVE")) {
            add("profile_invalid", true, {facts->name}, profilePath);
        } else if (expired(facts->expirationDate, now)) {
            add("profile_expired", true, {facts->name, day(facts->expirationDate)}, profilePath);
        }
        // True when at least one certificate in the profile is, byte for byte, one the team still
        // has and can use.
        const bool current =
            std::any_of(facts->certificates.begin(), facts->certificates.end(), [&](const QByteArray& der) {
                return std::any_of(certificates.begin(), certificates.end(), [&](const CertificateRecord& c) {
                    return c.content == der && usable(c, now);
                });
            });
        if (!current) {
            add("profile_certificate_gone", true, {facts->name}, profilePath);
        }
    }
    // Holds the path of the app bundle, which the finding below shows as its place.
    const QString executablePath = report.ipa.bundle;
    // No signer was read from an unsigned or unreadable binary, so there is nothing to compare.
    if (!report.ipa.signer.isEmpty()) {
        const auto signer = readCertificate(report.ipa.signer);
        if (signer && ipaTeam.isEmpty()) {
            ipaTeam = signer->organizationalUnit;
        }
        const bool current =
            std::any_of(certificates.begin(), certificates.end(), [&](const CertificateRecord& c) {
                return c.content == report.ipa.signer && usable(c, now);
            });
        if (!current) {
            // A signer whose certificate cannot be parsed is still reported, with an empty name.
            add("signer_gone", true, {signer ? signer->commonName : QString()}, executablePath);
        }
    }
    // Both teams must be known: an unknown one is not a mismatch. The flag, not the finding, makes
    // mend refuse.
    if (!ipaTeam.isEmpty() && !report.teamId.isEmpty() && ipaTeam != report.teamId) {
        report.teamMismatch = true;
        add("team_mismatch", true, {ipaTeam, report.teamId});
    }
    co_return report;
}

// Registers the bundle id, enables capabilities, makes a certificate and then a profile, in this
// order because each step needs the ones before it. The refusals come first, so that a refused
// call has changed nothing at Apple. If a later step throws, what was already made stays, and a
// new examine shows what is left to do. The reference arguments must live until the task ends.
QCoro::Task<Mended> mend(SigningClient& client, const net::HttpClient& http, const DoctorReport& report,
                         MendOptions options, QDateTime now) {
    if (report.teamMismatch) {
        throw SigningError(QStringLiteral("the IPA is signed for another team than the API key's; use that "
                                          "team's key"));
    }
    Mended mended;
    const bool needsCertificate = report.usableDistribution.isEmpty();
    // Also true whenever a certificate, a capability or the bundle id was missing, since examine
    // accepts no profile in those cases. So whatever is made below always ends up in a new
    // profile.
    const bool needsProfile = !report.appStoreProfile;
    if (needsCertificate && (options.p12Path.isEmpty() || options.p12Password.isEmpty())) {
        throw SigningError(
            QStringLiteral("the team has no valid distribution certificate: give --p12 PATH and "
                           "--p12-password-env VAR so that one can be made with its key"));
    }
    std::optional<BundleIdRecord> bundle = report.bundleId;
    if (!bundle) {
        // "com.example.app" is registered under the name "com example app".
        QString name = report.ipa.bundleId;
        name.replace(QLatin1Char('.'), QLatin1Char(' '));
        bundle = co_await client.registerBundleId(report.ipa.bundleId, name, QStringLiteral("IOS"));
        // Set only when the bundle id was registered here, so the caller can tell a new one from
        // one that existed.
        mended.bundleId = bundle;
    }
    for (const QString& capability : report.missingCapabilities) {
        co_await client.enableCapability(bundle->id, capability);
        mended.capabilitiesEnabled << capability;
    }
    QStringList certificateIds;
    for (const CertificateRecord& certificate : report.usableDistribution) {
        certificateIds << certificate.id;
    }
    if (needsCertificate) {
        mended.certificate =
            co_await createCertificateWithP12(client, http, CertificateKind::distribution, options.p12Path,
                                              options.p12Password, options.p12Format);
        // The report was written before this certificate existed, so its id has to be added by
        // hand for the profile to include it.
        certificateIds << mended.certificate->record.id;
    }
    ProfileRecord profile;
    if (needsProfile) {
        ProfilePlan plan;
        plan.type = QStringLiteral("IOS_APP_STORE");
        plan.identifier = report.ipa.bundleId;
        // Naming the ids keeps the profile to the certificates of the report and the one just
        // made; the name is left empty, so createProfile builds it.
        plan.certificateIds = certificateIds;
        profile = co_await createProfile(client, std::move(plan), now);
    } else {
        // Read again by id, because the record in the report comes from the list and has no
        // content to write.
        profile = co_await client.profile(report.appStoreProfile->id);
    }
    mended.profilePath = QDir(options.outputDir).filePath(profileFileName(profile.name));
    writeReplacingFile(mended.profilePath, profile.content);
    // The output folder may be relative; the caller gets a path that holds whatever the working
    // directory is later.
    mended.profilePath = QFileInfo(mended.profilePath).absoluteFilePath();
    // Moved only now, as the file's name and content were taken from it above.
    mended.profile = std::move(profile);
    co_return mended;
}

} // namespace signing
