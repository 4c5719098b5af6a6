// The device's persisted settings and the home folder that holds them.
#pragma once

#include <string>
#include <vector>

#include "core/paired_devices.h"
#include "core/saved_peers.h"
#include "core/trusted_devices.h"

#include "platform/platform.h"

namespace zelto {

inline constexpr int kDefaultPort = 47801;
inline constexpr int kMaxPort = 65535;

// The settings file's name inside the home folder.
inline constexpr const char kConfigFileName[] = "config.txt";

// The device's identity and preferences, kept in home_dir()/config.txt.
// Not thread-safe by itself: the program entry owns it until the Node does;
// from then on SettingsStore holds the shared copy under its own lock.
struct Settings {
    std::string id;
    std::string name;
    std::string auth_key;  // password verifier (lower-case hex), empty when none
    std::string enc_key;   // default transfer key in the clear; stored protected
    std::string save_dir;
    int port = kDefaultPort;
    bool net_ok = false;
    bool onboarded = false;
    std::vector<SavedPeer> saved_peers;          // devices added by address
    std::vector<TrustedDevice> trusted_devices;  // offers accepted without asking; keys stored protected
    std::vector<PairedDevice> paired_devices;    // paired by a code; secrets stored protected

    // Reads the file over the defaults, fills in what is missing and writes
    // the file back when it filled anything in. Never fails: a missing or
    // garbled file leaves the defaults.
    void load();

    // Writes the whole file, replacing the old one in a single step so a
    // crash mid-write never loses it. Returns false when it cannot be written;
    // `error`, when given, then says why.
    bool save(platform::FileError* error = nullptr) const;
};

// "ZELTO_HOME" when set and not empty, else the platform's per-user folder.
// Computed on every call; never created here.
std::string home_dir();

// The computer's name, or a generic name when it cannot be read.
std::string default_device_name();

}  // namespace zelto
