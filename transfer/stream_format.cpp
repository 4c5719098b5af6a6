/*
 * Builds and checks the pieces of the stream connection's wire format. Frames are sealed in place
 * in the caller's buffer, either in one call or split into an encrypt half and a later tag half.
 * They are opened either whole or with only their first ChaCha20 block decrypted after the tag is
 * checked. The STREAM request head is formatted as text, and the receiver's resume header is
 * parsed into a ResumePoint.
 */
#include "transfer/stream_format.h"

#include <charconv>
#include <cstring>

#include "core/time_scale.h"
#include "crypto/chacha20.h"
#include "crypto/endian.h"

namespace zelto {

// Both limits pass through scaled_ms, so tests running under a time scale get proportionally
// shorter waits.
int64_t stream_stall_ms() { return scaled_ms(kStreamStallMs); }
int64_t stream_stall_notice_ms() { return scaled_ms(kStreamStallNoticeMs); }

size_t seal_frame(FrameCipher& cipher, uint8_t type, uint8_t* frame, size_t payload_len) {
    // The sealed part is the type byte plus the payload: a 5-byte payload gives sealed_len 6, L =
    // 22 and a 26-byte frame.
    const size_t sealed_len = 1 + payload_len;
    const uint32_t length = static_cast<uint32_t>(sealed_len + kFrameTagSize);
    store_le32(frame, length);
    frame[kFrameLengthSize] = type;
    // L is stored before sealing because its 4 bytes are the aad; the type and payload are
    // encrypted where they lie.
    const auto tag = aead_seal(cipher, frame, kFrameLengthSize, frame + kFrameLengthSize, sealed_len);
    std::memcpy(frame + kFrameLengthSize + sealed_len, tag.data(), kFrameTagSize);
    return kFrameLengthSize + sealed_len + kFrameTagSize;
}

size_t encrypt_frame(FrameCipher& cipher, uint8_t type, uint8_t* frame, size_t payload_len,
                     uint32_t& counter) {
    const size_t sealed_len = 1 + payload_len;
    store_le32(frame, static_cast<uint32_t>(sealed_len + kFrameTagSize));
    frame[kFrameLengthSize] = type;
    // The counter comes back so that tag_frame can later use the same nonce; the tag bytes are
    // still unwritten here.
    counter = aead_encrypt(cipher, frame + kFrameLengthSize, sealed_len);
    return kFrameLengthSize + sealed_len + kFrameTagSize;
}

void tag_frame(const FrameCipher& keys, uint32_t counter, uint8_t* frame, size_t frame_size) {
    // frame_size is what encrypt_frame returned, which already counts the tag, so the tag's size
    // is subtracted back out.
    const size_t sealed_len = frame_size - kFrameLengthSize - kFrameTagSize;
    const auto tag =
        aead_tag_at(keys, counter, frame, kFrameLengthSize, frame + kFrameLengthSize, sealed_len);
    std::memcpy(frame + kFrameLengthSize + sealed_len, tag.data(), kFrameTagSize);
}

void seal_control_frame(FrameCipher& cipher, uint8_t type, const JsonValue& payload,
                        std::vector<uint8_t>& out) {
    const std::string text = payload.dump();
    // The buffer is zero-filled and sized for the whole frame, with the JSON text copied to offset
    // 5, where seal_frame expects the payload.
    out.assign(kFrameLengthSize + 1 + text.size() + kFrameTagSize, 0);
    std::memcpy(out.data() + kFrameLengthSize + 1, text.data(), text.size());
    seal_frame(cipher, type, out.data(), text.size());
}

// Example: length 16 gives 16 - 17, which wraps to 4294967295 and exceeds 1114112, so it is
// rejected; length 17 gives 0 and passes; 1114129 gives exactly 1114112 and passes.
bool frame_length_ok(uint32_t length) {
    // Unsigned wrap-around folds both bounds into one comparison.
    return length - kMinFrameLength <= kMaxFrameLength - kMinFrameLength;
}

bool open_frame(FrameCipher& cipher, const uint8_t length_bytes[4], uint8_t* body, uint32_t length) {
    if (!frame_length_ok(length)) return false;
    // The body is the sealed type and payload followed by the tag; the length check above
    // guarantees sealed_len is at least 1.
    const size_t sealed_len = length - kFrameTagSize;
    return aead_open(cipher, length_bytes, kFrameLengthSize, body, sealed_len, body + sealed_len);
}

bool open_frame_start(FrameCipher& cipher, const uint8_t length_bytes[4], uint8_t* body, uint32_t length,
                      FrameKeystream& keystream) {
    // Bodies shorter than one ChaCha20 block are refused so the partial decrypt below stays inside
    // the body. The whole tag is checked before any byte is decrypted.
    if (!frame_length_ok(length) || length - kFrameTagSize < kChaCha20BlockSize) return false;
    const size_t sealed_len = length - kFrameTagSize;
    if (!aead_check(cipher, length_bytes, kFrameLengthSize, body, sealed_len, body + sealed_len, keystream))
        return false;
    aead_decrypt_part(keystream, body, 0, kChaCha20BlockSize);
    return true;
}

std::string stream_request_head(const std::string& remote_id, const std::string& host, uint32_t port,
                                const std::string& token, const std::string& nonce_hex) {
    // Example from the tests: "STREAM /api/stream/abc HTTP/1.1", then Host with the port, the
    // token and nonce headers, and a blank line.
    return std::string(kStreamMethod) + " " + api_path(kStreamEndpoint, remote_id) +
           " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n" + kTokenHeader + ": " + token +
           "\r\n" + kNonceHeader + ": " + nonce_hex + "\r\n\r\n";
}

namespace {

// from_chars on an unsigned type rejects a sign ("-1") and reports overflow
// ("18446744073709551616"), and the end check rejects trailing text ("5x").
bool parse_decimal(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool parse_resume_header(const std::string& value, ResumePoint& out) {
    // Reset first, so a failed parse leaves zeros and done false.
    out = ResumePoint{};
    if (value == "done") {
        out.done = true;
        return true;
    }
    // Splits at the first space: "3" has no space and fails, and "3 " leaves an empty offset,
    // which parse_decimal refuses.
    const size_t space = value.find(' ');
    if (space == std::string::npos) return false;
    const std::string_view text(value);
    return parse_decimal(text.substr(0, space), out.index) &&
           parse_decimal(text.substr(space + 1), out.offset);
}

}  // namespace zelto
