// The settings, setup and key endpoints, built with what they change (the
// settings, logins, the server and discovery), with a temporary home folder.
#include "api/settings_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "auth/logins.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/thread_group.h"
#include "discovery/discovery.h"
#include "discovery/peer_table.h"
#include "http/server.h"
#include "platform/platform.h"
#include "testing/test_home.h"
#include "testing/test_requests.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; when the file is missing, the stream fails and the result is an
// empty string, which config() relies on before the first save.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The exact body json_error is expected to give; the message goes in unescaped, so it only fits
// messages without quotes or backslashes.
std::string error_body(const std::string& message) { return R"({"error":")" + message + R"("})"; }

// A path as it stands inside a JSON string (Windows paths hold backslashes).
std::string in_json(const std::string& path) {
    // Doubles each backslash and leaves every other character as it is, e.g. C:\in becomes C:\\in,
    // which parses back to the original path.
    std::string out;
    for (char c : path) {
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

class SettingsEndpointTest : public ::testing::Test {
  protected:
    // settings_ is built from home_, so home_ must stay declared before settings_;
    // initial_settings also makes the download folder so that it exists from the start.
    SettingsEndpointTest() : settings_(initial_settings()) {}

    Settings initial_settings() {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Desk";
        s.save_dir = home_.root() + "/in";
        fs::create_directories(s.save_dir);
        return s;
    }
    // A call from this computer's page, as the router hands it over.
    HttpResponse local_post(const std::string& endpoint, const std::string& body) {
        JsonValue parsed;
        // EXPECT rather than ASSERT: a body the router would refuse is reported, and the call
        // still goes ahead with the default value.
        EXPECT_TRUE(testing::router_body(body, parsed)) << body;
        if (endpoint == "settings") return endpoints_.handle_settings(parsed);
        if (endpoint == "setup") return endpoints_.handle_setup(parsed);
        // Any other endpoint name ends up at genkey.
        return endpoints_.handle_genkey(parsed);
    }
    Settings settings() { return settings_.snapshot(); }
    size_t session_count() { return logins_.sessions().size(); }
    void add_session() {
        LoginSession s;
        s.token = "tok";
        s.id = "friend01";
        logins_.put_session(s);
    }
    std::string config() { return read_text(home_.home() + "/config.txt"); }
    // Whether the server listens beyond loopback.
    bool network_open() { return !server_.is_loopback_only(); }

    // Member order is construction order: each member below takes references to the ones above it,
    // and endpoints_ needs all of them.
    testing::TempHome home_;
    SettingsStore settings_;
    Logins logins_{settings_};
    HttpServer server_;  // never bound
    PeerTable peers_;
    ThreadGroup threads_;
    // Stays 0 because server_ never binds, so handle_setup refuses to open the network in every
    // test here.
    int bound_port_ = 0;
    Discovery discovery_{settings_, peers_, threads_, bound_port_};
    SettingsEndpoints endpoints_{settings_, logins_, server_, discovery_, bound_port_};
};

TEST_F(SettingsEndpointTest, AppliesEachMemberAndAnswersTheDeviceObject) {
    const std::string nested = home_.root() + "/new/a/b";
    HttpResponse r = local_post(
        "settings", R"({"name":"  Studio\t","encKey":"ab","saveDir":" )" + in_json(nested) + R"( "})");
    // Name and folder arrive with spaces and a tab around them; the answer must show them trimmed
    // and the nested folders made.
    ASSERT_EQ(r.status, 200) << r.body;
    JsonValue me;
    ASSERT_TRUE(JsonValue::parse(r.body, me));
    std::string names;
    for (const auto& member : me.members()) names += member.first + ",";
    // Pins the member order of device_json, trusted included.
    EXPECT_EQ(names, "id,name,os,locked,port,saveDir,encKey,version,ips,trusted,");
    EXPECT_EQ(me.get("name").as_string(), "Studio");
    EXPECT_EQ(me.get("encKey").as_string(), "ab");  // the page has its own minimum
    EXPECT_EQ(me.get("saveDir").as_string(), nested);
    EXPECT_TRUE(fs::is_directory(nested));

    // A fresh Settings loaded from disk proves the request was saved, not only applied in memory.
    Settings reloaded;
    reloaded.load();
    EXPECT_EQ(reloaded.name, "Studio");
    EXPECT_EQ(reloaded.enc_key, "ab");
    EXPECT_EQ(reloaded.save_dir, nested);
}

TEST_F(SettingsEndpointTest, PasswordSetsAndClearsProtection) {
    add_session();
    // Setting a password must end the session added just before, and the answer must show neither
    // the password nor its verifier.
    HttpResponse r = local_post("settings", R"({"password":"hunter22"})");
    ASSERT_EQ(r.status, 200) << r.body;
    Settings s = settings();
    EXPECT_EQ(s.auth_key, password_verifier("hunter22"));
    EXPECT_FALSE(s.auth_key.empty());
    EXPECT_EQ(session_count(), 0u);
    EXPECT_EQ(r.body.find("hunter22"), std::string::npos);
    EXPECT_EQ(r.body.find(s.auth_key), std::string::npos);
    EXPECT_NE(r.body.find(R"("locked":true)"), std::string::npos);

    add_session();
    r = local_post("settings", R"({"password":""})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(settings().auth_key.empty());
    EXPECT_EQ(session_count(), 0u);
    EXPECT_NE(r.body.find(R"("locked":false)"), std::string::npos);
    // An empty password is stored as an empty auth_key line, with the CRLF ending the settings
    // file uses.
    EXPECT_NE(config().find("auth_key=\r\n"), std::string::npos);
}

// Requests that fail: the status and text, and what is left in memory and in
// the file afterwards.
TEST_F(SettingsEndpointTest, RejectsBadValuesInOrder) {
    // Writes the settings file once, so that file_before holds real text each failed case must
    // leave untouched.
    ASSERT_EQ(local_post("settings", R"({"encKey":"start"})").status, 200);
    const std::string file_before = config();
    const std::string a_file = home_.root() + "/plain-file";
    std::ofstream(a_file) << "x";

    // Cases run in order and share state: "Renamed" stays in memory from the fifth case on, which
    // is why the later cases expect it.
    struct Case {
        const char* what;
        std::string body;
        std::string error;
        std::string name_after;  // in memory
        bool sessions_cleared;
    } cases[] = {
        {"three-character password", R"({"name":"Other","password":"abc"})",
         "Use at least 4 characters for the password", "Desk", false},
        {"two-byte character password", R"({"password":"\u00e9"})",
         "Use at least 4 characters for the password", "Desk", false},
        {"name of spaces", R"({"name":"   ","password":""})", "Name can't be empty", "Desk", false},
        {"name of control characters", R"({"name":"\u0001\t\r\n"})", "Name can't be empty", "Desk", false},
        {"empty folder after a good name", R"({"name":"Renamed","password":"","saveDir":"  "})",
         "Can't use that folder", "Renamed", true},
        {"folder in place of a file", R"({"saveDir":")" + in_json(a_file) + R"("})", "Can't use that folder",
         "Renamed", false},
        {"line break inside the folder", R"({"saveDir":")" + in_json(home_.root()) + R"(/x\ny"})",
         "Can't use that folder", "Renamed", false},
        {"NUL inside the folder", R"({"saveDir":")" + in_json(home_.root()) + R"(/z\u0000w"})",
         "Can't use that folder", "Renamed", false},
    };
    // Trace of the fifth case: the name passes, the present empty password sends apply through
    // change_password (sessions end, the name changes in memory), the blank folder fails, and
    // since its trimmed text is empty the error has no detail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add_session();
        HttpResponse r = local_post("settings", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, error_body(c.error));
        EXPECT_EQ(settings().name, c.name_after);
        // Only a request that reaches the apply step with a password member clears sessions; the
        // name-of-spaces case returns before that despite its password.
        EXPECT_EQ(session_count() == 0, c.sessions_cleared);
        EXPECT_EQ(config(), file_before);
    }
    // Neither rejected folder is made: the NUL case leaves no folder at the path cut short before
    // the NUL either.
    EXPECT_FALSE(fs::exists(home_.root() + "/x\ny"));
    EXPECT_FALSE(fs::exists(home_.root() + "/z"));
    EXPECT_EQ(settings().save_dir, home_.root() + "/in");
}

TEST_F(SettingsEndpointTest, CutsLongTextsAndIgnoresWrongKinds) {
    // "a", nineteen 3-byte characters and "xx": 60 bytes; 48 would split the
    // sixteenth character, so the name keeps 46.
    std::string euro = "\xe2\x82\xac";
    std::string name = "a";
    for (int i = 0; i < 19; ++i) name += euro;
    name += "xx";
    ASSERT_EQ(name.size(), 60u);
    std::string long_key(300, 'K');
    // clean_text drops the carriage return and keeps 256 bytes of the key: A, B and 254 K.
    ASSERT_EQ(
        local_post("settings", R"({"name":")" + name + R"(","encKey":"A\rB)" + long_key + R"("})").status,
        200);
    Settings s = settings();
    EXPECT_EQ(s.name, name.substr(0, 1 + 15 * 3));
    EXPECT_EQ(s.enc_key, "AB" + std::string(254, 'K'));

    add_session();
    // Members of the wrong kind are skipped one by one, and a body that is not an object, or an
    // empty one, still gets 200 with nothing changed.
    for (const char* body :
         {R"({"name":5,"password":[1],"encKey":{},"saveDir":true})",
          R"({"name":null,"password":12,"encKey":false,"saveDir":["/"]})", "[]", "\"text\"", ""}) {
        SCOPED_TRACE(body);
        HttpResponse r = local_post("settings", body);
        EXPECT_EQ(r.status, 200) << r.body;
        Settings now = settings();
        EXPECT_EQ(now.name, s.name);
        EXPECT_EQ(now.enc_key, s.enc_key);
        EXPECT_EQ(now.save_dir, s.save_dir);
        EXPECT_TRUE(now.auth_key.empty());
        // A non-string password goes through apply alone, not change_password, so the one session
        // stays.
        EXPECT_EQ(session_count(), 1u);
    }
}

TEST_F(SettingsEndpointTest, FailedSaveIsAnError) {
    // The home folder sits below a plain file, so the settings file can never
    // be written.
    std::ofstream(home_.root() + "/blocker") << "x";
    home_.set("ZELTO_HOME", home_.root() + "/blocker/home");

    // The reason in the system's words: those of the same write through the
    // platform layer.
    platform::FileError why;
    // The same write through the platform layer gives the reason text the endpoint is expected to
    // add to its error.
    EXPECT_FALSE(platform::write_file(join_path(home_dir(), kConfigFileName), "x", 0600, &why));

    HttpResponse r = local_post("settings", R"({"name":"Kept in memory"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body("Can't save the settings: " + why.reason));
    // A failed save still leaves the change in memory.
    EXPECT_EQ(settings().name, "Kept in memory");

    r = local_post("setup", R"({"onboarded":true})");
    EXPECT_EQ(r.status, 500);
    // Setup behaves alike: the 500 comes after onboarded is set in memory.
    EXPECT_TRUE(settings().onboarded);
}

TEST_F(SettingsEndpointTest, SetupOnboardedAndIgnoredValues) {
    // Only a JSON true triggers either member; a string "true", a 1 and false all leave everything
    // as it was.
    for (const char* body : {R"({"network":false,"onboarded":false})", R"({"network":"true","onboarded":1})",
                             R"({"network":1})", "{}"}) {
        SCOPED_TRACE(body);
        HttpResponse r = local_post("setup", body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
        EXPECT_FALSE(settings().net_ok);
        EXPECT_FALSE(settings().onboarded);
        EXPECT_FALSE(network_open());
    }
    EXPECT_EQ(local_post("setup", R"({"onboarded":true})").body, R"({"ok":true})");
    EXPECT_TRUE(settings().onboarded);
    EXPECT_NE(config().find("onboarded=1\r\n"), std::string::npos);
    // Saving onboarded writes the whole settings, net_ok=0 included.
    EXPECT_NE(config().find("net_ok=0\r\n"), std::string::npos);
}

// A node whose server never bound a port has nothing to open: opening "port
// 0" would listen on a random port of every address.
TEST_F(SettingsEndpointTest, SetupNetworkNeedsARunningServer) {
    // The network member is handled first and its failure returns before onboarded is looked at,
    // so nothing is set and no settings file is written.
    HttpResponse r = local_post("setup", R"({"network":true,"onboarded":true})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body("Network access can't be turned on before the server runs."));
    EXPECT_FALSE(network_open());
    EXPECT_FALSE(settings().net_ok);
    EXPECT_FALSE(settings().onboarded);
    EXPECT_FALSE(fs::exists(home_.home() + "/config.txt"));
}

TEST_F(SettingsEndpointTest, GenkeyProposesFreshKeys) {
    auto key_of = [&] {
        HttpResponse r = local_post("genkey", "{}");
        EXPECT_EQ(r.status, 200);
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(r.body, v));
        EXPECT_EQ(v.members().size(), 1u);
        return v.get("key").as_string();
    };
    std::string a = key_of(), b = key_of();
    EXPECT_NE(a, b);
    const std::string alphabet = kKeyAlphabet;
    for (const std::string& key : {a, b}) {
        SCOPED_TRACE(key);
        // Five groups of four characters plus four dashes make 24, with a dash at every index i
        // where i % 5 == 4.
        ASSERT_EQ(key.size(), 24u);
        for (size_t i = 0; i < key.size(); ++i) {
            if (i % 5 == 4) {
                EXPECT_EQ(key[i], '-');
            } else {
                EXPECT_NE(alphabet.find(key[i]), std::string::npos);
            }
        }
        // The alphabet has no I, O, 0 or 1.
        EXPECT_EQ(key.find_first_of("IO01"), std::string::npos);
    }
    EXPECT_EQ(settings().enc_key, "");  // nothing is stored

    // Every character of the alphabet turns up: 4,000 draws of 32 symbols
    // miss one with a probability far below 1e-50.
    std::set<char> seen;
    // 200 keys of 20 drawn characters each give the 4,000 draws of the comment above.
    for (int i = 0; i < 200; ++i) {
        for (char c : generate_key()) seen.insert(c);
    }
    // Dashes are not drawn, so they are taken out before counting the 32 symbols.
    seen.erase('-');
    EXPECT_EQ(seen.size(), 32u);
}

}  // namespace
}  // namespace zelto
