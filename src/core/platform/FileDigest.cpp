#include "core/platform/FileDigest.h"

#include "core/errors/Error.h"

#include <QCryptographicHash>
#include <QFile>

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        throw FileSystemError(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    return QString::fromLatin1(hash.result().toHex());
}
