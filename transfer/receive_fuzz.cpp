// libFuzzer target for what a receiver does with the frames it is sent:
// control frames in any order with any JSON, hostile paths, resume offsets,
// data beyond sizes, several connections in a row, into a temporary save
// folder with links planted in it. The target seals the frames itself (the
// input format is described in receive_fuzz_fixture.h), so the fuzzer's
// changes reach the frame handling instead of failing the tag check.
// Nothing may crash, every answer must be clean, and nothing outside the
// save folder may change.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testing/receive_fuzz_fixture.h"

using namespace zelto;
using namespace zelto::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ends at exit, which removes its temporary home.
    static ReceiveFuzzFixture fixture;
    if (size < kSetupBytes) return 0;
    fixture.reset(decode_setup(data));

    std::string_view input(reinterpret_cast<const char*>(data) + kSetupBytes, size - kSetupBytes);
    FrameCipher cipher = fuzz_cipher();
    // Kept between runs, like the fixture's input buffer.
    static std::string wire;
    wire.clear();
    size_t filler_left = kMaxFillerPerInput;
    int connections_left = kMaxConnectionsPerInput;
    while (!input.empty()) {
        const uint8_t kind = static_cast<uint8_t>(input[0]) % kRecordKinds;
        const uint8_t type = input.size() > 1 ? static_cast<uint8_t>(input[1]) : 0;
        size_t len = 0;
        if (input.size() > 2) len = static_cast<uint8_t>(input[2]);
        if (input.size() > 3) len |= static_cast<size_t>(static_cast<uint8_t>(input[3])) << 8;
        input.remove_prefix(std::min(input.size(), kRecordHeadBytes));
        if (kind == kRecordFiller) {
            const size_t filler = filler_size(static_cast<uint16_t>(len));
            if (filler > filler_left) continue;
            filler_left -= filler;
            // Zero bytes: what they are does not matter, and making them costs.
            append_frame(cipher, type, filler, wire, [](uint8_t*) {});
            continue;
        }
        if (kind == kRecordReconnect) {
            if (connections_left == 1) continue;
            --connections_left;
            fixture.serve(wire);
            wire.clear();
            cipher = fuzz_cipher();
            continue;
        }
        const std::string_view payload = input.substr(0, len);
        input.remove_prefix(payload.size());
        if (kind == kRecordRaw) {
            wire += payload;
        } else {
            append_frame(cipher, type, payload, wire);
            if (kind == kRecordBadTag) wire.back() = static_cast<char>(wire.back() ^ 1);
        }
    }
    fixture.serve(wire);
    fixture.check_after();
    return 0;
}
