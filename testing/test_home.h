// Test helper: points every per-user location (ZELTO_HOME, HOME, XDG_*) at
// a fresh temporary folder for the lifetime of the object, and removes the
// folder and restores the variables afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/platform.h"

namespace zelto::testing {

class TempHome {
  public:
    TempHome() {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("zelto-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "user");
        set("HOME", user());
        set("XDG_CONFIG_HOME", user() + "/.config");
        set("XDG_DATA_HOME", user() + "/.local/share");
        set("ZELTO_HOME", home());
    }
    ~TempHome() {
        // The log keeps zelto.log in this home open for the process; closed
        // here, it opens again in whatever home comes next. An open file
        // keeps its folder from being removed on Windows.
        log_reset_for_tests();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            // An empty value reads as unset everywhere these are used.
            platform::set_env(it->first.c_str(), it->second.has_value ? it->second.value : "");
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::string root() const { return root_.string(); }
    std::string user() const { return (root_ / "user").string(); }
    // The home folder ZELTO_HOME points at; not created.
    std::string home() const { return (root_ / "home").string(); }

    // The home folder's config.txt, read whole ("" when missing) and written.
    std::string read_config() const {
        std::ifstream in(home() + "/config.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_config(const std::string& text) const {
        std::filesystem::create_directories(home());
        std::ofstream(home() + "/config.txt", std::ios::binary) << text;
    }

    // Sets a variable until this object ends (the old value comes back).
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? Saved{true, old} : Saved{false, {}}});
        platform::set_env(name, value);
    }

  private:
    struct Saved {
        bool has_value;
        std::string value;
    };
    std::filesystem::path root_;
    std::vector<std::pair<std::string, Saved>> saved_;
};

}  // namespace zelto::testing
