// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
HttpResponse Node::handle_settings(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_setup(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_genkey(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
}  // namespace zelto
