#pragma once

#include <QString>

// Whether a downloaded installer may be opened: on Windows it must carry a valid Authenticode
// signature with a trusted chain. Platforms that never run a downloaded installer answer false.
struct TrustVerdict {
    bool trusted = false;
    QString reason; // why not
};

TrustVerdict verifyInstallerSignature(const QString& path);
