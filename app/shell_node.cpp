/*
 * Copies the shell's callbacks into the Node, then starts it.
 */
#include "app/shell_node.h"

namespace zelto {

bool ShellNode::start(std::string& error) {
    node_.on_pick = on_pick;
    node_.on_notify = on_notify;
    node_.on_quit = on_quit;
    return node_.start(error);
}

}  // namespace zelto
