// The parameter hub ("param_hub") of a hub-holder patcher: the registry of its
// parameter records, their hub order and the dense index that an outside
// host addresses them by.
#pragma once

#include "parameters/paramobject.h"

struct hashtab;
struct dictionary;

namespace kiv::params {

struct HubTable {
    std::vector<param_object *> params;
    std::vector<param_object *> index;
    long count = -1;
    bool attached = false;
    // The remote objects by position, and the active File records.
    std::vector<void *> remotes;
    long remote_count = -1;
    std::vector<param_object *> filerefs;
    long fileref_count = -1;

    void clear() {
        params.clear();
        index.clear();
        count = -1;
        attached = false;
        remotes.clear();
        remote_count = -1;
        filerefs.clear();
        fileref_count = -1;
    }
};

struct HubHost;

// A bank of eight parameter slots ("-" for an empty slot).
struct ParamBank {
    long index = 0;
    symbol *name = nullptr;
    symbol *params[8] = {};
    bool placeholder = false;
};

struct HubState {
    HubTable tables[2];
    int current = -1;  // -1: none yet
    void *plug_interface = nullptr;
    void *plug_device = nullptr;
    param_object *focused = nullptr;
    bool owner_freed = false;
    bool cleanup_deferred = false;
    // Capacity of the automation buffers: one entry per listed record.
    long buffer_capacity = 0;
    // Save and restore: longname -> atomarray while a restore collects,
    // and while it is applied.
    hashtab *restore_table = nullptr;
    hashtab *applying_table = nullptr;
    char *last_blob = nullptr;
    std::vector<char> restore_blob;
    bool has_restore_blob = false;
    bool in_setblob = false;
    dictionary *saved_parameters = nullptr;
    // The host side: automation buffers, sample rate, answers kept for the host.
    HubHost *host = nullptr;
    int32_t device_state = 0;
    // The parameters and banks windows while open (made through
    // hub_window_hooks), and the notice of a changed blob for the device.
    void *window = nullptr;
    void *banks_window = nullptr;
    void *blob_qelem = nullptr;
    // The banks, dense and sorted by index once made (never without a host device).
    std::vector<ParamBank> banks;
    bool banks_made = false;

    HubTable *cur() { return current < 0 ? nullptr : &tables[current]; }
    HubTable &other() { return tables[current == 0 ? 1 : 0]; }
};


struct param_hub {
    object_header header;
    void *owner;
    HubState *state;
};

// Registers the "param_hub" class in "nobox" (once).
void param_hub_classinit();

// The hub of a hub-holder patcher; made (with the patcher's registry) when
// create is set and there is none.
param_hub *param_hub_getforpatcher(void *patcher, bool create);
// The patcher's registry: longname -> record; null when it has none.
hashtab *param_hub_registry(void *patcher);
// Registers a record with the hub's current table.
void param_hub_add_parameter(param_hub *hub, param_object *r);
// The first record of the object's hub named longname, or null.
param_object *param_hub_findparameter(void *x, symbol *longname);
// A new array (freed by the caller with sysmem_freeptr) of the current
// records in hub order.
void param_hub_getparameters(param_hub *hub, long *count, param_object ***out);
// Gathers and swaps when the current table was never built.
void param_hub_ensure_tables(param_hub *hub);

// The indexed records of the current table (entry i has index i), and every
// current record in hub order; empty without a current table.
std::vector<param_object *> param_hub_index(param_hub *hub);
std::vector<param_object *> param_hub_list(param_hub *hub);

// Posts the hub's list and index to the console, for debugging.
void param_hub_dump(param_hub *hub);
// The same for the hub of an object (error "parameter: missing parameter
// hub." when it has none).
void param_hub_dump_for(void *x);

// The windows that show a hub: made by the window code, which fills these
// on start-up; while they are empty "show_window" and "showbankswindow" do
// nothing. Each answers a new window object that shows the hub (the
// parameters window reads param_hub_getparameters, the banks window gets
// "addsomerows" with the list) and sends its clients "free" when it goes.
struct HubWindowHooks {
    void *(*parameters_window_new)(param_hub *hub) = nullptr;
    void *(*banks_window_new)(param_hub *hub) = nullptr;
};
HubWindowHooks &hub_window_hooks();

// The host device's automation state of an index (typed "getparameterstate";
// 0 when it answers no long).
long hub_host_parameter_state(void *device, long index);

// Gathers (flag 0 or 1) and swaps, as the messages do.
void hub_gather(param_hub *hub, bool keep_new_out);
void hub_swap(param_hub *hub);
// A record whose value the hub, not an outside host, keeps.
bool hub_stored(const param_object *r);
// Indexed: automatable with an index.
bool indexed(const param_object *r);
// Adds the save and restore messages to the hub class; frees their state.
void hub_restore_addmethods(class_record *c);
void hub_restore_new(param_hub *hub);
void hub_restore_free(param_hub *hub);
// Sets the notice of a changed blob for the host device when a user changed
// a hub-stored record outside a restore.
void param_hub_blob_check(param_hub *hub, param_object *r);

// The 32-byte record of a change handed to the host's automation output.
struct AutomationRecord {
    double time;
    int32_t index;  // 999999 for a gesture
    float value;
    unsigned char zero[16];
};
static_assert(sizeof(AutomationRecord) == 32, "the host reads 32 bytes");

// The object-side set and the value-modified notice of a record.
void param_hub_parameter_set(param_hub *hub, param_object *r, double value);
void param_hub_value_modified(param_hub *hub, param_object *r);
// Hands the host a record of the record's change (-1: nothing sent).
long param_hub_record_automation(param_hub *hub, param_object *r);
long create_param_automation(param_hub *hub, long index, float value);
// Queues a record for the next tick (once per buffer).
void param_hub_queue(param_hub *hub, param_object *r);
// Records waiting for the next tick.
long hub_queued_count(param_hub *hub);
// The host side's life and its buffers (one entry per record of list).
void hub_host_new(param_hub *hub);
void hub_host_free(param_hub *hub);
void hub_host_addmethods(class_record *c);
void hub_buffers_install(param_hub *hub, const std::vector<param_object *> &list);
void hub_buffers_forget(param_hub *hub, param_object *r);

// The bank list (made on first use; null without a host device of the
// outside host), its dictionary, and the edits (caller: where warnings go).
std::vector<ParamBank> *param_hub_getbanks(param_hub *hub);
dictionary *hub_banks_dictionary(param_hub *hub);
long hub_newbank(param_hub *hub, void *caller, long index, symbol *name, long count, atom *atoms);
long hub_editbank(param_hub *hub, void *caller, long index, symbol *name, long count, atom *atoms);
long hub_deletebank(param_hub *hub, void *caller, long index);
void hub_banks_addmethods(class_record *c);
// A bank (validated) put at its index: it replaces the bank there, or is
// inserted keeping the list dense; refresh: tell the device and the window.
long param_hub_setbank(param_hub *hub, void *caller, const ParamBank *bank, bool refresh);
// The edits as the patcher controller's undoable steps run them: no deferred
// refresh; an open banks window is told the change directly.
long hub_undoable_newbank(param_hub *hub, void *caller, long index, symbol *name, long count, atom *atoms);
long hub_undoable_editbank(param_hub *hub, void *caller, long index, symbol *name, long count, atom *atoms);
long hub_undoable_deletebank(param_hub *hub, void *caller, long index);

// What api_getinfo hands the param.api object.
struct ParamApiInfo {
    void *owner;
    symbol *longname;
    symbol *shortname;
    int32_t type;
    double min;
    double max;
};

// Lookups by parameter name through a patcher's hub (-1 / null without one).
long parameter_api_getinfo(void *patcher, symbol *name, ParamApiInfo *info);
void *parameter_api_boxfromparamname(void *patcher, symbol *name);
long parameter_api_verifyparamname(void *patcher, symbol *name);
long parameter_api_getvalue(void *patcher, symbol *name, long *count, atom **atoms, bool normalised);
long parameter_api_setvalue(void *patcher, symbol *name, void *unused, atom *value);
// Box classification for the mapping overlay: the numeric record of a box
// (Float, Int or Enum, active), its state (0..3), whether it can be mapped,
// and its long name.
param_object *object_parameter_getnumeric(void *context, void *box);
long parameter_map_boxstate(void *context, void *box);
bool parameter_map_isobjectmappable(void *context, void *box, long flag);
symbol *object_parameter_getlongname(void *context, void *box);
void hub_query_addmethods(class_record *c);
// Registers the "param.api" box class (once).
void param_api_classinit();

// Builds the remote and file-reference tables of a table being gathered.
void hub_side_build(param_hub *hub, HubTable &t, bool keep_new_out);
void hub_side_addmethods(class_record *c);

// Hub order: ascending signed order, then longname by unsigned bytes.
bool hub_order_less(const param_object *a, const param_object *b);
// A record the host may automate: a number type, active and visible.
bool automatable(const param_object *r);

}  // namespace kiv::params
