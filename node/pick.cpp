// POST /api/pick: the desktop's file and folder choosers, for the page.
#include "node/node.h"

namespace zelto {

HttpResponse Node::handle_pick(const JsonValue& body) {
    const JsonValue& mode = body.get("mode");
    if (!on_pick) return json_error(503, "Pickers unavailable");
    // Blocks this connection's thread until the user closes the chooser.
    std::vector<std::string> paths = on_pick(mode.kind() == JsonKind::String ? mode.as_string() : "files");
    JsonValue answer = JsonValue::object();
    answer["paths"] = JsonValue::array();
    for (std::string& path : paths) answer["paths"].push_back(JsonValue(std::move(path)));
    return json_response(answer, 200);
}

}  // namespace zelto
