#include "core/ipa/ZipArchive.h"

#include <QFile>

#include <zip.h>

void ZipCloser::operator()(zip* archive) const {
    zip_discard(archive);
}

QString zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

ZipHandle openZipArchive(const QString& path) {
    // Open the file ourselves first so that "cannot open" reads as a file-system error, as it would
    // for any other file, and not as a ZIP error.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, probe.errorString()));
    }
    probe.close();

    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        throw ArchiveError(QStringLiteral("%1: %2").arg(zipErrorText(code), path));
    }
    return ZipHandle(archive);
}
