// The vtable slot of every WebView2 method Zelto calls, as Microsoft's
// reference lists the interfaces (IUnknown's three methods are slots 0 to 2).
// A call through an object whose every slot records its own number shows
// which slot the declaration in webview2.h reaches.
#include "shell/win32/webview2.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace zelto::webview2 {
namespace {

// Every slot a case expects (at most 44 here) must stay below this count, since the table has
// exactly kSlots entries.
constexpr int kSlots = 64;
// -1 means no slot ran; the loop resets it before each call so a number left by the previous case
// cannot pass.
int g_called = -1;

// Each instantiation writes its own N and returns S_OK; it takes no parameters, so the arguments
// the cases pass are never read.
template <int N>
HRESULT STDMETHODCALLTYPE slot() {
    g_called = N;
    return S_OK;
}

using Slot = HRESULT(STDMETHODCALLTYPE*)();

// The pack expansion puts slot<N> at index N, so entry 5 records 5 and entry 44 records 44.
template <int... N>
constexpr std::array<Slot, sizeof...(N)> make_table(std::integer_sequence<int, N...>) {
    return {&slot<N>...};
}

// Entry i is slot<i> for i from 0 to 63.
const std::array<Slot, kSlots> kTable = make_table(std::make_integer_sequence<int, kSlots>());

// An object whose vtable pointer leads to the recording slots.
struct Recorder {
    // As the object's first member, this pointer sits where a call through an interface pointer
    // reads its vtable, so calling the method at slot k runs kTable[k].
    const Slot* vtable = kTable.data();
};

// One static Recorder per Interface type, cast to that interface, so every method call on the
// result goes through kTable rather than through any real implementation.
template <typename Interface>
Interface* recorder() {
    static Recorder object;
    return reinterpret_cast<Interface*>(&object);
}

// `method` labels a failure, `slot` is the expected index, and `call` makes exactly one method
// call through a recorder.
struct Case {
    const char* method;
    int slot;
    void (*call)();
};

TEST(WebView2Interfaces, MethodsSitInTheirDocumentedSlots) {
    const Case cases[] = {
        {"Environment.CreateCoreWebView2Controller", 3,
         [] { recorder<ICoreWebView2Environment>()->CreateCoreWebView2Controller(nullptr, nullptr); }},
        {"ICoreWebView2.get_Settings", 3, [] { recorder<ICoreWebView2>()->get_Settings(nullptr); }},
        {"ICoreWebView2.Navigate", 5, [] { recorder<ICoreWebView2>()->Navigate(nullptr); }},
        {"ICoreWebView2.add_NavigationCompleted", 15,
         [] { recorder<ICoreWebView2>()->add_NavigationCompleted(nullptr, nullptr); }},
        {"ICoreWebView2.PostWebMessageAsJson", 32,
         [] { recorder<ICoreWebView2>()->PostWebMessageAsJson(nullptr); }},
        {"ICoreWebView2.add_WebMessageReceived", 34,
         [] { recorder<ICoreWebView2>()->add_WebMessageReceived(nullptr, nullptr); }},
        {"ICoreWebView2.add_NewWindowRequested", 44,
         [] { recorder<ICoreWebView2>()->add_NewWindowRequested(nullptr, nullptr); }},
        {"Controller.put_IsVisible", 4, [] { recorder<ICoreWebView2Controller>()->put_IsVisible(TRUE); }},
        {"Controller.put_Bounds", 6, [] { recorder<ICoreWebView2Controller>()->put_Bounds(RECT{}); }},
        {"Controller.MoveFocus", 12,
         [] { recorder<ICoreWebView2Controller>()->MoveFocus(kMoveFocusProgrammatic); }},
        {"Controller.NotifyParentWindowPositionChanged", 23,
         [] { recorder<ICoreWebView2Controller>()->NotifyParentWindowPositionChanged(); }},
        {"Controller.get_CoreWebView2", 25,
         [] { recorder<ICoreWebView2Controller>()->get_CoreWebView2(nullptr); }},
        {"Controller2.put_DefaultBackgroundColor", 27,
         [] { recorder<ICoreWebView2Controller2>()->put_DefaultBackgroundColor(Color{}); }},
        {"Settings.put_IsStatusBarEnabled", 10,
         [] { recorder<ICoreWebView2Settings>()->put_IsStatusBarEnabled(0); }},
        {"Settings.put_AreDevToolsEnabled", 12,
         [] { recorder<ICoreWebView2Settings>()->put_AreDevToolsEnabled(0); }},
        {"Settings.put_AreDefaultContextMenusEnabled", 14,
         [] { recorder<ICoreWebView2Settings>()->put_AreDefaultContextMenusEnabled(0); }},
        {"Settings.put_IsZoomControlEnabled", 18,
         [] { recorder<ICoreWebView2Settings>()->put_IsZoomControlEnabled(0); }},
        {"NavigationCompletedEventArgs.get_IsSuccess", 3,
         [] { recorder<ICoreWebView2NavigationCompletedEventArgs>()->get_IsSuccess(nullptr); }},
        {"NavigationCompletedEventArgs.get_WebErrorStatus", 4,
         [] { recorder<ICoreWebView2NavigationCompletedEventArgs>()->get_WebErrorStatus(nullptr); }},
        {"WebMessageReceivedEventArgs.get_WebMessageAsJson", 4,
         [] { recorder<ICoreWebView2WebMessageReceivedEventArgs>()->get_WebMessageAsJson(nullptr); }},
        {"WebMessageReceivedEventArgs2.get_AdditionalObjects", 6,
         [] { recorder<ICoreWebView2WebMessageReceivedEventArgs2>()->get_AdditionalObjects(nullptr); }},
        {"ObjectCollectionView.get_Count", 3,
         [] { recorder<ICoreWebView2ObjectCollectionView>()->get_Count(nullptr); }},
        {"ObjectCollectionView.GetValueAtIndex", 4,
         [] { recorder<ICoreWebView2ObjectCollectionView>()->GetValueAtIndex(0, nullptr); }},
        {"File.get_Path", 3, [] { recorder<ICoreWebView2File>()->get_Path(nullptr); }},
        {"NewWindowRequestedEventArgs.get_Uri", 3,
         [] { recorder<ICoreWebView2NewWindowRequestedEventArgs>()->get_Uri(nullptr); }},
        {"NewWindowRequestedEventArgs.put_Handled", 6,
         [] { recorder<ICoreWebView2NewWindowRequestedEventArgs>()->put_Handled(TRUE); }},
    };
    // Each case resets g_called before its call, so one that reaches no recording slot leaves -1
    // and fails against its expected number.
    for (const Case& c : cases) {
        g_called = -1;
        c.call();
        EXPECT_EQ(g_called, c.slot) << c.method;
    }
}

}  // namespace
}  // namespace zelto::webview2
