#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class Translations;

namespace validate {

enum class Severity { error, warning };

// One thing the check found in an IPA. The code is Apple's ("ITMS-90161") where Apple has one,
// otherwise Brenlow's own stable name ("brenlow.missing-export-compliance"). The message and the fix
// are catalogue keys; the message's %1, %2, ... are filled from `args`.
struct Finding {
    QString code;
    Severity severity = Severity::error;
    QString messageKey;
    QString fixKey;
    QString path; // the IPA member it concerns, its full path inside the archive
    QStringList args;

    // Texts in the catalogue's language (English without a catalogue).
    QString message(const Translations* catalogue) const;
    QString fix(const Translations* catalogue) const;
    bool operator==(const Finding&) const = default;
};

QString severityWord(Severity severity);

// The step log's line for a finding: "Error ITMS-90161: message (member) Fix: fix"; the member is
// left out for a finding about App Store Connect's records rather than a file.
QString findingLine(const Finding& finding, const Translations& catalogue);

// Every kind of finding the check can report: its name (the catalogue keys are "finding_<name>" and
// "finding_<name>_fix"), its code and its severity. One row per kind, so that a code and its
// severity are decided in one place.
struct FindingKind {
    const char* name;
    const char* code;
    Severity severity;
};
const std::vector<FindingKind>& findingKinds();

// A finding of the named kind; the name must be one of findingKinds().
Finding makeFinding(const char* kind, const QString& path, const QStringList& args = {});

struct ValidationReport {
    std::vector<Finding> findings;
    int errors() const;
    int warnings() const;
};

} // namespace validate
