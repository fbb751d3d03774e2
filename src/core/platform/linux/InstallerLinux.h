#pragma once

#include "core/platform/InstallerPlatform.h"

#include <QString>

// How this copy of the program came onto the machine, and so what the update check offers: from the
// Debian package (dpkg's database lists `program` as a file of a package) the new package, checked
// and handed to the system's package installer; from a build of the sources nothing to download, only
// the product's download page. `dpkgInfo` is dpkg's folder of package file lists.
InstallerPlatform linuxInstallerPlatform(const QString& program, const QString& dpkgInfo);
