#include "core/platform/InstallerTrust.h"

#include "core/platform/win/Authenticode.h"

#include <QDir>

TrustVerdict verifyInstallerSignature(const QString& path) {
    const win32::AuthenticodeVerdict verdict =
        win32::verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString());
    return TrustVerdict{verdict.trusted, QString::fromStdWString(verdict.message)};
}
