/*
 * Describes the Windows installer to shared code by constants alone: an .exe with its MIME type.
 */
#include "core/platform/InstallerPlatform.h"

InstallerPlatform installerPlatform() {
    return {QStringLiteral("download_url_windows"),
            QStringLiteral(".exe"),
            QStringLiteral("application/vnd.microsoft.portable-executable"),
            true,
            QStringLiteral("windows"),
            QStringLiteral("exe"),
            true};
}
