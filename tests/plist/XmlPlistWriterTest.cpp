/*
 * Pins the exact text that toXmlPlist and escapeXmlText produce. One parameterised suite compares
 * whole documents; the other checks the frame of header and closing tag, cuts it off and compares
 * the single line left, which keeps the many scalar cases short. Both rely on the header constant,
 * so a change to the writer's preamble has to be made there too. The name of each case becomes
 * part of its test's name, so it must be unique within its suite and hold only characters
 * GoogleTest accepts there.
 */
#include "PlistFixtures.h"

#include "core/plist/XmlPlistWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

using plist_fixtures::dict;

namespace {

// Ends with the line feed after the opening plist tag, so the expected body starts on a line of
// its own. WritesElement also uses its length to find where the element begins.
const QString header = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                      "<plist version=\"1.0\">\n");

// Folds both parts into one signed count of microseconds since 1970: at(978307201, 120000) is
// 978307201120000, and at(0, -1) is -1, the last microsecond of 1969.
PlistValue at(std::int64_t unixSeconds, std::int64_t micros = 0) {
    return PlistValue(PlistDate{unixSeconds * 1'000'000 + micros});
}

// One expected document. The body carries its own indentation and its last line feed, because the
// test adds nothing between it and the closing tag.
struct DocumentCase {
    const char* name;
    PlistValue value;
    const char* body; // the lines between the header and "</plist>"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DocumentCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.name;
}

class WritesDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(WritesDocument, WholeText) {
    const DocumentCase& c = GetParam();
    // Compared as std::string so that a mismatch is printed as readable text with a line-by-line
    // difference.
    EXPECT_EQ(toXmlPlist(c.value).toStdString(),
              (header + QString::fromUtf8(c.body) + QStringLiteral("</plist>\n")).toStdString());
}

// The root element is not indented inside plist, and each level below it adds two spaces. Empty
// containers still take an opening and a closing line, never a self-closing tag. The keys zeta,
// alpha, mid are out of alphabetical order on purpose: a writer that sorted them would fail here.
// The nested case also shows that keys are escaped like text, "a<b" becoming "a&lt;b", and that a
// null entry keeps its key and gets an empty string.
INSTANTIATE_TEST_SUITE_P(
    XmlPlistWriter, WritesDocument,
    ::testing::Values(
        DocumentCase{"EmptyDictionaryRoot", PlistValue(PlistDict{}), "<dict>\n</dict>\n"},
        DocumentCase{"EmptyArrayRoot", PlistValue(PlistArray{}), "<array>\n</array>\n"},
        DocumentCase{"ScalarRoot", PlistValue(0), "<integer>0</integer>\n"},
        DocumentCase{"KeysKeepInsertionOrder",
                     dict({{"zeta", PlistValue(1)}, {"alpha", PlistValue(2)}, {"mid", PlistValue(true)}}),
                     "<dict>\n"
                     "  <key>zeta</key>\n"
                     "  <integer>1</integer>\n"
                     "  <key>alpha</key>\n"
                     "  <integer>2</integer>\n"
                     "  <key>mid</key>\n"
                     "  <true/>\n"
                     "</dict>\n"},
        DocumentCase{
            "NestedContainersIndentTwoSpacesPerLevel",
            dict({{"list", PlistValue(PlistArray{dict({{"k", PlistValue("v")}}), PlistValue(PlistArray{})})},
                  {"n", PlistValue()},
                  {"a<b", PlistValue(2.5)}}),
            "<dict>\n"
            "  <key>list</key>\n"
            "  <array>\n"
            "    <dict>\n"
            "      <key>k</key>\n"
            "      <string>v</string>\n"
            "    </dict>\n"
            "    <array>\n"
            "    </array>\n"
            "  </array>\n"
            "  <key>n</key>\n"
            "  <string></string>\n"
            "  <key>a&lt;b</key>\n"
            "  <real>2.5</real>\n"
            "</dict>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value whose element fits on one line at the root; containers, which take several lines, belong
// in DocumentCase.
struct ElementCase {
    const char* name;
    PlistValue value;
    const char* line; // the one element line of the value at depth 0, without its line feed
};

void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.name;
}

class WritesElement : public ::testing::TestWithParam<ElementCase> {};

TEST_P(WritesElement, OneLine) {
    const ElementCase& c = GetParam();
    const QString text = toXmlPlist(c.value);
    // An assertion rather than an expectation, because the cut below only makes sense when both
    // ends of the frame are in place.
    ASSERT_TRUE(text.startsWith(header) && text.endsWith(QStringLiteral("\n</plist>\n")))
        << text.toStdString();
    // The 10 is the length of the tail: a line feed, the eight characters of "</plist>" and
    // another line feed. For true, the text is header + 7 + 10 characters long, which leaves the 7
    // of "<true/>".
    EXPECT_EQ(text.mid(header.size(), text.size() - header.size() - 10).toStdString(), c.line);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// Integral reals keep ".0", which tells them from integers. Decimal form runs from 1e-6 to just
// below 1e21, with exponents outside it; cases sit on both sides of each limit. Dates show three
// fraction digits when the microseconds are whole milliseconds, otherwise six: 120000 gives .120,
// 123456 gives .123456. One microsecond before 1970 must round down to second 59, not towards
// zero. In the leap day case, 951782400 is midnight, 43200 adds twelve hours and 61 adds a minute
// and a second: 12:01:01. Years are padded to four digits and may be negative or longer.
INSTANTIATE_TEST_SUITE_P(
    XmlPlistWriter, WritesElement,
    ::testing::Values(
        ElementCase{"True", PlistValue(true), "<true/>"}, ElementCase{"False", PlistValue(false), "<false/>"},
        ElementCase{"Zero", PlistValue(0), "<integer>0</integer>"},
        ElementCase{"NegativeInteger", PlistValue(-42), "<integer>-42</integer>"},
        ElementCase{"SmallestInteger", PlistValue(std::numeric_limits<std::int64_t>::min()),
                    "<integer>-9223372036854775808</integer>"},
        ElementCase{"LargestInteger", PlistValue(std::numeric_limits<std::int64_t>::max()),
                    "<integer>9223372036854775807</integer>"},
        ElementCase{"Real", PlistValue(2.5), "<real>2.5</real>"},
        ElementCase{"IntegralReal", PlistValue(3.0), "<real>3.0</real>"},
        ElementCase{"NegativeIntegralReal", PlistValue(-3.0), "<real>-3.0</real>"},
        ElementCase{"RealZero", PlistValue(0.0), "<real>0.0</real>"},
        ElementCase{"NegativeRealZero", PlistValue(-0.0), "<real>-0.0</real>"},
        ElementCase{"ShortestDigits", PlistValue(0.1), "<real>0.1</real>"},
        ElementCase{"AllSignificantDigits", PlistValue(1.0 / 3), "<real>0.3333333333333333</real>"},
        ElementCase{"LargeIntegralBelowExponentForm", PlistValue(1e20),
                    "<real>100000000000000000000.0</real>"},
        ElementCase{"ShortDigitsPaddedWithZeros", PlistValue(123456789012345680000.0),
                    "<real>123456789012345680000.0</real>"},
        ElementCase{"TwoToTheFiftyThree", PlistValue(9007199254740992.0), "<real>9007199254740992.0</real>"},
        ElementCase{"ExponentFormFromOneE21", PlistValue(1e21), "<real>1e+21</real>"},
        ElementCase{"ExponentFormWithFraction", PlistValue(1.5e21), "<real>1.5e+21</real>"},
        ElementCase{"LargestDouble", PlistValue(std::numeric_limits<double>::max()),
                    "<real>1.7976931348623157e+308</real>"},
        ElementCase{"OneMillionthStaysDecimal", PlistValue(1e-6), "<real>0.000001</real>"},
        ElementCase{"SmallDecimal", PlistValue(0.000123), "<real>0.000123</real>"},
        ElementCase{"ExponentFormBelowOneMillionth", PlistValue(1e-7), "<real>1e-7</real>"},
        ElementCase{"NegativeSmallExponentForm", PlistValue(-1.5e-7), "<real>-1.5e-7</real>"},
        ElementCase{"SmallestSubnormal", PlistValue(5e-324), "<real>5e-324</real>"},
        ElementCase{"DecimalFraction", PlistValue(123.456), "<real>123.456</real>"},
        ElementCase{"NotANumber", PlistValue(std::nan("")), "<real>NaN</real>"},
        ElementCase{"Infinity", PlistValue(inf), "<real>Infinity</real>"},
        ElementCase{"NegativeInfinity", PlistValue(-inf), "<real>-Infinity</real>"},
        ElementCase{"String", PlistValue("com.example.app"), "<string>com.example.app</string>"},
        ElementCase{"EmptyString", PlistValue(QString()), "<string></string>"},
        ElementCase{"StringEscapes", PlistValue("&<>\"'"), "<string>&amp;&lt;&gt;&quot;&apos;</string>"},
        ElementCase{"EntityIsEscapedAgain", PlistValue("&amp;"), "<string>&amp;amp;</string>"},
        ElementCase{"NonAsciiAndControlsUnchanged", PlistValue("中文 😀\t\x01"),
                    "<string>中文 😀\t\x01</string>"},
        ElementCase{"Null", PlistValue(), "<string></string>"},
        ElementCase{"DateWholeSeconds", at(978307201), "<string>2001-01-01 00:00:01.000Z</string>"},
        ElementCase{"DateMilliseconds", at(978307201, 120000), "<string>2001-01-01 00:00:01.120Z</string>"},
        ElementCase{"DateMicroseconds", at(978307201, 123456),
                    "<string>2001-01-01 00:00:01.123456Z</string>"},
        ElementCase{"DateOneMicrosecond", at(978307201, 1), "<string>2001-01-01 00:00:01.000001Z</string>"},
        ElementCase{"DateUnixEpoch", at(0), "<string>1970-01-01 00:00:00.000Z</string>"},
        ElementCase{"DateJustBeforeUnixEpoch", at(0, -1), "<string>1969-12-31 23:59:59.999999Z</string>"},
        ElementCase{"DateLeapDay", at(951782400 + 43200 + 61), "<string>2000-02-29 12:01:01.000Z</string>"},
        ElementCase{"DateYearZero", at(-62167219200), "<string>0000-01-01 00:00:00.000Z</string>"},
        ElementCase{"DateBeforeYearZero", at(-62167219201), "<string>-0001-12-31 23:59:59.000Z</string>"},
        ElementCase{"DateYearTenThousand", at(253402300800), "<string>10000-01-01 00:00:00.000Z</string>"},
        ElementCase{"DataAsBase64", PlistValue(PlistData(QByteArray::fromHex("000102ff"))),
                    "<string>AAEC/w==</string>"},
        ElementCase{"EmptyData", PlistValue(PlistData()), "<string></string>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards against escaping the writer's own output: if "<" were replaced before "&", it would end
// as "&amp;lt;". Input that already looks escaped gets no special treatment, so "&amp;" becomes
// "&amp;amp;" and a reader gets the original five characters back. Non-ASCII text and control
// characters pass through unchanged.
TEST(XmlPlistWriter, EscapesInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a&b", "a&amp;b"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
        {"&amp;", "&amp;amp;"},
        {"&lt;&quot;", "&amp;lt;&amp;quot;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        {"é\n\t\x01\x7f", "é\n\t\x01\x7f"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(escapeXmlText(QString::fromUtf8(input)).toStdString(), expected) << input;
    }
}

// The string holds a line feed of its own and sits two containers deep, so the search for carriage
// returns covers content and indented lines alike. The second check rules out a blank line at the
// end.
TEST(XmlPlistWriter, EndsWithOneLineFeedAndHasNoCarriageReturn) {
    const QString text = toXmlPlist(dict({{"a", PlistValue(PlistArray{PlistValue("x\ny")})}}));
    EXPECT_TRUE(text.endsWith(QStringLiteral("</plist>\n")));
    EXPECT_FALSE(text.endsWith(QStringLiteral("\n\n")));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
}

} // namespace
