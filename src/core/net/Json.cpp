/*
 * Turns the text of an answer into JSON, reads members out of it with type checks, and writes JSON
 * back out, either as a compact body or as readable text with secrets masked. Parsing reports
 * failure through an empty optional, while the member readers throw UploadError naming the key and
 * the kind of value found. The checked readers all go through one lookup; the optional reader does
 * its own, because absence is no error there. The readable form hides secrets twice: by member
 * key, and by pattern inside string values.
 */
#include "core/net/Json.h"

#include "core/errors/Error.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace json {
namespace {

// All three values go into one `arg` call, so a key that itself contains "%2" is not substituted
// again. Reading a text "id" that holds 5 gives: "id" should be a text but is an integer.
[[noreturn]] void mismatch(const char* key, const char* wanted, const Json& found) {
    throw UploadError(QStringLiteral("unexpected answer: \"%1\" should be %2 but is %3")
                          .arg(QString::fromUtf8(key), QString::fromLatin1(wanted), kindName(found)));
}

} // namespace

QString kindName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::object:
        return QStringLiteral("an object");
    case Json::value_t::array:
        return QStringLiteral("a list");
    case Json::value_t::string:
        return QStringLiteral("a text");
    case Json::value_t::boolean:
        return QStringLiteral("a boolean");
    case Json::value_t::number_integer:
    // The parser stores 5 as unsigned and -5 as signed; a reader of the message sees one kind.
    case Json::value_t::number_unsigned:
        return QStringLiteral("an integer");
    case Json::value_t::number_float:
        return QStringLiteral("a number");
    default:
        return QStringLiteral("missing");
    }
}

// Returns a reference into `object`, so the parent must outlive the result; `object` and `array`
// pass the same reference on. A member holding null counts as present and is returned.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw UploadError(QStringLiteral("unexpected answer: looking for \"%1\" in %2")
                              .arg(QString::fromUtf8(key), kindName(object)));
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw UploadError(QStringLiteral("unexpected answer: \"%1\" is missing").arg(QString::fromUtf8(key)));
    }
    return *found;
}

const Json& object(const Json& parent, const char* key) {
    const Json& value = member(parent, key);
    if (!value.is_object()) {
        mismatch(key, "an object", value);
    }
    return value;
}

const Json& array(const Json& parent, const char* key) {
    const Json& value = member(parent, key);
    if (!value.is_array()) {
        mismatch(key, "a list", value);
    }
    return value;
}

QString text(const Json& parent, const char* key) {
    const Json& value = member(parent, key);
    if (!value.is_string()) {
        mismatch(key, "a text", value);
    }
    return fromStd(value.get<std::string>());
}

// A parent that is no object, an absent key and a null all give nullopt; a value of another type
// still throws. An empty string is a value, not nullopt.
std::optional<QString> optionalText(const Json& parent, const char* key) {
    if (!parent.is_object()) {
        return std::nullopt;
    }
    const auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        mismatch(key, "a text", *found);
    }
    return fromStd(found->get<std::string>());
}

Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(toStd(*value)) : Json(nullptr);
}

} // namespace json

// Invalid UTF-8 in a string is written as the replacement character instead of making `dump`
// throw.
QByteArray compactJson(const Json& value) {
    // nlohmann's compact dump already writes members in order and escapes exactly ", \ and control
    // characters (as \b \t \n \f \r or \u00xx in lower case); everything else is written as itself.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

// Compares the whole key after dropping case, hyphens and underscores, so "Session-ID" and
// "session_id" both match "sessionid". Entries in the list must therefore be lower case without
// separators.
bool isSecretKey(const std::string& key) {
    static const char* const secrets[] = {"sessionid",        "sharedsecret",  "dstoken", "password",
                                          "specificpassword", "authorization", "cookie"};
    QString lower = fromStd(key).toLower();
    lower.remove(QLatin1Char('-'));
    lower.remove(QLatin1Char('_'));
    for (const char* secret : secrets) {
        if (lower == QLatin1String(secret)) {
            return true;
        }
    }
    return false;
}

void appendScalar(QString& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        out += maskSecrets(fromStd(value.get<std::string>()));
        break;
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += QStringLiteral("null");
        break;
    default:
        out += fromStd(value.dump()); // numbers and booleans as JSON writes them
    }
}

} // namespace

// Strings and keys appear without quotes: {"a":[1,2],"password":"x"} becomes {a: [1, 2], password:
// ***}.
QString jsonTextForm(const Json& value, qsizetype maxLength) {
    // An explicit stack instead of recursion: a hostile answer may nest as deeply as it likes.
    struct Frame {
        const Json* container;
        Json::const_iterator next;
        bool first;
    };
    QString out;
    std::vector<Frame> stack;
    const auto open = [&](const Json& item) {
        if (item.is_array() || item.is_object()) {
            out += item.is_array() ? QLatin1Char('[') : QLatin1Char('{');
            stack.push_back({&item, item.cbegin(), true});
        } else {
            appendScalar(out, item);
        }
    };
    open(value);
    // The length is checked once per step, so one long string can overshoot the limit; the cut
    // after the loop trims it.
    while (!stack.empty() && out.size() <= maxLength) {
        Frame& frame = stack.back();
        const bool isObject = frame.container->is_object();
        if (frame.next == frame.container->cend()) {
            out += isObject ? QLatin1Char('}') : QLatin1Char(']');
            stack.pop_back();
            continue;
        }
        if (!frame.first) {
            out += QStringLiteral(", ");
        }
        frame.first = false;
        // Advanced before `open`, which may push a frame and move the stack's storage, leaving
        // `frame` dangling.
        const Json::const_iterator item = frame.next++;
        if (isObject) {
            out += fromStd(item.key()) + QStringLiteral(": ");
            // The value is skipped whole, so a list or object under a secret key is never opened.
            if (isSecretKey(item.key())) {
                out += QStringLiteral("***");
                continue;
            }
        }
        open(*item); // may grow the stack: `frame` is not used after this
    }
    // A shortened text holds maxLength characters plus the ellipsis.
    if (out.size() > maxLength) {
        out.truncate(maxLength);
        out += QChar(0x2026);
    }
    return out;
}

// Group 1 keeps the name, separator and opening quote; the value runs up to a quote, space or
// delimiter. So "password=abc&x=1" becomes "password=***&x=1".
QString maskSecrets(QString text) {
    static const QRegularExpression secret(
        QStringLiteral(
            R"((\b(?:session-?id|shared-?secret|ds-?token|(?:specific)?password)["']?\s*[:=]\s*["']?))"
            R"([^"'\s,;&<}]+)"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(secret, QStringLiteral("\\1***"));
    return text;
}

namespace {

// Whether containers nest deeper than the limit anywhere in the text, brackets inside strings aside.
// A plain scan, so that an answer nested too deeply is refused before anything of it is built (the
// parser's callbacks would do it too, but they rescan a container at the end of each of its members:
// quadratic in a long list of objects).
bool nestsTooDeep(const QByteArray& text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Counts before comparing: with a limit of 2, "[[1]]" passes and the third bracket of
            // "[[[" is refused.
            if (++depth > kJsonDepthLimit) {
                return true;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

} // namespace

// Malformed or empty text gives nullopt, since the parser is told not to throw and returns a
// discarded value. The text "null" is a valid answer and gives an optional holding a JSON null.
std::optional<Json> parseJsonAnswer(const QByteArray& text) {
    if (nestsTooDeep(text)) {
        return std::nullopt;
    }
    Json decoded = Json::parse(text.cbegin(), text.cend(), nullptr, false);
    if (decoded.is_discarded()) {
        return std::nullopt;
    }
    return decoded;
}
