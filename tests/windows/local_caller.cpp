// Test tool: a Windows process that makes the process tests' local calls to
// a Windows node under wine. A node answers its page API only to callers of
// its own user on this computer, which it tells from the owner of the
// caller's connection; the Linux test program is no Windows process, so its
// calls come through this one. Listens on 127.0.0.1:LISTEN_PORT, prints
// "ready", and joins each connection to 127.0.0.1:TARGET_PORT.
//   wine local_caller.exe LISTEN_PORT TARGET_PORT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

using zelto::platform::Socket;

constexpr int kConnectTimeoutMs = 3000;
constexpr int kBacklog = 64;

// Copies `from` to `to` until `from` ends, then ends `to`'s sending side.
void pump(Socket from, Socket to) {
    char buf[65536];
    for (;;) {
        const long n = zelto::platform::socket_recv(from, buf, sizeof buf);
        if (n <= 0) break;
        long sent = 0;
        while (sent < n) {
            const long m = zelto::platform::socket_send(to, buf + sent, static_cast<size_t>(n - sent));
            if (m <= 0) return;
            sent += m;
        }
    }
    zelto::platform::socket_shutdown_send(to);
}

void join(Socket caller, int target_port) {
    const Socket node = zelto::platform::tcp_connect("127.0.0.1", target_port, kConnectTimeoutMs);
    if (node != zelto::platform::kInvalidSocket) {
        std::thread up(pump, caller, node);
        pump(node, caller);
        up.join();
        zelto::platform::socket_close(node);
    }
    zelto::platform::socket_close(caller);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: local_caller LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    zelto::platform::init_sockets();
    const int target_port = std::atoi(argv[2]);
    std::string error;
    const Socket listener = zelto::platform::tcp_listen(std::atoi(argv[1]), true, kBacklog, error);
    if (listener == zelto::platform::kInvalidSocket) {
        std::fprintf(stderr, "local_caller: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::string ip;
        const Socket caller = zelto::platform::tcp_accept(listener, ip);
        if (caller == zelto::platform::kInvalidSocket) continue;
        std::thread(join, caller, target_port).detach();
    }
}
