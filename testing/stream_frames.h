// For tests only: the frames a sender writes for the items of a stream,
// built once for every test writer. `Out` derives from StreamFrames<Out> and
// takes each frame through its control(type, payload) and data(bytes): the
// stream client seals them, the receive fuzzer's writer records them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/peer_protocol.h"
#include "json/json.h"
#include "transfer/stream_format.h"

namespace zelto::testing {

template <typename Out>
class StreamFrames {
  public:
    void folder(uint64_t i, const std::string& p) {
        JsonValue v = JsonValue::object();
        v[frame_key::kIndex] = i;
        v[frame_key::kPath] = p;
        out().control(kFrameFolder, v);
    }
    void header(uint64_t i, const std::string& p, uint64_t s, int64_t m = 0, uint64_t o = 0) {
        JsonValue v = JsonValue::object();
        v[frame_key::kIndex] = i;
        v[frame_key::kPath] = p;
        v[frame_key::kSize] = s;
        v[frame_key::kMtime] = m;
        v[frame_key::kOffset] = o;
        out().control(kFrameFileHeader, v);
    }
    void file_end(uint64_t i) {
        JsonValue v = JsonValue::object();
        v[frame_key::kIndex] = i;
        out().control(kFrameFileEnd, v);
    }
    void skipped(uint64_t i, const std::string& p, const std::string& why) {
        JsonValue v = JsonValue::object();
        v[frame_key::kIndex] = i;
        v[frame_key::kPath] = p;
        v[frame_key::kWhy] = why;
        out().control(kFrameSkipped, v);
    }
    void end() { out().control(kFrameEnd, JsonValue::object()); }
    // One whole small file: header, data, file end.
    void file(uint64_t i, const std::string& p, std::string_view content, int64_t m = 0) {
        header(i, p, content.size(), m);
        if (!content.empty()) out().data(content);
        file_end(i);
    }

  private:
    Out& out() { return static_cast<Out&>(*this); }
};

}  // namespace zelto::testing
