// The desktop's file and folder choosers. GtkFileChooserNative goes through
// the desktop portal where there is one and shows GTK's own dialog where
// there is none.
#include <memory>

#include "shell/gtk_shell.h"

namespace zelto::shell {

namespace {

struct Mode {
    GtkFileChooserAction action;
    bool several;
    const char* title;
    const char* accept_label;  // null: the chooser's own
};

Mode mode_for(const std::string& mode) {
    if (mode == "files") return {GTK_FILE_CHOOSER_ACTION_OPEN, true, "Zelto - choose files to send", nullptr};
    if (mode == "folder") {
        return {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, "Zelto - choose folders to send",
                "Send this folder"};
    }
    return {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, "Zelto - choose where to save", "Save here"};
}

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";

// Whether the session bus has the portal running or can start it.
bool portal_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool owner_query = g_str_equal(method, "NameHasOwner");
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            owner_query ? g_variant_new("(s)", kPortalName) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, nullptr);
        if (!reply) continue;
        if (owner_query) {
            gboolean has_owner = FALSE;
            g_variant_get(reply, "(b)", &has_owner);
            found = has_owner;
        } else {
            GVariantIter* names = nullptr;
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (!found && g_variant_iter_next(names, "&s", &name)) found = g_str_equal(name, kPortalName);
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) break;
    }
    g_object_unref(bus);
    return found;
}

using Done = std::function<void(std::vector<std::string>)>;

void on_response(GtkNativeDialog* chooser, gint response, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Items without a local path (network locations) are left out.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* item = names; item; item = item->next)
            paths.emplace_back(static_cast<char*>(item->data));
        g_slist_free_full(names, g_free);
    }
    g_object_unref(chooser);
    (*done)(std::move(paths));
}

}  // namespace

void prefer_desktop_portal() {
    // GTK 3 asks the portal only when told to, and then does not fall back
    // to its own dialog when the portal is missing.
    if (portal_on_bus()) g_setenv("GTK_USE_PORTAL", "1", FALSE);
}

void pick_paths(const std::string& mode, std::function<void(std::vector<std::string>)> done) {
    const Mode m = mode_for(mode);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(m.title, dialog_parent(), m.action, m.accept_label, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), m.several);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace zelto::shell
