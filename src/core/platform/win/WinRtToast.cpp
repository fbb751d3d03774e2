/*
 * Shows a toast by calling the Windows Runtime through a table of function pointers, so the same
 * steps run on the system's runtime or on one handed in. The shorter showToast finds the system's
 * table and passes it to the longer one, which enters the runtime on the calling thread, runs
 * present and leaves again. present stops at the first step that fails and reports its status and
 * name, while Ref and String give back what was obtained until then. toastXml builds the document
 * beforehand and needs no runtime.
 */
#include "core/platform/win/WinRtToast.h"

#include "core/platform/win/WinRt.h"

#include <utility>

namespace win32 {

namespace {

using namespace winrt;

// Owns one reference to a COM interface.
template <class T> class Ref {
public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // The callee overwrites the pointer without releasing what it held, so use this once per Ref,
    // while it is still empty.
    T** put() { return &p_; }
    void** putVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// Owns one runtime string.
class String {
public:
    explicit String(const Api& api)
        : api_(api) {}
    // The handle is null for an empty text, or when present returned before reaching this string.
    ~String() {
        if (handle_ != nullptr) {
            api_.windowsDeleteString(handle_);
        }
    }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    // Call at most once per String: a second handle would replace the first without deleting it.
    // The runtime copies the characters, so text need not outlive the call.
    HRESULT assign(std::wstring_view text) {
        // The length is passed as 32 bits; without this check the cast would turn a size of
        // 0x100000001 into 1.
        if (text.size() > 0x7fffffffu) {
            return E_INVALIDARG;
        }
        return api_.windowsCreateString(text.data(), static_cast<UINT32>(text.size()), &handle_);
    }
    HString get() const { return handle_; }

private:
    const Api& api_;
    HString handle_ = nullptr;
};

// The result keeps step as a bare pointer, so it has to outlive the result; the callers here pass
// string literals.
ToastResult fail(ToastOutcome outcome, HRESULT status, const char* step) {
    return ToastResult{outcome, static_cast<long>(status), step};
}

// Needs a thread on which the runtime is already usable. Locals are destroyed in reverse order, so
// the interfaces go before the strings.
ToastResult present(const Api& api, std::wstring_view tag, std::wstring_view xml, std::wstring_view appId) {
    String managerClass(api), notificationClass(api), documentClass(api);
    String tagText(api), xmlText(api), appIdText(api);
    for (auto [string, text] :
         {std::pair<String*, std::wstring_view>{&managerClass, toastNotificationManagerClass},
          {&notificationClass, toastNotificationClass},
          {&documentClass, xmlDocumentClass},
          {&tagText, tag},
          {&xmlText, xml},
          {&appIdText, appId}}) {
        if (const HRESULT created = string->assign(text); FAILED(created)) {
            return fail(ToastOutcome::failed, created, "WindowsCreateString");
        }
    }

    Ref<ToastNotificationManagerStatics> manager;
    HRESULT hr =
        api.roGetActivationFactory(managerClass.get(), iidToastNotificationManagerStatics, manager.putVoid());
    // A class that cannot be obtained counts as unavailable, a refusal by an object already
    // obtained as failed. The null test catches a success code that came without an object.
    if (FAILED(hr) || manager.get() == nullptr) {
        return fail(ToastOutcome::unavailable, hr, "ToastNotificationManager");
    }
    Ref<ToastNotifier> notifier;
    hr = manager->CreateToastNotifierWithId(appIdText.get(), notifier.put());
    if (FAILED(hr) || notifier.get() == nullptr) {
        return fail(ToastOutcome::failed, hr, "CreateToastNotifierWithId");
    }

    // One document object is used through two interfaces: IXmlDocumentIO to load the text,
    // IXmlDocument to hand it to the notification factory.
    Ref<Inspectable> documentObject;
    hr = api.roActivateInstance(documentClass.get(), documentObject.put());
    if (FAILED(hr) || documentObject.get() == nullptr) {
        return fail(ToastOutcome::unavailable, hr, "XmlDocument");
    }
    Ref<XmlDocumentIO> loader;
    hr = documentObject->QueryInterface(iidXmlDocumentIO, loader.putVoid());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "IXmlDocumentIO");
    }
    hr = loader->LoadXml(xmlText.get());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "LoadXml");
    }
    Ref<XmlDocument> document;
    hr = documentObject->QueryInterface(iidXmlDocument, document.putVoid());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "IXmlDocument");
    }

    Ref<ToastNotificationFactory> factory;
    hr = api.roGetActivationFactory(notificationClass.get(), iidToastNotificationFactory, factory.putVoid());
    if (FAILED(hr) || factory.get() == nullptr) {
        return fail(ToastOutcome::unavailable, hr, "ToastNotification");
    }
    Ref<ToastNotification> notification;
    hr = factory->CreateToastNotification(document.get(), notification.put());
    if (FAILED(hr) || notification.get() == nullptr) {
        return fail(ToastOutcome::failed, hr, "CreateToastNotification");
    }
    // The tag belongs to another interface of the same notification and must be set before Show,
    // or the toast would go out untagged.
    Ref<ToastNotification2> tagged;
    hr = notification->QueryInterface(iidToastNotification2, tagged.putVoid());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "IToastNotification2");
    }
    hr = tagged->put_Tag(tagText.get());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "put_Tag");
    }
    hr = notifier->Show(notification.get());
    if (FAILED(hr)) {
        return fail(ToastOutcome::failed, hr, "Show");
    }
    return ToastResult{ToastOutcome::shown, S_OK, nullptr};
}

// Gives null when the module lacks the export, which complete then detects. Function must match
// the export's real signature, because the casts check nothing.
template <class Function> Function entryPoint(HMODULE module, const char* name) {
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Api loadSystemApi() {
    Api api{};
    // Searches only the System32 directory, so a combase.dll beside the program is not picked up.
    // If loading fails, the table is returned with null pointers throughout.
    const HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return api;
    }
    api.roInitialize = entryPoint<decltype(api.roInitialize)>(module, "RoInitialize");
    api.roUninitialize = entryPoint<decltype(api.roUninitialize)>(module, "RoUninitialize");
    api.roGetActivationFactory =
        entryPoint<decltype(api.roGetActivationFactory)>(module, "RoGetActivationFactory");
    api.roActivateInstance = entryPoint<decltype(api.roActivateInstance)>(module, "RoActivateInstance");
    api.windowsCreateString = entryPoint<decltype(api.windowsCreateString)>(module, "WindowsCreateString");
    api.windowsDeleteString = entryPoint<decltype(api.windowsDeleteString)>(module, "WindowsDeleteString");
    // combase stays loaded for the life of the process: the entry points above point into it.
    return api;
}

// One missing entry rules out the whole table, so showToast and present can call the pointers
// without testing each.
bool complete(const Api& api) {
    return api.roInitialize != nullptr && api.roUninitialize != nullptr &&
           api.roGetActivationFactory != nullptr && api.roActivateInstance != nullptr &&
           api.windowsCreateString != nullptr && api.windowsDeleteString != nullptr;
}

} // namespace

const winrt::Api* winrt::systemApi() {
    // Loaded on first use, and once even if several threads arrive together; a failed load is
    // remembered too and not retried.
    static const Api api = loadSystemApi();
    return complete(api) ? &api : nullptr;
}

ToastResult showToast(const winrt::Api& api, std::wstring_view tag, std::wstring_view xml,
                      std::wstring_view appId) {
    const HRESULT initialised = api.roInitialize(singleThreaded);
    // A thread already in the multithreaded apartment can use the runtime as it is.
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
        return fail(ToastOutcome::unavailable, initialised, "RoInitialize");
    }
    // Every runtime object is released inside present(), before the runtime is left again.
    const ToastResult result = present(api, tag, xml, appId);
    // S_FALSE, for a thread initialised before, is also a success and must be balanced. After
    // RPC_E_CHANGED_MODE nothing was added, so leaving would undo another caller's initialisation.
    if (SUCCEEDED(initialised)) {
        api.roUninitialize();
    }
    return result;
}

ToastResult showToast(std::wstring_view tag, std::wstring_view xml, std::wstring_view appId) {
    const Api* api = winrt::systemApi();
    if (api == nullptr) {
        return fail(ToastOutcome::unavailable, REGDB_E_CLASSNOTREG, "combase");
    }
    return showToast(*api, tag, xml, appId);
}

// Works in one pass, so the ampersands it adds are not escaped again, but calling it on text
// already escaped would do so. "Tom & Co" grows from 8 characters to 12.
std::wstring escapeXml(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            escaped += L"&amp;";
            break;
        case L'<':
            escaped += L"&lt;";
            break;
        case L'>':
            escaped += L"&gt;";
            break;
        case L'"':
            escaped += L"&quot;";
            break;
        case L'\'':
            escaped += L"&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Pass title and body unescaped, since both are escaped here. They fill the two text elements in
// that order.
std::wstring toastXml(std::wstring_view title, std::wstring_view body) {
    return L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           L"<toast activationType=\"foreground\"><visual><binding template=\"ToastGeneric\"><text>" +
           escapeXml(title) + L"</text><text>" + escapeXml(body) + L"</text></binding></visual></toast>";
}

} // namespace win32
