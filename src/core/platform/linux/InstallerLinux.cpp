#include "core/platform/linux/InstallerLinux.h"

#include "core/platform/InstallerTrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Whether one of dpkg's file lists names the program. A list holds one absolute path per line; the
// names are compared after resolving links, since /bin may lead to /usr/bin.
bool installedByDpkg(const QString& program, const QString& dpkgInfo) {
    const QString wanted = QFileInfo(program).canonicalFilePath();
    if (wanted.isEmpty()) {
        return false;
    }
    const QByteArray suffix = QLatin1Char('/').toLatin1() + QFileInfo(wanted).fileName().toUtf8();
    const QStringList lists = QDir(dpkgInfo).entryList({QStringLiteral("*.list")}, QDir::Files);
    for (const QString& name : lists) {
        QFile list(QDir(dpkgInfo).filePath(name));
        if (!list.open(QIODevice::ReadOnly)) {
            continue;
        }
        while (!list.atEnd()) {
            const QByteArray line = list.readLine().trimmed();
            if (line.endsWith(suffix) && QFileInfo(QString::fromUtf8(line)).canonicalFilePath() == wanted) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

InstallerPlatform linuxInstallerPlatform(const QString& program, const QString& dpkgInfo) {
    InstallerPlatform platform;
    platform.assetPlatform = QStringLiteral("linux");
    if (installedByDpkg(program, dpkgInfo)) {
        // The package's SHA-256 from the manifest is the check; the package installer then shows what
        // it installs and asks for the administrator's consent.
        platform.assetFormat = QStringLiteral("deb");
        platform.fileExtension = QStringLiteral(".deb");
        platform.typeHint = QStringLiteral("application/vnd.debian.binary-package");
        platform.runsInstaller = true;
        platform.verifiesSignature = false;
    }
    return platform;
}

InstallerPlatform installerPlatform() {
    return linuxInstallerPlatform(QCoreApplication::applicationFilePath(),
                                  QStringLiteral("/var/lib/dpkg/info"));
}

TrustVerdict verifyInstallerSignature(const QString& path) {
    Q_UNUSED(path);
    return {false, QStringLiteral("no signature is checked on Linux: a package is checked against the "
                                  "manifest's SHA-256")};
}

// Linux has no mark that the system checks before a program runs.
QString markDownloadedFromInternet(const QString& path, const QUrl& source) {
    Q_UNUSED(path);
    Q_UNUSED(source);
    return {};
}
