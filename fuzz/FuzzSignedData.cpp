// libFuzzer entry for the CMS reader of provisioning profiles and code signatures (OpenSSL's DER
// decoder and CMS API behind it) and the XML property-list reader that takes the profile's content.
#include "core/plist/BinaryPlistReader.h"
#include "core/plist/XmlPlistReader.h"
#include "core/validate/SignedData.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(dropMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto signedData = validate::readSignedData(bytes)) {
        for (const QByteArray& certificate : signedData->certificates) {
            validate::certificateCommonName(certificate);
        }
    }
    try {
        readXmlPlist(bytes);
    } catch (const PropertyListReadStreamException&) {
    }
    return 0;
}
