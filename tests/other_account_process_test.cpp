// Another account of the same computer can reach the node over loopback and
// send the page's headers; it must still be answered like any caller
// without them. The other account is made with useradd for the test and
// removed afterwards; needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/node_process.h"
#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

constexpr int kUserAddAttempts = 20;
constexpr auto kUserAddPause = std::chrono::milliseconds(250);

// Runs a shell command and returns what it printed.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// A login-less account that exists while the object lives.
class OtherAccount {
  public:
    OtherAccount() : name_("zeltoacct" + std::to_string(getpid())) {
        // Another test may hold the account files' lock for a moment.
        for (int i = 0; i < kUserAddAttempts && !made_; ++i) {
            made_ = run_command("useradd -M -s /usr/sbin/nologin " + name_ + " 2>/dev/null") == 0;
            if (!made_) std::this_thread::sleep_for(kUserAddPause);
        }
    }
    ~OtherAccount() {
        for (int i = 0; i < kUserAddAttempts && made_; ++i) {
            made_ = run_command("userdel " + name_ + " 2>/dev/null") != 0;
            if (made_) std::this_thread::sleep_for(kUserAddPause);
        }
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;
    bool made() const { return made_; }

    // curl run as this account: "<status> <body>".
    std::string curl(int port, const std::string& args, const std::string& path) const {
        return output_of("runuser -u " + name_ + " -- curl -s -m 10 -w ' %{http_code}' " + args +
                         " http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null");
    }

  private:
    std::string name_;
    bool made_ = false;
};

TEST(OtherAccountProcessTest, IsAnsweredLikeACallerWithoutThePageHeader) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another account";
    OtherAccount other;
    if (!other.made()) GTEST_SKIP() << "useradd is not available here";

    TestNode node;
    TestNode::Options options;
    options.name = "Owner";
    ASSERT_TRUE(node.start(options)) << node.failure();
    const int port = node.port();
    const std::string page = "-H 'X-Zelto: 1' -H 'Host: 127.0.0.1:" + std::to_string(port) + "'";
    const std::string login_required = R"({"error":"Login required","code":"auth"} 401)";

    // The same request from the owner, without the page header.
    Answer bare = call(port, "GET", "/api/state", "", "");
    EXPECT_EQ(bare.body + " " + std::to_string(bare.status), login_required);

    EXPECT_EQ(other.curl(port, page, "/api/state"), login_required);
    EXPECT_EQ(other.curl(port, page + " -X POST --data-binary '{\"name\":\"Mallory\",\"password\":\"\"}'",
                         "/api/settings"),
              login_required);
    EXPECT_EQ(other.curl(port, page + " -X POST --data-binary '{\"network\":true}'", "/api/setup"),
              login_required);
    EXPECT_EQ(other.curl(port, page + " -X POST", "/api/quit"), login_required);
    // The page itself is no secret: it is served to any loopback caller.
    EXPECT_TRUE(other.curl(port, "", "/").ends_with(" 200"));

    // The owner's page still works, and nothing of the above changed anything.
    Answer state = node.call("GET", "/api/state");
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(state.json.get("me").get("name").as_string(), "Owner") << state.body;
    EXPECT_EQ(node.call("POST", "/api/settings", R"({"name":"Renamed"})").status, 200);
    EXPECT_EQ(node.call("GET", "/api/state").json.get("me").get("name").as_string(), "Renamed");
}

}  // namespace
}  // namespace zelto::test
