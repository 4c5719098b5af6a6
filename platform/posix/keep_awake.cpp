// Keeping the computer awake while transfers run: a systemd-logind block
// inhibitor for "sleep:idle", held as long as its file descriptor is open.
// Builds without libsystemd (ZELTO_HAVE_SYSTEMD undefined) report that the
// feature is unavailable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(ZELTO_HAVE_SYSTEMD)
#include <systemd/sd-bus.h>
#endif

#include "base/thread_annotations.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace zelto::platform {

namespace {

Mutex g_inhibit_mutex;
int g_inhibit_fd GUARDED_BY(g_inhibit_mutex) = -1;

#if defined(ZELTO_HAVE_SYSTEMD)

constexpr uint64_t kInhibitCallTimeoutUs = 5000000;
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kInhibitWhat[] = "sleep:idle";
constexpr char kInhibitWho[] = "Zelto";
constexpr char kInhibitWhy[] = "Transfer in progress";
constexpr char kInhibitMode[] = "block";

// Asks logind for the inhibitor; on success `fd` is our own copy of its
// descriptor (the reply's copy goes away with the reply).
bool take_inhibitor(int& fd, std::string& error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        error = "cannot connect to the system bus: " + errno_text(-r);
        return false;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    r = sd_bus_message_new_method_call(bus, &call, kLogindService, kLogindPath, kLogindManager, "Inhibit");
    if (r >= 0) r = sd_bus_message_append(call, "ssss", kInhibitWhat, kInhibitWho, kInhibitWhy, kInhibitMode);
    if (r >= 0) r = sd_bus_call(bus, call, kInhibitCallTimeoutUs, &bus_error, &reply);
    int received = -1;
    if (r >= 0) r = sd_bus_message_read(reply, "h", &received);
    if (r >= 0) {
        fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) r = -errno;
    }
    if (r < 0) {
        error = "logind Inhibit: ";
        error += bus_error.message != nullptr ? std::string(bus_error.message) : errno_text(-r);
    }
    sd_bus_error_free(&bus_error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

#else

bool take_inhibitor(int& /*fd*/, std::string& error) {
    error = "this build has no D-Bus support";
    return false;
}

#endif

}  // namespace

bool keep_awake_begin(std::string& error) {
    MutexLock lock(g_inhibit_mutex);
    if (g_inhibit_fd >= 0) return true;
    int fd = -1;
    if (!take_inhibitor(fd, error)) return false;
    g_inhibit_fd = fd;
    return true;
}

void keep_awake_end() {
    MutexLock lock(g_inhibit_mutex);
    if (g_inhibit_fd < 0) return;
    ::close(g_inhibit_fd);  // logind drops the inhibitor with its last descriptor
    g_inhibit_fd = -1;
}

}  // namespace zelto::platform
