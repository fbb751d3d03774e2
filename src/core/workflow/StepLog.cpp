#include "core/workflow/StepLog.h"

QString formatStepLine(const StepEntry& entry) {
    return entry.time.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + entry.text;
}
