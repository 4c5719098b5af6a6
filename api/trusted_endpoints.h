// Trusted devices as the local page sees them: the list (in "me" of the
// state snapshot and of the settings answer) and POST /api/untrust {"id"}.
// The saved keys never leave the node.
#pragma once

#include <vector>

#include "core/trusted_devices.h"
#include "json/json.h"
#include "transfer/auto_accept.h"
#include "transfer/transfer.h"

namespace zelto {

// [{"id", "name", "folder"}, ...] in the order they were trusted.
JsonValue trusted_devices_json(const std::vector<TrustedDevice>& devices);

// "checking" or "accepted"; "" for AutoAccept::None.
const char* auto_accept_word(AutoAccept state);

}  // namespace zelto
