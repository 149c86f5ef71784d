// The inside of a mappings record: per source the mappings in the order they
// were added, found by parameter and by key, and the one-entry key cache.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "parameters/mapping.h"

namespace kiv::params {

// The mappings one key drives.
struct KeyEntry {
    std::vector<parameter_mapping *> maps;
};

struct SourceMaps {
    symbol *source = nullptr;
    std::vector<parameter_mapping *> order;  // owned
    std::unordered_map<symbol *, parameter_mapping *> byparam;
    std::unordered_map<symbol *, std::unique_ptr<KeyEntry>> keys;
};

// The last key found: never changed once made, so that two threads that
// dispatch at once (each holding the read lock) never pair one event's key
// with another's entry. A replaced triple is kept until the next change
// under the write lock, when no reader can still hold it.
struct Cache {
    symbol *source;
    symbol *key;
    KeyEntry *entry;
};


struct MapState {
    std::vector<std::unique_ptr<SourceMaps>> sources;
    std::shared_mutex lock;
    void *qelem = nullptr;
    // Switched on the main thread, read by MIDI dispatch on the scheduler's.
    std::atomic<bool> learning{false};
    std::atomic<symbol *> learn_source{nullptr};
    std::atomic<Cache *> cache{nullptr};
    std::mutex retired_lock;
    std::vector<Cache *> retired;
    // Feedback to the controllers: parameter name -> its outgoing object.
    std::mutex feedback_lock;
    std::unordered_map<symbol *, void *> feedback;

    // Either under the read lock (set) or the write lock (clear).
    void cache_set(symbol *source, symbol *key, KeyEntry *entry);
    void cache_clear();
    ~MapState();
};

struct pmap_record {
    object_header header;
    void *owner;
    MapState *st;
};

// The key's entry (cache first); under the read lock.
KeyEntry *pmap_key_lookup(pmap_record *x, symbol *source, symbol *key);

}  // namespace kiv::params
