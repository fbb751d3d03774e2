#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class QTranslator;
class Translations;

// Qt's own texts (the file dialog, standard buttons, the context menus of text fields and web pages)
// in the interface language: the translators for the current language are installed at once and
// replaced on every language switch, and QLocale's default follows the language too (the file
// dialog's types of files, sizes and dates). English needs no translator: it is the language Qt is
// written in. A few texts Qt's Chinese catalogue lacks come from a small translator of our own.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    explicit QtTranslations(const Translations& catalogue, QObject* parent = nullptr);
    ~QtTranslations() override;

    // Where Qt's catalogues are looked for: Qt's own folder (Debian: qt6-translations-l10n), then
    // "translations" beside the program, where the Windows deployment puts them.
    static QStringList searchPath();

private:
    void load(const QString& languageCode, const QString& countryCode);
    void unload();

    std::vector<std::unique_ptr<QTranslator>> installed_;
};
