#pragma once

#include "core/errors/Error.h"
#include "core/ipa/IpaArchive.h"
#include "core/validate/Finding.h"
#include "core/validate/MachOScanner.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>

namespace validate {

// A file that is no IPA at all: not a ZIP, or an archive that the IPA's one layout refuses.
using NotAnIpaError = IpaRefusal;

// The check was cancelled while it read the archive.
class ValidationCancelled : public Error {
public:
    ValidationCancelled()
        : Error(QStringLiteral("cancelled")) {}
};

// Members whose bytes the checks read whole (property lists, profiles) are refused beyond this.
inline constexpr qsizetype kMaxMetadataBytes = 8 * 1024 * 1024;
// All that the scan keeps of the members (property lists, profiles, privacy manifests, the code
// signatures' CMS and entitlements) together: a real app keeps a few MiB, and a few KiB of archive
// must not make it keep gigabytes.
inline constexpr qint64 kMaxKeptBytes = 128 * 1024 * 1024;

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
    QMap<QString, QString>
        editedCode;                // Mach-O -> "page 3 of the arm64 slice" its signature no longer matches
    std::vector<Finding> findings; // what the reading itself found (names, damage)
};

// The first page of a signed Mach-O whose bytes differ from its code directory's hash, as
// "page N of the ARCH slice"; empty when every page of every slice matches. Reads the entry again.
QString changedCodePage(zip* archive, std::uint64_t index, const ScannedMachO& file,
                        const std::atomic<bool>* cancel);

// The folder of the deepest bundle (.app, .appex, .framework) that holds a member, empty when none.
QString bundleOf(const QString& memberPath);

// Reads the IPA once, front to back, through the layout every command reads it by (readIpaLayout).
// Throws NotAnIpaError when it is no IPA (in the catalogue's language), ValidationCancelled when
// `cancel` is set while it reads.
IpaScan scanIpa(const QString& path, const std::atomic<bool>* cancel = nullptr,
                const Translations* catalogue = nullptr);

} // namespace validate
