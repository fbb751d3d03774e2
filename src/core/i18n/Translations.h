#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class SettingsStore;

// A locale as the catalogue sees it: a language code and a country code ("zh" / "CN").
struct Locale {
    QString languageCode;
    QString countryCode;

    bool operator==(const Locale&) const = default;
};

// One table of the catalogue: its name ("zh_CN") and its texts by key.
struct TranslationTable {
    QString name;
    QHash<QString, QString> texts;
};

// The two tables of the product, "zh_CN" then "en_US", with the same keys. The support mailbox is
// part of the feedback description in both languages.
std::vector<TranslationTable> brenlowCatalogue(const QString& supportMailbox);

// Every text the interface shows in the user's language, looked up by key for the current locale.
// The language can change at run time; `localeChanged` tells every open screen to redraw its texts.
// One instance per process, created at start-up and installed with `install`.
class Translations : public QObject {
    Q_OBJECT

public:
    // The product's catalogue.
    Translations(const QString& supportMailbox, std::optional<Locale> locale, SettingsStore* store,
                 QObject* parent = nullptr);
    // Any tables, in order: when two names share a language, the later table answers for it.
    Translations(std::vector<TranslationTable> tables, std::optional<Locale> locale, SettingsStore* store,
                 QObject* parent = nullptr);

    // The text of the key for the current locale, or the key itself when no table holds it.
    QString translate(const QString& key) const;

    // "zh" makes the locale zh/CN, anything else en/US. The change is visible at once; then both
    // codes are remembered in the settings store (skipped when the store is not ready or absent).
    void switchLanguage(const QString& value);

    std::optional<Locale> currentLocale() const { return current_; }
    // The current language code, empty when there is no current locale.
    QString languageCode() const;

    static const Locale fallbackLocale;

    // The process-wide catalogue (null until start-up installs one).
    static Translations* instance();
    static void install(Translations* translations);

Q_SIGNALS:
    void localeChanged(const QString& languageCode, const QString& countryCode);

private:
    const QHash<QString, QString>* tableNamed(const QString& name) const;

    std::vector<TranslationTable> tables_;
    QHash<QString, qsizetype> byName_;
    QHash<QString, qsizetype> byLanguage_;
    std::optional<Locale> current_;
    SettingsStore* store_;
};

// The text of a key in the catalogue's language, or in English without a catalogue (the network client
// and the transfers of the sandbox's tools and the benchmarks have none). Texts that hold values in their
// middle carry %1, %2, ... for QString::arg.
QString textIn(const Translations* catalogue, const char* key);
