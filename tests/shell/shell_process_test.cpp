// The desktop window of real zelto processes on a virtual X display: the
// splash and the page drawn, the hand-over to a running copy, the choosers
// behind /api/pick, the question before quitting during a transfer, the
// drop bridge, links to the browser and notifications.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "base/thread_annotations.h"
#include "node/node.h"
#include "platform/platform.h"
#include "tests/shell/desktop.h"
#include "tests/support/transfer_nodes.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;

const char kMainTitle[] = "^Zelto - by Quorvix$";
const char kSplashOrDialogTitle[] = "^Zelto$";
const char kLoaded[] = "UI navigation: ok=1";
// Generous: WebKit starts slowly on a busy machine and under sanitizers.
constexpr int kStartMs = 120000;
constexpr int kWindowMs = 30000;
constexpr uint32_t kWindowBackground = 0x040907;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        sleep_ms(100);
    }
    return condition();
}

bool log_has(const TestNode& node, const std::string& text) {
    return node.log_text().find(text) != std::string::npos;
}

// A loopback HTTP listener for the test pages: records each request's
// target and answers 204, or (hanging) never answers at all.
class PageReports {
  public:
    explicit PageReports(bool hang = false) : hang_(hang) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener_, 16) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~PageReports() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) close(fd);
    }
    int port() const { return port_; }
    // The request targets seen so far, percent-decoding left to the caller.
    std::vector<std::string> targets() {
        MutexLock lock(mutex_);
        return targets_;
    }
    bool wait_for_target(const std::string& part, int timeout_ms) {
        return wait_for(
            [&] {
                for (const std::string& t : targets())
                    if (t.find(part) != std::string::npos) return true;
                return false;
            },
            timeout_ms);
    }

  private:
    void serve() {
        while (!stopping_) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string head;
            char c = 0;
            while (head.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) head.push_back(c);
            size_t sp = head.find(' ');
            size_t sp2 = head.find(' ', sp + 1);
            if (sp != std::string::npos && sp2 != std::string::npos) {
                MutexLock lock(mutex_);
                targets_.push_back(head.substr(sp + 1, sp2 - sp - 1));
            }
            if (hang_) {
                held_.push_back(fd);
                continue;
            }
            const char answer[] =
                "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
            ssize_t ignored = write(fd, answer, sizeof answer - 1);
            (void)ignored;
            close(fd);
        }
    }
    bool hang_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    Mutex mutex_;
    std::vector<std::string> targets_ GUARDED_BY(mutex_);
    std::vector<int> held_;  // serve thread only
};

std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!desktop_.start(why)) GTEST_SKIP() << "no virtual display: " << why;
    }

    // Starts a node with the window on the virtual display.
    bool start_window_node(TestNode& node, std::map<std::string, std::string> extra_env = {},
                           std::vector<std::string> args = {}) {
        TestNode::Options options;
        options.name = "Desk";
        options.window = true;
        options.args = std::move(args);
        options.env = desktop_.env();
        for (auto& [k, v] : extra_env) options.env[k] = v;
        return node.start(options);
    }

    // A folder for a test page (index.html, served through ZELTO_WEB_DIR).
    std::string write_page(const std::string& html) {
        std::ofstream(pages_.path() + "/index.html", std::ios::binary) << html;
        return pages_.path();
    }

    Desktop desktop_;
    TempDir pages_;
};

TEST_F(ShellTest, SplashThenTheWindowWithThePageDrawn) {
    TestNode node;
    ASSERT_TRUE(start_window_node(node)) << node.failure();

    // The splash card, centred: 600 x 380 at 96 DPI, cut to its rounded
    // shape (no compositor here), with the product name drawn.
    const Rect card{(Desktop::kScreenWidth - 600) / 2, (Desktop::kScreenHeight - 380) / 2, 600, 380};
    Image shot;
    Rect splash;
    bool splash_drawn = wait_for(
        [&] {
            std::vector<unsigned long> found = desktop_.windows(kSplashOrDialogTitle);
            if (found.empty()) return false;
            splash = desktop_.geometry(found.front());
            return desktop_.screenshot("splash", shot) && shot.colours_in(card) > 200;
        },
        kStartMs);
    ASSERT_TRUE(splash_drawn) << node.log_text();
    EXPECT_EQ(splash.width, 600);
    EXPECT_EQ(splash.height, 380);
    EXPECT_EQ(shot.at(card.x, card.y), 0u) << "the corner outside the card stays empty";
    EXPECT_GT(shot.count_near({card.x, card.y + 140, 600, 60}, 0xECFAF2, 40), 100u) << "product name";

    ASSERT_TRUE(wait_for([&] { return log_has(node, kLoaded); }, kStartMs)) << node.log_text();
    unsigned long window = desktop_.wait_window(kMainTitle, kWindowMs);
    ASSERT_NE(window, 0u) << node.log_text();
    // 1240 x 820 centred in the work area (the whole screen: no panels).
    Rect r = desktop_.geometry(window);
    EXPECT_EQ(r.width, 1240);
    EXPECT_EQ(r.height, 820);
    EXPECT_EQ(r.x, (Desktop::kScreenWidth - 1240) / 2);
    EXPECT_EQ(r.y, (Desktop::kScreenHeight - 820) / 2);
    std::string props = desktop_.properties(window);
    EXPECT_NE(props.find("minimum size: 980 by 660"), std::string::npos) << props;
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"zelto\", \"Zelto\""), std::string::npos) << props;
    EXPECT_NE(props.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << props;

    // The page paints itself into the window: more than the window's own
    // background colour shows.
    bool drawn = wait_for(
        [&] {
            return desktop_.screenshot("main-window", shot) && shot.colours_in(r) > 50 &&
                   shot.count_near(r, kWindowBackground, 2) < static_cast<size_t>(r.width * r.height / 2);
        },
        kWindowMs);
    EXPECT_TRUE(drawn) << "the page was not drawn; see " << screenshot_dir() << "/main-window.png";
    EXPECT_TRUE(desktop_.wait_no_window(kSplashOrDialogTitle, kWindowMs)) << "the splash is gone";

    // Quitting without a transfer asks nothing.
    EXPECT_EQ(node.call("POST", "/api/quit").status, 200);
    EXPECT_EQ(node.process().wait_exit(kWindowMs), 0) << node.log_text();
}

// --minimized: no splash, the window mapped minimized and without focus;
// a second copy brings it to the front and says where the page is.
TEST_F(ShellTest, MinimizedStartAndTheHandOverToTheRunningCopy) {
    TestNode node;
    ASSERT_TRUE(start_window_node(node, {}, {"--minimized"})) << node.failure();
    bool saw_splash = false;
    unsigned long window = 0;
    wait_for(
        [&] {
            saw_splash = saw_splash || !desktop_.windows(kSplashOrDialogTitle).empty();
            window = desktop_.windows(kMainTitle).empty() ? 0 : desktop_.windows(kMainTitle).front();
            return window != 0;
        },
        kStartMs);
    ASSERT_NE(window, 0u) << node.log_text();
    EXPECT_FALSE(saw_splash);
    EXPECT_TRUE(log_has(node, kLoaded)) << "shown once the page has loaded";
    // Without a window manager the X server maps it anyway; the hint says
    // what a window manager would do.
    EXPECT_NE(desktop_.properties(window).find("Initial state is Iconic State"), std::string::npos)
        << desktop_.properties(window);
    EXPECT_NE(desktop_.focused_window(), window);

    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "second copy headless" : "second copy with the window");
        NodeProcess second;
        std::vector<std::string> args = {"--home", node.home()};
        if (headless) args.push_back("--headless");
        ASSERT_TRUE(second.start(args, desktop_.env()));
        EXPECT_EQ(second.wait_exit(kWindowMs), 0);
        EXPECT_EQ(second.output(),
                  "Zelto is already running at http://127.0.0.1:" + std::to_string(node.port()) + "/\n");
        EXPECT_TRUE(wait_for([&] { return desktop_.focused_window() == window; }, kWindowMs))
            << "the running copy's window takes the focus";
        desktop_.drop_focus();
    }
    EXPECT_EQ(node.stop(), 0) << node.failure();
}

// /api/pick answers only once the chooser has closed: empty when canceled,
// the chosen paths otherwise. Each mode has its own title.
TEST_F(ShellTest, PickBlocksUntilTheChooserCloses) {
    TestNode node;
    ASSERT_TRUE(start_window_node(node)) << node.failure();
    ASSERT_TRUE(wait_for([&] { return log_has(node, kLoaded); }, kStartMs)) << node.log_text();
    ASSERT_NE(desktop_.wait_window(kMainTitle, kWindowMs), 0u);

    TempDir files;
    const std::string file = files.path() + "/report.txt";
    std::ofstream(file) << "hello";
    struct Case {
        std::string body;
        std::string title;
        std::string typed;  // a path typed into the chooser; empty: Escape
        std::string want;
        std::string shot;  // screenshot name
    };
    const Case cases[] = {
        {R"({"mode":"folder"})", "^Zelto - choose folders to send$", "", R"({"paths":[]})", "folder"},
        {R"({"mode":"save"})", "^Zelto - choose where to save$", "", R"({"paths":[]})", "save"},
        {R"({"mode":5})", "^Zelto - choose files to send$", "", R"({"paths":[]})", "files"},
        {"", "^Zelto - choose files to send$", file, R"({"paths":[")" + file + R"("]})", "files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = std::async(std::launch::async, [&] {
            return parse_response(raw_http(
                node.port(), make_request("POST", "/api/pick", c.body, kLocalHeaders), false, kStartMs));
        });
        unsigned long chooser = desktop_.wait_window(c.title, kWindowMs);
        ASSERT_NE(chooser, 0u);
        Image shot;
        desktop_.screenshot("chooser-" + c.shot, shot);
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "answered while the chooser is open";
        if (c.typed.empty()) {
            desktop_.keys(chooser, "Escape");
        } else {
            desktop_.keys(chooser, "ctrl+l");
            desktop_.type_text(chooser, c.typed);
            // A completion pop-up may take the first Return.
            for (int i = 0; i < 5 && !desktop_.windows(c.title).empty(); ++i) {
                desktop_.keys(chooser, "Return");
                desktop_.wait_no_window(c.title, 2000);
            }
        }
        ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(kWindowMs)), std::future_status::ready);
        ParsedResponse a = answer.get();
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, c.want);
        EXPECT_TRUE(desktop_.wait_no_window(c.title, kWindowMs));
    }
}

// An offer for an unfocused window marks it urgent and raises a desktop
// notification. While a transfer runs, quitting through /api/quit or the
// window's close button asks first: No keeps everything running, Yes quits.
TEST_F(ShellTest, QuestionBeforeQuittingDuringATransferAndNotifications) {
    NotificationService notifications;
    ASSERT_TRUE(notifications.start(desktop_.bus_address()));
    TestNode window_node;
    ASSERT_TRUE(start_window_node(window_node)) << window_node.failure();
    TestNode other;
    ASSERT_TRUE(other.start({"Remote", "", "", {}})) << other.failure();
    ASSERT_TRUE(window_node.add_peer(other.port()));
    ASSERT_TRUE(other.add_peer(window_node.port()));
    ASSERT_TRUE(wait_for([&] { return log_has(window_node, kLoaded); }, kStartMs)) << window_node.log_text();
    unsigned long window = desktop_.wait_window(kMainTitle, kWindowMs);
    ASSERT_NE(window, 0u);
    // The splash has the question's title: it must be gone before the
    // question is looked for.
    ASSERT_TRUE(desktop_.wait_no_window(kSplashOrDialogTitle, kWindowMs));

    TempDir files;
    const std::string file = files.path() + "/R&D notes.txt";
    std::ofstream(file) << "hello";

    // Incoming offer while another window has the focus.
    desktop_.drop_focus();
    ASSERT_FALSE(other.send(window_node.id(), "secret-key", {file}).empty());
    ASSERT_TRUE(notifications.wait_for(1, kWindowMs)) << window_node.log_text();
    NotificationService::Note note = notifications.notes().front();
    EXPECT_EQ(note.app, "Zelto");
    EXPECT_EQ(note.icon, "zelto");
    EXPECT_EQ(note.title, "Remote wants to send you files");
    EXPECT_NE(note.body.find("R&amp;D notes.txt"), std::string::npos) << "markup escaped: " << note.body;
    EXPECT_NE(desktop_.properties(window).find("urgency hint bit is set"), std::string::npos)
        << desktop_.properties(window);

    // An outgoing transfer that waits for the other side is active.
    std::string id = window_node.send(other.id(), "secret-key", {file});
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(window_node.wait_status(id, {"waiting"}).get("status").as_string(), "waiting");

    EXPECT_EQ(window_node.call("POST", "/api/quit").status, 200);
    unsigned long question = desktop_.wait_window(kSplashOrDialogTitle, kWindowMs);
    ASSERT_NE(question, 0u) << "no question";
    Image shot;
    desktop_.screenshot("quit-question", shot);
    desktop_.keys(question, "Return");  // No is the default
    EXPECT_TRUE(desktop_.wait_no_window(kSplashOrDialogTitle, kWindowMs));
    EXPECT_EQ(window_node.call("GET", "/api/state").status, 200) << "still running after No";
    EXPECT_EQ(window_node.transfer(id).get("status").as_string(), "waiting");

    desktop_.ask_to_close(window);
    question = desktop_.wait_window(kSplashOrDialogTitle, kWindowMs);
    ASSERT_NE(question, 0u) << "no question on the close button";
    desktop_.keys(question, "alt+y");
    EXPECT_EQ(window_node.process().wait_exit(kWindowMs), 0) << window_node.log_text();
}

// Any page can be hosted (ZELTO_WEB_DIR): it fills the window, talks to the
// host through window.webkit.messageHandlers.zelto and gets the host's
// answers through window.zeltoHostMessage; a link that opens a new window goes to the
// desktop's opener, never into a window of the web view; no context menu
// and no developer tools.
TEST_F(ShellTest, HostedPageTheDropBridgeAndLinksToTheBrowser) {
    PageReports reports;
    ASSERT_GT(reports.port(), 0);
    const std::string report = "http://127.0.0.1:" + std::to_string(reports.port()) + "/";
    std::string dir = write_page(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Zelto</title>
<style>html,body{margin:0;height:100%} a{position:fixed;inset:0;background:#d12e6f}</style></head>
<body><a id="out" href="https://example.invalid/docs?a=1" target="_blank"></a>
<script>
const report = what => fetch(')" +
                                 report + R"(' + encodeURIComponent(JSON.stringify(what)), {mode: 'no-cors'});
window.zeltoHostMessage = m => report({answer: m});
const host = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelto;
report({host: typeof host});
host.postMessage('not json');
host.postMessage({type: 'other', peer: 'x'});
host.postMessage({type: 'drop', peer: 'p1'});
host.postMessage(JSON.stringify({type: 'drop', peer: 7}));
</script></body></html>)");

    // The desktop's opener, replaced by one that writes down what it got.
    TempDir bin;
    const std::string opened = bin.path() + "/opened";
    std::ofstream(bin.path() + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
    fs::permissions(bin.path() + "/xdg-open", fs::perms::owner_all);
    TestNode node;
    ASSERT_TRUE(
        start_window_node(node, {{"ZELTO_WEB_DIR", dir}, {"PATH", bin.path() + ":" + std::getenv("PATH")}}))
        << node.failure();
    ASSERT_TRUE(wait_for([&] { return log_has(node, kLoaded); }, kStartMs)) << node.log_text();
    unsigned long window = desktop_.wait_window(kMainTitle, kWindowMs);
    ASSERT_NE(window, 0u);

    auto answers = [&] {
        std::vector<std::string> found;
        for (const std::string& t : reports.targets()) {
            std::string text = percent_decode(t.substr(1));
            if (text.find("answer") != std::string::npos) found.push_back(text);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    ASSERT_TRUE(reports.wait_for_target("host", kWindowMs));
    ASSERT_TRUE(wait_for([&] { return answers().size() >= 2; }, kWindowMs));
    for (const std::string& t : reports.targets()) {
        if (t.find("host") != std::string::npos) {
            EXPECT_EQ(percent_decode(t.substr(1)), R"({"host":"object"})");
        }
    }
    // Only the drops are answered; without a drag there are no paths.
    const std::vector<std::string> want = {R"({"answer":{"type":"dropped","peer":"","paths":[]}})",
                                           R"({"answer":{"type":"dropped","peer":"p1","paths":[]}})"};
    EXPECT_EQ(answers(), want);

    // The page fills the window.
    Rect r = desktop_.geometry(window);
    Image shot;
    bool filled = wait_for(
        [&] {
            return desktop_.screenshot("hosted-page", shot) &&
                   shot.count_near(r, 0xd12e6f, 3) > static_cast<size_t>(r.width * r.height * 9 / 10);
        },
        kWindowMs);
    EXPECT_TRUE(filled) << "see " << screenshot_dir() << "/hosted-page.png";

    // No browser context menu, and no developer tools without ZELTO_DEVTOOLS.
    desktop_.keys(window, "F12 ctrl+shift+i");
    desktop_.run("xdotool mousemove --sync " + std::to_string(r.x + 40) + " " + std::to_string(r.y + 40) +
                 " click 3");

    // A click on the link: the opener gets it, and no second window appears.
    desktop_.run("xdotool mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
                 std::to_string(r.y + r.height / 2) + " click 1");
    EXPECT_TRUE(
        wait_for([&] { return read_whole_file(opened) == "https://example.invalid/docs?a=1\n"; }, kWindowMs))
        << read_whole_file(opened);
    EXPECT_EQ(desktop_.windows("Zelto|example").size(), 1u) << node.failure();
    EXPECT_EQ(answers(), want);
    ASSERT_TRUE(desktop_.screenshot("hosted-page-after-clicks", shot));
    EXPECT_EQ(shot.count_near(r, 0xd12e6f, 3), static_cast<size_t>(r.width) * r.height)
        << "something covers the page; see " << screenshot_dir() << "/hosted-page-after-clicks.png";
    EXPECT_EQ(node.stop(), 0) << node.failure();
}

// A page that never finishes loading: the splash gives up after about 12 s
// and shows the window anyway.
TEST_F(ShellTest, SplashGivesUpOnAPageThatNeverLoads) {
    PageReports never(true);
    std::string dir =
        write_page("<!DOCTYPE html><html><body style='background:#123456'><img src='http://127.0.0.1:" +
                   std::to_string(never.port()) + "/never.png'></body></html>");
    TestNode node;
    // The splash waits 12 s, a quarter of that here.
    ASSERT_TRUE(start_window_node(node, {{"ZELTO_WEB_DIR", dir}, {"ZELTO_TEST_TIME_SCALE", "4"}}))
        << node.failure();
    ASSERT_TRUE(never.wait_for_target("never", kStartMs)) << node.log_text();
    ASSERT_NE(desktop_.wait_window(kMainTitle, kStartMs), 0u) << node.log_text();
    EXPECT_TRUE(log_has(node, "The page is not ready after 12 s")) << node.log_text();
    EXPECT_FALSE(log_has(node, "UI navigation")) << node.log_text();
    EXPECT_EQ(node.stop(), 0) << node.failure();
}

// Files dragged from a file manager and dropped on the page: the page's
// "drop" message is answered with their full paths, in the dragged order.
// The developer tools open with ZELTO_DEVTOOLS.
TEST_F(ShellTest, DroppedFilesGiveThePageTheirFullPaths) {
    PageReports reports;
    ASSERT_GT(reports.port(), 0);
    std::string dir = write_page(R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0;height:100vh;background:#204060">
<script>
const report = what => fetch('http://127.0.0.1:)" +
                                 std::to_string(reports.port()) +
                                 R"(/' + encodeURIComponent(JSON.stringify(what)), {mode: 'no-cors'});
window.zeltoHostMessage = m => report(m);
document.addEventListener('dragover', e => e.preventDefault());
document.addEventListener('drop', e => {
  e.preventDefault();
  window.webkit.messageHandlers.zelto.postMessage({type: 'drop', peer: 'p1'});
});
</script></body></html>)");
    TestNode node;
    ASSERT_TRUE(start_window_node(node, {{"ZELTO_WEB_DIR", dir}, {"ZELTO_DEVTOOLS", "1"}})) << node.failure();
    ASSERT_TRUE(wait_for([&] { return log_has(node, kLoaded); }, kStartMs)) << node.log_text();
    unsigned long window = desktop_.wait_window(kMainTitle, kWindowMs);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(desktop_.wait_no_window(kSplashOrDialogTitle, kWindowMs));

    TempDir files;
    const std::string first = files.path() + "/a b.txt", folder = files.path() + "/folder";
    std::ofstream(first) << "a";
    fs::create_directories(folder);
    ASSERT_TRUE(desktop_.launch({ZELTO_DRAG_SOURCE, first, folder}));
    ASSERT_NE(desktop_.wait_window("^drag source$", kWindowMs), 0u);

    Rect r = desktop_.geometry(window);
    const std::string target = std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
    desktop_.run(
        "xdotool mousemove --sync 60 60 mousedown 1 sleep 0.2 mousemove --sync 80 80 sleep 0.2 "
        "mousemove --sync 300 300 sleep 0.3 mousemove --sync " +
        target + " sleep 0.5 mousemove --sync " + target + " sleep 0.5 mouseup 1");
    const std::string want =
        R"({"type":"dropped","peer":"p1","paths":[")" + first + R"(",")" + folder + R"("]})";
    EXPECT_TRUE(reports.wait_for_target("dropped", kWindowMs)) << "no answer to the drop";
    for (const std::string& t : reports.targets()) {
        EXPECT_EQ(percent_decode(t.substr(1)), want);
    }

    // With ZELTO_DEVTOOLS, F12 opens the developer tools (docked below the
    // page).
    desktop_.keys(window, "F12");
    const Rect lower{r.x, r.y + r.height * 3 / 4, r.width, r.height / 4};
    Image shot;
    EXPECT_TRUE(wait_for(
        [&] {
            return desktop_.screenshot("devtools", shot) &&
                   shot.count_near(lower, 0x204060, 3) < static_cast<size_t>(lower.width * lower.height / 2);
        },
        kStartMs))
        << "see " << screenshot_dir() << "/devtools.png";
    EXPECT_EQ(node.stop(), 0) << node.failure();
}

// The processes started below `pid` (children, grandchildren, ...).
std::vector<int> descendants(int pid) {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_whole_file(entry.path().string() + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        int ppid = std::atoi(stat.c_str() + close_paren + 4);  // ") S <ppid>"
        children[ppid].push_back(std::atoi(name.c_str()));
    }
    std::vector<int> found, todo = {pid};
    while (!todo.empty()) {
        int p = todo.back();
        todo.pop_back();
        for (int c : children[p]) {
            found.push_back(c);
            todo.push_back(c);
        }
    }
    return found;
}

// When the web view cannot show the page (here its web process dies before
// the page has loaded), the page opens in the browser, the window stays to
// keep the node running and a notice says so.
TEST_F(ShellTest, WithoutAWebViewThePageOpensInTheBrowser) {
    PageReports never(true);
    std::string dir =
        write_page("<!DOCTYPE html><html><body><img src='http://127.0.0.1:" + std::to_string(never.port()) +
                   "/never.png'></body></html>");
    TempDir bin;
    const std::string opened = bin.path() + "/opened";
    std::ofstream(bin.path() + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
    fs::permissions(bin.path() + "/xdg-open", fs::perms::owner_all);
    TestNode node;
    ASSERT_TRUE(
        start_window_node(node, {{"ZELTO_WEB_DIR", dir}, {"PATH", bin.path() + ":" + std::getenv("PATH")}}))
        << node.failure();
    ASSERT_TRUE(never.wait_for_target("never", kStartMs)) << node.log_text();

    int killed = 0;
    for (int pid : descendants(node.process().pid())) {
        if (read_whole_file("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) == 0) {
            kill(pid, SIGKILL);
            ++killed;
        }
    }
    ASSERT_GT(killed, 0) << "no web process found";

    const std::string address = "http://127.0.0.1:" + std::to_string(node.port()) + "/";
    EXPECT_TRUE(wait_for([&] { return read_whole_file(opened) == address + "\n"; }, kWindowMs))
        << read_whole_file(opened) << node.log_text();
    EXPECT_TRUE(log_has(node, "Web view unavailable")) << node.log_text();
    ASSERT_NE(desktop_.wait_window(kMainTitle, kWindowMs), 0u) << "the window stays" << node.failure();
    unsigned long notice = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            std::vector<unsigned long> found = desktop_.windows(kSplashOrDialogTitle);
            notice = found.size() == 1 ? found.front() : 0;  // the splash has gone
            return notice != 0 && desktop_.geometry(notice).width < 600;
        },
        kWindowMs));
    Image shot;
    desktop_.screenshot("browser-notice", shot);
    desktop_.keys(notice, "Return");
    EXPECT_TRUE(desktop_.wait_no_window(kSplashOrDialogTitle, kWindowMs));
    EXPECT_EQ(node.call("GET", "/api/state").status, 200);
    EXPECT_EQ(node.call("POST", "/api/quit").status, 200);
    EXPECT_EQ(node.process().wait_exit(kWindowMs), 0) << node.log_text();
}

// A start that fails (every port taken) is reported in a message box, and
// the process ends with code 1 once it is closed.
TEST_F(ShellTest, FailedStartIsShownInAMessageBox) {
    HeldPorts held(kPortAttempts);
    ASSERT_TRUE(held.held()) << "no ten free ports in a row";
    const int base = held.base();
    TempDir home;
    NodeProcess node;
    std::map<std::string, std::string> env = desktop_.env();
    env["HOME"] = home.path();
    ASSERT_TRUE(node.start({"--home", home.path(), "--port", std::to_string(base)}, env));
    unsigned long box = desktop_.wait_window(kSplashOrDialogTitle, kStartMs);
    ASSERT_NE(box, 0u) << node.output();
    Image shot;
    desktop_.screenshot("start-failure", shot);
    EXPECT_EQ(node.wait_exit(300), -1) << "waits for the message box";
    desktop_.keys(box, "Return");
    EXPECT_EQ(node.wait_exit(kWindowMs), 1);
    EXPECT_NE(node.output().find("Zelto could not start: Port " + std::to_string(base + kPortAttempts - 1) +
                                 " is in use\n\nIs Zelto already running?"),
              std::string::npos)
        << node.output();
}

// The same window on Wayland: the page loads in it, a later copy is told
// where it is, and the page's quit ends the process.
TEST_F(ShellTest, RunsOnWayland) {
    WaylandDesktop wayland;
    std::string why;
    if (!wayland.start(why)) GTEST_SKIP() << "no Wayland compositor: " << why;
    std::map<std::string, std::string> env = wayland.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = desktop_.bus_address();
    for (const auto& [k, v] : desktop_.env()) {
        if (k.rfind("WEBKIT_", 0) == 0) env[k] = v;
    }
    TestNode node;
    TestNode::Options options;
    options.name = "Desk";
    options.window = true;
    options.env = env;
    ASSERT_TRUE(node.start(options)) << node.failure();
    ASSERT_TRUE(wait_for([&] { return log_has(node, kLoaded); }, kStartMs))
        << node.log_text() << node.failure();

    NodeProcess second;
    env["HOME"] = node.home();
    ASSERT_TRUE(second.start({"--home", node.home()}, env));
    EXPECT_EQ(second.wait_exit(kWindowMs), 0);
    EXPECT_EQ(second.output(),
              "Zelto is already running at http://127.0.0.1:" + std::to_string(node.port()) + "/\n");
    EXPECT_TRUE(wait_for([&] { return log_has(node, "Another copy asked to show the window"); }, kWindowMs));
    EXPECT_EQ(node.call("POST", "/api/quit").status, 200);
    EXPECT_EQ(node.process().wait_exit(kWindowMs), 0) << node.failure();
}

}  // namespace
}  // namespace zelto::test
