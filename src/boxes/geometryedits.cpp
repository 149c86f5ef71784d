// The controller's geometry edits: box rectangles (merged per box inside one
// transaction), alignment, distribution and the stacking order.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "boxes/controlleredits.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherview.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Rectangle edits that are recorded here funnel into setboxrect, which records the old and new
// rectangle and then applies the new one; aligning, distributing and the exported single-box call
// pack the same seven atoms for it. Within one transaction the undo step of a box keeps the first
// rectangle seen and the do step takes the latest. Old state is therefore read before anything
// moves. Stacking commands record their undo as "setzorder" pairs, which m_setzorder plays back.
// While the controller replays, neither setboxrect nor m_stacking records.
symbol *S(const char *t) { return gensym(t); }

// Symbols of the hot paths, interned once.
struct GeometrySymbols {
    symbol *setboxrect = gensym("setboxrect"), *string = gensym("string"), *getptr = gensym("getptr"),
           *empty = gensym(""), *dictionary = gensym("dictionary"), *id = gensym("id"),
           *saveboxrects = gensym("saveboxrects");
};
// Built on the first call, so no gensym runs during static initialisation.
const GeometrySymbols &gs() {
    static const GeometrySymbols s;
    return s;
}

// Takes the attribute name as a symbol or as a string object. Anything else gives the empty symbol
// instead of null, so the result can be compared or used in a key.
symbol *rect_attr(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == gs().string)
        return gensym(static_cast<const char *>(object_method(a.value.o, gs().getptr)));
    return gs().empty;
}

// Finds the box id in either form a recorded step can hold: a plain symbol or a dictionary
// reference. An atom of another kind, such as a box object itself, gives null, and such a step
// gets no merge key.
symbol *ref_id(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag != atomtype_obj || !a.value.o || object_classname(a.value.o) != gs().dictionary) return nullptr;
    symbol *id = nullptr;
    dictionary_getsym(kiv::atom_dictionary(&a), gs().id, &id);
    return id;
}

// The merge key of a rectangle attribute and a box id: one symbol per pair,
// made once (a drag records many steps for the same few pairs).
struct PairHash {
    // The factor makes the order of the pair count, so swapping the two pointers normally gives
    // another hash.
    size_t operator()(const std::pair<symbol *, symbol *> &p) const {
        return std::hash<void *>()(p.first) * 31 + std::hash<void *>()(p.second);
    }
};
symbol *rect_key(symbol *attr, symbol *id) {
    static std::unordered_map<std::pair<symbol *, symbol *>, symbol *, PairHash> keys;
    symbol *&k = keys[{attr, id}];
    // The separator keeps different pairs apart: without it "ab" with "c" and "a" with "bc" would
    // share one key.
    if (!k) k = gensym((std::string(attr->name) + '\x1f' + id->name).c_str());
    return k;
}

// "setboxrect" steps merge per rectangle attribute and box.
symbol *setboxrect_key(invocation *x) {
    // The box reference is the third argument, so a shorter step cannot be keyed.
    if (x->argc < 3 || x->selector != gs().setboxrect) return nullptr;
    symbol *id = ref_id(x->argv[2]);
    return id ? rect_key(rect_attr(x->argv[0]), id) : nullptr;
}
// Two dictionary references are compared as references; in a mixed or symbol case the ids decide.
// Two missing ids do not count as equal, so steps on unidentified boxes stay separate.
long setboxrect_equal(invocation *stored, invocation *added) {
    if (stored->selector != added->selector || stored->argc < 3 || added->argc < 3) return 0;
    if (rect_attr(stored->argv[0]) != rect_attr(added->argv[0])) return 0;
    atom a = stored->argv[2], b = added->argv[2];
    if (a.tag == atomtype_obj && b.tag == atomtype_obj)
        return jpatcher_objectrefs_equal(nullptr, kiv::atom_dictionary(&a),
                                         kiv::atom_dictionary(&b));
    return ref_id(a) && ref_id(a) == ref_id(b);
}

// Records one rectangle in the do or undo list of the controller. It first looks for a step under
// the same key that setboxrect_key produces and updates it in place; only when there is none does
// it build a reference and the seven atoms.
void record_setboxrect(jpatchercontroller *c, bool dolist, long mode, symbol *attr, jbox *b, const rect &r) {
    // A step already recorded for this rectangle of this box: in the do list
    // it takes the new values (as a replacing merge would), in the undo list
    // it stays. No reference is made for a step that is merged away.
    if (c->open && b->id) {
        // Each list has its own merge table, so an undo step is never mistaken for the do step of
        // the same box.
        hashtab *table = dolist ? c->open->domerge : c->open->undomerge;
        void *found = nullptr;
        if (table && hashtab_lookup(table, rect_key(attr, b->id), &found) == KIV_ERR_NONE && found) {
            auto *stored = static_cast<invocation *>(found);
            // The key names the rectangle attribute and the box id together.
            if (stored->selector == gs().setboxrect && stored->argc == 7) {
                // MERGE_REPLACE overwrites in either list, MERGE_REPLACE_IN_DO only in the do
                // list. Dragging a box from x 10 through 20 to 30 thus leaves 10 in the undo step
                // and 30 in the do step.
                const bool replace = (mode & MERGE_REPLACE) || ((mode & MERGE_REPLACE_IN_DO) && dolist);
                if (replace) {
                    // The stored flag is plain 1, without bit 2, so replaying the step sets the
                    // rectangle directly and does not scale the text again.
                    atom_setlong(&stored->argv[1], 1);
                    atom_setfloat(&stored->argv[3], r.x);
                    atom_setfloat(&stored->argv[4], r.y);
                    atom_setfloat(&stored->argv[5], r.width);
                    atom_setfloat(&stored->argv[6], r.height);
                }
                // Returns also when nothing was replaced: the older undo values are the ones to go
                // back to.
                return;
            }
        }
    }
    atom av[7];
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], 1);
    av[2] = controller_ref(c, b);
    atom_setfloat(&av[3], r.x);
    atom_setfloat(&av[4], r.y);
    atom_setfloat(&av[5], r.width);
    atom_setfloat(&av[6], r.height);
    controller_record_merge(c, dolist, mode, gs().setboxrect, 7, av, &setboxrect_equal, &setboxrect_key);
}

// Arguments are attribute, flags, box, x, y, width, height. Flag 1 records the undo step in a
// transaction opened here, flag 2 applies the rectangle with text scaling. Gives -1, with nothing
// changed, when arguments are short or the box is not found.
long setboxrect(jpatchercontroller *c, long argc, atom *argv) {
    if (!c || argc < 7 || !argv) return -1;
    symbol *attr = rect_attr(argv[0]);
    long flags = long(atom_getlong(&argv[1]));
    jbox *b = controller_box(c, argv[2]);
    if (!b) return -1;
    rect r{atom_getfloat(&argv[3]), atom_getfloat(&argv[4]), atom_getfloat(&argv[5]), atom_getfloat(&argv[6])};
    const bool replaying = controller_replaying(c);
    bool begun = false;
    // A replayed step must not be recorded again. It selects the box in the view instead, except
    // while the controller is restoring.
    if (replaying) {
        if (c->view && object_is_valid(c->view) && !controller_restoring(c)) patcherview_selectbox(c->view, b);
    } else {
        if (flags & 1) {
            jpatchercontroller_begintransaction_key(c, gs().setboxrect);
            begun = true;
            // Must come before the rectangle is applied below, since box_rect reads the box's
            // present value.
            record_setboxrect(c, false, MERGE_REPLACE_IN_DO, attr, b, box_rect(b, attr));
        }
        // The do step is recorded without flag 1 too, but then no transaction is opened here.
        record_setboxrect(c, true, MERGE_REPLACE, attr, b, r);
    }
    if (flags & 2) {
        jbox_setrect_textscaled(b, attr, &r);
    } else {
        atom v[4];
        atom_setfloat(&v[0], r.x);
        atom_setfloat(&v[1], r.y);
        atom_setfloat(&v[2], r.width);
        atom_setfloat(&v[3], r.height);
        object_attr_setvalueof(b, attr, 4, v);
    }
    // Closed only when opened above, so begin and end stay paired for callers that hold a
    // transaction of their own.
    if (begun) jpatchercontroller_endtransaction(c);
    return 0;
}

// Flag 1 is set, so each call records undo as well as do. The align and distribute methods wrap
// their calls in one outer transaction.
void set_rect(jpatchercontroller *c, jbox *b, symbol *attr, const rect &r) {
    atom av[7];
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], 1);
    atom_setobj(&av[2], b);
    atom_setfloat(&av[3], r.x);
    atom_setfloat(&av[4], r.y);
    atom_setfloat(&av[5], r.width);
    atom_setfloat(&av[6], r.height);
    setboxrect(c, 7, av);
}

// Parallel lists: rects[i] is the rectangle of boxes[i]. It is a snapshot, so moving one box does
// not disturb the values computed for the next.
struct Rects {
    std::vector<jbox *> boxes;
    std::vector<rect> rects;
};
Rects rects_of(jpatchercontroller *c, symbol *attr, long argc, atom *argv) {
    Rects out;
    out.boxes = controller_boxes(c, argc, argv);
    for (jbox *b : out.boxes) out.rects.push_back(box_rect(b, attr));
    return out;
}

// Lists each box's id followed by the id of the next box in the patcher's list, empty when there
// is none. With the list A, B, C and the boxes A and C the result is A, B, C, "". This is the
// argument form m_setzorder reads.
std::vector<atom> order_pairs(jpatcher *p, const std::vector<jbox *> &boxes) {
    std::vector<void *> order = list_items(p->boxes);
    std::vector<atom> out;
    for (jbox *b : boxes) {
        auto it = std::find(order.begin(), order.end(), static_cast<void *>(b));
        jbox *front = it != order.end() && it + 1 != order.end() ? as_box(*(it + 1)) : nullptr;
        atom a, f;
        atom_setsym(&a, b->id ? b->id : S(""));
        atom_setsym(&f, front && front->id ? front->id : S(""));
        out.push_back(a);
        out.push_back(f);
    }
    return out;
}


}  // namespace

// Gives a zero rectangle when the attribute cannot be read or has fewer than four values; callers
// get no other sign of the failure.
rect box_rect(jbox *b, symbol *attr) {
    rect r{};
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(b, attr, &n, &av) == KIV_ERR_NONE && n >= 4 && av)
        r = rect{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
    // The pointer went in as null, so memory found here came from the call. It is freed even when
    // the values were not usable.
    if (av) sysmem_freeptr(av);
    return r;
}

void *m_setboxrect(jpatchercontroller *c, symbol *, long argc, atom *argv) { return edit_result(setboxrect(c, argc, argv)); }

// Only the shape of the message is checked: a symbol, two numbers and at least one box. The move
// itself is left to the patcher, and its outcome does not affect the result.
void *m_moveboxes(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 4 || argv[0].tag != atomtype_sym || (argv[1].tag != atomtype_float && argv[1].tag != atomtype_long) ||
        (argv[2].tag != atomtype_float && argv[2].tag != atomtype_long))
        return edit_result(-1);
    object_method_typed(c->patcher, S("moveboxes"), argc, argv, nullptr);
    return edit_result(0);
}

void *m_sizeboxes(jpatchercontroller *, symbol *, long, atom *) { return edit_result(-1); }

// Takes no direction: it is inferred from how the top-left corners are spread. Fewer than two
// boxes is not an error, just nothing to do, and opens no transaction.
void *m_alignboxes(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 3) return edit_result(0);
    symbol *attr = rect_attr(argv[0]);
    Rects r = rects_of(c, attr, argc - 1, argv + 1);
    if (r.boxes.size() < 2) return edit_result(0);
    jpatchercontroller_begintransaction_command(c, S("lineup"));
    double minx = r.rects[0].x, maxx = minx, miny = r.rects[0].y, maxy = miny;
    for (const rect &q : r.rects) {
        minx = std::min(minx, q.x);
        maxx = std::max(maxx, q.x);
        miny = std::min(miny, q.y);
        maxy = std::max(maxy, q.y);
    }
    // Corners at (10, 50) and (110, 54) spread 100 across and 4 down, so they form a row and get a
    // common y. An equal spread counts as a column.
    const bool row = maxx - minx > maxy - miny;
    double target = 0;
    // The leftmost box of a row, or the topmost of a column, sets the line; on a tie the first in
    // argument order wins. Exact comparison works because the minimum was copied from one of these
    // rectangles.
    for (const rect &q : r.rects)
        if ((row && q.x == minx) || (!row && q.y == miny)) {
            target = row ? q.y : q.x;
            break;
        }
    for (size_t i = 0; i < r.boxes.size(); i++) {
        rect q = r.rects[i];
        (row ? q.y : q.x) = target;
        set_rect(c, r.boxes[i], attr, q);
    }
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

// Aligns to the edges or the centre of the rectangle enclosing all the boxes, not to one chosen
// box. Arguments are the attribute, the mode and then the boxes.
void *m_alignboxes_specific(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 4) return edit_result(0);
    symbol *attr = rect_attr(argv[0]);
    symbol *mode = atom_getsym(&argv[1]);
    Rects r = rects_of(c, attr, argc - 2, argv + 2);
    if (r.boxes.size() < 2) return edit_result(0);
    static const char *modes[] = {"align_left", "align_center", "align_right", "align_top", "align_middle",
                                  "align_bottom"};
    // The index into modes is the case number of the switch below, so the two must keep the same
    // order.
    int m = -1;
    for (int i = 0; i < 6; i++)
        if (mode == S(modes[i])) m = i;
    // Another mode has no defined coordinate: nothing moves and nothing is recorded.
    if (m < 0) return edit_result(0);
    jpatchercontroller_begintransaction_menucommand(c, S("alignmenu"), mode);
    double left = r.rects[0].x, right = left + r.rects[0].width, top = r.rects[0].y, bottom = top + r.rects[0].height;
    for (const rect &q : r.rects) {
        left = std::min(left, q.x);
        right = std::max(right, q.x + q.width);
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y + q.height);
    }
    for (size_t i = 0; i < r.boxes.size(); i++) {
        rect q = r.rects[i];
        switch (m) {
            case 0: q.x = left; break;
            // With edges at 0 and 200 the centre is 100, and a box 40 wide goes to x 80.
            case 1: q.x = (left + right) / 2 - q.width / 2; break;
            case 2: q.x = right - q.width; break;
            case 3: q.y = top; break;
            case 4: q.y = (top + bottom) / 2 - q.height / 2; break;
            default: q.y = bottom - q.height; break;
        }
        set_rect(c, r.boxes[i], attr, q);
    }
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

// Spreads the boxes with equal gaps between their edges, not between their centres. At least three
// are needed, since the first one stays where it is.
void *m_distribute(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 5) return edit_result(0);
    symbol *attr = rect_attr(argv[0]);
    symbol *mode = atom_getsym(&argv[1]);
    Rects r = rects_of(c, attr, argc - 2, argv + 2);
    const size_t n = r.boxes.size();
    if (n < 3) return edit_result(0);
    jpatchercontroller_begintransaction_menucommand(c, S("distributemenu"), mode);
    double left = r.rects[0].x, right = left + r.rects[0].width, top = r.rects[0].y, bottom = top + r.rects[0].height;
    double sumw = 0, sumh = 0;
    for (const rect &q : r.rects) {
        left = std::min(left, q.x);
        right = std::max(right, q.x + q.width);
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y + q.height);
        sumw += q.width;
        sumh += q.height;
    }
    const bool horizontal = mode == S("distribute_horizontally");
    const bool vertical = mode == S("distribute_vertically");
    // The free space is shared among n - 1 gaps. Widths 20, 30 and 50 spanning 0 to 200 leave 100,
    // so each gap is 50 and the boxes start at 0, 70 and 150.
    double gap = horizontal ? (right - left - sumw) / double(n - 1) : vertical ? (bottom - top - sumh) / double(n - 1) : 0;
    // Overlapping boxes would give a negative gap. They are laid edge to edge instead and may then
    // reach past the former far edge.
    if (gap < 0) gap = 0;
    // Indices are sorted rather than the boxes, which keeps r.boxes and r.rects matched.
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; i++) idx[i] = i;
    if (horizontal || vertical)
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
            return horizontal ? r.rects[a].x < r.rects[b].x : r.rects[a].y < r.rects[b].y;
        });
    rect prev = r.rects[idx[0]];
    for (size_t k = 1; k < n; k++) {
        rect q = r.rects[idx[k]];
        if (horizontal)
            q.x = prev.x + prev.width + gap;
        else
            q.y = prev.y + prev.height + gap;
        set_rect(c, r.boxes[idx[k]], attr, q);
        // The next box is measured from the new position of this one, not from the snapshot.
        prev = q;
    }
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

// Arguments are pairs of a box and the id of the box that belongs directly in front of it; an
// empty id means frontmost. Placing one box can break a pair handled earlier, so passes repeat
// until one changes nothing.
void *m_setzorder(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc % 2 != 0) return edit_result(-1);
    const long pairs = argc / 2;
    // Contradictory pairs never settle: stop after one pass more than there are pairs.
    for (long pass = 0; pass <= pairs; pass++) {
        bool changed = false;
        for (long i = 0; i + 1 < argc; i += 2) {
            jbox *b = controller_box(c, argv[i]);
            // A box that can no longer be found is skipped, and the other pairs are still applied.
            if (!b) continue;
            symbol *fid = argv[i + 1].tag == atomtype_sym ? argv[i + 1].value.s : nullptr;
            jbox *front = fid && fid->name[0] ? jpatcher_getboxbyid(c->patcher, fid) : nullptr;
            // Read anew for each pair, because the previous pair may have moved a box.
            std::vector<void *> order = list_items(c->patcher->boxes);
            auto it = std::find(order.begin(), order.end(), static_cast<void *>(b));
            jbox *next = it != order.end() && it + 1 != order.end() ? as_box(*(it + 1)) : nullptr;
            // Also true when both are null: the box is already last in the list and should be.
            if (next == front) continue;
            if (front)
                object_method(b, S("orderbefore"), front);
            else
                object_method_typed(c->patcher, S("bringtofront"), 1, &argv[i], nullptr);
            changed = true;
        }
        if (!changed) return edit_result(0);
    }
    object_error(nullptr, "setzorder: the stacking order does not settle");
    return edit_result(-1);
}

// One method serves six messages; the message name s chooses the command and is also what gets
// recorded and sent on to the patcher.
void *m_stacking(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || !s) return edit_result(-1);
    static const std::pair<const char *, const char *> commands[] = {
        {"bringtofront", "bfront"},   {"sendtoback", "back"},     {"bringforward", "forward"},
        {"sendbackward", "backward"}, {"includebg", "includebg"}, {"excludebg", "excludebg"}};
    const char *command = "";
    for (auto &[m, cmd] : commands)
        if (s == S(m)) command = cmd;
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    const bool replaying = controller_replaying(c);
    std::vector<atom> refs = box_refs(c, boxes);
    if (!replaying) {
        jpatchercontroller_begintransaction_command(c, S(command));
        // Taken before the patcher restacks anything, since these pairs are what undo returns to.
        std::vector<atom> pairs = order_pairs(c->patcher, boxes);
        controller_record(c, false, S("setzorder"), long(pairs.size()), pairs.data());
        // These two messages also affect the "background" attribute, which the stacking pairs do
        // not hold, so its values are recorded for undo as well.
        if (s == S("includebg") || s == S("excludebg")) {
            std::vector<atom> b(boxes.size());
            for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&b[i], boxes[i]);
            jpatchercontroller_recordattr(c, 0, long(b.size()), b.data(), S("background"));
        }
        std::vector<atom> copy;
        // The do step gets references of its own, as those in refs are released at the end.
        for (jbox *b : boxes) copy.push_back(controller_ref(c, b));
        controller_record(c, true, s, long(copy.size()), copy.data());
    }
    object_method_typed(c->patcher, s, long(refs.size()), refs.data(), nullptr);
    free_atom_objects(long(refs.size()), refs.data());
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

}  // namespace kiv

using namespace kiv;

// Records the present rectangles without changing them. Only the open transaction's own do list
// selects the do side; another list, or null, means undo. Without an open transaction it gives -1.
KIV_API long jpatchercontroller_recordrects(void *x, void *list, symbol *attr, long count, atom *boxes) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->open) return -1;
    const bool dolist = list && list == c->open->dolist;
    for (jbox *b : controller_boxes(c, count, boxes))
        record_setboxrect(c, dolist, MERGE_REPLACE_IN_DO, attr, b, box_rect(b, attr));
    return 0;
}

KIV_API long jpatchercontroller_saveboxrects(void *x, symbol *attr, long count, atom *boxes) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c) return -1;
    // The transaction has to be open first, because jpatchercontroller_recordrects refuses to work
    // without one. The null list passed to it selects the undo side.
    jpatchercontroller_begintransaction_key(c, gensym("saveboxrects"));
    jpatchercontroller_recordrects(c, nullptr, attr, count, boxes);
    return jpatchercontroller_endtransaction(c);
}

// Passes the flags through unchanged, so 3 both records the undo step and scales the text, while 0
// still records the do step.
KIV_API long jpatchercontroller_do_setboxrect(void *x, void *box, long flags, symbol *attr, const rect *r) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !box || !r) return -1;
    atom av[7];
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], flags);
    atom_setobj(&av[2], box);
    atom_setfloat(&av[3], r->x);
    atom_setfloat(&av[4], r->y);
    atom_setfloat(&av[5], r->width);
    atom_setfloat(&av[6], r->height);
    return setboxrect(c, 7, av);
}

// Sends the patcher the message form m_moveboxes accepts: attribute, dx, dy, then the boxes. No
// step is recorded here.
KIV_API long jpatchercontroller_do_moveboxes(void *x, long count, atom *boxes, symbol *attr, double dx, double dy) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !attr) return -1;
    std::vector<atom> av(size_t(count) + 3);
    atom_setsym(&av[0], attr);
    atom_setfloat(&av[1], dx);
    atom_setfloat(&av[2], dy);
    for (long i = 0; i < count; i++) av[size_t(i) + 3] = boxes[i];
    object_method_typed(c->patcher, gensym("moveboxes"), long(av.size()), av.data(), nullptr);
    return 0;
}
