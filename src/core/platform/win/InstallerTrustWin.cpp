/*
 * Adapts Qt paths and addresses to the win32 signature check and Internet mark, turning separators
 * into backslashes and results back into Qt types.
 */
#include "core/platform/InstallerTrust.h"

#include "core/platform/win/Authenticode.h"
#include "core/platform/win/MarkOfTheWeb.h"

#include <QDir>

TrustVerdict verifyInstallerSignature(const QString& path) {
    const win32::AuthenticodeVerdict verdict =
        win32::verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString());
    return TrustVerdict{verdict.trusted, QString::fromStdWString(verdict.message)};
}

QString markDownloadedFromInternet(const QString& path, const QUrl& source) {
    // One address serves as both referrer and host, so the mark names it twice.
    const std::wstring address = source.toString(QUrl::FullyEncoded).toStdWString();
    return QString::fromStdWString(
        win32::writeMarkOfTheWeb(QDir::toNativeSeparators(path).toStdWString(), address, address));
}
