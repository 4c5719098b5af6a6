// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications). Clicking one presents the
// main window.
#include "core/log.h"
#include "shell/gtk_shell.h"

namespace zelto::shell {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kAppName[] = "Zelto";
constexpr char kIconName[] = "zelto";      // installed into the hicolor theme
constexpr char kDesktopEntry[] = "zelto";  // zelto.desktop
constexpr char kDefaultAction[] = "default";
constexpr gint32 kServerTimeout = -1;  // the server's own display time

// Session bus connection, opened by connect_bus on first use and kept afterwards; it stays null
// when opening failed, so each later notification tries again.
GDBusConnection* g_bus = nullptr;
bool g_failure_logged = false;
// Whether the server reads markup in the body (most do); until its answer
// arrives the body is escaped, so that a device name cannot add markup.
bool g_body_markup = true;
guint32 g_last_id = 0;  // the newest notification of ours

void log_failure(const char* what, const GError* error) {
    if (g_failure_logged) return;
    g_failure_logged = true;
    log_line(std::string("Notifications unavailable: ") + what +
             (error ? std::string(": ") + error->message : ""));
}

// Handles the service's ActionInvoked signal, whose parameters are a notification id and an action
// key; only a click on the default action of our newest notification presents the window, so
// clicking an older one does nothing.
void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // The &s format borrows the string from parameters, so action is valid only while the signal
    // is handled.
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id == g_last_id && g_strcmp0(action, kDefaultAction) == 0) present_main_window("");
}

// Completes Notify; the reply holds the id the server gave the notification, which on_action
// compares against.
void on_sent(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        log_failure("the service did not answer", error);
        g_clear_error(&error);
        return;
    }
    g_variant_get(reply, "(u)", &g_last_id);
    g_variant_unref(reply);
}

// Completes GetCapabilities; on error g_body_markup keeps its default. Markup stays on only if
// body-markup is listed, so a server answering just body and actions turns it off.
void on_capabilities(GObject* bus, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    bool markup = false;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    g_body_markup = markup;
}

// Returns at once after the first success. Otherwise it opens the bus, subscribes to ActionInvoked
// and asks for the capabilities without waiting, so notifications sent before that answer are
// escaped.
bool connect_bus() {
    if (g_bus) return true;
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        log_failure("no session bus", error);
        g_clear_error(&error);
        return false;
    }
    g_dbus_connection_signal_subscribe(g_bus, kService, kService, "ActionInvoked", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_action, nullptr, nullptr);
    g_dbus_connection_call(g_bus, kService, kPath, kService, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities,
                           nullptr);
    return true;
}

}  // namespace

void show_desktop_notification(const std::string& title, const std::string& text) {
    if (!connect_bus()) return;
    // With markup, text such as "A & B" is sent as "A &amp; B" so it shows literally; without
    // markup the text goes as is.
    gchar* body = g_body_markup ? g_markup_escape_text(text.c_str(), -1) : g_strdup(text.c_str());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions come in key and label pairs; the default key is the one on_action matches when the
    // notification itself is clicked.
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Show Zelto");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    // A replaces_id of 0 asks for a new notification instead of replacing an earlier one; the call
    // does not wait, and on_sent records the id.
    g_dbus_connection_call(g_bus, kService, kPath, kService, "Notify",
                           g_variant_new("(susssasa{sv}i)", kAppName, guint32{0}, kIconName, title.c_str(),
                                         body, &actions, &hints, kServerTimeout),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_sent, nullptr);
    // g_variant_new has already copied the body into the message, so it can be freed before the
    // call completes.
    g_free(body);
}

}  // namespace zelto::shell
