#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox::detail {

struct QueryParameter {
    std::string key;
    std::optional<std::string> value; // none: written as the key alone
};

// Form encoding: letters, digits and "-._~" stay, a blank becomes "+", every other byte "%XX" (upper case).
std::string formEncode(std::string_view text);

// Splits a raw query and decodes it. Pieces that are not written in the canonical form encoding, and
// values written as "key=" with nothing after, are reported in `problems`.
std::vector<QueryParameter> parseQuery(std::string_view raw, std::vector<std::string>& problems);

// The value of the parameter `name` (empty when written as the key alone); none when it is absent.
std::optional<std::string> queryValue(const std::vector<QueryParameter>& params, const std::string& name);
// Reports each parameter whose key is not one of `allowed`.
void allowOnly(const std::vector<QueryParameter>& params, const std::vector<std::string>& allowed,
               std::vector<std::string>& problems);

} // namespace sandbox::detail
