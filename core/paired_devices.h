// Devices this node paired with by a code: each holds a random 32-byte
// secret both sides keep, which stands in for a typed transfer key between
// the two. The settings file keeps them in one "paired_devices" line of
// comma-separated entries "id/secret/name": the secret (64 hex digits in
// memory) sealed for this user account (platform::protect) and written as
// hex, like the trusted devices' keys; the name percent-encoded
// (core/setting_escape.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// The settings file's key for the list.
inline constexpr const char kPairedDevicesKey[] = "paired_devices";
// The list stops growing here; a new pairing is then refused.
inline constexpr size_t kMaxPairedDevices = 64;
// A secret in memory: 32 bytes as lowercase hex.
inline constexpr size_t kPairSecretHexLength = 64;

struct PairedDevice {
    std::string id;      // normalized device id, never empty
    std::string name;    // the name it had when it was paired
    std::string secret;  // 64 lowercase hex digits; never shown, never logged
};

// The entries of a "paired_devices" value; an entry that is not well formed
// (bad id, a secret that cannot be unsealed, a duplicate id) is left out.
std::vector<PairedDevice> parse_paired_devices(std::string_view value);

// The value parse_paired_devices reads back to the same entries; secrets
// are sealed anew, and an entry whose secret cannot be sealed is left out.
std::string format_paired_devices(const std::vector<PairedDevice>& devices);

// An id and a secret of 64 lowercase hex digits.
bool paired_device_storable(const PairedDevice& device);

// Adds `device`, replacing the entry with its id; false when the list is
// full and it was not there, or when it cannot be kept.
bool add_paired_device(std::vector<PairedDevice>& devices, const PairedDevice& device);

// Removes the entry with `id` (its secret wiped); false when there was none.
bool remove_paired_device(std::vector<PairedDevice>& devices, std::string_view id);

// The entry with `id`, or null.
const PairedDevice* find_paired_device(const std::vector<PairedDevice>& devices, std::string_view id);

}  // namespace zelto
