// Cross-checks against Python's plistlib, an independent implementation of both formats.
#include "PlistFixtures.h"

#include "core/plist/BinaryPlistReader.h"
#include "core/plist/XmlPlistWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using plist_fixtures::typedTree;
using testing_support::runPython;

namespace {

// Writes binary lists with plistlib (keys in insertion order) and prints, one JSON line per case,
// the list and the tree the reader must return: integers of 16 bytes keep their low 64 bits, dates
// lose the fraction of their seconds (cut toward zero).
const char* const writeBinaryLists = R"PY(
import base64, datetime, json, math, plistlib, random

def wrap64(v):
    return ((v + 2**63) % 2**64) - 2**63

def expected(v):
    if isinstance(v, bool):
        return typed(v)
    if isinstance(v, int):
        return ["int", str(wrap64(v))]
    if isinstance(v, datetime.datetime):
        seconds = math.trunc((v - datetime.datetime(2001, 1, 1)).total_seconds())
        return ["date", (seconds + 978307200) * 1000000]
    if isinstance(v, list):
        return ["array", [expected(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", [[k, expected(x)] for k, x in v.items()]]
    return typed(v)

rng = random.Random(20261215)
CHARS = "abcXYZ019 .-_&<>\"'\t\n\r\x01éß中文😀🎉"

def text():
    return "".join(rng.choice(CHARS) for _ in range(rng.choice([0, 1, 3, 14, 15, 16, 40])))

def scalar():
    kind = rng.randrange(7)
    if kind == 0:
        return rng.random() < 0.5
    if kind == 1:
        return rng.choice([0, 1, -1, 255, 256, 65535, 65536, 2**31, 2**32 - 1, 2**32, 2**62, 2**63 - 1, -2**63,
                           rng.randrange(-2**63, 2**63), rng.randrange(2**63, 2**64)])
    if kind == 2:
        return rng.choice([0.5, -1.25, 1e-300, 1e300, rng.uniform(-1e9, 1e9), float("inf"), float("nan")])
    if kind == 3:
        return text()
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 15, 16, 300])))
    if kind == 5:
        return datetime.datetime(1901, 1, 1) + datetime.timedelta(microseconds=rng.randrange(0, 2**62 // 1000))
    return rng.choice(["com.example.app", "1.0", "42"])

def tree(depth):
    if depth == 0 or rng.random() < 0.3:
        return scalar()
    if rng.random() < 0.5:
        return [tree(depth - 1) for _ in range(rng.choice([0, 1, 2, 14, 15, 16, 20]))]
    return {text(): tree(depth - 1) for _ in range(rng.choice([0, 1, 2, 5, 15, 16]))}

info_plist = {
    "CFBundleIdentifier": "com.example.brenlow",
    "CFBundleShortVersionString": "2.4.1",
    "CFBundleVersion": "317",
    "CFBundleDisplayName": "Brenlow 示例",
    "UIRequiredDeviceCapabilities": ["arm64"],
    "LSRequiresIPhoneOS": True,
    "MinimumOSVersion": "15.0",
    "CFBundleIcons": {"CFBundlePrimaryIcon": {"CFBundleIconFiles": ["AppIcon60x60"], "CFBundleIconName": "AppIcon"}},
    "UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft"],
    "DTPlatformBuild": "21C52",
    "BuildMachineOSBuild": "23C71",
    "UIDeviceFamily": [1, 2],
}
deep = True
for _ in range(100):
    deep = [deep]

cases = [
    ("InfoPlist", info_plist),
    ("Integers", [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -2**63, 2**63, 2**64 - 1]),
    ("Reals", [0.0, 1.5, -2.25, 0.1, 1e300, 5e-324, float("inf"), float("-inf"), float("nan")]),
    ("NegativeZero", -0.0),
    ("Strings", ["", "ascii", "é", "中文", "😀", "x" * 20, "ä" * 20, "&<>\"'", "\x00\x7f"]),
    ("Dates", [datetime.datetime(2001, 1, 1, 0, 0, 1, 900000), datetime.datetime(2000, 12, 31, 23, 59, 58, 100000),
               datetime.datetime(1970, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59),
               datetime.datetime(1, 1, 1)]),
    ("Data", [b"", b"\x00\xff", bytes(range(256))]),
    ("SharedObjects", {"a": "same", "b": "same", "c": ["same", "same"], "d": ["same", "same"]}),
    ("KeysInInsertionOrder", {"zeta": 1, "alpha": 2, "Mid": 3, "beta": 4}),
    ("WideReferences", list(range(70000))),
    ("DeepNesting", deep),
] + [("Random%d" % i, tree(3)) for i in range(120)]

for name, value in cases:
    data = plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)
    print(json.dumps({"name": name, "bplist": base64.b64encode(data).decode(), "expected": expected(value)}))
)PY";

// pythonTyped goes in front because writeBinaryLists calls typed without defining it. The expected
// tree comes from Python's own value and not from the bytes: 2**64 - 1, which plistlib stores in
// 16 bytes, becomes -1 in wrap64. The cases include a list of 70000 numbers, which needs
// references wider than two bytes, and 100 nested lists.
TEST(PlistCrossCheck, BinaryListsWrittenByPlistlibDecodeToTheSameValues) {
    const QByteArray output = runPython(QString::fromUtf8(plist_fixtures::pythonTyped) + writeBinaryLists);
    // json.dumps escapes line feeds inside strings, so a case keeps to one line. Without trimmed()
    // the final line feed would add an empty piece.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    // Eleven named cases and 120 random ones, so that a script that printed too few cannot pass.
    // The number has to follow the script's case list.
    ASSERT_EQ(lines.size(), 131);
    for (const QByteArray& line : lines) {
        const Json c = Json::parse(line.toStdString());
        const std::string name = c.at("name");
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(c.at("bplist")));
        // Caught inside the loop so that one unreadable list is reported by name and the rest are
        // still checked.
        try {
            const PlistValue value = readBinaryPlist(bytes);
            // Compared as text, which also works for lists that hold NaN, a value unequal to
            // itself.
            EXPECT_EQ(typedTree(value).dump(), c.at("expected").dump()) << name;
        } catch (const PropertyListReadStreamException& e) {
            ADD_FAILURE() << name << ": " << e.text().toStdString();
        }
    }
}

// Reads every XML document of a JSON list with plistlib and prints the trees it sees, together
// with the tree the writer promises, derived here from the raw tree: null as an empty string, a
// date as its UTC text and data as base64.
const char* const readXmlLists = R"PY(
import base64, datetime, json, plistlib, sys

def promised(raw):
    kind = raw[0]
    if kind == "null":
        return ["str", ""]
    if kind == "date":
        d = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=raw[1])
        fraction = "%03d" % (d.microsecond // 1000) + ("%03d" % (d.microsecond % 1000) if d.microsecond % 1000 else "")
        return ["str", "%04d-%02d-%02d %02d:%02d:%02d.%sZ" % (d.year, d.month, d.day, d.hour, d.minute, d.second, fraction)]
    if kind == "data":
        return ["str", base64.b64encode(bytes.fromhex(raw[1])).decode()]
    if kind == "array":
        return ["array", [promised(x) for x in raw[1]]]
    if kind == "dict":
        return ["dict", [[k, promised(v)] for k, v in raw[1]]]
    return raw

result = []
for case in json.load(sys.stdin):
    parsed = typed(plistlib.loads(case["xml"].encode("utf-8")))
    result.append({"parsed": parsed, "promised": promised(case["raw"])})
print(json.dumps(result))
)PY";

// Random trees of every kind, with texts that XML can carry (no C0 controls other than tab and line
// feed: XML 1.0 has no way to write them, and a carriage return reads back as a line feed).
class TreeMaker {
public:
    PlistValue tree(int depth) {
        // depth bounds the recursion: at 0 the result is a scalar, and above that three draws in
        // ten end early too. A call with 3 therefore puts at most three containers inside one
        // another.
        if (depth == 0 || pick(10) < 3) {
            return scalar();
        }
        const int counts[] = {0, 1, 2, 15, 16};
        const int count = counts[pick(5)];
        if (pick(2) == 0) {
            PlistArray elements;
            for (int i = 0; i < count; ++i) {
                elements.push_back(tree(depth - 1));
            }
            return PlistValue(std::move(elements));
        }
        PlistDict entries;
        for (int i = 0; i < count; ++i) {
            // Drawn keys can repeat, for instance as empty texts, so count is an upper bound for
            // the distinct keys. C++ leaves open which of the two arguments is evaluated first, so
            // another compiler may build other trees from the same seed.
            entries.set(text(), tree(depth - 1));
        }
        return PlistValue(std::move(entries));
    }

private:
    // Gives 0 to n - 1. n must be at least 1, since the distribution needs a range that is not
    // empty.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QString text() {
        static const QString chars = QString::fromUtf8("abcXYZ019 .-_&<>\"'\t\néß中文😀");
        QString result;
        const int length = pick(20);
        for (int i = 0; i < length; ++i) {
            const QChar c = chars.at(pick(static_cast<int>(chars.size())));
            // chars is indexed by UTF-16 unit and the emoji takes two, so a draw can hit either
            // half. The whole character is added in both cases: an unpaired surrogate has no valid
            // UTF-8 form and could not travel in the JSON or the XML.
            if (c.isSurrogate()) {
                result += QString::fromUtf8("😀");
            } else {
                result += c;
            }
        }
        return result;
    }

    PlistValue scalar() {
        switch (pick(9)) {
        case 0:
            return PlistValue(pick(2) == 0);
        case 1:
            return PlistValue(static_cast<std::int64_t>(random_()));
        case 2:
            // Any 64-bit pattern can come up, among them subnormals, infinities and NaN. As the
            // exponent is random too, few of these have an everyday size, which the next case
            // supplies.
            return PlistValue(std::bit_cast<double>(random_()));
        case 3:
            return PlistValue(std::uniform_real_distribution<double>(-1e6, 1e6)(random_));
        case 4:
            return PlistValue(text());
        case 5: {
            QByteArray bytes;
            // pick runs once, for the start value, so the length is 0 to 39 bytes.
            for (int i = pick(40); i > 0; --i) {
                bytes.append(static_cast<char>(pick(256)));
            }
            return PlistValue(PlistData(bytes));
        }
        case 6: {
            // 0001-01-01 to 9999-12-31, the years that Python's datetime covers.
            constexpr std::int64_t first = -62135596800'000'000;
            constexpr std::int64_t last = 253402300799'999'999;
            const std::int64_t micros = std::uniform_int_distribution<std::int64_t>(first, last)(random_);
            // About half of the dates lose their fraction, so that whole seconds are written too:
            // 1'500'000 becomes 1'000'000 and -1'500'000 becomes -1'000'000. Division cuts toward
            // zero and first is itself a whole second, so the result stays in range.
            return PlistValue(PlistDate{pick(2) == 0 ? micros : micros / 1'000'000 * 1'000'000});
        }
        case 7:
            return PlistValue();
        default:
            // Random bit patterns give NaN about once in 2000 draws, so it has a case of its own.
            return PlistValue(std::numeric_limits<double>::quiet_NaN());
        }
    }

    // The fixed seed repeats the same trees from run to run, so a failing tree number can be
    // looked up again. The C++ standard sets the engine's sequence but not how the distributions
    // use it, so another standard library may give other trees.
    std::mt19937_64 random_{20261215};
};

// Each tree goes to Python twice, as the writer's XML and as its typed form. plistlib parses the
// first and promised() converts the second, so an error in the writer shows as a difference
// between them and is not repeated in the expectation.
TEST(PlistCrossCheck, XmlFromTheWriterReadsBackWithPlistlib) {
    std::vector<PlistValue> trees;
    PlistDict infoPlist;
    infoPlist.set(QStringLiteral("CFBundleIdentifier"), PlistValue("com.example.brenlow"));
    infoPlist.set(QStringLiteral("CFBundleVersion"), PlistValue("317"));
    // The key holds characters that XML has to escape. The date has microseconds, so its text ends
    // in 01.123456Z; whole milliseconds would print three digits, and a whole second .000.
    infoPlist.set(QStringLiteral("Build & <Date>"), PlistValue(PlistDate{978307201'123'456}));
    // These eight bytes must come back as the text iVBORw0KGgo=, a string and not data.
    infoPlist.set(QStringLiteral("Icon"), PlistValue(PlistData(QByteArray("\x89PNG\r\n\x1a\n", 8))));
    infoPlist.set(QStringLiteral("Nothing"), PlistValue());
    // The zero must keep its sign. The other three take the exponent form, as 1e+21, 1e-7 and
    // 5e-324.
    infoPlist.set(QStringLiteral("Specials"), PlistValue(PlistArray{PlistValue(-0.0), PlistValue(1e21),
                                                                    PlistValue(1e-7), PlistValue(5e-324)}));
    trees.emplace_back(std::move(infoPlist));
    TreeMaker maker;
    for (int i = 0; i < 150; ++i) {
        trees.push_back(maker.tree(3));
    }

    // Sent as one list, so a single script run serves all 151 trees and results[i] belongs to
    // trees[i].
    Json input = Json::array();
    for (const PlistValue& tree : trees) {
        Json c = Json::object();
        c["xml"] = toXmlPlist(tree).toStdString();
        c["raw"] = typedTree(tree);
        input.push_back(std::move(c));
    }
    const QByteArray output = runPython(QString::fromUtf8(plist_fixtures::pythonTyped) + readXmlLists, {},
                                        QByteArray::fromStdString(input.dump()));
    const Json results = Json::parse(output.toStdString());
    ASSERT_EQ(results.size(), trees.size());
    for (std::size_t i = 0; i < trees.size(); ++i) {
        EXPECT_EQ(results[i].at("parsed").dump(), results[i].at("promised").dump()) << "tree " << i;
        // The promise computed by Python must also be what the writer meant to write.
        EXPECT_EQ(results[i].at("parsed").dump(), typedTree(trees[i], true).dump()) << "tree " << i;
    }
}

// Python's repr gives the shortest digits that read back to the same double; laid out with the
// writer's rules it must give the writer's text.
const char* const realTexts = R"PY(
import json, math, struct, sys
from decimal import Decimal

def text(v):
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    if v == 0:
        return "-0.0" if math.copysign(1, v) < 0 else "0.0"
    sign = "-" if v < 0 else ""
    t = Decimal(repr(abs(v))).as_tuple()
    point = len(t.digits) + t.exponent
    digits = "".join(map(str, t.digits)).rstrip("0")
    k = len(digits)
    if k <= point <= 21:
        return sign + digits + "0" * (point - k) + ".0"
    if 0 < point <= 21:
        return sign + digits[:point] + "." + digits[point:]
    if -6 < point <= 0:
        return sign + "0." + "0" * -point + digits
    e = point - 1
    return sign + digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if e >= 0 else "-") + str(abs(e))

bits = json.load(sys.stdin)
print(json.dumps([text(struct.unpack("<d", struct.pack("<Q", int(b)))[0]) for b in bits]))
)PY";

TEST(PlistCrossCheck, RealTextsAreShortestRoundTripDigits) {
    // The first four sit on the borders between layouts. 9.999999999999999e20 has 21 digits before
    // its point and is written out in full, while 1e21 would need 22 and becomes 1e+21. At the
    // small end 1e-6 is still 0.000001, but 9.99999999999999e-7 keeps its exponent.
    std::vector<double> values = {1e21,
                                  9.999999999999999e20,
                                  1e-6,
                                  9.99999999999999e-7,
                                  1e-7,
                                  0.1,
                                  0.3,
                                  2.0 / 3,
                                  100.0,
                                  1e15,
                                  1e16,
                                  1e17,
                                  123e18,
                                  4.35,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  std::numeric_limits<double>::max()};
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 3000; ++i) {
        values.push_back(std::bit_cast<double>(random()));
        // Runs from about 1e-24 to 1e24, so values fall on both sides of the layout borders, which
        // random bit patterns rarely come near.
        values.push_back(std::ldexp(std::uniform_real_distribution<double>(1, 2)(random),
                                    std::uniform_int_distribution<int>(-80, 80)(random)));
        // Values with at most three decimals, such as 1234.567: a formatter that printed 17 digits
        // would still round-trip but fail here.
        values.push_back(std::round(std::uniform_real_distribution<double>(-1e7, 1e7)(random)) / 1000);
    }
    Json bits = Json::array();
    for (const double value : values) {
        // The bits travel as decimal integers in strings. JSON has no NaN or infinity, and sending
        // the real itself would bring another formatter into the comparison.
        bits.push_back(std::to_string(std::bit_cast<std::uint64_t>(value)));
    }
    const Json expected =
        Json::parse(runPython(realTexts, {}, QByteArray::fromStdString(bits.dump())).toStdString());
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // hexfloat shows the exact double, since its decimal text is what is in dispute.
        EXPECT_EQ(realText(values[i]).toStdString(), expected[i].get<std::string>())
            << std::hexfloat << values[i];
    }
}

} // namespace
