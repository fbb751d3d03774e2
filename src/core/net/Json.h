#pragma once

#include "core/net/JsonFwd.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>

// Protocol JSON keeps its members in insertion order: request bodies are signed byte for byte.

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

// The compact JSON text: members in insertion order, only ", \ and control characters escaped.
QByteArray compactJson(const Json& value);

// How many characters of an answer an error message quotes at most.
inline constexpr qsizetype kQuotedAnswerLimit = 2000;
// How deeply an answer may nest its arrays and objects; real answers stay under ten levels.
inline constexpr int kJsonDepthLimit = 64;

// How a decoded JSON value is quoted inside an error message: {code: 1}, [a, b], text as itself.
// Walks the value without recursion, cuts the text at `maxLength` characters (ending it with "…"),
// and masks the values of session secrets (SessionId, SharedSecret, DSToken, passwords) with ***.
QString jsonTextForm(const Json& value, qsizetype maxLength = kQuotedAnswerLimit);

// Masks the values of session secrets inside any text (an HTML page, a JSON text): `"DSToken":"…"`,
// `SessionId=…`.
QString maskSecrets(QString text);

// Decodes an answer's JSON text; no value when it is not JSON or nests deeper than kJsonDepthLimit.
std::optional<Json> parseJsonAnswer(const QByteArray& text);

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
// A text, or null when there is none.
Json textOrNull(const std::optional<QString>& value);

} // namespace json
