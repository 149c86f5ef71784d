// Helpers for the snapshot tests: a temporary Documents folder (so new
// snapshot files go to Documents/<app>/Snapshots inside it), a small owner
// that answers the snapshot protocol with one value, and a stand-in
// parameter hub that a real patcher takes its values from.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/kiv.h"
#include "kiv/snapshot.h"
#include "support/tempfolder.h"

namespace kiv::test::snap {

inline symbol *S(const char *t) { return gensym(t); }

// An owner of a snapshot list: its payload is {"value": value}.
struct Owner {
    object_header header;
    void *obex;
    double value;
    long applies;       // applysnapshotpayload calls
    long payloads;      // createsnapshotpayload calls
    long cansnapshot;   // what cansnapshot answers
    long reenter;       // applysnapshotpayload sends restore to itself when set
    symbol *name;       // origin and default snapshot name
    long notices;       // snapshotlistchanged notifications seen by the watcher
};

// A new owner with its list set up (types "patcher" and "list").
Owner *owner_new(const char *name = "MyPatch", dictionary *saved = nullptr);
void owner_free(Owner *o);
snapshotlist *list_of(void *owner);

// Messages sent by name, as a patcher or the sidebar sends them.
void send(void *owner, const char *msg, const std::string &args = "");
long ask(void *owner, const char *msg, long arg = 0, bool witharg = false);
std::string name_at(void *owner, long index);

// Counts "snapshotlistchanged" sent from an object while it lives.
struct Watcher {
    explicit Watcher(void *sender);
    ~Watcher();
    long count() const;
    void *self;
};

// A stand-in hub: "hasparameters" 1, values copied in and out.
void *hub_new(void *patcher, double value);
double hub_value(void *hub);
void hub_set(void *hub, double value);

// The temporary Documents folder; its Snapshots folder; the folder's files.
struct Docs {
    Docs();
    ~Docs();
    std::string snapshots() const;
    TempFolder paths;
    std::string root;
    std::string saved;
};

std::string read_text(const std::string &file);
void write_text(const std::string &file, const std::string &text);
bool exists(const std::string &file);
std::vector<std::string> keys_of(dictionary *d);
dictionary *read_json(const std::string &file);

}  // namespace kiv::test::snap
