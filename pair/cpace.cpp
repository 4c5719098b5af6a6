/*
 * Builds CPace's byte encodings and, when ZELTO_HAVE_SODIUM is defined, its ristretto255, SHA-512,
 * HMAC-SHA-512 and random steps on libsodium. Without libsodium the same functions report failure
 * or return zeros. The encoders and equal are compiled in both builds. A party derives the
 * generator from code, CI and sid, draws a scalar, and multiplies to get its share. It multiplies
 * the peer's share to get K, then hashes K with the transcript into the ISK that keys
 * confirmation_tag.
 */
#include "pair/cpace.h"

#include <cstring>
#include <string>

#include "base/wipe.h"

#ifdef ZELTO_HAVE_SODIUM
#include <sodium.h>
#endif

namespace zelto::cpace {

// Borrows the bytes without copying, so the view is valid only while the argument lives.
std::string_view view(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::string_view view(const Point& point) {
    return {reinterpret_cast<const char*>(point.data()), point.size()};
}

// Example: a 300-byte input gets 0xac (300 & 0x7f is 0x2c, plus the continuation bit), then 0x02
// (300 >> 7); an empty input gets a single 0x00.
Bytes prepend_len(std::string_view data) {
    Bytes out;
    size_t length = data.size();
    // LEB128: seven bits at a time, low first, the top bit saying more follow.
    do {
        uint8_t byte = static_cast<uint8_t>(length & 0x7f);
        length >>= 7;
        if (length != 0) byte |= 0x80;
        out.push_back(byte);
    } while (length != 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Every part, empty ones too, gets its own prefix, so {"1234", "5"} and {"12", "345"} encode
// differently.
Bytes lv_cat(std::initializer_list<std::string_view> parts) {
    Bytes out;
    for (std::string_view part : parts) {
        const Bytes one = prepend_len(part);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes generator_string(std::string_view prs, std::string_view ci, std::string_view sid) {
    // With PRS "Password", DSI takes 17 bytes plus 1 length byte and PRS takes 8 plus 1, so used
    // is 27.
    const size_t used = prepend_len(prs).size() + prepend_len(kDsi).size();
    // The +1 is the one-byte length prefix of the padding itself: with used 27, zpad is 100, and
    // DSI, PRS and padding fill exactly 128 bytes. A used of 127 or more gives no padding.
    const size_t zpad = used + 1 < kHashBlockBytes ? kHashBlockBytes - 1 - used : 0;
    const std::string zeros(zpad, '\0');
    return lv_cat({kDsi, prs, zeros, ci, sid});
}

// The initiator's share and AD come first, so both sides must pass the shares in the same roles to
// hash the same transcript.
Bytes transcript_ir(const Point& ya, std::string_view ad_a, const Point& yb, std::string_view ad_b) {
    Bytes out = lv_cat({view(ya), ad_a});
    const Bytes second = lv_cat({view(yb), ad_b});
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// The length check returns early; the bytes are folded into one OR of XORs, so the loop runs
// a.size() steps whatever the contents.
bool equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

#ifdef ZELTO_HAVE_SODIUM

bool available() {
    // sodium_init returns 0 when it starts libsodium and 1 when it is already started, so >= 0
    // counts both; the static runs it once.
    static const bool started = sodium_init() >= 0;
    return started;
}

std::array<uint8_t, 64> sha512(std::string_view data) {
    std::array<uint8_t, 64> out{};
    crypto_hash_sha512(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return out;
}

void random_bytes(uint8_t* out, size_t size) {
    // Called only to start libsodium before drawing bytes.
    available();
    randombytes_buf(out, size);
}

bool calculate_generator(std::string_view prs, std::string_view ci, std::string_view sid, Point& g) {
    if (!available()) return false;
    Bytes text = generator_string(prs, ci, sid);
    std::array<uint8_t, 64> hash = sha512(view(text));
    secure_wipe(text.data(), text.size());
    const bool ok = crypto_core_ristretto255_from_hash(g.data(), hash.data()) == 0;
    secure_wipe(hash.data(), hash.size());
    return ok;
}

Scalar sample_scalar() {
    Scalar y{};
    random_bytes(y.data(), y.size());
    // Scalars are little endian, so byte 31 holds the top bits; keeping its low four leaves y
    // below 2^252.
    y[31] &= 0x0f;  // group_size_bits = 252
    return y;
}

bool scalar_mult_vfy(const Scalar& y, const Point& g, Point& out) {
    if (!available()) return false;
    // Fails for an encoding that is not a valid element and for an identity result.
    return crypto_scalarmult_ristretto255(out.data(), y.data(), g.data()) == 0;
}

std::array<uint8_t, kIskBytes> isk_ir(std::string_view sid, const Point& k, const Point& ya,
                                      std::string_view ad_a, const Point& yb, std::string_view ad_b) {
    const std::string dsi_isk = std::string(kDsi) + "_ISK";
    Bytes input = lv_cat({dsi_isk, sid, view(k)});
    const Bytes transcript = transcript_ir(ya, ad_a, yb, ad_b);
    input.insert(input.end(), transcript.begin(), transcript.end());
    std::array<uint8_t, kIskBytes> isk = sha512(view(input));
    secure_wipe(input.data(), input.size());
    return isk;
}

std::array<uint8_t, kTagBytes> confirmation_tag(std::string_view sid,
                                                const std::array<uint8_t, kIskBytes>& isk, const Point& share,
                                                std::string_view ad) {
    // The MAC key input joins label, sid and ISK without length prefixes.
    std::string key_input = "CPaceMac";
    key_input.append(sid);
    key_input.append(reinterpret_cast<const char*>(isk.data()), isk.size());
    std::array<uint8_t, 64> mac_key = sha512(key_input);
    secure_wipe(key_input.data(), key_input.size());
    // Each side tags its own share with its own AD, and the peer recomputes this over the share it
    // received to compare.
    const Bytes message = lv_cat({view(share), ad});
    std::array<uint8_t, kTagBytes> tag{};
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, mac_key.data(), mac_key.size());
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    crypto_auth_hmacsha512_final(&state, tag.data());
    secure_wipe(mac_key.data(), mac_key.size());
    // The HMAC state holds key-derived material, so it is wiped too.
    secure_wipe(&state, sizeof state);
    return tag;
}

#else  // without libsodium: pairing is unavailable

// Every group step reports failure, and random_bytes fills zeros.
bool available() { return false; }
std::array<uint8_t, 64> sha512(std::string_view) { return {}; }
void random_bytes(uint8_t* out, size_t size) { std::memset(out, 0, size); }
bool calculate_generator(std::string_view, std::string_view, std::string_view, Point&) { return false; }
Scalar sample_scalar() { return {}; }
bool scalar_mult_vfy(const Scalar&, const Point&, Point&) { return false; }
std::array<uint8_t, kIskBytes> isk_ir(std::string_view, const Point&, const Point&, std::string_view,
                                      const Point&, std::string_view) {
    return {};
}
std::array<uint8_t, kTagBytes> confirmation_tag(std::string_view, const std::array<uint8_t, kIskBytes>&,
                                                const Point&, std::string_view) {
    return {};
}

#endif

}  // namespace zelto::cpace
