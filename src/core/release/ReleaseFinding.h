#pragma once

#include <QString>

// One reason App Store Connect would refuse the submission, found before anything is submitted: its
// code (stable across versions, for scripts), the message in the catalogue's language, and where it
// lies (the locale and the field, empty when the reason is not tied to one).
struct ReleaseFinding {
    QString code;
    QString message;
    QString locale;
    QString field;
};
