// Placeholder until this subsystem is built.
#include "discovery/adapters.h"
namespace zelto {
std::vector<AdapterAddress> list_adapters() { return {}; }
int address_rank(const std::string&) { return 3; }
}  // namespace zelto
