// Links for browsers, from another network namespace than the node's: a
// browser's requests come from a LAN address, the link is made by this
// computer's page through the local API. Downloads are checked byte for
// byte, uploads on disk; wrong PINs, an expired link and paths that try to
// leave the shared set get nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "json/json.h"
#include "tests/support/netns.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

// Passed to the node as its time scale. LinkExpires divides the 30-minute link lifetime by it: 30
// * 60 / 100 = 18 seconds.
constexpr int kTimeScale = 100;

// Creates missing parent dirs first, so a nested path such as Album/deep/two.txt needs one call.
// The stream is a temporary, so it is flushed and closed at the end of the statement.
void write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Each test gets a fresh node inside its own network namespace. browser() reaches it from outside,
// at a LAN address, while local() reaches it from inside as this computer.
class ShareProcessTest : public ::testing::Test {
  protected:
    // Skips rather than fails when it lacks root or namespace support. The config is written
    // before start and fixes the id, name, port and save_dir, with CRLF line ends. set_netns must
    // come before start.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        link_ = std::make_unique<NetnsLink>(1);
        if (!link_->ok()) GTEST_SKIP() << "cannot make a network namespace here";
        save_ = home_.path() + "/saved";
        std::ofstream(home_.path() + "/config.txt", std::ios::binary)
            << "id=0123456789abcdef\r\nname=Sharer\r\nport=" << pick_port_base()
            << "\r\nnet_ok=1\r\nonboarded=1\r\nsave_dir=" << save_ << "\r\n";
        node_.set_netns(link_->name());
        ASSERT_TRUE(
            node_.start({"--headless", "--home", home_.path()},
                        {{"HOME", home_.path()}, {"ZELTO_TEST_TIME_SCALE", std::to_string(kTimeScale)}}));
        ASSERT_GT(node_.wait_for_port(), 0) << node_.output();
    }

    // This computer's page, inside the node's namespace.
    JsonValue local(const std::string& endpoint, const std::string& body, int* status = nullptr) {
        // The request is made from inside the namespace and carries the local header. The parse
        // result is ignored, so a non-JSON reply yields a default JsonValue and only the status
        // out-parameter shows the failure.
        ParsedResponse r;
        link_->run_inside([&] {
            r = parse_response(
                raw_http(node_.port(), make_request("POST", "/api/" + endpoint, body, "X-Zelto: 1\r\n")));
        });
        if (status != nullptr) *status = r.status;
        JsonValue v;
        JsonValue::parse(r.body, v);
        return v;
    }

    // A browser elsewhere on the LAN.
    ParsedResponse browser(const std::string& method, const std::string& target, const std::string& body = "",
                           const std::string& cookie = "") {
        // Connects from outside the namespace to inside_ip and sends that same address as the Host
        // value, so the node sees a LAN caller rather than this computer. A Cookie header is added
        // only when one is given.
        const std::string host = link_->inside_ip() + ":" + std::to_string(node_.port());
        std::string extra = cookie.empty() ? "" : "Cookie: " + cookie + "\r\n";
        return parse_response(raw_http_to(link_->inside_ip(), node_.port(),
                                          make_request(method, target, body, extra, host), false, 20000));
    }

    // Types the PIN; the session cookie ("name=value") on success.
    std::string open_link(const std::string& token, const std::string& pin) {
        // Expects the cookie to be limited to this link's path and marked HttpOnly. It returns the
        // text before the first ';', or the whole header if there is no ';'.
        ParsedResponse r = browser("POST", "/s/" + token + "/pin", "{\"pin\":\"" + pin + "\"}");
        EXPECT_EQ(r.status, 200) << r.body;
        const std::string set = r.headers["set-cookie"];
        EXPECT_NE(set.find("Path=/s/" + token), std::string::npos) << set;
        EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
        return set.substr(0, set.find(';'));
    }

    // Members are destroyed in reverse order of declaration, so node_ goes first, then save_,
    // files_, home_ and link_.
    std::unique_ptr<NetnsLink> link_;
    TempDir home_;
    TempDir files_;
    std::string save_;
    NodeProcess node_;
};

TEST_F(ShareProcessTest, BrowserDownloadsFilesAndFolderAsZip) {
    const fs::path src = files_.path();
    // The photo is 3 MiB plus 7 bytes, not a whole number of MiB. secret.txt sits beside the
    // shared items but is not shared, and later checks look for its text.
    const std::string photo(3 * 1024 * 1024 + 7, 'p');
    write(src / "photo.jpg", photo);
    write(src / "Album" / "one.txt", "first");
    write(src / "Album" / "deep" / "two.txt", "second");
    // The empty folder must still appear in the zip, as the Album/empty/ entry checked below.
    fs::create_directories(src / "Album" / "empty");
    write(src / "secret.txt", "not shared");

    int status = 0;
    JsonValue made =
        local("share",
              "{\"paths\":[\"" + (src / "photo.jpg").string() + "\",\"" + (src / "Album").string() + "\"]}",
              &status);
    ASSERT_EQ(status, 200) << made.dump();
    const std::string token = made.get("token").as_string();
    const std::string pin = made.get("pin").as_string();
    // The token has 32 characters and the PIN 6. The URL must use the namespace-side address, the
    // one a LAN browser connects to.
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(pin.size(), 6u);
    EXPECT_EQ(made.get("url").as_string(),
              "http://" + link_->inside_ip() + ":" + std::to_string(node_.port()) + "/s/" + token);

    // The page opens without the PIN; nothing else does.
    ParsedResponse page = browser("GET", "/s/" + token);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(browser("GET", "/s/" + token + "/list").status, 401);
    EXPECT_EQ(browser("GET", "/s/" + token + "/get/0").status, 401);
    // The wrong PIN is picked to differ from the real one in every case. Its reply must count four
    // tries left, matching the five tries in FiveWrongPinsCloseTheLink.
    ParsedResponse wrong =
        browser("POST", "/s/" + token + "/pin",
                "{\"pin\":\"" + std::string(pin == "000000" ? "111111" : "000000") + "\"}");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_NE(wrong.body.find("4 tries left"), std::string::npos) << wrong.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the pause after a wrong PIN

    const std::string cookie = open_link(token, pin);
    ParsedResponse list = browser("GET", "/s/" + token + "/list", "", cookie);
    ASSERT_EQ(list.status, 200);
    JsonValue items;
    ASSERT_TRUE(JsonValue::parse(list.body, items));
    // Items follow the order of paths in the share request. The photo is at 0 with its byte size;
    // the folder is at 1 with a file count of 2, so the empty folder is not counted.
    ASSERT_EQ(items.get("items").elements().size(), 2u);
    EXPECT_EQ(items.get("items").elements()[0].get("size").as_number(), static_cast<double>(photo.size()));
    EXPECT_EQ(items.get("items").elements()[1].get("files").as_number(), 2);
    // The listing must not reveal the sharer's source directory.
    EXPECT_EQ(list.body.find(src.string()), std::string::npos) << "local paths stay here";

    ParsedResponse file = browser("GET", "/s/" + token + "/get/0", "", cookie);
    ASSERT_EQ(file.status, 200);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing 3 MiB. Only the size is
    // streamed.
    EXPECT_TRUE(file.body == photo) << file.body.size();
    EXPECT_NE(file.headers["content-disposition"].find("photo.jpg"), std::string::npos);

    ParsedResponse zip = browser("GET", "/s/" + token + "/get/1", "", cookie);
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(zip.headers["content-type"], "application/zip");
    EXPECT_EQ(zip.headers["content-length"], std::to_string(zip.body.size()));
    // The zip is saved outside files_ with the pid in its name, then removed after the check.
    const std::string zip_path = files_.path() + "/../album-" + std::to_string(getpid()) + ".zip";
    std::ofstream(zip_path, std::ios::binary) << zip.body;
    std::string listing;
    {
        // python3's zipfile checks each entry's CRC through testzip, then prints the entries
        // sorted as (name, text) pairs. If popen fails, listing stays empty and the expectation
        // below fails.
        FILE* p = popen(
            ("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
             "print(sorted((i.filename, z.read(i).decode()) for i in z.infolist()))\" " +
             zip_path)
                .c_str(),
            "r");
        char buf[4096];
        std::size_t n = 0;
        while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
        if (p != nullptr) pclose(p);
    }
    fs::remove(zip_path);
    // Folder entries end in '/' and have empty content, the empty folder included. Names start at
    // the shared folder's own name, not at the source directory.
    EXPECT_EQ(listing,
              "[('Album/', ''), ('Album/deep/', ''), ('Album/deep/two.txt', 'second'), ('Album/empty/', ''), "
              "('Album/one.txt', 'first')]\n");

    // Whatever the path says, only the shared set by index is reachable.
    const char* escapes[] = {
        "/get/2",    "/get/-1",          "/get/1/..",        "/get/..%2f..%2fsecret.txt", "/get/%2e%2e",
        "/get/0%00", "/get/00000000001", "/../../api/state", "/get/../secret.txt",        "/get//etc/passwd"};
    // Each tail tries to reach something other than a shared index: past the end, negative, raw or
    // percent-encoded dot segments, a NUL, a zero-padded index, or an absolute path. None may
    // answer 200 or leak secret.txt's text.
    for (const char* tail : escapes) {
        ParsedResponse r = browser("GET", "/s/" + token + tail, "", cookie);
        EXPECT_NE(r.status, 200) << tail;
        EXPECT_EQ(r.body.find("not shared"), std::string::npos) << tail;
    }
    // The local API does not open to a browser on the LAN, with or without
    // the link's cookie, and the link's cookie opens no other link.
    EXPECT_EQ(browser("POST", "/api/shares", "{}", cookie).status, 401);
    // The home page served to a LAN browser carries no script, even with a link cookie.
    EXPECT_EQ(browser("GET", "/", "", cookie).body.find("<script"), std::string::npos);
    // A second link is made for secret.txt. The first link's cookie must not open it, so each
    // cookie is bound to one token.
    JsonValue other = local("share", "{\"paths\":[\"" + (src / "secret.txt").string() + "\"]}");
    const std::string other_token = other.get("token").as_string();
    EXPECT_EQ(browser("GET", "/s/" + other_token + "/get/0", "", cookie).status, 401);

    // Stopped, the link answers nothing more.
    local("sharestop", "{\"token\":\"" + token + "\"}", &status);
    // After sharestop both the download and the landing page answer 404, so a cookie already held
    // no longer helps.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(browser("GET", "/s/" + token + "/get/0", "", cookie).status, 404);
    EXPECT_EQ(browser("GET", "/s/" + token).status, 404);
}

// Attempts 1 to 4 get 403 and the fifth 410, with 50 ms after each for the pause a wrong PIN
// causes. From then on the link stays closed even to the right PIN.
TEST_F(ShareProcessTest, FiveWrongPinsCloseTheLink) {
    write(fs::path(files_.path()) / "a.txt", "a");
    JsonValue made = local("share", "{\"paths\":[\"" + files_.path() + "/a.txt\"]}");
    const std::string token = made.get("token").as_string();
    const std::string pin = made.get("pin").as_string();
    // The bad PIN is picked so it can never equal the real one.
    const std::string bad = pin == "123456" ? "654321" : "123456";
    for (int i = 1; i <= 5; ++i) {
        ParsedResponse r = browser("POST", "/s/" + token + "/pin", "{\"pin\":\"" + bad + "\"}");
        EXPECT_EQ(r.status, i < 5 ? 403 : 410) << i << " " << r.body;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Even the right PIN finds the link closed, and the page can say why.
    EXPECT_EQ(browser("POST", "/s/" + token + "/pin", "{\"pin\":\"" + pin + "\"}").status, 410);
    // The landing page is gone (404). The local shares call still reports why the link ended, and
    // the log records the wrong PINs.
    EXPECT_EQ(browser("GET", "/s/" + token).status, 404);
    EXPECT_EQ(local("shares", "{\"token\":\"" + token + "\"}").get("ended").as_string(),
              "too many wrong PINs");
    EXPECT_NE(read_text(home_.path() + "/zelto.log").find("wrong PIN"), std::string::npos);
}

TEST_F(ShareProcessTest, LinkExpires) {
    write(fs::path(files_.path()) / "a.txt", "a");
    JsonValue made = local("share", "{\"paths\":[\"" + files_.path() + "/a.txt\"]}");
    const std::string token = made.get("token").as_string();
    const std::string cookie = open_link(token, made.get("pin").as_string());
    EXPECT_EQ(browser("GET", "/s/" + token + "/get/0", "", cookie).status, 200);
    // 30 minutes at the test's time scale.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * 60 / kTimeScale + 10);
    // Starts at 200 so the loop runs at least once. It polls every 500 ms until list stops
    // answering 200 or the deadline passes. With kTimeScale at 100 the deadline is 30 * 60 / 100 +
    // 10 = 28 seconds away, ten of them slack.
    int status = 200;
    while (status == 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        status = browser("GET", "/s/" + token + "/list", "", cookie).status;
    }
    EXPECT_EQ(status, 404);
    EXPECT_EQ(local("shares", "{\"token\":\"" + token + "\"}").get("ended").as_string(), "expired");
}

// A receiving link works in three steps: the browser offers files, the user accepts through the
// local API, and then each file is sent by its index.
TEST_F(ShareProcessTest, BrowserUploadsAfterTheUserAccepts) {
    // A file already named photo.jpg forces the upload to take another name.
    write(fs::path(save_) / "photo.jpg", "already here");
    int status = 0;
    JsonValue made = local("sharereceive", "{}", &status);
    ASSERT_EQ(status, 200) << made.dump();
    const std::string token = made.get("token").as_string();
    const std::string cookie = open_link(token, made.get("pin").as_string());

    // 2 MiB plus 3 bytes, the size declared in the offer, which put/0 must match. The second
    // offered name carries parent segments.
    const std::string big(2 * 1024 * 1024 + 3, 'u');
    ParsedResponse offer =
        browser("POST", "/s/" + token + "/offer",
                "{\"files\":[{\"name\":\"photo.jpg\",\"size\":" + std::to_string(big.size()) +
                    "},{\"name\":\"../../escape.txt\",\"size\":3}]}",
                cookie);
    ASSERT_EQ(offer.status, 200) << offer.body;
    // Nothing goes in before the user accepts.
    EXPECT_EQ(browser("POST", "/s/" + token + "/put/0", big, cookie).status, 409);
    // The offer appears under the first link as pending, with both files. Its numeric id is what
    // shareanswer needs.
    JsonValue shares = local("shares", "{}");
    const JsonValue& pending = shares.get("links").elements().at(0).get("offer");
    EXPECT_EQ(pending.get("status").as_string(), "pending");
    EXPECT_EQ(pending.get("files").elements().size(), 2u);
    local("shareanswer",
          "{\"token\":\"" + token + "\",\"offer\":" + std::to_string(pending.get("id").as_number()) +
              ",\"accept\":true}",
          &status);
    ASSERT_EQ(status, 200);
    EXPECT_NE(browser("GET", "/s/" + token + "/offer", "", cookie).body.find("accepted"), std::string::npos);

    // A size other than the one offered is refused.
    EXPECT_EQ(browser("POST", "/s/" + token + "/put/0", "short", cookie).status, 409);
    // The order matters. A wrong-size put is refused without using up slot 0, the right size
    // succeeds, and a repeat of slot 0 is refused.
    EXPECT_EQ(browser("POST", "/s/" + token + "/put/0", big, cookie).status, 200);
    EXPECT_EQ(browser("POST", "/s/" + token + "/put/1", "abc", cookie).status, 200);
    EXPECT_EQ(browser("POST", "/s/" + token + "/put/0", big, cookie).status, 409) << "once only";

    // Beside what was there, under free names, and nothing outside.
    EXPECT_EQ(read_text(save_ + "/photo.jpg"), "already here");
    // The new photo lands beside the old one as "photo (2).jpg". It is compared with == to avoid
    // printing 2 MiB on failure.
    EXPECT_TRUE(read_text(save_ + "/photo (2).jpg") == big);
    std::vector<std::string> names;
    // There must be exactly three entries: the two photos and the offered escape name, reduced to
    // a plain name that sorts first. No escape.txt may appear beside the save or home dir, and no
    // partial-upload file may remain.
    for (const auto& e : fs::directory_iterator(save_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(read_text(save_ + "/" + names[0]), "abc") << names[0];
    EXPECT_EQ(names[0].find('/'), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(save_).parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(fs::path(home_.path()).parent_path() / "escape.txt"));
    for (const std::string& n : names) EXPECT_EQ(n.find(".zeltopart"), std::string::npos) << n;
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

// `zelto share` prints the link and the PIN, follows the downloads, and
// stops the link at Ctrl-C (SIGTERM here).
TEST_F(ShareProcessTest, CommandLineSharesUntilInterrupted) {
    write(fs::path(files_.path()) / "notes.txt", "for the phone");
    // A second process runs the share command inside the same namespace against the same home,
    // writing one JSON event per line.
    NodeProcess cli;
    cli.set_netns(link_->name());
    ASSERT_TRUE(cli.start({"share", files_.path() + "/notes.txt", "--home", home_.path(), "--json"},
                          {{"HOME", home_.path()}}));
    JsonValue event;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Waits up to 15 s for the first full line to parse. A partial line is tried again on the next
    // poll.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = cli.output();
        const std::size_t eol = out.find('\n');
        if (eol != std::string::npos && JsonValue::parse(out.substr(0, eol), event)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(event.get("event").as_string(), "link") << cli.output();
    const std::string token = event.get("token").as_string();
    const std::string cookie = open_link(token, event.get("pin").as_string());
    ParsedResponse file = browser("GET", "/s/" + token + "/get/0", "", cookie);
    EXPECT_EQ(file.body, "for the phone");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a poll of the follower
    // terminate must return 0. The output must then hold a download event and an end event with
    // reason "stopped", and the link must answer 404.
    EXPECT_EQ(cli.terminate(), 0) << cli.output();
    const std::string out = cli.output();
    EXPECT_NE(out.find("\"event\":\"download\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"event\":\"end\",\"reason\":\"stopped\""), std::string::npos) << out;
    EXPECT_EQ(browser("GET", "/s/" + token + "/list", "", cookie).status, 404);
}

}  // namespace
}  // namespace zelto::test
