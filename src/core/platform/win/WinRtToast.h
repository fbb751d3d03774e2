#pragma once

#include <string>
#include <string_view>

namespace win32 {

namespace winrt {
struct Api;
}

enum class ToastOutcome {
    shown,       // handed to the notification service
    unavailable, // no Windows Runtime or no notification service (older Windows, Wine)
    failed,      // the service refused the document, the application id or the toast
};

struct ToastResult {
    ToastOutcome outcome = ToastOutcome::unavailable;
    long status = 0;            // the HRESULT of the call that failed
    const char* step = nullptr; // which call that was, for a diagnostic line
};

// "&", "<", ">", '"' and "'" as XML entities; every other character unchanged.
std::wstring escapeXml(std::wstring_view text);

// A generic toast document with a title and a body, activating the program in the foreground.
std::wstring toastXml(std::wstring_view title, std::wstring_view body);

// Hands a toast document (generic toast XML) to the Windows notification service under the
// application id, tagged so that a later toast with the same tag replaces it. Returns as soon as the
// service has taken it; never throws, never shows anything of its own when it fails.
ToastResult showToast(std::wstring_view tag, std::wstring_view xml, std::wstring_view appId);

// The same through the given runtime entry points.
ToastResult showToast(const winrt::Api& api, std::wstring_view tag, std::wstring_view xml,
                      std::wstring_view appId);

} // namespace win32
