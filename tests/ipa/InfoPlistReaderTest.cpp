#include "core/ipa/InfoPlistReader.h"
#include "core/plist/BinaryPlistReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::runPythonScript;

namespace {

class IpaFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        runPythonScript(QStringLiteral("ipa/make_ipa_fixtures.py"), {dir_->path()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static QString fixture(const char* name) { return dir_->filePath(QString::fromLatin1(name)); }

    // True when this process still holds a descriptor on the file.
    static bool heldOpen(const QString& path) {
        const QString target = QFileInfo(path).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
            if (fd.symLinkTarget() == target) {
                return true;
            }
        }
        return false;
    }

    static QTemporaryDir* dir_;
};
QTemporaryDir* IpaFixtures::dir_ = nullptr;

QString factsFailure(const QString& path) {
    try {
        readIpaFacts(path);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST_F(IpaFixtures, ReadsTheFactsOfTheApplicationBundle) {
    struct Case {
        const char* file;
        const char* bundleId;
        std::int64_t build;
    };
    const Case cases[] = {
        {"good.ipa", "com.example.demo", 42},
        {"zip64.ipa", "com.example.demo", 42},
        // An extension's Info.plist does not match; the app's own does, wherever it stands.
        {"plugin-first.ipa", "com.example.demo", 42},
        // The name pattern is not anchored at the end, so an earlier ".orig" entry wins.
        {"orig-first.ipa", "com.example.orig", 42},
        {"backslash.ipa", "com.example.demo", 42},
        {"empty-identifier.ipa", "", 42},
        {"version-spaces.ipa", "com.example.demo", 42},
        {"version-hex.ipa", "com.example.demo", 31},
        {"version-negative.ipa", "com.example.demo", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const IpaFacts facts = readIpaFacts(fixture(c.file));
        EXPECT_EQ(facts.bundleId, QString::fromUtf8(c.bundleId));
        EXPECT_EQ(facts.versionName, QStringLiteral("1.2.3"));
        EXPECT_EQ(facts.buildNumber, c.build);
    }
}

TEST_F(IpaFixtures, ReportsEachFailureWithItsTextAndReleasesTheFile) {
    struct Case {
        const char* file;
        const char* textStart;
    };
    const Case cases[] = {
        {"missing.ipa", "FileSystemException: Cannot open file"},
        {"not-a-zip.ipa", "ZipException: Not a zip archive"},
        {"no-payload.ipa", "Exception: Info.plist not found in IPA"},
        {"empty-plist.ipa", "Exception: Info.plist is empty"},
        {"xml.ipa", "PropertyListReadStreamException: Unsupported operation: File is not binary plist or "
                    "supported version"},
        {"array-root.ipa", "TypeError: "},
        {"identifier-int.ipa", "TypeError: "},
        {"no-identifier.ipa", "Exception: Bundle info not found in Info.plist"},
        {"version-dotted.ipa", "FormatException: Invalid integer: \"1.0\""},
        {"version-three.ipa", "FormatException: Invalid integer: \"1.0.3\""},
        {"version-huge.ipa", "FormatException: "},
        {"bad-crc.ipa", "ZipException: Info.plist entry is damaged"},
        {"size-understated.ipa", "ZipException: Info.plist entry does not match its declared size"},
        {"size-huge.ipa", "ZipException: Info.plist entry declares 2147483632 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = fixture(c.file);
        const QString text = factsFailure(path);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.textStart))) << text.toStdString();
        EXPECT_FALSE(heldOpen(path));
    }
}

TEST_F(IpaFixtures, ReadsTheWholeDictionaryInFileOrder) {
    const PlistDict dict = readInfoPlistDictionary(fixture("good.ipa"), QStringLiteral("no plist"));
    QStringList keys;
    for (const auto& [key, value] : dict) {
        keys << key;
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("CFBundleName"), QStringLiteral("CFBundleIdentifier"),
                                 QStringLiteral("CFBundleShortVersionString"),
                                 QStringLiteral("CFBundleVersion"), QStringLiteral("UIDeviceFamily")}));
    EXPECT_EQ(dict.find(QStringLiteral("UIDeviceFamily"))->toArray().size(), 2u);

    // The whole dictionary is read even where the facts would fail.
    EXPECT_EQ(readInfoPlistDictionary(fixture("version-three.ipa"), QString())
                  .find(QStringLiteral("CFBundleVersion"))
                  ->toString(),
              QStringLiteral("1.0.3"));
}

TEST_F(IpaFixtures, DictionaryReadFailures) {
    try {
        readInfoPlistDictionary(fixture("no-payload.ipa"), QStringLiteral("IPA 中未找到 Info.plist"));
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("IPA 中未找到 Info.plist"));
    }
    // No emptiness check here: the reader itself refuses empty content.
    EXPECT_THROW(readInfoPlistDictionary(fixture("empty-plist.ipa"), QString()),
                 PropertyListReadStreamException);
    EXPECT_THROW(readInfoPlistDictionary(fixture("array-root.ipa"), QString()), TypeMismatchError);
}

TEST(BuildNumber, ParsesWholeNumbersOnly) {
    const std::pair<const char*, std::int64_t> good[] = {
        {"42", 42},
        {"  42\t", 42},
        {"+7", 7},
        {"-0", 0},
        {"0X10", 16},
        {"-0x10", -16},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [text, value] : good) {
        EXPECT_EQ(parseBuildNumber(QString::fromLatin1(text)), value) << text;
    }
    for (const char* bad : {"", " ", "1.0", "1.0.3", "42a", "0x", "--1", "0x1G", "9223372036854775808",
                            "-9223372036854775809", "1 2", "١٢"}) {
        EXPECT_THROW(parseBuildNumber(QString::fromUtf8(bad)), FormatError) << bad;
    }
}
