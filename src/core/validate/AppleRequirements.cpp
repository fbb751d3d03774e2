/*
 * Holds dated and versioned requirements as fixed tables and answers questions about them.
 * sdkMinimumOn searches the table of sdkMinimums by day, and firstSdkOfRule searches a list of its
 * own by finding kind. Versions are kept as text, so they have to be compared with
 * compareVersions: as plain text "9.0" would sort after "11.0". The tables are built on first use
 * and never change, so references to them stay valid while the program runs.
 */
#include "core/validate/AppleRequirements.h"

#include <cstring>
#include <utility>

namespace validate {

const std::vector<SdkMinimum>& sdkMinimums() {
    // Apple's "SDK minimum requirements", in date order.
    static const std::vector<SdkMinimum> table = {
        {QDate(2024, 4, 29), QStringLiteral("17.0")},
        {QDate(2025, 4, 24), QStringLiteral("18.0")},
        {QDate(2026, 4, 28), QStringLiteral("26.0")},
    };
    return table;
}

// The last row that has begun wins, which is why the table must stay in date order. For 1 June
// 2025 the first two rows match and the answer is 18.0; for 28 April 2024 none does. The starting
// day itself already counts.
std::optional<SdkMinimum> sdkMinimumOn(const QDate& day) {
    std::optional<SdkMinimum> inForce;
    for (const SdkMinimum& minimum : sdkMinimums()) {
        if (minimum.since <= day) {
            inForce = minimum;
        }
    }
    return inForce;
}

QString announcedMinimumOsFloor() {
    return QStringLiteral("15.0");
}

// A row that leaves out the last field is a complete list, since `complete` defaults to true. A
// new row whose codes are only partly known needs an explicit false.
const std::vector<PrivacyCategory>& privacyCategories() {
    // Apple's "Describing use of required reason API". The file-timestamp and user-defaults lists are
    // Apple's whole lists; the others hold the codes known here, and Apple's page has more.
    static const std::vector<PrivacyCategory> table = {
        {QStringLiteral("NSPrivacyAccessedAPICategoryFileTimestamp"),
         {QStringLiteral("DDA9.1"), QStringLiteral("C617.1"), QStringLiteral("3B52.1"),
          QStringLiteral("0A2A.1")}},
        {QStringLiteral("NSPrivacyAccessedAPICategorySystemBootTime"),
         {QStringLiteral("35F9.1"), QStringLiteral("8FFB.1"), QStringLiteral("3D61.1")},
         false},
        {QStringLiteral("NSPrivacyAccessedAPICategoryDiskSpace"),
         {QStringLiteral("85F4.1"), QStringLiteral("E174.1"), QStringLiteral("7D9E.1"),
          QStringLiteral("B728.1")},
         false},
        {QStringLiteral("NSPrivacyAccessedAPICategoryActiveKeyboards"),
         {QStringLiteral("3EC4.1"), QStringLiteral("54BD.1")},
         false},
        {QStringLiteral("NSPrivacyAccessedAPICategoryUserDefaults"),
         {QStringLiteral("CA92.1"), QStringLiteral("1C8F.1"), QStringLiteral("C56D.1"),
          QStringLiteral("AC6B.1")}},
    };
    return table;
}

// A kind that is not listed gives nullopt, which means the rule holds for every build, so a rule
// tied to a newer SDK needs a row here. The names must match those in findingKinds() exactly.
std::optional<QString> firstSdkOfRule(const char* findingKind) {
    static const std::pair<const char*, const char*> gates[] = {
        {"ipad_orientations", "9.0"}, // iPad multitasking came with iOS 9
        {"ipad_launch_screen", "9.0"},
        {"icon_name_missing", "11.0"}, // icons from an asset catalog, iOS 11
        {"asset_catalog_missing", "11.0"},
        {"background_processing", "13.0"}, // BGTaskScheduler, iOS 13
    };
    for (const auto& [kind, sdk] : gates) {
        // Compares the characters, not the pointers, so the argument may be any string but must
        // not be null.
        if (std::strcmp(kind, findingKind) == 0) {
            return QString::fromLatin1(sdk);
        }
    }
    return std::nullopt;
}

// Goes part by part as numbers. "17.0" against "17.0.1" is equal twice, then 0 against 1 gives -1;
// "18" against "18.0" gives 0. A part that is not a number counts as 0, so "17.x" equals "17.0".
int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int l = i < left.size() ? left[i].toInt() : 0;
        const int r = i < right.size() ? right[i].toInt() : 0;
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

} // namespace validate
