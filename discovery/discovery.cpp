// Placeholder until this subsystem is built.
#include "core/node.h"
namespace zelto {
void Node::start_discovery() {}
void Node::discovery_loop() {}
std::string Node::build_beacon() { return ""; }
void Node::broadcast_datagram(const std::string&) {}
void Node::handle_datagram(const std::string&, const std::string&, int) {}
}  // namespace zelto
