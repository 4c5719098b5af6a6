// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
std::string password_verifier(const std::string&) { return ""; }
std::string login_proof(const std::string&, const std::string&) { return ""; }
HttpResponse Node::handle_challenge(const JsonValue&) { return json_error(404, "Unknown endpoint"); }
HttpResponse Node::handle_login(const JsonValue&, const HttpRequest&) { return json_error(404, "Unknown endpoint"); }
void Node::clear_login_sessions_locked() { login_sessions_.clear(); }
}  // namespace zelto
