/*
 * Reads App Store texts and App Review details from disk and checks them locally, either from a
 * folder with one subfolder per locale and a review.json, or from a single JSON file keyed by
 * locale. readReleaseMetadata picks the layout and hands the path to one Reader, whose methods add
 * to the same MetadataReading. Problems in the content become findings and reading goes on, so one
 * run can report several; a path that is missing, or a JSON file that can't be read, sets the
 * reading's error instead. Both layouts share the field table, the value checks and the review
 * checks.
 */
#include "core/release/ReleaseMetadata.h"

#include "core/i18n/Translations.h"
#include "core/net/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Files larger than this are no metadata text (a description is at most 4000 characters).
constexpr qint64 kFieldFileLimit = 64 * 1024;
constexpr qint64 kReviewFileLimit = 64 * 1024;
// Compared with the UTF-8 size in checkReview, unlike the character limits in metadataFields().
constexpr int kNotesBytes = 4000;

// Review texts copied under their own names. A demoAccountPassword written in the file is not
// among them and is ignored: the password comes from the environment variable that
// demoAccountPasswordEnv names.
const char* const kReviewTexts[] = {"contactFirstName", "contactLastName", "contactPhone",
                                    "contactEmail",     "demoAccountName", "notes"};

// Collects the result of one read. `reading` is public so that readReleaseMetadata can set its
// error and move it out; the catalogue is held by reference and must outlive the Reader.
class Reader {
public:
    explicit Reader(const Translations& catalogue)
        : catalogue_(catalogue) {}

    QString tr(const char* key) const { return catalogue_.translate(QString::fromLatin1(key)); }

    void find(const char* code, const QString& message, const QString& locale = {},
              const QString& field = {}) {
        reading.findings << ReleaseFinding{QString::fromLatin1(code), message, locale, field};
    }

    // Checks one field's value of one locale; `where` names it in messages.
    void checkValue(const QString& locale, const MetadataField& field, const QString& value) {
        const QString attribute = QString::fromLatin1(field.attribute);
        // An empty value skips the checks, but the callers still store it, so the field counts as
        // set.
        if (value.isEmpty()) {
            return;
        }
        if (field.limitBytes) {
            // Bytes, not characters: 34 Chinese characters of three bytes each make 102, over the
            // keyword limit of 100.
            const qsizetype bytes = value.toUtf8().size();
            if (bytes > field.limit) {
                find("keywords_too_long",
                     tr("release_keywords_too_long").arg(locale).arg(bytes).arg(field.limit), locale,
                     attribute);
            }
        } else if (field.limit > 0) {
            // toUcs4 counts code points, so an emoji stored as two UTF-16 units counts once. A
            // limit of 0 never gets here and means no length check.
            const qsizetype characters = value.toUcs4().size();
            if (characters > field.limit) {
                find("too_long",
                     tr("release_too_long").arg(attribute, locale).arg(characters).arg(field.limit), locale,
                     attribute);
            }
        }
        if (field.address && !isWebAddress(value)) {
            find("url_invalid", tr("release_url_invalid").arg(attribute, locale, value), locale, attribute);
        }
    }

    // A locale with a malformed name is dropped with all its values, while findings already made
    // for its fields stay.
    void addLocale(LocaleMetadata locale) {
        if (!isLocaleName(locale.locale)) {
            find("locale_invalid", tr("release_locale_invalid").arg(locale.locale), locale.locale);
            return;
        }
        reading.metadata.locales << std::move(locale);
    }

    // Each subfolder is taken for a locale, so one with another purpose ends as a locale_invalid
    // finding. Loose files other than review.json are ignored. Sorting by name keeps the findings
    // in a stable order.
    void readFolder(const QString& path) {
        const QDir dir(path);
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                readLocaleFolder(entry);
            } else if (entry.fileName() == QLatin1String("review.json")) {
                const std::optional<Json> review = readJsonFile(entry.filePath(), kReviewFileLimit);
                if (review) {
                    readReview(*review);
                }
            }
        }
    }

    // Matches each file name exactly against the field table plus ".txt". An unknown file becomes
    // a finding that lists the accepted names, so a misspelt name doesn't silently leave a field
    // out.
    void readLocaleFolder(const QFileInfo& folder) {
        LocaleMetadata locale{folder.fileName(), {}};
        const QFileInfoList files = QDir(folder.filePath()).entryInfoList(QDir::Files, QDir::Name);
        QStringList known;
        for (const MetadataField& field : metadataFields()) {
            known << QString::fromLatin1(field.fileName) + QStringLiteral(".txt");
        }
        for (const QFileInfo& file : files) {
            if (file.fileName().startsWith(QLatin1Char('.'))) {
                continue; // .DS_Store and the like
            }
            const MetadataField* field = nullptr;
            for (const MetadataField& candidate : metadataFields()) {
                if (file.fileName() == QString::fromLatin1(candidate.fileName) + QStringLiteral(".txt")) {
                    field = &candidate;
                }
            }
            if (!field) {
                find("field_unknown",
                     tr("release_field_unknown")
                         .arg(locale.locale, file.fileName(), known.join(QStringLiteral(", "))),
                     locale.locale);
                continue;
            }
            // A file that can't be read or decoded leaves its field absent, which differs from an
            // empty file, stored as an empty value.
            const std::optional<QString> text = readText(file.filePath(), locale.locale, field->attribute);
            if (text) {
                checkValue(locale.locale, *field, *text);
                locale.values.emplace_back(QString::fromLatin1(field->attribute), *text);
            }
        }
        addLocale(std::move(locale));
    }

    std::optional<QString> readText(const QString& path, const QString& locale, const char* attribute) {
        QFile file(path);
        // The size is tested before opening, so an oversized file is never loaded into memory.
        if (file.size() > kFieldFileLimit || !file.open(QIODevice::ReadOnly)) {
            find("field_unreadable", tr("release_field_unreadable").arg(QDir::toNativeSeparators(path)),
                 locale, QString::fromLatin1(attribute));
            return std::nullopt;
        }
        QByteArray bytes = file.readAll();
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            bytes.remove(0, 3); // the byte-order mark Windows editors write
        }
        // Stateless makes a sequence cut off at the end of the file an error, instead of being
        // held back for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result is assigned to a QString, so hasError() means
        // something only after this line.
        QString text = utf8.decode(bytes);
        if (utf8.hasError()) {
            find("field_not_utf8", tr("release_field_not_utf8").arg(QDir::toNativeSeparators(path)), locale,
                 QString::fromLatin1(attribute));
            return std::nullopt;
        }
        // Line endings are unified before the length check; otherwise each Windows line break
        // would count as two characters.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        return text.trimmed();
    }

    // Tells two failures apart: a file that is too large or can't be opened sets the reading's
    // error, while content that is not a JSON object is only a finding. Either way the caller gets
    // nullopt.
    std::optional<Json> readJsonFile(const QString& path, qint64 limit) {
        QFile file(path);
        if (file.size() > limit || !file.open(QIODevice::ReadOnly)) {
            reading.error = tr("release_field_unreadable").arg(QDir::toNativeSeparators(path));
            return std::nullopt;
        }
        std::optional<Json> value = parseJsonAnswer(file.readAll());
        if (!value || !value->is_object()) {
            find("json_invalid", tr("release_json_invalid").arg(QDir::toNativeSeparators(path)));
            return std::nullopt;
        }
        return value;
    }

    // The single-file layout holds all locales at once, hence a limit eight times that of one
    // field file: 512 KiB. The key "review" holds the review details; every other key is taken for
    // a locale name.
    void readJsonFile(const QString& path) {
        const std::optional<Json> all = readJsonFile(path, kFieldFileLimit * 8);
        if (!all) {
            return;
        }
        for (auto it = all->begin(); it != all->end(); ++it) {
            const QString key = fromStd(it.key());
            if (key == QLatin1String("review")) {
                readReview(*it);
                continue;
            }
            LocaleMetadata locale{key, {}};
            if (!it->is_object()) {
                find("json_invalid", tr("release_json_invalid").arg(key), key);
                continue;
            }
            // Goes through the known fields rather than the keys of the object, so unlike in the
            // folder layout an unknown key is passed over without a finding. The JSON keys are the
            // file names without ".txt".
            for (const MetadataField& field : metadataFields()) {
                const auto value = it->find(field.fileName);
                if (value == it->end()) {
                    continue;
                }
                if (!value->is_string()) {
                    find("json_invalid",
                         tr("release_json_invalid")
                             .arg(key + QLatin1Char('.') + QString::fromLatin1(field.fileName)),
                         key, QString::fromLatin1(field.attribute));
                    continue;
                }
                // Trimmed like the text files, before the check, so surrounding blanks don't count
                // towards a limit.
                const QString text = fromStd(value->get<std::string>()).trimmed();
                checkValue(key, field, text);
                locale.values.emplace_back(QString::fromLatin1(field.attribute), text);
            }
            addLocale(std::move(locale));
        }
    }

    // Builds the attributes from the accepted keys alone, then checks them as a whole. A value of
    // the wrong type is reported and left out, and the rest is kept even when there are findings.
    void readReview(const Json& review) {
        const QString where = QStringLiteral("review.json");
        if (!review.is_object()) {
            find("json_invalid", tr("release_json_invalid").arg(where));
            return;
        }
        Json attributes = Json::object();
        for (const char* name : kReviewTexts) {
            const auto value = review.find(name);
            // null counts as absent, while an empty string is kept as a value.
            if (value == review.end() || value->is_null()) {
                continue;
            }
            if (!value->is_string()) {
                find("json_invalid",
                     tr("release_json_invalid").arg(where + QLatin1Char('.') + QString::fromLatin1(name)), {},
                     QString::fromLatin1(name));
                continue;
            }
            attributes[name] = toStd(fromStd(value->get<std::string>()).trimmed());
        }
        if (const auto required = review.find("demoAccountRequired"); required != review.end()) {
            if (required->is_boolean()) {
                attributes["demoAccountRequired"] = required->get<bool>();
            } else {
                find("json_invalid",
                     tr("release_json_invalid").arg(where + QStringLiteral(".demoAccountRequired")), {},
                     QStringLiteral("demoAccountRequired"));
            }
        }
        if (const auto variable = review.find("demoAccountPasswordEnv"); variable != review.end()) {
            // A name that is not a string becomes empty and is reported just like a variable that
            // is not set.
            const QString name = variable->is_string() ? fromStd(variable->get<std::string>()) : QString();
            const QByteArray local = name.toLocal8Bit();
            if (name.isEmpty() || !qEnvironmentVariableIsSet(local.constData())) {
                find("review_password_unset", tr("release_review_password_unset").arg(name), {},
                     QStringLiteral("demoAccountPassword"));
            } else {
                attributes["demoAccountPassword"] = toStd(qEnvironmentVariable(local.constData()));
                // Keeps the variable's name beside the attributes, which now hold the password
                // itself.
                reading.metadata.passwordVariable = name;
            }
        }
        // Has to come after the password is resolved, since the demo account check looks for it,
        // and before the attributes are moved away.
        checkReview(attributes);
        reading.metadata.review = std::move(attributes);
    }

    void checkReview(const Json& attributes) {
        // Gives an empty string for an absent text, so the phone and email checks skip fields that
        // were not given.
        const auto text = [&attributes](const char* name) {
            const auto found = attributes.find(name);
            return found != attributes.end() && found->is_string() ? fromStd(found->get<std::string>())
                                                                   : QString();
        };
        // Needs a plus sign, a digit and at least five more digits or separators: "+1 555 0100"
        // matches, "555 0100" does not.
        static const QRegularExpression phone(QStringLiteral("^\\+[0-9][0-9 ()./-]{5,}$"));
        if (const QString value = text("contactPhone"); !value.isEmpty() && !phone.match(value).hasMatch()) {
            find("review_phone_invalid", tr("release_review_phone_invalid").arg(value), {},
                 QStringLiteral("contactPhone"));
        }
        static const QRegularExpression email(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
        if (const QString value = text("contactEmail"); !value.isEmpty() && !email.match(value).hasMatch()) {
            find("review_email_invalid", tr("release_review_email_invalid").arg(value), {},
                 QStringLiteral("contactEmail"));
        }
        if (const qsizetype bytes = text("notes").toUtf8().size(); bytes > kNotesBytes) {
            find("too_long", tr("release_review_notes_too_long").arg(bytes).arg(kNotesBytes), {},
                 QStringLiteral("notes"));
        }
        // A required demo account needs a name that is not empty and a resolved password. When the
        // variable is not set, this finding therefore comes on top of review_password_unset.
        const auto required = attributes.find("demoAccountRequired");
        if (required != attributes.end() && required->is_boolean() && required->get<bool>() &&
            (text("demoAccountName").isEmpty() || !attributes.contains("demoAccountPassword"))) {
            find("review_demo_account_missing", tr("release_review_demo_account_missing"), {},
                 QStringLiteral("demoAccountName"));
        }
    }

    MetadataReading reading;

private:
    const Translations& catalogue_;
};

} // namespace

// One row per field: the file name or JSON key, the API attribute, the limit, whether the limit
// counts bytes, and whether the value must be a web address. Both layouts read this table, so a
// new row is picked up by each.
const std::vector<MetadataField>& metadataFields() {
    static const std::vector<MetadataField> fields{
        {"whats_new", "whatsNew", 4000, false, false},
        {"description", "description", 4000, false, false},
        {"keywords", "keywords", 100, true, false},
        {"promotional_text", "promotionalText", 170, false, false},
        {"support_url", "supportUrl", 0, false, true},
        {"marketing_url", "marketingUrl", 0, false, true},
    };
    return fields;
}

// Returns nullptr when the field was not given and a pointer to an empty string when it was given
// empty. The pointer goes into `values` and is good only until that list changes.
const QString* LocaleMetadata::value(const char* attribute) const {
    for (const auto& [name, text] : values) {
        if (name == QLatin1String(attribute)) {
            return &text;
        }
    }
    return nullptr;
}

// True as soon as one locale gives the attribute, even with an empty value.
bool ReleaseMetadata::sets(const char* attribute) const {
    for (const LocaleMetadata& locale : locales) {
        if (locale.value(attribute)) {
            return true;
        }
    }
    return false;
}

// Accepts "en", "en-US", "es-419" and "zh-Hans"; refuses "en_US" and "EN". Only the shape is
// checked, not whether the store offers the locale.
bool isLocaleName(const QString& locale) {
    // A language of two or three letters, then a region (US, 419) or a script (Hans).
    static const QRegularExpression shape(
        QStringLiteral("^[a-z]{2,3}(-([A-Z]{2}|[0-9]{3}|[A-Z][a-z]{3}))?$"));
    return shape.match(locale).hasMatch();
}

// "example.com/help" fails because it has no scheme, and "mailto:" addresses fail on theirs.
// Spaces are looked for in the text as given, not in the parsed URL.
bool isWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty() && !text.contains(QLatin1Char(' '));
}

MetadataReading readReleaseMetadata(const QString& path, const Translations& catalogue) {
    Reader reader(catalogue);
    const QFileInfo info(path);
    if (info.isDir()) {
        reader.readFolder(info.filePath());
    } else if (info.isFile()) {
        reader.readJsonFile(info.filePath());
    } else {
        reader.reading.error = reader.tr("release_metadata_missing").arg(QDir::toNativeSeparators(path));
    }
    // `reading` is a member, not a local variable, so without std::move it would be copied.
    return std::move(reader.reading);
}
