// The metadata folder and JSON file read and checked on this machine: what is taken, and each problem
// with its locale and field, before anything is sent.

#include "core/release/ReleaseMetadata.h"
#include "core/i18n/Translations.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using testing_support::u;

namespace {

// Gives every test its own temporary folder, which Qt deletes with the fixture, and one catalogue
// handed to each read. The same read() serves the fixed examples and the table of faulty inputs.
class Metadata : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Writes files below the folder (name → bytes) and reads it back.
    MetadataReading read(const std::map<QString, QByteArray>& files) {
        // The folder is wiped and rebuilt on each call, so a second read in one test sees only the
        // files passed to it.
        const QString root = dir_.filePath(QStringLiteral("m"));
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        for (const auto& [name, bytes] : files) {
            const QString path = root + QLatin1Char('/') + name;
            // A name such as en-US/keywords.txt brings its locale folder along, and QFile does not
            // create missing folders. For review.json the path is the root itself, which mkpath
            // accepts as existing.
            QDir().mkpath(QFileInfo(path).path());
            // The QFile lives for one pass of the loop. Its destructor flushes and closes it, so
            // the bytes are on disk before the folder is read.
            QFile file(path);
            // EXPECT rather than ASSERT, because an ASSERT returns without a value and so cannot
            // be used in a function that returns a reading.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        return readReleaseMetadata(root, catalogue_);
    }

    QTemporaryDir dir_;
    Translations catalogue_{QStringLiteral("support@example.com"),
                            Locale{QStringLiteral("en"), QStringLiteral("US")}, nullptr};
};

// One faulty input and the finding it must cause. An empty locale stands for a finding outside the
// locale folders, such as one from review.json; an empty field stands for one that concerns no
// known field.
struct LocalCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::map<QString, QByteArray> files;
    const char* code;
    const char* locale;
    const char* field;
};

// Uses WithParamInterface because Metadata already derives from Test; TestWithParam would bring in
// a second Test base.
class LocalProblem : public Metadata, public ::testing::WithParamInterface<LocalCase> {};

} // namespace

TEST_F(Metadata, FolderAsEditorsOnEveryPlatformWriteIt) {
    // The review file carries just the variable's name, and the password is looked up while
    // reading, so the variable must be set first. It stays set for the rest of the process, which
    // is why the unset case uses another name.
    qputenv("BRENLOW_TEST_META_PASSWORD", "pw-1");
    // The Finder file is built with an explicit length of 8, since its first byte is zero and the
    // plain text constructor would stop there and write an empty file.
    const MetadataReading reading = read({
        // A Windows editor: byte-order mark and CRLF line ends; a Finder file beside it.
        {QStringLiteral("en-US/whats_new.txt"), QByteArray("\xEF\xBB\xBF  Line one\r\nLine two\r\n\r\n")},
        {QStringLiteral("en-US/.DS_Store"), QByteArray("\0\0\0\1Bud1", 8)},
        {QStringLiteral("en-US/keywords.txt"), QByteArray("a,b,c")},
        {QStringLiteral("zh-Hans/description.txt"), u("说明").toUtf8()},
        {QStringLiteral("zh-Hans/promotional_text.txt"), QByteArray("\n")},
        {QStringLiteral("review.json"),
         R"({"contactFirstName":" Ada ","contactPhone":"+44 20 7946 0000","contactEmail":"a@example.com",
             "demoAccountName":"r","demoAccountPasswordEnv":"BRENLOW_TEST_META_PASSWORD","demoAccountRequired":true})"},
    });
    EXPECT_TRUE(reading.error.isEmpty());
    ASSERT_TRUE(reading.findings.isEmpty()) << reading.findings.value(0).message.toStdString();
    // Stops the test before the indexing below. The folders are expected in the order en-US,
    // zh-Hans.
    ASSERT_EQ(reading.metadata.locales.size(), 2);
    EXPECT_EQ(reading.metadata.locales[0].locale, QStringLiteral("en-US"));
    // The mark, the two leading blanks and the trailing empty lines are gone, and the inner CRLF
    // has become a single line feed.
    EXPECT_EQ(*reading.metadata.locales[0].value("whatsNew"), QStringLiteral("Line one\nLine two"));
    // A null pointer means the field was not given, which differs from the pointer to an empty
    // text checked next.
    EXPECT_EQ(reading.metadata.locales[0].value("description"), nullptr); // no file: left as it is
    // An empty file clears the field.
    EXPECT_EQ(*reading.metadata.locales[1].value("promotionalText"), QString());
    ASSERT_TRUE(reading.metadata.review);
    EXPECT_EQ((*reading.metadata.review)["contactFirstName"], "Ada");
    // The password's value ends up among the review fields, while the name of its variable is kept
    // apart in passwordVariable.
    EXPECT_EQ((*reading.metadata.review)["demoAccountPassword"], "pw-1");
    EXPECT_EQ(reading.metadata.passwordVariable, QStringLiteral("BRENLOW_TEST_META_PASSWORD"));
}

// The keys are the folder's file names without .txt, and values are trimmed the same way: " Fixes
// " reads as "Fixes".
TEST_F(Metadata, JsonFileReadsLikeTheFolder) {
    const QString path = dir_.filePath(QStringLiteral("metadata.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(u(R"({"en-US": {"whats_new": " Fixes ", "support_url": "https://example.com"},
                     "ja": {"keywords": "アプリ"}, "review": {"notes": "none"}})")
                   .toUtf8());
    // The reader opens the path on its own, so buffered bytes must be written out before it runs.
    file.close();
    const MetadataReading reading = readReleaseMetadata(path, catalogue_);
    ASSERT_TRUE(reading.findings.isEmpty()) << reading.findings.value(0).message.toStdString();
    ASSERT_EQ(reading.metadata.locales.size(), 2);
    EXPECT_EQ(*reading.metadata.locales[0].value("whatsNew"), QStringLiteral("Fixes"));
    EXPECT_EQ(*reading.metadata.locales[1].value("keywords"), u("アプリ"));
    EXPECT_EQ((*reading.metadata.review)["notes"], "none");
}

TEST_F(Metadata, MissingPathIsAnError) {
    const MetadataReading reading = readReleaseMetadata(dir_.filePath(QStringLiteral("none")), catalogue_);
    EXPECT_FALSE(reading.error.isEmpty());
}

// Passes when at least one finding agrees in code, locale and field together; further findings
// from the same input are allowed.
TEST_P(LocalProblem, IsFoundWithItsLocaleAndField) {
    const MetadataReading reading = read(GetParam().files);
    // Collects each finding as code/locale/field: message, so a failure shows what was reported
    // instead.
    QStringList all;
    bool found = false;
    for (const ReleaseFinding& f : reading.findings) {
        all << f.code + QLatin1Char('/') + f.locale + QLatin1Char('/') + f.field + QStringLiteral(": ") +
                   f.message;
        found = found || (f.code == QLatin1String(GetParam().code) &&
                          f.locale == QString::fromUtf8(GetParam().locale) &&
                          f.field == QLatin1String(GetParam().field));
    }
    EXPECT_TRUE(found) << all.join(QLatin1Char('\n')).toStdString();
    // Every message names where the problem lies.
    for (const ReleaseFinding& f : reading.findings) {
        // Findings without a locale have nothing to name, and a misnamed folder is exempt from
        // this check.
        if (!f.locale.isEmpty() && f.code != QLatin1String("locale_invalid")) {
            EXPECT_TRUE(f.message.contains(f.locale)) << f.message.toStdString();
        }
    }
}

// 34 three-byte characters: 102 bytes of UTF-8 but 34 characters, over the keywords' 100 bytes.
const QByteArray kLongKeywords = QString(34, QChar(0x7D20)).toUtf8();

// The sizes sit just past a limit or tell bytes from characters: 1400 three-byte characters make
// 4200 bytes of notes, too long only when bytes are counted. In the NotUtf8 case the byte FC can
// never occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Metadata, LocalProblem,
    ::testing::Values(
        LocalCase{"KeywordsOverOneHundredBytes",
                  {{QStringLiteral("zh-Hans/keywords.txt"), kLongKeywords}},
                  "keywords_too_long",
                  "zh-Hans",
                  "keywords"},
        LocalCase{"DescriptionTooLong",
                  {{QStringLiteral("en-US/description.txt"), QByteArray(4001, 'a')}},
                  "too_long",
                  "en-US",
                  "description"},
        LocalCase{"PromotionalTextTooLong",
                  {{QStringLiteral("fr-FR/promotional_text.txt"), QByteArray(171, 'p')}},
                  "too_long",
                  "fr-FR",
                  "promotionalText"},
        LocalCase{"SupportUrlWithoutScheme",
                  {{QStringLiteral("en-US/support_url.txt"), "example.com/help"}},
                  "url_invalid",
                  "en-US",
                  "supportUrl"},
        LocalCase{"MarketingUrlNotWeb",
                  {{QStringLiteral("en-US/marketing_url.txt"), "ftp://example.com"}},
                  "url_invalid",
                  "en-US",
                  "marketingUrl"},
        LocalCase{"NotUtf8",
                  {{QStringLiteral("de-DE/description.txt"), QByteArray("Gr\xFC\xDF")}},
                  "field_not_utf8",
                  "de-DE",
                  "description"},
        LocalCase{"UnknownFile",
                  {{QStringLiteral("en-US/release_notes.txt"), "Fixes"}},
                  "field_unknown",
                  "en-US",
                  ""},
        LocalCase{"LocaleFolderMisnamed",
                  {{QStringLiteral("english/description.txt"), "Text"}},
                  "locale_invalid",
                  "english",
                  ""},
        LocalCase{"PhoneWithoutPlus",
                  {{QStringLiteral("review.json"), R"({"contactPhone":"4085550100"})"}},
                  "review_phone_invalid",
                  "",
                  "contactPhone"},
        LocalCase{"EmailWithoutDomain",
                  {{QStringLiteral("review.json"), R"({"contactEmail":"ada@"})"}},
                  "review_email_invalid",
                  "",
                  "contactEmail"},
        LocalCase{
            "PasswordVariableUnset",
            {{QStringLiteral("review.json"), R"({"demoAccountPasswordEnv":"BRENLOW_TEST_UNSET_VARIABLE"})"}},
            "review_password_unset",
            "",
            "demoAccountPassword"},
        LocalCase{"DemoAccountRequiredWithoutOne",
                  {{QStringLiteral("review.json"), R"({"demoAccountRequired":true})"}},
                  "review_demo_account_missing",
                  "",
                  "demoAccountName"},
        LocalCase{"NotesOverFourThousandBytes",
                  {{QStringLiteral("review.json"),
                    "{\"notes\":\"" + QString(1400, QChar(0x4E2D)).toUtf8() + "\"}"}},
                  "too_long",
                  "",
                  "notes"},
        LocalCase{
            "ReviewNotJson", {{QStringLiteral("review.json"), "contactPhone=+1"}}, "json_invalid", "", ""}),
    [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });
