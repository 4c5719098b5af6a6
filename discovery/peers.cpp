// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
void Node::probe_loop() {}
HttpResponse Node::handle_info(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_addpeer(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
