// Build tool: scales the application icon to the sizes of the hicolor icon
// theme. Usage: icon_sizes <icon.png> <theme folder> <size>...
// Writes <theme folder>/<n>x<n>/apps/zelto.png for each size.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <icon.png> <theme folder> <size>...\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!icon) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc && status == 0; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string folder = std::string(argv[2]) + "/" + argv[i] + "x" + argv[i] + "/apps";
        const std::string path = folder + "/zelto.png";
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER);
        if (!scaled || g_mkdir_with_parents(folder.c_str(), 0755) != 0 ||
            !gdk_pixbuf_save(scaled, path.c_str(), "png", &error, nullptr)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error ? error->message : "cannot write");
            status = 1;
        }
        if (scaled) g_object_unref(scaled);
        g_clear_error(&error);
    }
    g_object_unref(icon);
    return status;
}
