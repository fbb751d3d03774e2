#pragma once

#include "core/net/Json.h"
#include "core/release/ReleaseFinding.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class Translations;

// A text field of a version's localization: its file name in the metadata folder (without ".txt"),
// its attribute in the API, and Apple's limit (characters, or UTF-8 bytes for the keywords).
struct MetadataField {
    const char* fileName;
    const char* attribute;
    int limit;       // 0: none (addresses)
    bool limitBytes; // the limit counts UTF-8 bytes, not characters
    bool address;    // an http(s) address
};
const std::vector<MetadataField>& metadataFields();

// The fields one locale sets, in the order of metadataFields(). A field that is not listed stays as
// it is in App Store Connect; an empty value clears it.
struct LocaleMetadata {
    QString locale;
    std::vector<std::pair<QString, QString>> values; // attribute, value (white space trimmed)

    const QString* value(const char* attribute) const;
};

// What the metadata folder (or JSON file) asks for: the localizations, and the App Review details as
// the attributes of an appStoreReviewDetails resource (the demo password read from its variable).
struct ReleaseMetadata {
    QList<LocaleMetadata> locales;
    std::optional<Json> review;
    QString passwordVariable; // the name of the variable the password came from

    bool sets(const char* attribute) const;
};

// The metadata read from `path` and what is wrong with it on this machine alone (lengths, UTF-8,
// addresses, locale names, the review contact). `error` says why nothing could be read at all.
struct MetadataReading {
    ReleaseMetadata metadata;
    QList<ReleaseFinding> findings;
    QString error;
};

// `path` is a folder (DIR/<locale>/<field>.txt and DIR/review.json) or a JSON file
// ({"<locale>": {"<field>": "text", ...}, ..., "review": {...}}).
MetadataReading readReleaseMetadata(const QString& path, const Translations& catalogue);

// Whether `locale` has the shape of App Store Connect's locale names (en-US, zh-Hans, ja, es-419).
bool isLocaleName(const QString& locale);
// Whether `text` is an absolute http or https address with a host.
bool isWebAddress(const QString& text);
