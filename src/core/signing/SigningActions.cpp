/*
 * Carries out the signing jobs that take several requests to App Store Connect: making a
 * certificate and packing it with its key into a .p12, and creating or renewing a provisioning
 * profile. Checks that need no change to the account come first, so a taken path, a missing
 * certificate or an unknown device stops a job before anything is made or deleted. Both profile
 * jobs pick certificates by the same test of kind and usability. The tasks keep the clients by
 * reference while suspended, so the clients must outlive them.
 */
#include "core/signing/SigningActions.h"

#include "core/publicapi/ApiToken.h"
#include "core/signing/PrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace signing {

namespace {

void checkNewFile(const QString& path) {
    const QFileInfo file(path);
    // A dangling link does not count as existing, so links are tested on their own.
    if (file.exists() || file.isSymLink()) {
        throw SigningError(QStringLiteral("%1 exists already; choose another name").arg(path));
    }
    if (!file.absoluteDir().exists()) {
        throw SigningError(QStringLiteral("the folder of %1 does not exist").arg(path));
    }
}

QString kindWord(const QString& type) {
    if (type == QLatin1String("IOS_APP_STORE")) {
        return QStringLiteral("App Store");
    }
    if (type == QLatin1String("IOS_APP_ADHOC")) {
        return QStringLiteral("Ad Hoc");
    }
    if (type == QLatin1String("IOS_APP_DEVELOPMENT")) {
        return QStringLiteral("Development");
    }
    if (type == QLatin1String("IOS_APP_INHOUSE")) {
        return QStringLiteral("In House");
    }
    // An unknown type is passed through unchanged, so a default profile name still says what the
    // profile is.
    return type;
}

} // namespace

// Finds the certificate that issued the given one by following the address inside it. The issuer
// is an optional extra, so an unreadable certificate, an unsuitable address, a failed download or
// a mismatch all end in an empty result, which the caller takes as "leave it out".
QCoro::Task<QByteArray> fetchIssuer(const net::HttpClient& http, QByteArray certificateDer) {
    const auto facts = readCertificate(certificateDer);
    const QUrl url(facts ? facts->caIssuersUrl : QString());
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        co_return QByteArray();
    }
    QByteArray issuer;
    try {
        const net::HttpResponse answer = co_await http.get(url);
        issuer = answer.rawBody;
    } catch (const Error&) {
        co_return QByteArray();
    }
    // Published as DER; some authorities publish PEM.
    if (issuer.startsWith("-----BEGIN CERTIFICATE-----")) {
        // Drops the header line and all from the END marker on; fromBase64 skips the line breaks
        // between. Of a file with several certificates only the first is decoded.
        const QByteArray body = issuer.mid(issuer.indexOf('\n') + 1);
        issuer = QByteArray::fromBase64(body.left(body.indexOf("-----END")));
    }
    // What a plain-http address serves is trusted only as far as it verifies the certificate.
    co_return issuedBy(certificateDer, issuer) ? issuer : QByteArray();
}

QCoro::Task<MadeCertificate> createCertificateWithP12(SigningClient& client, const net::HttpClient& http,
                                                      CertificateKind kind, QString p12Path,
                                                      QByteArray password, P12Format format) {
    // Tested before the request because the key exists only in memory until the .p12 is written: a
    // taken path found at the end would leave a certificate on the account without its key.
    // writeOwnerOnlyFile tests again, since the path can be taken while the requests run.
    checkNewFile(p12Path);
    if (password.isEmpty()) {
        throw SigningError(QStringLiteral("a .p12 needs a password"));
    }
    const SigningKey key = SigningKey::generate();
    const QByteArray request = key.certificateRequest(QStringLiteral("Brenlow signing key"), QString());
    MadeCertificate made;
    made.record = co_await client.createCertificate(certificateTypeOf(kind), request);
    // A .p12 pairs the key with the certificate, so one made for another key would give an
    // unusable pair.
    if (made.record.content.isEmpty() || !key.matches(made.record.content)) {
        throw SigningError(QStringLiteral("App Store Connect answered with a certificate that is not for the "
                                          "key made here (certificate %1)")
                               .arg(made.record.id));
    }
    const QByteArray intermediate = co_await fetchIssuer(http, made.record.content);
    made.intermediateIncluded = !intermediate.isEmpty();
    const QList<QByteArray> chain =
        made.intermediateIncluded ? QList<QByteArray>{intermediate} : QList<QByteArray>{};
    QByteArray p12 = makeP12(key, made.record.content, chain, password, format, made.record.name);
    wipeSharedBytes(password);
    writeOwnerOnlyFile(p12Path, p12);
    made.p12Path = QFileInfo(p12Path).absoluteFilePath();
    co_return made;
}

QCoro::Task<ProfileRecord> createProfile(SigningClient& client, ProfilePlan plan, QDateTime now) {
    const std::optional<BundleIdRecord> bundle = co_await client.bundleId(plan.identifier);
    if (!bundle) {
        throw SigningError(QStringLiteral("the team has no bundle id %1 (register it with "
                                          "'brenlow-cli signing bundle-id register %1 --name NAME')")
                               .arg(plan.identifier));
    }
    const CertificateKind kind = certificateKindFor(plan.type);
    // Ids named in the plan are used as given; the search by kind and validity runs only when
    // there are none.
    QStringList certificates = plan.certificateIds;
    if (certificates.isEmpty()) {
        for (const CertificateRecord& certificate : co_await client.certificates()) {
            if (isOfKind(certificate.type, kind) && usable(certificate, now)) {
                certificates << certificate.id;
            }
        }
        if (certificates.isEmpty()) {
            throw SigningError(
                QStringLiteral("the team has no valid %1 certificate (make one with 'brenlow-cli signing "
                               "certificate create --type %1 ...')")
                    .arg(kind == CertificateKind::distribution ? QStringLiteral("distribution")
                                                               : QStringLiteral("development")));
        }
    }
    QStringList devices;
    if (profileHasDevices(plan.type)) {
        // An empty list means the same as "all". Named devices are still looked up when "all" is
        // present, so {"all", UDID} fails if that UDID is unknown or disabled.
        const bool all = plan.devices.isEmpty() || plan.devices.contains(QStringLiteral("all"));
        const QList<DeviceRecord> registered = co_await client.devices();
        for (const QString& udid : plan.devices) {
            if (udid == QLatin1String("all")) {
                continue;
            }
            const auto found = std::find_if(registered.begin(), registered.end(), [&](const DeviceRecord& d) {
                // UDIDs are compared without regard to case, so a hand-typed one matches however
                // its letters are written.
                return d.udid.compare(udid, Qt::CaseInsensitive) == 0;
            });
            if (found == registered.end()) {
                throw SigningError(QStringLiteral("no registered device has the UDID %1").arg(udid));
            }
            if (!found->enabled()) {
                throw SigningError(QStringLiteral("the device %1 (%2) is disabled").arg(udid, found->name));
            }
            devices << found->id;
        }
        if (all) {
            for (const DeviceRecord& device : registered) {
                // Skips devices already added by name. The platform filter applies only to this
                // sweep; an empty platform passes it, and a device named outright is not filtered.
                if (device.enabled() && !devices.contains(device.id) &&
                    (device.platform.isEmpty() || device.platform == QLatin1String("IOS") ||
                     device.platform == QLatin1String("UNIVERSAL"))) {
                    devices << device.id;
                }
            }
        }
        if (devices.isEmpty()) {
            throw SigningError(QStringLiteral("a %1 profile needs at least one enabled device (add one with "
                                              "'brenlow-cli signing device add UDID --name NAME')")
                                   .arg(profileWordOf(plan.type)));
        }
    }
    // For com.example.app and IOS_APP_STORE the default is "com.example.app App Store" followed by
    // the date and time. Going down to the second keeps names made one after another apart, as
    // names must be unique.
    const QString name = plan.name.isEmpty()
                             ? plan.identifier + QLatin1Char(' ') + kindWord(plan.type) + QLatin1Char(' ') +
                                   now.toString(QStringLiteral("yyyy-MM-dd HHmmss"))
                             : plan.name;
    co_return co_await client.createProfile(name, plan.type, bundle->id, certificates, devices);
}

// Replaces a profile with a new one of the same name, type and bundle id. Certificates are chosen
// afresh from those usable now, not copied from the old profile. All lookups come before the
// deletion, so a failure in one of them leaves the old profile in place.
QCoro::Task<ProfileRecord> renewProfile(SigningClient& client, QString id, QDateTime now) {
    const ProfileRecord old = co_await client.profile(id);
    const CertificateKind kind = certificateKindFor(old.type);
    QStringList certificates;
    for (const CertificateRecord& certificate : co_await client.certificates()) {
        if (isOfKind(certificate.type, kind) && usable(certificate, now)) {
            certificates << certificate.id;
        }
    }
    if (certificates.isEmpty()) {
        throw SigningError(QStringLiteral("the team has no valid certificate for a %1 profile; nothing was "
                                          "deleted")
                               .arg(profileWordOf(old.type)));
    }
    QStringList devices;
    if (profileHasDevices(old.type)) {
        for (const DeviceRecord& device : co_await client.devices()) {
            // The devices it had that are still enabled.
            if (device.enabled() && (old.deviceIds.isEmpty() || old.deviceIds.contains(device.id))) {
                devices << device.id;
            }
        }
    }
    // Names are unique: the old one goes first.
    co_await client.deleteProfile(old.id);
    co_return co_await client.createProfile(old.name, old.type, old.bundleIdId, certificates, devices);
}

QString profileFileName(const QString& profileName) {
    QString name = profileName;
    // Replaces path separators, control characters and others that file systems reject: "A/B: Dev"
    // becomes "A_B_ Dev.mobileprovision".
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]")), QStringLiteral("_"));
    name = name.trimmed();
    // Trimming comes first so that a dot behind leading spaces is caught too. ".x" becomes
    // "profile.x.mobileprovision", which is not a hidden file, and a blank name becomes
    // "profile.mobileprovision".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        name.prepend(QStringLiteral("profile"));
    }
    return name + QStringLiteral(".mobileprovision");
}

} // namespace signing
