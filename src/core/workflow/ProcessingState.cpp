/*
 * Turns App Store Connect's answer about a build upload into a ProcessingReport and words its
 * state for the log. The state is required, while each of the three issue lists may be missing.
 */
#include "core/workflow/ProcessingState.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/Json.h"

namespace {

// A missing or null list means no issues; any other value that is not an array throws. An entry
// without a code or description is kept, with an empty string in its place.
QList<ProcessingIssue> issuesOf(const Json& state, const char* key) {
    QList<ProcessingIssue> issues;
    const auto found = state.find(key);
    if (found == state.end() || found->is_null()) {
        return issues;
    }
    if (!found->is_array()) {
        throw UploadError(QStringLiteral("unexpected answer: \"%1\" should be a list but is %2")
                              .arg(QString::fromLatin1(key), json::kindName(*found)));
    }
    for (const Json& entry : *found) {
        issues.append({json::optionalText(entry, "code").value_or(QString()),
                       json::optionalText(entry, "description").value_or(QString())});
    }
    return issues;
}

} // namespace

bool ProcessingReport::finished() const {
    // Any other state, even an unknown one, counts as unfinished.
    return state == QLatin1String("COMPLETE") || state == QLatin1String("FAILED");
}

ProcessingReport processingReportFrom(const Json& buildUpload) {
    const Json& state = json::object(json::object(buildUpload, "attributes"), "state");
    ProcessingReport report;
    report.state = json::text(state, "state");
    report.errors = issuesOf(state, "errors");
    report.warnings = issuesOf(state, "warnings");
    report.infos = issuesOf(state, "infos");
    return report;
}

QString buildStateText(const Translations& catalogue, const QString& state) {
    const QString key = QStringLiteral("build_state_") + state;
    const QString words = catalogue.translate(key);
    // Getting the key itself back marks a state without a translation.
    return words == key ? state : words + QStringLiteral(" (") + state + QLatin1Char(')');
}
