// The WebView2 COM interfaces this program calls or implements, declared
// from Microsoft's published reference (learn.microsoft.com, "WebView2 Win32
// C++ reference"): each interface lists every method of its vtable in the
// published order, also those the program never calls, because a call goes
// through the slot's position. Methods the program does not use keep their
// slot with loosely typed arguments (void*). No SDK header is needed.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace zelto::webview2 {

// Filled by each add_ method and handed back by value to the matching remove_; the program never
// reads its value.
struct EventRegistrationToken {
    __int64 value;
};

// The field order a, r, g, b is the byte layout the runtime reads, so an aggregate such as {255,
// 4, 9, 7} means alpha 255, red 4, green 9, blue 7; it travels by value in its four bytes.
struct Color {  // COREWEBVIEW2_COLOR
    BYTE a;
    BYTE r;
    BYTE g;
    BYTE b;
};

// Only 0 is named, so any other reason passed to MoveFocus would need a cast.
enum MoveFocusReason { kMoveFocusProgrammatic = 0 };  // COREWEBVIEW2_MOVE_FOCUS_REASON

// Forward declarations let the handler and event interfaces below name these three types before
// their definitions, since they take them only by pointer.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Implemented through Handler in web_view.cpp, never called by the program; Handler's
// QueryInterface answers kIidEnvironmentCompletedHandler for it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // Invoke sits in slot 3, right after IUnknown's QueryInterface, AddRef and Release in slots 0
    // to 2.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// Same shape as the environment handler, answered under kIidControllerCompletedHandler and
// delivering a controller instead.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// {B96D755E-0319-4E92-A296-23436F46A1FC}
struct ICoreWebView2Environment : IUnknown {
    // Slot 3, the only method on the environment the shell calls; parent is the window the view is
    // placed in, and the handler receives the controller.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Slots 4 to 7 follow only to complete this vtable; nothing is declared after slot 7.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers, void** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void* handler,
                                                                     EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// {E562E4F0-D7FA-43AC-8D71-C05150499F00}
struct ICoreWebView2Settings : IUnknown {
    // Settings come in getter and setter pairs, getter first, so each put_ sits in the even slot
    // after its get_: put_IsScriptEnabled is slot 4.
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
    // Slot 10; the shell turns the status bar off.
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
    // Slot 12; the shell sets it from the ZELTO_DEVTOOLS variable.
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
    // Slot 14; the shell turns the default context menus off.
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
    // Slot 18; the shell turns zoom control off.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
    // Slot 20, the last setting declared; settings after it are not reached.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // Slot 3; web_view.cpp starts success at FALSE, so a failed call here still logs ok=0.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // Slot 4; read into a plain int, which the log prints as a number.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;  // COREWEBVIEW2_WEB_ERROR_STATUS
    // Slot 5, declared only to finish the layout.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
inline constexpr GUID kIidNavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
// Implemented by Handler under kIidNavigationCompletedEventHandler; web_view.cpp's lambda ignores
// sender and passes on only args.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// {0F99A40C-E962-4207-9E92-E3D542EFF849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // Slot 3; it must stay declared so get_WebMessageAsJson lands in slot 4.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // Slot 4; the returned text belongs to the caller, and web_view.cpp frees it through
    // RuntimeText.
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// No interface id is declared for this collection because it is only obtained from
// get_AdditionalObjects and never queried for.
struct ICoreWebView2ObjectCollectionView : IUnknown {
    // Slot 3; web_view.cpp starts count at 0, so a failed call means the loop over entries never
    // runs.
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;
    // Slot 4; indexes run from 0 to count - 1, and each returned object carries a reference the
    // caller releases.
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) = 0;
};

// {06FC7AB7-C90C-4297-9389-33CA01CF6D5E}
inline constexpr GUID kIidWebMessageReceivedEventArgs2 = {
    0x06fc7ab7, 0xc90c, 0x4297, {0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e}};
// Derives from the first args interface, so slots 3 to 5 are shared and get_AdditionalObjects is
// slot 6; it is reached only by QueryInterface with kIidWebMessageReceivedEventArgs2.
struct ICoreWebView2WebMessageReceivedEventArgs2 : ICoreWebView2WebMessageReceivedEventArgs {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) = 0;
};

// {F2C19559-6BC1-4583-A757-90021BE9AFEC}
inline constexpr GUID kIidFile = {
    0xf2c19559, 0x6bc1, 0x4583, {0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec}};
// Reached by QueryInterface with kIidFile on each additional object; objects that are not files
// refuse it.
struct ICoreWebView2File : IUnknown {
    // Slot 3; the path text belongs to the caller and is freed through RuntimeText.
    virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
};

// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr GUID kIidWebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// Implemented by Handler under kIidWebMessageReceivedEventHandler, with the sender ignored.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // Slot 3; an empty or unreadable Uri leads to no desktop open in web_view.cpp.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
    // Slot 6; the shell always sets it to TRUE, so the view itself never opens a new window.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    // Slots 8 to 10 are declared only to finish the layout; their values are not read.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(void** deferral) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(void** features) = 0;
};

// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID kIidNewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// Implemented by Handler under kIidNewWindowRequestedEventHandler.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {76ECEACB-0462-4D94-AC83-423A6793775E}
struct ICoreWebView2 : IUnknown {
    // Slot 3. The shell calls this interface only at get_Settings (3), Navigate (5),
    // add_NavigationCompleted (15), PostWebMessageAsJson (32), add_WebMessageReceived (34) and
    // add_NewWindowRequested (44); every other method is there to keep those slots in place.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Slot 5; web_view.cpp calls it only after all its handlers are registered.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
    // Slot 7; from here events come as add_ and remove_ pairs, each remove_ in the slot after its
    // add_.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
    // Slot 15, typed with the real handler interface because the shell registers through it.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void* handler,
                                                                  EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void* handler,
                                                                   EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* handler,
                                                              EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // Slot 32; it takes JSON text, which the shell uses for its "dropped" answer.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
    // Slot 34, the second event the shell registers.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR json,
                                                                 void* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event, void** receiver) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Slot 44; its remove_ at 45 is the last slot declared on this interface.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    // Later methods (document title, host objects, ...) are never called.
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F}
struct ICoreWebView2Controller : IUnknown {
    // Slot 3; getters and setters alternate here as in the settings interface.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
    // Slot 4; the shell makes the view visible once it is set up.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Slot 6; the RECT is passed by value in the parent window's client coordinates.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
    // Slot 12, typed with MoveFocusReason.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void* handler,
                                                             EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* handler,
                                                                EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Slot 24, declared only to finish the layout.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Slot 25, the last slot here; ICoreWebView2Controller2's own methods continue from slot 26.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr GUID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// Inherits every slot above, adding get_DefaultBackgroundColor in slot 26 and
// put_DefaultBackgroundColor in slot 27; it is reached only by QueryInterface with
// kIidController2, and when that fails the background is left unchanged.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
    // Slot 27; Color is passed by value as its four bytes in a, r, g, b order.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// The loader's documented entry (WebView2Loader.dll).
using CreateEnvironmentWithOptionsFn =
    HRESULT(STDMETHODCALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The runtime client's own entry (EmbeddedBrowserWebView.dll), which the
// loader calls after finding the runtime: whether to join a running browser
// process of the same data folder, the runtime's kind (0 = installed
// Evergreen, 1 = a fixed-version copy), then the loader's arguments.
using CreateEnvironmentInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zelto::webview2
