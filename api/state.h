// The JSON form of the state snapshot the local page polls.
#pragma once

#include <cstdint>

#include "json/json.h"
#include "transfer/transfer.h"

namespace zelto {

// One transfer as the page sees it. `now_wall_ms` (Unix ms) is the clock
// "expiresIn" counts down against. Reads only fields the page sees; call it
// with the Node mutex held or on a copy.
JsonValue transfer_json(const Transfer& transfer, int64_t now_wall_ms);

}  // namespace zelto
