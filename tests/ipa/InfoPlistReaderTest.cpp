/*
 * Checks how an app's Info.plist is found inside an IPA, read and judged. A Python script writes
 * the sample archives once into a temporary directory that the fixture tests share, and fixture()
 * turns a file name into its path there. The tests then walk tables of archives: good ones must
 * yield exact facts, bad ones a known error text with no descriptor left on the file. Further
 * tests read the whole dictionary, where rules on its values do not apply, and try the two version
 * functions on plain strings without an archive.
 */
#include "core/ipa/InfoPlistReader.h"
#include "core/i18n/Translations.h"
#include "core/plist/BinaryPlistReader.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::runPythonScript;

namespace {

// The directory is static because the suite set-up runs once, before the first test and without a
// test object. The tests only read the archives, so they may run in any order.
class IpaFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        runPythonScript(QStringLiteral("ipa/make_ipa_fixtures.py"), {dir_->path()});
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Deleting the QTemporaryDir also removes the archives on disk. Clearing the pointer keeps
        // a stale address out of reach when the suite is run again in the same process.
        dir_ = nullptr;
    }
    static QString fixture(const char* name) { return dir_->filePath(QString::fromLatin1(name)); }

    // True when this process still holds a descriptor on the file.
    static bool heldOpen(const QString& path) {
        // Links are resolved first, because the kernel shows the real path of an open file. For a
        // file that does not exist the result is empty.
        const QString target = QFileInfo(path).canonicalFilePath();
        // Linux shows each open descriptor of the process as a symbolic link here. Without such a
        // directory the listing is empty and the answer is false.
        const QDir fds(QStringLiteral("/proc/self/fd"));
        // System adds what Files alone leaves out, such as links whose target is a pipe, a socket
        // or a device.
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

// Turns a failed read into its text, so that a table can compare it. The text for a successful
// read begins like none of the expected ones, so an archive that is wrongly accepted fails its row
// and shows why.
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
        const char* build;
    };
    const Case cases[] = {
        {"good.ipa", "com.example.demo", "42"},
        {"zip64.ipa", "com.example.demo", "42"},
        // XML lists are read as binary ones are, Apple's DOCTYPE included.
        {"xml.ipa", "com.example.demo", "42"},
        {"xml-apple-doctype.ipa", "com.example.demo", "1.0.3"},
        // An extension's Info.plist is not the app's; names are matched exactly, so neither is a
        // ".orig" copy listed first.
        {"plugin-first.ipa", "com.example.demo", "42"},
        {"orig-first.ipa", "com.example.demo", "42"},
        {"empty-identifier.ipa", "", "42"},
        // CFBundleVersion is one to three period-separated non-negative integers, kept as written.
        {"version-dotted.ipa", "com.example.demo", "1.0"},
        {"version-three.ipa", "com.example.demo", "1.0.3"},
        {"version-huge.ipa", "com.example.demo", "9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const IpaFacts facts = readIpaFacts(fixture(c.file));
        // An empty identifier is a value and passes here; only a missing key is a failure, as
        // no-identifier.ipa shows in the next test.
        EXPECT_EQ(facts.bundleId, QString::fromUtf8(c.bundleId));
        EXPECT_EQ(facts.versionName, QStringLiteral("1.2.3"));
        // Compared as text: 9223372036854775808 is one more than the largest std::int64_t and
        // still has to come back digit for digit.
        EXPECT_EQ(facts.buildVersion, QString::fromUtf8(c.build));
        EXPECT_EQ(facts.infoPlistMember, QStringLiteral("Payload/App.app/Info.plist"));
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
        {"no-payload.ipa", "The archive holds no Payload/<name>.app folder"},
        {"backslash.ipa", "The archive's member names are written with backslashes (such as "
                          "Payload\\App.app\\Info.plist)"},
        {"empty-plist.ipa", "Exception: Info.plist is empty"},
        // A damaged binary list and a value of the wrong kind keep the readers' own words.
        {"corrupt-binary.ipa", "PropertyListReadStreamException: "},
        {"array-root.ipa", "TypeError: "},
        {"identifier-int.ipa", "TypeError: "},
        {"xml-entities.ipa",
         "PropertyListReadStreamException: XML property list: the document declares its own "
         "DTD subset or entities"},
        {"no-identifier.ipa", "Payload/App.app/Info.plist lacks CFBundleIdentifier"},
        {"short-version-missing.ipa",
         "Payload/App.app/Info.plist lacks CFBundleShortVersionString, which App "
         "Store Connect requires (ITMS-90057)"},
        {"version-spaces.ipa",
         "CFBundleVersion \" 42 \" in Payload/App.app/Info.plist is not in Apple's format "
         "(ITMS-90058): one to three period-separated non-negative integers"},
        {"version-hex.ipa",
         "CFBundleVersion \"0x1F\" in Payload/App.app/Info.plist is not in Apple's format"},
        {"version-negative.ipa",
         "CFBundleVersion \"-3\" in Payload/App.app/Info.plist is not in Apple's format"},
        {"version-four.ipa",
         "CFBundleVersion \"1.0.3.4\" in Payload/App.app/Info.plist is not in Apple's format"},
        {"version-empty.ipa", "CFBundleVersion \"\" in Payload/App.app/Info.plist is not in Apple's format"},
        {"version-letters.ipa",
         "CFBundleVersion \"1.0b3\" in Payload/App.app/Info.plist is not in Apple's format"},
        {"bad-crc.ipa", "ZipException: Info.plist entry is damaged"},
        {"size-understated.ipa", "ZipException: Info.plist entry does not match its declared size"},
        {"size-huge.ipa", "ZipException: Info.plist entry declares 2147483632 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = fixture(c.file);
        const QString text = factsFailure(path);
        // Only the start is compared, so rows such as "TypeError: " leave the reader's own details
        // open.
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.textStart))) << text.toStdString();
        // By now the exception has been caught in factsFailure(), so unwinding alone must have
        // closed the archive.
        EXPECT_FALSE(heldOpen(path));
    }
}

TEST_F(IpaFixtures, ReadsTheWholeDictionaryInFileOrder) {
    const PlistDict dict = readInfoPlistDictionary(fixture("good.ipa"));
    QStringList keys;
    for (const auto& [key, value] : dict) {
        keys << key;
    }
    // The list is compared in order, so a dictionary that sorts its keys would fail:
    // CFBundleIdentifier would then come before CFBundleName.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("CFBundleName"), QStringLiteral("CFBundleIdentifier"),
                                 QStringLiteral("CFBundleShortVersionString"),
                                 QStringLiteral("CFBundleVersion"), QStringLiteral("UIDeviceFamily")}));
    EXPECT_EQ(dict.find(QStringLiteral("UIDeviceFamily"))->toArray().size(), 2u);

    // The same dictionary whichever form the file has.
    EXPECT_EQ(readInfoPlistDictionary(fixture("xml.ipa")), dict);
    // The whole dictionary is read even where the facts would fail.
    EXPECT_EQ(readInfoPlistDictionary(fixture("version-letters.ipa"))
                  .find(QStringLiteral("CFBundleVersion"))
                  ->toString(),
              QStringLiteral("1.0b3"));
}

// Refusals of the archive are written in the language of the translations passed in, while
// failures inside the plist are told apart by exception type.
TEST_F(IpaFixtures, DictionaryReadFailures) {
    const Translations chinese(QStringLiteral("support@example.com"),
                               Locale{QStringLiteral("zh"), QStringLiteral("CN")}, nullptr);
    try {
        readInfoPlistDictionary(fixture("no-payload.ipa"), &chinese);
        // ADD_FAILURE records the failure and goes on, so the three checks below still run.
        ADD_FAILURE() << "no failure";
    } catch (const IpaRefusal& e) {
        EXPECT_TRUE(e.text().startsWith(QString::fromUtf8("压缩包中没有 Payload/<名称>.app 文件夹")))
            << e.text().toStdString();
    }
    EXPECT_THROW(readInfoPlistDictionary(fixture("empty-plist.ipa")), GeneralError);
    EXPECT_THROW(readInfoPlistDictionary(fixture("corrupt-binary.ipa")), PropertyListReadStreamException);
    EXPECT_THROW(readInfoPlistDictionary(fixture("array-root.ipa")), TypeMismatchError);
}

// The two functions answer separate questions: whether the text has the permitted form, and
// whether it is one integer that fits std::int64_t. "1.0" has the form but no integer, and "007"
// has the form and gives 7.
TEST(BuildVersion, AppleFormatAndTheIntegerScriptsRead) {
    struct Case {
        const char* text;
        bool apple;
        std::optional<std::int64_t> integer;
    };
    // The pair around 9223372036854775807 pins the upper limit: one more keeps the form and loses
    // the integer. The last row uses Arabic-Indic digits, which Unicode counts as digits but which
    // must be refused here.
    const Case cases[] = {
        {"42", true, 42},
        {"0", true, 0},
        {"007", true, 7},
        {"20130712", true, 20130712},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", true, std::nullopt},
        {"1.0", true, std::nullopt},
        {"1.0.3", true, std::nullopt},
        {"", false, std::nullopt},
        {" 42", false, std::nullopt},
        {"+7", false, std::nullopt},
        {"-3", false, std::nullopt},
        {"0x10", false, std::nullopt},
        {"1.", false, std::nullopt},
        {".1", false, std::nullopt},
        {"1..2", false, std::nullopt},
        {"1.0.3.4", false, std::nullopt},
        {"1.0b3", false, std::nullopt},
        {"١٢", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(isAppleVersion(text), c.apple) << c.text;
        // Comparing the optionals tells "0", which gives 0, from "", which gives no number at all.
        EXPECT_EQ(integerBuildNumber(text), c.integer) << c.text;
    }
}
