#include "core/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr size_t kMinIdLength = 8;
constexpr size_t kNewIdBytes = 8;
// Parsing stops growing the number past this, so a long digit run cannot
// overflow; any such value is out of range anyway.
constexpr long kPortParseCap = 1000000;
// Holds the password verifier and the protected key: owner only.
constexpr int kConfigFileMode = 0600;
constexpr const char kFallbackNameSuffix[] = " PC";
constexpr const char kLineEnd[] = "\r\n";

// A line break inside a value would end its line early and let the rest
// read back as another key (a folder name could overwrite auth_key).
bool has_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

std::string config_path() { return long_path(join_path(home_dir(), kConfigFileName)); }

int parse_port(std::string_view value) {
    long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        if (n < kPortParseCap) n = n * 10 + (c - '0');
    }
    return static_cast<int>(n);
}

std::string decode_protected_key(std::string_view hex) {
    std::vector<uint8_t> sealed = from_hex(hex);
    if (sealed.empty()) return {};
    std::string plain;
    if (!platform::unprotect(std::string(sealed.begin(), sealed.end()), plain)) return {};
    return plain;
}

}  // namespace

std::string home_dir() {
    std::string env = platform::get_env("ZELTO_HOME");
    if (!env.empty()) return env;
    return platform::default_home_dir();
}

std::string default_device_name() {
    std::string name = platform::computer_name();
    if (!name.empty()) return name;
    // "Linux PC", "Windows PC": the system's word with a capital letter.
    std::string fallback = platform::os_word();
    if (!fallback.empty() && fallback[0] >= 'a' && fallback[0] <= 'z')
        fallback[0] = static_cast<char>(fallback[0] - 'a' + 'A');
    return fallback + kFallbackNameSuffix;
}

void Settings::load() {
    bool file_read = false;
    bool saw_net_ok = false;
    std::string content;
    if (platform::read_file(config_path(), content)) {
        file_read = true;
        size_t pos = 0;
        while (pos < content.size()) {
            size_t end = content.find('\n', pos);
            if (end == std::string::npos) end = content.size();
            std::string_view line(content.data() + pos, end - pos);
            pos = end + 1;

            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            size_t eq = line.find('=');
            if (line.empty() || eq == std::string_view::npos) continue;
            std::string_view key = line.substr(0, eq);
            std::string_view value = line.substr(eq + 1);

            if (key == "id") {
                id = normalize_id(value);
            } else if (key == "name") {
                name = value;
            } else if (key == "auth_key") {
                auth_key = value;
            } else if (key == "save_dir") {
                save_dir = value;
            } else if (key == "port") {
                port = parse_port(value);
            } else if (key == "net_ok") {
                net_ok = value == "1";
                saw_net_ok = true;
            } else if (key == "onboarded") {
                onboarded = value == "1";
            } else if (key == kSavedPeersKey) {
                saved_peers = parse_saved_peers(value);
            } else if (key == kTrustedDevicesKey) {
                trusted_devices = parse_trusted_devices(value);
            } else if (key == kPairedDevicesKey) {
                paired_devices = parse_paired_devices(value);
            } else if (key == "enc_key_dpapi") {
                enc_key = decode_protected_key(value);
            }
        }
    }

    bool filled = false;
    if (file_read && !saw_net_ok) {
        // A file from a version without these keys: that device was set up.
        net_ok = true;
        onboarded = true;
        filled = true;
    }
    if (id.size() < kMinIdLength) {
        id = random_hex(kNewIdBytes);
        filled = true;
    }
    if (name.empty()) {
        name = default_device_name();
        filled = true;
    }
    if (save_dir.empty()) {
        save_dir = platform::default_save_dir();
        filled = true;
    }
    if (port < 1 || port > kMaxPort) port = kDefaultPort;
    if (filled) save();
}

bool Settings::save(platform::FileError* error) const {
    for (const std::string* value : {&id, &name, &auth_key, &save_dir}) {
        if (has_line_break(*value)) {
            if (error != nullptr) error->reason = "A value holds a line break";
            return false;
        }
    }
    create_private_folder(home_dir());

    std::string protected_hex;
    if (!enc_key.empty()) {
        std::string sealed = platform::protect(enc_key);
        if (!sealed.empty()) protected_hex = to_hex(sealed);
    }

    std::string out;
    auto add = [&out](std::string_view key, std::string_view value) {
        out.append(key);
        out.push_back('=');
        out.append(value);
        out.append(kLineEnd);
    };
    add("id", id);
    add("name", name);
    add("auth_key", auth_key);
    add("save_dir", save_dir);
    add("port", std::to_string(port));
    add("net_ok", net_ok ? "1" : "0");
    add("onboarded", onboarded ? "1" : "0");
    add("enc_key_dpapi", protected_hex);
    // Written only when there is something to keep, so a file of a device
    // that never saved one looks as it always did.
    if (!saved_peers.empty()) add(kSavedPeersKey, format_saved_peers(saved_peers));
    if (!trusted_devices.empty()) add(kTrustedDevicesKey, format_trusted_devices(trusted_devices));
    if (!paired_devices.empty()) add(kPairedDevicesKey, format_paired_devices(paired_devices));
    return platform::write_file(config_path(), out, kConfigFileMode, error);
}

}  // namespace zelto
