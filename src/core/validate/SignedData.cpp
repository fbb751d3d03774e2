/*
 * Turns DER bytes into plain Qt values through OpenSSL. readSignedData parses the structure,
 * copies out the embedded content and the certificates, then verifies the signature over that
 * content; certificateCommonName takes one certificate in the form that list holds. The small
 * deleters let unique_ptr release each OpenSSL object on whichever path returns. Failed parses
 * clear OpenSSL's error queue, so that no stale entry surfaces in a later, unrelated call.
 */
#include "core/validate/SignedData.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace validate {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct CertStackFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

QByteArray certificateDer(X509* cert) {
    // A null pointer here makes i2d_X509 allocate the buffer itself, which is why it is released
    // with OPENSSL_free once QByteArray has copied the bytes.
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    if (length <= 0 || out == nullptr) {
        return {};
    }
    QByteArray der(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return der;
}

} // namespace

std::optional<SignedData> readSignedData(const QByteArray& der) {
    if (der.isEmpty()) {
        return std::nullopt;
    }
    // The memory BIO reads der in place, without a copy, so der must outlive it.
    const std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(der.constData(), static_cast<int>(der.size())));
    if (!in) {
        return std::nullopt;
    }
    const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return std::nullopt;
    }
    SignedData data;
    if (ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        content != nullptr && *content != nullptr) {
        data.content = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                                  ASN1_STRING_length(*content));
    }
    const std::unique_ptr<STACK_OF(X509), CertStackFree> certs(CMS_get1_certs(cms.get()));
    if (certs) {
        for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
            data.certificates.append(certificateDer(sk_X509_value(certs.get(), i)));
        }
    }
    // Detached content leaves contentSignatureHolds false: there are no bytes here to verify the
    // signature over.
    if (!data.content.isEmpty()) {
        // CMS_verify writes the content it has checked to this BIO; the null sink discards it.
        const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_null()));
        data.contentSignatureHolds =
            CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY) == 1;
    }
    ERR_clear_error();
    return data;
}

QString certificateCommonName(const QByteArray& der) {
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, der.size()));
    if (!cert) {
        ERR_clear_error();
        return {};
    }
    // Zero-filled, so a subject without a common name gives an empty string.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
    return QString::fromUtf8(name);
}

} // namespace validate
