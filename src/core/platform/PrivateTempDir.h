#pragma once

#include <QString>

// A folder under the system's temporary directory that only the current user can enter, created on
// first use. Files Brenlow writes for an upload (asset descriptions, downloaded IPAs) go there, so
// that another user of a shared temporary directory cannot plant a link at a name we are about to
// write. Throws FileSystemError when no such folder can be had.
QString privateTempDir();
