// Start-up and lifetime of the real zelto process: options, one copy per
// home folder, the port search, signals, the start line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

// Only HOME is given; start_program clears ZELTO_HOME and the XDG folder variables, so every file
// the node writes lands in the temp folder.
std::map<std::string, std::string> env_for(const TempDir& dir) { return {{"HOME", dir.path()}}; }

TEST(StartupProcessTest, RunsUntilSignalledAndLogsTheStartLine) {
    // Each signal gets a fresh home folder and process, and both must end the node with exit code
    // 0.
    for (const char* signal_name : {"TERM", "INT"}) {
        SCOPED_TRACE(signal_name);
        TempDir home;
        NodeProcess node;
        ASSERT_TRUE(
            node.start({"--headless", "--home", home.path(), "--port", std::to_string(pick_port_base())},
                       env_for(home)));
        // The port announced on the output; 0 means the node exited or never printed it in time.
        int port = node.wait_for_port();
        ASSERT_GT(port, 0) << node.output();
        EXPECT_EQ(run_command(std::string("kill -") + signal_name + " " + std::to_string(node.pid())), 0);
        EXPECT_EQ(node.wait_exit(), 0) << node.output();

        // The start line is checked in two parts because the text between the quotes is not fixed
        // by the test; the log uses \r\n line ends.
        std::string log = read_text(home.path() + "/zelto.log");
        EXPECT_NE(log.find("] Zelto 1.0.0 running as \""), std::string::npos) << log;
        EXPECT_NE(log.find("\" on port " + std::to_string(port) + "\r\n"), std::string::npos) << log;
        std::string config = read_text(home.path() + "/config.txt");
        // A first start with an empty home folder must leave a config file with an id= line in it.
        EXPECT_NE(config.find("id="), std::string::npos);
    }
}

TEST(StartupProcessTest, OneCopyPerHomeFolder) {
    TempDir home, other_home;
    int base = pick_port_base();
    NodeProcess first;
    ASSERT_TRUE(
        first.start({"--headless", "--home", home.path(), "--port", std::to_string(base)}, env_for(home)));
    ASSERT_GT(first.wait_for_port(), 0) << first.output();

    // Same home but another port (base + 100): it is still refused, with exit code 0 and exactly
    // one output line naming the first copy's port.
    NodeProcess second;
    ASSERT_TRUE(second.start({"--headless", "--home", home.path(), "--port", std::to_string(base + 100)},
                             env_for(home)));
    EXPECT_EQ(second.wait_exit(), 0);
    // It does not serve, and says where the running copy's page is.
    EXPECT_EQ(second.output(),
              "Zelto is already running at http://127.0.0.1:" + std::to_string(first.port()) + "/\n");

    // Another home folder on the same base port must start, and since the first copy holds that
    // port, its search ends on a different one.
    NodeProcess beside;
    ASSERT_TRUE(beside.start({"--headless", "--home", other_home.path(), "--port", std::to_string(base)},
                             env_for(other_home)));
    int beside_port = beside.wait_for_port();
    EXPECT_GT(beside_port, 0) << beside.output();
    EXPECT_NE(beside_port, first.port());
    EXPECT_EQ(beside.terminate(), 0);
    EXPECT_EQ(first.terminate(), 0);
}

// The node tries its port and the nine after it.
constexpr int kPortsTried = 10;

TEST(StartupProcessTest, PortSearchAndOverride) {
    // The whole block stays held but for the ports the node is meant to find,
    // so that no other test can take one of them meanwhile.
    HeldPorts held(kPortsTried);
    // Fails only when twenty random blocks in a row could not all be bound.
    ASSERT_TRUE(held.held()) << "no ten free ports in a row";
    const int base = held.base();
    TempDir home;
    {
        // Binary mode keeps the \r\n line ends exactly as written; port=base points the node at
        // the held block.
        std::ofstream config(home.path() + "/config.txt", std::ios::binary);
        config << "id=abcdef0123456789\r\nname=Desk\r\nsave_dir=" << home.path() << "/in\r\nport=" << base
               << "\r\nnet_ok=0\r\n";
    }
    // Kept so the end of the test can show that no run, neither a --port override nor a refused
    // value, rewrote the config file.
    std::string before = read_text(home.path() + "/config.txt");
    {
        NodeProcess node;
        ASSERT_TRUE(node.start({"--headless", "--home", home.path()}, env_for(home)));
        // All ten ports are held, so the node exits with 1 and names the last one tried, base + 9,
        // e.g. "Port 20009 is in use" for base 20000.
        EXPECT_EQ(node.wait_exit(), 1);
        EXPECT_NE(node.output().find("Zelto could not start: Port " + std::to_string(base + kPortsTried - 1) +
                                     " is in use"),
                  std::string::npos)
            << node.output();
    }
    {
        // Frees base + 5 to base + 9 while base to base + 4 stay held, so the search must stop at
        // base + 5.
        held.release_from(5);
        NodeProcess node;
        ASSERT_TRUE(node.start({"--headless", "--home", home.path()}, env_for(home)));
        EXPECT_EQ(node.wait_for_port(), base + 5) << node.output();
        EXPECT_EQ(node.terminate(), 0);
    }
    // --port replaces the configured port for this run only; a value that is
    // no port is refused before anything is bound.
    held.release_from(0);
    const int other = base + 7;
    {
        NodeProcess node;
        ASSERT_TRUE(node.start({"--headless", "--home", home.path(), "--port", std::to_string(other)},
                               env_for(home)));
        EXPECT_EQ(node.wait_for_port(), other) << node.output();
        EXPECT_EQ(node.terminate(), 0);
    }
    // Zero, text, a negative number, a value above 65535 and digits with trailing text must each
    // end with exit code 2 and a message quoting the value.
    for (const char* value : {"0", "abc", "-5", "70000", "48000x"}) {
        SCOPED_TRACE(value);
        NodeProcess node;
        ASSERT_TRUE(node.start({"--headless", "--home", home.path(), "--port", value}, env_for(home)));
        EXPECT_EQ(node.wait_exit(), 2) << node.output();
        EXPECT_NE(node.output().find(std::string("bad port '") + value + "' for --port"), std::string::npos)
            << node.output();
    }
    EXPECT_EQ(read_text(home.path() + "/config.txt"), before);
}

// Seen from another network namespace the node is like any other device on
// the LAN: static paths give the plain notice and the API wants a login. The
// node runs inside the namespace so that its broadcasts stay there.
TEST(StartupProcessTest, OtherComputersGetTheNotice) {
    // Names come from random port bases to lower the chance of clashing with tests running at the
    // same time.
    const std::string ns = "zt" + std::to_string(pick_port_base());
    const std::string veth = "zv" + std::to_string(pick_port_base() % 100000);
    // Creating a namespace fails without root or iproute2, and the test is skipped then.
    if (run_command("ip netns add " + ns + " 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot create network namespaces here (needs root and iproute2)";
    }
    // The octet is 1 to 250 and picks a /24 for the pair: .1 on the host side, .2 inside the
    // namespace.
    int octet = 1 + pick_port_base() % 250;
    std::string host_ip = "10.213." + std::to_string(octet) + ".1";
    std::string ns_ip = "10.213." + std::to_string(octet) + ".2";
    // The && chain stops at the first failing step; cleanup below still runs and the final assert
    // reports the failure.
    bool ok = run_command("ip link add " + veth + "a type veth peer name " + veth + "b") == 0 &&
              run_command("ip link set " + veth + "b netns " + ns) == 0 &&
              run_command("ip addr add " + host_ip + "/24 dev " + veth + "a") == 0 &&
              run_command("ip link set " + veth + "a up") == 0 &&
              run_command("ip netns exec " + ns + " ip addr add " + ns_ip + "/24 dev " + veth + "b") == 0 &&
              run_command("ip netns exec " + ns + " ip link set " + veth + "b up") == 0;

    TempDir home;
    int base = pick_port_base();
    {
        std::ofstream config(home.path() + "/config.txt", std::ios::binary);
        // Starts the node already opened to the network and past onboarding.
        config << "id=abcdef0123456789\r\nname=Desk\r\nport=" << base << "\r\nnet_ok=1\r\nonboarded=1\r\n";
    }
    NodeProcess node;
    int port = 0;
    if (ok) {
        // Makes start_program run the node through "ip netns exec" in the new namespace.
        node.set_netns(ns);
        ASSERT_TRUE(node.start({"--headless", "--home", home.path()}, env_for(home)));
        port = node.wait_for_port();
    }
    // The body goes to a file and the status code to a second file through -w; the temporary
    // folder is removed after each call.
    auto curl = [&](const std::string& args) {
        TempDir out;
        std::string file = out.path() + "/body";
        run_command("curl -s -m 5 -o " + file + " -w '%{http_code}' " + args + " > " + file + ".code");
        return std::make_pair(read_text(file + ".code"), read_text(file));
    };
    if (ok && port > 0) {
        // Requests come from the host side to the namespace's address, so the node sees a caller
        // that is not loopback.
        std::string url = "http://" + ns_ip + ":" + std::to_string(port);
        for (const char* path : {"/", "/assets/icon.png", "/no/such/thing"}) {
            SCOPED_TRACE(path);
            auto [code, body] = curl(url + path);
            EXPECT_EQ(code, "200");
            EXPECT_EQ(body,
                      "This device runs Zelto. Open the Zelto app on your computer to send files here.");
        }
        // The header and the Host value match those of the local requests in the state test, yet
        // the answer is 401.
        auto [code, body] = curl("-H 'X-Zelto: 1' -H 'Host: 127.0.0.1' -X POST " + url + "/api/quit");
        EXPECT_EQ(code, "401");
        EXPECT_EQ(body, R"({"error":"Login required","code":"auth"})");
    }
    // Cleanup comes before the asserts so that a failure does not leave the namespace or the link
    // behind.
    run_command("ip link del " + veth + "a 2>/dev/null");
    run_command("ip netns del " + ns);
    ASSERT_TRUE(ok) << "could not set up the namespace link";
    ASSERT_GT(port, 0) << node.output();
}

}  // namespace
}  // namespace zelto::test
