/*
 * Keeps the certificates, profiles and devices last read from the signing API and turns them into
 * display lines. An operation that goes ahead sets busy_, emits changed(), awaits the client
 * inside a try block and ends in finish(), which clears busy_, stores the message and emits
 * changed() again. The line builders work from the stored lists, the clock and the catalogue
 * alone, so redrawing on changed() causes no network traffic. Requests share one session, built on
 * demand inside those try blocks, so a key that cannot be loaded becomes a message like a failed
 * request.
 */
#include "gui/signing/SigningScreenModel.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/platform/Clock.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/signing/SigningActions.h"
#include "core/signing/SigningClient.h"

#include <QLocale>

namespace {

// An individual key leaves the issuer as nullopt even when key.issuerId holds text, so that text
// never reaches the token source.
ApiKeyIdentity identityOf(const ApiKeySignIn& key) {
    ApiKeyIdentity identity{key.keyId, std::nullopt};
    if (!key.individual) {
        identity.issuerId = key.issuerId;
    }
    return identity;
}

// PEM text already in memory wins; the path is used just when there is none.
ApiSigningKey signingKeyOf(const ApiKeySignIn& key, const Translations& catalogue) {
    return key.keyPem ? ApiSigningKey::fromPem(*key.keyPem, key.keySource, catalogue)
                      : ApiSigningKey::fromFile(key.keyPath, catalogue);
}

} // namespace

// Declaration order matters: members are initialised in this order and destroyed in reverse, so
// http and tokens exist before client is built from them and outlive it.
struct SigningScreenModel::Session {
    net::HttpClient http;
    ApiTokenSource tokens;
    signing::SigningClient client;

    Session(const Translations& catalogue, const QUrl& base, const ApiKeySignIn& key, const Clock& clock)
        : http(nullptr, net::kDefaultStallLimit, &catalogue)
        , tokens(identityOf(key), signingKeyOf(key, catalogue), clock)
        , client(PublicApiClient(base, http, tokens, catalogue)) {}
};

SigningScreenModel::SigningScreenModel(const Translations& catalogue, ServiceAddresses addresses,
                                       ApiKeySignIn key, Clock& clock, QObject* parent)
    : QObject(parent)
    , catalogue_(catalogue)
    , addresses_(std::move(addresses))
    , key_(std::move(key))
    , clock_(clock) {}

// Defined here because the header only declares Session, and unique_ptr needs the complete type to
// delete it.
SigningScreenModel::~SigningScreenModel() = default;

// If building the session throws, session_ stays null and the next call tries again from the
// start. Callers therefore call this inside their try block.
SigningScreenModel::Session& SigningScreenModel::session() {
    if (!session_) {
        session_ = std::make_unique<Session>(catalogue_, addresses_.appStoreConnectApi, key_, clock_);
    }
    return *session_;
}

// Surrounding spaces are tolerated here, so whoever sends the value has to trim it too, as
// registerDevice() does.
bool SigningScreenModel::acceptableUdid(const QString& udid) {
    return signing::isUdid(udid.trimmed());
}

QCoro::Task<> SigningScreenModel::reload() {
    // A call that arrives while other work is suspended at a co_await is dropped without a
    // message.
    if (busy_) {
        co_return;
    }
    busy_ = true;
    Q_EMIT changed();
    try {
        signing::SigningClient& client = session().client;
        // The lists are replaced one by one: if profiles() fails, the certificates are already the
        // new ones, the other two lists keep their old content and loaded_ is not touched.
        certificates_ = co_await client.certificates();
        profiles_ = co_await client.profiles();
        devices_ = co_await client.devices();
        loaded_ = true;
        finish(QString(), false);
    } catch (const std::exception& e) {
        finish(errorText(e), true);
    }
}

// The path and password are taken by value, so they live in the coroutine's frame across each
// suspension.
QCoro::Task<bool> SigningScreenModel::createCertificate(signing::CertificateKind kind, QString p12Path,
                                                        QByteArray password) {
    if (busy_) {
        // A refused call wipes the password as well, so the caller need not know whether the work
        // began.
        wipeSharedBytes(password);
        co_return false;
    }
    busy_ = true;
    Q_EMIT changed();
    bool made = false;
    QString message;
    try {
        Session& current = session();
        const signing::MadeCertificate certificate = co_await signing::createCertificateWithP12(
            current.client, current.http, kind, p12Path, password, signing::P12Format::legacy);
        certificates_ = co_await current.client.certificates();
        made = true;
        message = translate("signing_certificate_made").arg(certificate.record.name, certificate.p12Path);
    } catch (const std::exception& e) {
        message = errorText(e);
    }
    // Stands after the try block so that success and failure both pass through it.
    wipeSharedBytes(password);
    finish(message, !made);
    co_return made;
}

QCoro::Task<bool> SigningScreenModel::registerDevice(QString udid, QString name) {
    udid = udid.trimmed();
    name = name.trimmed();
    // When both inputs are wrong, the missing name is the one reported.
    if (!acceptableUdid(udid) || name.isEmpty()) {
        finish(translate(name.isEmpty() ? "signing_device_name_missing" : "signing_udid_invalid"), true);
        co_return false;
    }
    if (busy_) {
        co_return false;
    }
    busy_ = true;
    Q_EMIT changed();
    bool made = false;
    QString message;
    try {
        signing::SigningClient& client = session().client;
        const signing::DeviceRecord device =
            co_await client.registerDevice(udid, name, QStringLiteral("IOS"));
        devices_ = co_await client.devices();
        made = true;
        message = translate("signing_device_registered").arg(device.name);
    } catch (const std::exception& e) {
        message = errorText(e);
    }
    finish(message, !made);
    co_return made;
}

// An empty message is never an error, so a successful reload() also clears the previous text. The
// fields are set before the signal because directly connected slots read them at once.
void SigningScreenModel::finish(const QString& message, bool error) {
    busy_ = false;
    message_ = message;
    messageIsError_ = error && !message.isEmpty();
    Q_EMIT changed();
}

QString SigningScreenModel::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

// Converted to local time before the day is taken: an expiry at 23:30 UTC reads as the next day
// for a user at UTC+2.
QString SigningScreenModel::dateText(const QDateTime& date) const {
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

SigningScreenModel::Line SigningScreenModel::expiringLine(QString title, QString type, QString state,
                                                          const QDateTime& expiry) const {
    Line line;
    line.title = std::move(title);
    // Read once, so both expiry checks below judge the same moment.
    const QDateTime now = clock_.now();
    QStringList parts{std::move(type)};
    if (!state.isEmpty()) {
        parts << std::move(state);
    }
    // Without a valid date both flags stay false and the detail has no expiry part. An empty state
    // is left out as well, so a certificate reads "type · expiry" with no doubled separator.
    if (expiry.isValid()) {
        line.expired = signing::expired(expiry, now);
        line.expiresSoon = !line.expired && signing::expiresSoon(expiry, now);
        const char* key = line.expired       ? "signing_expired_on"
                          : line.expiresSoon ? "signing_expires_soon_on"
                                             : "signing_expires_on";
        parts << translate(key).arg(dateText(expiry));
    }
    line.detail = parts.join(QStringLiteral(" · "));
    return line;
}

QList<SigningScreenModel::Line> SigningScreenModel::certificateLines() const {
    QList<Line> lines;
    for (const signing::CertificateRecord& certificate : certificates_) {
        lines << expiringLine(certificate.name.isEmpty() ? certificate.displayName : certificate.name,
                              certificate.type, QString(), certificate.expirationDate);
    }
    return lines;
}

QList<SigningScreenModel::Line> SigningScreenModel::profileLines() const {
    QList<Line> lines;
    for (const signing::ProfileRecord& profile : profiles_) {
        // Any state other than exactly "ACTIVE" is worded as invalid.
        const bool active = profile.state == QLatin1String("ACTIVE");
        Line line = expiringLine(profile.name, signing::profileWordOf(profile.type),
                                 translate(active ? "signing_state_active" : "signing_state_invalid"),
                                 profile.expirationDate);
        // An inactive profile is flagged as expired even if its date lies ahead; the detail text,
        // already built, keeps the wording for the real date.
        line.expired = line.expired || !active;
        lines << line;
    }
    return lines;
}

QList<SigningScreenModel::Line> SigningScreenModel::deviceLines() const {
    QList<Line> lines;
    for (const signing::DeviceRecord& device : devices_) {
        Line line;
        line.title = device.name;
        line.detail = device.udid + QStringLiteral(" · ") +
                      translate(device.enabled() ? "signing_device_enabled" : "signing_device_disabled");
        lines << line;
    }
    return lines;
}
