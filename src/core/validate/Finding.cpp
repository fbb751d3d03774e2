/*
 * Defines the kinds of finding and turns a finding into text. makeFinding looks a kind up by name
 * in the table of findingKinds, takes the code and severity from there and derives two catalogue
 * keys from the name. The texts are looked up only when message, fix or findingLine is called, so
 * one finding can be shown in different languages. A new kind therefore needs a row in the table
 * and two catalogue entries. The report counts errors and warnings afresh from its list at each
 * call.
 */
#include "core/validate/Finding.h"

#include "core/i18n/Translations.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace validate {

namespace {

// Each call to arg replaces the lowest numbered marker still in the text, so the arguments must
// come in the order of the numbers. "%1 in %2" with a and b becomes "a in %2" and then "a in b".
QString fill(QString text, const QStringList& args) {
    for (const QString& arg : args) {
        text = text.arg(arg);
    }
    return text;
}

} // namespace

QString Finding::message(const Translations* catalogue) const {
    // The Latin-1 copy of the key is a temporary that lives to the end of this full expression, so
    // its pointer is valid during the lookup but must not be kept.
    return fill(textIn(catalogue, messageKey.toLatin1().constData()), args);
}

QString Finding::fix(const Translations* catalogue) const {
    // Arguments are not filled in here, unlike in message(), so a marker in a fix text would be
    // shown as it stands.
    return textIn(catalogue, fixKey.toLatin1().constData());
}

// Fixed English words whatever the language, in contrast to findingLine, which takes its word from
// the catalogue.
QString severityWord(Severity severity) {
    return severity == Severity::error ? QStringLiteral("error") : QStringLiteral("warning");
}

QString findingLine(const Finding& finding, const Translations& catalogue) {
    const QString word =
        catalogue.translate(finding.severity == Severity::error ? QStringLiteral("validation_error")
                                                                : QStringLiteral("validation_warning"));
    // Brings its own leading space, which is why %3 and %4 stand together in the format below:
    // without a path the line shows neither empty brackets nor a double space.
    const QString member = finding.path.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(finding.path);
    // One call with all six values replaces the markers in a single pass, so a percent sign
    // followed by a digit inside a message or path is left alone. Chained calls would fill it with
    // a later value.
    return QStringLiteral("%1 %2: %3%4 %5 %6")
        .arg(word, finding.code, finding.message(&catalogue), member,
             catalogue.translate(QStringLiteral("validation_fix")), finding.fix(&catalogue));
}

// The name identifies a row, not the code: many rows share a code, and ITMS-91055 is an error for
// privacy_reason_invalid but a warning for privacy_reason_unlisted. Names have to stay unique,
// because the lookup in makeFinding stops at the first match. Renaming a kind also changes its
// catalogue keys, and firstSdkOfRule refers to some of these names.
const std::vector<FindingKind>& findingKinds() {
    static const std::vector<FindingKind> kinds = {
        // The provisioning profile of each app and extension.
        {"profile_missing", "ITMS-90161", Severity::error},
        {"profile_unreadable", "ITMS-90161", Severity::error},
        {"profile_development", "ITMS-90161", Severity::error},
        {"profile_ad_hoc", "ITMS-90161", Severity::error},
        {"profile_enterprise", "ITMS-90161", Severity::error},
        {"profile_expired", "ITMS-90161", Severity::error},
        {"profile_certificate", "ITMS-90161", Severity::error},
        // The signature's entitlements against the profile.
        {"entitlement_get_task_allow", "ITMS-90164", Severity::error},
        {"entitlement_not_in_profile", "ITMS-90164", Severity::error},
        {"entitlement_aps_environment", "ITMS-90046", Severity::error},
        {"entitlement_application_identifier", "ITMS-90046", Severity::error},
        // Every Mach-O.
        {"unsigned_binary", "ITMS-90034", Severity::error},
        {"encrypted_binary", "ITMS-90125", Severity::error},
        {"simulator_slice", "ITMS-90087", Severity::error},
        {"bitcode", "ITMS-90482", Severity::error},
        {"unreadable_binary", "brenlow.unreadable-binary", Severity::error},
        {"missing_arm64", "ITMS-90086", Severity::error},
        {"executable_missing", "brenlow.missing-executable", Severity::error},
        // The sealed resources.
        {"sealed_file_changed", "ITMS-90035", Severity::error},
        {"sealed_file_missing", "ITMS-90035", Severity::error},
        {"sealed_file_added", "ITMS-90035", Severity::error},
        {"code_resources_missing", "ITMS-90035", Severity::error},
        {"sealed_resources_first_format", "ITMS-90035", Severity::error},
        {"code_resources_invalid", "ITMS-90035", Severity::error},
        {"code_edited", "ITMS-90035", Severity::error},
        {"info_plist_edited", "ITMS-90035", Severity::error},
        {"code_resources_edited", "ITMS-90035", Severity::error},
        // Every bundle's Info.plist.
        {"short_version_format", "ITMS-90060", Severity::error},
        {"bundle_version_format", "ITMS-90058", Severity::error},
        {"missing_bundle_version", "ITMS-90056", Severity::error},
        {"missing_short_version", "ITMS-90057", Severity::error},
        {"duplicate_bundle_id", "ITMS-90685", Severity::error},
        {"empty_purpose_string", "ITMS-90738", Severity::warning},
        {"unreadable_plist", "brenlow.unreadable-plist", Severity::error},
        // The bundle's layout.
        {"nested_frameworks_folder", "ITMS-90206", Severity::error},
        {"nested_bundle", "ITMS-90205", Severity::error},
        {"stray_binary", "ITMS-90171", Severity::error},
        // The app's Info.plist.
        {"ipad_orientations", "ITMS-90474", Severity::error},
        {"ipad_launch_screen", "ITMS-90475", Severity::error},
        {"icon_name_missing", "ITMS-90713", Severity::error},
        {"asset_catalog_missing", "ITMS-90713", Severity::error},
        {"sdk_too_old", "ITMS-90725", Severity::error},
        {"minimum_os_low", "ITMS-90068", Severity::warning},
        {"missing_export_compliance", "brenlow.missing-export-compliance", Severity::warning},
        {"background_processing", "ITMS-90771", Severity::error},
        // Privacy manifests.
        {"privacy_manifest_invalid", "ITMS-91056", Severity::error},
        {"privacy_category_unknown", "ITMS-91054", Severity::error},
        {"privacy_reason_invalid", "ITMS-91055", Severity::error},
        {"privacy_reason_unlisted", "ITMS-91055", Severity::warning},
        // The archive itself.
        {"unsafe_member_name", "brenlow.unsafe-member-name", Severity::error},
        {"damaged_member", "brenlow.damaged-member", Severity::error},
        // What App Store Connect knows (with an API key).
        {"build_number_used", "ITMS-90189", Severity::error},
        {"version_not_higher", "ITMS-90062", Severity::error},
        {"train_closed", "ITMS-90186", Severity::error},
        {"bundle_id_mismatch", "ITMS-90054", Severity::error},
    };
    return kinds;
}

// The number and order of args must suit the markers of the kind's message, which is not checked
// here.
Finding makeFinding(const char* kind, const QString& path, const QStringList& args) {
    const auto& kinds = findingKinds();
    const auto found = std::find_if(kinds.begin(), kinds.end(),
                                    [kind](const FindingKind& k) { return std::strcmp(k.name, kind) == 0; });
    if (found == kinds.end()) {
        // An unknown name is a mistake in the program and not in the archive, hence a logic_error
        // and not a finding.
        throw std::logic_error(std::string("unknown finding kind ") + kind);
    }
    // For "bitcode" the keys are "finding_bitcode" and "finding_bitcode_fix".
    const QString key = QStringLiteral("finding_") + QLatin1String(kind);
    // The values are matched to the members of Finding by position, so this list must follow the
    // order of their declaration. messageKey and fixKey have the same type, and swapping them
    // would still compile.
    return Finding{
        QString::fromLatin1(found->code), found->severity, key, key + QStringLiteral("_fix"), path, args};
}

int ValidationReport::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.severity == Severity::error; }));
}

// Takes whatever is not an error as a warning, which holds as long as Severity has just these two
// values.
int ValidationReport::warnings() const {
    return static_cast<int>(findings.size()) - errors();
}

} // namespace validate
