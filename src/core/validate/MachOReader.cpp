/*
 * Turns the raw bytes of a fat header, a thin Mach-O image or an embedded code signature into
 * plain structs, and throws MachOError when a count or range does not fit. Nothing here reads a
 * file, so a caller can pass just the front of an image along with its full size. machHeaderSize
 * gives the length of the header, from which machHeaderAndCommandsSize works out how many bytes
 * readMachOImage needs. That in turn yields the range of the signature, whose bytes go to
 * readCodeSignature. Fat headers and signatures are big-endian, while a thin image's byte order
 * follows from its magic.
 */
#include "core/validate/MachOReader.h"

#include <cstring>
#include <string>

namespace validate {

namespace {

constexpr std::uint32_t kMhMagic = 0xfeedface;
constexpr std::uint32_t kMhMagic64 = 0xfeedfacf;
// The same two magics as a big-endian read sees them in a little-endian image: the bytes cf fa ed
// fe give 0xcffaedfe.
constexpr std::uint32_t kMhCigam = 0xcefaedfe;
constexpr std::uint32_t kMhCigam64 = 0xcffaedfe;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;

constexpr std::uint32_t kLcSegment = 0x1;
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcCodeSignature = 0x1d;
constexpr std::uint32_t kLcEncryptionInfo = 0x21;
constexpr std::uint32_t kLcVersionMinIphoneos = 0x25;
constexpr std::uint32_t kLcEncryptionInfo64 = 0x2c;
constexpr std::uint32_t kLcBuildVersion = 0x32;

constexpr std::uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr std::uint32_t kEntitlementsMagic = 0xfade7171;
constexpr std::uint32_t kBlobWrapperMagic = 0xfade0b01;
constexpr std::uint32_t kSlotCodeDirectory = 0;
constexpr std::uint32_t kSlotAlternateFirst = 0x1000;
constexpr std::uint32_t kSlotAlternateLast = 0x1004;
constexpr std::uint32_t kSlotEntitlements = 5;
constexpr std::uint32_t kSlotSignature = 0x10000;
constexpr std::uint32_t kMaxBlobCount = 64;

// The position is 64-bit so that sums built from 32-bit fields cannot wrap before this check.
// Throwing here lets the parsers read fixed fields without testing the length each time.
std::uint32_t rawBig32(const QByteArray& b, std::uint64_t at) {
    if (at + 4 > static_cast<std::uint64_t>(b.size())) {
        throw MachOError("a field lies past the end of the bytes read");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t rawBig64(const QByteArray& b, std::uint64_t at) {
    return (std::uint64_t(rawBig32(b, at)) << 32) | rawBig32(b, at + 4);
}

// Reverses the four bytes, so 0xcffaedfe becomes 0xfeedfacf.
std::uint32_t swap32(std::uint32_t v) {
    return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | (v >> 24);
}

// A thin image's fields in the image's own byte order.
class Fields {
public:
    Fields(const QByteArray& bytes, bool little)
        : bytes_(bytes)
        , little_(little) {}
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t big = rawBig32(bytes_, at);
        return little_ ? swap32(big) : big;
    }
    // Each half already has its bytes in order from u32; what is left is which half comes first.
    // In a little-endian image that is the low one, in a big-endian image the high one.
    std::uint64_t u64(std::uint64_t at) const {
        const std::uint64_t lo = u32(at);
        const std::uint64_t hi = u32(at + 4);
        return little_ ? (hi << 32) | lo : (lo << 32) | hi;
    }

private:
    // A reference, not a copy: the byte array must outlive this reader.
    const QByteArray& bytes_;
    bool little_;
};

// Subtracts instead of adding, because offset + size could wrap: offset 0xfffffffffffffff0 with
// size 0x20 would sum to 0x10 and seem to fit. An empty range that starts exactly at the limit
// passes.
bool fitsIn(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

struct ThinMagic {
    bool is64 = false;
    bool little = false;
};

// Gives nothing, rather than throwing, for short input, and nothing for fat magics, so callers can
// use it as a plain test.
std::optional<ThinMagic> thinMagic(const QByteArray& bytes) {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    switch (rawBig32(bytes, 0)) {
    case kMhMagic:
        return ThinMagic{false, false};
    case kMhMagic64:
        return ThinMagic{true, false};
    case kMhCigam:
        return ThinMagic{false, true};
    case kMhCigam64:
        return ThinMagic{true, true};
    default:
        return std::nullopt;
    }
}

} // namespace

// Java class files also begin with 0xcafebabe, so a match alone does not prove a fat binary;
// readFatHeader still has to accept the slice table.
bool isFatMagic(const char* bytes, qsizetype size) {
    if (size < 4) {
        return false;
    }
    const QByteArray head(bytes, 4);
    const std::uint32_t magic = rawBig32(head, 0);
    return magic == kFatMagic || magic == kFatMagic64;
}

bool isMachOMagic(const char* bytes, qsizetype size) {
    if (size < 4) {
        return false;
    }
    return isFatMagic(bytes, size) || thinMagic(QByteArray(bytes, 4)).has_value();
}

// `bytes` must hold the whole slice table, but the slices themselves are only measured against
// fileSize, so the front of the file is enough.
std::vector<FatSlice> readFatHeader(const QByteArray& bytes, std::uint64_t fileSize) {
    const std::uint32_t magic = rawBig32(bytes, 0);
    if (magic != kFatMagic && magic != kFatMagic64) {
        throw MachOError("no fat header");
    }
    const bool wide = magic == kFatMagic64;
    const std::uint32_t count = rawBig32(bytes, 4);
    // The cap also keeps the table size small and bounds the pairwise overlap test below.
    if (count == 0 || count > kMaxFatSlices) {
        throw MachOError("the fat header names " + std::to_string(count) + " slices");
    }
    // A narrow entry is five 32-bit fields. A wide one has 64-bit offset and size plus a reserved
    // word. Two narrow slices put the end of the table at 8 + 2 * 20 = 48, and no slice may start
    // before that.
    const std::uint64_t entrySize = wide ? 32 : 20;
    const std::uint64_t tableEnd = 8 + entrySize * count;
    std::vector<FatSlice> slices;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = 8 + entrySize * i;
        FatSlice slice;
        slice.cpuType = rawBig32(bytes, at);
        slice.cpuSubtype = rawBig32(bytes, at + 4);
        slice.offset = wide ? rawBig64(bytes, at + 8) : rawBig32(bytes, at + 8);
        slice.size = wide ? rawBig64(bytes, at + 16) : rawBig32(bytes, at + 12);
        // 28 bytes is the smaller of the two thin headers, so a shorter slice could not hold an
        // image. Passing fitsIn here also means the sums in the overlap test cannot overflow.
        if (slice.offset < tableEnd || !fitsIn(slice.offset, slice.size, fileSize) || slice.size < 28) {
            throw MachOError("slice " + std::to_string(i) + " lies outside the file");
        }
        // Ranges are half-open: a slice at 16384 of 100 bytes may be followed by one at 16484, but
        // not by one at 16483.
        for (const FatSlice& other : slices) {
            if (slice.offset < other.offset + other.size && other.offset < slice.offset + slice.size) {
                throw MachOError("slices " + std::to_string(i) + " overlap");
            }
        }
        slices.push_back(slice);
    }
    return slices;
}

std::uint32_t machHeaderSize(const QByteArray& bytes) {
    const auto magic = thinMagic(bytes);
    if (!magic) {
        throw MachOError("no Mach-O magic");
    }
    return magic->is64 ? 32 : 28;
}

// Needs the first 24 bytes, as the size of the commands sits at offset 20. imageSize is that of
// the thin image, so for a fat file the slice's size. The result is capped through
// kMaxLoadCommandBytes and so can serve as a read length.
std::uint32_t machHeaderAndCommandsSize(const QByteArray& bytes, std::uint64_t imageSize) {
    const auto magic = thinMagic(bytes);
    if (!magic) {
        throw MachOError("no Mach-O magic");
    }
    const std::uint32_t headerSize = magic->is64 ? 32 : 28;
    const Fields f(bytes, magic->little);
    const std::uint32_t sizeOfCmds = f.u32(20);
    if (sizeOfCmds > kMaxLoadCommandBytes || !fitsIn(headerSize, sizeOfCmds, imageSize)) {
        throw MachOError("the load commands (" + std::to_string(sizeOfCmds) + " bytes) lie outside the file");
    }
    return headerSize + sizeOfCmds;
}

// Offsets count from the start of the image, so for a fat file `bytes` must begin at the slice.
// Segments, the signature and the encrypted range are checked against imageSize but not read.
MachOImage readMachOImage(const QByteArray& bytes, std::uint64_t imageSize) {
    const auto magic = thinMagic(bytes);
    if (!magic) {
        throw MachOError("no Mach-O magic");
    }
    const std::uint32_t end = machHeaderAndCommandsSize(bytes, imageSize);
    if (static_cast<std::uint64_t>(bytes.size()) < end) {
        throw MachOError("the load commands lie past the end of the bytes read");
    }
    const Fields f(bytes, magic->little);
    MachOImage image;
    image.cpuType = f.u32(4);
    image.cpuSubtype = f.u32(8);
    image.fileType = f.u32(12);
    image.headerAndCommandsSize = end;
    const std::uint32_t count = f.u32(16);
    std::uint64_t at = magic->is64 ? 32 : 28;
    // The count needs no cap of its own: each command uses up at least 8 bytes before `end`, so a
    // count too large for them soon throws.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!fitsIn(at, 8, end)) {
            throw MachOError("load command " + std::to_string(i) + " lies outside the load commands");
        }
        const std::uint32_t cmd = f.u32(at);
        const std::uint32_t size = f.u32(at + 4);
        // The minimum of 8 covers the command's own two fields and guarantees progress; a size of
        // 0 would leave `at` on the same command.
        if (size < 8 || size % 4 != 0 || !fitsIn(at, size, end)) {
            throw MachOError("load command " + std::to_string(i) + " has a bad size");
        }
        // Fields checks only against the end of the buffer, so without this a short command would
        // have its missing fields read from the command after it.
        const auto need = [&](std::uint32_t bytesNeeded) {
            if (size < bytesNeeded) {
                throw MachOError("load command " + std::to_string(i) + " is too short");
            }
        };
        switch (cmd) {
        case kLcSegment:
        case kLcSegment64: {
            const bool wide = cmd == kLcSegment64;
            need(wide ? 72 : 56);
            // The name field is 16 bytes and has no terminator when full, hence the bounded
            // comparison.
            const QByteArray name = bytes.mid(static_cast<qsizetype>(at + 8), 16);
            if (std::strncmp(name.constData(), "__LLVM", 16) == 0) {
                image.hasBitcode = true;
            }
            const std::uint64_t fileOff = wide ? f.u64(at + 40) : f.u32(at + 32);
            const std::uint64_t fileSize = wide ? f.u64(at + 48) : f.u32(at + 36);
            if (!fitsIn(fileOff, fileSize, imageSize)) {
                throw MachOError("a segment lies outside the file");
            }
            break;
        }
        case kLcCodeSignature: {
            need(16);
            image.hasCodeSignature = true;
            image.signatureOffset = f.u32(at + 8);
            image.signatureSize = f.u32(at + 12);
            // The signature has to start after the load commands, and its size is capped to bound
            // what readCodeSignature is given.
            if (!fitsIn(image.signatureOffset, image.signatureSize, imageSize) ||
                image.signatureOffset < end || image.signatureSize > kMaxCodeSignatureBytes) {
                throw MachOError("the code signature lies outside the file");
            }
            break;
        }
        case kLcEncryptionInfo:
        case kLcEncryptionInfo64: {
            need(20);
            image.hasEncryptionInfo = true;
            const std::uint32_t cryptOff = f.u32(at + 8);
            const std::uint32_t cryptSize = f.u32(at + 12);
            // A nonzero crypt id marks the range as encrypted; once one command says so, a later
            // one with id 0 does not undo it.
            image.encrypted = image.encrypted || f.u32(at + 16) != 0;
            if (!fitsIn(cryptOff, cryptSize, imageSize)) {
                throw MachOError("the encrypted range lies outside the file");
            }
            break;
        }
        case kLcVersionMinIphoneos:
            need(16);
            image.minOs = f.u32(at + 8);
            image.sdk = f.u32(at + 12);
            // This older command carries no platform field, so iOS is filled in only if nothing is
            // set yet. A build version command decides the platform whether it comes before or
            // after.
            if (!image.platform) {
                image.platform = kPlatformIos;
            }
            break;
        case kLcBuildVersion:
            need(24);
            image.platform = f.u32(at + 8);
            image.minOs = f.u32(at + 12);
            image.sdk = f.u32(at + 16);
            break;
        default:
            break;
        }
        at += size;
    }
    return image;
}

namespace {

// Truncated SHA-256 keeps 20 bytes, the same as SHA-1. Zero stands for an unknown type, which
// readCodeDirectory turns into no result.
std::uint8_t hashSizeOf(std::uint8_t type) {
    switch (type) {
    case kHashSha1:
    case kHashSha256Truncated:
        return 20;
    case kHashSha256:
        return 32;
    case kHashSha384:
        return 48;
    default:
        return 0;
    }
}

// The hashes of a code directory blob (magic and length included), every range checked against it;
// nothing for a hash type this check does not know (it then compares nothing with it).
std::optional<CodeDirectory> readCodeDirectory(const QByteArray& blob) {
    // The blob must hold at least 44 bytes, which readCodeSignature checks first: the single-byte
    // fields below are indexed directly, without the throwing check of rawBig32.
    CodeDirectory directory;
    const std::uint64_t length = static_cast<std::uint64_t>(blob.size());
    const std::uint32_t hashOffset = rawBig32(blob, 16);
    directory.specialSlots = rawBig32(blob, 24);
    directory.codeSlots = rawBig32(blob, 28);
    directory.codeLimit = rawBig32(blob, 32);
    directory.hashSize = static_cast<std::uint8_t>(blob[36]);
    directory.hashType = static_cast<std::uint8_t>(blob[37]);
    directory.pageSizeLog2 = static_cast<std::uint8_t>(blob[39]);
    // Comes before the other checks, so that a directory with an unknown hash type is skipped
    // instead of failing the whole signature.
    if (hashSizeOf(directory.hashType) == 0) {
        return std::nullopt;
    }
    if (directory.hashSize != hashSizeOf(directory.hashType)) {
        throw MachOError("the code directory's hash size does not match its hash type");
    }
    // Zero means one hash over all the code. Otherwise pages run from 512 bytes to 16 MiB, 12
    // being 4096 bytes, which also keeps the shifts below in range.
    if (directory.pageSizeLog2 != 0 && (directory.pageSizeLog2 < 9 || directory.pageSizeLog2 > 24)) {
        throw MachOError("the code directory's page size is beyond reason");
    }
    if (directory.specialSlots > 64 || directory.codeSlots > kMaxCodeSlots) {
        throw MachOError("the code directory holds more slots than any signature");
    }
    // Rounds up, since the last page may be partial: a limit of 10000 with 4096-byte pages gives
    // (10000 + 4095) >> 12 = 3.
    const std::uint64_t pages =
        directory.pageSizeLog2 == 0
            ? (directory.codeLimit > 0 ? 1 : 0)
            : (std::uint64_t(directory.codeLimit) + (std::uint64_t(1) << directory.pageSizeLog2) - 1) >>
                  directory.pageSizeLog2;
    if (directory.codeSlots != pages) {
        throw MachOError("the code directory's page count does not match its code limit");
    }
    const std::uint64_t specialBytes = std::uint64_t(directory.specialSlots) * directory.hashSize;
    const std::uint64_t codeBytes = std::uint64_t(directory.codeSlots) * directory.hashSize;
    // hashOffset points at the first code hash, and the special hashes lie just before it. With 5
    // special slots of 32 bytes and hashOffset 300 they start at 140. The first test keeps that
    // subtraction from wrapping.
    if (hashOffset < specialBytes || !fitsIn(hashOffset - specialBytes, specialBytes + codeBytes, length)) {
        throw MachOError("the code directory's hashes lie outside it");
    }
    directory.special =
        blob.mid(static_cast<qsizetype>(hashOffset - specialBytes), static_cast<qsizetype>(specialBytes));
    directory.code = blob.mid(static_cast<qsizetype>(hashOffset), static_cast<qsizetype>(codeBytes));
    return directory;
}

} // namespace

// Special slots count backwards from the code hashes, so the highest one is stored first. With 7
// slots of 32 bytes, slot 7 is at 0 and slot 5 at (7 - 5) * 32 = 64. An empty result means the
// slot is out of range or unbound.
QByteArray CodeDirectory::specialHash(int slot) const {
    if (slot < 1 || static_cast<std::uint32_t>(slot) > specialSlots) {
        return {};
    }
    const QByteArray hash = special.mid(
        static_cast<qsizetype>(specialSlots - static_cast<std::uint32_t>(slot)) * hashSize, hashSize);
    // An unbound slot holds zeros.
    return hash.count('\0') == hash.size() ? QByteArray() : hash;
}

// Pages count from 0; one past the last gives an empty array.
QByteArray CodeDirectory::codeHash(std::uint32_t page) const {
    return code.mid(static_cast<qsizetype>(page) * hashSize, hashSize);
}

// Blob offsets count from the start of the signature. Ranges are held to the length it declares,
// not to the size of `bytes`, which may include padding after it.
CodeSignature readCodeSignature(const QByteArray& bytes) {
    if (rawBig32(bytes, 0) != kSuperBlobMagic) {
        throw MachOError("the code signature is no embedded signature");
    }
    const std::uint64_t length = rawBig32(bytes, 4);
    if (length > static_cast<std::uint64_t>(bytes.size()) || length < 12) {
        throw MachOError("the code signature's length lies outside its load command's range");
    }
    const std::uint32_t count = rawBig32(bytes, 8);
    // Index entries are 8 bytes, a slot and an offset, after a 12-byte header: three blobs end the
    // index at 36.
    if (count > kMaxBlobCount || !fitsIn(12, std::uint64_t(count) * 8, length)) {
        throw MachOError("the code signature's index lies outside it");
    }
    CodeSignature signature;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t slot = rawBig32(bytes, 12 + 8 * std::uint64_t(i));
        const std::uint64_t offset = rawBig32(bytes, 16 + 8 * std::uint64_t(i));
        // The blob's magic and length must fit before they can be read; only then can its full
        // range be checked.
        if (!fitsIn(offset, 8, length)) {
            throw MachOError("a blob of the code signature lies outside it");
        }
        const std::uint32_t magic = rawBig32(bytes, offset);
        const std::uint64_t blobLength = rawBig32(bytes, offset + 4);
        if (blobLength < 8 || !fitsIn(offset, blobLength, length)) {
            throw MachOError("a blob of the code signature lies outside it");
        }
        const QByteArray blob = bytes.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(blobLength));
        // Alternates are appended while the main directory is inserted at the front, so the main
        // one comes first in whatever order the index lists them. If its hash type is unknown, an
        // alternate takes the first place.
        if (slot >= kSlotAlternateFirst && slot <= kSlotAlternateLast) {
            if (magic != kCodeDirectoryMagic || blobLength < 44) {
                throw MachOError("an alternate code directory is damaged");
            }
            if (auto directory = readCodeDirectory(blob)) {
                signature.directories.push_back(std::move(*directory));
            }
        } else if (slot == kSlotCodeDirectory) {
            if (magic != kCodeDirectoryMagic || blobLength < 44) {
                throw MachOError("the code directory is damaged");
            }
            // Set before the directory is parsed, so it stays true even when an unknown hash type
            // leaves nothing in `directories`.
            signature.hasCodeDirectory = true;
            if (auto directory = readCodeDirectory(blob)) {
                signature.directories.insert(signature.directories.begin(), std::move(*directory));
            }
            const std::uint32_t version = rawBig32(blob, 8);
            const std::uint32_t identOffset = rawBig32(blob, 20);
            // Offsets count from the start of the directory blob, and the terminator must lie
            // inside it, so a name cannot run on into the next blob.
            const auto cString = [&blob](std::uint32_t at) {
                if (at >= static_cast<std::uint32_t>(blob.size())) {
                    throw MachOError("a name in the code directory lies outside it");
                }
                const qsizetype end = blob.indexOf('\0', at);
                if (end < 0) {
                    throw MachOError("a name in the code directory is not terminated");
                }
                return QString::fromUtf8(blob.constData() + at, end - qsizetype(at));
            };
            signature.identifier = cString(identOffset);
            // The team offset exists only from version 0x20200 on and ends at byte 52. An offset
            // of 0 means no team, and teamId stays empty.
            if (version >= 0x20200 && blobLength >= 52) {
                const std::uint32_t teamOffset = rawBig32(blob, 48);
                if (teamOffset != 0) {
                    signature.teamId = cString(teamOffset);
                }
            }
        } else if (slot == kSlotEntitlements) {
            if (magic != kEntitlementsMagic) {
                throw MachOError("the entitlements blob is damaged");
            }
            // The payload without its 8-byte header is for parsing. The whole blob is kept too,
            // because the code directory's hash for slot 5 covers the header as well.
            signature.entitlements = blob.mid(8);
            signature.entitlementsBlob = blob;
        } else if (slot == kSlotSignature) {
            if (magic != kBlobWrapperMagic) {
                throw MachOError("the signature blob is damaged");
            }
            // Drops the wrapper's 8-byte header; a wrapper with nothing after it leaves this
            // empty. Blobs in other slots are range-checked above and then ignored.
            signature.cms = blob.mid(8);
        }
    }
    return signature;
}

// The major version takes the upper 16 bits, minor and patch 8 bits each. 0x000f0401 gives
// "15.4.1", and 0x00100000 gives "16.0", since a zero patch is left out.
QString packedVersionText(std::uint32_t packed) {
    const std::uint32_t major = packed >> 16;
    const std::uint32_t minor = (packed >> 8) & 0xff;
    const std::uint32_t patch = packed & 0xff;
    QString text = QStringLiteral("%1.%2").arg(major).arg(minor);
    if (patch != 0) {
        text += QStringLiteral(".%1").arg(patch);
    }
    return text;
}

} // namespace validate
