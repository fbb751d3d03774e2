#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One line of the step log: when it was written and what it says. A text may span several lines.
// The controller keeps the entries; each view (the home screen's panel, the command line) formats
// them itself.
struct StepEntry {
    QDateTime time;
    QString text;

    bool operator==(const StepEntry&) const = default;
};
Q_DECLARE_METATYPE(StepEntry)

// Text that came from a server, as a log or a terminal may show it: control characters (escape
// sequences that would set a terminal's title, colours or cursor, carriage returns, C1 controls) are
// written as \uXXXX, as JSON writes them. Line breaks and tabs stay.
QString escapeControls(const QString& text);

// The entry as the step log shows it: the local time as "HH:MM:SS", a blank, the text.
QString formatStepLine(const StepEntry& entry);
