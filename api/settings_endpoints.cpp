// POST /api/settings, /api/setup and /api/genkey: how the local page renames
// the device, sets its password, default key and download folder, opens it
// to the network and gets a key proposal.
#include "api/settings_endpoints.h"

#include <cstdint>
#include <string_view>

#include "api/state.h"
#include "auth/login.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto {
namespace {

// Only the five low bits of each random value pick a character.
constexpr uint32_t kKeyIndexMask = 0x1f;
static_assert(sizeof(kKeyAlphabet) - 1 == kKeyIndexMask + 1, "one character per 5-bit value");

constexpr char kNameEmpty[] = "Name can't be empty";
constexpr char kBadFolder[] = "Can't use that folder";
constexpr char kSaveFailed[] = "Can't save the settings: ";
constexpr char kServerNotRunning[] = "Network access can't be turned on before the server runs.";
constexpr char kNetworkOn[] = "Network access turned on: other computers can find this one.";

bool is_string(const JsonValue& value) { return value.kind() == JsonKind::String; }
bool is_true(const JsonValue& value) { return value.kind() == JsonKind::Bool && value.as_bool(); }

// A NUL would cut the path short at the file-system call (another folder
// than the stored one), and a line break cannot be kept in the settings file.
bool folder_text_storable(std::string_view dir) {
    return dir.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

std::string generate_key() {
    std::string key;
    key.reserve(kKeyGroups * (kKeyGroupLength + 1) - 1);
    for (size_t i = 0; i < kKeyGroups * kKeyGroupLength; ++i) {
        if (i > 0 && i % kKeyGroupLength == 0) key.push_back('-');
        uint32_t value = 0;
        platform::random_bytes(&value, sizeof value);
        key.push_back(kKeyAlphabet[value & kKeyIndexMask]);
    }
    return key;
}

HttpResponse SettingsEndpoints::handle_settings(const JsonValue& body) {
    const JsonValue& name = body.get("name");
    const JsonValue& password = body.get("password");
    const JsonValue& enc_key = body.get("encKey");
    const JsonValue& save_dir = body.get("saveDir");

    // The key derivation is slow on purpose: done before any lock is taken.
    std::string new_auth_key;
    if (is_string(password)) {
        std::string text = password.as_string();
        // An empty password turns protection off.
        if (!text.empty() && text.size() < kMinKeyBytes)
            return json_error(
                400, "Use at least " + std::to_string(kMinKeyBytes) + " characters for the password");
        if (!text.empty()) new_auth_key = password_verifier(text);
    }

    // Members apply in this order and processing stops at the first bad one;
    // what was applied before stays in memory, and the file is written only
    // when the whole request succeeds. The checks come first, so that the
    // folder is made without any lock held.
    std::string cleaned_name;
    if (is_string(name)) {
        cleaned_name = clean_text(name.as_string(), kDeviceNameLimit);
        if (cleaned_name.empty()) return json_error(400, kNameEmpty);
    }
    std::string dir;
    bool dir_ok = true;
    std::string dir_error;
    if (is_string(save_dir)) {
        dir_ok = resolve_typed_path(save_dir.as_string(), platform::user_home_dir(), dir, dir_error) &&
                 folder_text_storable(dir) && create_folders(dir);
        if (trim(save_dir.as_string()).empty()) dir_error.clear();
    }
    const auto apply = [&] {
        settings_.update([&](Settings& s) {
            if (is_string(name)) s.name = cleaned_name;
            if (is_string(password)) s.auth_key = std::move(new_auth_key);
            if (is_string(enc_key)) s.enc_key = clean_text(enc_key.as_string(), kEncKeyLimit);
            if (is_string(save_dir) && dir_ok) s.save_dir = dir;
        });
    };
    // Every device logged in under the old password must log in again.
    if (is_string(password)) {
        logins_.change_password(apply);
    } else {
        apply();
    }
    if (!dir_ok)
        return json_error(400, dir_error.empty() ? std::string(kBadFolder) : kBadFolder + (": " + dir_error));
    platform::FileError why;
    if (!settings_.save(&why)) return json_error(500, kSaveFailed + why.reason);
    return json_response(device_json(settings_.snapshot(), bound_port_), 200);
}

HttpResponse SettingsEndpoints::handle_setup(const JsonValue& body) {
    bool saved = true;
    platform::FileError why;
    if (is_true(body.get("network"))) {
        // An unbound server has no port to open: rebinding "port 0" would
        // listen on a random port of every address.
        if (server_.port() == 0) return json_error(500, kServerNotRunning);
        // Rebinding is network work: done without any lock; the server
        // swaps its listener itself.
        std::string error;
        if (!server_.open_to_network(error)) return json_error(500, error);
        discovery_.open_to_network();
        settings_.update([](Settings& s) { s.net_ok = true; });
        saved = settings_.save(&why) && saved;
        log_line(kNetworkOn);
    }
    if (is_true(body.get("onboarded"))) {
        settings_.update([](Settings& s) { s.onboarded = true; });
        saved = settings_.save(&why) && saved;
    }
    // The change is in effect either way, but it would not survive a restart.
    if (!saved) return json_error(500, kSaveFailed + why.reason);
    return ok_response();
}

HttpResponse SettingsEndpoints::handle_genkey(const JsonValue& /*body*/) {
    JsonValue out = JsonValue::object();
    out["key"] = generate_key();
    return json_response(out, 200);
}

}  // namespace zelto
