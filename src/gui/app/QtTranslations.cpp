#include "gui/app/QtTranslations.h"

#include "core/i18n/Translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// "qt" gathers the widgets' texts (on Debian it pulls in qtbase; windeployqt merges every module the
// program uses into it). Debian ships the web view's context menu as a catalogue of its own.
struct Catalogue {
    const char* name;
    bool required; // a missing one is worth a line on the console
};
constexpr Catalogue kCatalogues[] = {{"qt", true}, {"qtwebengine", false}};

// Texts of Qt's that its Chinese catalogue lacks: the file dialog's type of a folder or a drive.
class MissingQtTexts final : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        struct Text {
            const char* context;
            const char* source;
            const char* zh;
        };
        static constexpr Text texts[] = {
            {"QAbstractFileIconProvider", "Folder", "文件夹"},
            {"QAbstractFileIconProvider", "File Folder", "文件夹"},
            {"QAbstractFileIconProvider", "Drive", "驱动器"},
        };
        for (const Text& text : texts) {
            if (qstrcmp(context, text.context) == 0 && qstrcmp(sourceText, text.source) == 0) {
                return QString::fromUtf8(text.zh);
            }
        }
        return {};
    }
};

} // namespace

QtTranslations::QtTranslations(const Translations& catalogue, QObject* parent)
    : QObject(parent) {
    if (const std::optional<Locale> locale = catalogue.currentLocale()) {
        load(locale->languageCode, locale->countryCode);
    }
    connect(&catalogue, &Translations::localeChanged, this, &QtTranslations::load);
}

QtTranslations::~QtTranslations() {
    unload();
}

QStringList QtTranslations::searchPath() {
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

void QtTranslations::load(const QString& languageCode, const QString& countryCode) {
    unload();
    // Qt's models write names of file types, sizes and dates in the default locale's language.
    const QLocale locale(languageCode + QLatin1Char('_') + countryCode);
    QLocale::setDefault(locale);
    if (languageCode == QLatin1String("en")) {
        return;
    }
    const QStringList folders = searchPath();
    for (const Catalogue& catalogue : kCatalogues) {
        auto translator = std::make_unique<QTranslator>();
        bool loaded = false;
        for (const QString& folder : folders) {
            if (translator->load(locale, QString::fromLatin1(catalogue.name), QStringLiteral("_"), folder)) {
                loaded = true;
                break;
            }
        }
        if (!loaded) {
            if (catalogue.required) {
                qWarning().noquote() << "No Qt catalogue" << catalogue.name << "for" << locale.name() << "in"
                                     << folders.join(QStringLiteral(", "));
            }
            continue;
        }
        QCoreApplication::installTranslator(translator.get());
        installed_.push_back(std::move(translator));
    }
    if (languageCode == QLatin1String("zh")) {
        // Installed last, so it is asked first; it knows only what the others lack.
        installed_.push_back(std::make_unique<MissingQtTexts>());
        QCoreApplication::installTranslator(installed_.back().get());
    }
}

void QtTranslations::unload() {
    for (const std::unique_ptr<QTranslator>& translator : installed_) {
        QCoreApplication::removeTranslator(translator.get());
    }
    installed_.clear();
}
