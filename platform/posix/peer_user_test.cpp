/*
 * Tests peer_is_same_user on real loopback connections. A connection made by this account must
 * match from both ends, while a socket pair, an invalid socket and, when run as root, a connection
 * from a child that switched accounts must not. Listener finds a free port by trying candidates
 * until tcp_listen succeeds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

constexpr int kTimeoutMs = 5000;
constexpr uid_t kNobody = 65534;

// A loopback listener on a port the system picks.
struct Listener {
    Socket sock = kInvalidSocket;
    int port = 0;
    Listener() {
        std::string error;
        // The pid offset spreads parallel test processes over different starting ports; each
        // failure moves on by 97.
        for (int p = 43000 + getpid() % 1000; p < 65000 && sock == kInvalidSocket; p += 97) {
            sock = tcp_listen(p, true, 8, error);
            // Stays at the last port tried, which is the listening one once sock is valid.
            port = p;
        }
    }
    ~Listener() { socket_close(sock); }
};

TEST(PeerUserTest, OwnLoopbackConnectionIsSameUser) {
    init_sockets();
    Listener listener;
    ASSERT_NE(listener.sock, kInvalidSocket);
    Socket client = tcp_connect("127.0.0.1", listener.port, kTimeoutMs);
    ASSERT_NE(client, kInvalidSocket);
    std::string ip;
    Socket accepted = tcp_accept(listener.sock, ip);
    ASSERT_NE(accepted, kInvalidSocket);
    EXPECT_TRUE(peer_is_same_user(accepted));
    // The client's own socket is asked about the listener's side, which is
    // ours as well.
    EXPECT_TRUE(peer_is_same_user(client));
    socket_close(client);
    socket_close(accepted);

    Socket a, b;
    ASSERT_TRUE(socket_pair(a, b));
    EXPECT_FALSE(peer_is_same_user(a));  // not an IPv4 connection
    socket_close(a);
    socket_close(b);
    EXPECT_FALSE(peer_is_same_user(kInvalidSocket));
}

TEST(PeerUserTest, OtherAccountIsNotSameUser) {
    // Only root may switch the child to another account.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
    init_sockets();
    Listener listener;
    ASSERT_NE(listener.sock, kInvalidSocket);
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(hold[1]);
        // The group goes first; after setuid the child could no longer change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        Socket s = tcp_connect("127.0.0.1", listener.port, kTimeoutMs);
        if (s == kInvalidSocket) _exit(3);
        char byte;
        // Keeps the connection open until the parent is done asking.
        while (read(hold[0], &byte, 1) < 0) {
        }
        _exit(0);
    }
    close(hold[0]);
    std::string ip;
    Socket accepted = tcp_accept(listener.sock, ip);
    EXPECT_NE(accepted, kInvalidSocket);
    EXPECT_FALSE(peer_is_same_user(accepted));
    // Gives the child end-of-file, so it leaves the loop and exits with 0.
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes 2 and 3 would mean the account switch or the connection failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    socket_close(accepted);
}

}  // namespace
}  // namespace zelto::platform
