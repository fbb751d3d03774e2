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
        while (xml_.readNextStartElement()) {
            if (xml_.name() != QLatin1String("plist")) {
                fail(QStringLiteral("the root element is <%1>, not <plist>").arg(xml_.name().toString()));
            }
            if (!xml_.readNextStartElement()) {
                fail(QStringLiteral("<plist> holds no value"));
            }
            PlistValue root = value(1);
            return root;
        }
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
        return t;
    }

    // The reader stands on a start element; consumes the element whole.
    PlistValue value(int depth) {
        if (depth > kMaxXmlPlistDepth) {
            fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxXmlPlistDepth));
        }
        if (++nodes_ > kMaxXmlPlistNodes) {
            fail(QStringLiteral("more than %1 values").arg(kMaxXmlPlistNodes));
        }
        const QString tag = xml_.name().toString();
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
                dict.set(key, value(depth + 1));
            }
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
            return PlistValue(PlistDate{when.toMSecsSinceEpoch() * 1000});
        }
        if (tag == QLatin1String("data")) {
            const QByteArray raw = text().toLatin1();
            auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::IgnoreBase64DecodingErrors);
            return PlistValue(PlistData(*decoded));
        }
        fail(QStringLiteral("unknown element <%1>").arg(tag));
    }

    QXmlStreamReader xml_;
    int nodes_ = 0;
};

} // namespace

PlistValue readXmlPlist(const QByteArray& bytes) {
    XmlPlistParser parser(bytes);
    return parser.parse();
}

PlistValue readAnyPlist(const QByteArray& bytes) {
    if (bytes.startsWith("bplist")) {
        return readBinaryPlist(bytes);
    }
    return readXmlPlist(bytes);
}
