#pragma once

#include "core/net/Json.h"

#include <QString>

#include <optional>

// Reading members of decoded answers. A member that is missing or of another kind than expected is
// an UploadError that names the member and what was found.
namespace json {

const Json& member(const Json& object, const char* key);
const Json& object(const Json& object, const char* key);
const Json& array(const Json& object, const char* key);
QString text(const Json& object, const char* key);
// Absent or null gives no value; any other kind than a text is a mismatch.
std::optional<QString> optionalText(const Json& object, const char* key);
QString kindName(const Json& value);

} // namespace json
