#pragma once

#include <QString>

// Renames a file within one volume only when nothing (no file, folder or link, not even a dangling
// one) stands at the new name; an existing entry is never replaced or written through, and the file
// is never copied. Answers whether it moved.
bool moveWithoutReplacing(const QString& from, const QString& to);
