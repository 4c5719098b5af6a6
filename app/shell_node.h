// The Node as the shell sees it: the shell's callbacks go into the Node when
// it starts, and the shell's questions are answered from the Node's parts.
#pragma once

#include <string>

#include "node/node.h"
#include "shell/shown_node.h"

namespace zelto {

class ShellNode : public shell::ShownNode {
  public:
    explicit ShellNode(Node& node) : node_(node) {}

    bool start(std::string& error) override;
    void stop() override { node_.stop(); }
    int bound_port() const override { return node_.bound_port(); }
    bool has_active_transfers() override { return node_.has_active_transfers(); }

  private:
    Node& node_;
};

}  // namespace zelto
