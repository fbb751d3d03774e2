#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What Apple requires of an upload on a given day. Apple raises these every spring: this file is the
// one place to change when it does.
namespace validate {

// From `since` on, a build must be made with the iOS SDK `sdk` or later.
struct SdkMinimum {
    QDate since;
    QString sdk;
};
const std::vector<SdkMinimum>& sdkMinimums();
// The minimum in force on `day`, nullopt before the first one.
std::optional<SdkMinimum> sdkMinimumOn(const QDate& day);

// The MinimumOSVersion below which Apple warns on every delivery (announced for spring 2027).
QString announcedMinimumOsFloor();

// The categories of required-reason APIs a privacy manifest may declare, each with its valid reason
// codes. Where the list is not known to be Apple's whole list, a code outside it is only a warning,
// unless it is a code of another category.
struct PrivacyCategory {
    QString name;
    QStringList reasons;
    bool complete = true;
};
const std::vector<PrivacyCategory>& privacyCategories();

// The first iOS SDK with which Apple applies the rule behind a finding kind ("icon_name_missing" from
// iOS 11 on); nullopt for a rule that holds for every build. A build made with an older SDK is refused
// for its SDK (sdk_too_old) and is spared the newer rules.
std::optional<QString> firstSdkOfRule(const char* findingKind);

// Compares dotted versions ("17.0" < "17.0.1" < "18"); missing parts count as 0.
int compareVersions(const QString& a, const QString& b);

} // namespace validate
