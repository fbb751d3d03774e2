/*
 * Settles which single app folder an archive holds, and inflates single entries against their
 * declared size. readIpaLayout walks the entries once, refusing at the first member that breaks a
 * rule and gathering app folders on the way; whether there is exactly one app with an Info.plist
 * is judged only after the walk. The index it returns is meant for readZipEntry on the same
 * archive, which knows nothing of layouts.
 */
#include "core/ipa/IpaArchive.h"

#include "core/i18n/Translations.h"

#include <QHash>

#include <zip.h>

#include <optional>

namespace {

// The closing slash keeps a folder such as "PayloadOld/" from matching the prefix.
const QString kPayload = QStringLiteral("Payload/");

QString text(const Translations* catalogue, const char* key) {
    return textIn(catalogue, key);
}

// Finder's resource forks live under __MACOSX/, mirroring the real tree: never the app itself.
bool isFinderCopy(const QString& name) {
    return name.startsWith(QLatin1String("__MACOSX/"));
}

// The app folder a member lies in ("Payload/Demo.app"), when it lies in one directly under Payload/.
std::optional<QString> appFolderOf(const QString& name) {
    if (!name.startsWith(kPayload)) {
        return std::nullopt;
    }
    // The search starts just past "Payload/", so the slash found ends the first folder name:
    // "Payload/Demo.app/Frameworks/A" gives "Payload/Demo.app".
    const qsizetype slash = name.indexOf(QLatin1Char('/'), kPayload.size());
    // Without a further slash indexOf gives -1, so a plain file "Payload/Demo.app" is no folder; a
    // slash at 8, as in "Payload//a", means an empty name.
    if (slash <= kPayload.size()) {
        return std::nullopt;
    }
    const QString folder = name.left(slash);
    // "Payload/.app" is 8 + 4 characters long and is turned away, having no name before the
    // extension.
    if (!folder.endsWith(QLatin1String(".app")) || folder.size() == kPayload.size() + 4) {
        return std::nullopt;
    }
    return folder;
}

// Why an archive that holds no Payload/<name>.app is no IPA, in the words that help most: names
// written with backslashes, Payload/ under another folder, payload/ in another case, or no app at all.
[[noreturn]] void refuseWithoutApp(const QStringList& names, const Translations* catalogue) {
    // Each cause has its own pass over all the names, so the cause tested first wins wherever its
    // member stands in the archive.
    for (const QString& name : names) {
        if (name.contains(QLatin1Char('\\'))) {
            throw IpaRefusal(text(catalogue, "ipa_backslash_names").arg(name));
        }
    }
    for (const QString& name : names) {
        // "__MACOSX/Payload/..." contains "/Payload/" too and would be reported as a misplaced
        // folder.
        if (isFinderCopy(name)) {
            continue;
        }
        const qsizetype at = name.indexOf(QLatin1String("/Payload/"));
        if (at >= 0) {
            // "/Payload/" is nine characters long: for "build/Payload/Demo.app/" `at` is 5, and
            // the message shows "build/Payload/".
            throw IpaRefusal(text(catalogue, "ipa_payload_not_at_top").arg(name.left(at + 9)));
        }
    }
    for (const QString& name : names) {
        const QString top = name.section(QLatin1Char('/'), 0, 0);
        if (top.compare(QLatin1String("Payload"), Qt::CaseInsensitive) == 0 &&
            top != QLatin1String("Payload")) {
            throw IpaRefusal(text(catalogue, "ipa_payload_case").arg(top + QLatin1Char('/')));
        }
    }
    throw IpaRefusal(text(catalogue, "ipa_no_app"));
}

} // namespace

IpaLayout readIpaLayout(zip* archive, std::int64_t archiveBytes, const Translations* catalogue) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > kMaxArchiveEntries) {
        throw IpaRefusal(text(catalogue, "ipa_too_many_entries").arg(count).arg(kMaxArchiveEntries));
    }
    IpaLayout layout;
    layout.names.reserve(static_cast<qsizetype>(count));
    QHash<QString, std::uint64_t> indexOf;
    indexOf.reserve(static_cast<qsizetype>(count));
    QStringList apps;
    std::uint64_t compressedBytes = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Names without the UTF-8 flag are taken as UTF-8 when they are valid UTF-8 (what every tool of
        // today writes), otherwise as the ZIP format's CP437.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        // The limit counts UTF-8 bytes, not QString's UTF-16 units: 400 Chinese characters of
        // three bytes each make 1200 and are refused.
        if (name.toUtf8().size() > kMaxMemberNameBytes ||
            name.count(QLatin1Char('/')) > kMaxMemberNameDepth) {
            throw IpaRefusal(text(catalogue, "ipa_name_too_long")
                                 .arg(name.left(80) + QStringLiteral("…"))
                                 .arg(kMaxMemberNameBytes)
                                 .arg(kMaxMemberNameDepth));
        }
        if (indexOf.contains(name)) {
            throw IpaRefusal(text(catalogue, "ipa_duplicate_member").arg(name));
        }
        indexOf.insert(name, index);
        // libzip marks in `valid` which fields it has filled, so each field below is used only
        // under its own bit.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
            stat.encryption_method != ZIP_EM_NONE) {
            throw IpaRefusal(text(catalogue, "ipa_encrypted").arg(name));
        }
        if (stat.valid & ZIP_STAT_COMP_SIZE) {
            // Members lie one after another: more compressed bytes than the file holds means entries
            // that share their data, each of which would be inflated anew.
            compressedBytes += stat.comp_size;
            // In an archive of 1000 bytes, two members of 600 reach 1200 at the second, which is
            // the one the message names. A sum equal to the file size still passes.
            if (compressedBytes > static_cast<std::uint64_t>(archiveBytes)) {
                throw IpaRefusal(text(catalogue, "ipa_overlapping_members").arg(name).arg(archiveBytes));
            }
        }
        // Many members share one app folder; keeping each folder once makes apps.size() a count of
        // apps.
        if (const auto app = appFolderOf(name); app && !apps.contains(*app)) {
            apps.append(*app);
        }
        // Appended in index order for every entry, since the position in `names` stands for the
        // entry's index.
        layout.names.append(name);
    }
    if (apps.isEmpty()) {
        refuseWithoutApp(layout.names, catalogue);
    }
    if (apps.size() > 1) {
        throw IpaRefusal(
            text(catalogue, "ipa_several_apps").arg(apps.size()).arg(apps.join(QStringLiteral(", "))));
    }
    layout.appRoot = apps.front();
    layout.infoPlistMember = layout.appRoot + QStringLiteral("/Info.plist");
    // The lookup is exact, so "info.plist" in lower case does not count.
    const auto plist = indexOf.constFind(layout.infoPlistMember);
    if (plist == indexOf.constEnd()) {
        throw IpaRefusal(text(catalogue, "ipa_no_info_plist").arg(layout.appRoot + QLatin1Char('/')));
    }
    layout.infoPlistIndex = *plist;
    return layout;
}

QByteArray readZipEntry(zip* archive, std::uint64_t index, const QString& what, std::int64_t maxBytes) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        throw ArchiveError(QStringLiteral("cannot read the %1 entry: %2")
                               .arg(what, QString::fromUtf8(zip_strerror(archive))));
    }
    // Tested before the buffer is allocated, so a declared size cannot claim more memory than the
    // caller allows.
    if (stat.size > static_cast<zip_uint64_t>(maxBytes)) {
        throw ArchiveError(QStringLiteral("%1 entry declares %2 bytes, more than the %3 allowed")
                               .arg(what)
                               .arg(stat.size)
                               .arg(maxBytes));
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        throw ArchiveError(QStringLiteral("cannot open the %1 entry: %2")
                               .arg(what, QString::fromUtf8(zip_strerror(archive))));
    }
    const auto declared = static_cast<qsizetype>(stat.size);
    QByteArray bytes(declared, Qt::Uninitialized);
    qsizetype got = 0;
    // zip_fread may deliver less than asked for, hence the loop; 0 means the data ended early,
    // which the size check below reports.
    while (got < declared) {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, static_cast<zip_uint64_t>(declared - got));
        if (n < 0) {
            // The text is copied before zip_fclose, which frees the file that owns the error.
            const QString why = QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
            zip_fclose(file);
            throw ArchiveError(QStringLiteral("cannot inflate the %1 entry: %2").arg(what, why));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<qsizetype>(n);
    }
    // One more read must find the end: it is also what makes libzip check the CRC.
    char extra = 0;
    // 0 means the data ended where declared, 1 that there is more of it, and a negative value a
    // read error such as a wrong CRC. After a short read the probe is skipped, as the size
    // mismatch is reported anyway.
    const zip_int64_t tail = got == declared ? zip_fread(file, &extra, 1) : 0;
    const QString readError =
        tail < 0 ? QString::fromUtf8(zip_error_strerror(zip_file_get_error(file))) : QString();
    const int closed = zip_fclose(file);
    if (got != declared || tail > 0) {
        throw ArchiveError(
            QStringLiteral("%1 entry does not match its declared size of %2 bytes").arg(what).arg(declared));
    }
    if (tail < 0 || closed != 0) {
        // A failure that shows only on closing leaves readError empty, so its text comes from the
        // code zip_fclose returned.
        throw ArchiveError(QStringLiteral("%1 entry is damaged: %2")
                               .arg(what, readError.isEmpty() ? zipErrorText(closed) : readError));
    }
    return bytes;
}
