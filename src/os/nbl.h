// The matrix/video engine as the runtime reaches it: a registry of named
// matrices and a method hook. No engine is present in this build, so the
// facade answers "none" unless something (the tests' fake engine) installs
// one.
#pragma once

#include <cstdint>
#include <cstring>

#include "kiv/types.h"

namespace kiv::os::nbl {

struct Engine {
    // The matrix registered under a name, or null.
    void *(*find)(symbol *name);
    // Calls a matrix method: "lock" (arg: the new state, answers the old one),
    // "getinfo" / "setinfo" (arg: an info record), "getdata" (arg: char **).
    void *(*method)(void *matrix, symbol *msg, void *arg);
};

// The engine, or null when none is present.
Engine *engine();
// Installs an engine (null removes it).
void set_engine(Engine *e);

// The engine's matrix information record, read and written at its offsets.
struct Info {
    unsigned char bytes[512] = {};
    template <typename T>
    T get(size_t at) const {
        T v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
    template <typename T>
    void set(size_t at, T v) {
        std::memcpy(bytes + at, &v, sizeof v);
    }
    symbol *type() const { return get<symbol *>(8); }
    void set_type(symbol *s) { set<symbol *>(8, s); }
    int32_t dimcount() const { return get<int32_t>(20); }
    void set_dimcount(int32_t n) { set<int32_t>(20, n); }
    int32_t dim(int i) const { return get<int32_t>(24 + 4 * (size_t)i); }
    void set_dim(int i, int32_t v) { set<int32_t>(24 + 4 * (size_t)i, v); }
    int32_t dimstride(int i) const { return get<int32_t>(152 + 4 * (size_t)i); }
    void set_dimstride(int i, int32_t v) { set<int32_t>(152 + 4 * (size_t)i, v); }
    int32_t planecount() const { return get<int32_t>(280); }
    void set_planecount(int32_t v) { set<int32_t>(280, v); }
};

}  // namespace kiv::os::nbl
