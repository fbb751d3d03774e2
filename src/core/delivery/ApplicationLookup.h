#pragma once

#include "core/net/JsonFwd.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

struct UploadSession;
class ContentDeliveryClient;

// The application record that Apple returns for a bundle identifier (the first attribute set).
struct AppLookupResult {
    std::optional<QString> appleIdWithSpace; // "Apple ID"
    std::optional<QString> AppleID;          // the application's id in App Store Connect paths
    std::optional<QString> WWDRIdentifier;   // the developer team
    std::optional<QString> ExistingBundleIdentifier;
    std::optional<QString> SKUNumber;     // "SKU Number"
    std::optional<QString> VersionNumber; // "Version Number"
    std::optional<QString> Copyright;
    std::optional<QString> IconURL;
    std::optional<QString> Type;
    std::optional<QString> PrimaryLanguage; // "Primary Language"
    std::optional<QString> ShortVersion;
    std::optional<QString> ReservedBundleIdentifier;
    std::optional<bool> DidOptInToMacAppStore;
    std::optional<bool> DidOptInToXROSAppStore;
    std::optional<QString> SoftwareTypeEnum;
    std::optional<QString> Application; // the application's name
    std::optional<QString> MarketingVersion;

    static AppLookupResult fromAttributes(const Json& attributes);
};

// Looks the session's bundle identifier up inside the open session (a signed software call).
QCoro::Task<AppLookupResult> lookupApplication(const UploadSession& session,
                                               const ContentDeliveryClient& client);
