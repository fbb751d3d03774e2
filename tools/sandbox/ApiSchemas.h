#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sandbox::detail {

// Checks a JSON value against one of Apple's published App Store Connect API schemas (by its name,
// e.g. "BuildUploadCreateRequest"): types, required and unknown members, enumerations and bounds.
// Each mismatch is added to `problems`, prefixed with `where`.
void checkSchema(const nlohmann::ordered_json& value, const std::string& schemaName, const std::string& where,
                 std::vector<std::string>& problems);

} // namespace sandbox::detail
