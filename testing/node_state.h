// For tests only: what a node in this process shows its page, read through
// its router as the page reads it.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "node/node.h"
#include "testing/test_requests.h"

namespace zelto::testing {

// GET /api/state of `node`; an empty object when it does not answer one.
inline JsonValue node_state(Node& node) {
    HttpRequest request = local_request("GET", "/api/state");
    JsonValue state = JsonValue::object();
    JsonValue::parse(node.route(request).body, state);
    return state;
}

// The ids of the node's transfers, as its state lists them.
inline std::vector<std::string> transfer_ids(Node& node) {
    const JsonValue state = node_state(node);
    const JsonValue& transfers = state.get("transfers");
    std::vector<std::string> ids;
    for (const JsonValue& t : transfers.elements()) ids.push_back(t.get("id").as_string());
    return ids;
}

}  // namespace zelto::testing
