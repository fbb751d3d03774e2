/*
 * Renders a PlistValue tree as XML property-list text, and formats reals, dates and bytes as
 * strings. toXmlPlist() writes the fixed header, lets writeValue() recurse through the tree, and
 * closes the root element. All output is appended to one QString passed by reference, so the order
 * of calls is the order of the text. Strings and keys are escaped on the way, while numbers skip
 * that step because their characters need none.
 */
#include "core/plist/XmlPlistWriter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Replacement of one character, or null when it stays as it is.
const char* entityFor(QChar c) {
    switch (c.unicode()) {
    case u'&':
        return "&amp;";
    case u'<':
        return "&lt;";
    case u'>':
        return "&gt;";
    case u'"':
        return "&quot;";
    case u'\'':
        return "&apos;";
    default:
        return nullptr;
    }
}

// Appends the escaped text in runs, so that long strings cost no per-character appends.
void appendEscaped(QString& out, QStringView text) {
    // runStart marks the first character not yet copied. For "a<b" the match at 1 appends "a" and
    // "&lt;" and moves runStart to 2; the final append adds "b".
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const char* entity = entityFor(text[i])) {
            out.append(text.sliced(runStart, i - runStart));
            out.append(QLatin1StringView(entity));
            runStart = i + 1;
        }
    }
    out.append(text.sliced(runStart));
}

void indent(QString& out, int depth) {
    for (int i = 0; i < depth; ++i) {
        out.append(QLatin1StringView("  "));
    }
}

void line(QString& out, int depth, QLatin1StringView element) {
    indent(out, depth);
    out.append(element);
    out.append(QLatin1Char('\n'));
}

// indent + open + text + close, the text escaped or not.
void textLine(QString& out, int depth, QLatin1StringView open, QStringView text, QLatin1StringView close,
              bool escaped = true) {
    indent(out, depth);
    out.append(open);
    if (escaped) {
        appendEscaped(out, text);
    } else {
        out.append(text);
    }
    out.append(close);
    out.append(QLatin1Char('\n'));
}

void stringLine(QString& out, int depth, QStringView text) {
    textLine(out, depth, QLatin1StringView("<string>"), text, QLatin1StringView("</string>"));
}

// Dart-style four digits: at least four, zero-padded after the sign.
QString yearText(std::int64_t year) {
    // The sign is set aside so that the padding counts digits only: -5 becomes "-0005", and 12345
    // stays as it is.
    const QString digits = QString::number(std::llabs(year)).rightJustified(4, QLatin1Char('0'));
    return year < 0 ? QLatin1Char('-') + digits : digits;
}

// The depth only sets the indentation. Dictionary entries come out in insertion order, each key on
// its own line directly before its value, which is how the format pairs them.
void writeValue(QString& out, const PlistValue& value, int depth) {
    switch (value.kind()) {
    case PlistValue::Kind::Dictionary:
        line(out, depth, QLatin1StringView("<dict>"));
        for (const auto& [key, entry] : value.toDict()) {
            textLine(out, depth + 1, QLatin1StringView("<key>"), key, QLatin1StringView("</key>"));
            writeValue(out, entry, depth + 1);
        }
        line(out, depth, QLatin1StringView("</dict>"));
        return;
    case PlistValue::Kind::Array:
        line(out, depth, QLatin1StringView("<array>"));
        for (const auto& element : value.toArray()) {
            writeValue(out, element, depth + 1);
        }
        line(out, depth, QLatin1StringView("</array>"));
        return;
    case PlistValue::Kind::Integer:
        textLine(out, depth, QLatin1StringView("<integer>"), QString::number(value.toInteger()),
                 QLatin1StringView("</integer>"), false);
        return;
    case PlistValue::Kind::Real:
        textLine(out, depth, QLatin1StringView("<real>"), realText(value.toReal()),
                 QLatin1StringView("</real>"), false);
        return;
    case PlistValue::Kind::Boolean:
        line(out, depth, value.toBool() ? QLatin1StringView("<true/>") : QLatin1StringView("<false/>"));
        return;
    case PlistValue::Kind::String:
        stringLine(out, depth, value.toString());
        return;
    case PlistValue::Kind::Null:
        // Null is written as an empty string, so it reads back as a string and not as null.
        line(out, depth, QLatin1StringView("<string></string>"));
        return;
    case PlistValue::Kind::Date:
        stringLine(out, depth, dateText(value.toDate()));
        return;
    case PlistValue::Kind::Data:
        stringLine(out, depth, dataText(value.toData()));
        return;
    }
}

} // namespace

QString toXmlPlist(const PlistValue& value) {
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n");
    writeValue(out, value, 0);
    out.append(QStringLiteral("</plist>\n"));
    return out;
}

QString escapeXmlText(const QString& text) {
    // Appending run by run gives the same text as the five replacements in order, because the
    // entities that the later replacements introduce are never looked at again.
    QString out;
    appendEscaped(out, text);
    return out;
}

QString realText(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    // signbit() also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // gives "-0.0".
    const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
    if (value == 0) {
        return sign + QStringLiteral("0.0");
    }

    // The shortest digits that read back to the same double, as d.ddde±x.
    char buffer[64];
    // Without a precision argument to_chars writes the shortest form that reads back exactly, at
    // most 17 significant digits, so the buffer is ample. fabs() keeps the sign out of the digits.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const QLatin1StringView scientific(buffer, result.ptr - buffer);
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    // 2.5 arrives as "2.5e+00" and gives the digits "25", exponent 0 and point 1. toInt() accepts
    // the plus sign and the leading zeros of the exponent.
    QString digits = QString(scientific.first(e)).remove(QLatin1Char('.'));
    const int exponent = QString(scientific.sliced(e + 1)).toInt();
    const auto count = static_cast<int>(digits.size());
    const int point = exponent + 1; // the value is 0.digits × 10^point

    // Whole numbers: 100 has the digits "1" and point 3, so two zeros are added for "100.0". 1e20
    // has point 21 and is still written out; 1e21 has point 22 and falls through to the exponent
    // form.
    if (point >= count && point <= 21) {
        return sign + digits + QString(point - count, QLatin1Char('0')) + QStringLiteral(".0");
    }
    // Here point is below count, so digits remain after the decimal point: "25" with point 1 gives
    // "2.5".
    if (point > 0 && point <= 21) {
        return sign + digits.first(point) + QLatin1Char('.') + digits.sliced(point);
    }
    // 0.001 has point -2 and gives "0." + "00" + "1". The smallest power of ten written this way
    // is 0.000001, with point -5.
    if (point > -6 && point <= 0) {
        return sign + QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    }
    // A single digit takes no decimal point: 1e-7 stays "1e-7", while 1.5e-7 gives "1.5e-7".
    const QString mantissa = count == 1 ? digits : digits.first(1) + QLatin1Char('.') + digits.sliced(1);
    return sign + mantissa + QLatin1Char('e') + (exponent < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QString::number(std::abs(exponent));
}

QString dateText(const PlistDate& date) {
    constexpr std::int64_t microsPerDay = 86'400'000'000;
    std::int64_t days = date.microsSinceEpoch / microsPerDay;
    std::int64_t micros = date.microsSinceEpoch % microsPerDay;
    // Division truncates toward zero, so instants before 1970 need a borrow from the day. -1
    // becomes day -1 with 86,399,999,999 microseconds, which prints as 1969-12-31
    // 23:59:59.999999Z.
    if (micros < 0) {
        micros += microsPerDay;
        --days;
    }

    // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's method).
    const std::int64_t shifted = days + 719468;
    // An era is 400 years, or 146,097 days. The subtraction makes the division round down for
    // negative days, which keeps dayOfEra within 0 to 146,096.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years are counted from 1 March here, which puts the leap day last. Day 0 of 1970 has
    // dayOfEra 135,080, yearOfEra 369 and dayOfYear 306, so monthIndex is 10 and day is 1; that is
    // January, and the year gains one: 369 + 1600 + 1 = 1970.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    const auto two = [](std::int64_t n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    const auto three = [](std::int64_t n) { return QString::number(n).rightJustified(3, QLatin1Char('0')); };
    const std::int64_t seconds = micros / 1'000'000;
    QString text = yearText(year) + QLatin1Char('-') + two(month) + QLatin1Char('-') + two(day) +
                   QLatin1Char(' ') + two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) +
                   QLatin1Char(':') + two(seconds % 60) + QLatin1Char('.') + three(micros / 1000 % 1000);
    // 1,500 microseconds past the second print as ".001" followed by "500"; a whole number of
    // milliseconds keeps three digits.
    if (micros % 1000 != 0) {
        text += three(micros % 1000);
    }
    return text + QLatin1Char('Z');
}

QString dataText(const PlistData& data) {
    // fromRawData() only borrows the bytes, which is enough because the encoding finishes within
    // this expression, while data is still alive.
    return QString::fromLatin1(QByteArray::fromRawData(data.data(), data.size()).toBase64());
}
