// A map from addresses to addresses for tables with an entry per object of a
// big collection (a patcher's boxes by id): (key, value) pairs in one block,
// found by the key's address with linear probing, the block doubled when it is
// three quarters full (a map made or reserved for a known number of entries
// is sized for them, in any number of cells), so an entry costs 16 to 32
// bytes where a kernel hash table costs an entry object and a list element.
// It owns neither keys nor values; its calls take its own lock. Keys are 16-byte aligned addresses
// (symbols, kernel blocks); null is no key.
#pragma once

namespace kiv {

struct ptrmap;

// A map with room for expected entries before it grows (0: a few); null when
// out of memory.
ptrmap *ptrmap_new(long expected = 0);
void ptrmap_free(ptrmap *m);
// The value entered under key, or null.
void *ptrmap_find(ptrmap *m, const void *key);
// Enters value under key, replacing what was there; false when out of memory
// (the map is as it was) or for a null map or key.
bool ptrmap_put(ptrmap *m, const void *key, void *value);
// Takes out the entry under key; when only is given, only if it holds that value.
void ptrmap_remove(ptrmap *m, const void *key, const void *only = nullptr);
// Makes room for more entries beside those entered, so that they go in without
// the map growing step by step (each step holds the old and the new block at
// once); false when out of memory (the map is as it was).
bool ptrmap_reserve(ptrmap *m, long more);

// The same with two values per key in one entry (24 bytes where two maps take
// 32): an entry lives while either value is not null.
struct ptrmap2;

ptrmap2 *ptrmap2_new(long expected = 0);
void ptrmap2_free(ptrmap2 *m);
// Value which (0 or 1) entered under key, or null.
void *ptrmap2_find(ptrmap2 *m, const void *key, int which);
// Sets value which under key (null clears it; the entry goes when both are
// null); false when out of memory (the map is as it was) or for a null map or
// key.
bool ptrmap2_set(ptrmap2 *m, const void *key, int which, void *value);
// Takes out the entry under key, both values.
void ptrmap2_remove(ptrmap2 *m, const void *key);
bool ptrmap2_reserve(ptrmap2 *m, long more);

}  // namespace kiv
