#pragma once

#include <QByteArray>
#include <QString>

namespace signing {

// Writes a file that holds a secret (a .p12): made beside `path` readable by its owner only (mode 0600
// on Linux) before the first byte goes in, then moved to `path`, which must not exist yet: a .p12
// may hold the only copy of a key. Throws SigningError saying why it failed.
void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes);

// Writes a file that holds nothing secret (a profile), replacing one of the same name whole.
void writeReplacingFile(const QString& path, const QByteArray& bytes);

} // namespace signing
