#pragma once

#include <QString>

class PlistDict;

// The public API's platform of an app: "TV_OS" or "VISION_OS" when its Info.plist says so
// (CFBundleSupportedPlatforms or DTPlatformName), "IOS" otherwise.
QString publicApiPlatform(const PlistDict& infoPlist);
