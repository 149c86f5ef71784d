/*
 * Puts three functions into the parameter layer's global hook table while a ParamHubDouble lives,
 * and has them record into that object through a global pointer. One double should live at a time,
 * destroyed only when no other thread can still call a hook.
 */
#include "support/ui/paramhubdouble.h"

#include <mutex>

#include "kiv/scheduler.h"

namespace kiv::test {
namespace {

ParamHubDouble *g_current = nullptr;
std::mutex g_lock;  // records are set from several threads

void parameter_set(kiv::params::param_object *r, double value) {
    if (!g_current) return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The raw target is recorded; only the value stored in the record is clamped.
        g_current->targets.push_back(value);
    }
    r->parameter_automation_value = kiv::params::clamp_value(r, value);
    double now = 0;
    scheduler_gettime(scheduler_get(), &now);
    kiv::params::record_tick(r, now, true);
}

void value_modified(void *, kiv::params::param_object *) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_current) ++g_current->modified;
}

long answer_index_exists(void *, long, long *exists) {
    if (!g_current || !exists) return -1;
    *exists = g_current->index_exists ? 1 : 0;
    return 0;
}

}  // namespace

ParamHubDouble::ParamHubDouble() {
    // Copied before the hooks are replaced, so that the destructor can put the earlier ones back.
    saved_ = kiv::params::hub_hooks();
    kiv::params::HubHooks &h = kiv::params::hub_hooks();
    h.parameter_set = &parameter_set;
    h.value_modified = &value_modified;
    h.automappingindexexists = &answer_index_exists;
    g_current = this;
}

ParamHubDouble::~ParamHubDouble() {
    kiv::params::hub_hooks() = saved_;
    g_current = nullptr;
}

ParamHubDouble *ParamHubDouble::current() { return g_current; }

}  // namespace kiv::test
