#pragma once

#include <QString>
#include <QUrl>

// Whether a downloaded installer may be opened: on Windows it must carry a valid Authenticode
// signature with a trusted chain. Platforms that never run a downloaded installer answer false.
struct TrustVerdict {
    bool trusted = false;
    QString reason; // why not
};

TrustVerdict verifyInstallerSignature(const QString& path);

// Records that a downloaded installer comes from the Internet, as browsers do, so that the system's
// own checks look at it before it runs: on Windows the Mark of the Web (the file's Zone.Identifier
// stream, Internet zone, with the address it came from). Answers why it could not be done (a volume
// without alternate data streams), empty when done or when the system has no such mark.
QString markDownloadedFromInternet(const QString& path, const QUrl& source);
