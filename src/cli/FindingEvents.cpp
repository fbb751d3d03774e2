/*
 * Turns one validation finding into a JSON object marked as a finding, with its message and fix
 * worded by the catalogue the caller passes in.
 */
#include "cli/FindingEvents.h"

#include "core/net/Json.h"
#include "core/validate/Finding.h"

Json cli::findingEvent(const validate::Finding& finding, const Translations& catalogue) {
    Json event = Json::object();
    event["type"] = "finding";
    event["code"] = toStd(finding.code);
    event["severity"] = toStd(validate::severityWord(finding.severity));
    event["message"] = toStd(finding.message(&catalogue));
    event["fix"] = toStd(finding.fix(&catalogue));
    event["path"] = toStd(finding.path);
    return event;
}
