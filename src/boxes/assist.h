// Assistance texts of a box's inlets and outlets: what the canvas shows when
// the pointer rests on one, and whether an inlet is cold. The text comes from
// the object's own `assist` and `inletinfo` methods when it has them, else a
// default built from the box's description, scripting name, inlet labels,
// outlet types and the messages its class accepts.
#pragma once

#include <cstddef>

#include "kiv/jbox.h"

namespace kiv {

// Kinds of iolet asked about.
enum : long { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

// The room an object's own `assist` method may fill: such methods are given
// no size and assume a buffer of at least this many bytes.
constexpr size_t k_assist_object_room = 512;

// The assistance text of inlet or outlet `index` (from 0) of b into buf (size
// bytes, always terminated when size > 0). For inlets *cold gets the cold
// flag (0 when the object says nothing); cold may be null. object answers for
// the box (null: the box's object, or the box itself).
void box_assist(jbox *b, long kind, long index, char *buf, size_t size, char *cold, void *object = nullptr);

// "description (varname): ", "description: " or "" into buf.
void box_assist_prefix(jbox *b, char *buf, size_t size);

// The text built from the box alone (no `assist` method asked).
void box_assist_default(jbox *b, long kind, long index, char *buf, size_t size);

}  // namespace kiv
