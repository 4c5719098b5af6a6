// Devices whose offers this node accepts without asking, as long as the
// offer's key check passes with the key saved for them, into the folder
// saved for them. The settings file keeps them in one "trusted_devices"
// line of comma-separated entries "id/key/folder/name": the key sealed for
// this user account (platform::protect) and written as hex, like the
// default key; folder and name percent-encoded (core/setting_escape.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// Set to 1, a node neither keeps nor uses trusted devices, as nodes without
// them do (tests); the entries in the settings file are left alone.
inline constexpr char kNoTrustEnvName[] = "ZELTO_TEST_NO_TRUST";

// Whether this process uses trusted devices; read once per process.
bool trusted_devices_enabled();

// The settings file's key for the list.
inline constexpr const char kTrustedDevicesKey[] = "trusted_devices";
// The list stops growing here; a new device is then refused.
inline constexpr size_t kMaxTrustedDevices = 64;
// Longest key kept: a longer one is refused rather than cut (a cut key
// would never match).
inline constexpr size_t kMaxTrustedKeyLength = 1024;

struct TrustedDevice {
    std::string id;      // normalized device id, never empty
    std::string name;    // the name it had when it was trusted
    std::string key;     // the transfer key in the clear, exactly as typed; never shown
    std::string folder;  // where its transfers go, never empty
};

// The entries of a "trusted_devices" value. An entry that is not well formed
// (bad id, a key that cannot be unsealed, no folder, a duplicate id) is left
// out alone; the rest stay.
std::vector<TrustedDevice> parse_trusted_devices(std::string_view value);

// The value parse_trusted_devices reads back to the same entries. The keys
// are sealed anew; an entry whose key cannot be sealed is left out.
std::string format_trusted_devices(const std::vector<TrustedDevice>& devices);

// Whether `device` can be kept: an id, a folder and a key of 1 to
// kMaxTrustedKeyLength bytes, and no NUL or line break in the folder.
bool trusted_device_storable(const TrustedDevice& device);

// Adds `device`, replacing the entry with its id; false when the list is
// full and it was not there, or when it cannot be kept.
bool trust_device(std::vector<TrustedDevice>& devices, const TrustedDevice& device);

// Removes the entry with `id`; false when there was none.
bool untrust_device(std::vector<TrustedDevice>& devices, std::string_view id);

// The entry with `id`, or null.
const TrustedDevice* find_trusted_device(const std::vector<TrustedDevice>& devices, std::string_view id);

}  // namespace zelto
