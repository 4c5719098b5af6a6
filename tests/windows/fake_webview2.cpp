// A stand-in for the WebView2 runtime's client library, for tests under wine
// where the real runtime cannot run. The tests register it in the prefix as
// the installed Evergreen runtime (or put it beside the program as
// WebView2Loader.dll); it implements the calls Zelto makes, writes each one
// as a line to the file named by FAKE_WEBVIEW2_LOG, and plays the page's
// part: the navigation completes, then the actions listed in
// FAKE_WEBVIEW2_ACTIONS (comma-separated) run in order:
//   drop            a drop message with two files and one other object
//   newwindow       a link that wants a new window
//   wait:MS         let MS milliseconds pass before the next request
//   pick:MODE       POST /api/pick {"mode": MODE}, as the page's fetch would
//   send:PEER:PATH  POST /api/send of one path to a known device, key "test-key"
//   quit            POST /api/quit
// FAKE_WEBVIEW2_FAIL=create|environment|controller makes that step fail.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/win32/webview2.h"

using namespace zelto::webview2;

namespace {

// Serializes appends to the log file, since lines come both from the message-loop thread and from
// the detached thread that runs the HTTP actions.
std::mutex g_log_mutex;

// An unset variable reads as an empty string, so callers compare values without null checks; an
// unset FAKE_WEBVIEW2_LOG turns recording off.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Converts UTF-16 to UTF-8 for log lines, and a null pointer logs as "(null)". The first call
// counts the terminator, so L"ab" gives n = 3 and a two-byte string; n of 1 (empty input) or 0
// (failure) leaves the string empty and skips the second call.
std::string narrow(const wchar_t* w) {
    if (!w) return "(null)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Out-strings of the interface's get_ methods are allocated with CoTaskMemAlloc because, by COM
// convention, the caller frees them with CoTaskMemFree.
wchar_t* runtime_text(const std::wstring& s) {
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (p) wcscpy(p, s.c_str());
    return p;
}

// Opens, appends and closes the file for each line, so every recorded call is on disk at once,
// even if the process ends abruptly right after.
void record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    const std::string path = env("FAKE_WEBVIEW2_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// Runs `fn` later on the calling thread's message loop, as the runtime
// calls its handlers.
struct Later {
    // Each task lives on the heap, keyed by its thread-timer id. The timer procedure only runs
    // when this thread pumps messages, so adding the task after SetTimer returns cannot miss it.
    // The default delay is 20 ms.
    static void run(std::function<void()> fn, UINT ms = 20) {
        auto* task = new std::function<void()>(std::move(fn));
        const UINT_PTR id = SetTimer(nullptr, 0, ms, timer_proc);
        std::lock_guard<std::mutex> lock(mutex());
        tasks().push_back({id, task});
    }
    // Thread timers repeat, so the timer is killed before anything else. The task is looked up
    // under the lock but run outside it, because a task may call Later::run again (a handler
    // reacting to a completion can start the next step), and the mutex is not recursive.
    static void CALLBACK timer_proc(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        std::function<void()>* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            for (auto it = tasks().begin(); it != tasks().end(); ++it) {
                if (it->first == id) {
                    task = it->second;
                    tasks().erase(it);
                    break;
                }
            }
        }
        // An id with no task does nothing; a found task runs once and is then freed.
        if (task) {
            (*task)();
            delete task;
        }
    }
    // The mutex and the task list are function-local statics, so they exist on first use without
    // depending on static initialization order in the library.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<UINT_PTR, std::function<void()>*>>& tasks() {
        static std::vector<std::pair<UINT_PTR, std::function<void()>*>> t;
        return t;
    }
};

// Common reference counting for every object handed to the program. The count starts at 1, so
// whoever calls new owns that first reference. When Release brings it to zero, the object deletes
// itself through the virtual destructor. Interlocked operations keep the count atomic.
template <typename... Interfaces>
class Object : public Interfaces... {
  public:
    virtual ~Object() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    // The initial reference belongs to the creator, who releases it after handing the object on.
    LONG refs_ = 1;
};

// Answers IUnknown through the named interface, which picks one base when several derive from
// IUnknown. Any other IID goes to the class's own query, which sets *out only on a match. On
// success it AddRefs, as QueryInterface must.
#define FAKE_QI(...)                                                             \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
        *out = nullptr;                                                          \
        if (IsEqualGUID(riid, IID_IUnknown))                                     \
            *out = static_cast<IUnknown*>(static_cast<__VA_ARGS__*>(this));      \
        else {                                                                   \
            query(riid, out);                                                    \
        }                                                                        \
        if (!*out) return E_NOINTERFACE;                                         \
        AddRef();                                                                \
        return S_OK;                                                             \
    }
// Methods the program does not call return E_NOTIMPL; override makes the compiler check each
// signature against the interface header.
#define NOT_USED(...) \
    HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }

// A dropped file carrying a path. It answers the file IID, so the program can tell it apart from
// other posted objects.
class File final : public Object<ICoreWebView2File> {
  public:
    explicit File(std::wstring path) : path_(std::move(path)) {}
    void query(REFIID riid, void** out) {
        if (IsEqualGUID(riid, kIidFile)) *out = static_cast<ICoreWebView2File*>(this);
    }
    FAKE_QI(ICoreWebView2File)
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override {
        *path = runtime_text(path_);
        return S_OK;
    }

  private:
    std::wstring path_;
};

// Some other object a page can post (not a file).
class Other final : public Object<IUnknown> {
  public:
    // Answers only IUnknown. A query for the file interface fails here, so the drop always
    // contains one object the program has to skip.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = IsEqualGUID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
};

// Holds one reference to each item and releases them all in its destructor. Items are pushed
// straight from new, so their initial reference becomes the collection's.
class Objects final : public Object<ICoreWebView2ObjectCollectionView> {
  public:
    std::vector<IUnknown*> items;
    ~Objects() override {
        for (IUnknown* item : items) item->Release();
    }
    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2ObjectCollectionView)
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    // Rejects indexes past the end. The returned item is AddRef'd because the caller releases what
    // it receives.
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** value) override {
        if (i >= items.size()) return E_INVALIDARG;
        *value = items[i];
        items[i]->AddRef();
        return S_OK;
    }
};

// Takes over the collection's initial reference and releases it on destruction.
// get_AdditionalObjects hands out an extra reference each time it is called.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs2> {
  public:
    MessageArgs(std::wstring json, Objects* objects) : json_(std::move(json)), objects_(objects) {}
    ~MessageArgs() override { objects_->Release(); }
    void query(REFIID riid, void** out) {
        if (IsEqualGUID(riid, kIidWebMessageReceivedEventArgs2)) {
            *out = static_cast<ICoreWebView2WebMessageReceivedEventArgs2*>(this);
        }
    }
    FAKE_QI(ICoreWebView2WebMessageReceivedEventArgs2)
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = runtime_text(L"http://127.0.0.1/");
        // The source is always the loopback origin, whatever address was navigated to.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = runtime_text(json_);
        return S_OK;
    }
    NOT_USED(TryGetWebMessageAsString(LPWSTR*))
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override {
        objects_->AddRef();
        *objects = objects_;
        return S_OK;
    }

  private:
    std::wstring json_;
    Objects* objects_;
};

// Every navigation reports success, error status 0 and navigation id 1.
class NavigationArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2NavigationCompletedEventArgs)
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
        *status = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
};

// Only put_Handled has an effect: it records 0 or 1, so tests can see whether the program claimed
// the new-window request.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2NewWindowRequestedEventArgs)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = runtime_text(L"https://example.invalid/help");
        return S_OK;
    }
    NOT_USED(put_NewWindow(ICoreWebView2*))
    NOT_USED(get_NewWindow(ICoreWebView2**))
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        record("NewWindowRequested.put_Handled " + std::to_string(handled));
        return S_OK;
    }
    NOT_USED(get_Handled(BOOL*))
    NOT_USED(get_IsUserInitiated(BOOL*))
    NOT_USED(GetDeferral(void**))
    NOT_USED(get_WindowFeatures(void**))
};

// Every setting reads TRUE. Each put is logged as "Settings.<Name> <0|1>", with the name produced
// by the macro's stringizing.
class Settings final : public Object<ICoreWebView2Settings> {
  public:
    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2Settings)
#define FAKE_SETTING(Name)                                   \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { \
        *v = TRUE;                                           \
        return S_OK;                                         \
    }                                                        \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {  \
        record("Settings." #Name " " + std::to_string(v));   \
        return S_OK;                                         \
    }
    FAKE_SETTING(IsScriptEnabled)
    FAKE_SETTING(IsWebMessageEnabled)
    FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    FAKE_SETTING(IsStatusBarEnabled)
    FAKE_SETTING(AreDevToolsEnabled)
    FAKE_SETTING(AreDefaultContextMenusEnabled)
    FAKE_SETTING(AreHostObjectsAllowed)
    FAKE_SETTING(IsZoomControlEnabled)
    FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef FAKE_SETTING
};

// POSTs `body` to the page's server as the page's fetch does, and records
// the status line and the answer's body.
void post_to_page(const std::string& address, const std::string& path, const std::string& body) {
    // address: "http://127.0.0.1:PORT/"
    const size_t colon = address.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    WSADATA data;
    // Winsock is started on each call, because this runs on a thread of its own.
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    // Always connects to the loopback address; only the port is taken from the page address.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        record("POST " + path + " -> cannot connect");
        closesocket(s);
        return;
    }
    // Carries the X-Zelto header and a JSON content type as the page's fetch would. Connection:
    // close makes the server end the stream, which ends the receive loop.
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Zelto: 1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    send(s, request.data(), static_cast<int>(request.size()), 0);
    std::string answer;
    char buf[4096];
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    closesocket(s);
    // The status is the first response line; the body is whatever follows the blank line, or empty
    // if the headers never ended. A log line looks like: POST /api/quit {} -> HTTP/1.1 200 OK
    // {...}.
    const std::string status = answer.substr(0, answer.find("\r\n"));
    const size_t head_end = answer.find("\r\n\r\n");
    const std::string answer_body = head_end == std::string::npos ? "" : answer.substr(head_end + 4);
    record("POST " + path + " " + body + " -> " + status + " " + answer_body);
}

// Stores one handler for each event it supports and the address last navigated to. The
// registration tokens 1, 2 and 3 keep the events distinct.
class WebView final : public Object<ICoreWebView2> {
  public:
    ICoreWebView2NavigationCompletedEventHandler* navigation = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    std::string address;

    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2)
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    NOT_USED(get_Source(LPWSTR*))
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // The address is kept so the HTTP actions know which server and port to post to.
        address = narrow(uri);
        record("Navigate " + address);
        // Keeps the view alive until the deferred task has run; the Release at the end of the task
        // balances it.
        AddRef();
        // Navigation completion is delivered before any action runs, so the program has seen the
        // page as loaded by the time drops or requests arrive.
        Later::run([this] {
            if (navigation) {
                auto* args = new NavigationArgs();
                navigation->Invoke(this, args);
                args->Release();
            }
            run_actions();
            Release();
        });
        return S_OK;
    }
    NOT_USED(NavigateToString(LPCWSTR))
    NOT_USED(add_NavigationStarting(void*, EventRegistrationToken*))
    NOT_USED(remove_NavigationStarting(EventRegistrationToken))
    NOT_USED(add_ContentLoading(void*, EventRegistrationToken*))
    NOT_USED(remove_ContentLoading(EventRegistrationToken))
    NOT_USED(add_SourceChanged(void*, EventRegistrationToken*))
    NOT_USED(remove_SourceChanged(EventRegistrationToken))
    NOT_USED(add_HistoryChanged(void*, EventRegistrationToken*))
    NOT_USED(remove_HistoryChanged(EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        // Registering a handler AddRefs it and replaces any earlier one for this event.
        record("add_NavigationCompleted");
        handler->AddRef();
        navigation = handler;
        token->value = 1;
        return S_OK;
    }
    NOT_USED(remove_NavigationCompleted(EventRegistrationToken))
    NOT_USED(add_FrameNavigationStarting(void*, EventRegistrationToken*))
    NOT_USED(remove_FrameNavigationStarting(EventRegistrationToken))
    NOT_USED(add_FrameNavigationCompleted(void*, EventRegistrationToken*))
    NOT_USED(remove_FrameNavigationCompleted(EventRegistrationToken))
    NOT_USED(add_ScriptDialogOpening(void*, EventRegistrationToken*))
    NOT_USED(remove_ScriptDialogOpening(EventRegistrationToken))
    NOT_USED(add_PermissionRequested(void*, EventRegistrationToken*))
    NOT_USED(remove_PermissionRequested(EventRegistrationToken))
    NOT_USED(add_ProcessFailed(void*, EventRegistrationToken*))
    NOT_USED(remove_ProcessFailed(EventRegistrationToken))
    NOT_USED(AddScriptToExecuteOnDocumentCreated(LPCWSTR, void*))
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
    NOT_USED(ExecuteScript(LPCWSTR, void*))
    NOT_USED(CapturePreview(int, IStream*, void*))
    NOT_USED(Reload())
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // Messages sent to the page are only recorded; nothing answers them.
        record("PostWebMessageAsJson " + narrow(json));
        return S_OK;
    }
    NOT_USED(PostWebMessageAsString(LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        record("add_WebMessageReceived");
        handler->AddRef();
        message = handler;
        token->value = 2;
        return S_OK;
    }
    NOT_USED(remove_WebMessageReceived(EventRegistrationToken))
    NOT_USED(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*))
    NOT_USED(get_BrowserProcessId(UINT32*))
    NOT_USED(get_CanGoBack(BOOL*))
    NOT_USED(get_CanGoForward(BOOL*))
    NOT_USED(GoBack())
    NOT_USED(GoForward())
    NOT_USED(GetDevToolsProtocolEventReceiver(LPCWSTR, void**))
    NOT_USED(Stop())
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        record("add_NewWindowRequested");
        handler->AddRef();
        new_window = handler;
        token->value = 3;
        return S_OK;
    }
    NOT_USED(remove_NewWindowRequested(EventRegistrationToken))

  private:
    // Splits the list on commas. The <= condition also handles the last segment, and an empty or
    // unset list yields one empty action, which is ignored. For "drop,wait:50,quit", the drop runs
    // at once on the message-loop thread, as runtime events do, and http becomes
    // ["wait:50","quit"].
    void run_actions() {
        std::string actions = env("FAKE_WEBVIEW2_ACTIONS");
        std::vector<std::string> http;  // run in order on one thread, as the page's fetches would
        size_t start = 0;
        while (start <= actions.size()) {
            size_t comma = actions.find(',', start);
            if (comma == std::string::npos) comma = actions.size();
            const std::string action = actions.substr(start, comma - start);
            start = comma + 1;
            // A drop posts two File objects and one Other. A second message of another type, with
            // an empty collection, follows, so the program's handling of non-drop messages is
            // exercised as well.
            if (action == "drop" && message) {
                auto* objects = new Objects();
                objects->items.push_back(new File(L"C:\\dropped\\first file.txt"));
                objects->items.push_back(new Other());
                // A non-ASCII file name checks that paths keep their characters through
                // conversion.
                objects->items.push_back(new File(L"C:\\dropped\\\u00e9t\u00e9"));
                auto* args = new MessageArgs(L"{\"type\":\"drop\",\"peer\":\"peer-7\"}", objects);
                message->Invoke(this, args);
                args->Release();
                auto* not_drop = new MessageArgs(L"{\"type\":\"other\"}", new Objects());
                message->Invoke(this, not_drop);
                not_drop->Release();
            } else if (action == "newwindow" && new_window) {
                auto* args = new NewWindowArgs();
                new_window->Invoke(this, args);
                args->Release();
            } else if (!action.empty()) {
                http.push_back(action);
            }
        }
        if (http.empty()) return;
        // The address and the action list are copied into the thread, so it never touches the view
        // after run_actions returns and the view may be released.
        const std::string page = address;
        // A single detached thread posts each request only after the previous one has finished,
        // keeping them in order the way sequential fetches would.
        std::thread([page, http] {
            for (const std::string& action : http) {
                // rfind at position 0 is a prefix test: "wait:250" sleeps for 250 ms.
                if (action.rfind("wait:", 0) == 0) {
                    Sleep(static_cast<DWORD>(std::atoi(action.c_str() + 5)));
                } else if (action.rfind("pick:", 0) == 0) {
                    post_to_page(page, "/api/pick", "{\"mode\":\"" + action.substr(5) + "\"}");
                } else if (action.rfind("send:", 0) == 0) {
                    // The first colon after "send:" ends the peer, and the path keeps any later
                    // colons. "send:peer-1:C:\a\b.txt" gives peer "peer-1" and path "C:\a\b.txt",
                    // whose backslashes are doubled to form a JSON string.
                    const size_t colon = action.find(':', 5);
                    std::string path = action.substr(colon + 1);
                    std::string escaped;
                    for (char c : path) {
                        if (c == '\\') escaped += '\\';
                        escaped += c;
                    }
                    post_to_page(page, "/api/send",
                                 "{\"peer\":\"" + action.substr(5, colon - 5) +
                                     "\",\"key\":\"test-key\",\"paths\":[\"" + escaped + "\"]}");
                } else if (action == "quit") {
                    post_to_page(page, "/api/quit", "{}");
                }
            }
        }).detach();
    }
};

// Creates its view with reference count 1 and releases it on destruction. get_CoreWebView2 AddRefs
// the view for each caller.
class Controller final : public Object<ICoreWebView2Controller2> {
  public:
    WebView* web_view = new WebView();
    ~Controller() override { web_view->Release(); }
    void query(REFIID riid, void** out) {
        if (IsEqualGUID(riid, kIidController2)) *out = static_cast<ICoreWebView2Controller2*>(this);
    }
    FAKE_QI(ICoreWebView2Controller2)
    NOT_USED(get_IsVisible(BOOL*))
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        // Controller calls are logged with their arguments, so tests can check visibility, bounds,
        // focus and background colour.
        record("Controller.put_IsVisible " + std::to_string(visible));
        return S_OK;
    }
    NOT_USED(get_Bounds(RECT*))
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        record("Controller.put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right) + " " + std::to_string(r.bottom));
        return S_OK;
    }
    NOT_USED(get_ZoomFactor(double*))
    NOT_USED(put_ZoomFactor(double))
    NOT_USED(add_ZoomFactorChanged(void*, EventRegistrationToken*))
    NOT_USED(remove_ZoomFactorChanged(EventRegistrationToken))
    NOT_USED(SetBoundsAndZoomFactor(RECT, double))
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
        // The focus reason is logged as its numeric value.
        record("Controller.MoveFocus " + std::to_string(static_cast<int>(reason)));
        return S_OK;
    }
    NOT_USED(add_MoveFocusRequested(void*, EventRegistrationToken*))
    NOT_USED(remove_MoveFocusRequested(EventRegistrationToken))
    NOT_USED(add_GotFocus(void*, EventRegistrationToken*))
    NOT_USED(remove_GotFocus(EventRegistrationToken))
    NOT_USED(add_LostFocus(void*, EventRegistrationToken*))
    NOT_USED(remove_LostFocus(EventRegistrationToken))
    NOT_USED(add_AcceleratorKeyPressed(void*, EventRegistrationToken*))
    NOT_USED(remove_AcceleratorKeyPressed(EventRegistrationToken))
    NOT_USED(get_ParentWindow(HWND*))
    NOT_USED(put_ParentWindow(HWND))
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("Controller.NotifyParentWindowPositionChanged");
        return S_OK;
    }
    NOT_USED(Close())
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        web_view->AddRef();
        *out = web_view;
        return S_OK;
    }
    NOT_USED(get_DefaultBackgroundColor(Color*))
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
        record("Controller2.put_DefaultBackgroundColor " + std::to_string(c.a) + " " + std::to_string(c.r) +
               " " + std::to_string(c.g) + " " + std::to_string(c.b));
        return S_OK;
    }
};

// Creates a controller only through a deferred completion, as the runtime does, logging the class
// name of the parent window.
class Environment final : public Object<ICoreWebView2Environment> {
  public:
    void query(REFIID, void**) {}
    FAKE_QI(ICoreWebView2Environment)
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        wchar_t cls[64] = L"";
        // A zero-filled buffer means a failed lookup logs an empty class name.
        GetClassNameW(parent, cls, 64);
        record("Environment.CreateCoreWebView2Controller parent=" + narrow(cls));
        // The handler is kept alive across the deferral; the Release at the end of the task
        // balances this.
        handler->AddRef();
        Later::run([handler] {
            // With FAKE_WEBVIEW2_FAIL=controller, the completion reports E_FAIL and a null
            // controller.
            if (env("FAKE_WEBVIEW2_FAIL") == "controller") {
                handler->Invoke(E_FAIL, nullptr);
            } else {
                auto* controller = new Controller();
                // The initial reference is dropped after Invoke, so the controller survives only
                // if the handler took a reference of its own.
                handler->Invoke(S_OK, controller);
                controller->Release();
            }
            handler->Release();
        });
        return S_OK;
    }
    NOT_USED(CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, void**))
    NOT_USED(get_BrowserVersionString(LPWSTR*))
    NOT_USED(add_NewBrowserVersionAvailable(void*, EventRegistrationToken*))
    NOT_USED(remove_NewBrowserVersionAvailable(EventRegistrationToken))
};

// Shared by both exported entry points. "create" fails at once, with file-not-found and no handler
// call. "environment" fails later, through the handler, with access denied. Otherwise a new
// environment is delivered on the message loop.
HRESULT create(const char* entry, PCWSTR user_data_folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record(std::string(entry) + " userData=" + narrow(user_data_folder));
    const std::string fail = env("FAKE_WEBVIEW2_FAIL");
    if (fail == "create") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    handler->AddRef();
    Later::run([handler, fail] {
        if (fail == "environment") {
            handler->Invoke(E_ACCESSDENIED, nullptr);
        } else {
            auto* environment = new Environment();
            handler->Invoke(S_OK, environment);
            environment->Release();
        }
        handler->Release();
    });
    return S_OK;
}

}  // namespace

// The entry point used when this library is registered as the installed runtime; it logs the
// instance check and the runtime kind.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* /*options*/,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The temporary string's c_str stays valid until the end of the full expression, which
    // includes the whole create call.
    return create(("CreateWebViewEnvironmentWithOptionsInternal check=" +
                   std::to_string(check_running_instance) + " kind=" + std::to_string(runtime_kind))
                      .c_str(),
                  user_data_folder, handler);
}

// The entry point used when this library sits beside the program as the loader; the browser folder
// argument is ignored.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*browser_folder*/, PCWSTR user_data_folder, IUnknown* /*options*/,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create("CreateCoreWebView2EnvironmentWithOptions", user_data_folder, handler);
}
