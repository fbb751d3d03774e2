#include "core/net/Json.h"

#include "core/errors/Error.h"

#include <QStringList>

namespace json {
namespace {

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
    case Json::value_t::number_unsigned:
        return QStringLiteral("an integer");
    case Json::value_t::number_float:
        return QStringLiteral("a number");
    default:
        return QStringLiteral("missing");
    }
}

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

QByteArray compactJson(const Json& value) {
    // nlohmann's compact dump already writes members in order and escapes exactly ", \ and control
    // characters (as \b \t \n \f \r or \u00xx in lower case); everything else is written as itself.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonTextForm(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return fromStd(value.get<std::string>());
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QStringLiteral("null");
    case Json::value_t::array: {
        QStringList items;
        for (const Json& item : value) {
            items << jsonTextForm(item);
        }
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList members;
        for (const auto& [key, member] : value.items()) {
            members << fromStd(key) + QStringLiteral(": ") + jsonTextForm(member);
        }
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return fromStd(value.dump()); // numbers and booleans as JSON writes them
    }
}
