/*
 * Derives the public API's platform name from an app's Info.plist: publicApiPlatform tests the
 * tvOS names, then the visionOS ones, and falls back to "IOS" when neither key matches or both are
 * absent.
 */
#include "core/publicapi/PublicApiPlatform.h"

#include "core/plist/PlistValue.h"

namespace {

// An array is judged by its first entry alone, so ["iPhoneOS", "XROS"] does not say "XROS"; a
// missing key, an empty array or a non-string value gives false.
bool says(const PlistValue* value, std::initializer_list<const char*> names) {
    const auto matches = [&names](const PlistValue& v) {
        if (!v.isString()) {
            return false;
        }
        for (const char* name : names) {
            if (v.toString().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!value) {
        return false;
    }
    if (value->kind() == PlistValue::Kind::Array) {
        const PlistArray& items = value->toArray();
        return !items.empty() && matches(items.front());
    }
    return matches(*value);
}

} // namespace

QString publicApiPlatform(const PlistDict& infoPlist) {
    const PlistValue* supported = infoPlist.find(QStringLiteral("CFBundleSupportedPlatforms"));
    const PlistValue* platformName = infoPlist.find(QStringLiteral("DTPlatformName"));
    if (says(supported, {"AppleTVOS", "AppleTVSimulator"}) || says(platformName, {"appletvos"})) {
        return QStringLiteral("TV_OS");
    }
    if (says(supported, {"XROS", "XRSimulator"}) || says(platformName, {"xros"})) {
        return QStringLiteral("VISION_OS");
    }
    return QStringLiteral("IOS");
}
