/*
 * Feeds small hand-built binary property lists to readBinaryPlist and checks the decoded tree or
 * the exact failure text. bplist assembles an input from objects written as hex, and Layout fields
 * override the trailer so that a list can misstate its own sizes, counts and positions. Helpers
 * generate what is too long to spell out: large arrays, deep nesting and heavily shared objects.
 * Two tables drive the parameterized tests, one of values and one of failures. The tests at the
 * end cover what a table cannot: where data bytes live, what is logged and what the exception
 * carries.
 */
#include "PlistFixtures.h"

#include "core/plist/BinaryPlistReader.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using plist_fixtures::bplist;
using plist_fixtures::dict;
using plist_fixtures::hexNumber;
using plist_fixtures::Layout;

namespace {

PlistValue integer(std::int64_t value) {
    return PlistValue(value);
}

// PlistDate counts microseconds from 1970, so the file format's epoch of 2001 is 978307200 seconds
// here.
PlistValue date(std::int64_t unixSeconds) {
    return PlistValue(PlistDate{unixSeconds * 1'000'000});
}

// A read that succeeds returns a text that no failure case expects, so the comparison fails and
// names the kind that was decoded. Other exception types are not caught and fail the test.
QString failureOf(const QByteArray& bytes) {
    try {
        const PlistValue value = readBinaryPlist(bytes);
        return QStringLiteral("no failure, decoded a ") + PlistValue::kindName(value.kind());
    } catch (const PropertyListReadStreamException& e) {
        return e.text();
    }
}

// An array whose count takes the extended form, holding references 1..count or count times ref
// (one byte each).
QByteArray arrayOfRefs(int count, int ref = -1) {
    // The marker af says that the count follows as an integer object, where 10 announces one byte
    // and 11 two: 20 gives af1014 and 600 gives af110258. Without ref the references run up to
    // count in one byte each, so count must then stay below 256.
    const auto n = static_cast<std::uint64_t>(count);
    QByteArray hex = count < 256 ? "af10" + hexNumber(n, 1) : "af11" + hexNumber(n, 2);
    for (int i = 1; i <= count; ++i) {
        hex += hexNumber(static_cast<std::uint64_t>(ref < 0 ? i : ref), 1);
    }
    return hex;
}

// count arrays nested in one another (two-byte references), the innermost holding true.
QByteArray nestedArrays(int count) {
    // Object i refers to object i + 1, so a count of 2 gives a10001, a10002 and 09. Two-byte
    // fields are needed because the tests go past 255 objects and past offset 255.
    std::vector<QByteArray> objects;
    for (int i = 0; i < count; ++i) {
        objects.push_back("a1" + hexNumber(static_cast<std::uint64_t>(i + 1), 2));
    }
    objects.push_back("09");
    return bplist(objects, {.offsetIntSize = 2, .objectRefSize = 2});
}

// levels arrays, each holding two references to the next: 2^levels paths in ~3 bytes per level.
QByteArray referenceBomb(int levels) {
    // Two levels give a20101, a20202 and 09: three objects in the file, but 1 + 2 + 4 = 7 once
    // every reference is decoded on its own. In general n levels decode to 2^(n+1) - 1 objects.
    // One-byte references keep levels below 256.
    std::vector<QByteArray> objects;
    for (int i = 0; i < levels; ++i) {
        const QByteArray next = hexNumber(static_cast<std::uint64_t>(i + 1), 1);
        objects.push_back("a2" + next + next);
    }
    objects.push_back("09");
    return bplist(objects);
}

// A top array of two: a string whose one byte is not ASCII, then a reference bomb of the given levels.
QByteArray badStringThenBomb(int levels) {
    // Object 1 is the bad string and object 2 starts the bomb. The string is referenced first, so
    // a reader that built values while it counted would stop with a FormatException before it met
    // the budget.
    std::vector<QByteArray> objects{"a20102", "5180"};
    for (int i = 0; i < levels; ++i) {
        const QByteArray next = hexNumber(static_cast<std::uint64_t>(objects.size() + 1), 1);
        objects.push_back("a2" + next + next);
    }
    objects.push_back("09");
    return bplist(objects);
}

// A top array of two: a chain of `first` nested arrays, then a chain of `second` nested arrays that
// ends in the first chain, so that the first chain is reached a second time, deeper.
QByteArray sharedChainReachedDeeper(int first, int second) {
    // Objects 1 to first form the first chain, first + 1 is its true, and the second chain starts
    // at first + 2. With 300 and 211 the first chain ends 301 containers deep by the direct way
    // and 1 + 211 + 300 = 512 deep by the other, just allowed; 212 makes it 513. A reader that
    // remembers a container as already measured must therefore still add the depth of the new
    // path.
    std::vector<QByteArray> objects{"a2" + hexNumber(1, 2) +
                                    hexNumber(static_cast<std::uint64_t>(first + 2), 2)};
    for (int i = 0; i < first; ++i) {
        objects.push_back("a1" + hexNumber(static_cast<std::uint64_t>(i + 2), 2));
    }
    objects.push_back("09");
    for (int i = 0; i < second; ++i) {
        // The last array of the second chain points back at object 1, the head of the first.
        const auto next = i + 1 < second ? static_cast<std::uint64_t>(objects.size() + 1) : 1;
        objects.push_back("a1" + hexNumber(next, 2));
    }
    return bplist(objects, {.offsetIntSize = 2, .objectRefSize = 2});
}

PlistValue nestedTrue(int count) {
    PlistValue value(true);
    for (int i = 0; i < count; ++i) {
        value = PlistValue(PlistArray{value});
    }
    return value;
}

// The name becomes part of the test's name, so it must be unique in its table and a valid
// GoogleTest parameter name, such as letters and digits without spaces.
struct DecodeCase {
    const char* name;
    QByteArray bytes;
    PlistValue expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodesTo : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodesTo, ExpectedTree) {
    const DecodeCase& c = GetParam();
    PlistValue value;
    // If the read throws, failureOf repeats it to put the exception's text in the message.
    ASSERT_NO_THROW(value = readBinaryPlist(c.bytes)) << failureOf(c.bytes).toStdString();
    // The typed text is compared first because it shows where two trees differ; the check after it
    // exercises operator== itself.
    EXPECT_EQ(plist_fixtures::typedTree(value).dump(), plist_fixtures::typedTree(c.expected).dump());
    EXPECT_TRUE(value == c.expected);
}

// A dictionary lists its key references first and its value references after them. In the
// duplicate-key case 010201 and 030405 read as a = 1, b = 2, a = 3 and must end as a = 3, b = 2. A
// container reached twice is decoded twice, and that alone must not count as a cycle.
std::vector<DecodeCase> decodeCases() {
    PlistArray twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(integer(i));
    }
    std::vector<QByteArray> twentyObjects{arrayOfRefs(20)};
    for (int i = 0; i < 20; ++i) {
        twentyObjects.push_back("10" + hexNumber(static_cast<std::uint64_t>(i), 1));
    }
    // The high half of a marker is the type and the low half a size. For integers, reals and dates
    // the size is a power of two, so 13 is followed by 2^3 = 8 bytes; for strings, data and
    // containers it is a count, with f for a count stored separately. The date 3ffe666666666666 is
    // 1.9 seconds after 2001 and gives 978307200 + 1. Its negative gives 978307200 - 1: the
    // fraction is cut before the epoch is added, since cutting 978307198.1 would give 978307198.
    return {
        {"False", bplist({"08"}), PlistValue(false)},
        {"True", bplist({"09"}), PlistValue(true)},
        {"OneByteInteger", bplist({"1005"}), integer(5)},
        {"TwoByteIntegerIsUnsigned", bplist({"11ffff"}), integer(65535)},
        {"FourByteIntegerIsUnsigned", bplist({"12ffffffff"}), integer(4294967295)},
        {"EightByteIntegerIsSigned", bplist({"13ffffffffffffffff"}), integer(-1)},
        {"SixteenByteIntegerKeepsLastEight", bplist({"1400000000000000010000000000000002"}), integer(2)},
        {"SixteenByteAllOnesIsMinusOne", bplist({"14ffffffffffffffffffffffffffffffff"}), integer(-1)},
        {"FourByteRealWidens", bplist({"223fc00000"}), PlistValue(1.5)},
        {"EightByteReal", bplist({"234004000000000000"}), PlistValue(2.5)},
        {"DateCutTowardZero", bplist({"333ffe666666666666"}), date(978307201)},
        {"NegativeDateCutTowardZero", bplist({"33bffe666666666666"}), date(978307199)},
        {"DataBytes", bplist({"43010203"}), PlistValue(PlistData(QByteArray::fromHex("010203")))},
        {"EmptyData", bplist({"40"}), PlistValue(PlistData())},
        {"EmptyAsciiString", bplist({"50"}), PlistValue(QString())},
        {"AsciiString", bplist({"53616263"}), PlistValue("abc")},
        {"ExtendedCount", bplist({"5f1003616263"}), PlistValue("abc")},
        {"ExtendedCountMarkerHighBitsIgnored", bplist({"5f7003616263"}), PlistValue("abc")},
        {"Utf16String", bplist({"6200410042"}), PlistValue("AB")},
        {"Utf16SurrogatePair", bplist({"62d83dde00"}), PlistValue("\U0001F600")},
        {"Utf16UnpairedSurrogatePasses", bplist({"61d800"}), PlistValue(QString(QChar(0xD800)))},
        {"EmptyArray", bplist({"a0"}), PlistValue(PlistArray{})},
        {"EmptyDictionary", bplist({"d0"}), PlistValue(PlistDict{})},
        {"ArrayOfTwentyUsesExtendedCount", bplist(twentyObjects), PlistValue(twenty)},
        {"DictionaryKeepsFileOrder", bplist({"d201020304", "5162", "5161", "1001", "1002"}),
         dict({{"b", integer(1)}, {"a", integer(2)}})},
        {"DuplicateKeyKeepsFirstPlaceTakesLastValue",
         bplist({"d3010201030405", "5161", "5162", "1001", "1002", "1003"}),
         dict({{"a", integer(3)}, {"b", integer(2)}})},
        {"SharedObjectDecodedPerReference", bplist({"a20101", "5161"}), PlistValue(PlistArray{"a", "a"})},
        {"SharedContainerIsNoCycle", bplist({"a20101", "a102", "09"}),
         PlistValue(PlistArray{PlistArray{true}, PlistArray{true}})},
        {"TwoByteReferencesAndOffsets",
         bplist({"a200010002", "09", "08"}, {.offsetIntSize = 2, .objectRefSize = 2}),
         PlistValue(PlistArray{true, false})},
        {"ThreeByteOffsets", bplist({"09"}, {.offsetIntSize = 3}), PlistValue(true)},
        {"SixteenByteOffsetsKeepLastEight", bplist({"09"}, {.offsetIntSize = 16}), PlistValue(true)},
        {"ZeroByteReferencesAllNameObjectZero", bplist({"09", "a3"}, {.objectRefSize = 0, .topObject = 1}),
         PlistValue(PlistArray{true, true, true})},
        // With zero-byte offsets every object sits at 0: the magic's "b" reads as a UTF-16 string of 2.
        {"OffsetIntoHeaderReadsHeaderBytes", bplist({"09"}, {.offsetIntSize = 0, .numObjects = 1ULL << 62}),
         PlistValue(QString::fromUtf16(u"\u706c\u6973"))},
        {"NestingJustInsideTheLimit", nestedArrays(512), nestedTrue(512)},
        {"SharedChainJustInsideTheLimitBothTimes", sharedChainReachedDeeper(300, 211),
         PlistValue(PlistArray{nestedTrue(300), nestedTrue(511)})},
    };
}

// The table is built while tests are registered, before any of them runs. The generator puts the
// case's name where GoogleTest would put an index.
INSTANTIATE_TEST_SUITE_P(BinaryPlistReader, DecodesTo, ::testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    QByteArray bytes;
    const char* cause;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailsWith : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailsWith, CauseText) {
    const FailureCase& c = GetParam();
    // The whole text is compared, so a change to the reader's wording, or to the order in which it
    // makes its checks, shows up here.
    EXPECT_EQ(failureOf(c.bytes).toStdString(), std::string("PropertyListReadStreamException: ") + c.cause);
}

const char* const notBinary = "Unsupported operation: File is not binary plist or supported version";

// StringBudget refers 600 times to 65536 characters: 39321600 bytes as stored, but 78643200 at two
// bytes per character, and just the second figure exceeds 67108864. DataBudget reaches 72089600 at
// one byte each; 1024 references would merely equal the limit.
std::vector<FailureCase> failureCases() {
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    QByteArray otherVersion = bplist({"09"});
    // The eight header bytes are bplist00 and index 7 is the last digit, so this list claims to be
    // bplist01.
    otherVersion[7] = '1';
    QByteArray highByteInMagic = bplist({"09"});
    // This must be reported as a bad byte and not as an unsupported version, so the header has to
    // be decoded as ASCII before it is compared.
    highByteInMagic[6] = static_cast<char>(0xC3);
    // Positions count from the start of the input: the header takes 8 bytes, so object 0 starts at
    // 8 and its payload at 9. One single-byte object with a one-byte offset makes 8 + 1 + 1 + 32 =
    // 42 bytes. In TrailerCutShort the trailer is read one byte early, so the count and the root
    // each get the 01 that ends the field before as their top byte: 2^56 = 72057594037927936. A
    // root equal to the count is already beyond the table.
    return {
        // The named failures.
        {"XmlPropertyList", xml, notBinary},
        {"OtherVersion", otherVersion, notBinary},
        {"NullObject", bplist({"00"}), "Unsupported operation: Unsupported objectInfo 0"},
        {"FillByte", bplist({"0f"}), "Unsupported operation: Unsupported objectInfo 15"},
        {"OtherTypeZeroMarker", bplist({"0c"}), "Unsupported operation: Unsupported objectInfo 12"},
        {"Utf8String", bplist({"70"}), "Unsupported operation: Unsupported plist objectType 7"},
        {"Uid", bplist({"80"}), "Unsupported operation: Unsupported plist objectType 8"},
        {"TypeNine", bplist({"90"}), "Unsupported operation: Unsupported plist objectType 9"},
        {"TypeEleven", bplist({"b0"}), "Unsupported operation: Unsupported plist objectType 11"},
        {"Set", bplist({"c0"}), "Unsupported operation: Unsupported plist objectType 12"},
        {"TypeFourteen", bplist({"e0"}), "Unsupported operation: Unsupported plist objectType 14"},
        {"TypeFifteen", bplist({"ff"}), "Unsupported operation: Unsupported plist objectType 15"},
        {"OneByteReal", bplist({"2000"}), "Unsupported operation: Unsupported real size"},
        {"TwoByteReal", bplist({"210000"}), "Unsupported operation: Unsupported real size"},
        {"SixteenByteReal", bplist({"2400000000000000000000000000000000"}),
         "Unsupported operation: Unsupported real size"},
        {"DateOfTwoBytes", bplist({"32"}), "Unsupported operation: Unsupported date format 2"},
        {"DateOfOneByte", bplist({"30"}), "Unsupported operation: Unsupported date format 0"},
        {"UnsupportedObjectInsideArray", bplist({"a101", "80"}),
         "Unsupported operation: Unsupported plist objectType 8"},
        // Decoding and type errors.
        {"HighByteInMagic", highByteInMagic, "FormatException: byte 0xc3 at offset 6 is not 7-bit ASCII"},
        {"HighByteInAsciiString", bplist({"5261ff"}),
         "FormatException: byte 0xff at offset 10 is not 7-bit ASCII"},
        {"IntegerKey", bplist({"d10102", "1005", "09"}),
         "TypeError: dictionary key of kind integer is not a string"},
        {"ArrayKey", bplist({"d10102", "a0", "09"}),
         "TypeError: dictionary key of kind array is not a string"},
        // Input too short.
        {"Empty", QByteArray(), "RangeError: input of 0 bytes is shorter than the 8-byte header"},
        {"ShorterThanMagic", "bpl", "RangeError: input of 3 bytes is shorter than the 8-byte header"},
        {"MagicWithoutTrailer", "bplist00" + QByteArray(23, '\0'),
         "RangeError: input of 31 bytes is shorter than the 32-byte trailer"},
        // A trailer cut by one byte: its fields shift and the root reference lands beyond the table.
        {"TrailerCutShort", bplist({"09"}).chopped(1),
         "RangeError: object reference 72057594037927936 is beyond the offset table of 72057594037927936 "
         "entries"},
        // Offset table, references and object positions.
        {"OffsetTableOutsideInput", bplist({"09"}, {.offsetTableOffset = 100}),
         "RangeError: offset table of 1 entries of 1 bytes at offset 100 lies outside the input of 42 bytes"},
        {"OffsetTableNegativePosition", bplist({"09"}, {.offsetTableOffset = ~std::uint64_t{15}}),
         "RangeError: offset table of 1 entries of 1 bytes at offset -16 lies outside the input of 42 bytes"},
        {"OffsetTableSizeOverflows", bplist({"09"}, {.offsetIntSize = 8, .numObjects = 1ULL << 62}),
         "RangeError: offset table of 4611686018427387904 entries of 8 bytes at offset 9 lies outside the "
         "input of 49 bytes"},
        {"OffsetTableOfMaximalCount", bplist({"09"}, {.offsetIntSize = 255, .numObjects = ~0ULL >> 1}),
         "RangeError: offset table of 9223372036854775807 entries of 255 bytes at offset 9 lies outside the "
         "input of 296 bytes"},
        {"RootBeyondTable", bplist({"09"}, {.topObject = 1}),
         "RangeError: object reference 1 is beyond the offset table of 1 entries"},
        {"RootNegative", bplist({"09"}, {.topObject = ~0ULL}),
         "RangeError: object reference -1 is beyond the offset table of 1 entries"},
        {"NoObjects", bplist({"09"}, {.numObjects = 0}),
         "RangeError: object reference 0 is beyond the offset table of 0 entries"},
        {"NegativeObjectCount", bplist({"09"}, {.numObjects = ~0ULL}),
         "RangeError: object reference 0 is beyond the offset table of 0 entries"},
        {"ReferenceBeyondTable", bplist({"a105"}),
         "RangeError: object reference 5 is beyond the offset table of 1 entries"},
        // The table is placed on the second object's bytes, which hold the offset to use.
        {"ObjectBeyondInput", bplist({"09", "ff"}, {.numObjects = 1, .offsetTableOffset = 9}),
         "RangeError: object 0 at offset 255 lies outside the input of 44 bytes"},
        {"ObjectAtNegativeOffset",
         bplist({"09", "ffffffffffffffff"}, {.offsetIntSize = 8, .numObjects = 1, .offsetTableOffset = 9}),
         "RangeError: object 0 at offset -1 lies outside the input of 65 bytes"},
        // Counts and sizes of objects.
        {"IntegerPastEnd", bplist({"16"}),
         "RangeError: 64 bytes at offset 9 reach past the end of the input of 42 bytes"},
        {"AsciiStringPastEnd", bplist({"5f110100"}),
         "RangeError: 256 bytes at offset 12 reach past the end of the input of 45 bytes"},
        {"DataPastEnd", bplist({"4f1201000000"}),
         "RangeError: 16777216 bytes at offset 14 reach past the end of the input of 47 bytes"},
        {"Utf16CountOverflows", bplist({"6f137fffffffffffffff"}),
         "RangeError: 9223372036854775807 items of 2 bytes at offset 18 reach past the end of the input of "
         "51 "
         "bytes"},
        {"HugeArrayCount", bplist({"af131000000000000000"}),
         "RangeError: 1152921504606846976 bytes at offset 18 reach past the end of the input of 51 bytes"},
        {"ArrayCountTimesReferenceOverflows", bplist({"af134000000000000000"}, {.objectRefSize = 8}),
         "RangeError: 4611686018427387904 items of 8 bytes at offset 18 reach past the end of the input of "
         "51 "
         "bytes"},
        {"DictionaryPairsOverflow", bplist({"df134000000000000000"}, {.objectRefSize = 4}),
         "RangeError: 4611686018427387904 items of 8 bytes at offset 18 reach past the end of the input of "
         "51 "
         "bytes"},
        {"NegativeCount", bplist({"af13ffffffffffffffff"}), "RangeError: negative count -1 at offset 10"},
        {"CountWiderThanInput", bplist({"af1f"}),
         "RangeError: 32768 bytes at offset 10 reach past the end of the input of 43 bytes"},
        {"DateNotANumber", bplist({"337ff8000000000000"}),
         "RangeError: date of nan seconds after 2001-01-01 is out of range"},
        {"DateInfinite", bplist({"337ff0000000000000"}),
         "RangeError: date of inf seconds after 2001-01-01 is out of range"},
        {"DateBeyondRange", bplist({"337e37e43c8800759c"}),
         "RangeError: date of 1e+300 seconds after 2001-01-01 is out of range"},
        // Nesting, cycles and the decoding budget.
        {"NestingBeyondTheLimit", nestedArrays(513), "RangeError: containers nest deeper than 512 levels"},
        {"ArrayContainsItself", bplist({"a100"}), "RangeError: object 0 at offset 8 contains itself"},
        {"DictionaryValueIsItself", bplist({"d10100", "5161"}),
         "RangeError: object 0 at offset 8 contains itself"},
        {"CycleThroughTwoArrays", bplist({"a101", "a100"}),
         "RangeError: object 0 at offset 8 contains itself"},
        {"ReferenceBomb", referenceBomb(40),
         "RangeError: the property list decodes to more than 1000000 objects"},
        // 24 levels of arrays that each hold the next twice: 2^25 - 1 objects described by a list of
        // some 150 bytes, refused from the measure of the graph, before any value is built.
        {"ReferenceBombOf24Levels", referenceBomb(24),
         "RangeError: the property list decodes to more than 1000000 objects"},
        {"BudgetMeasuredBeforeAnyValueIsBuilt", badStringThenBomb(24),
         "RangeError: the property list decodes to more than 1000000 objects"},
        {"SharedChainReachedBeyondTheLimit", sharedChainReachedDeeper(300, 212),
         "RangeError: containers nest deeper than 512 levels"},
        {"HugeCountOfZeroByteReferences",
         bplist({"09", "af137fffffffffffffff"}, {.objectRefSize = 0, .topObject = 1}),
         "RangeError: the property list decodes to more than 1000000 objects"},
        {"StringBudget",
         bplist({arrayOfRefs(600, 1), "5f1200010000" + QByteArray(65536, 'a').toHex()}, {.offsetIntSize = 4}),
         "RangeError: the property list decodes to more than 67108864 bytes of strings and data"},
        {"DataBudget",
         bplist({arrayOfRefs(1100, 1), "4f1200010000" + QByteArray(65536, 'a').toHex()},
                {.offsetIntSize = 4}),
         "RangeError: the property list decodes to more than 67108864 bytes of strings and data"},
    };
}

INSTANTIATE_TEST_SUITE_P(BinaryPlistReader, FailsWith, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryPlistReader, DataIsAViewIntoTheInput) {
    const QByteArray bytes = bplist({"a101", "43010203"});
    const PlistValue value = readBinaryPlist(bytes);
    const PlistData& data = value.toArray().at(0).toData();
    ASSERT_EQ(data.size(), 3);
    // 8 header bytes, 2 for the array and 1 for the data marker put the first data byte at 11.
    // Equal addresses prove that nothing was copied; equal contents would not.
    EXPECT_EQ(data.data(), bytes.constData() + 11);
}

TEST(BinaryPlistReader, DataOutlivesTheCallersBuffer) {
    PlistValue value;
    {
        QByteArray bytes = bplist({"43010203"});
        value = readBinaryPlist(bytes);
        // Overwritten before it is released, because freed memory may still hold the old bytes and
        // let a dangling view pass by luck. If the value shares the buffer, fill() detaches first
        // and leaves the original to the value.
        bytes.fill('\0');
    }
    EXPECT_EQ(value.toData().toByteArray(), QByteArray::fromHex("010203"));
}

// Messages of the failed read, caught while the test runs.
QStringList capturedWarnings;

// Qt takes a plain function pointer here, so the messages go to a namespace-level list and not to
// a captured variable. Messages of other types are dropped while this handler is installed.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) {
        capturedWarnings.append(message);
    }
}

TEST(BinaryPlistReader, FailureWritesOneDiagnosticLine) {
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    // EXPECT and not ASSERT until the old handler is back: an early return would leave this one
    // installed for later tests. The good read must add no line, so the count below covers both
    // reads.
    EXPECT_NO_THROW(readBinaryPlist(bplist({"09"})));
    EXPECT_THROW(readBinaryPlist(bplist({"00"})), PropertyListReadStreamException);
    qInstallMessageHandler(previous);
    ASSERT_EQ(capturedWarnings.size(), 1);
    EXPECT_EQ(capturedWarnings.at(0).toStdString(),
              "PropertyListReadStreamException: Unsupported operation: Unsupported objectInfo 0");
    EXPECT_FALSE(capturedWarnings.at(0).contains(QLatin1Char('\n')));
}

TEST(BinaryPlistReader, ExceptionCarriesItsCause) {
    try {
        // Five bytes are too few for the header, so the cause is a RangeError and not the
        // unsupported format that a longer XML text gives: length is checked before the magic.
        // causeText leaves out the exception's own name, which text puts in front.
        readBinaryPlist("<?xml");
        FAIL() << "no failure";
    } catch (const PropertyListReadStreamException& e) {
        EXPECT_EQ(e.causeText().toStdString(),
                  "RangeError: input of 5 bytes is shorter than the 8-byte header");
        EXPECT_EQ(errorText(e), e.text());
    }
}

} // namespace
