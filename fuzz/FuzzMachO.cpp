// libFuzzer entry for the Mach-O readers: the streaming scanner (in pieces of a size taken from the
// input) and the code-signature reader. Any input must end in a scan result, with or without a
// problem, or a MachOError; every other exception escapes and counts as a crash. The code directories
// read are walked hash by hash.
#include "core/validate/MachOReader.h"
#include "core/validate/MachOScanner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto piece = static_cast<qsizetype>(data[0]) + 1;
    const QByteArray file(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    validate::MachOScanner scanner(static_cast<std::uint64_t>(file.size()));
    for (qsizetype at = 0; at < file.size(); at += piece) {
        scanner.feed(file.constData() + at, std::min(piece, file.size() - at));
    }
    const validate::ScannedMachO scanned = scanner.finish();
    if (scanned.isMachO && scanned.problem.isEmpty() && scanned.slices.empty()) {
        __builtin_trap(); // a Mach-O read whole has at least one slice
    }
    try {
        const validate::CodeSignature signature = validate::readCodeSignature(file);
        // Every hash a code directory names lies inside it.
        for (const validate::CodeDirectory& directory : signature.directories) {
            for (int slot = 1; slot <= 7; ++slot) {
                const QByteArray hash = directory.specialHash(slot);
                if (!hash.isEmpty() && hash.size() != directory.hashSize) {
                    __builtin_trap();
                }
            }
            for (std::uint32_t page = 0; page < directory.codeSlots; ++page) {
                if (directory.codeHash(page).size() != directory.hashSize) {
                    __builtin_trap();
                }
            }
        }
    } catch (const validate::MachOError&) {
    }
    return 0;
}
