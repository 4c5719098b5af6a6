// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::handle_state(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
JsonValue Node::device_json_locked() const { return JsonValue::object(); }
}  // namespace zelto
