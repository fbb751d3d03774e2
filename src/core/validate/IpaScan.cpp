/*
 * Reads an app archive and collects what later checks need: paths, bundles, SHA-256 digests,
 * Mach-O details and the contents of certain metadata files. scanIpa streams each file of the app
 * once, feeding every chunk to the digest, the Mach-O scanner and, where wanted, a buffer.
 * Executables get a second read in changedCodePage, since the hashes to compare with are known
 * only after the first. Trouble with a single member becomes a finding and the scan goes on, while
 * an unusable archive, too much kept data or a cancel request ends it with an exception.
 */
#include "core/validate/IpaScan.h"

#include "core/i18n/Translations.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/ipa/ZipArchive.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace validate {

namespace {

// Lets a unique_ptr own an OpenSSL context, so it is freed also when an exception leaves the scan.
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The most that is read from a member at a time, in both passes. The cancel flag is looked at
// before each such read, so this also sets how soon a cancel takes effect inside a large file.
constexpr qsizetype kChunkBytes = 256 * 1024;

bool isBundleName(QStringView component) {
    return component.endsWith(QLatin1String(".app")) || component.endsWith(QLatin1String(".appex")) ||
           component.endsWith(QLatin1String(".framework"));
}

// A member name that could land outside the folder it is unpacked into.
bool isUnsafeName(const QString& name) {
    // Covers absolute paths, backslashes, which some systems take as separators, and drive
    // prefixes such as "C:".
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        (name.size() > 1 && name[1] == QLatin1Char(':'))) {
        return true;
    }
    const auto parts = QStringView(name).split(QLatin1Char('/'));
    // Only a whole component counts: "Payload/../x" is caught, while "a..b/x" is an ordinary name.
    return std::any_of(parts.begin(), parts.end(),
                       [](QStringView part) { return part == QLatin1String(".."); });
}

enum class Keep { none, infoPlist, profile, codeResources, privacyManifest };

// Expects the bundle that bundleOf gives for this path, since it cuts by length alone. For
// "Payload/A.app/Info.plist" the bundle has 13 characters, and skipping 14 leaves "Info.plist".
// The first three files count only at their fixed place in the bundle, so
// "Payload/A.app/Data/Info.plist" is not kept. A privacy manifest counts at any depth.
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

// Gives the innermost bundle, because `end` moves on with each bundle folder passed.
// "Payload/A.app/PlugIns/B.appex/Info.plist" gives "Payload/A.app/PlugIns/B.appex", and
// "Payload/A.app" gives an empty string.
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

IpaScan scanIpa(const QString& path, const std::atomic<bool>* cancel, const Translations* catalogue) {
    ZipHandle archive;
    try {
        archive = openZipArchive(path);
    } catch (const ArchiveError& e) {
        throw NotAnIpaError(e.text());
    }
    const IpaLayout layout = readIpaLayout(archive.get(), QFileInfo(path).size(), catalogue);
    const auto count = static_cast<zip_int64_t>(layout.names.size());
    // The closing slash keeps a neighbour such as "Payload/A.app-old/x" from passing as part of
    // "Payload/A.app".
    const QString appPrefix = layout.appRoot + QLatin1Char('/');

    IpaScan scan;
    scan.appRoot = layout.appRoot;
    qint64 keptBytes = 0;
    std::vector<std::pair<QString, zip_uint64_t>> signedMachOs;
    // Keeps one running total for metadata and signature data across the whole archive. Many files
    // that are each within their own limit can still add up, and then the scan stops.
    const auto keep = [&](qint64 bytes) {
        keptBytes += bytes;
        if (keptBytes > kMaxKeptBytes) {
            throw NotAnIpaError(textIn(catalogue, "ipa_kept_too_much").arg(kMaxKeptBytes / (1024 * 1024)));
        }
    };
    // One context serves all members; the init call for each member resets it, also after a
    // damaged member whose digest was never finished.
    const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);

    for (zip_int64_t i = 0; i < count; ++i) {
        if (cancel && cancel->load()) {
            throw ValidationCancelled();
        }
        // The position in layout.names is used directly as the entry's index in the archive, so
        // that list must keep the archive's order without gaps.
        const auto index = static_cast<zip_uint64_t>(i);
        const QString& name = layout.names[i];
        // Comes before the prefix test, so such a name is reported wherever in the archive it
        // stands.
        if (isUnsafeName(name)) {
            scan.findings.push_back(makeFinding("unsafe_member_name", name));
            continue;
        }
        if (!name.startsWith(appPrefix)) {
            continue; // SwiftSupport/, Symbols/, the metadata beside Payload/: not part of the app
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
            // Looks at the last component alone. For a path without a slash lastIndexOf gives -1,
            // and adding 1 starts at the beginning.
            if (isBundleName(QStringView(parent).mid(parent.lastIndexOf(QLatin1Char('/')) + 1))) {
                scan.bundles.insert(parent);
            }
        }
        scan.paths.insert(member);
        if (folder) {
            // Needed besides the loop above: that loop skips paths already present, so a bundle
            // folder with an entry of its own would be missed once the entry has been recorded.
            if (isBundleName(QStringView(member).mid(member.lastIndexOf(QLatin1Char('/')) + 1))) {
                scan.bundles.insert(member);
            }
            continue;
        }

        zip_stat_t stat;
        zip_stat_init(&stat);
        // The declared size has to be known, because the scanner is created with it and the bytes
        // read are measured against it.
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            scan.findings.push_back(
                makeFinding("damaged_member", member, {QString::fromUtf8(zip_strerror(archive.get()))}));
            continue;
        }
        const QString bundle = bundleOf(member);
        const Keep what = whatToKeep(member, bundle);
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
                // The open entry is a plain handle that nothing closes automatically, so it has to
                // be closed before the exception leaves.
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
            // Tested before the chunk is used, so the surplus reaches neither the digest nor the
            // scanner nor the buffer.
            if (got > stat.size) {
                // libzip hands back whatever the data inflates to: never trust more than declared.
                damage = QStringLiteral("inflates to more than its declared %1 bytes").arg(stat.size);
                break;
            }
            EVP_DigestUpdate(digest.get(), chunk.constData(), static_cast<std::size_t>(n));
            machO.feed(chunk.constData(), static_cast<qsizetype>(n));
            if (what != Keep::none && !tooLarge) {
                // Too large a file loses its buffer but is read to the end, because its digest and
                // the size test still need all the bytes.
                if (kept.size() + n > kMaxMetadataBytes) {
                    tooLarge = true;
                    kept.clear();
                } else {
                    kept.append(chunk.constData(), static_cast<qsizetype>(n));
                }
            }
        }
        // Closed before the outcome is judged, so the handle is released on each way out of the
        // loop. The first problem found is the one reported: a read error, then a wrong size, then
        // an error from closing.
        const int closed = zip_fclose(file);
        if (damage.isEmpty() && got != stat.size) {
            damage = QStringLiteral("holds %1 bytes, not its declared %2").arg(got).arg(stat.size);
        }
        if (damage.isEmpty() && closed != 0) {
            damage = zipErrorText(closed);
        }
        // A damaged member is listed in scan.damaged and gets no digest, no Mach-O entry and no
        // metadata, as its bytes are not what the archive declares.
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
        // Binaries without a signature are put in this list too; changedCodePage finds no code
        // directory in them and returns before it reads anything. This and the loop below must
        // come before `scanned` is moved into the map.
        if (scanned.isMachO && scanned.problem.isEmpty()) {
            signedMachOs.emplace_back(member, index);
        }
        for (const ScannedSlice& slice : scanned.slices) {
            if (slice.signature) {
                keep(slice.signature->cms.size() + slice.signature->entitlements.size());
            }
        }
        if (scanned.isMachO) {
            scan.machOs.insert(member, std::move(scanned));
        }
        // The finding has the same kind for each sort of kept file, not just property lists. The
        // digest recorded above stays valid.
        if (tooLarge) {
            scan.findings.push_back(makeFinding(
                "unreadable_plist", member, {QStringLiteral("larger than %1 bytes").arg(kMaxMetadataBytes)}));
            continue;
        }
        keep(kept.size());
        // The first three kinds occur once per bundle and are stored under the bundle's path. A
        // bundle can hold several privacy manifests, so those are stored under their own path.
        switch (what) {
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
    // The code pages are compared once the signatures have said which pages and how: one more read
    // of the executables, so the check inflates at most twice what their sizes add up to.
    for (const auto& [member, index] : signedMachOs) {
        const ScannedMachO& file = scan.machOs[member];
        const QString page = changedCodePage(archive.get(), index, file, cancel);
        if (!page.isEmpty()) {
            scan.editedCode.insert(member, page);
        }
    }
    return scan;
}

namespace {

// The truncated kind uses the ordinary SHA-256, and the shortening is dealt with when the hashes
// are compared. A null result marks a type that cannot be computed here, and changedCodePage
// leaves out such a directory.
const EVP_MD* digestOf(std::uint8_t hashType) {
    switch (hashType) {
    case kHashSha1:
        return EVP_sha1();
    case kHashSha256:
    case kHashSha256Truncated:
        return EVP_sha256();
    case kHashSha384:
        return EVP_sha384();
    default:
        return nullptr;
    }
}

// One code directory's pages, hashed as the bytes stream past.
struct PageCheck {
    // Points into the ScannedMachO handed to changedCodePage, which must therefore stay unchanged
    // as long as the check exists.
    const CodeDirectory* directory;
    std::uint64_t start;     // the slice's offset in the file
    std::uint64_t pageBytes; // the page size (the whole code limit for a single page)
    QString arch;
    std::uint32_t page = 0;
    std::uint64_t filled = 0; // bytes of the current page hashed so far
    std::unique_ptr<EVP_MD_CTX, DigestFree> context{EVP_MD_CTX_new()};

    // False once a page differs.
    bool finishPage() {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), hash, &length);
        const QByteArray expected = directory->codeHash(page);
        // Only as many bytes as the directory stores are compared, since a truncated hash is
        // shorter than the digest computed here.
        const bool same = QByteArray(reinterpret_cast<const char*>(hash),
                                     static_cast<qsizetype>(expected.size())) == expected;
        ++page;
        filled = 0;
        EVP_DigestInit_ex(context.get(), digestOf(directory->hashType), nullptr);
        return same;
    }
};

QString cpuName(std::uint32_t cpuType) {
    switch (cpuType) {
    case kCpuTypeArm64:
        return QStringLiteral("arm64");
    case kCpuTypeArm:
        return QStringLiteral("armv7");
    case kCpuTypeX86_64:
        return QStringLiteral("x86_64");
    default:
        // An unknown type is shown in hexadecimal, so 18 becomes "0x12".
        return QStringLiteral("0x%1").arg(cpuType, 0, 16);
    }
}

} // namespace

QString changedCodePage(zip* archive, std::uint64_t index, const ScannedMachO& file,
                        const std::atomic<bool>* cancel) {
    std::vector<std::uint64_t> offsets;
    if (file.fat) {
        for (const FatSlice& slice : file.fatSlices) {
            offsets.push_back(slice.offset);
        }
        // The slices are paired with these offsets by position, so file.slices has to be in the
        // order in which the slices lie in the file. The table of a fat file need not list them
        // that way.
        std::sort(offsets.begin(), offsets.end());
    } else {
        offsets.push_back(0);
    }
    std::vector<std::unique_ptr<PageCheck>> checks;
    for (std::size_t i = 0; i < file.slices.size() && i < offsets.size(); ++i) {
        const ScannedSlice& slice = file.slices[i];
        if (!slice.signature) {
            continue;
        }
        // A signature can carry several directories over the same code with different hash types.
        // Each gets a check of its own, and all of them are served by the same read.
        for (const CodeDirectory& directory : slice.signature->directories) {
            if (directory.codeSlots == 0 || !digestOf(directory.hashType)) {
                continue;
            }
            auto check = std::make_unique<PageCheck>();
            check->directory = &directory;
            check->start = offsets[i];
            // The size is stored as a power of two: 12 means 4096 bytes. A value of 0 means that
            // one hash covers everything up to the code limit.
            check->pageBytes = directory.pageSizeLog2 == 0 ? directory.codeLimit
                                                           : std::uint64_t(1) << directory.pageSizeLog2;
            check->arch = cpuName(slice.image.cpuType);
            EVP_DigestInit_ex(check->context.get(), digestOf(directory.hashType), nullptr);
            checks.push_back(std::move(check));
        }
    }
    if (checks.empty()) {
        return {};
    }
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        return {}; // the first read found it whole; a second open failing says nothing of the signature
    }
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    std::uint64_t position = 0;
    QString changed;
    const auto differs = [](const PageCheck& c) {
        return QStringLiteral("page %1 of the %2 slice").arg(c.page).arg(c.arch);
    };
    for (;;) {
        if (cancel && cancel->load()) {
            zip_fclose(entry);
            throw ValidationCancelled();
        }
        const zip_int64_t n = zip_fread(entry, chunk.data(), static_cast<zip_uint64_t>(chunk.size()));
        if (n <= 0) {
            break;
        }
        const std::uint64_t end = position + static_cast<std::uint64_t>(n);
        for (auto& c : checks) {
            const std::uint64_t limit = c->start + c->directory->codeLimit;
            // The first byte this check has not hashed yet. For a slice that starts later in the
            // file it lies beyond the chunk, and the loop below does nothing until the stream gets
            // there. Otherwise it continues inside the page that the previous chunk left
            // unfinished.
            std::uint64_t at =
                std::max(position, c->start + std::uint64_t(c->page) * c->pageBytes + c->filled);
            while (at < std::min(end, limit) && changed.isEmpty()) {
                // The last page may be short. With a code limit of 10000 and pages of 4096 bytes,
                // pages 0 and 1 end at 4096 and 8192, and page 2 ends at 10000 and not at 12288,
                // so 1808 bytes are hashed.
                const std::uint64_t pageEnd =
                    std::min(limit, c->start + std::uint64_t(c->page + 1) * c->pageBytes);
                // Stops at the end of the chunk or of the page, whichever comes first, so a page
                // may be hashed in pieces over several chunks.
                const std::uint64_t take = std::min(end, pageEnd) - at;
                EVP_DigestUpdate(c->context.get(), chunk.constData() + (at - position), take);
                c->filled += take;
                at += take;
                if (at == pageEnd && !c->finishPage()) {
                    // finishPage has already moved on, so this goes back to the page that
                    // differed. Setting `changed` also ends the loops of the remaining checks, so
                    // one page is reported.
                    --c->page;
                    changed = differs(*c);
                }
            }
        }
        // Moved on only after all the checks have used the chunk, because each works out its place
        // in the buffer from this position.
        position = end;
        if (!changed.isEmpty()) {
            break;
        }
    }
    zip_fclose(entry);
    return changed;
}

} // namespace validate
