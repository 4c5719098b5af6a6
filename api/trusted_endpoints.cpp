/*
 * Removes a trusted device on request and turns trusted devices and auto-accept states into the
 * words and JSON the local page reads.
 */
#include "api/trusted_endpoints.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"

namespace zelto {

// The name is captured and the device removed in one settings update, so both come from the same
// list; an id empty after normalizing skips the update and answers 404, and the save runs only
// after a removal, answering 500 if it fails.
HttpResponse TrustedEndpoints::handle_untrust(const JsonValue& body) {
    const std::string id = normalize_id(body.get("id").as_string());
    std::string name;
    bool removed = false;
    if (!id.empty()) {
        settings_.update([&](Settings& s) {
            if (const TrustedDevice* d = find_trusted_device(s.trusted_devices, id)) name = d->name;
            removed = untrust_device(s.trusted_devices, id);
        });
    }
    if (!removed) return json_error(404, "That device isn't trusted");
    log_line("No longer trusting " + name);
    platform::FileError why;
    if (!settings_.save(&why)) return json_error(500, "Can't save the settings: " + why.reason);
    return ok_response();
}

JsonValue trusted_devices_json(const std::vector<TrustedDevice>& devices) {
    JsonValue list = JsonValue::array();
    for (const TrustedDevice& d : devices) {
        JsonValue entry = JsonValue::object();
        entry["id"] = d.id;
        entry["name"] = d.name;
        entry["folder"] = d.folder;
        list.push_back(std::move(entry));
    }
    return list;
}

const char* auto_accept_word(AutoAccept state) {
    switch (state) {
        case AutoAccept::Checking:
            return "checking";
        case AutoAccept::Accepted:
            return "accepted";
        case AutoAccept::None:
            break;
    }
    return "";
}

}  // namespace zelto
