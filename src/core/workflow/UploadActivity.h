#pragma once

// The controller's private record of one upload or download (shared by its source files only).

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/ContentDeliveryClient.h"
#include "core/net/CancelHandle.h"
#include "core/net/HttpClient.h"
#include "core/workflow/UploadController.h"

struct UploadController::Activity {
    Activity(const ServiceAddresses& addresses, const Translations& catalogue,
             std::optional<std::chrono::milliseconds> stallLimit)
        : http(&cancel, stallLimit.value_or(net::kDefaultStallLimit))
        , contentDelivery(addresses.contentDelivery, http)
        , appStoreConnect(addresses.appStoreConnect, http, catalogue) {}

    net::CancelHandle cancel;
    net::HttpClient http;
    ContentDeliveryClient contentDelivery;
    AppStoreConnectClient appStoreConnect;
    bool running = true;
};
