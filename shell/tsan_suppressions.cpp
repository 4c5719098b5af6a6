// Thread sanitizer builds only. GLib, GTK, WebKit and the libraries under
// them are not instrumented and synchronise with futexes and atomics the
// sanitizer cannot see, so it takes their own hand-overs between their
// threads for races, and their locking for misuse or lock-order trouble.
// The shell's data crosses threads only under our own mutexes, which the
// sanitizer does see, so these suppressions hide nothing of ours.
#define ZELTO_UNSEEN(lib) "race:" lib "\nmutex:" lib "\ndeadlock:" lib "\n"

extern "C" const char* __tsan_default_suppressions() {
    // clang-format off
    return ZELTO_UNSEEN("libglib-2.0.so")
           ZELTO_UNSEEN("libgobject-2.0.so")
           ZELTO_UNSEEN("libgio-2.0.so")
           ZELTO_UNSEEN("libdbus-1.so")
           ZELTO_UNSEEN("libatk-1.0.so")
           ZELTO_UNSEEN("libatk-bridge-2.0.so")
           ZELTO_UNSEEN("libgdk-3.so")
           ZELTO_UNSEEN("libgtk-3.so")
           ZELTO_UNSEEN("libgdk_pixbuf-2.0.so")
           ZELTO_UNSEEN("libpango-1.0.so")
           ZELTO_UNSEEN("libpangocairo-1.0.so")
           ZELTO_UNSEEN("libcairo.so")
           ZELTO_UNSEEN("libfontconfig.so")
           ZELTO_UNSEEN("libwebkit2gtk-4.1.so")
           ZELTO_UNSEEN("libjavascriptcoregtk-4.1.so");
    // clang-format on
}
