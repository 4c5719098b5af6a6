// For tests only: a temporary folder, and a decoder that opens a sealed
// frame sequence the way a receiver does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "transfer/stream_format.h"

namespace zelto::testing {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("zelto-send-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& rel = "") const {
        return rel.empty() ? path_.string() : (path_ / rel).string();
    }

    // Writes `size` bytes of a pattern that depends on the position, so a
    // shifted or spliced copy shows.
    std::string write(const std::string& rel, size_t size, uint8_t seed = 0) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << pattern(size, seed);
        return p.string();
    }

    static std::string pattern(size_t size, uint8_t seed = 0) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4099 + seed) & 0xFF);
        return data;
    }

  private:
    std::filesystem::path path_;
};

inline FrameCipher test_cipher() {
    FrameCipher c;
    for (size_t i = 0; i < c.key.size(); ++i) c.key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < c.nonce_prefix.size(); ++i) c.nonce_prefix[i] = static_cast<uint8_t>(0xA0 + i);
    c.counter = 0;
    return c;
}

struct DecodedFrame {
    uint8_t type = 0;
    std::string payload;
    JsonValue json() const {
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(payload, v)) << payload;
        return v;
    }
};

// Opens every frame in `bytes` with `cipher` (counter advancing); a frame
// that does not open fails the test and ends the list.
inline std::vector<DecodedFrame> decode_frames(FrameCipher cipher, const std::string& bytes) {
    std::vector<DecodedFrame> out;
    size_t pos = 0;
    while (pos + kFrameLengthSize <= bytes.size()) {
        uint8_t len_bytes[4];
        std::memcpy(len_bytes, bytes.data() + pos, 4);
        const uint32_t length =
            static_cast<uint32_t>(len_bytes[0]) | static_cast<uint32_t>(len_bytes[1]) << 8 |
            static_cast<uint32_t>(len_bytes[2]) << 16 | static_cast<uint32_t>(len_bytes[3]) << 24;
        if (!frame_length_ok(length) || pos + 4 + length > bytes.size()) {
            ADD_FAILURE() << "bad frame length " << length << " at " << pos;
            return out;
        }
        std::vector<uint8_t> body(bytes.begin() + static_cast<long>(pos + 4),
                                  bytes.begin() + static_cast<long>(pos + 4 + length));
        if (!open_frame(cipher, len_bytes, body.data(), length)) {
            ADD_FAILURE() << "frame " << out.size() << " does not open";
            return out;
        }
        out.push_back({body[0], std::string(body.begin() + 1, body.end() - kFrameTagSize)});
        pos += 4 + length;
    }
    EXPECT_EQ(pos, bytes.size()) << "trailing bytes";
    return out;
}

// A compact description of a frame list: "1 {...}" for control frames and
// "3 <n bytes>" for data.
inline std::vector<std::string> describe(const std::vector<DecodedFrame>& frames) {
    std::vector<std::string> out;
    for (const DecodedFrame& f : frames) {
        if (f.type == kFrameData) {
            out.push_back("3 <" + std::to_string(f.payload.size()) + ">");
        } else {
            out.push_back(std::to_string(f.type) + " " + f.payload);
        }
    }
    return out;
}

}  // namespace zelto::testing
