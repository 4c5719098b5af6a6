// The stream connection's wire format: the STREAM request, the receiver's
// resume answer, and the sealed frames that follow.
//
// Frame: L (4 bytes little-endian, = 1 + payload + 16), then the type byte
// and the payload sealed together with ChaCha20-Poly1305 (aad = the 4 bytes
// of L, nonce = the connection's 8-byte prefix + the frame counter), then the
// 16-byte tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "http/peer_protocol.h"
#include "json/json.h"

namespace zelto {

inline constexpr size_t kFrameLengthSize = 4;
inline constexpr size_t kFrameTagSize = 16;
inline constexpr uint32_t kMinFrameLength = 17;       // type byte + tag
inline constexpr uint32_t kMaxFrameLength = 1114129;  // 1 + kMaxFramePayload + 16
inline constexpr size_t kMaxFramePayload = 1114112;
inline constexpr size_t kMaxFileDataPerFrame = 1048576;  // what a sender puts in one data frame
inline constexpr size_t kFrameBufferSize = kFrameLengthSize + kMaxFrameLength;
inline constexpr uint64_t kDirectWriteLimit = 1048576;  // smaller new files are not resumed but sent again
inline constexpr char kPartialSuffix[] = ".zeltopart";

// A stream connection on which no byte moves for this long while one end
// waits for the other (to take bytes, or to send some) is given up at that
// end, and the transfer goes on from where the receiver stands on a new
// connection. The same limit ends a connection whose data or keep-alive
// probes stay unacknowledged, so a dead peer is found without waiting out
// the system's retransmission back-off.
inline constexpr int64_t kStreamStallMs = 15000;
// Keep-alive probes start after this much silence on a stream connection.
inline constexpr int64_t kStreamKeepAliveMs = 5000;
// The system gives a connection up when its data or probes stay
// unacknowledged this long: a little after the stall limit, so that the
// watch, which knows what it waited for, usually speaks first (the system
// counts from the oldest unacknowledged segment, which on a lossy link can
// be older than the stall).
inline constexpr int64_t kStreamDeadPeerMs = kStreamStallMs + kStreamStallMs / 3;
// After this long without a byte moving, a streaming transfer shows as
// stalled (the page and the command line say it waits for the other device).
inline constexpr int64_t kStreamStallNoticeMs = 3000;

// The limits above under the test time scale (ZELTO_TEST_TIME_SCALE).
int64_t stream_stall_ms();
int64_t stream_stall_notice_ms();

// The "why" of a skipped frame: the receiver lists the item with it.
inline constexpr char kSkipCouldNotOpen[] = "could not open";
inline constexpr char kSkipChanged[] = "changed while sending";
inline constexpr char kSkipLink[] = "link not followed";
inline constexpr char kSkipNotAFile[] = "not a regular file";

enum FrameType : uint8_t {
    kFrameFolder = 1,
    kFrameFileHeader = 2,
    kFrameData = 3,
    kFrameFileEnd = 4,
    kFrameSkipped = 5,
    kFrameEnd = 6,
};

// Seals one frame in place. `frame` must hold kFrameLengthSize + 1 +
// payload_len + kFrameTagSize bytes with the payload already at offset 5;
// this writes L, the type, encrypts type and payload and appends the tag.
// Returns the total frame size. The cipher's counter advances.
size_t seal_frame(FrameCipher& cipher, uint8_t type, uint8_t* frame, size_t payload_len);

// seal_frame in two halves: encrypt_frame writes L and the encrypted type
// and payload (more than 447 bytes) and returns the frame's size, its tag
// left out but counted, and in `counter` the nonce counter it used;
// tag_frame then writes the tag, on any thread that has the key.
size_t encrypt_frame(FrameCipher& cipher, uint8_t type, uint8_t* frame, size_t payload_len,
                     uint32_t& counter);
void tag_frame(const FrameCipher& keys, uint32_t counter, uint8_t* frame, size_t frame_size);

// Builds a sealed control frame (JSON payload) into `out`.
void seal_control_frame(FrameCipher& cipher, uint8_t type, const JsonValue& payload,
                        std::vector<uint8_t>& out);

// Checks L, taken from the 4 bytes just read. False when outside 17..1,114,129.
bool frame_length_ok(uint32_t length);

// Opens a frame body of `length` bytes (type, payload, tag) in place, with the
// 4 bytes of L as aad. False when the tag does not match (nothing decrypted).
bool open_frame(FrameCipher& cipher, const uint8_t length_bytes[4], uint8_t* body, uint32_t length);
// Opens a frame body as open_frame does, but decrypts only its first
// kChaCha20BlockSize bytes (the type and the start of the payload, for a
// body at least that long): the rest is left for aead_decrypt_part with
// `keystream`.
bool open_frame_start(FrameCipher& cipher, const uint8_t length_bytes[4], uint8_t* body, uint32_t length,
                      FrameKeystream& keystream);

// "STREAM /api/stream/<remote_id> HTTP/1.1" request head.
std::string stream_request_head(const std::string& remote_id, const std::string& host, uint32_t port,
                                const std::string& token, const std::string& nonce_hex);

// Parses "X-Zelto-Resume": "done", or "<index> <offset>" in decimal.
struct ResumePoint {
    bool done = false;
    uint64_t index = 0;
    uint64_t offset = 0;
};
bool parse_resume_header(const std::string& value, ResumePoint& out);

}  // namespace zelto
