/*
 * Runs the IPA check over archives made by a Python script and compares what it reports with what
 * each archive was built to show. The fixture class makes the archives once for the suite, and the
 * tests then only read them. Findings and expectations are both turned into sorted lines of code,
 * kind and path, so that two lists can be compared whole. The check is given its day as an
 * argument, which keeps date rules independent of the real clock. Archives that cannot be read as
 * an IPA end in an exception instead of a report, and so does a cancelled check.
 */
#include "core/validate/IpaValidator.h"
#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using testing_support::runPythonScript;

namespace {

// The other two paths are built from this one. Globals of one file are initialised in the order
// they are written, so kApp has to stay first.
const QString kApp = QStringLiteral("Payload/Demo.app");
const QString kKit = kApp + QStringLiteral("/Frameworks/Kit.framework");
const QString kShare = kApp + QStringLiteral("/PlugIns/Share.appex");

// The day the fixtures' profiles were made for; they expire 300 days later.
QDateTime fixtureDay() {
    // A fixed day keeps the results from changing as time passes: the profiles run out 300 days
    // later, on 12 October 2027. UTC keeps it the same in all time zones.
    return QDateTime(QDate(2026, 12, 16), QTime(12, 0), QTimeZone::utc());
}

class ValidationFixtures : public ::testing::Test {
protected:
    // Runs once before the suite's first test, as making the archives for each test would repeat
    // the whole script. Tests must therefore leave the files as they are.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        runPythonScript(QStringLiteral("validate/make_validation_fixtures.py"), {dir_->path()});
    }
    // Deleting the QTemporaryDir removes the archives from disk.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only inside a test of this suite: before the set-up and after the tear-down `dir_` is
    // null.
    static QString fixture(const char* name) { return dir_->filePath(QString::fromLatin1(name)); }
    static QTemporaryDir* dir_;
};
// A pointer, so that the directory is made in the suite's set-up and not while the program's
// globals are initialised.
QTemporaryDir* ValidationFixtures::dir_ = nullptr;

// "<code> <kind> <path>" for each finding, sorted, so that a failure shows what differs.
QStringList described(const validate::ValidationReport& report) {
    // mid(8) cuts the eight characters of "finding_" from the message key, so
    // "finding_sdk_too_old" becomes "sdk_too_old", the name that the expectations use. Filling all
    // three places in one arg() call keeps a percent sign in a path from being taken for a place
    // to fill.
    QStringList lines;
    for (const validate::Finding& f : report.findings) {
        lines.append(QStringLiteral("%1 %2 %3").arg(f.code, f.messageKey.mid(8), f.path));
    }
    // The order in which the checks report is not part of what is tested, so both sides are
    // sorted.
    lines.sort();
    return lines;
}

// Builds the line that described() gives for one finding of this kind. The code is taken from
// makeFinding, so the tables below need not repeat it; a wrong code would thus go unnoticed here,
// and just its form is checked in the FindingKinds test.
QString expectedLine(const char* kind, const QString& path) {
    return QStringLiteral("%1 %2 %3").arg(validate::makeFinding(kind, path).code, QLatin1String(kind), path);
}

} // namespace

TEST_F(ValidationFixtures, EachFixtureShowsItsFindingAndNothingElse) {
    // An empty `expected` means that the archive must give no finding at all, warnings included.
    struct Case {
        const char* file;
        std::vector<std::pair<const char*, QString>> expected;
    };
    const QString appPlist = kApp + QStringLiteral("/Info.plist");
    const QString appProfile = kApp + QStringLiteral("/embedded.mobileprovision");
    const QString appBinary = kApp + QStringLiteral("/Demo");
    const QString kitBinary = kKit + QStringLiteral("/Kit");
    const QString kitPlist = kKit + QStringLiteral("/Info.plist");
    const QString appPrivacy = kApp + QStringLiteral("/PrivacyInfo.xcprivacy");
    // Each row gives an archive and its complete findings. One change can cause two: editing a
    // framework's CodeResources is reported itself, and the file that is then no longer sealed
    // counts as added. For "sdk-old.ipa" the line is the code, then "sdk_too_old", then
    // "Payload/Demo.app/Info.plist".
    const Case cases[] = {
        {"clean.ipa", {}},
        {"profile-missing.ipa", {{"profile_missing", appProfile}}},
        {"profile-garbage.ipa", {{"profile_unreadable", appProfile}}},
        {"profile-tampered.ipa", {{"profile_unreadable", appProfile}}},
        {"profile-development.ipa", {{"profile_development", appProfile}}},
        {"profile-ad-hoc.ipa", {{"profile_ad_hoc", appProfile}}},
        {"profile-enterprise.ipa", {{"profile_enterprise", appProfile}}},
        {"profile-expired.ipa", {{"profile_expired", appProfile}}},
        {"profile-other-certificate.ipa", {{"profile_certificate", appProfile}}},
        {"entitlement-get-task-allow.ipa", {{"entitlement_get_task_allow", appBinary}}},
        {"entitlement-aps-development.ipa", {{"entitlement_aps_environment", appBinary}}},
        {"entitlement-app-id.ipa", {{"entitlement_application_identifier", appBinary}}},
        {"entitlement-not-in-profile.ipa", {{"entitlement_not_in_profile", appBinary}}},
        {"binary-unsigned.ipa", {{"unsigned_binary", kitBinary}}},
        {"binary-adhoc.ipa", {{"unsigned_binary", kitBinary}}},
        {"binary-encrypted.ipa", {{"encrypted_binary", appBinary}}},
        {"binary-fat-x86.ipa", {{"simulator_slice", kitBinary}}},
        {"binary-simulator.ipa", {{"simulator_slice", kitBinary}}},
        {"binary-bitcode.ipa", {{"bitcode", kitBinary}}},
        {"binary-commands-outside.ipa", {{"unreadable_binary", kitBinary}}},
        {"sealed-changed.ipa", {{"sealed_file_changed", kApp + QStringLiteral("/Assets.car")}}},
        {"sealed-missing.ipa",
         {{"sealed_file_missing",
           kApp + QStringLiteral("/Base.lproj/LaunchScreen.storyboardc/01J-lp-oVM-view-Ze5-6b-2t3.nib")}}},
        {"sealed-added.ipa", {{"sealed_file_added", kApp + QStringLiteral("/notes.txt")}}},
        {"sealed-ds-store.ipa", {}}, // the rules leave .DS_Store out of the seal
        // Edits after signing name the member, and say that the IPA must be signed again.
        {"edited-build-number.ipa", {{"info_plist_edited", appPlist}}},
        {"edited-code.ipa", {{"code_edited", appBinary}}},
        {"edited-code-resources.ipa",
         {{"code_resources_edited", kKit + QStringLiteral("/_CodeSignature/CodeResources")},
          {"sealed_file_added", kKit + QStringLiteral("/PrivacyInfo.xcprivacy")}}},
        {"sealed-no-code-resources.ipa",
         {{"code_resources_missing", kKit + QStringLiteral("/_CodeSignature/CodeResources")}}},
        {"version-format.ipa", {{"short_version_format", kitPlist}}},
        {"version-missing.ipa", {{"missing_bundle_version", kitPlist}}},
        {"short-version-missing.ipa", {{"missing_short_version", kitPlist}}},
        {"duplicate-bundle-id.ipa", {{"duplicate_bundle_id", kShare + QStringLiteral("/Info.plist")}}},
        {"purpose-string-empty.ipa", {{"empty_purpose_string", appPlist}}},
        {"nested-frameworks.ipa",
         {{"nested_frameworks_folder", kKit + QStringLiteral("/Frameworks")},
          {"nested_bundle", kKit + QStringLiteral("/Frameworks/Inner.framework")}}},
        {"stray-binary.ipa", {{"stray_binary", kApp + QStringLiteral("/helper")}}},
        {"ipad-orientations.ipa", {{"ipad_orientations", appPlist}}},
        {"ipad-launch-screen.ipa", {{"ipad_launch_screen", appPlist}}},
        {"icon-name-missing.ipa", {{"icon_name_missing", appPlist}}},
        {"asset-catalog-missing.ipa", {{"asset_catalog_missing", kApp + QStringLiteral("/Assets.car")}}},
        {"sdk-old.ipa", {{"sdk_too_old", appPlist}}},
        {"minimum-os-low.ipa", {{"minimum_os_low", appPlist}}},
        {"export-compliance-missing.ipa", {{"missing_export_compliance", appPlist}}},
        {"background-processing.ipa", {{"background_processing", appPlist}}},
        {"privacy-invalid.ipa",
         {{"privacy_manifest_invalid", kKit + QStringLiteral("/PrivacyInfo.xcprivacy")}}},
        {"privacy-category.ipa", {{"privacy_category_unknown", appPrivacy}}},
        {"privacy-reason.ipa", {{"privacy_reason_invalid", appPrivacy}}},
        {"privacy-reason-unlisted.ipa", {{"privacy_reason_unlisted", appPrivacy}}},
        {"privacy-reason-other-category.ipa", {{"privacy_reason_invalid", appPrivacy}}},
        {"privacy-reasons-current.ipa", {}},
        // Hostile archives: each a finding, never a crash, a hang or a heap the size of a bomb.
        {"hostile-plist-bomb.ipa", {{"privacy_manifest_invalid", appPrivacy}}},
        {"hostile-binary-plist-bomb.ipa", {{"unreadable_plist", kitPlist}}},
        {"hostile-dot-dot.ipa", {{"unsafe_member_name", QStringLiteral("Payload/Demo.app/../../evil.sh")}}},
        {"hostile-crc.ipa", {{"damaged_member", kApp + QStringLiteral("/Assets.car")}}},
        {"hostile-many-entries.ipa", {}},
        // Omit rules written to backtrack cost no more than others: the file they were to hide is added.
        {"hostile-rules2.ipa",
         {{"sealed_file_added", kApp + QLatin1Char('/') + QString(60, QLatin1Char('a')) + QLatin1Char('d')}}},
    };
    for (const Case& c : cases) {
        QStringList expected;
        for (const auto& [kind, path] : c.expected) {
            expected.append(expectedLine(kind, path));
        }
        expected.sort();
        // Comparing whole lists fails on a missing finding as well as on an extra one, so a new
        // check that also fires on these archives shows up here.
        EXPECT_EQ(described(validate::validateIpa(fixture(c.file), fixtureDay())), expected) << c.file;
    }
}

TEST_F(ValidationFixtures, NamesTheArgumentsOfAFindingInItsMessage) {
    // Two catalogues that differ in their locale, so that one finding can be read in both
    // languages: it holds a key and arguments, and the text is made when message() is called.
    const Translations english(QStringLiteral("support@example.com"),
                               Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr);
    const Translations chinese(QStringLiteral("support@example.com"),
                               Locale{QStringLiteral("zh"), QStringLiteral("CN")}, nullptr);
    const auto report = validate::validateIpa(fixture("sdk-old.ipa"), fixtureDay());
    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(report.findings.size(), 1u);
    const validate::Finding& finding = report.findings.front();
    // The SDK found, the date and the required SDK are all put into the text, and the Chinese
    // sentence below must carry the same three values.
    EXPECT_EQ(finding.message(&english),
              QStringLiteral(
                  "Built with the iOS 18.5 SDK; since 2026-04-28 the iOS 26.0 SDK or later is required"));
    EXPECT_EQ(finding.message(&chinese),
              QString::fromUtf8("用 iOS 18.5 SDK 构建；自 2026-04-28 起必须使用 iOS 26.0 SDK 或更高版本"));
    EXPECT_EQ(finding.fix(&english), QStringLiteral("Build again with a current Xcode."));
    // The kind counts as an error and not as a warning.
    EXPECT_EQ(report.errors(), 1);
    EXPECT_EQ(report.warnings(), 0);
}

TEST_F(ValidationFixtures, TheSdkMinimumFollowsTheDayOfTheCheck) {
    // Built with iOS 18.5: fine before the iOS 26 minimum came into force, refused from its first day.
    const QDateTime before(QDate(2026, 4, 27), QTime(23, 0), QTimeZone::utc());
    // The two moments lie one hour apart, 23:00 on 27 April and midnight on the 28th, so the test
    // pins the exact edge: the first day itself already counts.
    const QDateTime from(QDate(2026, 4, 28), QTime(0, 0), QTimeZone::utc());
    // An empty list also shows that the old SDK is this archive's sole problem; the day alone
    // decides.
    EXPECT_EQ(described(validate::validateIpa(fixture("sdk-old.ipa"), before)), QStringList());
    EXPECT_EQ(described(validate::validateIpa(fixture("sdk-old.ipa"), from)),
              QStringList{expectedLine("sdk_too_old", kApp + QStringLiteral("/Info.plist"))});
}

TEST_F(ValidationFixtures, AFileThatIsNoIpaIsRefusedAsSuch) {
    // Two ways to be no IPA, going by the names: a file that is none at all and an archive without
    // an app. Callers get one exception type for both.
    for (const char* file : {"not-an-ipa.ipa", "no-app.ipa"}) {
        EXPECT_THROW(validate::validateIpa(fixture(file), fixtureDay()), validate::NotAnIpaError) << file;
    }
}

// Archives built to fool the reading (two members of one name, an encrypted entry) or to exhaust it
// (entries that share one large member, names nested hundreds deep, gigabytes of kept metadata): each
// is refused from its central directory or within its budget, with the same words by every command.
TEST_F(ValidationFixtures, HostileArchivesAreRefusedWithWhatWasFound) {
    // The texts are compared by their start, because the one about deep names goes on with a very
    // long path.
    const std::pair<const char*, const char*> cases[] = {
        {"hostile-duplicate.ipa", "The archive holds the member Payload/Demo.app/Info.plist twice"},
        {"hostile-encrypted.ipa", "The archive is encrypted (Payload/Demo.app/Info.plist needs a password)"},
        {"hostile-overlap.ipa", "The archive's members overlap"},
        {"hostile-deep-names.ipa", "The archive's member name Payload/Demo.app/d/d/"},
        {"hostile-kept-metadata.ipa",
         "The IPA's property lists, profiles and signatures add up to more than 128 MiB"},
    };
    for (const auto& [file, start] : cases) {
        SCOPED_TRACE(file);
        // EXPECT_THROW would check the type alone, and here the words matter too. The failure line
        // is reached when nothing was thrown; an exception of another type is not caught and fails
        // the test through gtest.
        try {
            validate::validateIpa(fixture(file), fixtureDay());
            ADD_FAILURE() << "no refusal";
        } catch (const validate::NotAnIpaError& e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(start))) << e.text().toStdString();
        }
        // The string_view makes this a comparison of characters; == on two char pointers would
        // compare addresses.
        if (std::string_view(file) == "hostile-kept-metadata.ipa") {
            continue; // the Info.plist alone is read well within its budget
        }
        // inspect and upload read the archive through the same layout and refuse it alike.
        try {
            // This path throws IpaRefusal where the check throws NotAnIpaError, but the words have
            // to be the same, so the same `start` is used for both.
            readIpaFacts(fixture(file));
            ADD_FAILURE() << "read by inspect";
        } catch (const IpaRefusal& e) {
            EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(start))) << e.text().toStdString();
        }
    }
}

// Many bundles nested in a framework: each is reported, and the work grows with their number, not
// with its square or cube.
TEST_F(ValidationFixtures, ManyNestedBundlesAreEachReported) {
    // The number is padded to four digits, so n = 7 gives Inner0007.framework. These bundles lie
    // directly in Kit.framework and not in a Frameworks folder of it, so no finding about such a
    // folder is expected beside them.
    QStringList expected;
    for (int n = 0; n < 1500; ++n) {
        expected.append(expectedLine(
            "nested_bundle", kKit + QStringLiteral("/Inner%1.framework").arg(n, 4, 10, QLatin1Char('0'))));
    }
    expected.sort();
    EXPECT_EQ(described(validate::validateIpa(fixture("hostile-many-bundles.ipa"), fixtureDay())), expected);
}

// A cancel during the check ends it at once, in the reading or in the checks after it.
TEST_F(ValidationFixtures, ACancelledCheckStops) {
    // The flag is already set when the check starts, so no second thread or timing is needed. The
    // check gets a pointer to a const atomic and can only read it.
    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(validate::validateIpa(fixture("clean.ipa"), fixtureDay(), &cancelled),
                 validate::ValidationCancelled);
    // The call above may already stop while reading. To reach the later stage, the archive is
    // scanned here without the flag, and the finished scan then goes to checkScan with it.
    const validate::IpaScan scan = validate::scanIpa(fixture("hostile-many-bundles.ipa"));
    EXPECT_THROW(validate::checkScan(scan, fixtureDay(), &cancelled), validate::ValidationCancelled);
}

// Needs no archives, so it is a plain TEST: it walks the table of kinds and looks up two texts for
// each in all language tables. A kind added without its texts fails here, with the table and the
// kind named.
TEST(FindingKinds, EveryKindHasItsTextsInBothLanguages) {
    const auto tables = brenlowCatalogue(QStringLiteral("support@example.com"));
    for (const validate::FindingKind& kind : validate::findingKinds()) {
        // For the kind "sdk_too_old" the keys are "finding_sdk_too_old" for the message and
        // "finding_sdk_too_old_fix" for the advice.
        const QString key = QStringLiteral("finding_") + QLatin1String(kind.name);
        for (const TranslationTable& table : tables) {
            EXPECT_TRUE(table.texts.contains(key)) << table.name.toStdString() << " " << kind.name;
            EXPECT_TRUE(table.texts.contains(key + QStringLiteral("_fix")))
                << table.name.toStdString() << " " << kind.name;
        }
        // A code is either ITMS- with exactly five digits, such as ITMS-90161, or "brenlow."
        // followed by small letters and hyphens. Digits, capitals or underscores after the dot do
        // not match.
        const QString code = QString::fromLatin1(kind.code);
        EXPECT_TRUE(code.contains(QRegularExpression(QStringLiteral("^(ITMS-\\d{5}|brenlow\\.[a-z-]+)$"))))
            << kind.code;
    }
}
