#include "core/platform/InstallerPlatform.h"
#include "core/platform/InstallerTrust.h"

// The Linux edition never runs what it downloads: the installer is shown in the file manager and
// the user decides what to do with it.
InstallerPlatform installerPlatform() {
    InstallerPlatform platform;
    platform.manifestKey = QStringLiteral("download_url_linux");
    platform.fileExtension = QStringLiteral(".AppImage");
    platform.typeHint = QStringLiteral("application/vnd.appimage");
    platform.runsInstaller = false;
    return platform;
}

TrustVerdict verifyInstallerSignature(const QString& path) {
    Q_UNUSED(path);
    return {false, QStringLiteral("the Linux edition never runs a downloaded installer; it shows it in the "
                                  "file manager")};
}

// Linux has no mark that the system checks before a program runs; the Linux edition never runs what
// it downloads anyway.
QString markDownloadedFromInternet(const QString& path, const QUrl& source) {
    Q_UNUSED(path);
    Q_UNUSED(source);
    return {};
}
