/*
 * Tests the toast code twice: against a fake Windows Runtime handed in as a table of functions,
 * and against the one on this system. The fake functions and COM classes report to the FakeRuntime
 * that the global `runtime` points to, which the fixture sets before each test and clears
 * afterwards. show() runs one whole toast through the fake, and the tests then compare the
 * recorded texts, the order of tagging and showing, and the counts of objects, strings and
 * initialisations. Naming a call in `failing` makes that call fail, so one table can walk through
 * the steps.
 */
#include "core/platform/win/WinRtToast.h"
#include "core/platform/win/WinRt.h"

#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

using namespace win32::winrt;
using win32::ToastOutcome;
using win32::ToastResult;

namespace {

// The body contains "&" and "<", so the text that LoadXml records also shows that the escaped form
// arrives unchanged.
const std::wstring toastXml = win32::toastXml(L"提示", L"再按一次退出 & <");

// A stand-in for the Windows Runtime: counts live objects and strings, records what reached the
// notification service, and fails the call named in `failing`.
struct FakeRuntime {
    std::string failing;
    HRESULT initialiseResult = S_OK;
    int liveObjects = 0;
    int liveStrings = 0;
    int initialised = 0;
    int uninitialised = 0;
    std::wstring appId;
    std::wstring loadedXml;
    std::wstring tag;
    bool taggedBeforeShown = false;
    int shown = 0;

    // Each fake call passes its own name. While no name is set in `failing`, every call succeeds.
    HRESULT answer(const char* call) const { return failing == call ? E_FAIL : S_OK; }
};

// The table holds plain function pointers, which cannot carry a context, so the fakes reach their
// state through this global. It is null outside the fixture's tests, and no fake may be used or
// destroyed then.
FakeRuntime* runtime = nullptr;

std::wstring textOf(HString string) {
    // A fake handle is really a pointer to a std::wstring on the heap, and a null handle is the
    // empty string, as in the Windows Runtime.
    return string == nullptr ? std::wstring() : *reinterpret_cast<std::wstring*>(string);
}

// IUnknown and IInspectable for every fake class; `interfaces` answers QueryInterface.
template <class Derived, class... Interfaces> class FakeObject : public Interfaces... {
public:
    // Constructor and destructor keep the count, so a reference that the tested code forgets to
    // release shows up as a nonzero liveObjects after show().
    FakeObject() { ++runtime->liveObjects; }
    // Release() deletes through this base class, so the destructor must be virtual for the derived
    // object to be destroyed whole.
    virtual ~FakeObject() { --runtime->liveObjects; }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // find() in the derived class returns a pointer already adjusted to the requested interface,
    // or null. A match adds a reference that the caller has to release; a miss leaves the caller's
    // pointer null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = static_cast<Derived*>(this)->find(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HString*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(int*) override { return E_NOTIMPL; }

private:
    // A new object starts with one reference, which belongs to whoever receives the pointer. That
    // is why the creating functions do not call AddRef().
    ULONG references_ = 1;
};

bool same(REFIID a, const IID& b) {
    return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

class FakeNotification final : public FakeObject<FakeNotification, ToastNotification, ToastNotification2> {
public:
    // The object has two interface bases at different addresses, so the cast must pick the right
    // one before the pointer turns into void*. IUnknown always gets the same base, because COM
    // compares those pointers to tell objects apart.
    void* find(REFIID iid) {
        if (same(iid, iidToastNotification2)) {
            return static_cast<ToastNotification2*>(this);
        }
        return same(iid, IID_IUnknown) ? static_cast<ToastNotification*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE put_Tag(HString tag) override {
        // The tag is recorded even when the call is set to fail.
        runtime->tag = textOf(tag);
        return runtime->answer("put_Tag");
    }
};

class FakeDocument final : public FakeObject<FakeDocument, XmlDocument, XmlDocumentIO> {
public:
    void* find(REFIID iid) {
        if (same(iid, iidXmlDocument)) {
            return static_cast<XmlDocument*>(this);
        }
        if (same(iid, iidXmlDocumentIO)) {
            return static_cast<XmlDocumentIO*>(this);
        }
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE LoadXml(HString xml) override {
        runtime->loadedXml = textOf(xml);
        return runtime->answer("LoadXml");
    }
};

class FakeNotifier final : public FakeObject<FakeNotifier, ToastNotifier> {
public:
    void* find(REFIID) { return nullptr; }
    HRESULT STDMETHODCALLTYPE Show(ToastNotification* notification) override {
        if (notification == nullptr) {
            return E_POINTER;
        }
        // Looks at the tag at the moment of showing: a tag set after Show() would leave this
        // false.
        runtime->taggedBeforeShown = !runtime->tag.empty();
        const HRESULT result = runtime->answer("Show");
        // Only a successful call counts, so a failing Show leaves the number at 0.
        runtime->shown += SUCCEEDED(result) ? 1 : 0;
        return result;
    }
};

class FakeManager final : public FakeObject<FakeManager, ToastNotificationManagerStatics> {
public:
    void* find(REFIID) { return nullptr; }
    // A toast sent without an application id would end here with an error, so the success test
    // also proves that the id was used.
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(ToastNotifier**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HString appId, ToastNotifier** notifier) override {
        runtime->appId = textOf(appId);
        // On failure the caller's pointer is left untouched and no object is made, so there is
        // nothing to release.
        if (FAILED(runtime->answer("CreateToastNotifierWithId"))) {
            return E_INVALIDARG;
        }
        *notifier = new FakeNotifier;
        return S_OK;
    }
};

class FakeFactory final : public FakeObject<FakeFactory, ToastNotificationFactory> {
public:
    void* find(REFIID) { return nullptr; }
    HRESULT STDMETHODCALLTYPE CreateToastNotification(XmlDocument* content,
                                                      ToastNotification** notification) override {
        if (content == nullptr) {
            return E_POINTER;
        }
        if (FAILED(runtime->answer("CreateToastNotification"))) {
            return E_FAIL;
        }
        *notification = new FakeNotification;
        return S_OK;
    }
};

HRESULT WINAPI fakeInitialise(RoInitType) {
    ++runtime->initialised;
    return runtime->initialiseResult;
}

void WINAPI fakeUninitialise() {
    ++runtime->uninitialised;
}

HRESULT WINAPI fakeCreateString(const wchar_t* text, UINT32 length, HString* string) {
    if (FAILED(runtime->answer("WindowsCreateString"))) {
        return E_OUTOFMEMORY;
    }
    // As in the real runtime, an empty text yields a null handle. It is not counted, and
    // fakeDeleteString() accordingly ignores null.
    if (length == 0) {
        *string = nullptr;
        return S_OK;
    }
    ++runtime->liveStrings;
    *string = reinterpret_cast<HString>(new std::wstring(text, length));
    return S_OK;
}

HRESULT WINAPI fakeDeleteString(HString string) {
    if (string != nullptr) {
        --runtime->liveStrings;
        // The cast must name the type that fakeCreateString() allocated, or the wrong destructor
        // would run.
        delete reinterpret_cast<std::wstring*>(string);
    }
    return S_OK;
}

// The class name and the interface must both match, so asking the right class for the wrong
// interface fails too. The new factory is cast to that interface before it is stored, since the
// caller takes the void* for exactly this type.
HRESULT WINAPI fakeGetActivationFactory(HString classId, REFIID iid, void** factory) {
    const std::wstring name = textOf(classId);
    if (name == toastNotificationManagerClass && same(iid, iidToastNotificationManagerStatics)) {
        if (FAILED(runtime->answer("ToastNotificationManager"))) {
            return REGDB_E_CLASSNOTREG;
        }
        *factory = static_cast<ToastNotificationManagerStatics*>(new FakeManager);
        return S_OK;
    }
    if (name == toastNotificationClass && same(iid, iidToastNotificationFactory)) {
        if (FAILED(runtime->answer("ToastNotification"))) {
            return REGDB_E_CLASSNOTREG;
        }
        *factory = static_cast<ToastNotificationFactory*>(new FakeFactory);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT WINAPI fakeActivateInstance(HString classId, Inspectable** instance) {
    // A wrong class name and a failure set by the test give the same answer, the one for a class
    // that is not registered.
    if (textOf(classId) != xmlDocumentClass || FAILED(runtime->answer("XmlDocument"))) {
        return REGDB_E_CLASSNOTREG;
    }
    *instance = static_cast<XmlDocument*>(new FakeDocument);
    return S_OK;
}

// The entries are matched by position, so their order has to follow the members of Api.
const Api fakeApi = {fakeInitialise,       fakeUninitialise, fakeGetActivationFactory,
                     fakeActivateInstance, fakeCreateString, fakeDeleteString};

class ToastWithFakeRuntime : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so fake_ starts with zero counts every time.
    void SetUp() override { runtime = &fake_; }
    // fake_ is destroyed with the fixture, so the global must not go on pointing at it.
    void TearDown() override { runtime = nullptr; }

    ToastResult show() {
        return win32::showToast(fakeApi, L"toast-1712345678901", toastXml, L"com.tavrik.brenlow");
    }

    FakeRuntime fake_;
};

} // namespace

TEST(ToastDocument, EscapesTheFiveSpecialCharactersOnly) {
    struct Case {
        const wchar_t* text;
        const wchar_t* escaped;
    };
    // "&amp;" has to become "&amp;amp;", so text that already looks escaped gets no special
    // treatment. "<tag>" shows the reverse: the "&" that a replacement brings in is not escaped
    // again. Emoji, tabs and line breaks pass unchanged.
    const Case cases[] = {
        {L"plain text", L"plain text"},
        {L"&", L"&amp;"},
        {L"<tag>", L"&lt;tag&gt;"},
        {L"say \"hi\"", L"say &quot;hi&quot;"},
        {L"it's", L"it&apos;s"},
        {L"&amp;", L"&amp;amp;"},
        {L"再按一次退出 \U0001F6AA\t\n", L"再按一次退出 \U0001F6AA\t\n"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::escapeXml(c.text), c.escaped);
    }
}

TEST(ToastDocument, IsAGenericToastWithTitleAndEscapedBody) {
    EXPECT_EQ(win32::toastXml(L"提示", L"a<b & 'c' \"d\""),
              L"<?xml version=\"1.0\" encoding=\"utf-8\"?><toast activationType=\"foreground\"><visual>"
              L"<binding template=\"ToastGeneric\"><text>提示</text><text>a&lt;b &amp; &apos;c&apos; "
              L"&quot;d&quot;</text></binding></visual></toast>");
}

TEST_F(ToastWithFakeRuntime, TheDocumentReachesTheServiceTaggedUnderTheApplicationId) {
    const ToastResult result = show();
    EXPECT_EQ(result.outcome, ToastOutcome::shown);
    EXPECT_EQ(fake_.shown, 1);
    EXPECT_EQ(fake_.appId, L"com.tavrik.brenlow");
    EXPECT_EQ(fake_.loadedXml, toastXml);
    EXPECT_EQ(fake_.tag, L"toast-1712345678901");
    EXPECT_TRUE(fake_.taggedBeforeShown);
    // Zero means that each object and string made during the call was also released.
    EXPECT_EQ(fake_.liveObjects, 0);
    EXPECT_EQ(fake_.liveStrings, 0);
    EXPECT_EQ(fake_.initialised, 1);
    EXPECT_EQ(fake_.uninitialised, 1);
}

// Whichever call fails, nothing is shown, nothing leaks and the runtime is left as often as entered.
TEST_F(ToastWithFakeRuntime, EveryFailureReturnsCleanly) {
    // The table fixes where the line runs: when the manager, the document or the factory cannot be
    // obtained, toasts are unavailable. When a call fails on something already obtained, or a
    // string cannot be made, the toast has failed.
    const struct {
        const char* failing;
        ToastOutcome outcome;
    } cases[] = {
        {"WindowsCreateString", ToastOutcome::failed},
        {"ToastNotificationManager", ToastOutcome::unavailable},
        {"CreateToastNotifierWithId", ToastOutcome::failed},
        {"XmlDocument", ToastOutcome::unavailable},
        {"LoadXml", ToastOutcome::failed},
        {"ToastNotification", ToastOutcome::unavailable},
        {"CreateToastNotification", ToastOutcome::failed},
        {"put_Tag", ToastOutcome::failed},
        {"Show", ToastOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Assigning resets the counts in place. The global keeps pointing at the same object, so
        // it need not be set again.
        fake_ = FakeRuntime{};
        fake_.failing = c.failing;
        const ToastResult result = show();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(FAILED(result.status));
        EXPECT_NE(result.step, nullptr);
        EXPECT_EQ(fake_.shown, 0);
        EXPECT_EQ(fake_.liveObjects, 0);
        EXPECT_EQ(fake_.liveStrings, 0);
        // Compared with the number of entries and not with 1, so the rule holds wherever the
        // sequence stops.
        EXPECT_EQ(fake_.uninitialised, fake_.initialised);
    }
}

TEST_F(ToastWithFakeRuntime, AThreadInAnotherApartmentUsesTheRuntimeWithoutLeavingIt) {
    // This code says that the thread already runs in an apartment of the other kind. The runtime
    // can still be used, but the call added no entry, so leaving would undo one that belongs to
    // someone else.
    fake_.initialiseResult = RPC_E_CHANGED_MODE;
    EXPECT_EQ(show().outcome, ToastOutcome::shown);
    EXPECT_EQ(fake_.uninitialised, 0);

    fake_ = FakeRuntime{};
    // Any other failure to initialise ends the attempt: nothing was entered, so nothing may be
    // left, and no string may stay behind.
    fake_.initialiseResult = E_OUTOFMEMORY;
    const ToastResult refused = show();
    EXPECT_EQ(refused.outcome, ToastOutcome::unavailable);
    EXPECT_EQ(fake_.uninitialised, 0);
    EXPECT_EQ(fake_.liveStrings, 0);
}

// Wine has no notification service; Windows may show the toast or refuse the unregistered id.
TEST(ToastOnThisSystem, ReturnsCleanlyWhateverTheServiceSays) {
    // On Windows the outcome is left open. What must hold is that a toast that was not shown comes
    // with a failing status and a step.
    auto check = [] {
        const ToastResult result = win32::showToast(L"toast-1", toastXml, L"com.tavrik.brenlow");
        if (runningUnderWine()) {
            EXPECT_EQ(result.outcome, ToastOutcome::unavailable);
        }
        if (result.outcome != ToastOutcome::shown) {
            EXPECT_TRUE(FAILED(result.status));
            EXPECT_NE(result.step, nullptr);
        }
    };
    check();
    // The second call on the same thread shows that the first left it in a usable state.
    check();
    // From a thread that already lives in the multithreaded apartment.
    std::thread worker([&] {
        // The worker enters the apartment itself before the check and leaves it afterwards, so
        // showToast() meets a thread that is already initialised.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        check();
        CoUninitialize();
    });
    // The worker uses `check` by reference, and destroying a thread that was not joined ends the
    // program, so the test waits here.
    worker.join();
}
