/*
 * Converts the trusted-device list between its settings value and TrustedDevice records, and edits
 * that list. Parsing splits the value on commas and each entry into four slash-separated fields.
 * It unseals the hex key with platform::unprotect and unescapes the folder and name; a bad or
 * repeated entry is dropped on its own. Formatting seals each key anew. A key that leaves the list
 * by replacement, removal or rejection during parsing is first wiped with secure_wipe.
 */
#include "core/trusted_devices.h"

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/setting_escape.h"
#include "core/text.h"
#include "platform/platform.h"

namespace zelto {

bool trusted_devices_enabled() {
    // Any value other than exactly "1" leaves the feature on.
    static const bool enabled = platform::get_env(kNoTrustEnvName) != "1";
    return enabled;
}
namespace {

constexpr char kEntrySeparator = ',';
constexpr char kFieldSeparator = '/';
constexpr size_t kFieldCount = 4;

// The fields of one entry; false unless there are exactly kFieldCount.
bool split_fields(std::string_view entry, std::string_view (&fields)[kFieldCount]) {
    size_t n = 0;
    size_t pos = 0;
    while (true) {
        const size_t end = entry.find(kFieldSeparator, pos);
        // Checked before storing, so "a/b/c/d/e" returns false at the fifth field without writing
        // past the array.
        if (n == kFieldCount) return false;
        // Empty fields are kept: "ab12//x/y" gives an empty key field, rejected later.
        fields[n++] = entry.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    // A single field such as "garbage" gives n of 1 and fails.
    return n == kFieldCount;
}

std::string unseal_key(std::string_view hex) {
    std::vector<uint8_t> sealed = from_hex(hex);
    if (sealed.empty()) return {};
    std::string plain;
    if (!platform::unprotect(std::string(sealed.begin(), sealed.end()), plain)) return {};
    return plain;
}

bool parse_entry(std::string_view entry, TrustedDevice& out) {
    std::string_view fields[kFieldCount];
    if (!split_fields(entry, fields)) return false;
    out.id = normalize_id(fields[0]);
    // The id must already be in normalized form: "AB-12" becomes "ab12", which differs, so the
    // entry is rejected.
    if (out.id.empty() || out.id != fields[0]) return false;
    out.key = unseal_key(fields[1]);
    out.folder = unescape_setting_field(fields[2]);
    out.name = clean_text(unescape_setting_field(fields[3]), kDeviceNameLimit);
    const bool ok = trusted_device_storable(out);
    // A rejected entry's unsealed key is wiped before the caller discards it.
    if (!ok) secure_wipe(out.key.data(), out.key.size());
    return ok;
}

}  // namespace

bool trusted_device_storable(const TrustedDevice& device) {
    return !device.id.empty() && !device.key.empty() && device.key.size() <= kMaxTrustedKeyLength &&
           !device.folder.empty() &&
           device.folder.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

std::vector<TrustedDevice> parse_trusted_devices(std::string_view value) {
    std::vector<TrustedDevice> devices;
    size_t pos = 0;
    // Using <= lets an empty value or a trailing comma yield one last empty entry, which is
    // rejected. Once kMaxTrustedDevices entries are kept, the rest of the value is not read.
    while (pos <= value.size() && devices.size() < kMaxTrustedDevices) {
        size_t end = value.find(kEntrySeparator, pos);
        if (end == std::string_view::npos) end = value.size();
        TrustedDevice device;
        if (parse_entry(trim(value.substr(pos, end - pos)), device) &&
            find_trusted_device(devices, device.id) == nullptr) {
            devices.push_back(std::move(device));
        }
        pos = end + 1;
    }
    return devices;
}

std::string format_trusted_devices(const std::vector<TrustedDevice>& devices) {
    std::string out;
    for (const TrustedDevice& d : devices) {
        const std::string sealed = platform::protect(d.key);
        // An entry whose key cannot be sealed is left out rather than written unreadable.
        if (sealed.empty()) continue;
        if (!out.empty()) out.push_back(kEntrySeparator);
        out += d.id + kFieldSeparator + to_hex(sealed) + kFieldSeparator + escape_setting_field(d.folder) +
               kFieldSeparator + escape_setting_field(d.name);
    }
    return out;
}

bool trust_device(std::vector<TrustedDevice>& devices, const TrustedDevice& device) {
    if (!trusted_device_storable(device)) return false;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const TrustedDevice& d) { return d.id == device.id; });
    if (it != devices.end()) {
        // The old key is wiped before the copy overwrites it. Replacing an existing id works even
        // when the list is full.
        secure_wipe(it->key.data(), it->key.size());
        *it = device;
        return true;
    }
    if (devices.size() >= kMaxTrustedDevices) return false;
    devices.push_back(device);
    return true;
}

bool untrust_device(std::vector<TrustedDevice>& devices, std::string_view id) {
    auto it =
        std::find_if(devices.begin(), devices.end(), [&](const TrustedDevice& d) { return d.id == id; });
    if (it == devices.end()) return false;
    // Wiped before erase frees the storage.
    secure_wipe(it->key.data(), it->key.size());
    devices.erase(it);
    return true;
}

const TrustedDevice* find_trusted_device(const std::vector<TrustedDevice>& devices, std::string_view id) {
    for (const TrustedDevice& d : devices) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace zelto
