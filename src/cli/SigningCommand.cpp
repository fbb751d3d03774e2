// `signing`: the team's certificates (with their .p12), bundle ids, devices and provisioning profiles
// through the public App Store Connect API, and the doctor that says what keeps an IPA's signature from
// the App Store.

#include "cli/ApiKeyOptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/Clock.h"
#include "core/platform/Terminal.h"
#include "core/publicapi/ApiToken.h"
#include "core/publicapi/PublicApiClient.h"
#include "core/signing/PrivateFile.h"
#include "core/signing/SigningActions.h"
#include "core/signing/SigningClient.h"
#include "core/signing/SigningDoctor.h"
#include "core/workflow/StepLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QSet>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using namespace signing;

// One command of `signing`: GROUP ACTION and the arguments and options it takes.
struct Command {
    // group and action are compared word for word with the first two positional arguments, so they
    // are spelled here just as the user types them.
    QString group;
    QString action;      // empty for `doctor`
    // runSigning adds the words before these to get the total it demands: `profile renew ID` is 2
    // + 1 = 3, and `doctor IPA`, which has no action, is 1 + 1 = 2.
    int arguments = 0;   // positional arguments after the action
    // Long names without dashes. An option that is neither here nor accepted by every command is a
    // usage error, so a new option has to be added to this list as well as to the parser.
    QStringList options; // the command's own options, beyond the API key's, --json and --language
    bool asks = false;   // changes what cannot be undone: asks first, or needs --yes
};

// The table decides which commands exist, how many arguments they take, which options they accept
// and whether they ask first. What a command does is chosen separately, in the function of its
// group. Several of those functions end in a plain else that takes any action left over (for
// certificates, that is revoke), so a new row needs its own branch there too.
const QList<Command>& commands() {
    static const QList<Command> list = {
        {QStringLiteral("certificate"), QStringLiteral("list"), 0, {}},
        {QStringLiteral("certificate"),
         QStringLiteral("create"),
         0,
         {QStringLiteral("type"), QStringLiteral("p12"), QStringLiteral("p12-password-env"),
          QStringLiteral("p12-format")}},
        {QStringLiteral("certificate"), QStringLiteral("revoke"), 1, {QStringLiteral("yes")}, true},
        {QStringLiteral("bundle-id"), QStringLiteral("list"), 0, {}},
        {QStringLiteral("bundle-id"),
         QStringLiteral("register"),
         1,
         {QStringLiteral("name"), QStringLiteral("platform")}},
        {QStringLiteral("bundle-id"),
         QStringLiteral("capability"),
         1,
         {QStringLiteral("enable"), QStringLiteral("disable")}},
        {QStringLiteral("device"), QStringLiteral("list"), 0, {}},
        {QStringLiteral("device"), QStringLiteral("add"), 1, {QStringLiteral("name")}},
        {QStringLiteral("device"), QStringLiteral("disable"), 1, {}},
        {QStringLiteral("device"), QStringLiteral("enable"), 1, {}},
        {QStringLiteral("profile"), QStringLiteral("list"), 0, {}},
        {QStringLiteral("profile"),
         QStringLiteral("create"),
         0,
         {QStringLiteral("type"), QStringLiteral("bundle-id"), QStringLiteral("name"),
          QStringLiteral("certificate"), QStringLiteral("device"), QStringLiteral("output")}},
        {QStringLiteral("profile"), QStringLiteral("download"), 1, {QStringLiteral("output")}},
        {QStringLiteral("profile"),
         QStringLiteral("renew"),
         1,
         {QStringLiteral("output"), QStringLiteral("yes")},
         true},
        {QStringLiteral("profile"), QStringLiteral("delete"), 1, {QStringLiteral("yes")}, true},
        {QStringLiteral("doctor"),
         QString(),
         1,
         {QStringLiteral("fix"), QStringLiteral("output"), QStringLiteral("p12"),
          QStringLiteral("p12-password-env"), QStringLiteral("p12-format")}},
    };
    return list;
}

// parseCommand puts "Usage: " before this text, which is why the first line has no indent. It also
// takes the first two words for its hint, so the text must go on starting with "brenlow-cli
// signing". It is read with fromLatin1, as is the epilogue below, so both must keep to characters
// Latin-1 has.
const char kSigningUsage[] =
    "brenlow-cli signing certificate list\n"
    "  brenlow-cli signing certificate create --type distribution|development --p12 PATH\n"
    "      --p12-password-env VAR [--p12-format legacy|aes]\n"
    "  brenlow-cli signing certificate revoke ID [--yes]\n"
    "  brenlow-cli signing bundle-id list\n"
    "  brenlow-cli signing bundle-id register IDENTIFIER --name NAME\n"
    "  brenlow-cli signing bundle-id capability IDENTIFIER --enable|--disable CAPABILITY_TYPE\n"
    "  brenlow-cli signing device list\n"
    "  brenlow-cli signing device add UDID --name NAME\n"
    "  brenlow-cli signing device disable|enable UDID\n"
    "  brenlow-cli signing profile list\n"
    "  brenlow-cli signing profile create --type app-store|ad-hoc|development|in-house\n"
    "      --bundle-id IDENTIFIER [--name NAME] [--certificate ID]... [--device UDID|all]... -o PATH\n"
    "  brenlow-cli signing profile download ID -o PATH\n"
    "  brenlow-cli signing profile renew ID -o PATH [--yes]\n"
    "  brenlow-cli signing profile delete ID [--yes]\n"
    "  brenlow-cli signing doctor IPA [--fix [-o DIR] --p12 PATH --p12-password-env VAR]\n"
    "  (each with the API-key options of upload, [--json] and [--language zh|en])";

const char kSigningEpilogue[] =
    "Exit codes:\n"
    "  0    done; doctor: nothing to mend, or everything mended with --fix\n"
    "  1    failed (App Store Connect's refusal is quoted as it came)\n"
    "  2    usage error; revoke, delete and renew without --yes when no terminal can answer\n"
    "  5    doctor found what must be mended and --fix was not given\n"
    "\n"
    "The private key is made on this computer (RSA 2048) and never sent: it is kept only in the .p12,\n"
    "which is written readable by its owner only. The certificate request goes to Apple as PEM text.\n"
    "The .p12 holds the key, the certificate and Apple's intermediate certificate, encrypted with\n"
    "3DES and a SHA-1 MAC (legacy, read by macOS Keychain and the build services) or AES-256 with a\n"
    "SHA-256 MAC (aes). Its password comes from the environment variable of --p12-password-env or,\n"
    "at a terminal, from a prompt; never from the command line.\n"
    "\n"
    "profile create: without --certificate, every valid certificate of the profile's kind; without\n"
    "--device, every enabled device (development and ad hoc profiles). profile renew makes the\n"
    "profile again with the team's valid certificates under the same name (Apple cannot edit one).\n"
    "doctor compares the IPA's profile, signer and entitlements with the team's assets and lists the\n"
    "certificates and profiles that expire within 30 days; --fix makes what is missing: the bundle id,\n"
    "its capabilities, a distribution certificate with its .p12 (only when none is valid) and an App\n"
    "Store profile, saved into DIR (default: the IPA's folder). It does not sign the IPA again.\n"
    "With --json: one {\"type\":\"item\"} line per listed or made asset, one {\"type\":\"finding\"}\n"
    "per doctor finding and a last {\"type\":\"result\"} line (docs/cli-json.md).";

// The run's output: plain lines, or one JSON event per line with --json.
class Output {
public:
    explicit Output(bool json)
        : json_(json) {}

    bool json() const { return json_; }
    // Silent with --json, just as event() is silent without it. A caller can therefore hand the
    // same fact to both, one after the other, and exactly one of them prints.
    void line(const QString& text) const {
        if (!json_) {
            cli::printOut(escapeControls(text) + QLatin1Char('\n'));
        }
    }
    // Goes to standard error in both modes, so a note can come at any moment without breaking the
    // stream of JSON events.
    void note(const QString& text) const { cli::printErr(escapeControls(text) + QLatin1Char('\n')); }
    void event(const Json& event) const {
        if (json_) {
            cli::printOut(QString::fromUtf8(compactJson(event)) + QLatin1Char('\n'));
        }
    }
    // Ends a run: one last event with --json, otherwise the message alone. It hands the exit code
    // back so that callers can report and return in one statement. An empty message leaves the key
    // out of the event and prints nothing in plain mode.
    int result(const QString& outcome, int exitCode, const QString& message) const {
        Json last = Json::object();
        last["type"] = "result";
        last["outcome"] = toStd(outcome);
        last["exitCode"] = exitCode;
        if (!message.isEmpty()) {
            last["message"] = toStd(message);
        }
        if (json_) {
            event(last);
        } else if (!message.isEmpty()) {
            (exitCode == cli::kSuccess ? cli::printOut
                                       : cli::printErr)(escapeControls(message) + QLatin1Char('\n'));
        }
        return exitCode;
    }

private:
    bool json_;
};

// What every group's function shares. Apart from the time it holds references only, so the objects
// behind it have to outlive each coroutine that uses it; runSigning keeps them as locals until the
// work is done.
struct Context {
    const Translations& catalogue;
    const Output& out;
    SigningClient& client;
    const net::HttpClient& http;
    // Taken once for the whole run, so that all certificates and profiles are judged against the
    // same moment.
    QDateTime now;
    const QCommandLineParser& parser;
    // Counts from the group: in `certificate revoke ID`, 0 is "certificate", 1 is "revoke" and 2
    // is the ID. An index past the end gives an empty string.
    QString positional(int index) const { return parser.positionalArguments().value(index); }
    QString tr(const char* key) const { return catalogue.translate(QString::fromLatin1(key)); }
};

// The day is the UTC day, so the same certificate shows the same date on every computer. A missing
// date becomes "-" and keeps its column in the line.
QString dateText(const QDateTime& date) {
    return date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("-");
}

// "expires soon" or "expired" after a date that calls for it.
QString expiryNote(const Context& c, const QDateTime& expiry) {
    // Asked first, so that a date already past gets the stronger word whatever expiresSoon says of
    // it. addExpiry keeps the two apart in the same way for JSON.
    if (expired(expiry, c.now)) {
        return QStringLiteral(" (") + c.tr("signing_expired") + QLatin1Char(')');
    }
    if (expiresSoon(expiry, c.now)) {
        return QStringLiteral(" (") + c.tr("signing_expires_soon") + QLatin1Char(')');
    }
    return {};
}

// The keys every listed or made asset has in common; the callers add those of their own kind.
// "type" marks the event itself, so the asset's own type has to go under "assetType".
Json itemEvent(const char* kind, const QString& id, const QString& name, const QString& type,
               const QString& state) {
    Json event = Json::object();
    event["type"] = "item";
    event["kind"] = kind;
    event["id"] = toStd(id);
    event["name"] = toStd(name);
    event["assetType"] = toStd(type);
    event["state"] = toStd(state);
    return event;
}

// A missing date is written as null instead of leaving the key out, so readers can count on both
// keys. expiresSoon turns false once the date has passed; the certificate's state then says
// EXPIRED.
void addExpiry(Json& event, const Context& c, const QDateTime& expiry) {
    event["expiration"] = expiry.isValid() ? Json(toStd(expiry.toUTC().toString(Qt::ISODate))) : Json();
    event["expiresSoon"] = expiresSoon(expiry, c.now) && !expired(expiry, c.now);
}

// The state is worked out here from the expiry date and the run's clock, whereas devices and
// profiles show the one in their record. The path is given when a .p12 has just been written, and
// without it the event has no "path" key.
void showCertificate(const Context& c, const CertificateRecord& certificate, const QString& path = {}) {
    const QString state =
        expired(certificate.expirationDate, c.now) ? QStringLiteral("EXPIRED") : QStringLiteral("VALID");
    Json event = itemEvent("certificate", certificate.id, certificate.name, certificate.type, state);
    event["serialNumber"] = toStd(certificate.serialNumber);
    addExpiry(event, c, certificate.expirationDate);
    if (!path.isEmpty()) {
        event["path"] = toStd(path);
    }
    c.out.event(event);
    // There is no space between %3 and %4 because expiryNote brings its own or is empty. All
    // values go in with one arg() call, so a "%1" inside a certificate's name is left as it is.
    c.out.line(QStringLiteral("%1  %2  %3%4  %5")
                   .arg(certificate.id, certificate.type, dateText(certificate.expirationDate),
                        expiryNote(c, certificate.expirationDate), certificate.name));
}

// The state is the fixed word REGISTERED, which gives the event the same keys as the other kinds
// of asset.
void showBundleId(const Context& c, const BundleIdRecord& bundle) {
    Json event = itemEvent("bundleId", bundle.id, bundle.name, bundle.platform, QStringLiteral("REGISTERED"));
    event["identifier"] = toStd(bundle.identifier);
    event["seedId"] = toStd(bundle.seedId);
    c.out.event(event);
    c.out.line(
        QStringLiteral("%1  %2  %3  %4").arg(bundle.id, bundle.identifier, bundle.platform, bundle.name));
}

void showDevice(const Context& c, const DeviceRecord& device) {
    Json event = itemEvent("device", device.id, device.name, device.deviceClass, device.status);
    event["udid"] = toStd(device.udid);
    event["platform"] = toStd(device.platform);
    c.out.event(event);
    c.out.line(QStringLiteral("%1  %2  %3  %4").arg(device.id, device.udid, device.status, device.name));
}

// Prints a listed profile, or one just saved when a path is given. The event carries the type as
// the record has it, while the plain line shows the word profileWordOf makes of it.
void showProfile(const Context& c, const ProfileRecord& profile, const QString& path = {}) {
    Json event = itemEvent("profile", profile.id, profile.name, profile.type, profile.state);
    event["uuid"] = toStd(profile.uuid);
    addExpiry(event, c, profile.expirationDate);
    if (!path.isEmpty()) {
        event["path"] = toStd(path);
    }
    c.out.event(event);
    c.out.line(QStringLiteral("%1  %2  %3  %4%5  %6")
                   .arg(profile.id, profileWordOf(profile.type), profile.state,
                        dateText(profile.expirationDate), expiryNote(c, profile.expirationDate),
                        profile.name));
    // Only the plain output needs this second line; with --json the path is already in the event.
    if (!path.isEmpty()) {
        c.out.line(c.tr("signing_profile_written") + QLatin1Char(' ') + path);
    }
}

// Makes the path absolute from the current folder, so that the printed line still points to the
// file when it is read from another one. It does not look whether the file exists.
QString savedPath(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// Lists, creates or revokes. The action and the password are taken by value so that they live in
// the coroutine's own frame across each co_await. Failures leave as exceptions, which runSigning
// turns into the result, so reaching the end means success.
QCoro::Task<int> certificateCommand(const Context& c, QString action, QByteArray password) {
    if (action == QLatin1String("list")) {
        for (const CertificateRecord& certificate : co_await c.client.certificates()) {
            showCertificate(c, certificate);
        }
    } else if (action == QLatin1String("create")) {
        // Dereferenced without a test because runSigning has already refused a --type that names
        // no kind. A new way into this function has to make the same check.
        const CertificateKind kind = *certificateKindNamed(c.parser.value(QStringLiteral("type")));
        // Whatever is not "aes" means legacy here, the option's default included. Other words were
        // refused in runSigning.
        const P12Format format = c.parser.value(QStringLiteral("p12-format")) == QLatin1String("aes")
                                     ? P12Format::aes
                                     : P12Format::legacy;
        const MadeCertificate made = co_await createCertificateWithP12(
            c.client, c.http, kind, c.parser.value(QStringLiteral("p12")), std::move(password), format);
        showCertificate(c, made.record, made.p12Path);
        c.out.line(c.tr("signing_p12_written") + QLatin1Char(' ') + made.p12Path);
        // A .p12 without the intermediate certificate is still a success: the file is written, and
        // the user is told on standard error while the exit code stays 0.
        if (!made.intermediateIncluded) {
            c.out.note(c.tr("signing_p12_no_intermediate"));
        }
    } else {
        // Only revoke is left at this point. The user's consent was obtained in runSigning, so
        // nothing here asks again.
        co_await c.client.revokeCertificate(c.positional(2));
        c.out.line(c.tr("signing_revoked") + QLatin1Char(' ') + c.positional(2));
    }
    co_return cli::kSuccess;
}

// Lists and registrations return early; the rest of the function switches one capability on or off
// and then checks the outcome against a fresh list.
QCoro::Task<int> bundleIdCommand(const Context& c, QString action) {
    if (action == QLatin1String("list")) {
        for (const BundleIdRecord& bundle : co_await c.client.bundleIds()) {
            showBundleId(c, bundle);
        }
        co_return cli::kSuccess;
    }
    const QString identifier = c.positional(2);
    if (action == QLatin1String("register")) {
        // The default is supplied here because the parser's --platform option has none of its own.
        const QString platform = c.parser.isSet(QStringLiteral("platform"))
                                     ? c.parser.value(QStringLiteral("platform"))
                                     : QStringLiteral("IOS");
        showBundleId(c, co_await c.client.registerBundleId(identifier, c.parser.value(QStringLiteral("name")),
                                                           platform));
        co_return cli::kSuccess;
    }
    // The capability calls want the id of the record, not the identifier the user typed, so the
    // bundle id has to be looked up first.
    const std::optional<BundleIdRecord> bundle = co_await c.client.bundleId(identifier);
    if (!bundle) {
        throw SigningError(QStringLiteral("the team has no bundle id %1").arg(identifier));
    }
    // runSigning made sure that exactly one of the two options is given, so this one test settles
    // both the direction and which option holds the capability.
    const bool enable = c.parser.isSet(QStringLiteral("enable"));
    const QString type = c.parser.value(enable ? QStringLiteral("enable") : QStringLiteral("disable"));
    const QList<CapabilityRecord> present = co_await c.client.capabilities(bundle->id);
    // The search yields the capability's record, whose own id is what disabling needs. The
    // iterator stays usable across the co_await below because the list is a local of this
    // coroutine and is not changed.
    const auto found = std::find_if(present.begin(), present.end(),
                                    [&](const CapabilityRecord& r) { return r.type == type; });
    // A change is sent only when the present state differs from the wanted one. Enabling a
    // capability that is already there, or disabling one that is not, sends nothing and goes
    // straight on to the check below, so the command can be repeated.
    if (enable && found == present.end()) {
        co_await c.client.enableCapability(bundle->id, type);
    } else if (!enable && found != present.end()) {
        co_await c.client.disableCapability(found->id);
    }
    // Read back: an enabling that did not take is said, not assumed.
    QStringList now;
    for (const CapabilityRecord& capability : co_await c.client.capabilities(bundle->id)) {
        now << capability.type;
    }
    // The two sides agree when the change has taken. With --disable, a type still in the list
    // gives true against false, and the error says that it is still listed as enabled; with
    // --enable, a type missing from the list is reported as disabled.
    if (now.contains(type) != enable) {
        throw SigningError(
            QStringLiteral("App Store Connect still lists %1 as %2 for %3")
                .arg(type, enable ? QStringLiteral("disabled") : QStringLiteral("enabled"), identifier));
    }
    // Built here rather than through showBundleId because this event also carries the list of
    // capabilities. Those come from the second reading, so they show the state after the change.
    Json event =
        itemEvent("bundleId", bundle->id, bundle->name, bundle->platform, QStringLiteral("REGISTERED"));
    event["identifier"] = toStd(bundle->identifier);
    Json capabilities = Json::array();
    for (const QString& capability : now) {
        capabilities.push_back(toStd(capability));
    }
    event["capabilities"] = capabilities;
    c.out.event(event);
    c.out.line(QStringLiteral("%1: %2").arg(identifier, now.join(QStringLiteral(", "))));
    c.out.line(c.tr("signing_capability_profiles_invalid"));
    co_return cli::kSuccess;
}

// Lists, adds, enables or disables devices. runSigning has checked the form of the UDID for all
// actions but list.
QCoro::Task<int> deviceCommand(const Context& c, QString action) {
    if (action == QLatin1String("list")) {
        for (const DeviceRecord& device : co_await c.client.devices()) {
            showDevice(c, device);
        }
        co_return cli::kSuccess;
    }
    const QString udid = c.positional(2);
    if (action == QLatin1String("add")) {
        // New devices are registered for the platform IOS; no option changes that.
        showDevice(c, co_await c.client.registerDevice(udid, c.parser.value(QStringLiteral("name")),
                                                       QStringLiteral("IOS")));
        co_return cli::kSuccess;
    }
    // The change is made by the record's id, while the user gives a UDID, so the team's devices
    // are searched for it. Case is ignored because hexadecimal digits may be typed either way.
    for (const DeviceRecord& device : co_await c.client.devices()) {
        if (device.udid.compare(udid, Qt::CaseInsensitive) == 0) {
            // Only enable and disable reach this line, so anything but "enable" means switching
            // the device off.
            showDevice(c, co_await c.client.setDeviceEnabled(device.id, action == QLatin1String("enable")));
            co_return cli::kSuccess;
        }
    }
    throw SigningError(QStringLiteral("no registered device has the UDID %1").arg(udid));
}

// list and delete return by themselves. create, download and renew each fetch a profile in their
// own way and then share the steps that save and show it.
QCoro::Task<int> profileCommand(const Context& c, QString action) {
    const QString output = c.parser.value(QStringLiteral("output"));
    ProfileRecord profile;
    if (action == QLatin1String("list")) {
        for (const ProfileRecord& listed : co_await c.client.profiles()) {
            showProfile(c, listed);
        }
        co_return cli::kSuccess;
    }
    if (action == QLatin1String("delete")) {
        co_await c.client.deleteProfile(c.positional(2));
        c.out.line(c.tr("signing_deleted") + QLatin1Char(' ') + c.positional(2));
        co_return cli::kSuccess;
    }
    if (action == QLatin1String("create")) {
        ProfilePlan plan;
        // The type was checked in runSigning before anything was sent, so there is a value to
        // dereference.
        plan.type = *profileTypeNamed(c.parser.value(QStringLiteral("type")));
        plan.identifier = c.parser.value(QStringLiteral("bundle-id"));
        plan.name = c.parser.value(QStringLiteral("name"));
        // values() gathers each repetition of the option, in order. The list is empty when the
        // option was not given, and the plan goes on like that: choosing a default is left to
        // createProfile.
        plan.certificateIds = c.parser.values(QStringLiteral("certificate"));
        plan.devices = c.parser.values(QStringLiteral("device"));
        profile = co_await createProfile(c.client, std::move(plan), c.now);
    } else if (action == QLatin1String("download")) {
        profile = co_await c.client.profile(c.positional(2));
    } else {
        profile = co_await renewProfile(c.client, c.positional(2), c.now);
    }
    // Tested before the file is touched, so a reply without content cannot replace an existing
    // profile with an empty file. For create and renew the service has done its part by now, so a
    // failure from here on concerns the local copy.
    if (profile.content.isEmpty()) {
        throw SigningError(
            QStringLiteral("App Store Connect sent the profile %1 without its content").arg(profile.id));
    }
    writeReplacingFile(output, profile.content);
    showProfile(c, profile, savedPath(output));
    co_return cli::kSuccess;
}

// Prints one doctor finding in both forms. The codes get the prefix "signing_" here, in the event
// and in the line alike, so a script can match the same word in either.
void showFinding(const Context& c, const DoctorFinding& finding) {
    Json event = Json::object();
    event["type"] = "finding";
    event["code"] = toStd(QStringLiteral("signing_") + finding.code);
    event["severity"] = finding.error ? "error" : "warning";
    event["message"] = toStd(finding.message(c.catalogue));
    event["fix"] = toStd(finding.fix(c.catalogue));
    event["path"] = toStd(finding.path);
    c.out.event(event);
    // The path brings its own leading space, so a finding without one closes up: "signing_CODE
    // error: ..." instead of "signing_CODE error PATH: ...".
    c.out.line(QStringLiteral("%1 %2%3: %4 %5 %6")
                   .arg(QStringLiteral("signing_") + finding.code,
                        finding.error ? QStringLiteral("error") : QStringLiteral("warning"),
                        finding.path.isEmpty() ? QString() : QLatin1Char(' ') + finding.path,
                        finding.message(c.catalogue), c.catalogue.translate(QStringLiteral("validation_fix")),
                        finding.fix(c.catalogue)));
}

// Reads the signature from the IPA, has it compared with the team's assets and prints every
// finding. With --fix it then mends the errors. Each way out that does not throw prints its own
// result, so runSigning adds none for this group.
QCoro::Task<int> doctorCommand(const Context& c, QString ipaPath, QByteArray password) {
    IpaSigning ipa = readIpaSigning(ipaPath);
    // The IPA's signing data is moved into the examination and must not be read afterwards; the
    // later steps work from the report and the path.
    const DoctorReport report = co_await examine(c.client, std::move(ipa), c.now);
    for (const DoctorFinding& finding : report.findings) {
        showFinding(c, finding);
    }
    const int errors = report.errors();
    // Whatever is not an error is a warning: 5 findings with 2 errors leave 3 warnings.
    const int warnings = static_cast<int>(report.findings.size()) - errors;
    c.out.line(c.tr("signing_doctor_summary").arg(errors).arg(warnings));
    if (!c.parser.isSet(QStringLiteral("fix"))) {
        // Warnings alone do not change the outcome. A run that finds only expiry warnings, for
        // example, lists them and still ends as clean with 0, while a single error gives 5.
        if (errors == 0) {
            co_return c.out.result(QStringLiteral("clean"), cli::kSuccess, c.tr("signing_doctor_clean"));
        }
        co_return c.out.result(QStringLiteral("needs-fix"), cli::kInvalid, c.tr("signing_doctor_needs_fix"));
    }
    // With --fix but no error there is nothing to mend, so the run stops before anything is
    // created for the team.
    if (errors == 0) {
        co_return c.out.result(QStringLiteral("clean"), cli::kSuccess, c.tr("signing_doctor_clean"));
    }
    MendOptions options;
    options.outputDir = c.parser.isSet(QStringLiteral("output")) ? c.parser.value(QStringLiteral("output"))
                                                                 : QFileInfo(ipaPath).absolutePath();
    // May be empty: runSigning accepts --fix without --p12 and without a password.
    options.p12Path = c.parser.value(QStringLiteral("p12"));
    options.p12Password = std::move(password);
    options.p12Format = c.parser.value(QStringLiteral("p12-format")) == QLatin1String("aes")
                            ? P12Format::aes
                            : P12Format::legacy;
    const Mended mended = co_await mend(c.client, c.http, report, std::move(options), c.now);
    // Only what had to be made is present here, so what the team already had is not shown as new.
    if (mended.bundleId) {
        showBundleId(c, *mended.bundleId);
    }
    if (mended.certificate) {
        showCertificate(c, mended.certificate->record, mended.certificate->p12Path);
        c.out.line(c.tr("signing_p12_written") + QLatin1Char(' ') + mended.certificate->p12Path);
        if (!mended.certificate->intermediateIncluded) {
            c.out.note(c.tr("signing_p12_no_intermediate"));
        }
    }
    // Unlike the two above, the profile is read without a test: this line relies on mend either
    // giving one or throwing.
    showProfile(c, *mended.profile, mended.profilePath);
    co_return c.out.result(QStringLiteral("mended"), cli::kSuccess, c.tr("signing_doctor_mended"));
}

// The .p12's password: from the variable named by --p12-password-env (which is then emptied), or
// typed at the terminal (twice when a new .p12 is made). Empty when neither can give one.
QByteArray readP12Password(const QCommandLineParser& parser, const Translations& catalogue,
                           QString& problem) {
    // The option wins over the terminal: once it is given there is no fallback to a prompt, so a
    // script with an unset variable gets an error instead of waiting for input.
    if (parser.isSet(QStringLiteral("p12-password-env"))) {
        const QString name = parser.value(QStringLiteral("p12-password-env"));
        const QByteArray variable = name.toLocal8Bit();
        // qgetenv returns a copy of its own. That is why the bytes in the environment can be
        // overwritten on the next lines without touching the password returned here.
        QByteArray password = qgetenv(variable.constData());
        // Removing a variable may leave its text in memory, so the value is overwritten with zeros
        // first. The order matters: after qunsetenv, getenv would no longer find the bytes.
        if (char* value = std::getenv(variable.constData())) {
            std::memset(value, 0, std::strlen(value));
        }
        qunsetenv(variable.constData());
        // An unset variable and an empty one look alike here, and both are refused. The caller has
        // to go by `problem`, not by the returned bytes.
        if (password.isEmpty()) {
            problem = QStringLiteral("the environment variable %1 is not set or empty").arg(name);
        }
        return password;
    }
    if (!standardInputIsTerminal()) {
        problem =
            QStringLiteral("give the .p12's password with --p12-password-env VAR (no terminal to ask at)");
        return {};
    }
    // The prompts go to standard error, which keeps standard output for the JSON events.
    cli::printErr(catalogue.translate(QStringLiteral("signing_p12_password_prompt")));
    QByteArray password = QByteArray::fromStdString(readLineWithoutEcho());
    cli::printErr(catalogue.translate(QStringLiteral("signing_p12_password_again")));
    QByteArray again = QByteArray::fromStdString(readLineWithoutEcho());
    // Two different entries leave no password behind, since there is no telling which one was
    // meant. Two empty entries do match, so they need the test that follows.
    if (password != again) {
        problem = QStringLiteral("the two passwords differ");
        wipeSharedBytes(password);
    } else if (password.isEmpty()) {
        problem = QStringLiteral("a .p12 needs a password");
    }
    // The second entry was needed for the comparison only and is wiped whatever came of it.
    wipeSharedBytes(again);
    return password;
}

// Whether the user agreed to what cannot be undone: --yes, or "y" typed at the terminal.
std::optional<bool> confirmed(const QCommandLineParser& parser, const QString& question) {
    // There are three answers: true for consent, false for a refusal, and nothing when no one
    // could be asked. runSigning ends the last as a usage error (2) and a refusal as "declined"
    // (1).
    if (parser.isSet(QStringLiteral("yes"))) {
        return true;
    }
    if (!standardInputIsTerminal()) {
        return std::nullopt;
    }
    cli::printErr(question);
    std::string answer;
    // When the input ends without a line the answer stays empty, which counts as a refusal.
    std::getline(std::cin, answer);
    // Only these exact spellings agree. "Yes", "YES" or a "y" followed by a space means no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Words a refusal by the service: the catalogue's phrase, the HTTP status and the summary taken
// from the reply's body.
QString refusal(const net::HttpBadResponseError& e, const Translations& catalogue) {
    QString text = catalogue.translate(QStringLiteral("signing_refused")) + QLatin1Char(' ') +
                   QString::number(e.status()) + QLatin1Char(' ') + apiErrorSummary(e.body());
    const QString summary = apiErrorSummary(e.body());
    // A 409 can have other causes, so the hint about the certificate limit also needs the
    // service's own words. If that wording changes, the hint is lost but the refusal is still
    // reported.
    if (e.status() == 409 &&
        summary.contains(QLatin1String("certificate or a pending certificate request"))) {
        text += QLatin1Char('\n') + catalogue.translate(QStringLiteral("signing_certificate_limit_hint"));
    }
    return text;
}

} // namespace

// Runs one signing command in a fixed order: find it in the table, check its arguments and
// options, read the API key, ask for consent, take the password, and only then build the client
// and start the coroutine. Each check returns at once, so a mistake on the command line is
// reported before any request. With --json, each of these early errors also ends in a result
// event; the help does not.
int cli::runSigning(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Make and manage the team's signing assets with an App Store Connect API key, without a Mac:\n"
        "certificates with their .p12, bundle ids and capabilities, devices and provisioning profiles;\n"
        "and check what keeps an IPA's signature from the App Store."));
    parser.addPositionalArgument(QStringLiteral("GROUP"),
                                 QStringLiteral("certificate, bundle-id, device, profile or doctor."));
    parser.addPositionalArgument(QStringLiteral("ACTION"),
                                 QStringLiteral("What to do (see the usage above); for doctor, the IPA."));
    const ApiKeyOptions apiKey;
    parser.addOptions(apiKey.all());
    const QList<QCommandLineOption> own = {
        {QStringLiteral("json"), QStringLiteral("Write one JSON event per line (docs/cli-json.md).")},
        {QStringLiteral("language"), QStringLiteral("The language of the messages: zh or en (default en)."),
         QStringLiteral("zh|en"), QStringLiteral("en")},
        {QStringLiteral("yes"),
         QStringLiteral("Revoke, delete or renew without asking (needed without a terminal).")},
        {QStringLiteral("type"),
         QStringLiteral(
             "certificate create: distribution or development. profile create: app-store, ad-hoc,\n"
             "development or in-house."),
         QStringLiteral("TYPE")},
        {QStringLiteral("p12"),
         QStringLiteral("Where the new .p12 is saved (a file that does not exist yet)."),
         QStringLiteral("PATH")},
        {QStringLiteral("p12-password-env"),
         QStringLiteral("Read the .p12's password from this environment variable (else it is asked for at\n"
                        "the terminal)."),
         QStringLiteral("VAR")},
        {QStringLiteral("p12-format"),
         QStringLiteral("legacy (3DES, SHA-1 MAC: macOS Keychain and build services; the default) or aes."),
         QStringLiteral("legacy|aes"), QStringLiteral("legacy")},
        {QStringLiteral("name"), QStringLiteral("The name of the bundle id, device or profile."),
         QStringLiteral("NAME")},
        {QStringLiteral("platform"),
         QStringLiteral("bundle-id register: IOS (default), MAC_OS or UNIVERSAL."),
         QStringLiteral("PLATFORM")},
        {QStringLiteral("enable"),
         QStringLiteral("bundle-id capability: enable this capability (PUSH_NOTIFICATIONS, ...)."),
         QStringLiteral("CAPABILITY_TYPE")},
        {QStringLiteral("disable"), QStringLiteral("bundle-id capability: disable this capability."),
         QStringLiteral("CAPABILITY_TYPE")},
        {QStringLiteral("bundle-id"), QStringLiteral("profile create: the bundle id's identifier."),
         QStringLiteral("IDENTIFIER")},
        {QStringLiteral("certificate"),
         QStringLiteral(
             "profile create: a certificate's ID (repeatable). Default: every valid one of the kind."),
         QStringLiteral("ID")},
        {QStringLiteral("device"),
         QStringLiteral("profile create: a device's UDID, or all (repeatable). Default: every enabled one."),
         QStringLiteral("UDID|all")},
        {QStringLiteral("fix"), QStringLiteral("doctor: make what is missing.")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral(
             "profile: the .mobileprovision to write. doctor --fix: the folder for what it makes."),
         QStringLiteral("PATH")},
    };
    parser.addOptions(own);
    const QString usage = QString::fromLatin1(kSigningUsage);
    const QString epilogue = QString::fromLatin1(kSigningEpilogue) + QStringLiteral("\n\n") + apiKeyHelp();

    // The command decides how many arguments there are; a first reading finds it.
    parser.parse(arguments);
    const QStringList words = parser.positionalArguments();
    // An empty action matches on the group alone, which leaves doctor's second word free to be the
    // IPA's path. Missing words compare as empty strings, so a bare `signing` finds nothing.
    const auto command = std::find_if(commands().begin(), commands().end(), [&](const Command& c) {
        return c.group == words.value(0) && (c.action.isEmpty() || c.action == words.value(1));
    });
    const bool known = command != commands().end();
    // `device list` expects 2 words, `device add UDID` 3 and `doctor IPA` 2. An unknown command is
    // given 2 as well, so `signing foo bar` gets past the count and is named as unknown below,
    // while `signing foo` is told that an argument is missing.
    const int expected = known ? (command->action.isEmpty() ? 1 : 2) + command->arguments : 2;
    // Searched for in the raw arguments because the parser may have failed, and even then the last
    // line has to be JSON. parseCommand decides in the same way where its help goes.
    const bool jsonWanted = arguments.contains(QStringLiteral("--json"));
    const Output out(jsonWanted);
    if (auto stop = parseCommand(parser, arguments, usage, expected, epilogue)) {
        // The parser has no error text when merely the number of arguments was wrong, so the event
        // then says "usage error"; parseCommand has already put the details on standard error.
        const QString problem =
            parser.errorText().isEmpty() ? QStringLiteral("usage error") : parser.errorText();
        return *stop == kUsage && jsonWanted ? out.result(QStringLiteral("usage"), kUsage, problem) : *stop;
    }
    // For the checks after parseCommand. The message goes to standard error in either mode, and
    // --json adds the result event. Both ways give kUsage, so callers return the value directly.
    const auto usageError = [&](const QString& problem) {
        printErr(QStringLiteral("brenlow-cli: %1\nTry 'brenlow-cli signing --help' for more information.\n")
                     .arg(problem));
        return jsonWanted ? out.result(QStringLiteral("usage"), kUsage, problem) : static_cast<int>(kUsage);
    };
    // From here on `command` is dereferenced, so this test has to stay ahead of every use of it.
    if (!known) {
        return usageError(
            QStringLiteral("unknown signing command '%1'").arg(words.mid(0, 2).join(QLatin1Char(' '))));
    }
    // Options of other commands are refused rather than ignored.
    static const QSet<QString> everywhere = {QStringLiteral("json"), QStringLiteral("language"),
                                             QStringLiteral("help")};
    // Every spelling of the API-key options is collected, short names included, because the parser
    // reports an option under the name that was typed.
    QSet<QString> apiKeyNames;
    for (const QCommandLineOption& option : apiKey.all()) {
        const QStringList names = option.names();
        apiKeyNames.unite(QSet<QString>(names.begin(), names.end()));
    }
    for (const QString& name : parser.optionNames()) {
        // The table lists "output" only, so -o is translated first. `signing device list -o x` is
        // then refused with "--output does not go with 'signing device list'".
        const QString longName = name == QLatin1String("o") ? QStringLiteral("output") : name;
        if (!everywhere.contains(longName) && !apiKeyNames.contains(longName) &&
            !command->options.contains(longName)) {
            // trimmed() takes away the space that doctor's empty action would leave at the end of
            // the name.
            return usageError(
                QStringLiteral("--%1 does not go with 'signing %2'")
                    .arg(longName, (command->group + QLatin1Char(' ') + command->action).trimmed()));
        }
    }
    // Messages up to this point are in English because there is no catalogue yet; it is made once
    // the language is known to be one of the two.
    const QString lang = parser.value(QStringLiteral("language"));
    if (lang != QLatin1String("zh") && lang != QLatin1String("en")) {
        return usageError(QStringLiteral("--language must be zh or en"));
    }
    const Translations catalogue(ServiceAddresses::defaults().supportMailbox,
                                 lang == QLatin1String("zh")
                                     ? Locale{QStringLiteral("zh"), QStringLiteral("CN")}
                                     : Locale{QStringLiteral("en"), QStringLiteral("US")},
                                 nullptr);

    // What the command needs, checked before anything is sent.
    const QString group = command->group;
    const QString action = command->action;
    // The word after the command's name: the second for doctor, the third for the others. It is
    // empty for the commands that take none, such as list.
    const QString argument = words.value(command->action.isEmpty() ? 1 : 2);
    // Returns the exit code when the option is missing and nothing when it is there, so a caller
    // stops only on a value.
    const auto need = [&](const char* option) -> std::optional<int> {
        if (!parser.isSet(QString::fromLatin1(option))) {
            return usageError(
                QStringLiteral("'signing %1 %2' needs --%3").arg(group, action, QString::fromLatin1(option)));
        }
        return std::nullopt;
    };
    bool needsPassword = false;
    if (group == QLatin1String("certificate") && action == QLatin1String("create")) {
        for (const char* option : {"type", "p12"}) {
            if (auto stop = need(option)) {
                return *stop;
            }
        }
        // certificateCommand dereferences this same lookup without testing it, so the check has to
        // come first. The profile types below follow the same rule.
        if (!certificateKindNamed(parser.value(QStringLiteral("type")))) {
            return usageError(QStringLiteral("--type must be distribution or development"));
        }
        needsPassword = true;
    }
    if (parser.isSet(QStringLiteral("p12-format")) &&
        parser.value(QStringLiteral("p12-format")) != QLatin1String("legacy") &&
        parser.value(QStringLiteral("p12-format")) != QLatin1String("aes")) {
        return usageError(QStringLiteral("--p12-format must be legacy or aes"));
    }
    if ((group == QLatin1String("bundle-id") && action == QLatin1String("register")) ||
        (group == QLatin1String("device") && action == QLatin1String("add"))) {
        if (auto stop = need("name")) {
            return *stop;
        }
    }
    // The two are equal when both options are given and when neither is, and both cases are
    // refused.
    if (group == QLatin1String("bundle-id") && action == QLatin1String("capability") &&
        parser.isSet(QStringLiteral("enable")) == parser.isSet(QStringLiteral("disable"))) {
        return usageError(QStringLiteral("give exactly one of --enable and --disable"));
    }
    // Every device action except list has a UDID as its argument, so a mistyped one is caught here
    // instead of by the service.
    if (group == QLatin1String("device") && action != QLatin1String("list") && !isUdid(argument)) {
        return usageError(
            QStringLiteral("%1 is no UDID: 40 hexadecimal digits, or 8 and 16 joined by a hyphen")
                .arg(argument));
    }
    if (group == QLatin1String("profile") && action == QLatin1String("create")) {
        for (const char* option : {"type", "bundle-id", "output"}) {
            if (auto stop = need(option)) {
                return *stop;
            }
        }
        if (!profileTypeNamed(parser.value(QStringLiteral("type")))) {
            return usageError(QStringLiteral("--type must be app-store, ad-hoc, development or in-house"));
        }
        // "all" passes beside real UDIDs; what it stands for is settled when the profile is made.
        for (const QString& udid : parser.values(QStringLiteral("device"))) {
            if (udid != QLatin1String("all") && !isUdid(udid)) {
                return usageError(
                    QStringLiteral("--device %1 is no UDID: 40 hexadecimal digits, or 8 and 16 joined "
                                   "by a hyphen")
                        .arg(udid));
            }
        }
    }
    if (group == QLatin1String("profile") &&
        (action == QLatin1String("download") || action == QLatin1String("renew"))) {
        if (auto stop = need("output")) {
            return *stop;
        }
    }
    if (group == QLatin1String("doctor")) {
        if (!QFileInfo(argument).isFile()) {
            return usageError(QStringLiteral("no such file: %1").arg(argument));
        }
        // Without --fix doctor writes nothing, so options that say where or how to write would
        // have no effect. They are refused rather than dropped in silence.
        if (!parser.isSet(QStringLiteral("fix")) &&
            (parser.isSet(QStringLiteral("output")) || parser.isSet(QStringLiteral("p12")) ||
             parser.isSet(QStringLiteral("p12-password-env")) ||
             parser.isSet(QStringLiteral("p12-format")))) {
            return usageError(QStringLiteral("-o, --p12, --p12-password-env and --p12-format go with --fix"));
        }
        // Both or neither. Doctor therefore reads its password from the environment and does not
        // prompt, unlike `certificate create`, where --p12 alone leads to the terminal.
        if (parser.isSet(QStringLiteral("p12")) != parser.isSet(QStringLiteral("p12-password-env"))) {
            return usageError(QStringLiteral("give --p12 and --p12-password-env together"));
        }
        needsPassword = parser.isSet(QStringLiteral("p12"));
    }
    if (!parser.isSet(apiKey.keyId)) {
        return usageError(QStringLiteral("give the API key: --api-key-id KEY_ID (--api-issuer-id ISSUER_ID | "
                                         "--api-key-individual)"));
    }
    // The result holds either a message saying what is wrong or the chosen key, so the message is
    // looked for before the key is taken out.
    auto keyRead = readApiKeyOptions(parser, apiKey);
    if (const QString* problem = std::get_if<QString>(&keyRead)) {
        return usageError(*problem);
    }
    ApiKeyChoice key = std::get<ApiKeyChoice>(std::move(keyRead));
    if (command->asks) {
        // Revoke is the one certificate command that asks, and any other that is not delete counts
        // as renew. A new row with `asks` set needs its own question here, or it would show the
        // one for renewing.
        const char* question = group == QLatin1String("certificate") ? "signing_confirm_revoke"
                               : action == QLatin1String("delete")   ? "signing_confirm_delete"
                                                                     : "signing_confirm_renew";
        const std::optional<bool> agreed =
            confirmed(parser, catalogue.translate(QString::fromLatin1(question)).arg(argument));
        if (!agreed) {
            return usageError(
                QStringLiteral("'signing %1 %2' changes what cannot be undone: give --yes when no "
                               "terminal can answer")
                    .arg(group, action));
        }
        // A refusal ends the run with 1, before a client exists, so nothing has been sent.
        if (!*agreed) {
            return out.result(QStringLiteral("declined"), kFailure,
                              catalogue.translate(QStringLiteral("signing_nothing_changed")));
        }
    }
    QByteArray password;
    if (needsPassword) {
        QString problem;
        password = readP12Password(parser, catalogue, problem);
        if (!problem.isEmpty()) {
            return usageError(problem);
        }
    }

    ServiceAddresses addresses = ServiceAddresses::defaults();
    // The defaults were copied, so another API address applies to this run's client alone.
    if (key.apiUrl) {
        addresses.appStoreConnectApi = *key.apiUrl;
    }
    // Declared outside the try block because the client below keeps using the token source for as
    // long as the command runs.
    std::unique_ptr<ApiTokenSource> tokens;
    try {
        ApiKeyIdentity identity{key.key.keyId, std::nullopt};
        // An individual key has no issuer, so the field stays empty for it.
        if (!key.key.individual) {
            identity.issuerId = key.key.issuerId;
        }
        ApiSigningKey signingKey = key.key.keyPem
                                       ? ApiSigningKey::fromPem(*key.key.keyPem, key.key.keySource, catalogue)
                                       : ApiSigningKey::fromFile(key.key.keyPath, catalogue);
        // Wiped only after fromPem has read it; done earlier, this would hand over an empty key.
        if (key.key.keyPem) {
            wipeSharedBytes(*key.key.keyPem);
        }
        tokens =
            std::make_unique<ApiTokenSource>(std::move(identity), std::move(signingKey), Clock::system());
    } catch (const ApiKeyError& e) {
        printErr(errorText(e) + QLatin1Char('\n'));
        // A key that cannot be read counts as a usage error (2), but gets an outcome of its own so
        // that scripts can tell it from a mistyped option.
        return jsonWanted ? out.result(QStringLiteral("invalid_credentials"), kUsage, errorText(e))
                          : static_cast<int>(kUsage);
    }
    const net::HttpClient http(nullptr, net::kDefaultStallLimit, &catalogue);
    ApiThrottle throttle;
    // The throttle's messages go out as notes on standard error, so they do not mix with the JSON
    // events.
    throttle.log = [&out](const QString& text) { out.note(text); };
    SigningClient client(PublicApiClient(addresses.appStoreConnectApi, http, *tokens, catalogue, &throttle));
    // The context refers to the locals above it. They are declared before the coroutine starts and
    // stay until this function returns, which is after the event loop has ended.
    const Context context{catalogue, out, client, http, QDateTime::currentDateTimeUtc(), parser};

    int exitCode = kFailure;
    bool done = false;
    // The coroutine reaches its captures through this closure, so the lambda has to be a named
    // local: a temporary one would be gone after the first suspension.
    auto task = [&]() -> QCoro::Task<> {
        QString failure;
        try {
            if (group == QLatin1String("certificate")) {
                // The password is moved into the one command that needs it. This and the doctor
                // branch exclude each other, so it is moved at most once.
                exitCode = co_await certificateCommand(context, action, std::move(password));
            } else if (group == QLatin1String("bundle-id")) {
                exitCode = co_await bundleIdCommand(context, action);
            } else if (group == QLatin1String("device")) {
                exitCode = co_await deviceCommand(context, action);
            } else if (group == QLatin1String("profile")) {
                exitCode = co_await profileCommand(context, action);
            } else {
                exitCode = co_await doctorCommand(context, argument, std::move(password));
            }
            // Doctor has already printed its result, and a second one would break the rule of a
            // single last event. For the others the message is filled in only with --json, since
            // the plain lines above have already said what was done.
            if (group != QLatin1String("doctor")) {
                out.result(QStringLiteral("done"), kSuccess,
                           jsonWanted ? catalogue.translate(QStringLiteral("signing_done")) : QString());
            }
        } catch (const net::HttpBadResponseError& e) {
            // A reply with an error status is worded by refusal(), which quotes the service; every
            // other exception is reported with its own text.
            failure = refusal(e, catalogue);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (!failure.isEmpty()) {
            exitCode = kFailure;
            // In plain mode result() itself writes the failure to standard error, so this extra
            // copy is for --json only, where result() writes to standard output.
            if (jsonWanted) {
                printErr(escapeControls(failure) + QLatin1Char('\n'));
            }
            out.result(QStringLiteral("failed"), kFailure, failure);
        }
        done = true;
        // Ends the event loop and nothing more. The 0 is not the program's exit code, which
        // travels in exitCode.
        QCoreApplication::exit(0);
    };
    auto running = task();
    // A command that fails or finishes without suspending has run to its end inside task(). Its
    // call to exit() then came before the loop had started and has no effect, so entering exec()
    // now would wait forever.
    if (!done) {
        QCoreApplication::exec();
    }
    wipeSharedBytes(password);
    return exitCode;
}
