#pragma once

#include "core/errors/Error.h"
#include "core/ipa/IpaArchive.h"
#include "core/plist/PlistValue.h"

#include <QString>

#include <cstdint>
#include <optional>

class Translations;

// The identity of the application inside an IPA.
struct IpaFacts {
    QString bundleId;
    QString versionName;
    QString buildVersion;    // CFBundleVersion as written ("42", "1.0", "1.0.3")
    QString infoPlistMember; // "Payload/Demo.app/Info.plist"
};

// The application's Info.plist, read through the IPA's one layout (readIpaLayout), binary or XML alike.
struct IpaInfo {
    QString appRoot;
    QString infoPlistMember;
    PlistDict info;
};

// Opens the IPA, decides its layout and decodes the app's Info.plist; only the central directory and
// that one entry are read. Throws FileSystemError when the file cannot be opened, ArchiveError when it
// is no ZIP archive or the entry is damaged, IpaRefusal when it is no IPA,
// PropertyListReadStreamException when the property list cannot be read and TypeMismatchError when
// its root is no dictionary.
IpaInfo readIpaInfo(const QString& ipaPath, const Translations* catalogue);

// Whether a path names an IPA: ".ipa" at its end, in any case.
bool hasIpaExtension(const QString& path);

// The bundle identifier, short version and build version of the IPA's app, each checked as App Store
// Connect checks it before anything is sent: present (CFBundleIdentifier; CFBundleVersion, ITMS-90056;
// CFBundleShortVersionString, ITMS-90057), a string (TypeMismatchError otherwise), and both versions in
// Apple's format (ITMS-90058, ITMS-90060). Throws IpaRefusal naming the member, the key, the value and
// the rule, besides readIpaInfo's errors.
IpaFacts readIpaFacts(const QString& ipaPath, const Translations* catalogue = nullptr);
IpaFacts ipaFactsOf(const IpaInfo& ipa, const Translations* catalogue);

// The whole Info.plist dictionary of the IPA, keys in the file's order.
PlistDict readInfoPlistDictionary(const QString& ipaPath, const Translations* catalogue = nullptr);

// Apple's format of CFBundleVersion and CFBundleShortVersionString: one to three period-separated
// non-negative integers ("42", "1.0", "1.0.3", "20130712").
bool isAppleVersion(const QString& text);

// The build version as an integer, for scripts that read one: only where the text is a single
// non-negative integer that fits 64 bits.
std::optional<std::int64_t> integerBuildNumber(const QString& buildVersion);
