// libFuzzer entry for readBinaryPlist. Any input must end in a value or a
// PropertyListReadStreamException; every other exception escapes and counts as a crash.
#include "core/plist/BinaryPlistReader.h"
#include "core/plist/XmlPlistWriter.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
// The reader writes a diagnostic line for every refused input; at thousands of inputs a second
// that would drown the fuzzer's own output.
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(dropMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy, as a caller's buffer would be: data values keep it alive after the read.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const PlistValue value = readBinaryPlist(bytes);
        // Whatever the reader accepts, the writer must turn into text.
        const QString xml = toXmlPlist(value);
        if (!xml.endsWith(QStringLiteral("</plist>\n"))) {
            __builtin_trap();
        }
    } catch (const PropertyListReadStreamException&) {
    }
    return 0;
}
