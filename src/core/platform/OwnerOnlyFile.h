#pragma once

#include <QString>

// Makes sure the file at path exists and that only its owner can read or write it: created empty
// with owner-only access when missing, and stripped of every right of other users when it has any.
// Best effort: a failure leaves the file as it was and is not reported (the caller's own write then
// says what went wrong). Where the system already keeps such files private to the user, nothing is
// done.
void keepFileOwnerOnly(const QString& path);
