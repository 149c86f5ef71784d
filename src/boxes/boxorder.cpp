// The stacking order of a patcher's boxes: the box list, drawn first to last,
// with the background boxes at its front. A move asked for while the list is
// being walked is done later, from the main queue, so a walk never sees its
// list reordered under it.
#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "patcher/symbols.h"

namespace kiv {

// Counts by walking the whole list rather than stopping at the first foreground box. While the
// background boxes are at the front, the count is also the index of the first foreground box, and
// the moves below rely on that.
long patcher_bgcount(jpatcher *p) {
    if (!p || !p->boxes) return 0;
    long n = linklist_getsize(p->boxes), count = 0;
    for (long i = 0; i < n; i++) {
        jbox *b = as_box(linklist_getindex(p->boxes, i));
        if (b && b->background) count++;
    }
    return count;
}

namespace {

enum class Move { toback, tofront, backward, forward };

// Declared ahead because move_later and move_now call each other.
long move_now(jbox *b, Move m);

// The deferred form of a move, run from the main queue with the box as its target.
void move_later(void *target, symbol *s, short, atom *) {
    // Only the box and the name of the move are carried over. The index and the background count
    // are worked out afresh when the move runs, since the list may have changed since. If it is
    // being walked again by then, move_now defers once more.
    jbox *b = as_box(target);
    if (!b || !s) return;
    const PatcherSymbols &ps = psym();
    if (s == ps.sendtoback) move_now(b, Move::toback);
    else if (s == ps.bringtofront) move_now(b, Move::tofront);
    else if (s == gensym("sendbackward")) move_now(b, Move::backward);
    else move_now(b, Move::forward);
}

// Must agree with the chain in move_later: a name that chain does not test for is taken as a
// forward move.
symbol *move_name(Move m) {
    switch (m) {
    case Move::toback: return psym().sendtoback;
    case Move::tofront: return psym().bringtofront;
    case Move::backward: return gensym("sendbackward");
    default: return gensym("bringforward");
    }
}

long move_now(jbox *b, Move m) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return -1;
    long index = linklist_objptr2index(p->boxes, b);
    // Checked before the deferral, so a box that is not in the list fails at once with -1 instead
    // of being queued.
    if (index < 0) return -1;
    if (linklist_isiterating(p->boxes)) {
        defer_low(b, as_method(&move_later), move_name(m), 0, nullptr);
        // Zero here means the move was accepted, not that it has happened. The zorder message is
        // sent when the deferred move runs.
        return 0;
    }
    long result = 0;
    switch (m) {
    case Move::toback: {
        linklist_chuckindex(p->boxes, index);
        // A background box goes to the very front of the list. Any other box goes just after the
        // background boxes: with two of them, to index 2.
        linklist_insertindex(p->boxes, b, b->background ? 0 : patcher_bgcount(p));
        break;
    }
    case Move::tofront: {
        linklist_chuckindex(p->boxes, index);
        // The box is already out of the list, so the count covers only the other background boxes.
        // With three in all it is 2, which puts this one last among them.
        if (b->background)
            linklist_insertindex(p->boxes, b, patcher_bgcount(p));
        else
            linklist_append(p->boxes, b);
        break;
    }
    case Move::forward: {
        // The last index the box may hold within its own group. With 2 background boxes among 5,
        // that is 1 for a background box and 4 for another.
        long last = b->background ? patcher_bgcount(p) - 1 : linklist_getsize(p->boxes) - 1;
        if (index < last) linklist_swap(p->boxes, index, index + 1);
        break;
    }
    case Move::backward: {
        // Leaves through result, yet the zorder message below is still sent.
        if (index == 0) {
            result = -1;
            break;
        }
        // A foreground box at the index equal to the count is the first of its group, and swapping
        // it would put it under a background box. It stays where it is and the result is still 0.
        if (b->background || index > patcher_bgcount(p)) linklist_swap(p->boxes, index, index - 1);
        break;
    }
    }
    box_tell(b, psym().zorder);
    return result;
}

}  // namespace

long box_sendtoback(jbox *b) { return move_now(b, Move::toback); }
long box_bringtofront(jbox *b) { return move_now(b, Move::tofront); }
long box_sendbackward(jbox *b) { return move_now(b, Move::backward); }
long box_bringforward(jbox *b) { return move_now(b, Move::forward); }

long box_canmoveforward(jbox *b) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return 0;
    long index = linklist_objptr2index(p->boxes, b);
    if (index < 0) return 0;
    // The same limit as the forward case of move_now, so the answer matches what that move would
    // do.
    long last = b->background ? patcher_bgcount(p) - 1 : linklist_getsize(p->boxes) - 1;
    return index < last;
}

long box_canmovebackward(jbox *b) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return 0;
    long index = linklist_objptr2index(p->boxes, b);
    // An index of -1, for a box not in the list, fails the first test. With 2 background boxes, a
    // foreground box at index 2 cannot move back but one at 3 can.
    return index > 0 && (b->background || index > patcher_bgcount(p));
}

long box_orderbefore(jbox *b, jbox *other) {
    // Before nothing means the end of the order, within the box's own group.
    if (!other) return box_bringtofront(b);
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes || other->patcher != b->patcher) return -1;
    if (linklist_objptr2index(p->boxes, b) < 0 || linklist_objptr2index(p->boxes, other) < 0) return -1;
    // Placing a box before itself moves nothing but still counts as success and sends zorder.
    if (b != other && !linklist_movebeforeobjptr(p->boxes, b, other)) return -1;
    box_tell(b, psym().zorder);
    return 0;
}

long box_orderafter(jbox *b, jbox *other) {
    // After nothing means the start of the box's own group.
    if (!other) return box_sendtoback(b);
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes || other->patcher != b->patcher) return -1;
    if (linklist_objptr2index(p->boxes, b) < 0 || linklist_objptr2index(p->boxes, other) < 0) return -1;
    if (b != other && !linklist_moveafterobjptr(p->boxes, b, other)) return -1;
    box_tell(b, psym().zorder);
    return 0;
}

long box_orderdecrement(jbox *b) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return -1;
    void *prev = nullptr;
    // The null test matters: passed on as the other box, a null would send this one to the front
    // of the stack instead of failing.
    if (linklist_prev(p->boxes, b, &prev) != KIV_ERR_NONE || !prev) return -1;
    return box_orderbefore(b, static_cast<jbox *>(prev));
}

long box_orderincrement(jbox *b) {
    jpatcher *p = box_patcher(b);
    if (!p || !p->boxes) return -1;
    void *next = nullptr;
    // As in box_orderdecrement, a null neighbour must not reach box_orderafter, which would take
    // it as a request to send the box to the back.
    if (linklist_next(p->boxes, b, &next) != KIV_ERR_NONE || !next) return -1;
    return box_orderafter(b, static_cast<jbox *>(next));
}

}  // namespace kiv
