// The page inside the main window: a WebKitGTK view with the browser
// chrome turned off, links out to the default browser, the drag-and-drop
// bridge to the page, and the fall-back to the browser.
#include <webkit2/webkit2.h>

#include "core/log.h"
#include "core/settings.h"
#include "json/json.h"
#include "platform/platform.h"
#include "shell/gtk_shell.h"

namespace zelto::shell {

namespace {

// The page posts to window.webkit.messageHandlers.zelto and takes the host's
// answers through window.zeltoHostMessage(answer).
constexpr char kMessageHandler[] = "zelto";
constexpr char kAnswerScriptStart[] = "window.zeltoHostMessage && window.zeltoHostMessage(";
constexpr char kAnswerScriptEnd[] = ");";
constexpr char kDataFolder[] = "webview";
constexpr GdkRGBA kBackground{4 / 255.0, 9 / 255.0, 7 / 255.0, 1.0};  // the window's colour

bool g_devtools = false;
bool g_fell_back = false;
bool g_load_failed = false;
int g_load_error = 0;
// Full paths of the files of the drag under way, read from its text/uri-list
// before the page sees the drop; the page's "drop" message takes them.
std::vector<std::string> g_dragged_paths;

// Links leave the window only for these schemes: the desktop's opener would
// also run programs for others.
bool opens_outside(const char* uri) {
    return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
           g_str_has_prefix(uri, "mailto:");
}

void fall_back_to_browser() {
    GtkShell& shell = gtk_shell();
    if (g_fell_back) return;
    g_fell_back = true;
    shell.ui_unavailable = true;
    log_line("Web view unavailable: the page opens in the browser");
    if (shell.web_view) {
        // Hidden, not destroyed: this may run inside one of the view's own
        // signals. The window shows its background instead.
        gtk_widget_hide(shell.web_view);
        shell.web_view = nullptr;
    }
    platform::open_with_desktop(shell.address);
    show_browser_notice();
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*unused*/) {
    if (event == WEBKIT_LOAD_STARTED) {
        g_load_failed = false;
        g_load_error = 0;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    GtkShell& shell = gtk_shell();
    log_line("UI navigation: ok=" + std::string(g_load_failed ? "0" : "1") +
             " status=" + std::to_string(g_load_error));
    shell.ui_loaded = true;
    if (shell.minimized) show_main_window();  // otherwise the splash reveals it
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* /*uri*/, GError* error,
                        gpointer /*unused*/) {
    g_load_failed = true;
    g_load_error = error ? error->code : 0;
    return FALSE;  // the view shows its error page
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                               gpointer /*unused*/) {
    log_line("Web view: the page's process ended (reason " + std::to_string(static_cast<int>(reason)) + ")");
    if (!gtk_shell().ui_loaded) fall_back_to_browser();
}

void open_outside(const char* uri) {
    if (uri && opens_outside(uri)) platform::open_with_desktop(uri);
}

// New windows open in the default browser; a link out of the page does too,
// so the window always shows the page.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*unused*/) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const bool link_out =
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            uri && !g_str_has_prefix(uri, gtk_shell().address.c_str());
        if (!link_out) return FALSE;
    }
    open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer /*unused*/) {
    open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;  // the view never opens a window of its own
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser context menu
}

// Ctrl with the wheel would zoom the page.
gboolean on_scroll(GtkWidget* /*view*/, GdkEventScroll* event, gpointer /*unused*/) {
    return (event->state & GDK_CONTROL_MASK) != 0;
}

// With ZELTO_DEVTOOLS, F12 or Ctrl+Shift+I open the developer tools.
gboolean on_key_press(GtkWidget* /*window*/, GdkEventKey* event, gpointer /*unused*/) {
    GtkWidget* view = gtk_shell().web_view;
    if (!g_devtools || !view) return FALSE;
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl_shift_i = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) &&
                              (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i);
    if (event->keyval != GDK_KEY_F12 && !ctrl_shift_i) return FALSE;
    webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
    return TRUE;
}

void on_drag_data_received(GtkWidget* /*view*/, GdkDragContext* /*context*/, gint /*x*/, gint /*y*/,
                           GtkSelectionData* data, guint /*info*/, guint /*time*/, gpointer /*unused*/) {
    g_dragged_paths.clear();
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            g_dragged_paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
}

// The page's messages: {"type": "drop", "peer": id} after files were
// dropped on a device; the answer carries their full paths.
void on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                       gpointer /*unused*/) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    JsonValue message;
    const bool parsed = text && JsonValue::parse(text, message);
    g_free(text);
    const JsonValue& type = message.get("type");
    if (!parsed || type.kind() != JsonKind::String || type.as_string() != "drop") return;

    const JsonValue& peer = message.get("peer");
    JsonValue answer = JsonValue::object();
    answer["type"] = "dropped";
    answer["peer"] = peer.kind() == JsonKind::String ? peer.as_string() : "";
    answer["paths"] = JsonValue::array();
    for (std::string& path : g_dragged_paths) answer["paths"].push_back(JsonValue(std::move(path)));
    g_dragged_paths.clear();

    GtkShell& shell = gtk_shell();
    if (!shell.web_view) return;
    // JSON is a JavaScript expression, so the answer goes in as it is.
    std::string script = kAnswerScriptStart + answer.dump() + kAnswerScriptEnd;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(shell.web_view), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// With --home (ZELTO_HOME) the view's data lives in that home, otherwise in
// the user's data and cache folders.
void data_folders(std::string& data, std::string& cache) {
    if (!platform::get_env("ZELTO_HOME").empty()) {
        data = home_dir() + "/" + kDataFolder;
        cache = data + "/cache";
        return;
    }
    data = std::string(g_get_user_data_dir()) + "/zelto/" + kDataFolder;
    cache = std::string(g_get_user_cache_dir()) + "/zelto/" + kDataFolder;
}

}  // namespace

void init_web_view() {
    GtkShell& shell = gtk_shell();
    g_devtools = !platform::get_env("ZELTO_DEVTOOLS").empty();

    std::string data, cache;
    data_folders(data, cache);
    WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
    g_object_unref(store);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    std::string signal = std::string("script-message-received::") + kMessageHandler;
    g_signal_connect(scripts, signal.c_str(), G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(scripts, kMessageHandler);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, g_devtools);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts,
                                "settings", settings, nullptr));
    g_object_unref(context);
    g_object_unref(scripts);
    g_object_unref(settings);
    if (!view) {
        log_line("Web view: WebKitGTK cannot create a view");
        fall_back_to_browser();
        return;
    }
    log_line("Web view: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
             std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
    shell.web_view = view;
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &kBackground);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    // On the window, so that the keys are seen before the page gets them.
    g_signal_connect(shell.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

    gtk_container_add(GTK_CONTAINER(shell.window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), shell.address.c_str());
}

}  // namespace zelto::shell
