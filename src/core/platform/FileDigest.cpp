/*
 * Computes SHA-256 piece by piece on an OpenSSL context that each hash object owns. The file
 * function feeds such an object from a one-mebibyte buffer, so memory use does not grow with the
 * file.
 */
#include "core/platform/FileDigest.h"

#include "core/errors/Error.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

Sha256::Sha256()
    : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size) {
    // A negative size would become a huge std::size_t in the cast, so only positive sizes reach
    // OpenSSL.
    if (size > 0) {
        EVP_DigestUpdate(context_.get(), data, static_cast<std::size_t>(size));
    }
}

QString Sha256::hex() const {
    // Finishing a digest closes its context to further data, so a copy is finished and context_
    // can still take more bytes.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 could not be finished");
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    Sha256 hash;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        // A read may fill only part of the buffer, so the hash takes just the count returned.
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0) {
            throw FileSystemError(
                QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
        }
        if (read == 0) {
            break;
        }
        hash.add(buffer.constData(), read);
    }
    return hash.hex();
}
