/*
 * Reads query strings strictly: each piece between ampersands is decoded, encoded again and
 * compared with what was sent, so a different spelling of the same value is reported. parseQuery
 * returns the parameters in the order sent and adds its complaints to the caller's list;
 * queryValue and allowOnly then work on those parameters. A fault does not stop the parsing, so
 * the caller has to look at the list of problems.
 */
#include "QueryString.h"

#include <algorithm>
#include <cctype>

namespace sandbox::detail {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> formDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two characters must follow the percent sign: "%41" decodes to "A", while "%4" fails
            // the whole text.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string formEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from turning negative, which isalnum and the digit
    // lookup could not take. A slash, 0x2F, becomes "%2F"; since the digits are upper case, a
    // client's "%2f" is reported.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::vector<QueryParameter> parseQuery(std::string_view raw, std::vector<std::string>& problems) {
    std::vector<QueryParameter> params;
    if (raw.empty()) {
        return params;
    }
    std::size_t start = 0;
    // The <= lets a trailing ampersand yield one last empty piece: "a=1&" gives "a" and then a
    // parameter with an empty key.
    while (start <= raw.size()) {
        const std::size_t end = std::min(raw.find('&', start), raw.size());
        const std::string_view piece = raw.substr(start, end - start);
        const std::size_t eq = piece.find('=');
        const std::string_view rawKey = piece.substr(0, eq);
        const auto key = formDecode(rawKey);
        std::optional<std::string> value;
        bool ok = key.has_value();
        if (eq != std::string_view::npos) {
            const std::string_view rawValue = piece.substr(eq + 1);
            value = formDecode(rawValue);
            ok = ok && value.has_value();
            if (ok && value->empty()) {
                problems.push_back("query parameter \"" + *key + "\" has an empty value written as \"" +
                                   std::string(piece) + "\" instead of the key alone");
            }
            if (ok && formEncode(*value) != rawValue) {
                problems.push_back("query value \"" + std::string(rawValue) + "\" is not form-encoded as \"" +
                                   formEncode(*value) + "\"");
            }
        }
        if (!ok) {
            problems.push_back("query piece \"" + std::string(piece) + "\" is not valid percent-encoding");
        } else {
            if (formEncode(*key) != rawKey) {
                problems.push_back("query key \"" + std::string(rawKey) + "\" is not form-encoded as \"" +
                                   formEncode(*key) + "\"");
            }
            // "a=" and "a" are both stored without a value; only the first is reported.
            params.push_back({*key, value && !value->empty() ? value : std::nullopt});
        }
        start = end + 1;
    }
    return params;
}

// Nothing means the key is absent, an empty string that it came without a value. If a key is
// repeated, the first entry counts.
std::optional<std::string> queryValue(const std::vector<QueryParameter>& params, const std::string& name) {
    for (const auto& entry : params) {
        if (entry.key == name) {
            return entry.value.value_or("");
        }
    }
    return std::nullopt;
}

void allowOnly(const std::vector<QueryParameter>& params, const std::vector<std::string>& allowed,
               std::vector<std::string>& problems) {
    for (const auto& entry : params) {
        if (std::find(allowed.begin(), allowed.end(), entry.key) == allowed.end()) {
            problems.push_back("the query parameter " + entry.key + " is not one of this route's");
        }
    }
}

} // namespace sandbox::detail
