/*
 * Turns an XML property list into a JSON tree and checks version strings. One forward-only
 * QXmlStreamReader is shared by all steps: read() finds the root, readValue() descends
 * recursively, and nextStart() moves between sibling elements. This works because each value
 * leaves the reader on its own end tag. Errors travel up as an empty optional, with the reason
 * kept in problem_ until read() hands it to the caller.
 */
#include "PlistCheck.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace sandbox::detail {

namespace {

using Json = nlohmann::ordered_json;

// Good for one document, since the stream cannot be rewound.
class PlistReader {
public:
    // QByteArray copies the bytes, so the caller's buffer need not outlive the constructor.
    explicit PlistReader(std::string_view bytes)
        : xml_(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))) {}

    std::optional<Json> read(std::string& error) {
        if (!nextStart() || xml_.name() != u"plist") {
            return fail(error, "the root element is not <plist>");
        }
        if (!nextStart()) {
            return fail(error, "<plist> holds no value");
        }
        auto value = readValue(0);
        if (!value) {
            return fail(error, problem_);
        }
        // Nothing but the closing </plist> may follow the one value.
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement()) {
                return fail(error, "<plist> holds more than one value");
            }
        }
        // Damage after the value, such as a missing </plist>, shows only once the stream is read
        // to its end; the finished value is then discarded.
        if (xml_.hasError()) {
            return fail(error, xml_.errorString().toStdString());
        }
        return value;
    }

private:
    // An XML error takes precedence over `text`, because a truncated file first looks like a
    // missing element or value.
    std::optional<Json> fail(std::string& error, const std::string& text) {
        error = xml_.hasError() ? "XML error at line " + std::to_string(xml_.lineNumber()) + ": " +
                                      xml_.errorString().toStdString()
                                : text;
        return std::nullopt;
    }

    // Skips text and comments up to the next tag. False means that the enclosing element has
    // closed, its end tag now consumed, or that the input ended or broke.
    bool nextStart() {
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement()) {
                return true;
            }
            if (xml_.isEndElement()) {
                return false;
            }
        }
        return false;
    }

    std::optional<Json> problem(const std::string& text) {
        problem_ = text;
        return std::nullopt;
    }

    // Must be called on a start tag. A container cut short by an XML error returns what it has as
    // if it had closed; read() finds the error afterwards and rejects the whole.
    std::optional<Json> readValue(int depth) {
        // Bounds the recursion, so that deep input cannot exhaust the stack. The outermost value
        // is depth 0, so 513 levels pass and the next fails.
        if (depth > 512) {
            return problem("nesting too deep");
        }
        // Copied, because xml_.name() is only a view and the reader moves on below.
        const QString name = xml_.name().toString();
        if (name == u"dict") {
            Json object = Json::object();
            while (nextStart()) {
                if (xml_.name() != u"key") {
                    return problem("<dict> holds <" + xml_.name().toString().toStdString() +
                                   "> where a <key> belongs");
                }
                const std::string key = xml_.readElementText().toStdString();
                // Tested before the value is stored, as object[key] would silently replace the
                // earlier one.
                if (object.contains(key)) {
                    return problem("<dict> repeats the key \"" + key + "\"");
                }
                if (!nextStart()) {
                    return problem("the key \"" + key + "\" has no value");
                }
                auto value = readValue(depth + 1);
                if (!value) {
                    return std::nullopt;
                }
                object[key] = std::move(*value);
            }
            return object;
        }
        if (name == u"array") {
            Json array = Json::array();
            while (nextStart()) {
                auto value = readValue(depth + 1);
                if (!value) {
                    return std::nullopt;
                }
                array.push_back(std::move(*value));
            }
            return array;
        }
        if (name == u"true" || name == u"false") {
            const bool value = name == u"true";
            // Needed for an empty element too: reading the text is what moves the reader to the
            // end tag.
            if (!xml_.readElementText().isEmpty()) {
                return problem("<" + name.toStdString() + "> is not empty");
            }
            return Json(value);
        }
        const QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml_.hasError()) {
            return problem(xml_.errorString().toStdString());
        }
        // Kept exactly as written: dates are not parsed and the Base64 of <data> is not decoded.
        if (name == u"string" || name == u"date" || name == u"data") {
            return Json(text.toStdString());
        }
        if (name == u"integer") {
            bool ok = false;
            // Decimal and signed 64-bit only: " 42 " gives 42, while "0x10", an empty element or a
            // number out of range fails.
            const qlonglong value = text.trimmed().toLongLong(&ok);
            if (!ok) {
                return problem("<integer> holds \"" + text.toStdString() + "\"");
            }
            return Json(static_cast<std::int64_t>(value));
        }
        if (name == u"real") {
            bool ok = false;
            const double value = text.trimmed().toDouble(&ok);
            if (!ok) {
                return problem("<real> holds \"" + text.toStdString() + "\"");
            }
            return Json(value);
        }
        return problem("<" + name.toStdString() + "> is not a property-list element");
    }

    QXmlStreamReader xml_;
    std::string problem_;
};

} // namespace

std::optional<nlohmann::ordered_json> readXmlPlist(std::string_view bytes, std::string& error) {
    PlistReader reader(bytes);
    return reader.read(error);
}

bool isAppleVersion(std::string_view text) {
    int parts = 1;
    bool digits = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && digits && parts < 3) {
            ++parts;
            digits = false;
        } else {
            return false;
        }
    }
    return digits;
}

} // namespace sandbox::detail
