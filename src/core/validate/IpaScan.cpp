#include "core/validate/IpaScan.h"

#include "core/ipa/InfoPlistReader.h"
#include "core/ipa/ZipArchive.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <zip.h>

#include <memory>

namespace validate {

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr qsizetype kChunkBytes = 256 * 1024;

bool isBundleName(QStringView component) {
    return component.endsWith(QLatin1String(".app")) || component.endsWith(QLatin1String(".appex")) ||
           component.endsWith(QLatin1String(".framework"));
}

// A member name that could land outside the folder it is unpacked into.
bool isUnsafeName(const QString& name) {
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        (name.size() > 1 && name[1] == QLatin1Char(':'))) {
        return true;
    }
    const auto parts = QStringView(name).split(QLatin1Char('/'));
    return std::any_of(parts.begin(), parts.end(),
                       [](QStringView part) { return part == QLatin1String(".."); });
}

enum class Keep { none, infoPlist, profile, codeResources, privacyManifest };

Keep whatToKeep(const QString& path, const QString& bundle) {
    if (bundle.isEmpty()) {
        return Keep::none;
    }
    const QStringView rest = QStringView(path).mid(bundle.size() + 1);
    if (rest == QLatin1String("Info.plist")) {
        return Keep::infoPlist;
    }
    if (rest == QLatin1String("embedded.mobileprovision")) {
        return Keep::profile;
    }
    if (rest == QLatin1String("_CodeSignature/CodeResources")) {
        return Keep::codeResources;
    }
    if (path.endsWith(QLatin1String("/PrivacyInfo.xcprivacy"))) {
        return Keep::privacyManifest;
    }
    return Keep::none;
}

} // namespace

QString bundleOf(const QString& memberPath) {
    qsizetype end = -1;
    qsizetype start = 0;
    while (start < memberPath.size()) {
        qsizetype slash = memberPath.indexOf(QLatin1Char('/'), start);
        if (slash < 0) {
            slash = memberPath.size();
        }
        // The member's own name counts only when it is a folder (a bundle itself is not inside itself).
        if (slash < memberPath.size() && isBundleName(QStringView(memberPath).mid(start, slash - start))) {
            end = slash;
        }
        start = slash + 1;
    }
    return end < 0 ? QString() : memberPath.left(end);
}

IpaScan scanIpa(const QString& path, const std::atomic<bool>* cancel) {
    ZipHandle archive;
    try {
        archive = openZipArchive(path);
    } catch (const ArchiveError& e) {
        throw NotAnIpaError(e.text());
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count > kMaxArchiveEntries) {
        throw NotAnIpaError(QStringLiteral("the archive holds %1 entries, more than the %2 an IPA may hold")
                                .arg(count)
                                .arg(kMaxArchiveEntries));
    }

    static const QRegularExpression appPattern(QStringLiteral("^Payload/[^/]+\\.app/"));
    IpaScan scan;
    const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);

    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancel && cancel->load()) {
            throw ValidationCancelled();
        }
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) {
            continue;
        }
        const QString name = QString::fromUtf8(raw);
        if (isUnsafeName(name)) {
            scan.findings.push_back(makeFinding("unsafe_member_name", name));
            continue;
        }
        const auto app = appPattern.match(name);
        if (!app.hasMatch()) {
            continue; // SwiftSupport/, Symbols/, the metadata beside Payload/: not part of the app
        }
        if (scan.appRoot.isEmpty()) {
            scan.appRoot = app.captured(0).chopped(1);
        } else if (!name.startsWith(scan.appRoot + QLatin1Char('/'))) {
            continue; // a second app at the top is not what App Store Connect reads
        }
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QString member = folder ? name.chopped(1) : name;
        // Every folder on the way counts as present, also when the archive lists no entry for it.
        for (qsizetype slash = member.indexOf(QLatin1Char('/')); slash >= 0;
             slash = member.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString parent = member.left(slash);
            if (scan.paths.contains(parent)) {
                continue;
            }
            scan.paths.insert(parent);
            if (isBundleName(QStringView(parent).mid(parent.lastIndexOf(QLatin1Char('/')) + 1))) {
                scan.bundles.insert(parent);
            }
        }
        scan.paths.insert(member);
        if (folder) {
            if (isBundleName(QStringView(member).mid(member.lastIndexOf(QLatin1Char('/')) + 1))) {
                scan.bundles.insert(member);
            }
            continue;
        }

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            scan.findings.push_back(
                makeFinding("damaged_member", member, {QString::fromUtf8(zip_strerror(archive.get()))}));
            continue;
        }
        const QString bundle = bundleOf(member);
        const Keep keep = whatToKeep(member, bundle);
        QByteArray kept;
        bool tooLarge = false;
        MachOScanner machO(stat.size);
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);

        zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
        if (!file) {
            scan.findings.push_back(
                makeFinding("damaged_member", member, {QString::fromUtf8(zip_strerror(archive.get()))}));
            continue;
        }
        std::uint64_t got = 0;
        QString damage;
        for (;;) {
            if (cancel && cancel->load()) {
                zip_fclose(file);
                throw ValidationCancelled();
            }
            const zip_int64_t n = zip_fread(file, chunk.data(), static_cast<zip_uint64_t>(chunk.size()));
            if (n < 0) {
                damage = QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
                break;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::uint64_t>(n);
            if (got > stat.size) {
                // libzip hands back whatever the data inflates to: never trust more than declared.
                damage = QStringLiteral("inflates to more than its declared %1 bytes").arg(stat.size);
                break;
            }
            EVP_DigestUpdate(digest.get(), chunk.constData(), static_cast<std::size_t>(n));
            machO.feed(chunk.constData(), static_cast<qsizetype>(n));
            if (keep != Keep::none && !tooLarge) {
                if (kept.size() + n > kMaxMetadataBytes) {
                    tooLarge = true;
                    kept.clear();
                } else {
                    kept.append(chunk.constData(), static_cast<qsizetype>(n));
                }
            }
        }
        const int closed = zip_fclose(file);
        if (damage.isEmpty() && got != stat.size) {
            damage = QStringLiteral("holds %1 bytes, not its declared %2").arg(got).arg(stat.size);
        }
        if (damage.isEmpty() && closed != 0) {
            damage = zipErrorText(closed);
        }
        if (!damage.isEmpty()) {
            scan.damaged.insert(member);
            scan.findings.push_back(makeFinding("damaged_member", member, {damage}));
            continue;
        }
        unsigned char sha[EVP_MAX_MD_SIZE];
        unsigned int shaLength = 0;
        EVP_DigestFinal_ex(digest.get(), sha, &shaLength);
        scan.digests.insert(
            member, QByteArray(reinterpret_cast<const char*>(sha), static_cast<qsizetype>(shaLength)));
        ScannedMachO scanned = machO.finish();
        if (scanned.isMachO) {
            scan.machOs.insert(member, std::move(scanned));
        }
        if (tooLarge) {
            scan.findings.push_back(makeFinding(
                "unreadable_plist", member, {QStringLiteral("larger than %1 bytes").arg(kMaxMetadataBytes)}));
            continue;
        }
        switch (keep) {
        case Keep::infoPlist:
            scan.infoPlists.insert(bundle, kept);
            break;
        case Keep::profile:
            scan.profiles.insert(bundle, kept);
            break;
        case Keep::codeResources:
            scan.codeResources.insert(bundle, kept);
            break;
        case Keep::privacyManifest:
            scan.privacyManifests.insert(member, kept);
            break;
        case Keep::none:
            break;
        }
    }
    if (scan.appRoot.isEmpty() || !scan.infoPlists.contains(scan.appRoot)) {
        throw NotAnIpaError(QStringLiteral("no Payload/<name>.app/Info.plist inside: %1").arg(path));
    }
    return scan;
}

} // namespace validate
