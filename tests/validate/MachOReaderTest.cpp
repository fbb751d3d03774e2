/*
 * Builds small Mach-O files byte by byte in memory, spoils them one place at a time, and checks
 * what the readers answer. The images go through a feed loop in pieces, so one builder serves both
 * the good case and the broken ones. Damage shows in two ways: the scanner returns a result that
 * carries a problem text, while the fat header reader, called directly, throws. Bytes that are no
 * CMS give an empty optional.
 */
#include "core/validate/MachOReader.h"
#include "core/validate/MachOScanner.h"
#include "core/validate/SignedData.h"

#include <QtEndian>

#include <functional>

#include <gtest/gtest.h>

using namespace validate;

namespace {

// Where thinImage() puts its signature: after the 32-byte header, 40 bytes of commands and 64 of code.
constexpr qsizetype kSignatureAt = 136;

// Grows the buffer with zeros up to the field's end, so fields may be written in any order and one
// that is never written reads as 0.
void putLe(QByteArray& b, qsizetype at, std::uint32_t v) {
    if (b.size() < at + 4) {
        b.resize(at + 4, '\0');
    }
    qToLittleEndian(v, b.data() + at);
}

void putBe(QByteArray& b, qsizetype at, std::uint32_t v) {
    if (b.size() < at + 4) {
        b.resize(at + 4, '\0');
    }
    qToBigEndian(v, b.data() + at);
}

// A thin arm64 image: header, LC_BUILD_VERSION and LC_CODE_SIGNATURE, a little code, then a
// SuperBlob holding a code directory named "com.example.kit" and an empty CMS blob.
QByteArray thinImage() {
    QByteArray image;
    const std::uint32_t commands = 24 + 16;
    putLe(image, 0, 0xfeedfacf);
    putLe(image, 4, kCpuTypeArm64);
    putLe(image, 12, 6);
    putLe(image, 16, 2);
    putLe(image, 20, commands);
    putLe(image, 32, 0x32); // LC_BUILD_VERSION
    putLe(image, 36, 24);
    putLe(image, 40, kPlatformIos);
    putLe(image, 44, 0x000f0000);
    putLe(image, 48, 0x001a0000);
    putLe(image, 56, 0x1d); // LC_CODE_SIGNATURE
    putLe(image, 60, 16);
    image.append(QByteArray(64, 'c'));
    const auto signatureAt = static_cast<std::uint32_t>(image.size());
    QByteArray signature;
    // The explicit length of 16 keeps the closing NUL that ends the name in the format; without it
    // the constructor would stop after 15 bytes.
    const QByteArray ident("com.example.kit\0", 16);
    putBe(signature, 0, 0xfade0cc0);
    putBe(signature, 8, 2);
    putBe(signature, 12, 0);  // code directory slot
    // Counted from the start of the signature: a 12-byte header and two index entries of 8 bytes
    // each give 28.
    putBe(signature, 16, 28); // its offset
    putBe(signature, 20, 0x10000);
    putBe(signature, 28, 0xfade0c02);
    putBe(signature, 32, 52 + 16);
    putBe(signature, 36, 0x20200);
    putBe(signature, 48, 52); // identOffset
    // Pads the code directory to its 52 bytes, so the name lands at 28 + 52 = 80, where
    // identOffset points.
    signature.resize(28 + 52, '\0');
    signature.append(ident);
    // 80 + 16 = 96. The blob there is magic and length alone, 8 bytes, which makes it empty and
    // the signature 104 bytes long.
    putBe(signature, 24, static_cast<std::uint32_t>(signature.size())); // the CMS blob's offset
    const auto cmsAt = signature.size();
    putBe(signature, cmsAt, 0xfade0b01);
    putBe(signature, cmsAt + 4, 8);
    putBe(signature, 4, static_cast<std::uint32_t>(signature.size()));
    putLe(image, 64, signatureAt);
    putLe(image, 68, static_cast<std::uint32_t>(signature.size()));
    image.append(signature);
    return image;
}

// The scanner learns the full size up front and gets the bytes in order, the last piece shorter:
// 40 bytes by 13 go in as 13, 13, 13 and 1. chunk must be above zero, or the loop would not
// advance.
ScannedMachO scanInChunks(const QByteArray& file, qsizetype chunk) {
    MachOScanner scanner(static_cast<std::uint64_t>(file.size()));
    for (qsizetype at = 0; at < file.size(); at += chunk) {
        scanner.feed(file.constData() + at, std::min(chunk, file.size() - at));
    }
    return scanner.finish();
}

} // namespace

TEST(MachOReader, ReadsAThinImageAndItsSignatureInChunksOfAnySize) {
    const QByteArray image = thinImage();
    // Single bytes split each multi-byte field, 7 cuts fields at shifting places, and the image's
    // own size hands it over in one piece; the answers must be the same.
    for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(64), image.size()}) {
        const ScannedMachO scanned = scanInChunks(image, chunk);
        ASSERT_TRUE(scanned.isMachO) << chunk;
        EXPECT_EQ(scanned.problem, QString()) << chunk;
        ASSERT_EQ(scanned.slices.size(), 1u);
        const ScannedSlice& slice = scanned.slices.front();
        EXPECT_EQ(slice.image.cpuType, kCpuTypeArm64);
        EXPECT_EQ(slice.image.platform, kPlatformIos);
        EXPECT_EQ(packedVersionText(*slice.image.minOs), QStringLiteral("15.0"));
        EXPECT_EQ(packedVersionText(*slice.image.sdk), QStringLiteral("26.0"));
        ASSERT_TRUE(slice.signature.has_value()) << chunk;
        EXPECT_TRUE(slice.signature->hasCodeDirectory);
        EXPECT_EQ(slice.signature->identifier, QStringLiteral("com.example.kit"));
        EXPECT_TRUE(slice.signature->cms.isEmpty());
    }
}

TEST(MachOReader, HostileStructuresGiveAProblemNeverACrash) {
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
    };
    // Offset 16 holds the number of commands, 20 their total size and 36 the size of the first. A
    // size of zero would keep a reader on the same spot, and a million commands of at least 8
    // bytes cannot fit in 40.
    const Case cases[] = {
        {"load commands larger than the file", [](QByteArray& b) { putLe(b, 20, 0x7ffffff0); }},
        {"a command whose size runs past the others", [](QByteArray& b) { putLe(b, 36, 4096); }},
        {"a command of size zero", [](QByteArray& b) { putLe(b, 36, 0); }},
        {"more commands than there is room for", [](QByteArray& b) { putLe(b, 16, 1000000); }},
        {"a signature past the end", [](QByteArray& b) { putLe(b, 64, 0x7fffffff); }},
        {"a signature inside the load commands", [](QByteArray& b) { putLe(b, 64, 8); }},
        {"a signature index with a huge count",
         [](QByteArray& b) { putBe(b, kSignatureAt + 8, 0x10000000); }},
        {"a blob pointing outside the signature",
         [](QByteArray& b) { putBe(b, kSignatureAt + 16, 0x7fffffff); }},
        {"a code directory name without its end",
         [](QByteArray& b) { b[kSignatureAt + 28 + 52 + 15] = 'x'; }},
        {"a file cut after its header", [](QByteArray& b) { b.truncate(40); }},
    };
    for (const Case& c : cases) {
        QByteArray image = thinImage();
        c.damage(image);
        const ScannedMachO scanned = scanInChunks(image, 13);
        // The magic number is untouched in each case, so the file still counts as Mach-O and the
        // damage must show in the problem.
        EXPECT_TRUE(scanned.isMachO) << c.name;
        EXPECT_FALSE(scanned.problem.isEmpty()) << c.name;
    }
}

TEST(MachOReader, FatHeadersAreCheckedSliceBySlice) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t firstOffset;
        std::uint32_t secondOffset;
        bool readable;
    };
    // The file has 0x3000 bytes and each slice 0x1000, so the first case ends exactly at the
    // file's end. A slice at 0x1800 starts before the first one ends at 0x2000, and offset 8 lies
    // in the table itself.
    const Case cases[] = {
        {"two slices apart", 2, 0x1000, 0x2000, true},
        {"overlapping slices", 2, 0x1000, 0x1800, false},
        {"a slice inside the table", 2, 8, 0x2000, false},
        {"a slice past the end", 2, 0x1000, 0x7fff0000, false},
        {"a million slices", 1000000, 0x1000, 0x2000, false},
    };
    for (const Case& c : cases) {
        QByteArray file(0x3000, '\0');
        putBe(file, 0, 0xcafebabe);
        putBe(file, 4, c.count);
        for (int i = 0; i < 2; ++i) {
            putBe(file, 8 + 20 * i, kCpuTypeArm64);
            putBe(file, 16 + 20 * i, i == 0 ? c.firstOffset : c.secondOffset);
            putBe(file, 20 + 20 * i, 0x1000);
        }
        if (c.readable) {
            const auto slices = readFatHeader(file, static_cast<std::uint64_t>(file.size()));
            EXPECT_EQ(slices.size(), 2u) << c.name;
        } else {
            EXPECT_THROW(readFatHeader(file, static_cast<std::uint64_t>(file.size())), MachOError) << c.name;
        }
    }
}

TEST(SignedDataReader, BytesThatAreNoCmsAreRefusedQuietly) {
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x30\x82garbage", 9), QByteArray(1000, '\x30'),
                                    QByteArray("\x30\x80\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 13)}) {
        EXPECT_FALSE(readSignedData(bytes).has_value());
    }
}
