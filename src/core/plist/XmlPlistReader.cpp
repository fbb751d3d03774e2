/*
 * Decodes XML property lists into a PlistValue tree, and picks between the XML and the binary
 * reader by the first significant byte. One forward-only stream reader is shared by the whole
 * parse: parse() finds the <plist> element, then value() recurses through the containers and takes
 * its leaf text from text(). Each value() call starts on a start element and must leave the reader
 * on the matching end element, or the loops of the enclosing container lose their place. Two
 * running totals, of values and of text, bound the work, and every failure leaves through fail()
 * as one exception type.
 */
#include "core/plist/XmlPlistReader.h"

#include "core/plist/BinaryPlistReader.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace {

class XmlPlistParser {
public:
    explicit XmlPlistParser(const QByteArray& bytes)
        : xml_(bytes) {}

    PlistValue parse() {
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            // The bracket test also catches an internal subset that declares no entities. A
            // DOCTYPE with only a public and a system identifier has no bracket and passes.
            case QXmlStreamReader::DTD:
                // Apple's lists name its public DTD and nothing else; a document that declares its own
                // entities could expand a few bytes into gigabytes, so it is refused before any is used.
                if (!xml_.entityDeclarations().isEmpty() || xml_.text().contains(QLatin1Char('['))) {
                    fail(QStringLiteral("the document declares its own DTD subset or entities"));
                }
                break;
            case QXmlStreamReader::StartElement: {
                if (xml_.name() != QLatin1String("plist")) {
                    fail(QStringLiteral("the root element is <%1>, not <plist>").arg(xml_.name().toString()));
                }
                if (!xml_.readNextStartElement()) {
                    // readNextStartElement() returns false both at an end tag and on malformed
                    // input, so the parser's own error is reported first.
                    checkXml();
                    fail(QStringLiteral("<plist> holds no value"));
                }
                return value(0);
            }
            case QXmlStreamReader::Invalid:
                checkXml();
                break;
            default:
                break;
            }
        }
        // The stream also counts as ended after an error, so a syntax error must be ruled out
        // before the element is called absent.
        checkXml();
        fail(QStringLiteral("no <plist> element"));
    }

private:
    [[noreturn]] void fail(const QString& why) {
        const QString where = QStringLiteral(" (line %1)").arg(xml_.lineNumber());
        throw PropertyListReadStreamException(QStringLiteral("XML property list: ") + why + where);
    }

    void checkXml() {
        if (xml_.hasError()) {
            fail(xml_.errorString());
        }
    }

    QString text() {
        const QString t = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkXml();
        // A QString holds two bytes per UTF-16 unit, so the limit of 67,108,864 bytes is reached
        // at 33,554,432 units. Keys, numbers and base64 text count too, the last in its encoded
        // length.
        decodedBytes_ += t.size() * 2;
        if (decodedBytes_ > kMaxPlistDecodedBytes) {
            fail(QStringLiteral("more than %1 bytes of strings and data").arg(kMaxPlistDecodedBytes));
        }
        return t;
    }

    // The reader stands on a start element; consumes the element whole.
    PlistValue value(int depth) {
        // Containers and leaves each count as one value; keys do not.
        if (++nodes_ > kMaxPlistObjects) {
            fail(QStringLiteral("more than %1 values").arg(kMaxPlistObjects));
        }
        const QString tag = xml_.name().toString();
        // Containers count as the binary reader counts them: the root at depth 0.
        if ((tag == QLatin1String("dict") || tag == QLatin1String("array")) && depth >= kMaxPlistDepth) {
            // A container at depth 511 is accepted and one at 512 is refused, while a leaf may
            // still stand at 512.
            fail(QStringLiteral("containers nest deeper than %1 levels").arg(kMaxPlistDepth));
        }
        if (tag == QLatin1String("dict")) {
            PlistDict dict;
            while (xml_.readNextStartElement()) {
                if (xml_.name() != QLatin1String("key")) {
                    fail(QStringLiteral("<%1> where a <key> belongs").arg(xml_.name().toString()));
                }
                const QString key = text();
                if (!xml_.readNextStartElement()) {
                    checkXml();
                    fail(QStringLiteral("the key '%1' has no value").arg(key));
                }
                // A repeated key keeps its first position and takes the later value.
                dict.set(key, value(depth + 1));
            }
            // The loop ends at </dict> or at an error; without this check a truncated document
            // would pass as a shorter dictionary.
            checkXml();
            return PlistValue(std::move(dict));
        }
        if (tag == QLatin1String("array")) {
            PlistArray array;
            while (xml_.readNextStartElement()) {
                array.push_back(value(depth + 1));
            }
            checkXml();
            return PlistValue(std::move(array));
        }
        if (tag == QLatin1String("string")) {
            return PlistValue(text());
        }
        if (tag == QLatin1String("integer")) {
            const QString t = text().trimmed();
            bool ok = false;
            // Base 16 accepts the prefix itself, so "0x1F" gives 31. Empty text and values outside
            // 64 bits clear ok.
            const qlonglong n = t.toLongLong(&ok, t.startsWith(QLatin1String("0x")) ? 16 : 10);
            if (!ok) {
                fail(QStringLiteral("'%1' is no integer").arg(t));
            }
            return PlistValue(static_cast<std::int64_t>(n));
        }
        if (tag == QLatin1String("real")) {
            bool ok = false;
            const double d = text().trimmed().toDouble(&ok);
            if (!ok) {
                fail(QStringLiteral("not a real number"));
            }
            return PlistValue(d);
        }
        if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
            // Reading the text also moves the reader to the end tag, as the enclosing loop
            // requires.
            if (!text().isEmpty()) {
                fail(QStringLiteral("<%1/> holds text").arg(tag));
            }
            return PlistValue(tag == QLatin1String("true"));
        }
        if (tag == QLatin1String("date")) {
            const QString t = text().trimmed();
            const QDateTime when = QDateTime::fromString(t, Qt::ISODate);
            if (!when.isValid()) {
                fail(QStringLiteral("'%1' is no date").arg(t));
            }
            // Milliseconds become microseconds: 1970-01-01T00:00:01Z gives 1000 ms, stored as
            // 1,000,000.
            return PlistValue(PlistDate{when.toMSecsSinceEpoch() * 1000});
        }
        if (tag == QLatin1String("data")) {
            const QByteArray raw = text().toLatin1();
            // Characters outside the base64 alphabet are skipped, which lets the data be wrapped
            // and indented over several lines.
            auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::IgnoreBase64DecodingErrors);
            return PlistValue(PlistData(*decoded));
        }
        fail(QStringLiteral("unknown element <%1>").arg(tag));
    }

    QXmlStreamReader xml_;
    std::int64_t nodes_ = 0;
    std::int64_t decodedBytes_ = 0;
};

} // namespace

PlistValue readXmlPlist(const QByteArray& bytes) {
    XmlPlistParser parser(bytes);
    return parser.parse();
}

namespace {

// Whether the bytes open as an XML document does: a byte-order mark and white space at most before "<".
bool looksLikeXml(const QByteArray& bytes) {
    // For "bplist00" the scan stops at 'b' and answers false; empty or all-blank input runs to the
    // end and answers false as well.
    qsizetype at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() &&
           (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) {
        ++at;
    }
    return at < bytes.size() && bytes[at] == '<';
}

} // namespace

PlistValue readAnyPlist(const QByteArray& bytes) {
    // Anything that is not XML goes to the binary reader, whose message for a damaged or foreign file
    // is the one users already know.
    return looksLikeXml(bytes) ? readXmlPlist(bytes) : readBinaryPlist(bytes);
}
