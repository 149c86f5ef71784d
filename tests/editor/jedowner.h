// An owner class for text windows: answers the syntax it is told, saves the
// text itself when asked to, and records what the window tells it.
#pragma once

#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace kiv::test {

struct JedOwnerState {
    symbol *syntax = nullptr;     // the getsyntax answer (null: none)
    long edsave_answer = 0;       // 0: let the window write the file
    std::string saved_text;       // the text edsave received
    std::vector<std::string> calls;  // "eddidsave name", "edclose text"
    std::string status;           // the geterrorstatus answer
};

struct JedOwner {
    object_header header;
    JedOwnerState *state;
};

// A new owner object (freed with object_free) sharing the given state.
JedOwner *jed_owner_new(JedOwnerState *state);

}  // namespace kiv::test
