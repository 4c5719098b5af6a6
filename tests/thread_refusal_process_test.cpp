// A sending process that the system refuses new threads (a pids cgroup
// with no room) must fail its stream attempts and keep running, then finish
// the transfer once threads can be had again. Needs root and a pids cgroup;
// skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "correct horse";

// A cgroup of the pids controller (v1 or v2) made for one test and removed
// afterwards; the processes in it must have ended by then.
class PidsGroup {
  public:
    PidsGroup() {
        const std::string name = "zelto-test-" + std::to_string(getpid());
        for (const std::string& base : {std::string("/sys/fs/cgroup/pids"), std::string("/sys/fs/cgroup")}) {
            std::error_code ec;
            const fs::path dir = fs::path(base) / name;
            if (!fs::create_directory(dir, ec)) continue;
            if (fs::exists(dir / "pids.max")) {
                dir_ = dir;
                return;
            }
            fs::remove(dir, ec);
        }
    }
    ~PidsGroup() {
        if (dir_.empty()) return;
        set_max("max");
        std::error_code ec;
        for (int i = 0; i < 50 && !fs::remove(dir_, ec); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    PidsGroup(const PidsGroup&) = delete;
    PidsGroup& operator=(const PidsGroup&) = delete;

    bool made() const { return !dir_.empty(); }
    bool add(int pid) const { return write("cgroup.procs", std::to_string(pid)); }
    // A limit below the number of threads already running stops new ones
    // without touching those.
    bool set_max(const std::string& value) const { return write("pids.max", value); }

  private:
    bool write(const char* file, const std::string& value) const {
        std::ofstream out(dir_ / file);
        out << value << std::flush;
        return static_cast<bool>(out);
    }
    fs::path dir_;
};

TEST(ThreadRefusalTest, SenderWithoutThreadsRetriesAndFinishesLater) {
    if (geteuid() != 0) GTEST_SKIP() << "cgroups need root";
    PidsGroup group;
    if (!group.made()) GTEST_SKIP() << "no pids cgroup can be made here";

    TestNode receiver, sender;
    ASSERT_TRUE(receiver.start({"Receiver Box", "", "", {}})) << receiver.failure();
    // The sender's pause between attempts (3 s) is a tenth of that here.
    ASSERT_TRUE(sender.start({"Sender Box", "", "", {{"ZELTO_TEST_TIME_SCALE", "10"}}})) << sender.failure();
    ASSERT_TRUE(sender.add_peer(receiver.port()));
    TempDir source;
    write_test_file(source.path() + "/data.bin", 3 * 1024 * 1024, 9);

    ASSERT_TRUE(group.add(sender.process().pid()));
    const std::string out_id = sender.send(receiver.id(), kKey, {source.path() + "/data.bin"});
    ASSERT_FALSE(out_id.empty());
    const std::string in_id = receiver.wait_incoming();
    ASSERT_FALSE(in_id.empty());

    // From here on the sender can start no thread: its stream attempts find
    // no reader thread, and its HTTP server no connection thread, so only
    // the receiver is asked how things stand.
    ASSERT_TRUE(group.set_max("1"));
    ASSERT_EQ(receiver.accept(in_id, kKey).status, 200);
    // Admitted, then left without a frame.
    EXPECT_EQ(receiver.wait_status(in_id, {"retrying"}).get("status").as_string(), "retrying");
    // Long enough for the sender to try a few times more.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(sender.process().wait_exit(0), -1) << "the sender stopped: " << sender.failure();

    ASSERT_TRUE(group.set_max("max"));
    const JsonValue r = receiver.wait_status(in_id, {"done"}, 30000);
    EXPECT_EQ(r.get("status").as_string(), "done") << r.get("error").as_string();
    const JsonValue s = sender.wait_status(out_id, {"done"}, 30000);
    EXPECT_EQ(s.get("status").as_string(), "done") << s.get("error").as_string();
    EXPECT_GE(s.get("attempts").as_number(), 1);
    EXPECT_TRUE(read_whole_file(receiver.save_dir() + "/data.bin") ==
                read_whole_file(source.path() + "/data.bin"))
        << "the received file differs";
}

}  // namespace
}  // namespace zelto::test
