/*
 * Writes signing files so that a failure leaves no half-written file under the final name. Both
 * functions fill a temporary file first and give it the target name at the end; one refuses an
 * existing target, the other replaces it.
 */
#include "core/signing/PrivateFile.h"

#include "core/signing/SigningKey.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

namespace signing {

void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    // exists() follows links and is false for a dangling one, hence the separate link test.
    if (target.exists() || target.isSymLink()) {
        throw SigningError(QStringLiteral("%1 exists already; choose another name").arg(path));
    }
    // QTemporaryFile creates its file with owner-only rights in one step (O_CREAT|O_EXCL, 0600).
    QTemporaryFile file(target.absoluteDir().filePath(QStringLiteral(".brenlow-XXXXXX.part")));
    if (!file.open()) {
        throw SigningError(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    }
    // write() may only fill a buffer; flush() brings out errors such as a full disk before the
    // rename.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw SigningError(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    }
    file.close();
    if (!file.rename(target.absoluteFilePath())) {
        throw SigningError(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    }
    // Until here a throw lets the destructor delete the temporary file. After the rename the
    // object refers to the target, which would be deleted in its place.
    file.setAutoRemove(false);
}

void writeReplacingFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw SigningError(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    }
}

} // namespace signing
