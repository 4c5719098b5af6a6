// zelto::TrustedEndpoints: trusted devices as the local page sees them. The
// list goes in "me" of the state snapshot and of the settings answer; POST
// /api/untrust {"id"} removes one. The saved keys never leave the node.
// Devices become trusted when the user accepts an offer with "trust"
// (transfer/trusted_offers.h).
#pragma once

#include <vector>

#include "core/settings_store.h"
#include "core/trusted_devices.h"
#include "http/response.h"
#include "json/json.h"
#include "transfer/transfer.h"

namespace zelto {

class TrustedEndpoints {
  public:
    // `settings` must outlive this object.
    explicit TrustedEndpoints(SettingsStore& settings) : settings_(settings) {}
    TrustedEndpoints(const TrustedEndpoints&) = delete;
    TrustedEndpoints& operator=(const TrustedEndpoints&) = delete;

    // /api/untrust: the device's offers are asked about again.
    HttpResponse handle_untrust(const JsonValue& body);

  private:
    SettingsStore& settings_;
};

// [{"id", "name", "folder"}, ...] in the order they were trusted.
JsonValue trusted_devices_json(const std::vector<TrustedDevice>& devices);

// "checking" or "accepted"; "" for AutoAccept::None.
const char* auto_accept_word(AutoAccept state);

}  // namespace zelto
