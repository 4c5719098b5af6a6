// libFuzzer target for the stream's frame reader: the input is the raw bytes
// a sender puts on an accepted STREAM connection after its request head,
// served by the receiving side of a node into a temporary save folder. Lengths, tags, cut frames
// and whatever the frames say must end in a clean answer, and nothing
// outside the save folder may change. The seed inputs are real streams,
// sealed with the connection's key and nonce (fuzz/make_seeds.cpp).
#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/receive_fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ends at exit, which removes its temporary home.
    static zelto::fuzz::ReceiveFuzzFixture fixture;
    fixture.reset(zelto::fuzz::TransferSetup{});
    fixture.serve(std::string(reinterpret_cast<const char*>(data), size));
    fixture.check_after();
    return 0;
}
