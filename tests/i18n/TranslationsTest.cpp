/*
 * Checks how a text is found for a locale, what the built-in catalogue contains and what a
 * language switch changes and stores. The lookup tests run on the real catalogue and on small
 * tables whose order and overlapping keys bring out each rule. The switch tests join a
 * Translations object to a SettingsStore on a temporary ini file, and read the codes back through
 * a second store on the same file. A store must be initialised before a switch can write to it;
 * without one the language still changes.
 */
#include "core/i18n/Translations.h"
#include "core/prefs/SettingsStore.h"
#include "support/TestSupport.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::u;

namespace {

// Handed to the catalogue, which puts it into the feedback description of both languages.
const QString mailbox = QStringLiteral("support@example.test");

// One lookup: a locale, or none at all, with a key and the text expected for it.
struct LookupCase {
    const char* name;
    std::optional<Locale> locale;
    const char* key;
    const char* expected;
};

class CatalogueLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(CatalogueLookup, FindsTheTextForTheLocale) {
    // No store is given, as a lookup does not need one.
    const Translations translations(mailbox, GetParam().locale, nullptr);
    EXPECT_EQ(translations.translate(u(GetParam().key)), u(GetParam().expected));
}

// The catalogue has no zh_TW table, so Taiwan reaches the Chinese one by its language, and French
// ends at en_US. Without a locale not even the English fallback is used: "app_title" comes back as
// the key itself. The names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueLookup,
    testing::Values(LookupCase{"Chinese", Locale{"zh", "CN"}, "app_title", "IPA 上传工具"},
                    LookupCase{"English", Locale{"en", "US"}, "app_title", "IPA Upload Tool"},
                    LookupCase{"TaiwanFindsChineseByLanguage", Locale{"zh", "TW"}, "start_upload",
                               "开始上传"},
                    LookupCase{"ChineseWithoutCountry", Locale{"zh", ""}, "cancel", "取消"},
                    LookupCase{"FrenchFallsBackToEnglish", Locale{"fr", "FR"}, "app-specific-password_tip",
                               "App-Specific Password (e.g., xxxx-xxxx-xxxx-xxxx)"},
                    LookupCase{"MissingKeyInChinese", Locale{"zh", "CN"}, "no_such_key", "no_such_key"},
                    LookupCase{"MissingKeyInEnglish", Locale{"en", "US"}, "no_such_key", "no_such_key"},
                    LookupCase{"NoLocale", std::nullopt, "app_title", "app_title"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lookup rules on tables built for them: exact name, then the language view in which later tables
// win, then "en_US", then a table named just "en".
TEST(TranslateRules, FollowTheFourSteps) {
    // The order matters: zh_TW stands after zh_CN and so wins the view for "zh". The key "k" is in
    // all four tables with different texts, so the result tells which table answered.
    const std::vector<TranslationTable> tables{
        {"zh_CN", {{"k", "cn"}, {"only_cn", "cn only"}}},
        {"zh_TW", {{"k", "tw"}, {"only_tw", "tw only"}}},
        {"en", {{"k", "plain en"}, {"only_en", "en only"}}},
        {"en_US", {{"k", "us"}}},
    };
    struct Case {
        Locale locale;
        const char* key;
        const char* expected;
    };
    // The view holds one whole table for a language and does not merge them. For zh_HK there is no
    // exact table and the view gives zh_TW, so "k" is "tw", while "only_cn" is not found there,
    // nor in en_US or en, and comes back unchanged.
    const Case cases[] = {
        {{"zh", "CN"}, "k", "cn"},            // exact table
        {{"zh", "HK"}, "k", "tw"},            // language view: the later zh table
        {{"zh", "CN"}, "only_tw", "tw only"}, // exact table lacks it, the view has it
        {{"zh", "CN"}, "only_cn", "cn only"}, // exact table has it although the view points elsewhere
        {{"zh", "HK"}, "only_cn", "only_cn"}, // the view hides the earlier table; no fallback has it
        {{"fr", "FR"}, "k", "us"},            // fallback "en_US"
        {{"fr", "FR"}, "only_en", "en only"}, // fallback "en"
        {{"de", "DE"}, "missing", "missing"}, // nothing: the key itself
    };
    for (const Case& c : cases) {
        const Translations translations(tables, c.locale, nullptr);
        EXPECT_EQ(translations.translate(u(c.key)), u(c.expected))
            << c.locale.languageCode.toStdString() << "_" << c.locale.countryCode.toStdString() << " "
            << c.key;
    }
}

TEST(Catalogue, HasBothTablesWithTheSameKeysAndNoEmptyText) {
    const std::vector<TranslationTable> tables = brenlowCatalogue(mailbox);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, "zh_CN");
    EXPECT_EQ(tables[1].name, "en_US");
    // Compared as sets, so a key missing from either table fails, whichever side lacks it.
    const auto zhKeys = QSet<QString>(tables[0].texts.keyBegin(), tables[0].texts.keyEnd());
    const auto enKeys = QSet<QString>(tables[1].texts.keyBegin(), tables[1].texts.keyEnd());
    EXPECT_EQ(zhKeys, enKeys);
    // Must be changed whenever a key is added or removed. As the two sets are equal, one number
    // covers both tables.
    EXPECT_EQ(zhKeys.size(), 541);
    for (const auto& table : tables) {
        for (auto it = table.texts.cbegin(); it != table.texts.cend(); ++it) {
            // Trimmed first, so a text of nothing but spaces or line breaks counts as empty.
            EXPECT_FALSE(it.value().trimmed().isEmpty())
                << table.name.toStdString() << " " << it.key().toStdString();
        }
    }
    // Spot checks of keys with unusual spelling.
    EXPECT_EQ(tables[0].texts.value("app-specific-password"), u("专用密码"));
    // This key and "select_local_ipa" below differ only in word order but are separate entries.
    EXPECT_EQ(tables[1].texts.value("select_ipa_local"), u("Select an .ipa file from your device"));
    EXPECT_EQ(tables[0].texts.value("select_local_ipa"), u("从本地选择 .ipa 文件"));
    // The text opens with a closing bracket because it continues a sentence begun elsewhere.
    EXPECT_EQ(tables[1].texts.value("uploaded_build_tip_end"),
              u(") already exists. You cannot upload it again. Please choose an IPA file with a new build "
                "version!"));
}

TEST(Catalogue, ClosingMessageLayout) {
    // The farewell stands on its own line behind 24 spaces. The whole text is compared, so a lost
    // space or line break fails.
    const QString indent(24, ' ');
    const std::vector<TranslationTable> tables = brenlowCatalogue(mailbox);
    EXPECT_EQ(
        tables[0].texts.value("congratulations"),
        u("已完成上传，请至App Store Connect开发者后台选择上传的Build并提交审核。\n\n祝：顺利过审！\n") +
            indent + u("下次见！"));
    EXPECT_EQ(
        tables[1].texts.value("congratulations"),
        u("Upload complete. Please go to the App Store Connect developer portal, select the uploaded build, "
          "and submit it for review.\n\nBest of luck with the review!\n") +
            indent + u("See you next time!"));
}

TEST(Catalogue, FeedbackDescriptionNamesTheMailbox) {
    const std::vector<TranslationTable> tables = brenlowCatalogue(mailbox);
    EXPECT_EQ(tables[0].texts.value("feedback_desc"), u("描述（反馈邮箱：support@example.test）"));
    EXPECT_EQ(tables[1].texts.value("feedback_desc"),
              u("Description (feedback email: support@example.test)"));
}

TEST(Catalogue, LanguageCodeOfTheCurrentLocale) {
    EXPECT_EQ(Translations(mailbox, Locale{"zh", "CN"}, nullptr).languageCode(), "zh");
    EXPECT_EQ(Translations(mailbox, Locale{"en", "US"}, nullptr).languageCode(), "en");
    EXPECT_EQ(Translations(mailbox, std::nullopt, nullptr).languageCode(), "");
}

// Each test gets its own fixture and so its own empty directory, which is removed with everything
// in it afterwards.
class LanguageSwitch : public testing::Test {
protected:
    QString iniPath() const { return dir.filePath("prefs.ini"); }

    QTemporaryDir dir;
};

TEST_F(LanguageSwitch, ChangesAtOnceAndStoresBothCodes) {
    struct Case {
        Locale from;
        const char* value;
        Locale to;
        const char* title;
    };
    // The language alone decides the country: "zh" gives CN and all else gives US.
    const Case cases[] = {
        {{"zh", "CN"}, "en", {"en", "US"}, "IPA Upload Tool"},
        {{"en", "US"}, "zh", {"zh", "CN"}, "IPA 上传工具"},
        {{"zh", "CN"}, "zh", {"zh", "CN"}, "IPA 上传工具"}, // already current: stored again all the same
        {{"en", "US"}, "en", {"en", "US"}, "IPA Upload Tool"},
        {{"zh", "CN"}, "fr", {"en", "US"}, "IPA Upload Tool"}, // anything but "zh" is English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SettingsStore store(SettingsStore::iniFile(iniPath()));
        store.initialise();
        // All rounds share one ini file, so codes that no case expects are put in first. Otherwise
        // the third case would find zh and CN left by the second and pass even if nothing was
        // written.
        store.setText("language_code", "xx");
        store.setText("country_code", "YY");
        // Keeps a pointer to the store, which is declared earlier and therefore outlives it.
        Translations translations(mailbox, c.from, &store);
        std::vector<Locale> announced;
        QObject::connect(&translations, &Translations::localeChanged,
                         [&](const QString& language, const QString& country) {
                             announced.push_back({language, country});
                             // Screens redraw inside the signal: the new texts are there already.
                             EXPECT_EQ(translations.translate("app_title"), u(c.title));
                         });

        translations.switchLanguage(u(c.value));

        EXPECT_EQ(translations.currentLocale(), c.to);
        // Comparing the whole list also proves that the signal came exactly once, even when the
        // language was already current.
        EXPECT_EQ(announced, std::vector<Locale>{c.to});
        EXPECT_EQ(store.getText("language_code"), c.to.languageCode);
        EXPECT_EQ(store.getText("country_code"), c.to.countryCode);
        // Opened as the next start of the program would open it, to show that the codes can be
        // read back by another store.
        SettingsStore nextStart(SettingsStore::iniFile(iniPath()));
        nextStart.initialise();
        EXPECT_EQ(nextStart.getText("language_code"), c.to.languageCode);
        EXPECT_EQ(nextStart.getText("country_code"), c.to.countryCode);
    }
}

TEST_F(LanguageSwitch, WithoutAReadyStoreChangesTheLocaleAndWritesNothing) {
    // The missing initialise() is the point of this test: the switch must work in memory and must
    // not create the file.
    SettingsStore store(SettingsStore::iniFile(iniPath())); // never initialised
    Translations translations(mailbox, Locale{"zh", "CN"}, &store);
    translations.switchLanguage("en");
    EXPECT_EQ(translations.translate("app_title"), "IPA Upload Tool");
    EXPECT_FALSE(QFile::exists(iniPath()));

    Translations storeless(mailbox, Locale{"en", "US"}, nullptr);
    storeless.switchLanguage("zh");
    EXPECT_EQ(storeless.translate("app_title"), u("IPA 上传工具"));
}

TEST(TranslationsInstance, IsWhatStartUpInstalled) {
    Translations translations(mailbox, Locale{"zh", "CN"}, nullptr);
    Translations::install(&translations);
    EXPECT_EQ(Translations::instance(), &translations);
    // Takes the pointer back before the local object goes, so that no later test in this process
    // finds a dangling instance.
    Translations::install(nullptr);
    EXPECT_EQ(Translations::instance(), nullptr);
}

} // namespace
