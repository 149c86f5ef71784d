// A stand-in for the parameter hub in tests of parameter values: it takes a
// record's automation target, clamps and stores it, and ticks the record at
// the current scheduler time with force; it counts value-modified notices.
// Installed while it lives (the hooks are emptied when it goes).
#pragma once

#include <vector>

#include "parameters/paramobject.h"

namespace kiv::test {

class ParamHubDouble {
public:
    ParamHubDouble();
    ~ParamHubDouble();
    ParamHubDouble(const ParamHubDouble &) = delete;
    ParamHubDouble &operator=(const ParamHubDouble &) = delete;

    // Every target handed over, in order.
    std::vector<double> targets;
    int modified = 0;
    // What automappingindexexists answers for any index.
    bool index_exists = false;

    static ParamHubDouble *current();

private:
    kiv::params::HubHooks saved_;
};

}  // namespace kiv::test
