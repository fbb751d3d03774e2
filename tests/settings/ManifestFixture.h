#pragma once

#include "net/Json.h"

#include <string>

namespace testing_support {

// An update manifest for `version` with the usual keys, changed by `changes` (null removes a key).
inline std::string updateManifest(const char* version, const Json& changes) {
    Json manifest = {{"version", version},
                     {"description", "Faster uploads"},
                     {"download_url_android", ""},
                     {"download_url_ios", ""},
                     {"download_url_windows", ""}};
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            manifest.erase(key);
        } else {
            manifest[key] = value;
        }
    }
    return manifest.dump();
}

} // namespace testing_support
