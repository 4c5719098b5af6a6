/*
 * Decodes an embedded file into a GdkPixbuf through a GdkPixbufLoader, which is closed and
 * released on both success and failure.
 */
#include "api/static_content.h"
#include "shell/gtk_shell.h"

namespace zelto::shell {

GdkPixbuf* load_asset_pixbuf(const char* path) {
    const EmbeddedFile* file = find_asset(path);
    if (!file) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, file->data, file->size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns its pixbuf; this extra reference keeps it alive past the unref below.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace zelto::shell
