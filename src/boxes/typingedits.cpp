// Typing into a box as one undo step: the box is captured when editing of
// its text begins (its re-creation and its old text), and "entertext" at the
// end retypes it, recording either the replacement of the box (when typing
// made a new object) or just the text change.
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "kiv/jpatcher.h"
#include "kiv/textfield.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

symbol *S(const char *t) { return gensym(t); }

std::string box_text(jbox *b) {
    if (!b || !b->textfield) return {};
    char *tp = nullptr;
    uint32_t size = 0;
    object_method(b->textfield, S("gettextptr"), &tp, &size);
    return tp ? std::string(tp) : std::string();
}

// Appends (or puts in front of the undo list) "entertext" with the text and
// the two rectangles of the box as they are now.
void record_text_and_rects(jpatchercontroller *c, undoable_command *t, bool dolist, jbox *b) {
    const std::string text = box_text(b);
    atom av[3];
    av[0] = controller_ref(c, b);
    atom_setlong(&av[1], 0);
    atom_setsym(&av[2], gensym(text.c_str()));
    invocation *enter = invocation_new(c, S("entertext"), 3, av);
    std::vector<invocation *> rects;
    for (const char *name : {"patching_rect", "presentation_rect"}) {
        rect r = box_rect(b, S(name));
        atom ra[7];
        atom_setsym(&ra[0], S(name));
        atom_setlong(&ra[1], 0);
        ra[2] = controller_ref(c, b);
        atom_setfloat(&ra[3], r.x);
        atom_setfloat(&ra[4], r.y);
        atom_setfloat(&ra[5], r.width);
        atom_setfloat(&ra[6], r.height);
        rects.push_back(invocation_new(c, S("setboxrect"), 7, ra));
    }
    if (dolist) {
        undoable_command_add(t, true, enter);
        for (invocation *i : rects) undoable_command_add(t, true, i);
    } else {
        // Each goes to the front: add in reverse so that the text runs first.
        for (auto it = rects.rbegin(); it != rects.rend(); ++it) undoable_command_add(t, false, *it);
        undoable_command_add(t, false, enter);
    }
}

invocation *remove_step(jpatchercontroller *c, jbox *b) {
    atom av[2];
    atom_setlong(&av[0], 0);
    av[1] = controller_ref(c, b);
    return invocation_new(c, S("removeobjects"), 2, av);
}

void *m_entertext(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 2 || !argv) return edit_result(-1);
    jbox *b = controller_box(c, argv[0]);
    if (!b) return edit_result(-1);
    jpatcher *p = c->patcher;
    const bool replaying = controller_replaying(c);
    const bool fixwidth = atom_getlong(&argv[1]) != 0;
    if (!replaying) jpatcher_newboxes_begin(p);
    if (argc >= 3) {
        const char *text = nullptr;
        if (argv[2].tag == atomtype_sym && argv[2].value.s) text = argv[2].value.s->name;
        else if (argv[2].tag == atomtype_obj && argv[2].value.o && zgetfn(argv[2].value.o, S("getptr")))
            text = static_cast<const char *>(object_method(argv[2].value.o, S("getptr")));
        if (text && zgetfn(b, S("settext"))) object_method(b, S("settext"), text);
    }
    bool begun = false;
    if (!replaying && !c->open) {
        jpatchercontroller_begintransaction_key(c, S("typing"));
        begun = true;
    }
    atom ref = controller_ref(c, b);
    if (zgetfn(b, S("enter"))) object_method(b, S("enter"));
    jbox *now = controller_box(c, ref);
    free_atom_objects(1, &ref);
    if (now && fixwidth && zgetfn(now, S("bfixwidth"))) object_method_typed(now, S("bfixwidth"), 0, nullptr, nullptr);
    if (!replaying && now && c->open) {
        if (jpatcher_newboxes_count(p) > 0) {
            // Retyping made a new object with the old box's id: redo removes
            // the old box and re-creates the new one; undo does the reverse.
            undoable_command_add(c->open, true, remove_step(c, now));
            controller_recordrecreate(c, c->open, true, 16, {now});
            undoable_command_copyundo(c->open, c->savebox);
            undoable_command_add(c->open, false, remove_step(c, now));
        } else {
            record_text_and_rects(c, c->open, true, now);
            undoable_command_copyundo(c->open, c->savetext);
        }
    }
    if (!replaying) {
        if (begun) jpatchercontroller_endtransaction(c);
        jpatcher_newboxes_end(p);
    }
    return edit_result(now ? 0 : -1);
}

}  // namespace

const EditMessage &typing_edit_message() {
    static const EditMessage m{"entertext", &m_entertext};
    return m;
}

}  // namespace kiv

using namespace kiv;

KIV_API long jpatchercontroller_capturebox(void *x, void *box) {
    auto *c = static_cast<jpatchercontroller *>(x);
    jbox *b = c ? controller_box(c, [&] {
        atom a;
        atom_setobj(&a, box);
        return a;
    }()) : nullptr;
    if (!c) return -1;
    if (c->savebox) object_free(c->savebox);
    if (c->savetext) object_free(c->savetext);
    c->savebox = c->savetext = nullptr;
    if (!b) return -1;
    c->savebox = undoable_command_new("savebox");
    c->savetext = undoable_command_new("savetext");
    if (c->savebox) controller_recordrecreate(c, c->savebox, false, 16, {b});
    if (c->savetext) record_text_and_rects(c, c->savetext, false, b);
    return 0;
}

KIV_API long jpatchercontroller_entertext(void *x, void *view, void *box, long fixwidth) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !box) return -1;
    void *before = c->view;
    jpatchercontroller_setpatcherview(c, view);
    atom av[2];
    atom_setobj(&av[0], box);
    atom_setlong(&av[1], fixwidth);
    long r = long(reinterpret_cast<intptr_t>(m_entertext(c, S("entertext"), 2, av)));
    jpatchercontroller_setpatcherview(c, before);
    return r;
}
