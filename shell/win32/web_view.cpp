// The page in a WebView2 control: environment, controller, navigation, the
// drag-and-drop bridge, links that want a new window, and the fall-back to
// the browser when the runtime is missing or fails at any step.
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "json/json.h"
#include "platform/platform.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/wide_text.h"
#include "shell/win32/win32_shell.h"

namespace zelto::shell {

namespace {

using namespace webview2;

// The four values fill Color in its a, r, g, b field order, so alpha is 255, the largest a BYTE
// holds, with red 4, green 9 and blue 7.
constexpr Color kBackground{255, 4, 9, 7};  // the main window's background

// A COM object implementing one handler interface (IUnknown plus one Invoke
// of two arguments) with a plain function. The runtime holds its own
// references; ours ends when the registration call returns.
template <typename Interface, typename A, typename B>
class Handler final : public Interface {
  public:
    using Fn = void (*)(A, B);
    // Fn is a plain function pointer, so only capture-free lambdas convert to it, which is why
    // every caller below forwards to a named free function instead of capturing state.
    Handler(const GUID& iid, Fn fn) : iid_(iid), fn_(fn) {}

    // Only IUnknown and the one interface id given at construction are answered; any other id gets
    // E_NOINTERFACE with *out set to null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out counts as a new reference, so the caller's later Release
            // balances it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked operations keep the count exact if the runtime adds and drops references from
    // different threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        // Example: created with 1, the runtime's AddRef while registering makes 2, the creator's
        // Release makes 1, and the runtime's final Release reaches 0 and deletes the object.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    // Always reports S_OK, because fn_ returns nothing that could carry an error back to the
    // runtime.
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
        fn_(a, b);
        return S_OK;
    }

  private:
    GUID iid_;
    Fn fn_;
    // Starts at 1 for the creator, and every caller below drops that reference with Release right
    // after handing the object over.
    LONG refs_ = 1;
};

using EnvironmentCompleted =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;

// A text the runtime allocated, freed with CoTaskMemFree.
struct RuntimeText {
    // Stays null until a runtime getter fills it; CoTaskMemFree accepts null, so a getter that
    // failed leaves nothing to free.
    LPWSTR p = nullptr;
    ~RuntimeText() { CoTaskMemFree(p); }
};

// Set on the first fall-back and never cleared, so an environment failure followed by another
// failed step opens the browser only once.
bool g_fell_back = false;

void fall_back_to_browser() {
    Win32Shell& shell = win32_shell();
    if (g_fell_back) return;  // entered at most once
    g_fell_back = true;
    shell.ui_unavailable = true;
    // Opens the same address the web view would have loaded, so the user still reaches the page.
    platform::open_with_desktop(shell.address);
    // Posted rather than sent, so the notice is handled later by the window's message loop and not
    // inside the runtime's callback.
    PostMessageW(shell.window, kBrowserNoticeMessage, 0, 0);
    // The window is shown here only when it is neither minimized nor under the splash.
    if (!shell.minimized && !shell.splash_running) show_main_window();
}

std::wstring user_data_folder() {
    if (!platform::get_env("ZELTO_HOME").empty()) return to_wide(join_path(home_dir(), "WebView2"));
    std::string base = platform::get_env("LOCALAPPDATA");
    if (base.empty()) base = home_dir();
    return to_wide(base + "\\Zelto\\WebView2");
}

void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    Win32Shell& shell = win32_shell();
    // These defaults stand when args is null or a getter fails, so such a completion logs "ok=0
    // status=0".
    BOOL success = FALSE;
    int status = 0;
    if (args) {
        args->get_IsSuccess(&success);
        args->get_WebErrorStatus(&status);
    }
    log_line("UI navigation: ok=" + std::to_string(success ? 1 : 0) + " status=" + std::to_string(status));
    // Set even when the navigation failed, since a failed navigation still completes and the
    // window must not stay hidden.
    shell.ui_loaded = true;
    // Otherwise the splash reveals it (a window that failed to appear does not).
    if (shell.minimized || !shell.splash_running) show_main_window();
}

// The drag-and-drop bridge: {"type": "drop", "peer": id} with the dropped
// files as additional objects gets {"type": "dropped", "peer": id, "paths": [...]}.
void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    Win32Shell& shell = win32_shell();
    if (!args) return;
    RuntimeText json;
    // The message arrives as JSON text, so a page that posts a plain string yields a JSON string,
    // which fails the is_object test below.
    if (FAILED(args->get_WebMessageAsJson(&json.p)) || !json.p) return;
    JsonValue message;
    if (!JsonValue::parse(to_utf8(json.p), message) || !message.is_object()) return;
    const JsonValue& type = message.get("type");
    // Any other type, or a type that is not a string, is dropped without an answer.
    if (type.kind() != JsonKind::String || type.as_string() != "drop") return;

    JsonValue answer = JsonValue::object();
    answer["type"] = "dropped";
    const JsonValue& peer = message.get("peer");
    // A missing or non-string peer is echoed as an empty string, so the answer always carries a
    // peer field.
    answer["peer"] = peer.kind() == JsonKind::String ? peer.as_string() : std::string();
    JsonValue paths = JsonValue::array();
    ICoreWebView2WebMessageReceivedEventArgs2* args2 = nullptr;
    // When the runtime lacks the second args interface, the answer still goes out with an empty
    // paths array.
    if (SUCCEEDED(args->QueryInterface(kIidWebMessageReceivedEventArgs2, reinterpret_cast<void**>(&args2))) &&
        args2) {
        ICoreWebView2ObjectCollectionView* objects = nullptr;
        if (SUCCEEDED(args2->get_AdditionalObjects(&objects)) && objects) {
            UINT32 count = 0;
            objects->get_Count(&count);
            for (UINT32 i = 0; i < count; ++i) {
                IUnknown* object = nullptr;
                // An entry that cannot be read is skipped instead of ending the loop, so later
                // files are still reported.
                if (FAILED(objects->GetValueAtIndex(i, &object)) || !object) continue;
                ICoreWebView2File* file = nullptr;
                // Only objects that answer the file interface add a path; any other object is
                // released unread.
                if (SUCCEEDED(object->QueryInterface(kIidFile, reinterpret_cast<void**>(&file))) && file) {
                    RuntimeText path;
                    if (SUCCEEDED(file->get_Path(&path.p)) && path.p) paths.push_back(to_utf8(path.p));
                    // Every reference taken in this block is released innermost first: file, then
                    // object, collection and args2.
                    file->Release();
                }
                object->Release();
            }
            objects->Release();
        }
        args2->Release();
    }
    answer["paths"] = std::move(paths);
    // shell.web_view is stored before this handler is registered, so the check guards only a call
    // after it was cleared.
    if (shell.web_view) shell.web_view->PostWebMessageAsJson(to_wide(answer.dump()).c_str());
}

void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!args) return;
    RuntimeText uri;
    // An empty or unreadable Uri opens nothing, yet the request is still marked handled on the
    // next line.
    if (SUCCEEDED(args->get_Uri(&uri.p)) && uri.p && *uri.p) platform::open_with_desktop(to_utf8(uri.p));
    args->put_Handled(TRUE);  // the web view never opens a window of its own
}

void on_controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    Win32Shell& shell = win32_shell();
    log_line("WebView2 controller: hr=" + std::to_string(static_cast<long>(result)));
    // A failed result or a null controller ends the embedded path right here.
    if (FAILED(result) || !controller) {
        fall_back_to_browser();
        return;
    }
    ICoreWebView2* web_view = nullptr;
    // The reference from get_CoreWebView2 is kept in shell.web_view with no matching Release.
    if (FAILED(controller->get_CoreWebView2(&web_view)) || !web_view) {
        fall_back_to_browser();
        return;
    }
    // The controller argument is only borrowed for this callback; AddRef keeps it alive once it is
    // stored in shell.controller.
    controller->AddRef();
    shell.controller = controller;
    shell.web_view = web_view;

    // No white flash before the page paints.
    ICoreWebView2Controller2* controller2 = nullptr;
    if (SUCCEEDED(controller->QueryInterface(kIidController2, reinterpret_cast<void**>(&controller2))) &&
        controller2) {
        controller2->put_DefaultBackgroundColor(kBackground);
        controller2->Release();
    }
    ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(web_view->get_Settings(&settings)) && settings) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // Any non-empty ZELTO_DEVTOOLS value turns the dev tools on.
        settings->put_AreDevToolsEnabled(platform::get_env("ZELTO_DEVTOOLS").empty() ? FALSE : TRUE);
        settings->Release();
    }
    // The bounds match the client area at this moment only.
    RECT client{};
    GetClientRect(shell.window, &client);
    controller->put_Bounds(client);
    controller->put_IsVisible(TRUE);

    // The same token receives all three registrations, each add_ overwriting it.
    EventRegistrationToken token{};
    auto* navigation =
        new NavigationCompleted(kIidNavigationCompletedEventHandler,
                                [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                    on_navigation_completed(args);
                                });
    web_view->add_NavigationCompleted(navigation, &token);
    // This Release drops the creator's initial count; the reference the runtime took while
    // registering keeps the handler alive.
    navigation->Release();
    auto* message = new WebMessageReceived(
        kIidWebMessageReceivedEventHandler,
        [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { on_web_message(args); });
    web_view->add_WebMessageReceived(message, &token);
    message->Release();
    auto* new_window = new NewWindowRequested(
        kIidNewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { on_new_window(args); });
    web_view->add_NewWindowRequested(new_window, &token);
    new_window->Release();

    // Navigation comes last so all three handlers are in place before the page can complete
    // loading or post a message.
    web_view->Navigate(to_wide(shell.address).c_str());
}

void on_environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    log_line("WebView2 environment: hr=" + std::to_string(static_cast<long>(result)));
    if (FAILED(result) || !environment) {
        fall_back_to_browser();
        return;
    }
    auto* handler = new ControllerCompleted(
        kIidControllerCompletedHandler,
        [](HRESULT r, ICoreWebView2Controller* controller) { on_controller_created(r, controller); });
    // The window is the controller's parent; the result arrives later through
    // on_controller_created.
    const HRESULT started = environment->CreateCoreWebView2Controller(win32_shell().window, handler);
    handler->Release();
    // If the call fails to start, the fall-back happens here, logged in the same form as the
    // callback's result.
    if (FAILED(started)) {
        log_line("WebView2 controller: hr=" + std::to_string(static_cast<long>(started)));
        fall_back_to_browser();
    }
}

}  // namespace

void init_webview() {
    auto* handler = new EnvironmentCompleted(
        kIidEnvironmentCompletedHandler,
        [](HRESULT r, ICoreWebView2Environment* environment) { on_environment_created(r, environment); });
    std::string how;
    // how receives which way the environment was started, or that no runtime was found, and is
    // logged whatever the result.
    const HRESULT result = create_webview2_environment(user_data_folder(), handler, how);
    handler->Release();
    log_line("WebView2 runtime: " + how);
    log_line("WebView2 create: hr=" + std::to_string(static_cast<long>(result)));
    // A failure to start falls back at once; g_fell_back keeps this to one fall-back even if a
    // callback fails too.
    if (FAILED(result)) fall_back_to_browser();
}

}  // namespace zelto::shell
