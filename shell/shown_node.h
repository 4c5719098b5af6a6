// What the shell needs of the node it shows: start and stop, the port it
// serves on, whether a transfer runs, and the desktop callbacks the shell
// installs. The program entry (app/) hands the shell its Node behind this,
// so the shell does not depend on how the node is built.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelto::shell {

class ShownNode {
  public:
    virtual ~ShownNode() = default;

    // The desktop's answers to the page: choosing files or a folder, drawing
    // the user's attention, quitting. Assign them before start(); they are
    // called from the node's connection threads.
    std::function<std::vector<std::string>(const std::string& mode)> on_pick;
    std::function<void(const std::string& title, const std::string& text)> on_notify;
    std::function<void()> on_quit;

    // Starts serving with the callbacks above. On false `error` is the text
    // to show the user.
    virtual bool start(std::string& error) = 0;
    // Ends the node's threads; not from a thread the node runs.
    virtual void stop() = 0;
    // The port served on (0 before start).
    virtual int bound_port() const = 0;
    // Whether a transfer is under way (closing the window asks first).
    virtual bool has_active_transfers() = 0;
};

}  // namespace zelto::shell
