/*
 * Reads and writes the paired-device list kept as one settings value, and edits it in memory.
 * Parsing splits the value at commas and each entry at slashes, unseals the hex secret with
 * platform::unprotect, and keeps an entry only when it is storable and its id is new. Formatting
 * reseals every secret with platform::protect. Adding, replacing and removing wipe any secret that
 * leaves the list, and find_paired_device points into the vector, so its result holds only until
 * the vector next changes.
 */
#include "core/paired_devices.h"

#include <algorithm>
#include <cstdint>

#include "base/hex.h"
#include "base/wipe.h"
#include "core/setting_escape.h"
#include "core/text.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr char kEntrySeparator = ',';
constexpr char kFieldSeparator = '/';
constexpr size_t kFieldCount = 3;

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool parse_entry(std::string_view entry, PairedDevice& out) {
    std::string_view fields[kFieldCount];
    size_t n = 0, pos = 0;
    while (true) {
        const size_t end = entry.find(kFieldSeparator, pos);
        // This check comes before storing a field, so a fourth field ("a/b/c/d") fails here
        // instead of writing past the array.
        if (n == kFieldCount) return false;
        fields[n++] = entry.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    if (n != kFieldCount) return false;
    out.id = normalize_id(fields[0]);
    // The stored id must already be in normalized form: an id that normalizes to something else,
    // or to nothing, drops the entry.
    if (out.id.empty() || out.id != fields[0]) return false;
    const std::vector<uint8_t> sealed = from_hex(fields[1]);
    if (sealed.empty() || !platform::unprotect(std::string(sealed.begin(), sealed.end()), out.secret))
        return false;
    out.name = clean_text(unescape_setting_field(fields[2]), kDeviceNameLimit);
    // Unsealing can give a secret of the wrong length or case (a sealed "abcd" does); such an
    // entry is dropped and what was unsealed is wiped.
    const bool ok = paired_device_storable(out);
    if (!ok) secure_wipe(out.secret.data(), out.secret.size());
    return ok;
}

}  // namespace

bool paired_device_storable(const PairedDevice& device) {
    return !device.id.empty() && device.secret.size() == kPairSecretHexLength && is_lower_hex(device.secret);
}

std::vector<PairedDevice> parse_paired_devices(std::string_view value) {
    std::vector<PairedDevice> devices;
    size_t pos = 0;
    // The "<=" makes an empty value or a trailing comma yield one empty entry, which parse_entry
    // refuses; parsing stops once 64 devices are kept.
    while (pos <= value.size() && devices.size() < kMaxPairedDevices) {
        size_t end = value.find(kEntrySeparator, pos);
        if (end == std::string_view::npos) end = value.size();
        PairedDevice device;
        if (parse_entry(trim(value.substr(pos, end - pos)), device) &&
            find_paired_device(devices, device.id) == nullptr) {
            devices.push_back(std::move(device));
        }
        pos = end + 1;
    }
    return devices;
}

std::string format_paired_devices(const std::vector<PairedDevice>& devices) {
    std::string out;
    for (const PairedDevice& d : devices) {
        const std::string sealed = platform::protect(d.secret);
        // A secret that cannot be sealed drops its entry, and the comma goes only between entries
        // actually written.
        if (sealed.empty()) continue;
        if (!out.empty()) out.push_back(kEntrySeparator);
        out += d.id + kFieldSeparator + to_hex(sealed) + kFieldSeparator + escape_setting_field(d.name);
    }
    return out;
}

bool add_paired_device(std::vector<PairedDevice>& devices, const PairedDevice& device) {
    if (!paired_device_storable(device)) return false;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const PairedDevice& d) { return d.id == device.id; });
    if (it != devices.end()) {
        // A known id is replaced in place, its old secret wiped first; the limit below applies
        // only to new ids, so replacing works on a full list.
        secure_wipe(it->secret.data(), it->secret.size());
        *it = device;
        return true;
    }
    if (devices.size() >= kMaxPairedDevices) return false;
    devices.push_back(device);
    return true;
}

bool remove_paired_device(std::vector<PairedDevice>& devices, std::string_view id) {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.id == id; });
    if (it == devices.end()) return false;
    secure_wipe(it->secret.data(), it->secret.size());
    devices.erase(it);
    return true;
}

const PairedDevice* find_paired_device(const std::vector<PairedDevice>& devices, std::string_view id) {
    for (const PairedDevice& d : devices) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace zelto
