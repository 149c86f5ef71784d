// A stand-in for patchers, for kernel tests of code that asks about an
// object's patcher before the patcher subsystem exists. Its patchers are
// small kernel objects of the class "jpatcher" with a parent patcher and the
// outlets-disabled byte. While a PatcherDouble lives it answers the patcher
// services and puts back what was there when it goes away.
//
//   kiv::test::PatcherDouble patchers;
//   void *top = patchers.make();          // a top-level patcher
//   void *sub = patchers.make(top);       // a subpatcher of it
//   kiv::test::PatcherDouble::place(x, sub);  // x's "#P" is sub
//   ... code under test ...
//   EXPECT_EQ(patchers.errors()[0].patcher, top);
//
// Installed: services().patcher.jpatcher_get_toppatcher (the outermost parent,
// null for what is no patcher of this double), jbox_get_patcher (the "#P" of
// the object's store), jpatcher_error_obtrusive_internal (kept in errors()),
// and the outlets' outlets-disabled byte of a top-level patcher. A patcher
// answers "freelinesconnectedto" (box, 0, inlet or outlet), kept in lines_freed().
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kernel/services.h"

namespace kiv::test {

struct ObtrusiveError {
    void *patcher;
    void *object;
    std::string text;
};

struct LinesFreed {
    void *patcher;
    void *box;
    void *io;  // the inlet or outlet whose cords go
};

class PatcherDouble {
public:
    PatcherDouble();
    ~PatcherDouble();
    PatcherDouble(const PatcherDouble &) = delete;
    PatcherDouble &operator=(const PatcherDouble &) = delete;

    // A new patcher inside parent (a top-level patcher when parent is null).
    // The double frees the patchers it made when it goes.
    void *make(void *parent = nullptr);
    // Puts an object in a patcher: stores the patcher as its "#P" (and, with
    // a box, the box as its "#B").
    static void place(void *object, void *patcher, void *box = nullptr);
    // The patcher's outlets-disabled byte.
    static bool disabled(void *patcher);

    // What the services were asked, oldest first (safe to read from any thread).
    std::vector<ObtrusiveError> errors() const;
    std::vector<LinesFreed> lines_freed() const;

private:
    friend struct PatcherDoubleAccess;
    Services::Patcher saved_;
    unsigned char *(*saved_flag_)(void *);
    PatcherDouble *previous_;
    std::vector<void *> made_;
    mutable std::mutex lock_;
    std::vector<ObtrusiveError> errors_;
    std::vector<LinesFreed> lines_;
};

}  // namespace kiv::test
