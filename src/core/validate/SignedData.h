#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace validate {

// What a CMS SignedData structure (a provisioning profile, or the signature blob of a Mach-O)
// holds, read with OpenSSL's CMS API.
struct SignedData {
    QByteArray content;                 // the signed content, empty when detached
    QList<QByteArray> certificates;     // every certificate it carries, DER
    bool contentSignatureHolds = false; // the signer's signature over the content checks out
};

// Reads DER bytes as CMS SignedData; nullopt when they do not parse. The signature over the
// content is checked against the signer certificate inside, not against any trust store: whether
// that certificate chains to Apple's authority is Apple's check.
std::optional<SignedData> readSignedData(const QByteArray& der);

// The subject common name of a DER certificate, empty when it does not parse.
QString certificateCommonName(const QByteArray& der);

} // namespace validate
