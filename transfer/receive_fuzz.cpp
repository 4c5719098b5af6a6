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

#include "transfer/receive_fuzz_fixture.h"

namespace {

using namespace zelto;
using namespace zelto::fuzz;

void fill_pattern(uint8_t* to, size_t size) {
    for (size_t i = 0; i < size; ++i) to[i] = static_cast<uint8_t>((i * 131) >> 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ends at exit, which removes its temporary home.
    static ReceiveFuzzFixture fixture;
    if (size < kSetupBytes) return 0;
    fixture.reset(decode_setup(data));

    std::string_view input(reinterpret_cast<const char*>(data) + kSetupBytes, size - kSetupBytes);
    FrameCipher cipher = fuzz_cipher();
    std::string wire;
    while (!input.empty()) {
        const uint8_t kind = static_cast<uint8_t>(input[0]) % kRecordKinds;
        const uint8_t type = input.size() > 1 ? static_cast<uint8_t>(input[1]) : 0;
        size_t len = 0;
        if (input.size() > 2) len = static_cast<uint8_t>(input[2]);
        if (input.size() > 3) len |= static_cast<size_t>(static_cast<uint8_t>(input[3])) << 8;
        input.remove_prefix(std::min(input.size(), kRecordHeadBytes));
        if (kind == kRecordFiller) {
            const size_t filler = filler_size(static_cast<uint16_t>(len));
            append_frame(cipher, type, filler, wire, [&](uint8_t* to) { fill_pattern(to, filler); });
            continue;
        }
        if (kind == kRecordReconnect) {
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
