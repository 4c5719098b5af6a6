/*
 * Checks the output functions against exact strings built from small snapshot objects. transfer
 * builds a snapshot with one folder root, and each test sets the extra fields it needs, such as
 * peer, stalled or scannedFiles, before comparing the bar, the plain line, the events, the tables
 * and the counts. The expected strings pin column widths and rounding, so a change to the bar
 * arithmetic or to table padding shows up here.
 */
#include "cli/output.h"

#include <gtest/gtest.h>

#include "cli/node_link.h"

namespace zelto::cli {
namespace {

// Each snapshot has the same 16-character id, direction "out", an empty error and a single folder
// root "photos", so summaries read "photos/".
JsonValue transfer(const char* status, double done, double total, double speed) {
    JsonValue t = JsonValue::object();
    t["id"] = "0123456789abcdef";
    t["dir"] = "out";
    t["status"] = status;
    t["error"] = "";
    t["doneBytes"] = done;
    t["totalBytes"] = total;
    t["speed"] = speed;
    JsonValue roots = JsonValue::array();
    JsonValue root = JsonValue::object();
    root["name"] = "photos";
    root["dir"] = true;
    roots.push_back(root);
    t["roots"] = roots;
    return t;
}

TEST(CliOutputTest, ProgressBarShowsShareSpeedAndTimeLeftWithinTheWidth) {
    JsonValue t = transfer("sending", 50.0 * 1048576, 100.0 * 1048576, 10.0 * 1048576);
    // 50 MB left at 10 MB/s is exactly 5 seconds.
    EXPECT_EQ(seconds_left(t), 5);
    std::string line = progress_bar(t, 80);
    // At 80 columns the figures take 48 bytes, which leaves 29 cells, 14 of them filled at 50%.
    EXPECT_EQ(line, "[##############...............]  50%  50.0 MB of 100.0 MB  10.0 MB/s  0:05 left");
    EXPECT_LT(line.size(), 80u);
    for (int columns : {20, 40, 60, 200}) {
        // Narrow widths force the bar down to its 10-cell minimum and then cut the figures, yet
        // the line must still fit.
        EXPECT_LE(progress_bar(t, columns).size(), static_cast<size_t>(std::max(columns, 20) - 1)) << columns;
    }
    // Before the first byte: the status; no speed yet: an unknown time.
    EXPECT_EQ(progress_bar(transfer("waiting", 0, 1000, 0), 80), "[..............................]  waiting");
    // Retrying with bytes done shows the figures but no time left, since a speed of 0 gives -1.
    JsonValue retrying = transfer("retrying", 10, 1000, 0);
    EXPECT_EQ(seconds_left(retrying), -1);
    EXPECT_EQ(progress_bar(retrying, 80),
              "[..............................]  1%  10 B of 1000 B  Reconnecting");
    EXPECT_NE(progress_bar(transfer("done", 1000, 1000, 0), 80).find("100%"), std::string::npos);
}

TEST(CliOutputTest, AStreamThatDoesNotMoveSaysWhoItWaitsFor) {
    JsonValue t = transfer("receiving", 50.0 * 1048576, 100.0 * 1048576, 3.0 * 1048576);
    t["peer"] = JsonValue::object();
    t["peer"]["name"] = "Office-PC";
    t["stalled"] = true;
    EXPECT_EQ(progress_bar(t, 80),
              "[#########..........]  50%  50.0 MB of 100.0 MB  Stalled, waiting for Office-PC");
    EXPECT_EQ(progress_line(t), "receiving 50% (50.0 MB of 100.0 MB): Stalled, waiting for Office-PC");
    EXPECT_EQ(shown_status(t), "stalled");
    JsonValue e;
    ASSERT_TRUE(JsonValue::parse(progress_event(t), e));
    EXPECT_TRUE(e.get("stalled").as_bool());
    EXPECT_EQ(e.get("secondsLeft").as_number(), -1);

    t["status"] = "retrying";  // retrying says so itself
    t["error"] = "The connection stalled: nothing moved for 15 s";
    EXPECT_EQ(shown_status(t), "retrying");
    EXPECT_EQ(
        progress_line(t),
        "retrying 50% (50.0 MB of 100.0 MB): Reconnecting (The connection stalled: nothing moved for 15 s)");
    t["stalled"] = false;
    t["status"] = "receiving";
    t["error"] = "";
    // Once the transfer is no longer stalled, the speed returns to the plain line.
    EXPECT_EQ(progress_line(t), "receiving 50% (50.0 MB of 100.0 MB, 3.0 MB/s)");
}

TEST(CliOutputTest, PlainLinesAndJsonEvents) {
    // 512 of 1024 bytes is 50%, and the speed of 2048 B/s is shown as 2.0 KB/s.
    EXPECT_EQ(progress_line(transfer("sending", 512, 1024, 2048)), "sending 50% (512 B of 1.0 KB, 2.0 KB/s)");
    JsonValue failed = transfer("failed", 0, 1024, 0);
    failed["error"] = "Connection lost";
    EXPECT_EQ(progress_line(failed), "failed 0% (0 B of 1.0 KB): Connection lost");

    JsonValue e;
    ASSERT_TRUE(JsonValue::parse(progress_event(transfer("sending", 512, 1024, 256)), e));
    EXPECT_EQ(e.get("event").as_string(), "progress");
    // 512 bytes left at 256 B/s is 2 seconds.
    EXPECT_EQ(e.get("secondsLeft").as_number(), 2);
    ASSERT_TRUE(JsonValue::parse(end_event("ab", "declined", "", 4), e));
    EXPECT_EQ(e.get("exitCode").as_number(), 4);
    EXPECT_EQ(format_duration(3723), "1:02:03");
    EXPECT_EQ(format_duration(65), "1:05");
}

TEST(CliOutputTest, TablesAlignTheirColumns) {
    JsonValue list = JsonValue::array();
    list.push_back(transfer("pending", 0, 2048, 0));
    // The DEVICE cell is empty because the snapshot has no peer, and WHAT is the last cell, so
    // nothing trails it.
    EXPECT_EQ(transfers_table(list),
              "ID                DIR  STATUS   DONE  SIZE    DEVICE  WHAT\n"
              "0123456789abcdef  out  pending  0%    2.0 KB          photos/\n");
}

TEST(CliOutputTest, TablesAlignByDisplayWidthWhateverTheNamesHold) {
    JsonValue peers = JsonValue::array();
    const auto peer = [&](const char* id, const char* name, int port, bool saved) {
        JsonValue p = JsonValue::object();
        p["id"] = id;
        p["name"] = name;
        p["os"] = "linux";
        p["ip"] = "10.0.0.2";
        p["port"] = port;
        p["saved"] = saved;
        peers.push_back(p);
    };
    // The NAME column is padded to this name's display width, 15 columns, plus two spaces, not to
    // its byte length; that is why "NAME" is followed by 13 spaces.
    peer("a1", "Zoë’s PC — büro", 47801, false);
    peer("b2", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE Mac", 47802, true);  // 東京の Mac
    peer("c3", "\xF0\x9F\x93\xB7 Cam", 41100, false);                     // 📷 Cam
    // Rows whose NOTES cell is empty end after SYSTEM, with the padding trimmed.
    EXPECT_EQ(devices_table(peers),
              "ID  NAME             ADDRESS         SYSTEM  NOTES\n"
              "a1  Zoë’s PC — büro  10.0.0.2:47801  linux\n"
              "b2  \xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE Mac       10.0.0.2:47802  linux   saved\n"
              "c3  \xF0\x9F\x93\xB7 Cam           10.0.0.2:41100  linux\n");
    // A node that does not give the port: the address alone.
    JsonValue old = JsonValue::object();
    old["ip"] = "10.0.0.9";
    EXPECT_EQ(peer_address(old), "10.0.0.9");
}

TEST(CliOutputTest, CountsAreSingularForOne) {
    EXPECT_EQ(count_text(1, "file"), "1 file");
    EXPECT_EQ(count_text(0, "file"), "0 files");
    EXPECT_EQ(count_text(2, "item"), "2 items");
    JsonValue t = transfer("scanning", 0, 0, 0);
    t["scannedFiles"] = 1;
    // Scanning with no bytes yet shows the status and the number of files found, singular for 1.
    EXPECT_EQ(progress_bar(t, 80), "[..............................]  scanning (1 file)");
    t["totalFiles"] = 1;
    t["totalBytes"] = 2048;
    EXPECT_EQ(transfer_contents(t), "1 file, 2.0 KB");  // a folder with one file
    t["roots"].push_back(t.get("roots").elements()[0]);
    EXPECT_EQ(transfer_summary(t), "2 items");
}

TEST(CliOutputTest, PortOfThePageAddress) {
    EXPECT_EQ(port_of_address("http://127.0.0.1:47801/"), 47801);
    // An address without the trailing slash is accepted.
    EXPECT_EQ(port_of_address("http://127.0.0.1:20003"), 20003);
    for (const char* bad : {"", "http://127.0.0.1:/", "http://127.0.0.1:99999/", "http://10.0.0.1:80/",
                            "http://127.0.0.1:80x/"}) {
        EXPECT_EQ(port_of_address(bad), 0) << bad;
    }
}

}  // namespace
}  // namespace zelto::cli
