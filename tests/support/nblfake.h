// A fake matrix engine for tests: named four-byte-cell matrices answering
// "lock", "getinfo", "setinfo" and "getdata" through the engine facade.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kiv/symbol.h"
#include "os/nbl.h"

namespace kiv::test {

struct FakeMatrix {
    std::string type = "char";
    int planes = 4;
    int w = 0, h = 0;
    std::vector<unsigned char> data;  // rows of w cells of `planes` bytes
    long locked = 0;
    int lock_calls = 0;
    // Cells lie row by row: with w = 4 and four planes, cell(1, 2) starts at byte (2 * 4 + 1) * 4
    // = 36. There is no range check, so x and y must lie inside the matrix.
    unsigned char *cell(int x, int y) { return &data[((size_t)y * w + x) * planes]; }
};

class FakeNbl {
public:
    FakeNbl() {
        self() = this;
        // The engine takes plain function pointers, so the lambda cannot capture and reaches the
        // fake through self(). The address handed out stays good while other matrices are added,
        // since map nodes do not move.
        engine_.find = [](symbol *name) -> void * {
            auto it = self()->matrices.find(name->name);
            return it == self()->matrices.end() ? nullptr : &it->second;
        };
        engine_.method = [](void *mp, symbol *msg, void *arg) -> void * {
            auto *m = (FakeMatrix *)mp;
            std::string s = msg->name;
            if (s == "lock") {
                ++m->lock_calls;
                // Answers the previous lock value, so a caller can put it back with a second
                // "lock"; that call counts in lock_calls too.
                long was = m->locked;
                m->locked = (long)(intptr_t)arg;
                return (void *)(intptr_t)was;
            }
            auto *info = (os::nbl::Info *)arg;
            if (s == "getinfo") {
                *info = os::nbl::Info{};
                info->set_type(gensym(m->type.c_str()));
                info->set_dimcount(2);
                info->set_dim(0, m->w);
                info->set_dim(1, m->h);
                info->set_dimstride(0, m->planes);
                info->set_dimstride(1, m->w * m->planes);
                info->set_planecount(m->planes);
            } else if (s == "setinfo") {
                // Takes over type and size but keeps the plane count given to add(). The cells are
                // reallocated and zeroed, so data pointers fetched earlier are no longer valid.
                m->type = info->type()->name;
                m->w = info->dim(0);
                m->h = info->dim(1);
                m->data.assign((size_t)m->w * m->h * m->planes, 0);
            } else if (s == "getdata") {
                *(char **)arg = m->data.empty() ? nullptr : (char *)m->data.data();
            }
            return nullptr;
        };
        os::nbl::set_engine(&engine_);
    }
    ~FakeNbl() {
        // Detaches the engine before engine_ goes away. Nothing earlier is put back, so use one
        // fake at a time.
        os::nbl::set_engine(nullptr);
        self() = nullptr;
    }
    FakeMatrix &add(const std::string &name, int w, int h, int planes = 4) {
        FakeMatrix &m = matrices[name];
        m.w = w;
        m.h = h;
        m.planes = planes;
        m.data.assign((size_t)w * h * planes, 0);
        return m;
    }
    std::map<std::string, FakeMatrix> matrices;

private:
    static FakeNbl *&self() {
        static FakeNbl *p = nullptr;
        return p;
    }
    os::nbl::Engine engine_{};
};

}  // namespace kiv::test
