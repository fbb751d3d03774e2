#include "core/platform/OwnerOnlyFile.h"

// Windows keeps the preferences in the user's own registry hive; an INI file (tests, portable
// copies) lies where the user put it and keeps the access list of its folder.
void keepFileOwnerOnly(const QString& path) {
    Q_UNUSED(path);
}
