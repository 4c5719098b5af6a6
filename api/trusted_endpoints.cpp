#include "api/trusted_endpoints.h"

#include "core/log.h"
#include "core/text.h"

namespace zelto {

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
