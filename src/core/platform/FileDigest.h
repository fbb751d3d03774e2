#pragma once

#include <QString>

// The SHA-256 of a whole file in lower-case hex, read piece by piece. Throws FileSystemError when the
// file cannot be opened or read.
QString sha256OfFile(const QString& path);
