#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace validate {

// A Mach-O structure that cannot be read: a field points outside the bytes it belongs to, a count
// is beyond reason, a magic is wrong. Its what() says which.
class MachOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t kCpuTypeX86 = 7;
inline constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;
inline constexpr std::uint32_t kCpuTypeArm = 12;
inline constexpr std::uint32_t kCpuTypeArm64 = 0x0100000C;
inline constexpr std::uint32_t kPlatformIos = 2;
inline constexpr std::uint32_t kPlatformIosSimulator = 7;

// Load commands larger than this are refused: real ones are a few KiB.
inline constexpr std::uint32_t kMaxLoadCommandBytes = 4 * 1024 * 1024;
// A code signature larger than this is refused: a gigabyte of code hashes to about 16 MiB.
inline constexpr std::uint32_t kMaxCodeSignatureBytes = 64 * 1024 * 1024;
inline constexpr std::uint32_t kMaxFatSlices = 32;

// Whether the first four bytes of a file are one of Mach-O's magics (thin 32/64-bit, either byte
// order, or fat).
bool isMachOMagic(const char* bytes, qsizetype size);
bool isFatMagic(const char* bytes, qsizetype size);

struct FatSlice {
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The fat header's slices. `bytes` holds at least the header and its table; every slice must lie
// inside a file of `fileSize` bytes, after the table, and no two may overlap.
std::vector<FatSlice> readFatHeader(const QByteArray& bytes, std::uint64_t fileSize);

// What the checks need of one thin image: its header and load commands.
struct MachOImage {
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = 0;
    std::uint32_t headerAndCommandsSize = 0;
    bool hasCodeSignature = false;
    std::uint32_t signatureOffset = 0; // inside the image
    std::uint32_t signatureSize = 0;
    bool hasEncryptionInfo = false;
    bool encrypted = false;  // cryptid != 0
    bool hasBitcode = false; // an __LLVM segment
    std::optional<std::uint32_t> platform;
    std::optional<std::uint32_t> minOs; // packed x16.y8.z8
    std::optional<std::uint32_t> sdk;
};

// The size of the header of a thin image, 28 or 32 bytes, from its first four bytes; throws when
// they are no thin magic.
std::uint32_t machHeaderSize(const QByteArray& bytes);
// The bytes needed to read the image's load commands: its header plus sizeofcmds. `bytes` holds at
// least the header.
std::uint32_t machHeaderAndCommandsSize(const QByteArray& bytes, std::uint64_t imageSize);
// Reads the header and load commands of a thin image of `imageSize` bytes; `bytes` holds at least
// machHeaderAndCommandsSize of them. Every command must lie inside the load-command area, and every
// range a command names (the code signature, the encrypted range, segments) inside the image.
MachOImage readMachOImage(const QByteArray& bytes, std::uint64_t imageSize);

// Hash types of a code directory.
inline constexpr std::uint8_t kHashSha1 = 1;
inline constexpr std::uint8_t kHashSha256 = 2;
inline constexpr std::uint8_t kHashSha256Truncated = 3;
inline constexpr std::uint8_t kHashSha384 = 4;
// Special slots of a code directory: the hashes of what the signature binds beside the code.
inline constexpr int kSpecialInfoPlist = 1;
inline constexpr int kSpecialResources = 3;
inline constexpr int kSpecialEntitlements = 5;
// A code directory with more code slots than this is refused: a 4 GiB binary of 4 KiB pages has 2^20.
inline constexpr std::uint32_t kMaxCodeSlots = 1u << 21;

// What a code directory says of the bytes it signs: the hash of every page of the image up to
// `codeLimit`, and of the bound files in its special slots.
struct CodeDirectory {
    std::uint8_t hashType = 0;
    std::uint8_t hashSize = 0;
    std::uint8_t pageSizeLog2 = 0; // 0: the whole code is one page
    std::uint32_t codeLimit = 0;
    std::uint32_t specialSlots = 0;
    std::uint32_t codeSlots = 0;
    QByteArray special; // specialSlots hashes, the highest slot first (as stored)
    QByteArray code;    // codeSlots hashes, page 0 first

    // The hash in special slot `slot` (1 = Info.plist ...), empty when the directory has none there.
    QByteArray specialHash(int slot) const;
    QByteArray codeHash(std::uint32_t page) const;
};

// The parts of an embedded code signature (the SuperBlob that LC_CODE_SIGNATURE points at).
struct CodeSignature {
    bool hasCodeDirectory = false;
    std::vector<CodeDirectory> directories; // the primary one, then the alternates (SHA-256 beside SHA-1)
    QString identifier;
    QString teamId;
    QByteArray entitlements;     // the XML entitlements blob's plist, empty without one
    QByteArray entitlementsBlob; // that blob whole, header included: what special slot 5 hashes
    QByteArray cms;              // the CMS signature's DER bytes, empty for an ad hoc signature
};

// Reads a SuperBlob; throws MachOError when an index entry or a blob points outside it.
CodeSignature readCodeSignature(const QByteArray& bytes);

// "14.5" from a packed x16.y8.z8 version.
QString packedVersionText(std::uint32_t packed);

} // namespace validate
