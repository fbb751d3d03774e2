// The XML reader has the binary reader's bounds and reads what plistlib writes to the same values.
#include "core/plist/XmlPlistReader.h"
#include "core/plist/BinaryPlistReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::runPython;

namespace {

// plistlib's XML and binary forms of one Info.plist as Xcode, React Native and Cordova write it, and
// a string inside as many nested arrays as given, one base64 line each: xml, binary, deep xml, deep
// binary.
const char* const writeBoth = R"PY(
import base64, datetime, plistlib, sys
sys.setrecursionlimit(10000)  # plistlib writes nested arrays recursively
info = {"CFBundleIdentifier": "com.example.demo", "CFBundleVersion": "1.0.0", "CFBundleShortVersionString": "1.0",
        "CFBundleIcons": {"CFBundlePrimaryIcon": {"CFBundleIconName": "AppIcon", "CFBundleIconFiles": ["A60"]}},
        "UIDeviceFamily": [1, 2], "LSRequiresIPhoneOS": True, "Ratio": 0.25, "Big": -9007199254740993,
        "Blob": b"\x00\xff\x10", "Name": "示例 & <app>", "Made": datetime.datetime(2026, 12, 18, 6, 0, 0)}
depth = int(sys.argv[1])
deep = "leaf"
for _ in range(depth):
    deep = [deep]
for value in (info, deep):
    for fmt in (plistlib.FMT_XML, plistlib.FMT_BINARY):
        print(base64.b64encode(plistlib.dumps(value, fmt=fmt, sort_keys=False)).decode())
)PY";

QList<QByteArray> lists(int depth) {
    QList<QByteArray> decoded;
    for (const QByteArray& line :
         runPython(QString::fromUtf8(writeBoth), {QString::number(depth)}).trimmed().split('\n')) {
        decoded.append(QByteArray::fromBase64(line));
    }
    return decoded;
}

QString failure(const QByteArray& bytes) {
    try {
        readAnyPlist(bytes);
    } catch (const PropertyListReadStreamException& e) {
        return e.text();
    }
    return QStringLiteral("(read)");
}

} // namespace

TEST(XmlPlistReader, ReadsWhatPlistlibWritesToTheValuesOfItsBinaryTwin) {
    const QList<QByteArray> written = lists(kMaxPlistDepth);
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(readXmlPlist(written[0]), readBinaryPlist(written[1]));
    EXPECT_EQ(readAnyPlist(written[0]), readAnyPlist(written[1]));
    // Both forms are read at the deepest nesting the bounds allow.
    EXPECT_EQ(readXmlPlist(written[2]), readBinaryPlist(written[3]));
}

TEST(XmlPlistReader, BothFormsRefuseTheSameDepth) {
    const QList<QByteArray> written = lists(kMaxPlistDepth + 1);
    ASSERT_EQ(written.size(), 4);
    EXPECT_TRUE(failure(written[2]).contains(QStringLiteral("deeper than 512 levels")))
        << failure(written[2]).toStdString();
    EXPECT_TRUE(failure(written[3]).contains(QStringLiteral("deeper than 512 levels")))
        << failure(written[3]).toStdString();
}

// Apple's property lists name its public DTD and never declare their own: a document that does is
// refused before any entity is expanded, however few bytes it has.
TEST(XmlPlistReader, RefusesDocumentsThatDeclareTheirOwnDtdOrEntities) {
    const char* apple =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict><key>a</key><string>x &amp; y</string></dict></plist>\n";
    EXPECT_EQ(readXmlPlist(apple).toDict().find(QStringLiteral("a"))->toString(), QStringLiteral("x & y"));
    const char* refused[] = {
        "<!DOCTYPE plist [ <!ENTITY a \"aaaa\"> ]><plist><string>&a;</string></plist>",
        "<!DOCTYPE plist [ <!ENTITY a \"aa\"> <!ENTITY b \"&a;&a;&a;&a;\"> "
        "]><plist><string>&b;&b;</string></plist>",
        "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]><plist><true/></plist>",
        "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\" [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> "
        "]><plist><string>&x;</string></plist>",
    };
    for (const char* document : refused) {
        EXPECT_TRUE(failure(document).startsWith(QStringLiteral(
            "PropertyListReadStreamException: XML property list: the document declares its own DTD "
            "subset or entities")))
            << document << " " << failure(document).toStdString();
    }
    // An entity no one declared is an error of the XML itself, never an expansion.
    EXPECT_TRUE(failure("<plist><string>&undeclared;</string></plist>")
                    .startsWith(QStringLiteral("PropertyListReadStreamException: XML property list: ")));
}

// What is no XML goes to the binary reader, whose words for a foreign file users already know.
TEST(XmlPlistReader, AnythingElseKeepsTheBinaryReadersMessage) {
    EXPECT_EQ(
        failure("not a property list at all"),
        QStringLiteral("PropertyListReadStreamException: Unsupported operation: File is not binary plist or "
                       "supported version"));
    EXPECT_TRUE(failure(QByteArray("bplist00") + QByteArray(40, '\xff'))
                    .startsWith(QStringLiteral("PropertyListReadStreamException: ")));
}
