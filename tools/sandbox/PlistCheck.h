#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sandbox::detail {

// Reads an XML property list into a JSON tree (dict -> object in file order, integer -> number,
// real -> number, true/false -> boolean, string/date/data -> text). On failure: no value and `error` set.
std::optional<nlohmann::ordered_json> readXmlPlist(std::string_view bytes, std::string& error);

// Apple's format of CFBundleVersion and CFBundleShortVersionString: one to three period-separated
// non-negative integers ("42", "1.0", "1.0.3").
bool isAppleVersion(std::string_view text);

} // namespace sandbox::detail
