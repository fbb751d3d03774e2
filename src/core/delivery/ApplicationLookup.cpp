/*
 * Asks the software service for the application behind the session's bundle identifier and turns
 * the first attribute set of the answer into an AppLookupResult. The session needs a correlation
 * key beforehand; the call is signed when the session also holds an id and its shared secret,
 * which authentication puts there. The answer is checked from the outside in, first Success, then
 * Attributes, then its first element, so that the conversion is handed nothing but a JSON object.
 * A failed check raises an UploadError, and no partly filled result reaches the caller.
 */
#include "core/delivery/ApplicationLookup.h"

#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/Json.h"

namespace {

// A boolean attribute may come as a boolean or as a text; a text counts as true when it reads "true".
std::optional<bool> optionalFlag(const Json& attributes, const char* key) {
    const auto found = attributes.find(key);
    if (found == attributes.end()) {
        return std::nullopt;
    }
    if (found->is_boolean()) {
        return found->get<bool>();
    }
    if (found->is_string()) {
        // Lower-cased before the comparison, so "TRUE" and "True" both give true. Another text,
        // such as "yes", "1" or "", gives false and not an absent value.
        return QString::fromStdString(found->get<std::string>()).toLower() == QLatin1String("true");
    }
    // A null, a number or a nested value counts as no answer. The text fields are stricter:
    // optionalText raises an error for a value of the wrong kind.
    return std::nullopt;
}

} // namespace

// Keys are matched in the service's own spelling, so "Apple ID" and "AppleID" are two separate
// members and fill two separate fields. A key that is absent or null leaves its field without a
// value.
AppLookupResult AppLookupResult::fromAttributes(const Json& attributes) {
    AppLookupResult result;
    result.appleIdWithSpace = json::optionalText(attributes, "Apple ID");
    result.AppleID = json::optionalText(attributes, "AppleID");
    result.WWDRIdentifier = json::optionalText(attributes, "WWDRIdentifier");
    result.ExistingBundleIdentifier = json::optionalText(attributes, "ExistingBundleIdentifier");
    result.SKUNumber = json::optionalText(attributes, "SKU Number");
    result.VersionNumber = json::optionalText(attributes, "Version Number");
    result.Copyright = json::optionalText(attributes, "Copyright");
    result.IconURL = json::optionalText(attributes, "IconURL");
    result.Type = json::optionalText(attributes, "Type");
    result.PrimaryLanguage = json::optionalText(attributes, "Primary Language");
    result.ShortVersion = json::optionalText(attributes, "ShortVersion");
    result.ReservedBundleIdentifier = json::optionalText(attributes, "ReservedBundleIdentifier");
    result.DidOptInToMacAppStore = optionalFlag(attributes, "DidOptInToMacAppStore");
    result.DidOptInToXROSAppStore = optionalFlag(attributes, "DidOptInToXROSAppStore");
    result.SoftwareTypeEnum = json::optionalText(attributes, "SoftwareTypeEnum");
    result.Application = json::optionalText(attributes, "Application");
    result.MarketingVersion = json::optionalText(attributes, "MarketingVersion");
    return result;
}

QCoro::Task<AppLookupResult> lookupApplication(const UploadSession& session,
                                               const ContentDeliveryClient& client) {
    // Checked before the parameters are built, because the key is dereferenced for the call below.
    if (!session.correlationKey) {
        throw UploadError(QStringLiteral("the run has no correlation key"));
    }
    Json params = Json::object();
    params["Application"] = "altool";
    params["ApplicationBundleId"] = "com.apple.itunes.altool";
    // Without a bundle identifier the member is still sent, as an explicit JSON null. Both
    // branches are made Json because the conditional operator needs one common type.
    params["BundleId"] = session.bundleId ? Json(toStd(*session.bundleId)) : Json(nullptr);
    params["Version"] = "4.0.1 (1182)";
    const QString method = QStringLiteral("lookupSoftwareForBundleId");
    // The answer is already the JSON-RPC "result" object, so "Success" and "Attributes" are looked
    // up directly in it. A session id without a shared secret makes the call throw before anything
    // is sent.
    const Json result = co_await client.callSoftwareService(
        *session.correlationKey, method, std::move(params), session.sessionId, session.sharedSecret);

    const auto success = result.find("Success");
    // The order of the tests matters: the iterator is compared with end() before it is used, and
    // get<bool>() runs on a boolean only. The text "true" is therefore a failure here, unlike in
    // optionalFlag.
    if (success == result.end() || !success->is_boolean() || !success->get<bool>()) {
        throw UploadError(QStringLiteral("Application lookup failed! ") + jsonTextForm(result));
    }
    const auto attributes = result.find("Attributes");
    // A missing member, null and [] share one message. An empty object {} passes this test and is
    // refused by the next one, which names the kind it found.
    if (attributes == result.end() || attributes->is_null() ||
        (attributes->is_array() && attributes->empty())) {
        throw UploadError(QStringLiteral("Application lookup failed: Attributes is empty"));
    }
    if (!attributes->is_array()) {
        throw UploadError(QStringLiteral("unexpected answer: \"Attributes\" should be a list but is %1")
                              .arg(json::kindName(*attributes)));
    }
    // front() needs a non-empty array, which the two checks above have established. Further
    // attribute sets are ignored.
    const Json& first = attributes->front();
    if (!first.is_object()) {
        throw UploadError(
            QStringLiteral("unexpected answer: the first attribute set should be an object but is %1")
                .arg(json::kindName(first)));
    }
    co_return AppLookupResult::fromAttributes(first);
}
