#pragma once

// The controller's private record of one upload, download or wait (shared by its source files only).

#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/workflow/UploadController.h"

struct UploadController::Activity {
    Activity(const Translations& catalogue, std::optional<std::chrono::milliseconds> stallLimit)
        : http(&cancel, stallLimit.value_or(net::kDefaultStallLimit), &catalogue) {}

    net::CancelHandle cancel;
    net::HttpClient http;
    bool running = true;
};
