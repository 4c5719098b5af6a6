// CPace over ristretto255 with SHA-512, as the CFRG draft
// (draft-irtf-cfrg-cpace) defines it in its initiator-responder form, with
// the key confirmation of its section 10.4. Both sides turn a short shared
// code (PRS), a channel identifier (CI) and a session id (sid) into a
// secret generator; each sends one share Y = y * G, and both derive the
// same intermediate session key (ISK) only when they used the same code.
//
// This file and cpace.cpp are the only ones that call libsodium (group
// operations, SHA-512, HMAC-SHA-512, random scalars). A build without it
// has the same declarations; available() is then false and every step fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::cpace {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kPointBytes = 32;       // an encoded ristretto255 element
inline constexpr size_t kScalarBytes = 32;      // little endian
inline constexpr size_t kIskBytes = 64;         // SHA-512
inline constexpr size_t kTagBytes = 64;         // HMAC-SHA-512
inline constexpr size_t kHashBlockBytes = 128;  // SHA-512's input block (s_in_bytes)
inline constexpr std::string_view kDsi = "CPaceRistretto255";

using Point = std::array<uint8_t, kPointBytes>;
using Scalar = std::array<uint8_t, kScalarBytes>;

// Whether the group operations are there (libsodium built in and started).
bool available();

// Draft A.1: the length as LEB128, then the bytes; lv_cat of several.
Bytes prepend_len(std::string_view data);
Bytes lv_cat(std::initializer_list<std::string_view> parts);
std::string_view view(const Bytes& bytes);
std::string_view view(const Point& point);

// Draft A.2: lv_cat(DSI, PRS, zero padding, CI, sid), the padding filling
// the hash's first block with DSI and PRS.
Bytes generator_string(std::string_view prs, std::string_view ci, std::string_view sid);

// Draft 8.3: the encoded generator, element_derivation(SHA-512(generator_string)).
bool calculate_generator(std::string_view prs, std::string_view ci, std::string_view sid, Point& g);

// A fresh secret scalar: 32 random bytes with the bits above 252 cleared.
Scalar sample_scalar();

// y * g for a valid encoded g; false when g does not decode or the product
// is the identity (the draft's scalar_mult_vfy returning G.I).
bool scalar_mult_vfy(const Scalar& y, const Point& g, Point& out);

// Draft A.3.4: lv_cat(Ya, ADa) || lv_cat(Yb, ADb).
Bytes transcript_ir(const Point& ya, std::string_view ad_a, const Point& yb, std::string_view ad_b);

// Draft 7: ISK = SHA-512(lv_cat(DSI || "_ISK", sid, K) || transcript_ir(...)).
std::array<uint8_t, kIskBytes> isk_ir(std::string_view sid, const Point& k, const Point& ya,
                                      std::string_view ad_a, const Point& yb, std::string_view ad_b);

// Draft 10.4: mac_key = SHA-512("CPaceMac" || sid || ISK); a party's tag is
// HMAC-SHA-512(mac_key, lv_cat(its share, its AD)).
std::array<uint8_t, kTagBytes> confirmation_tag(std::string_view sid,
                                                const std::array<uint8_t, kIskBytes>& isk, const Point& share,
                                                std::string_view ad);

// SHA-512 of `data`.
std::array<uint8_t, 64> sha512(std::string_view data);

// Same length and bytes, in time that does not depend on where they differ.
bool equal(std::string_view a, std::string_view b);

// Fills `out` with random bytes.
void random_bytes(uint8_t* out, size_t size);

}  // namespace zelto::cpace
