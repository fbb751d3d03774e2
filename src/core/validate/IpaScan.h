#pragma once

#include "core/errors/Error.h"
#include "core/validate/Finding.h"
#include "core/validate/MachOScanner.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>

namespace validate {

// A file that is no IPA at all: not a ZIP, or no Payload/<name>.app inside.
class NotAnIpaError : public Error {
public:
    explicit NotAnIpaError(const QString& message)
        : Error(message) {}
};

// The check was cancelled while it read the archive.
class ValidationCancelled : public Error {
public:
    ValidationCancelled()
        : Error(QStringLiteral("cancelled")) {}
};

// Members whose bytes the checks read whole (property lists, profiles) are refused beyond this.
inline constexpr qsizetype kMaxMetadataBytes = 8 * 1024 * 1024;
// An archive with more entries than this is refused before anything is read.
inline constexpr qint64 kMaxArchiveEntries = 1000000;

// Everything the checks need of an IPA, gathered in one pass over its members in the archive's order.
struct IpaScan {
    QString appRoot;                            // "Payload/Demo.app"
    QSet<QString> bundles;                      // every .app, .appex and .framework folder
    QSet<QString> paths;                        // every member inside the app, files and folders
    QMap<QString, QByteArray> infoPlists;       // by bundle
    QMap<QString, QByteArray> profiles;         // by bundle
    QMap<QString, QByteArray> codeResources;    // by bundle
    QMap<QString, QByteArray> privacyManifests; // by member
    QHash<QString, QByteArray> digests;         // SHA-256 of every file inside the app, by member
    QMap<QString, ScannedMachO> machOs;         // by member
    QSet<QString> damaged;                      // members that could not be read whole
    std::vector<Finding> findings;              // what the reading itself found (names, damage)
};

// The folder of the deepest bundle (.app, .appex, .framework) that holds a member, empty when none.
QString bundleOf(const QString& memberPath);

// Reads the IPA once, front to back. Throws NotAnIpaError when it is no IPA, ValidationCancelled when
// `cancel` is set while it reads.
IpaScan scanIpa(const QString& path, const std::atomic<bool>* cancel = nullptr);

} // namespace validate
