// Stand-ins for the objects commands talk to: a target bound to a name that
// records what it receives (with the event context and the current command
// target at the time), answers "updatecommand" from a table, answers
// "getassoc" and enumerates menus through a function the test gives.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv/jmenu.h"
#include "kiv/kiv.h"

namespace kiv::test {

struct Received {
    std::string text;     // "selector atom atom ..."
    long context_kind;    // of the current event context, -1 without one
    long context_variant;
    void *context_object;
    void *command_target;  // jmenu_get_commandtarget() during the send
};

class ShellTarget {
public:
    // Bound to name while it lives (null: not bound); the old binding comes back after.
    explicit ShellTarget(const char *name = nullptr);
    ~ShellTarget();
    ShellTarget(const ShellTarget &) = delete;
    ShellTarget &operator=(const ShellTarget &) = delete;

    void *object() const { return object_; }
    std::vector<Received> &received();
    std::vector<std::string> texts() const;
    // Answers of "updatecommand" by command name; names not listed answer 1.
    std::map<std::string, long> answers;
    // What "getassoc" answers.
    void *assoc = nullptr;
    // Called for the enumeration messages (any selector starting with "list").
    std::function<void(t_menu *, t_command *)> enumerate;

private:
    void *object_;
    const char *name_;
    void *saved_ = nullptr;
};

}  // namespace kiv::test
