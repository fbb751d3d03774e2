#pragma once

#include "core/validate/MachOReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace validate {

// One slice of a Mach-O file as the scan saw it.
struct ScannedSlice {
    MachOImage image;
    std::optional<CodeSignature> signature; // set when the image has a signature and it was read
};

// What the scan of one file found.
struct ScannedMachO {
    bool isMachO = false;
    bool fat = false;
    std::vector<FatSlice> fatSlices;
    std::vector<ScannedSlice> slices;
    QString problem; // why the file could not be read whole, empty when it could
};

// Reads a Mach-O file as its bytes stream past, once, front to back: it keeps only the headers, the
// load commands and the code signatures, each as soon as an earlier structure has said where it is.
// A structure that points back into bytes already gone is a damaged file (the linker never writes
// one), as is one that lies past the end.
class MachOScanner {
public:
    explicit MachOScanner(std::uint64_t fileSize);

    void feed(const char* data, qsizetype size);
    // Ends the scan; `ScannedMachO::isMachO` is false when the file does not start with a Mach-O magic.
    ScannedMachO finish();

private:
    enum class Purpose { magic, fatTable, sliceHeader, sliceCommands, signature };
    struct Want {
        Purpose purpose;
        std::size_t slice;
        std::uint64_t offset;
        std::uint64_t size;
        QByteArray bytes;
    };

    void want(Purpose purpose, std::size_t slice, std::uint64_t offset, std::uint64_t size);
    void serve(Want& w, const char* data, qsizetype size, std::uint64_t chunkStart);
    void complete(const Want& w);
    void fail(const QString& why);

    static constexpr qsizetype kPrefixBytes = 64 * 1024;

    std::uint64_t fileSize_;
    QByteArray prefix_;
    std::uint64_t position_ = 0;
    bool active_ = true;
    std::vector<Want> wants_;
    std::vector<std::uint64_t> sliceOffsets_;
    std::vector<std::uint64_t> sliceSizes_;
    ScannedMachO result_;
};

} // namespace validate
