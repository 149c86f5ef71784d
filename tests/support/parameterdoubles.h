// Stand-ins for the parameter hub, the parameter mappings and an object's
// snapshot list, for tests of the editing code that calls them. The hub and
// the mappings are installed into the service registry (and the defaults put
// back when the double goes); the snapshot list is an object answering the
// list's messages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/services.h"
#include "kiv/types.h"

namespace kiv::test {

class ParameterDoubles {
public:
    struct Bank {
        std::string name;
        std::vector<std::string> params;  // eight names, "-" for empty slots
    };
    ParameterDoubles();
    ~ParameterDoubles();
    ParameterDoubles(const ParameterDoubles &) = delete;
    ParameterDoubles &operator=(const ParameterDoubles &) = delete;

    // The patchers that have a hub (all of them when has_hub is set).
    bool has_hub = true;
    std::map<long, Bank> banks;
    // The parameter list: objects found by their `parameter_longname` (parameter_list_find).
    std::vector<void *> parameters;
    // The mapping record: "srctype/dstname" -> the mapping's contents as JSON.
    std::map<std::string, std::string> mappings;
    bool has_record = true;
    // Restores from a "parameter_map" dictionary seen so far.
    int restores = 0;

    static ParameterDoubles *current();

private:
    Services::Parameters saved_;
};

// A new snapshot list: containers are dictionaries with an "id" and a "name";
// calls records the messages it received, in order.
void *snapshotlist_new();
// The ids of the containers, in order.
std::vector<std::string> snapshotlist_ids(void *list);
// The names of the containers, in order.
std::vector<std::string> snapshotlist_names(void *list);
// The list's received messages ("insertcontainer 1" carries its replay flag).
std::vector<std::string> &snapshotlist_calls(void *list);

}  // namespace kiv::test
