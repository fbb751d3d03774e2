#pragma once

// The handful of Windows Runtime declarations that the toast layer calls, written from Microsoft's
// public reference for the Windows.UI.Notifications and Windows.Data.Xml.Dom namespaces. Only the
// vtable slots up to the last method used are declared; every interface derives from IInspectable.

#include <windows.h>

#include <unknwn.h>

namespace win32::winrt {

using HString = struct HStringOpaque*;

// RO_INIT_TYPE
enum RoInitType : int { singleThreaded = 0, multiThreaded = 1 };

struct Inspectable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HString* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int* level) = 0;
};

// Windows.Data.Xml.Dom.IXmlDocument: only passed along, never called.
struct XmlDocument : Inspectable {};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct XmlDocumentIO : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HString xml) = 0;
};

// Windows.UI.Notifications.IToastNotification: only passed along.
struct ToastNotification : Inspectable {};

// Windows.UI.Notifications.IToastNotification2
struct ToastNotification2 : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Tag(HString tag) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct ToastNotificationFactory : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(XmlDocument* content,
                                                              ToastNotification** notification) = 0;
};

// Windows.UI.Notifications.IToastNotifier
struct ToastNotifier : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(ToastNotification* notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct ToastNotificationManagerStatics : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(ToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HString applicationId,
                                                                ToastNotifier** notifier) = 0;
};

inline constexpr IID iidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
inline constexpr IID iidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
inline constexpr IID iidToastNotification2 = {
    0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};
inline constexpr IID iidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
inline constexpr IID iidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

inline constexpr wchar_t xmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t toastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t toastNotificationManagerClass[] =
    L"Windows.UI.Notifications.ToastNotificationManager";

// The runtime's entry points (combase.dll, Windows 8 and later). Tests hand in their own.
struct Api {
    HRESULT(WINAPI* roInitialize)(RoInitType type);
    void(WINAPI* roUninitialize)();
    HRESULT(WINAPI* roGetActivationFactory)(HString activatableClassId, REFIID iid, void** factory);
    HRESULT(WINAPI* roActivateInstance)(HString activatableClassId, Inspectable** instance);
    HRESULT(WINAPI* windowsCreateString)(const wchar_t* text, UINT32 length, HString* string);
    HRESULT(WINAPI* windowsDeleteString)(HString string);
};

// This system's runtime, or null where there is none (Windows 7, Wine without combase's runtime).
const Api* systemApi();

} // namespace win32::winrt
