/*
 * Turns what one pass over an IPA gathered into a report of findings, each with a kind, a path and
 * arguments. The scan is read first, then handed to a Checker that works on it for a single run.
 * That run parses the Info.plist of each bundle before anything else, because the later checks
 * look up versions, identifiers and executables in those parsed dictionaries. It then works out
 * the build SDK, which decides whether rules tied to a newer SDK apply at all. The checks return
 * nothing: they add to one shared report, so their order is the order of the findings. Unreadable
 * data becomes a finding, while cancellation leaves as an exception and gives no report.
 */
#include "core/validate/IpaValidator.h"

#include "core/ipa/InfoPlistReader.h"
#include "core/plist/BinaryPlistReader.h"
#include "core/plist/XmlPlistReader.h"
#include "core/validate/AppleRequirements.h"
#include "core/validate/RulePattern.h"
#include "core/validate/SignedData.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace validate {

namespace {

// The kind decides which rules apply: a framework is spared the profile and arm64 checks, and an
// app is the one kind that may hold a Frameworks folder.
enum class BundleKind { app, extension, framework };

// Goes by the end of the path alone, so "Payload/Demo.app/PlugIns/Share.appex" is an extension
// although it lies in an app. A path with neither suffix counts as an app.
BundleKind kindOf(const QString& bundle) {
    if (bundle.endsWith(QLatin1String(".appex"))) {
        return BundleKind::extension;
    }
    return bundle.endsWith(QLatin1String(".framework")) ? BundleKind::framework : BundleKind::app;
}

// Gives null for an absent key, which lets callers tell "absent" from "present but empty or of
// another type".
const PlistValue* find(const PlistDict& dict, const char* key) {
    return dict.find(QString::fromLatin1(key));
}

// An absent key, a value of another type and an empty string all come back as an empty string.
// Where the difference matters, the caller asks find() as well, as the aps-environment check does.
QString stringOf(const PlistDict& dict, const char* key) {
    const PlistValue* value = find(dict, key);
    return value && value->isString() ? value->toString() : QString();
}

// Strict about the type: an integer 1 or a string "true" counts as false, just as an absent key
// does.
bool boolOf(const PlistDict& dict, const char* key) {
    const PlistValue* value = find(dict, key);
    return value && value->kind() == PlistValue::Kind::Boolean && value->toBool();
}

// Takes null, so the result of find() can be passed straight in. Anything but an array gives an
// empty list, and items that are no strings are left out.
QStringList stringsOf(const PlistValue* value) {
    QStringList out;
    if (value && value->kind() == PlistValue::Kind::Array) {
        for (const PlistValue& item : value->toArray()) {
            if (item.isString()) {
                out.append(item.toString());
            }
        }
    }
    return out;
}

// A property list whose root must be a dictionary; throws PropertyListReadStreamException otherwise.
PlistDict dictionaryOf(const QByteArray& bytes) {
    PlistValue root = readAnyPlist(bytes);
    if (!root.isDictionary()) {
        // The callers in this file wrap the call in a catch of Error, so a wrong root ends as a
        // finding in the same way as bytes that do not parse.
        throw PropertyListReadStreamException(QStringLiteral("the root is no dictionary"));
    }
    return root.toDict();
}

// Names a slice for the text of a finding. Only the CPU type goes in, so the variants of one type
// share a name; an unknown type is shown in hexadecimal, 18 as "0x12".
QString archName(std::uint32_t cpuType) {
    switch (cpuType) {
    case kCpuTypeX86:
        return QStringLiteral("i386");
    case kCpuTypeX86_64:
        return QStringLiteral("x86_64");
    case kCpuTypeArm64:
        return QStringLiteral("arm64");
    case kCpuTypeArm:
        return QStringLiteral("armv7");
    default:
        return QStringLiteral("0x%1").arg(cpuType, 0, 16);
    }
}

// A profile or entitlement value that may end in "*": "ABCDE12345.*" allows every identifier of the
// team.
bool wildcardMatches(const QString& allowed, const QString& value) {
    if (allowed.endsWith(QLatin1Char('*'))) {
        // Only the star is cut off, the dot before it stays: "ABCDE12345.*" becomes the prefix
        // "ABCDE12345.", which takes "ABCDE12345.com.example.demo" but not "ABCDE123456.demo". A
        // lone "*" leaves an empty prefix, which fits every value.
        return value.startsWith(allowed.chopped(1));
    }
    return allowed == value;
}

// Whether a profile's value for an entitlement covers the value the binary was signed with. The
// signed value's type picks the comparison, since a profile may state a pattern or a list where
// the binary holds one string.
bool valueAllowed(const PlistValue& allowed, const PlistValue& signedValue) {
    // A lone star in the profile covers a signed value of any type, so it is tested before the
    // types are looked at.
    if (allowed.isString() && allowed.toString() == QLatin1String("*")) {
        return true;
    }
    if (signedValue.kind() == PlistValue::Kind::Boolean) {
        // A signed false claims nothing and passes whatever the profile says; a signed true needs
        // a Boolean true there.
        return !signedValue.toBool() || (allowed.kind() == PlistValue::Kind::Boolean && allowed.toBool());
    }
    if (signedValue.isString()) {
        if (allowed.isString()) {
            return wildcardMatches(allowed.toString(), signedValue.toString());
        }
        // One signed string against a list in the profile: one fitting entry is enough.
        const QStringList options = stringsOf(&allowed);
        return std::any_of(options.begin(), options.end(),
                           [&](const QString& o) { return wildcardMatches(o, signedValue.toString()); });
    }
    if (signedValue.kind() == PlistValue::Kind::Array) {
        // A single string in the profile is treated as a list of one, so "ABCDE12345.*" can cover
        // a whole signed list of keychain groups. Each signed string has to fit some option, and
        // an empty signed list passes.
        const QStringList options =
            allowed.isString() ? QStringList{allowed.toString()} : stringsOf(&allowed);
        for (const QString& item : stringsOf(&signedValue)) {
            if (!std::any_of(options.begin(), options.end(),
                             [&](const QString& o) { return wildcardMatches(o, item); })) {
                return false;
            }
        }
        return true;
    }
    // Values of other types, such as numbers and dictionaries, are not compared: it is enough that
    // the profile has the key, which the caller has tested before.
    return true;
}

// The steps spent on rules2 patterns across a whole check: enough for every real app many times over,
// and a bound on what patterns and names chosen to be slow can cost.
constexpr std::int64_t kRuleMatchBudget = 200'000'000;
// Rules beyond this many in one CodeResources are not consulted (codesign writes about ten).
constexpr qsizetype kMaxOmitRules = 256;

// Holds the state of one check. It keeps a reference to the scan, which has to outlive it, and its
// run() moves the report out, so each check needs a Checker of its own.
class Checker {
public:
    Checker(const IpaScan& scan, const QDateTime& now, const std::atomic<bool>* cancel)
        : scan_(scan)
        , now_(now)
        , cancel_(cancel) {
        // Who holds what, worked out once: the checks below then cost the number of members and
        // bundles, not their product.
        bundles_ = QStringList(scan_.bundles.begin(), scan_.bundles.end());
        // A QSet has no fixed order, so sorting makes the report the same from run to run. It also
        // puts an outer bundle before those inside it, since "Payload/Demo.app" is a prefix of
        // their paths.
        bundles_.sort();
        for (const QString& bundle : bundles_) {
            parentOf_.insert(bundle, bundleOf(bundle));
        }
        // Each file goes to its deepest bundle: "Payload/Demo.app/Frameworks/A.framework/A" is
        // listed under A.framework and not under the app. The seal check of the app therefore does
        // not take a framework's files for added ones.
        QStringList members = scan_.digests.keys();
        members.sort();
        for (const QString& member : members) {
            membersOf_[bundleOf(member)].append(member);
        }
    }

    // The order of the first steps matters: readInfoPlists() fills the dictionaries that
    // buildSdk() and the checks read, and the SDK has to be known before the checks call add().
    ValidationReport run() {
        // The scan's own findings are copied in directly, so they stand first and do not pass the
        // SDK test in add().
        report_.findings = scan_.findings;
        readInfoPlists();
        buildSdk_ = buildSdk();
        for (const QString& bundle : sortedBundles()) {
            stopIfCancelled();
            checkBundle(bundle);
        }
        checkBundleIdentifiers();
        checkLayout();
        checkBinaries();
        checkSignatureBindings();
        checkApp();
        checkPrivacyManifests();
        // report_ is a member, so without std::move it would be copied. Afterwards it is in a
        // moved-from state, which is why run() is called once per Checker.
        return std::move(report_);
    }

private:
    // The one way for the checks to report something. With a rule that applies from SDK 17.0, a
    // build made with 16.4 gets no finding, while one made with 17.0 does. An unknown SDK spares
    // nothing: buildSdk_ is then empty and the finding is kept.
    void add(const char* kind, const QString& path, const QStringList& args = {}) {
        // A rule Apple applies from some SDK on spares a build made with an older one.
        if (const auto since = firstSdkOfRule(kind);
            since && !buildSdk_.isEmpty() && compareVersions(buildSdk_, *since) < 0) {
            return;
        }
        report_.findings.push_back(makeFinding(kind, path, args));
    }

    const QStringList& sortedBundles() const { return bundles_; }

    // ValidationCancelled is itself an Error, so this must not be called inside one of the try
    // blocks here that catch Error: the cancellation would turn into a finding and the check would
    // go on.
    void stopIfCancelled() const {
        if (cancel_ && cancel_->load()) {
            throw ValidationCancelled();
        }
    }

    static QString plistPath(const QString& bundle) { return bundle + QStringLiteral("/Info.plist"); }

    // Afterwards infos_ has an entry for each bundle, an empty dictionary where nothing could be
    // read. Bundles with a broken or damaged plist also go into unreadable_ and are mostly skipped
    // later. A plist that is simply absent does not, so the checks run on the empty dictionary and
    // report the missing version keys.
    void readInfoPlists() {
        for (const QString& bundle : sortedBundles()) {
            const auto bytes = scan_.infoPlists.find(bundle);
            if (bytes == scan_.infoPlists.end()) {
                infos_.insert(bundle, PlistDict());
                if (scan_.damaged.contains(plistPath(bundle))) {
                    unreadable_.insert(bundle); // its damage is the finding
                }
                continue;
            }
            try {
                infos_.insert(bundle, dictionaryOf(*bytes));
            } catch (const Error& e) {
                add("unreadable_plist", plistPath(bundle), {e.text()});
                infos_.insert(bundle, PlistDict());
                unreadable_.insert(bundle);
            }
        }
    }

    // Needs readInfoPlists() to have run. The result is empty when the plist names no executable
    // or could not be read; otherwise it is a member path that may or may not exist in the
    // archive.
    QString executableOf(const QString& bundle) const {
        const QString name = stringOf(infos_.value(bundle), "CFBundleExecutable");
        return name.isEmpty() ? QString() : bundle + QLatin1Char('/') + name;
    }

    // The first slice of a binary that carries a readable signature.
    const ScannedSlice* signedSlice(const QString& member) const {
        // The pointer leads into the scan, so it stays valid for the Checker's whole life. Null
        // covers three cases: no Mach-O at this path, no slices, and no slice with a code
        // directory.
        const auto found = scan_.machOs.find(member);
        if (found == scan_.machOs.end()) {
            return nullptr;
        }
        for (const ScannedSlice& slice : found->slices) {
            if (slice.signature && slice.signature->hasCodeDirectory) {
                return &slice;
            }
        }
        return nullptr;
    }

    void checkBundle(const QString& bundle) {
        if (unreadable_.contains(bundle)) {
            return; // nothing of it can be checked but what its own finding says
        }
        // Each bundle already has its entry, so operator[] inserts nothing here, and the reference
        // stays valid while the methods called below look into the same hash.
        const PlistDict& info = infos_[bundle];
        const QString plist = plistPath(bundle);
        const QString version = stringOf(info, "CFBundleVersion");
        const QString shortVersion = stringOf(info, "CFBundleShortVersionString");
        // A version of blanks alone counts as missing. The format test then gets the text as it
        // stands, untrimmed, so each version key gives at most one finding.
        if (version.trimmed().isEmpty()) {
            add("missing_bundle_version", plist);
        } else if (!isAppleVersion(version)) {
            add("bundle_version_format", plist, {version});
        }
        if (shortVersion.trimmed().isEmpty()) {
            add("missing_short_version", plist);
        } else if (!isAppleVersion(shortVersion)) {
            add("short_version_format", plist, {shortVersion});
        }
        checkExecutable(bundle, info);
        for (const auto& [key, value] : info) {
            // Catches purpose strings by the shape of their name, so new ones need no list:
            // NSCameraUsageDescription set to " " is reported. An absent key is not, as nothing
            // here knows which ones the app needs.
            if (key.startsWith(QLatin1String("NS")) && key.endsWith(QLatin1String("UsageDescription")) &&
                value.isString() && value.toString().trimmed().isEmpty()) {
                add("empty_purpose_string", plist, {key});
            }
        }
        if (kindOf(bundle) != BundleKind::framework) {
            checkProfile(bundle);
        }
        checkSealedResources(bundle);
    }

    // A profile is a property list wrapped in CMS signed data. Each step needs the one before it,
    // so the first failure is reported and ends the check rather than setting off a row of
    // findings that follow from it.
    void checkProfile(const QString& bundle) {
        const QString path = bundle + QStringLiteral("/embedded.mobileprovision");
        const auto bytes = scan_.profiles.find(bundle);
        if (bytes == scan_.profiles.end()) {
            add("profile_missing", path);
            return;
        }
        const auto signedData = readSignedData(*bytes);
        if (!signedData || signedData->content.isEmpty()) {
            add("profile_unreadable", path, {QStringLiteral("no CMS signed data")});
            return;
        }
        // Dates, certificates and entitlements are taken from the content only when its signature
        // fits, since the findings below would otherwise speak of altered data.
        if (!signedData->contentSignatureHolds) {
            add("profile_unreadable", path, {QStringLiteral("its signature does not match its content")});
            return;
        }
        PlistDict profile;
        try {
            profile = dictionaryOf(signedData->content);
        } catch (const Error& e) {
            add("profile_unreadable", path, {e.text()});
            return;
        }
        const PlistValue* entitlementsValue = find(profile, "Entitlements");
        // Without an Entitlements dictionary the allowed set is empty, so each signed entitlement
        // that checkEntitlements() looks up in it is reported as not covered.
        const PlistDict allowed = entitlementsValue && entitlementsValue->isDictionary()
                                      ? entitlementsValue->toDict()
                                      : PlistDict();
        // The order tells the kinds apart. A development profile lists devices too, so
        // get-task-allow has to be tested before ProvisionedDevices, or it would be reported as ad
        // hoc. An App Store profile has none of the three marks and gives no finding.
        if (boolOf(profile, "ProvisionsAllDevices")) {
            add("profile_enterprise", path);
        } else if (boolOf(allowed, "get-task-allow")) {
            add("profile_development", path);
        } else if (find(profile, "ProvisionedDevices")) {
            add("profile_ad_hoc", path);
        }
        const PlistValue* expiry = find(profile, "ExpirationDate");
        if (expiry && expiry->kind() == PlistValue::Kind::Date) {
            // The plist date counts microseconds and Qt wants milliseconds: 1700000000000000
            // becomes 1700000000000, which is 2023-11-14T22:13:20Z. QDateTime compares points in
            // time, so now_ may be in any time zone.
            const QDateTime expires =
                QDateTime::fromMSecsSinceEpoch(expiry->toDate().microsSinceEpoch / 1000, QTimeZone::utc());
            if (expires < now_) {
                add("profile_expired", path, {expires.toString(Qt::ISODate)});
            }
        }
        const QString executable = executableOf(bundle);
        // The profile is compared with one slice, the first that has a code directory. The state
        // of the other slices is the matter of checkBinaries().
        const ScannedSlice* slice = signedSlice(executable);
        if (!slice) {
            return; // the binary's own finding says why
        }
        checkCertificate(profile, *slice, path);
        // value(0) gives an empty string when the profile names no team; checkEntitlements() then
        // falls back on the team in the signed identifier.
        QString teamId = stringsOf(find(profile, "TeamIdentifier")).value(0);
        checkEntitlements(bundle, executable, *slice, allowed, teamId);
    }

    // Checks that the binary was signed with a certificate the profile lists. Whole certificates
    // are compared byte for byte, and one match among those in the signature is enough, so the
    // others it carries do not count against it.
    void checkCertificate(const PlistDict& profile, const ScannedSlice& slice, const QString& path) {
        const auto signatureData = readSignedData(slice.signature->cms);
        if (!signatureData) {
            return; // reported with the binary
        }
        QList<QByteArray> allowed;
        if (const PlistValue* certs = find(profile, "DeveloperCertificates");
            certs && certs->kind() == PlistValue::Kind::Array) {
            for (const PlistValue& cert : certs->toArray()) {
                if (cert.kind() == PlistValue::Kind::Data) {
                    allowed.append(cert.toData().toByteArray());
                }
            }
        }
        const bool listed =
            std::any_of(signatureData->certificates.begin(), signatureData->certificates.end(),
                        [&](const QByteArray& c) { return allowed.contains(c); });
        if (!listed) {
            // The name is for the finding's text only. constLast() must not be called on an empty
            // list, so a signature without certificates is reported with an empty name.
            const QString signer = signatureData->certificates.isEmpty()
                                       ? QString()
                                       : certificateCommonName(signatureData->certificates.constLast());
            add("profile_certificate", path, {signer});
        }
    }

    // Expects a slice from signedSlice(), so slice.signature is set. Three entitlements have rules
    // of their own; the rest are measured against the profile.
    void checkEntitlements(const QString& bundle, const QString& executable, const ScannedSlice& slice,
                           const PlistDict& allowed, const QString& profileTeam) {
        if (slice.signature->entitlements.isEmpty()) {
            return;
        }
        PlistDict signedEntitlements;
        try {
            signedEntitlements = dictionaryOf(slice.signature->entitlements);
        } catch (const Error& e) {
            add("unreadable_binary", executable, {e.text()});
            return;
        }
        if (boolOf(signedEntitlements, "get-task-allow")) {
            add("entitlement_get_task_allow", executable);
        }
        const QString aps = stringOf(signedEntitlements, "aps-environment");
        // The extra find() keeps an app without push notifications free of this finding, since
        // stringOf() gives an empty string for an absent key too. A value of another type is
        // reported with empty text.
        if (find(signedEntitlements, "aps-environment") && aps != QLatin1String("production")) {
            add("entitlement_aps_environment", executable, {aps});
        }
        const QString bundleId = stringOf(infos_[bundle], "CFBundleIdentifier");
        const QString appId = stringOf(signedEntitlements, "application-identifier");
        // The profile's team comes first. Without one, the part of the signed identifier before
        // the first dot serves: "ABCDE12345.com.example.demo" gives "ABCDE12345", and the
        // comparison then really tests the bundle identifier alone.
        const QString team = !profileTeam.isEmpty() ? profileTeam : appId.section(QLatin1Char('.'), 0, 0);
        const QString expected = team + QLatin1Char('.') + bundleId;
        // Compared in full, with no wildcard. An absent application-identifier is reported as
        // well, since the expected text holds at least the dot.
        if (appId != expected) {
            add("entitlement_application_identifier", executable, {appId, expected});
        }
        for (const auto& [key, value] : signedEntitlements) {
            if (key == QLatin1String("get-task-allow") || key == QLatin1String("aps-environment") ||
                key == QLatin1String("application-identifier")) {
                continue; // their own findings above
            }
            const PlistValue* permitted = allowed.find(key);
            if (!permitted || !valueAllowed(*permitted, value)) {
                add("entitlement_not_in_profile", executable, {key});
            }
        }
    }

    // Compares in both directions: first each sealed entry with the files, which finds missing and
    // changed ones, then each file of the bundle with the seal, which finds added ones.
    void checkSealedResources(const QString& bundle) {
        const QString executable = executableOf(bundle);
        if (!signedSlice(executable)) {
            return; // unsigned: the binary's finding comes first, there is nothing sealed to compare
        }
        const QString resourcesPath = bundle + QStringLiteral("/_CodeSignature/CodeResources");
        const auto bytes = scan_.codeResources.find(bundle);
        if (bytes == scan_.codeResources.end()) {
            add("code_resources_missing", resourcesPath);
            return;
        }
        PlistDict resources;
        try {
            resources = dictionaryOf(*bytes);
        } catch (const Error& e) {
            add("unreadable_plist", resourcesPath, {e.text()});
            return;
        }
        const PlistValue* files = find(resources, "files2");
        if (!files || !files->isDictionary()) {
            // Signatures made before 2014 seal with files/rules only; Apple takes only the second form.
            const PlistValue* first = find(resources, "files");
            add(first && first->isDictionary() ? "sealed_resources_first_format" : "code_resources_invalid",
                resourcesPath);
            return;
        }
        QSet<QString> sealed;
        for (const auto& [relative, entry] : files->toDict()) {
            // Recorded before the entry is looked at, so that nested code and symbolic links,
            // which are skipped below, still count as sealed and are not reported as added.
            sealed.insert(relative);
            if (!entry.isDictionary()) {
                continue;
            }
            const PlistDict& seal = entry.toDict();
            const PlistValue* hash2 = seal.find(QStringLiteral("hash2"));
            if (!hash2 || hash2->kind() != PlistValue::Kind::Data) {
                continue; // nested code (sealed by its own cdhash) or a symbolic link
            }
            const QString member = bundle + QLatin1Char('/') + relative;
            // hash2 is a SHA-256, the same digest the scan keeps for each file, so the two can be
            // compared byte for byte without reading the file again.
            const auto digest = scan_.digests.find(member);
            if (digest == scan_.digests.end()) {
                // An entry marked optional may be absent, as localisation files often are. A
                // damaged member has no digest either, but the scan has already reported it.
                if (!boolOf(seal, "optional") && !scan_.damaged.contains(member)) {
                    add("sealed_file_missing", member);
                }
            } else if (*digest != hash2->toData().toByteArray()) {
                add("sealed_file_changed", member);
            }
        }
        // Files that the signer left out on purpose: a rule with omit set, such as one for
        // .DS_Store, lets a matching file lie in the bundle without a seal.
        std::vector<RulePattern> omitted;
        if (const PlistValue* rules = find(resources, "rules2"); rules && rules->isDictionary()) {
            for (const auto& [pattern, rule] : rules->toDict()) {
                if (rule.isDictionary() && boolOf(rule.toDict(), "omit") &&
                    static_cast<qsizetype>(omitted.size()) < kMaxOmitRules) {
                    // A pattern outside codesign's syntax omits nothing: the file then counts as added.
                    if (auto compiled = RulePattern::compile(pattern)) {
                        omitted.push_back(std::move(*compiled));
                    }
                }
            }
        }
        const QString prefix = bundle + QLatin1Char('/');
        for (const QString& member : membersOf_.value(bundle)) {
            // Asked for each file, because matching many names against many patterns can take long
            // within a single bundle.
            stopIfCancelled();
            // The main executable contains the signature, so the seal cannot list it; its pages
            // are covered by the code directory instead.
            if (member == executable) {
                continue;
            }
            // The seal's keys are relative to the bundle: "Payload/Demo.app/Assets.car" becomes
            // "Assets.car".
            const QString relative = member.mid(prefix.size());
            // The signature folder holds the seal itself and cannot be in it. Info.plist is bound
            // by the code directory, and checkSignatureBindings() compares it there.
            if (relative.startsWith(QLatin1String("_CodeSignature/")) ||
                relative == QLatin1String("Info.plist") || relative == QLatin1String("PkgInfo") ||
                sealed.contains(relative)) {
                continue;
            }
            // ruleBudget_ is a single member for all bundles, so the limit holds for the whole
            // check and does not start anew with each bundle.
            if (std::any_of(omitted.begin(), omitted.end(),
                            [&](const RulePattern& r) { return r.matches(relative, ruleBudget_); })) {
                continue;
            }
            add("sealed_file_added", member);
        }
    }

    void checkBundleIdentifiers() {
        // Maps the lowercased identifier to the first bundle that has it, so "com.Example.Demo"
        // and "com.example.demo" clash. Bundles come sorted, so the outer one is recorded and
        // later ones are reported against it, a third one too.
        QHash<QString, QString> seen;
        for (const QString& bundle : sortedBundles()) {
            const QString id = stringOf(infos_[bundle], "CFBundleIdentifier");
            if (id.isEmpty()) {
                continue;
            }
            const QString folded = id.toLower();
            if (seen.contains(folded)) {
                add("duplicate_bundle_id", plistPath(bundle), {id, seen.value(folded)});
            } else {
                seen.insert(folded, bundle);
            }
        }
    }

    // Looks for bundles inside a framework, Frameworks folders outside an app, and Mach-O files
    // that lie where no bundle accounts for them.
    void checkLayout() {
        for (const QString& bundle : sortedBundles()) {
            // A bundle whose nearest enclosing bundle is a framework.
            const QString parent = parentOf_.value(bundle);
            if (!parent.isEmpty() && kindOf(parent) == BundleKind::framework) {
                add("nested_bundle", bundle);
            }
            const QString frameworks = bundle + QStringLiteral("/Frameworks");
            // The folder is found by its own entry in paths, which holds folders as well as files.
            if (kindOf(bundle) != BundleKind::app && scan_.paths.contains(frameworks)) {
                add("nested_frameworks_folder", frameworks);
            }
        }
        // Allows each dylib that lies directly in an app's Frameworks folder, whatever its name:
        // "Payload/Demo.app/Frameworks/libswiftCore.dylib" fits, while
        // "Payload/Demo.app/libFoo.dylib" and a file in a subfolder of Frameworks do not.
        static const QRegularExpression swiftLibrary(QStringLiteral("\\.app/Frameworks/[^/]+\\.dylib$"));
        for (auto it = scan_.machOs.begin(); it != scan_.machOs.end(); ++it) {
            const QString& member = it.key();
            const QString bundle = bundleOf(member);
            // With an unreadable plist the executable's name is unknown, so the bundle's main
            // binary would look like a stray one; such bundles are left out.
            if (member == executableOf(bundle) || swiftLibrary.match(member).hasMatch() ||
                unreadable_.contains(bundle)) {
                continue;
            }
            add("stray_binary", member);
        }
    }

    // Goes over each Mach-O in the app, not just main executables. The slices are summed up first,
    // so a file gets at most one finding of each kind, however many slices it has.
    void checkBinaries() {
        for (auto it = scan_.machOs.begin(); it != scan_.machOs.end(); ++it) {
            const QString& member = it.key();
            const ScannedMachO& file = it.value();
            if (!file.problem.isEmpty()) {
                add("unreadable_binary", member, {file.problem});
                continue;
            }
            QStringList foreign;
            bool bitcode = false;
            bool encrypted = false;
            bool unsigned_ = false;
            for (const ScannedSlice& slice : file.slices) {
                const MachOImage& image = slice.image;
                // The CPU type is tested before the platform, so an Intel slice for the simulator
                // is named once. An arm64 slice needs the platform to tell it from a device build
                // and is shown as "arm64 (simulator)".
                if (image.cpuType == kCpuTypeX86 || image.cpuType == kCpuTypeX86_64) {
                    foreign.append(archName(image.cpuType));
                } else if (image.platform == kPlatformIosSimulator) {
                    foreign.append(archName(image.cpuType) + QStringLiteral(" (simulator)"));
                }
                bitcode = bitcode || image.hasBitcode;
                encrypted = encrypted || image.encrypted;
                // A code directory is not enough: without CMS data that can be read, as with an ad
                // hoc signature, the slice counts as unsigned. One such slice marks the whole
                // file.
                const bool signedSlice = slice.signature && slice.signature->hasCodeDirectory &&
                                         readSignedData(slice.signature->cms).has_value();
                unsigned_ = unsigned_ || !signedSlice;
            }
            if (!foreign.isEmpty()) {
                add("simulator_slice", member, {foreign.join(QStringLiteral(", "))});
            }
            if (bitcode) {
                add("bitcode", member);
            }
            if (encrypted) {
                add("encrypted_binary", member);
            }
            if (unsigned_) {
                add("unsigned_binary", member);
            }
        }
    }

    // What each signature binds besides the sealed files: the executable's own pages, and for a
    // bundle's main executable its Info.plist and CodeResources. A difference is an edit after
    // signing (a build number raised in an exported IPA, a patched binary): Apple refuses it.
    void checkSignatureBindings() {
        // The pages were compared while the archive was read; this only passes the differences on.
        for (auto it = scan_.editedCode.begin(); it != scan_.editedCode.end(); ++it) {
            add("code_edited", it.key(), {it.value()});
        }
        for (const QString& bundle : sortedBundles()) {
            const QString executable = executableOf(bundle);
            const auto found = scan_.machOs.find(executable);
            if (executable.isEmpty() || found == scan_.machOs.end()) {
                continue;
            }
            bool infoPlistEdited = false;
            bool resourcesEdited = false;
            for (const ScannedSlice& slice : found->slices) {
                if (!slice.signature) {
                    continue;
                }
                // A slice can carry several code directories, for instance one with SHA-1 and one
                // with SHA-256, and an edit shows if one of them differs. The flags gather over
                // all slices, so the bundle gets one finding for each file.
                for (const CodeDirectory& directory : slice.signature->directories) {
                    infoPlistEdited = infoPlistEdited ||
                                      bindingDiffers(directory, kSpecialInfoPlist, scan_.infoPlists, bundle);
                    resourcesEdited = resourcesEdited || bindingDiffers(directory, kSpecialResources,
                                                                        scan_.codeResources, bundle);
                }
            }
            if (infoPlistEdited) {
                add("info_plist_edited", plistPath(bundle));
            }
            if (resourcesEdited) {
                add("code_resources_edited", bundle + QStringLiteral("/_CodeSignature/CodeResources"));
            }
        }
    }

    // Whether the file the special slot binds is there and hashes to something else.
    static bool bindingDiffers(const CodeDirectory& directory, int slot,
                               const QMap<QString, QByteArray>& files, const QString& bundle) {
        const QByteArray expected = directory.specialHash(slot);
        const auto file = files.find(bundle);
        // An empty hash means the directory does not bind this file, and an absent file has
        // nothing to compare. Neither counts as an edit.
        if (expected.isEmpty() || file == files.end()) {
            return false;
        }
        // Types other than SHA-1 and SHA-384 are computed as SHA-256, which also serves its
        // truncated form.
        const QCryptographicHash::Algorithm algorithm =
            directory.hashType == kHashSha1     ? QCryptographicHash::Sha1
            : directory.hashType == kHashSha384 ? QCryptographicHash::Sha384
                                                : QCryptographicHash::Sha256;
        // A code directory may store a shortened hash, so only as many bytes as it holds are
        // compared: a 20-byte entry against the first 20 of the 32 that SHA-256 gives.
        return QCryptographicHash::hash(*file, algorithm).left(expected.size()) != expected;
    }

    // Rules for the main app alone, not for its extensions or frameworks. The asset catalog is
    // looked up in the scan's paths, and the other rules read the app's Info.plist.
    void checkApp() {
        const QString& app = scan_.appRoot;
        if (unreadable_.contains(app)) {
            return; // its own finding says why nothing else of it can be checked
        }
        const PlistDict& info = infos_[app];
        const QString plist = plistPath(app);
        const QString minimumOs = stringOf(info, "MinimumOSVersion");

        const PlistValue* family = find(info, "UIDeviceFamily");
        bool iPad = false;
        if (family && family->kind() == PlistValue::Kind::Array) {
            for (const PlistValue& device : family->toArray()) {
                // In UIDeviceFamily 1 stands for iPhone and 2 for iPad. The number is accepted as
                // an integer or as a string, so [1, "2"] counts as an iPad app.
                iPad = iPad || (device.kind() == PlistValue::Kind::Integer && device.toInteger() == 2) ||
                       (device.isString() && device.toString() == QLatin1String("2"));
            }
        }
        // An app that requires the full screen takes no part in iPad multitasking, so neither the
        // orientations nor the launch screen are asked of it here.
        if (iPad && !boolOf(info, "UIRequiresFullScreen")) {
            const PlistValue* ipadOrientations = find(info, "UISupportedInterfaceOrientations~ipad");
            // The iPad key replaces the general one and is not merged with it: if it lists
            // portrait alone, the finding comes even when the general key lists all four.
            const QStringList orientations = stringsOf(
                ipadOrientations ? ipadOrientations : find(info, "UISupportedInterfaceOrientations"));
            static const QStringList all = {
                QStringLiteral("UIInterfaceOrientationPortrait"),
                QStringLiteral("UIInterfaceOrientationPortraitUpsideDown"),
                QStringLiteral("UIInterfaceOrientationLandscapeLeft"),
                QStringLiteral("UIInterfaceOrientationLandscapeRight"),
            };
            if (!std::all_of(all.begin(), all.end(),
                             [&](const QString& o) { return orientations.contains(o); })) {
                add("ipad_orientations", plist, {orientations.join(QStringLiteral(", "))});
            }
            if (!hasLaunchScreen(info, minimumOs)) {
                add("ipad_launch_screen", plist);
            }
        }
        if (!hasIconName(info)) {
            add("icon_name_missing", plist);
        }
        if (!scan_.paths.contains(app + QStringLiteral("/Assets.car"))) {
            add("asset_catalog_missing", app + QStringLiteral("/Assets.car"));
        }
        checkSdk(plist);
        if (!minimumOs.isEmpty() && compareVersions(minimumOs, announcedMinimumOsFloor()) < 0) {
            add("minimum_os_low", plist, {minimumOs, announcedMinimumOsFloor()});
        }
        // Only the key's presence counts; either answer, true or false, settles the question.
        if (!find(info, "ITSAppUsesNonExemptEncryption")) {
            add("missing_export_compliance", plist);
        }
        // The "processing" mode needs at least one permitted task identifier; an absent key and an
        // empty list are the same here.
        if (stringsOf(find(info, "UIBackgroundModes")).contains(QLatin1String("processing")) &&
            stringsOf(find(info, "BGTaskSchedulerPermittedIdentifiers")).isEmpty()) {
            add("background_processing", plist);
        }
    }

    bool hasLaunchScreen(const PlistDict& info, const QString& minimumOs) const {
        const PlistValue* screen = find(info, "UILaunchScreen");
        // The UILaunchScreen dictionary is understood from iOS 14 on. An app that still runs on
        // 13.0 needs a storyboard or XIB as well, so the dictionary alone does not settle it.
        if (screen && screen->isDictionary() && compareVersions(minimumOs, QStringLiteral("14.0")) >= 0) {
            return true;
        }
        QString name = stringOf(info, "UILaunchStoryboardName~ipad");
        // The iPad's own name wins, and the general one serves only when it is absent or empty.
        if (name.isEmpty()) {
            name = stringOf(info, "UILaunchStoryboardName");
        }
        if (name.isEmpty()) {
            return false;
        }
        // A compiled storyboard (.storyboardc) or a compiled XIB (.nib, a file or a folder), at the
        // app's top or in a localisation folder (Base.lproj).
        const QString app = scan_.appRoot + QLatin1Char('/');
        for (const QString& compiled :
             {name + QStringLiteral(".storyboardc"), name + QStringLiteral(".nib")}) {
            if (scan_.paths.contains(app + compiled)) {
                return true;
            }
        }
        return std::any_of(scan_.paths.begin(), scan_.paths.end(), [&](const QString& p) {
            if (!p.startsWith(app)) {
                return false;
            }
            const QString inside = p.mid(app.size());
            const qsizetype slash = inside.indexOf(QLatin1Char('/'));
            // Accepts exactly one folder, ending in .lproj, above the file:
            // "Base.lproj/LaunchScreen.storyboardc" passes, while
            // "Base.lproj/LaunchScreen.storyboardc/Info.plist" has a second slash and is refused.
            if (slash < 0 || inside.indexOf(QLatin1Char('/'), slash + 1) >= 0 ||
                !QStringView(inside).left(slash).endsWith(QLatin1String(".lproj"))) {
                return false;
            }
            const QStringView file = QStringView(inside).mid(slash + 1);
            return file == QString(name + QStringLiteral(".storyboardc")) ||
                   file == QString(name + QStringLiteral(".nib"));
        });
    }

    // The icon's name at the top of the Info.plist, or where Xcode writes it: CFBundleIcons (and
    // CFBundleIcons~ipad) -> CFBundlePrimaryIcon -> CFBundleIconName.
    static bool hasIconName(const PlistDict& info) {
        if (!stringOf(info, "CFBundleIconName").isEmpty()) {
            return true;
        }
        // Either set is enough. A set without a usable primary icon does not end the search, so
        // the iPad set is still looked at.
        for (const char* icons : {"CFBundleIcons", "CFBundleIcons~ipad"}) {
            const PlistValue* set = find(info, icons);
            if (!set || !set->isDictionary()) {
                continue;
            }
            const PlistValue* primary = find(set->toDict(), "CFBundlePrimaryIcon");
            if (primary && primary->isDictionary() &&
                !stringOf(primary->toDict(), "CFBundleIconName").isEmpty()) {
                return true;
            }
        }
        return false;
    }

    // The bundle's CFBundleExecutable must name a file of the bundle, and the executable of an app or
    // an app extension must run on today's devices: an arm64 slice (ITMS-90086).
    void checkExecutable(const QString& bundle, const PlistDict& info) {
        const QString name = stringOf(info, "CFBundleExecutable");
        if (name.isEmpty()) {
            return;
        }
        const QString executable = bundle + QLatin1Char('/') + name;
        // Files that were read have a digest, so its absence means that the file is missing or
        // damaged, and damage already has a finding.
        if (!scan_.digests.contains(executable)) {
            if (!scan_.damaged.contains(executable)) {
                add("executable_missing", plistPath(bundle), {name});
            }
            return;
        }
        if (kindOf(bundle) == BundleKind::framework) {
            return;
        }
        const auto found = scan_.machOs.find(executable);
        if (found == scan_.machOs.end() || !found->problem.isEmpty()) {
            return; // no Mach-O at all, or an unreadable one: their own findings
        }
        // One arm64 slice is enough: a binary with armv7 and arm64 passes, one with armv7 alone is
        // reported with that list.
        const bool arm64 = std::any_of(found->slices.begin(), found->slices.end(), [](const ScannedSlice& s) {
            return s.image.cpuType == kCpuTypeArm64;
        });
        if (!arm64) {
            QStringList archs;
            for (const ScannedSlice& slice : found->slices) {
                archs.append(archName(slice.image.cpuType));
            }
            add("missing_arm64", executable, {archs.join(QStringLiteral(", "))});
        }
    }

    // The iOS SDK the app was built with, from its Info.plist or its executable; empty when unknown.
    QString buildSdk() const {
        // Tries the sources in turn, each only when the one before gave nothing:
        // DTPlatformVersion, then DTSDKName, then the SDK version in the executable's first slice.
        // run() stores the result, since add() needs it for each finding.
        const PlistDict info = infos_.value(scan_.appRoot);
        QString sdk = stringOf(info, "DTPlatformVersion");
        if (sdk.isEmpty()) {
            // Anchored at both ends, so "iphoneos17.2" gives "17.2", while "iphonesimulator17.2"
            // does not match and leaves the text empty for the next source.
            static const QRegularExpression name(QStringLiteral("^iphoneos(\\d+(\\.\\d+)*)$"));
            sdk = name.match(stringOf(info, "DTSDKName")).captured(1);
        }
        if (sdk.isEmpty()) {
            const auto found = scan_.machOs.find(executableOf(scan_.appRoot));
            if (found != scan_.machOs.end() && !found->slices.empty() && found->slices.front().image.sdk) {
                sdk = packedVersionText(*found->slices.front().image.sdk);
            }
        }
        return sdk;
    }

    void checkSdk(const QString& plist) {
        // The minimum depends on the day, taken in UTC so that the result does not change with the
        // machine's time zone. No finding comes when no minimum holds on that day or the SDK is
        // unknown.
        const auto minimum = sdkMinimumOn(now_.toUTC().date());
        if (minimum && !buildSdk_.isEmpty() && compareVersions(buildSdk_, minimum->sdk) < 0) {
            add("sdk_too_old", plist, {buildSdk_, minimum->sdk, minimum->since.toString(Qt::ISODate)});
        }
    }

    void checkPrivacyManifests() {
        static const QStringList topKeys = {
            QStringLiteral("NSPrivacyTracking"),
            QStringLiteral("NSPrivacyTrackingDomains"),
            QStringLiteral("NSPrivacyCollectedDataTypes"),
            QStringLiteral("NSPrivacyAccessedAPITypes"),
        };
        for (auto it = scan_.privacyManifests.begin(); it != scan_.privacyManifests.end(); ++it) {
            const QString& path = it.key();
            PlistValue root;
            try {
                root = readAnyPlist(it.value());
            } catch (const Error& e) {
                add("privacy_manifest_invalid", path, {e.text()});
                continue;
            }
            if (!root.isDictionary()) {
                add("privacy_manifest_invalid", path, {QStringLiteral("the root is no dictionary")});
                continue;
            }
            // Has to come before the loop below, which calls toArray() and toDict() without asking
            // for the type. A manifest with a faulty structure gets that one finding, and its
            // reasons are not judged.
            const QString problem = manifestProblem(root.toDict(), topKeys);
            if (!problem.isEmpty()) {
                add("privacy_manifest_invalid", path, {problem});
                continue;
            }
            const PlistValue* types = root.toDict().find(QStringLiteral("NSPrivacyAccessedAPITypes"));
            if (!types) {
                continue;
            }
            for (const PlistValue& entry : types->toArray()) {
                const PlistDict& declaration = entry.toDict();
                const QString category = stringOf(declaration, "NSPrivacyAccessedAPIType");
                const auto& categories = privacyCategories();
                const auto known = std::find_if(categories.begin(), categories.end(),
                                                [&](const PrivacyCategory& c) { return c.name == category; });
                if (known == categories.end()) {
                    add("privacy_category_unknown", path, {category});
                    // Without a known category there is no list to hold the reasons against, so
                    // they are passed over.
                    continue;
                }
                for (const QString& reason :
                     stringsOf(find(declaration, "NSPrivacyAccessedAPITypeReasons"))) {
                    if (!known->reasons.contains(reason)) {
                        // A code of another category is a mistake, whether or not Apple adds codes here.
                        const bool elsewhere =
                            std::any_of(categories.begin(), categories.end(),
                                        [&](const PrivacyCategory& c) { return c.reasons.contains(reason); });
                        // When the category's list is complete, a code outside it is invalid. When
                        // it is not, the code is invalid only if another category has it; a code
                        // found nowhere is reported as unlisted, since it may be valid.
                        add(known->complete || elsewhere ? "privacy_reason_invalid"
                                                         : "privacy_reason_unlisted",
                            path, {reason, category});
                    }
                }
            }
        }
    }

    // Why a manifest's structure is not what Apple expects, empty when it is.
    static QString manifestProblem(const PlistDict& manifest, const QStringList& topKeys) {
        using Kind = PlistValue::Kind;
        // Returns the first problem it meets. This loop comes first because it proves that each
        // list present is an array, which the toArray() calls below rely on.
        for (const auto& [key, value] : manifest) {
            if (!topKeys.contains(key)) {
                return QStringLiteral("unexpected key %1").arg(key);
            }
            // NSPrivacyTracking is the one Boolean among the permitted keys; the other three are
            // arrays.
            const Kind expected = key == QLatin1String("NSPrivacyTracking") ? Kind::Boolean : Kind::Array;
            if (value.kind() != expected) {
                return QStringLiteral("%1 is a %2").arg(key, PlistValue::kindName(value.kind()));
            }
        }
        if (const PlistValue* domains = find(manifest, "NSPrivacyTrackingDomains")) {
            for (const PlistValue& domain : domains->toArray()) {
                if (!domain.isString()) {
                    return QStringLiteral("NSPrivacyTrackingDomains holds a %1")
                        .arg(PlistValue::kindName(domain.kind()));
                }
            }
        }
        // Proves that the items are dictionaries, which the last loop needs before it calls
        // toDict() on them.
        for (const char* key : {"NSPrivacyCollectedDataTypes", "NSPrivacyAccessedAPITypes"}) {
            const PlistValue* list = find(manifest, key);
            if (!list) {
                continue;
            }
            for (const PlistValue& item : list->toArray()) {
                if (!item.isDictionary()) {
                    return QStringLiteral("%1 holds a %2")
                        .arg(QLatin1String(key), PlistValue::kindName(item.kind()));
                }
            }
        }
        if (const PlistValue* types = find(manifest, "NSPrivacyAccessedAPITypes")) {
            for (const PlistValue& item : types->toArray()) {
                const PlistDict& declaration = item.toDict();
                const PlistValue* category = find(declaration, "NSPrivacyAccessedAPIType");
                const PlistValue* reasons = find(declaration, "NSPrivacyAccessedAPITypeReasons");
                // An entry needs both its type and its reasons. Whether the names and codes are
                // known ones is left to checkPrivacyManifests().
                if (!category || !category->isString() || !reasons || reasons->kind() != Kind::Array) {
                    return QStringLiteral("an NSPrivacyAccessedAPITypes entry lacks its type or its reasons");
                }
            }
        }
        return {};
    }

    // Not a copy: the caller's scan has to live as long as the Checker, and signedSlice() hands
    // out pointers into it.
    const IpaScan& scan_;
    QDateTime now_;
    // By bundle. Has an entry for each bundle once readInfoPlists() is done, empty for a plist
    // that is absent or unreadable.
    QHash<QString, PlistDict> infos_;
    QSet<QString> unreadable_; // bundles whose Info.plist could not be read
    // Empty until run() sets it, and afterwards when the SDK is unknown; in both cases add() keeps
    // findings of every rule.
    QString buildSdk_;
    const std::atomic<bool>* cancel_;
    QStringList bundles_;
    QHash<QString, QString> parentOf_;      // bundle -> the bundle it lies in
    QHash<QString, QStringList> membersOf_; // bundle -> its own files, sorted
    std::int64_t ruleBudget_ = kRuleMatchBudget;
    ValidationReport report_;
};

} // namespace

// Works on a finished scan and a given moment, without touching the archive, so the rules that
// depend on a date can be checked for any day.
ValidationReport checkScan(const IpaScan& scan, const QDateTime& now, const std::atomic<bool>* cancel) {
    Checker checker(scan, now, cancel);
    return checker.run();
}

ValidationReport validateIpa(const QString& path, const QDateTime& now, const std::atomic<bool>* cancel,
                             const Translations* catalogue) {
    // What the scan throws, for a file that is no IPA or for a cancellation, passes through to the
    // caller, so there is then no report. The scan is a local that outlives the Checker made from
    // it.
    const IpaScan scan = scanIpa(path, cancel, catalogue);
    return checkScan(scan, now, cancel);
}

} // namespace validate
