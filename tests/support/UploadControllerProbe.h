#pragma once

#include "core/workflow/UploadController.h"

// Puts the controller into states that only a run reaches, so that the views can be checked in each
// of them without running one. Production code has no such way in.
class UploadControllerProbe {
public:
    static void setStatus(UploadController& controller, const UploadStatus& status) {
        controller.setStatus(status);
    }
    static void setBusy(UploadController& controller, bool busy) { controller.setBusy(busy); }
    static void appendStep(UploadController& controller, const QString& message) {
        controller.appendStep(message);
    }
    static void clearSteps(UploadController& controller) { controller.clearSteps(); }
    // Records an IPA without reading it: the path need not exist.
    static void recordIpa(UploadController& controller, const QString& path, qint64 size = 1) {
        controller.recordIpa(path, std::nullopt, size);
    }
};
