// The hub towards an outside sequencer host: queries by index, automation
// and modulation values with ramps, the tick that moves them, and the
// automation records every user change of an indexed parameter sends back.
//
// Pending records wait in a double buffer, one entry per record of the list
// gathered last (the record's slot); a record that is not in that list is
// never queued, so no slot can point past a buffer.
#include "kernel/class_internal.h"
#include "kiv/scheduler.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/typedvalue.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"

namespace kiv::params {

// A null record marks the slot as free, which is how queue_locked sees that a record is not yet
// waiting. The owner flag is the one phase_of gave when the record was queued; m_tick hands it
// back to phase_enter, so the later tick runs under the owner state of the change that caused it.
struct AutoEntry {
    param_object *record = nullptr;
    unsigned char owner = 0;
};

// The count is the number of entries whose record is set. It lets m_tick leave without walking the
// entries, so code that sets or clears a record has to move the count with it.
struct AutoBuffer {
    long count = 0;
    std::vector<AutoEntry> entries;
};

// The state one hub keeps for the outside host. The lock covers the two buffers, write_buffer and
// slots, which have to agree with each other: a slot is an index into slots and into the entries
// of both buffers.
struct HubHost {
    AutoBuffer buffers[2];
    // Stays -1 until hub_buffers_install has sized the buffers, and queue_locked drops records
    // until then. Afterwards it is 0 or 1 and names the buffer that takes new records.
    int write_buffer = -1;
    // The list the slots refer to: entry i is the record whose slot is i.
    std::vector<param_object *> slots;
    // Recursive, because m_tick holds it while record_tick runs: a call from there back into
    // param_hub_queue on the same thread must not block on itself.
    std::recursive_mutex lock;
    float sample_rate = 0;
    double sample_period = 0;
    // These strings own the text that enum_ptrs points into. Both are refilled by enum_answer, so
    // a list handed to a caller lasts until the next names or icons query on this hub.
    std::vector<std::string> enum_texts;
    std::vector<const char *> enum_ptrs;
    // Set by param_hub_value_modified and taken by valuechanged_task, which passes it on in its
    // notification. A value the hub wrote itself sets the qelem without setting this flag.
    bool value_dirty = false;
    void *valuechanged_qelem = nullptr;
};

namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
symbol *S(const char *t) { return gensym(t); }
// Packs a number into the pointer a method returns. 0 becomes null, so a null answer means success
// to the callers and -1 is the failure answer.
void *as_result(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

HubHost *host_of(param_hub *h) { return h && h->state ? h->state->host : nullptr; }

double now_of(param_object *) {
    double now = 0;
    scheduler_gettime(scheduler_get(), &now);
    return now;
}

// Turns a host index into a record, or null. The index is held against both the count and the real
// size of the vector, and a record that is no longer a good object is refused, so callers need
// just the one null check.
param_object *at(param_hub *h, long i) {
    HubTable *c = h->state ? h->state->cur() : nullptr;
    if (!c || i < 0 || i >= c->count || size_t(i) >= c->index.size()) return nullptr;
    param_object *r = c->index[size_t(i)];
    return r && !object_isnogood(r) ? r : nullptr;
}

// Queues a record (the caller holds the lock).
void queue_locked(HubHost *host, param_object *r) {
    // The slot must still lead back to this very record. After a new gather or hub_buffers_forget
    // a record may carry a stale slot number, and queueing by it would take the place of another
    // record.
    if (host->write_buffer < 0 || r->slot < 0 || size_t(r->slot) >= host->slots.size() ||
        host->slots[size_t(r->slot)] != r)
        return;
    AutoBuffer &b = host->buffers[host->write_buffer];
    AutoEntry &e = b.entries[size_t(r->slot)];
    // Already waiting: the first entry stands with its owner flag, and the count is not raised
    // twice for one record.
    if (e.record) return;
    e.record = r;
    e.owner = phase_of(r).owner ? 1 : 0;
    ++b.count;
}

double clamp_quantise(param_object *r, double v) { return quantise(r, clamp_value(r, v)); }

// Sets up the ramp that later ticks follow, with the step as the change per unit of ramp. From 2
// to 10 with a ramp of 4 the step is (10 - 2) / 4 = 2; with a ramp of 0 it stays the whole
// difference, 8. The host's changes come through m_setautomationvalue and those from inside
// through param_hub_parameter_set; from_host tells the two apart for phase_enter.
void set_automation(param_hub *h, long i, double v, double time, double ramp, void *data, bool from_host) {
    param_object *r = at(h, i);
    if (!r) return;
    double d = clamp_quantise(r, v);
    HubState *st = h->state;
    // While a restore bracket is open the value is just collected under the longname and replaces
    // the one held there. No ramp starts and no client is told; m_endrestore writes it with the
    // others.
    if (st->restore_table) {
        atom a;
        atom_setfloat(&a, d);
        hashtab_store(st->restore_table, r->parameter_longname, atomarray_new(1, &a));
        return;
    }
    double now = now_of(r);
    double step = d - r->parameter_automation_value;
    // The test of ramp against itself fails for NaN, so neither a zero nor a NaN ramp becomes a
    // divisor.
    if (step != 0 && ramp != 0 && ramp == ramp) step /= ramp;
    r->automation_remaining = ramp;
    r->automation_step = step;
    r->automation_time = time;
    // A jump whose time is not yet past is handed to record_tick at once instead of waiting for
    // m_tick. The phase carries the origin of the change and keeps the current owner flag.
    if (ramp == 0 && time >= now) {
        phase_enter(r, from_host ? 1 : 0, phase_of(r).owner);
        record_tick(r, time, false);
        phase_leave();
    }
    if (r->autoclient_count) {
        // The note lives on the stack, so a client may read it during the notification but must
        // copy what it wants to keep. The value in it is the clamped and quantised one, not the
        // raw input.
        struct {
            double time;
            int32_t index;
            float value;
            double ramp;
            void *data;
        } note{time, int32_t(i), float(d), ramp, data};
        object_notify(r, psym().param_automate, &note);
    }
    // Queued even after a jump that was ticked above; m_tick picks it up and carries on with any
    // ramp that is left.
    param_hub_queue(h, r);
}

// ---- queries ---------------------------------------------------------------------------------------

void *m_setsr(param_hub *h, double rate) {
    HubHost *host = host_of(h);
    host->sample_rate = float(rate);
    // The period is in milliseconds: a rate of 48000 gives 1 / 48, about 0.0208. A rate of 0 gives
    // a period of 0 instead of a division by zero.
    host->sample_period = rate != 0 ? 1 / (rate / 1000) : 0;
    return nullptr;
}

void *m_getparamcount(param_hub *h, int *out) {
    if (!out) return nullptr;
    // A hub that has no current table yet builds it here, so the first count a host asks for is
    // not a false 0.
    if (!h->state->cur()) param_hub_ensure_tables(h);
    HubTable *c = h->state->cur();
    *out = c && c->count > 0 ? int(c->count) : 0;
    return nullptr;
}

// Answers a pointer to the symbol's own text, so the caller must neither free nor change it. The
// output is null when there is no record or no name.
void *name_answer(param_hub *h, long i, const char **out, bool shortname) {
    if (!out) return as_result(-1);
    *out = nullptr;
    param_object *r = at(h, i);
    symbol *s = r ? (shortname ? r->parameter_shortname : r->parameter_longname) : nullptr;
    if (!s) return as_result(-1);
    *out = s->name;
    return nullptr;
}
void *m_getparamname(param_hub *h, long i, const char **out) { return name_answer(h, i, out, false); }
void *m_getparamshortname(param_hub *h, long i, const char **out) { return name_answer(h, i, out, true); }

// The output is set to -1 before the lookup, so a caller that ignores the result still sees that
// there is no such parameter.
void *m_getparamtype(param_hub *h, long i, int *out) {
    if (!out) return as_result(-1);
    *out = -1;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    *out = r->parameter_type;
    return nullptr;
}

// Type 2 has its choices as values, so its range runs from 0 to the last choice: 5 choices give 0
// to 4. Other types answer their own minimum and maximum.
void *m_getparamvaluerange(param_hub *h, long i, float *lo, float *hi) {
    if (!lo || !hi) return as_result(-1);
    *lo = *hi = 0;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    if (r->parameter_type == 2) {
        *hi = float(r->enum_count - 1);
    } else {
        *lo = float(r->parameter_mmin);
        *hi = float(r->parameter_mmax);
    }
    return nullptr;
}

// Type 0 answers its own mode. Type 1 passes on mode 4 and reads as 0 for other modes, and the
// remaining types answer 0 with a success result.
void *m_getparammodmode(param_hub *h, long i, int *out) {
    if (!out) return as_result(-1);
    *out = 0;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    if (r->parameter_type == 0) *out = r->parameter_modmode;
    if (r->parameter_type == 1 && r->parameter_modmode == 4) *out = 4;
    return nullptr;
}

void *m_getparammodrange(param_hub *h, long i, float *lo, float *hi) {
    if (!lo || !hi) return as_result(-1);
    *lo = *hi = 0;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    *lo = float(r->parameter_modmin);
    *hi = float(r->parameter_modmax);
    return nullptr;
}

// The value comes from parameter_liveval taken back through the curve, the same source as
// m_getparamcurrentvalue, but narrowed to float. The has output is 1 whenever the record exists.
void *m_getparamdefault(param_hub *h, long i, float *value, int *has) {
    if (!value || !has) return as_result(-1);
    *value = 0;
    *has = 0;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    *has = 1;
    *value = float(inverse_curve(r, r->parameter_liveval));
    return nullptr;
}

void *m_getparamcurrentvalue(param_hub *h, long i, double *out) {
    param_object *r = at(h, i);
    if (!r || !out) return as_result(-1);
    *out = inverse_curve(r, r->parameter_liveval);
    return nullptr;
}

// The output is set to the empty symbol's text before the lookup, so a caller that prints it on
// failure still has a valid string.
void *text_answer(param_hub *h, long i, double value, const char **out, bool edit) {
    if (!out) return as_result(-1);
    *out = psym().empty->name;
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    *out = edit ? param_edit_text(r, value) : param_display_text(r, value, nullptr);
    return nullptr;
}
void *m_getparamvaluestring(param_hub *h, long i, double v, const char **out) { return text_answer(h, i, v, out, false); }
void *m_getparamvalueeditstring(param_hub *h, long i, double v, const char **out) {
    return text_answer(h, i, v, out, true);
}

// The reverse of text_answer: text becomes a number, read by the edit or the display rules. A
// missing record or null text leaves 0 in the output.
void *value_answer(param_hub *h, long i, float *out, const char *text, bool edit) {
    if (!out) return as_result(-1);
    *out = 0;
    param_object *r = at(h, i);
    if (!r || !text) return as_result(-1);
    *out = float(edit ? param_edit_value(r, text) : param_display_value(r, text));
    return nullptr;
}
void *m_getstringparamvalue(param_hub *h, long i, float *out, const char *t) { return value_answer(h, i, out, t, false); }
void *m_geteditstringparamvalue(param_hub *h, long i, float *out, const char *t) {
    return value_answer(h, i, out, t, true);
}

// Shared by the names and the icons query. Both outputs are cleared before the checks, so a failed
// call does not leave an old list in the caller's hands. Success with no items answers a null list
// and a count of 0.
void *enum_answer(param_hub *h, long i, const char ***out, int *count, bool icons) {
    if (count) *count = 0;
    if (out) *out = nullptr;
    param_object *r = at(h, i);
    if (!r || !out || !count || r->parameter_type != 2) return as_result(-1);
    HubHost *host = host_of(h);
    host->enum_texts.clear();
    host->enum_ptrs.clear();
    long n = icons ? r->enum_icon_count : r->enum_count;
    const atom *items = icons ? r->enum_icons : r->enum_values;
    for (long k = 0; k < n && items; ++k) {
        char *text = nullptr;
        long size = 0;
        atom a = items[k];
        atom_gettext(1, &a, &size, &text, 0);
        host->enum_texts.emplace_back(text ? text : "");
        // atom_gettext allocated this text; the string above holds its own copy by now.
        if (text) sysmem_freeptr(text);
    }
    // The pointers are taken after the last text is in place. Growing enum_texts can move its
    // strings, and a short string keeps its characters inside itself, so a pointer taken earlier
    // could dangle.
    for (const std::string &t : host->enum_texts) host->enum_ptrs.push_back(t.c_str());
    *out = host->enum_ptrs.empty() ? nullptr : host->enum_ptrs.data();
    *count = int(host->enum_ptrs.size());
    return nullptr;
}
void *m_getparamenumnames(param_hub *h, long i, const char ***out, int *count) { return enum_answer(h, i, out, count, false); }
void *m_getparamenumicons(param_hub *h, long i, const char ***out, int *count) { return enum_answer(h, i, out, count, true); }

// The value is the one before the curve, as automation uses it. A record without an owner reads as
// 0 but still counts as success.
void *m_getparamvalue(param_hub *h, long i, float *out) {
    param_object *r = at(h, i);
    if (!r || !out) return as_result(-1);
    *out = r->owner ? float(r->parameter_automation_value) : 0;
    return nullptr;
}

// Adds or removes the given bits and leaves the others alone: state 1 with bits 4 set becomes 5,
// and clearing bits 1 from that leaves 4. The result goes through the attribute, not straight into
// the field.
void *m_paramautomationstate(param_hub *h, long i, long bits, long set) {
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    int32_t state = set ? (r->parameter_automation_state | int32_t(bits)) : (r->parameter_automation_state & ~int32_t(bits));
    object_attr_setlong(r, S("parameter_automation_state"), state);
    return nullptr;
}

// Kinds 1, 2 and 3 choose the midi, key and macro text. Another kind changes nothing yet still
// answers success, and null text clears the assignment to the empty symbol.
void *m_assignment_changed(param_hub *h, long i, long kind, const char *text) {
    param_object *r = at(h, i);
    if (!r) return as_result(-1);
    symbol *s = text ? gensym(text) : psym().empty;
    if (kind == 1) r->parameter_assignment_text_midi = s;
    if (kind == 2) r->parameter_assignment_text_key = s;
    if (kind == 3) r->parameter_assignment_text_macro = s;
    return nullptr;
}

// ---- automation ------------------------------------------------------------------------------------

void *m_setautomationvalue(param_hub *h, long i, double v, double time, double ramp, void *data) {
    set_automation(h, i, v, time, ramp, data, true);
    return nullptr;
}

// Works like set_automation with its own set of ramp fields, so a modulation ramp and an
// automation ramp can run side by side. The value is neither clamped nor quantised here, and
// during a restore it is dropped, not collected.
void *m_setmodulationvalue(param_hub *h, long i, double v, double time, double ramp, void *data) {
    param_object *r = at(h, i);
    if (!r || h->state->restore_table) return nullptr;
    double now = now_of(r);
    double step = v - r->parameter_modulation_value;
    if (step != 0 && ramp != 0 && ramp == ramp) step /= ramp;
    r->modulation_remaining = ramp;
    r->modulation_step = step;
    r->modulation_time = time;
    // A jump stores the new value before record_tick runs, so that tick already sees it.
    if (ramp == 0 && time >= now) {
        r->parameter_modulation_value = v;
        record_tick(r, time, false);
    }
    if (r->autoclient_count) {
        struct {
            double time;
            int32_t index;
            float value;
            double ramp;
            void *data;
        } note{time, int32_t(i), float(v), ramp, data};
        object_notify(r, psym().param_modulate, &note);
    }
    param_hub_queue(h, r);
    return nullptr;
}

// Drains the records queued since the last tick. The lock is held for the whole pass, so another
// thread that queues a record waits until the pass is over.
void *m_tick(param_hub *h) {
    HubTable *c = h->state->cur();
    HubHost *host = host_of(h);
    if (!c || c->count == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(host->lock);
    if (host->write_buffer < 0) return nullptr;
    AutoBuffer &q = host->buffers[host->write_buffer];
    if (q.count == 0) return nullptr;
    // The buffers change places before the walk. What record_tick queues then lands in the other
    // buffer and waits for the next tick, instead of changing the entries being walked.
    host->write_buffer = host->write_buffer == 0 ? 1 : 0;
    double t = 0;
    for (AutoEntry &e : q.entries) {
        param_object *r = e.record;
        if (!r || object_isnogood(r)) continue;
        // The clock is read at the first live record and shared by those after it, so ramps in one
        // pass move to the same moment.
        if (t == 0) t = now_of(r);
        phase_enter(r, 1, e.owner != 0);
        record_tick(r, t, false);
        // A step that is still not zero means the ramp goes on, so the record is put in the other
        // buffer for the next tick. This stays before phase_leave because queue_locked reads the
        // owner flag from phase_of.
        if (r->automation_step != 0 || r->modulation_step != 0) queue_locked(host, r);
        phase_leave();
    }
    q.count = 0;
    for (AutoEntry &e : q.entries) e = AutoEntry{};
    return nullptr;
}

// Tells whether gestures should be reported: the hub needs a plug interface and an owner whose
// device is of one of the two named classes.
bool host_device(param_hub *h) {
    if (!h->state->plug_interface || !h->owner) return false;
    // The patcher fills the pointer (and answers the device as well).
    void *device = nullptr;
    void *answer = object_method(h->owner, S("getplugdevice"), &device);
    if (!device) device = answer;
    return device && (object_classname_compare(device, S("kfl_device")) || object_classname_compare(device, S("liveowner")));
}

// A gesture goes out as an automation record with the fixed index 999999, with value 1 here and 0
// in m_endgesture. It calls create_param_automation directly because the range check in
// param_hub_record_automation is meant for real table indices.
void *m_begingesture(param_hub *h) {
    if (host_device(h)) create_param_automation(h, 999999, 1);
    return nullptr;
}

void *m_endgesture(param_hub *h) {
    if (host_device(h)) create_param_automation(h, 999999, 0);
    return nullptr;
}

// The value is set through the owner, as a change from inside the patcher would be, and the
// owner's result is passed on. An unknown name or a record without an owner answers -1.
void *m_setparamvaluebyname(param_hub *h, symbol *name, double value) {
    param_hub_ensure_tables(h);
    param_object *r = nullptr;
    object_method(h, S("getnamedparameter"), name, &r);
    if (!r || !r->owner) return as_result(-1);
    double v = value;
    return as_result(long(object_parameter_value_set(r->owner, 1, nullptr, &v, 1)));
}

void *m_getparamvaluebyname(param_hub *h, symbol *name, double *out) {
    if (!out) return as_result(-1);
    param_hub_ensure_tables(h);
    param_object *r = nullptr;
    object_method(h, S("getnamedparameter"), name, &r);
    if (!r || !r->owner) return as_result(-1);
    // The owner may no longer have a record of its own. That is answered as 0 with success, unlike
    // an unknown name.
    param_object *own = record_of(r->owner);
    if (!own) {
        *out = 0;
        return nullptr;
    }
    *out = object_attr_get(r->owner, psym().valueof) ? exponent_curve(own, own->parameter_liveval) : 0;
    return nullptr;
}

// Six atoms: min, max and units. A caller's block must hold at least six.
void *m_getparaminfobyname(param_hub *h, symbol *name, long *count, atom **atoms) {
    param_hub_ensure_tables(h);
    param_object *r = nullptr;
    object_method(h, S("getnamedparameter"), name, &r);
    if (!r || !r->owner || !count || !atoms) return nullptr;
    // Without a block from the caller one is allocated here. Nothing in the hub keeps it, so it is
    // the caller's to free.
    if (*count == 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * 6));
    } else if (*count < 6) {
        // Too small a block is refused before anything is written to it.
        return as_result(-1);
    }
    *count = 6;
    atom *a = *atoms;
    // The same range rule as in m_getparamvaluerange: a list of 5 choices reports 0 to 4.
    double lo = r->parameter_type == 2 ? 0 : r->parameter_mmin;
    double hi = r->parameter_type == 2 ? double(r->enum_count - 1) : r->parameter_mmax;
    atom_setsym(&a[0], S("min"));
    atom_setfloat(&a[1], lo);
    atom_setsym(&a[2], S("max"));
    atom_setfloat(&a[3], hi);
    atom_setsym(&a[4], S("units"));
    atom_setsym(&a[5], r->parameter_units ? r->parameter_units : psym().empty);
    return nullptr;
}

// Runs from the qelem. The flag is read and cleared before the notification, so a change made by a
// listener sets it anew and is not lost. Listeners get null when just the hub's own writes were
// involved.
void valuechanged_task(param_hub *h) {
    HubHost *host = host_of(h);
    if (!host) return;
    void *dirty = as_result(host->value_dirty ? 1 : 0);
    host->value_dirty = false;
    object_notify(h, S("param_valuechanged"), dirty);
}

// Looks in the record's own patcher first, then in the patcher of its owner. If that patcher
// answers gethubholder, the hub is looked up in the patcher it names. The class check at the end
// keeps an object of another kind under the same key from being used as a hub.
param_hub *hub_of_record(param_object *r) {
    void *hub = nullptr;
    if (r->patcher) object_obex_lookup(r->patcher, psym()._parameter_hub, &hub);
    if (!hub && r->owner) {
        void *patcher = nullptr;
        object_obex_lookup(r->owner, psym().hash_p, &patcher);
        if (patcher && own_method(patcher, S("gethubholder"))) patcher = object_method(patcher, S("gethubholder"));
        if (patcher) object_obex_lookup(patcher, psym()._parameter_hub, &hub);
    }
    return hub && object_classname_compare(hub, psym().param_hub) ? static_cast<param_hub *>(hub) : nullptr;
}

// The record's value written at once, as without a hub.
void write_now(param_object *r, double v) {
    // The value is clamped but not quantised, and a running ramp is ended so that a later tick
    // cannot move the value away again.
    r->parameter_automation_value = clamp_value(r, v);
    r->automation_step = 0;
    r->automation_remaining = 0;
    record_tick(r, now_of(r), true);
}

void hook_parameter_set(param_object *r, double value) {
    param_hub *h = hub_of_record(r);
    if (!h) {
        // Not (yet) part of a patcher's parameters: the value is not lost.
        write_now(r, value);
        return;
    }
    param_hub_parameter_set(h, r, value);
}

void hook_value_modified(void *, param_object *r) {
    if (param_hub *h = hub_of_record(r)) param_hub_value_modified(h, r);
}

// A value the hub wrote into an owner (a restore, automation) is shown again
// wherever values are listed. The value is not marked as one the user
// changed: a snapshot just restored stays the one the patcher shows.
void hook_value_written(param_object *r) {
    param_hub *h = hub_of_record(r);
    HubHost *host = h ? host_of(h) : nullptr;
    if (host && host->valuechanged_qelem) qelem_set(host->valuechanged_qelem);
}

}  // namespace

// Answers 0 for no device, a failed call or an answer that is not a long, so a caller cannot tell
// these from a state of 0.
long hub_host_parameter_state(void *device, long index) {
    if (!device) return 0;
    atom a, rv{};
    atom_setlong(&a, index);
    if (object_method_typed(device, S("getparameterstate"), 1, &a, &rv) == KIV_ERR_NONE && rv.tag == atomtype_long)
        return long(atom_getlong(&rv));
    return 0;
}

// The way in for a value set from inside the patcher. It writes the value, ticks the record and
// then reports the change to the host, in that order, because param_hub_record_automation sends
// the parameter_automation_value just stored.
void param_hub_parameter_set(param_hub *h, param_object *r, double x) {
    HubState *st = h->state;
    // From m_beginrestore until m_endrestore reaches the record, its restored flag is 0 and values
    // set on it are dropped. Otherwise an owner that sends out its value while others are restored
    // could overwrite one still to come. Records with parameter_invisible 2 are let through.
    if ((st->restore_table || st->applying_table) && !r->restored && r->parameter_invisible != 2) return;
    double v = clamp_quantise(r, x);
    double now = now_of(r);
    bool force = true;
    // The index alone is not enough: the table must still hold this record there, or a stale index
    // would move another parameter. A record without a valid index is written directly and its
    // tick is forced.
    if (r->parameter_index >= 0 && at(h, r->parameter_index) == r) {
        set_automation(h, r->parameter_index, v, now, 0, nullptr, false);
        force = false;
    } else {
        r->parameter_automation_value = v;
        r->automation_step = 0;
        r->automation_remaining = 0;
    }
    record_tick(r, now, force);
    param_hub_record_automation(h, r);
}

void param_hub_value_modified(param_hub *h, param_object *r) {
    HubHost *host = host_of(h);
    // A nonzero writing counter means the hub itself is putting the value into the owner, so no
    // automation record goes back to the host for it.
    if (!r->writing) param_hub_record_automation(h, r);
    param_hub_blob_check(h, r);
    if (r->parameter_longname) object_notify(h, S("parameter_valuemodified"), r->parameter_longname);
    // A hidden record does not mark the values as changed by the user, yet listeners are still
    // told through the qelem.
    if (r->parameter_invisible != 2) host->value_dirty = true;
    if (host->valuechanged_qelem) qelem_set(host->valuechanged_qelem);
    // Controllers mapped to the parameter follow its value.
    if (r->parameter_longname && h->owner) pmap_feedback_if_mapped(h->owner, r->parameter_longname);
}

// Answers -1 and sends nothing for a record without a table index, without a plug interface or
// while m_endrestore writes its values. Without the last check each restored value would go back
// to the host as an edit.
long param_hub_record_automation(param_hub *h, param_object *r) {
    HubState *st = h->state;
    HubTable *c = st->cur();
    long i = r->parameter_index;
    if (i < 0 || st->applying_table || !c || i >= c->count || !st->plug_interface) return -1;
    return create_param_automation(h, i, float(r->parameter_automation_value));
}

long create_param_automation(param_hub *h, long index, float value) {
    void *pi = h->state->plug_interface;
    if (!pi) return -1;
    void *out = object_method(pi, S("automationoutput"));
    if (!out) return -1;
    // Stays 0 when the interface has no audio buffer to ask for the scheduled time.
    double when = 0;
    if (void *ab = object_method(pi, S("audiobuffer"))) object_method(ab, S("server_getschedtime"), &when);
    AutomationRecord rec{};
    rec.time = when;
    rec.index = int32_t(index);
    rec.value = value;
    // A null answer from write means the record was not taken. It is not tried again; the caller
    // gets -1.
    if (object_method(out, S("write"), as_result(1), as_result(1), &rec)) return 0;
    cpost("create_param_automation: parambuffer is full!\n");
    return -1;
}

void param_hub_queue(param_hub *h, param_object *r) {
    HubHost *host = host_of(h);
    if (!host) return;
    std::lock_guard<std::recursive_mutex> guard(host->lock);
    queue_locked(host, r);
}

// Called with a freshly gathered list, in which entry i must be the record whose slot is i.
// Entries and slots change together under the lock, so a slot that passes the check in
// queue_locked also fits both buffers. Records still waiting from the old list are dropped, and
// write_buffer 0 opens the queue.
void hub_buffers_install(param_hub *h, const std::vector<param_object *> &list) {
    HubHost *host = host_of(h);
    if (!host) return;
    std::lock_guard<std::recursive_mutex> guard(host->lock);
    for (AutoBuffer &b : host->buffers) {
        b.count = 0;
        b.entries.assign(list.size(), AutoEntry{});
    }
    host->slots = list;
    host->write_buffer = 0;
}

// To be called before a record goes away, so that no tick touches it afterwards. Both buffers are
// searched, since one may be in the middle of a drain.
void hub_buffers_forget(param_hub *h, param_object *r) {
    HubHost *host = host_of(h);
    if (!host) return;
    std::lock_guard<std::recursive_mutex> guard(host->lock);
    // Set to null and not erased: the slot numbers of the records behind it are positions in this
    // list and have to stay valid.
    for (auto &s : host->slots)
        if (s == r) s = nullptr;
    for (AutoBuffer &b : host->buffers)
        for (AutoEntry &e : b.entries)
            if (e.record == r) {
                e.record = nullptr;
                --b.count;
            }
}

// The qelem passes the hub itself, and valuechanged_task finds this state through it, so the state
// is in place before the qelem is made.
void hub_host_new(param_hub *h) {
    h->state->host = new HubHost;
    h->state->host->valuechanged_qelem = qelem_new(h, as_method(&valuechanged_task));
}

// The qelem goes first, so its task cannot be started for a host that is being deleted. The
// pointer is then cleared, and host_of answers null from there on.
void hub_host_free(param_hub *h) {
    HubHost *host = host_of(h);
    if (!host) return;
    if (host->valuechanged_qelem) qelem_free(host->valuechanged_qelem);
    delete host;
    h->state->host = nullptr;
}

// Counts the buffer now being filled, which includes ramps that the last tick put back for the
// next one.
long hub_queued_count(param_hub *h) {
    HubHost *host = host_of(h);
    if (!host || host->write_buffer < 0) return 0;
    std::lock_guard<std::recursive_mutex> guard(host->lock);
    return host->buffers[host->write_buffer].count;
}

// The methods are stored without their parameter kinds, so a caller has to pass exactly the C
// parameters of the function behind a name. A change to a signature must be made at its callers
// too.
void hub_host_addmethods(class_record *c) {
    struct Row {
        const char *name;
        method fn;
    } rows[] = {
        {"setsr", as_method(&m_setsr)},
        {"getparamcount", as_method(&m_getparamcount)},
        {"getparamname", as_method(&m_getparamname)},
        {"getparamshortname", as_method(&m_getparamshortname)},
        {"getparamtype", as_method(&m_getparamtype)},
        {"getparamvaluerange", as_method(&m_getparamvaluerange)},
        {"getparammodmode", as_method(&m_getparammodmode)},
        {"getparammodrange", as_method(&m_getparammodrange)},
        {"getparamdefault", as_method(&m_getparamdefault)},
        {"getparamcurrentvalue", as_method(&m_getparamcurrentvalue)},
        {"getparamvaluestring", as_method(&m_getparamvaluestring)},
        {"getparamvalueeditstring", as_method(&m_getparamvalueeditstring)},
        {"getstringparamvalue", as_method(&m_getstringparamvalue)},
        {"geteditstringparamvalue", as_method(&m_geteditstringparamvalue)},
        {"getparamenumnames", as_method(&m_getparamenumnames)},
        {"getparamenumicons", as_method(&m_getparamenumicons)},
        {"getparamvalue", as_method(&m_getparamvalue)},
        {"paramautomationstate", as_method(&m_paramautomationstate)},
        {"assignment_changed", as_method(&m_assignment_changed)},
        {"setautomationvalue", as_method(&m_setautomationvalue)},
        {"setmodulationvalue", as_method(&m_setmodulationvalue)},
        {"tick", as_method(&m_tick)},
        {"begingesture", as_method(&m_begingesture)},
        {"endgesture", as_method(&m_endgesture)},
        {"setparamvaluebyname", as_method(&m_setparamvaluebyname)},
        {"getparamvaluebyname", as_method(&m_getparamvaluebyname)},
        {"getparaminfobyname", as_method(&m_getparaminfobyname)},
    };
    for (const Row &row : rows) class_addmethod(c, row.fn, row.name, atomtype_cant, 0);
    // The hooks are shared by the hubs and receive a record, not a hub, which is why each of them
    // finds its hub through hub_of_record.
    HubHooks &hooks = hub_hooks();
    hooks.parameter_set = &hook_parameter_set;
    hooks.value_modified = &hook_value_modified;
    hooks.value_written = &hook_value_written;
}

}  // namespace kiv::params
