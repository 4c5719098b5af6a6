#pragma once

#include <string_view>

namespace zelto {

// Fixed domain-separation labels. Their bytes are part of the wire and
// storage formats, so they must never change.

// Prefix of the PBKDF2 salt when a transfer key is derived from a passphrase.
inline constexpr std::string_view kKdfLabel = "zelto-kdf:";
// Message MACed with the transfer key to produce the key check value.
inline constexpr std::string_view kKeyCheckLabel = "zelto-keycheck1";
// Prefix of the salt used for the stored device password verifier.
inline constexpr std::string_view kPasswordVerifierLabel = "zelto-passwd1";
// Prefix of the message MACed to prove knowledge of a device password.
inline constexpr std::string_view kLoginLabel = "zelto-login:";

static_assert(kKdfLabel.size() == 10);
static_assert(kKeyCheckLabel.size() == 15);
static_assert(kPasswordVerifierLabel.size() == 13);
static_assert(kLoginLabel.size() == 12);

}  // namespace zelto
