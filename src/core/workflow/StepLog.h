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

// The entry as the step log shows it: the local time as "HH:MM:SS", a blank, the text.
QString formatStepLine(const StepEntry& entry);
