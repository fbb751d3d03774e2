/*
 * Maps each upload state to the key of its label and its button colours, and packs progress values
 * into one status.
 */
#include "core/workflow/UploadStatus.h"

UploadStateStyle styleOf(UploadState state) {
    switch (state) {
    case UploadState::normal:
        return {"start_upload", 0xFF1E6FD9, 0xFFFFFFFF};
    case UploadState::selected:
        return {"selected_ipa", 0xFFE3EEFC, 0xFF1E6FD9};
    case UploadState::handling:
        return {"processing", 0xFFF0A020, 0xFFFFFFFF};
    case UploadState::uploading:
        return {"uploading", 0xFF1E6FD9, 0xFFFFFFFF};
    case UploadState::success:
        return {"upload_success", 0xFFE6F4EA, 0xFF2E9E5B};
    case UploadState::fail:
        return {"upload_failed", 0xFFFDECEC, 0xFFD64545};
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it then
    // looks like `normal`.
    return {"start_upload", 0xFF1E6FD9, 0xFFFFFFFF};
}

UploadStatus statusOf(UploadState state, std::int64_t done, std::int64_t total, QString speed,
                      QString remaining) {
    return UploadStatus{state, done, total, std::move(speed), std::move(remaining)};
}
