// The controller's clipboard commands. Copy writes the boxes and the cords
// between them as patcher content to the clipboard (as JSON, or compressed);
// paste reads it back as new boxes shifted by the controller's paste offset,
// which each paste moves on by 15; duplicate pastes a copy 15 right of and
// below the boxes without touching the clipboard; cut copies and deletes.
// Each runs as one transaction whose steps are the boxes made or removed.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <unordered_map>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "graphics/styles.h"
#include "kernel/kernel.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/prototypes.h"
#include "kiv/searchpath.h"
#include "kiv/textfield.h"
#include "kiv/transforms.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The patcher's own styles that the boxes use, as the patcher file writes
// them, so that a paste elsewhere draws the boxes the same.
void write_used_styles(jpatcher *p, const std::vector<jbox *> &boxes, dictionary *d) {
    long n = 0;
    symbol **names = nullptr;
    style_getnamelist(p, &n, &names);
    const std::set<symbol *> own(names, names + (n > 0 ? n : 0));
    if (names) sysmem_freeptr(names);
    std::vector<symbol *> used;
    for (jbox *b : boxes) {
        symbol *st = object_attr_getsym(b, S("style"));
        if (st && st->name[0] && own.count(st) && std::find(used.begin(), used.end(), st) == used.end())
            used.push_back(st);
    }
    if (used.empty()) return;
    atomarray *arr = atomarray_new(0, nullptr);
    for (symbol *name : used) {
        style_record *s = style_lookup(p, name);
        dictionary *sd = s && arr ? dictionary_new() : nullptr;
        if (!sd) continue;
        style_todictionary(s, sd);
        atom a;
        atom_setobj(&a, sd);
        atomarray_appendatom(arr, &a);
    }
    if (arr) dictionary_appendatomarray(d, S("styles"), arr);
}

// The boxes and the cords whose both ends are among them, in the file form,
// with the groups held wholly among them and the styles they use.
dictionary *copy_boxes(jpatchercontroller *c, const std::vector<jbox *> &boxes) {
    jpatcher *p = c->patcher;
    dictionary *d = dictionary_new();
    std::vector<atom> av;
    for (jbox *b : boxes) {
        atom a;
        atom_setobj(&a, b);
        av.push_back(a);
    }
    jpatcher_box_pushtemp(p);
    jpatcher_box_marktemp(p, long(av.size()), av.data());
    jpatcher_writeboxes(p, d, 1);
    const std::set<void *> among(boxes.begin(), boxes.end());
    std::vector<jpatchline *> marked;
    for (void *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
        if (among.count(jpatchline_get_box1(l)) && among.count(jpatchline_get_box2(l))) {
            static_cast<jpatchline *>(l)->mark = 1;
            marked.push_back(static_cast<jpatchline *>(l));
        }
    }
    jpatcher_writelines(p, d, 1);
    for (jpatchline *l : marked) l->mark = 0;
    jpatcher_box_poptemp(p);
    jboxgroup_writecontained(c->view, d, long(av.size()), av.data());
    write_used_styles(p, boxes, d);
    jpatcher_dictionary_appendversion(d);
    if (p->classnamespace) dictionary_appendsym(d, S("classnamespace"), p->classnamespace);
    return d;
}

// The pasted entries of the boxes just made from `content`, one per box in
// the order they were made, brought up to each box's state (its id and its
// place) and taken out of `content`: the record of the paste keeps them
// instead of writing every box again. A box whose entry cannot be matched
// (another count, another class, a subpatcher made from its own entry) is
// left out and written as usual.
std::unordered_map<jbox *, dictionary *> pasted_entries(dictionary *content, const std::vector<jbox *> &boxes) {
    std::unordered_map<jbox *, dictionary *> out;
    void *arr = nullptr;
    if (dictionary_getatomarray(content, S("boxes"), &arr) != KIV_ERR_NONE || !arr) return out;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arr), &n, &av);
    std::vector<dictionary *> wraps;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && av[i].value.o && object_classname(av[i].value.o) == S("dictionary"))
            wraps.push_back(kiv::atom_dictionary(&av[i]));
    if (wraps.size() != boxes.size()) return out;
    for (size_t k = 0; k < boxes.size(); k++) {
        jbox *b = boxes[k];
        void *inner = nullptr;
        if (dictionary_getdictionary(wraps[k], S("box"), &inner) != KIV_ERR_NONE || !inner) continue;
        auto *e = static_cast<dictionary *>(inner);
        symbol *cls = nullptr;
        if (dictionary_hasentry(e, S("patcher")) || dictionary_getsym(e, S("kivclass"), &cls) != KIV_ERR_NONE ||
            cls != object_classname(b) || !b->id)
            continue;
        dictionary_deleteentry(e, S("id"));
        dictionary_appendsym(e, S("id"), b->id);
        auto put_rect = [e](symbol *key, const rect &r) {
            atom a[4];
            atom_setfloat(&a[0], r.x);
            atom_setfloat(&a[1], r.y);
            atom_setfloat(&a[2], r.width);
            atom_setfloat(&a[3], r.height);
            dictionary_deleteentry(e, key);
            dictionary_appendatoms(e, key, 4, a);
        };
        rect r{};
        jbox_get_patching_rect(b, &r);
        put_rect(S("patching_rect"), r);
        if (b->presentation) {
            jbox_get_presentation_rect(b, &r);
            put_rect(S("presentation_rect"), r);
        }
        dictionary_chuckentry(wraps[k], S("box"));
        out[b] = e;
    }
    return out;
}

long paste_dictionary(jpatchercontroller *c, dictionary *d, long flags) {
    jpatcher *p = c->patcher;
    jpatchercontroller_begintransaction(c, "pastefromdictionary");
    if (!c->disableoffset) p->pastepoint = jgraphics_point{c->pasteoffset[0], c->pasteoffset[1]};
    void *group = nullptr;
    if (dictionary_getdictionary(d, S("group"), &group) == KIV_ERR_NONE && group) d = static_cast<dictionary *>(group);
    // The paste point moves a copy of the content, so the caller's stays as it was.
    dictionary *content = dictionary_clone(d);
    shift_boxes(content, p->pastepoint.x, p->pastepoint.y);
    jpatcher_newboxes_begin(p);
    // The styles the content brings come before its boxes, which take them on.
    style_readpatcherstylelist(p, content);
    const long result = jpatcher_readcontents(p, content);
    style_applypendinglist(p);
    // The paste is recorded from its own entries, unless finishing may change
    // the boxes beyond their place (fixed widths, presentation, new cords).
    void *view = c->view && object_is_valid(c->view) ? c->view : nullptr;
    const bool record = !(flags & 0x200) && c->open && !controller_replaying(c) && !(flags & (0x8 | 0x400)) &&
                        !(view && object_attr_getlong(view, S("presentation")));
    jpatchercontroller_finishnewboxes(c, c->view, record ? flags | 0x200 : flags);
    if (std::vector<jbox *> boxes = record ? new_boxes(p) : std::vector<jbox *>{}; !boxes.empty()) {
        std::unordered_map<jbox *, dictionary *> written = pasted_entries(content, boxes);
        controller_recordnewboxes(c, flags, boxes, &written);
        for (auto &kv : written) object_free(kv.second);
    }
    if (!(flags & 0x200)) controller_recordpastedgroups(c, new_boxes(p));
    // Content that asked to be one group makes the pasted boxes one.
    if (group && view) jboxgroup_groupselection(view);
    jpatcher_newboxes_end(p);
    object_free(content);
    jpatchercontroller_endtransaction(c);
    if (!c->disableoffset) p->pastepoint = jgraphics_point{0, 0};
    return result;
}

long copy(jpatchercontroller *c, long argc, atom *argv, bool compressed) {
    c->pasteoffset[0] = c->pasteoffset[1] = 15;
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    if (boxes.empty()) return -1;
    dictionary *d = copy_boxes(c, boxes);
    void *clip = object_new(S("nobox"), S("clipboard"));
    long result = -1;
    if (clip) {
        result = long(intptr_t(object_method(clip, S("fromdictionary_compress"), d, compressed ? 1L : 0L)));
        object_free(clip);
    }
    object_free(d);
    return result;
}

void *m_copy(jpatchercontroller *c, symbol *, long argc, atom *argv) { return edit_result(copy(c, argc, argv, false)); }
void *m_copycompressed(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    return edit_result(copy(c, argc, argv, true));
}

void *m_cut(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    jpatchercontroller_begintransaction_command(c, S("cut"));
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    copy(c, argc, argv, false);
    c->pasteoffset[0] = c->pasteoffset[1] = 0;
    std::vector<atom> refs = box_refs(c, boxes);
    if (!refs.empty()) object_method_typed(c, S("removeobjects"), long(refs.size()), refs.data(), nullptr);
    free_atom_objects(long(refs.size()), refs.data());
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

void *m_paste(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    const long flags = argc > 0 && argv[0].tag == atomtype_long ? long(argv[0].value.l) : 0;
    jpatchercontroller_begintransaction_command(c, S("paste"));
    void *clip = object_new(S("nobox"), S("clipboard"));
    if (!clip) {
        jpatchercontroller_endtransaction(c);
        return edit_result(-1);
    }
    long result = -1;
    if (object_method(clip, S("hasdatatype"), 4L)) {
        dictionary *d = nullptr;
        result = long(intptr_t(object_method(clip, S("todictionary"), &d)));
        if (d) {
            result = paste_dictionary(c, d, flags);
            object_free(d);
        }
    } else if (object_method(clip, S("hasdatatype"), 2L)) {
        // Old patcher text: its lines run against this patcher through the
        // loader's filter, so only the loading messages reach anything.
        if (binbuf *b = binbuf_new()) {
            short wrapped = 0;
            result = long(intptr_t(object_method(clip, S("tobinbuf"), b, &wrapped)));
            if (result == 0) result = jpatchercontroller_pastefrombinbuf(c, b, 0, flags);
            freeobject(b);
        }
    }
    c->pasteoffset[0] += 15;
    c->pasteoffset[1] += 15;
    object_free(clip);
    jpatchercontroller_endtransaction(c);
    return edit_result(result);
}

void *m_duplicate(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    jpatchercontroller_begintransaction_command(c, S("dup"));
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    if (boxes.empty()) {
        jpatchercontroller_endtransaction(c);
        return edit_result(-1);
    }
    dictionary *d = copy_boxes(c, boxes);
    const int32_t was = c->disableoffset;
    c->disableoffset = 1;
    if (!was) c->patcher->pastepoint = jgraphics_point{15, 15};
    const long result = paste_dictionary(c, d, 19);
    c->patcher->pastepoint = jgraphics_point{0, 0};
    c->disableoffset = was;
    object_free(d);
    jpatchercontroller_endtransaction(c);
    return edit_result(result);
}

void *m_pastereplace(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    jpatchercontroller_begintransaction_command(c, S("pastereplace"));
    void *clip = object_new(S("nobox"), S("clipboard"));
    if (!clip) {
        jpatchercontroller_endtransaction(c);
        return edit_result(-1);
    }
    dictionary *d = nullptr;
    long result = long(intptr_t(object_method(clip, S("todictionary"), &d)));
    object_free(clip);
    if (d) {
        std::vector<atom> av;
        atom a;
        atom_setlong(&a, 18);
        av.push_back(a);
        atom_setobj(&a, d);
        av.push_back(a);
        av.insert(av.end(), argv, argv + argc);
        result = long(intptr_t(m_replace(c, S("replace"), long(av.size()), av.data())));
        object_free(d);
    }
    jpatchercontroller_endtransaction(c);
    return edit_result(result);
}

// Deletes the box groups the boxes belong to through the controller (so it is
// recorded), answering each group's members by id: the boxes that replace
// them keep those ids, and the groups are made again from them.
std::vector<std::vector<symbol *>> take_groups(jpatchercontroller *c, const std::vector<jbox *> &boxes) {
    std::vector<std::vector<symbol *>> groups;
    for (jbox *b : boxes) {
        long n = 0;
        atom *av = nullptr;
        if (jboxgroup_findforbox(b, &n, &av) != 0) continue;
        std::vector<symbol *> ids;
        for (long i = 0; i < n; i++)
            if (jbox *m = as_box(atom_getobj(&av[i])); m && m->id) ids.push_back(m->id);
        if (n > 0) object_method_typed(c, S("boxgroup_delete"), n, av, nullptr);
        if (av) sysmem_freeptr(av);
        if (ids.size() >= 2) groups.push_back(std::move(ids));
    }
    return groups;
}

void restore_groups(jpatchercontroller *c, const std::vector<std::vector<symbol *>> &groups) {
    for (const auto &ids : groups) {
        std::vector<atom> av;
        for (symbol *id : ids)
            if (jbox *m = jpatcher_getboxbyid(c->patcher, id)) {
                atom a;
                atom_setobj(&a, m);
                av.push_back(a);
            }
        if (av.size() >= 2) object_method_typed(c, S("boxgroup_create"), long(av.size()), av.data(), nullptr);
    }
}

}  // namespace

// "replace" ([flags], dictionary, boxes): the boxes give way to the box the
// dictionary describes, each replacing box keeping the replaced box's id.
void *m_replace(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    long flags = 0;
    if (argc > 0 && argv[0].tag == atomtype_long) {
        flags = long(argv[0].value.l);
        argc--;
        argv++;
    }
    if (argc < 2) return edit_result(-1);
    dictionary *d = nullptr;
    if (argv[0].tag == atomtype_obj && argv[0].value.o && object_classname(argv[0].value.o) == S("dictionary"))
        d = kiv::atom_dictionary(&argv[0]);
    else if (argv[0].tag == atomtype_sym)
        d = dictobj_findregistered_retain(argv[0].value.s);
    if (!d) return edit_result(-1);
    const bool named = argv[0].tag == atomtype_sym;
    std::vector<jbox *> boxes = controller_boxes(c, argc - 1, argv + 1);
    const bool replaying = controller_replaying(c);
    if (!replaying && !c->open) {
        if (named) dictobj_release(d);
        return edit_result(-1);  // nowhere to record
    }
    std::vector<std::vector<symbol *>> groups;
    if (!replaying && !boxes.empty()) {
        groups = take_groups(c, boxes);
        std::vector<atom> step;
        atom a;
        atom_setlong(&a, flags);
        step.push_back(a);
        atom_setobj(&a, dictionary_clone(d));
        step.push_back(a);
        std::vector<atom> refs = box_refs(c, boxes);
        step.insert(step.end(), refs.begin(), refs.end());
        // The steps take over the dictionaries they hold.
        undoable_command_add(c->open, true, invocation_new(c, S("replace"), long(step.size()), step.data()));
        // Undo deletes the replacing boxes (same ids), then re-creates the old ones.
        controller_recordrecreate(c, c->open, false, flags, boxes);
        std::vector<atom> remove;
        atom_setlong(&a, 0);
        remove.push_back(a);
        std::vector<atom> again = box_refs(c, boxes);
        remove.insert(remove.end(), again.begin(), again.end());
        undoable_command_add(c->open, false, invocation_new(c, S("removeobjects"), long(remove.size()), remove.data()));
    }
    std::vector<atom> av;
    atom a;
    atom_setobj(&a, d);
    av.push_back(a);
    for (jbox *b : boxes) {
        atom_setobj(&a, b);
        av.push_back(a);
    }
    jpatcher_newboxes_begin(c->patcher);
    atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(c->patcher, S("replace"), long(av.size()), av.data(), &rv);
    restore_groups(c, groups);
    jpatchercontroller_finishnewboxes(c, c->view, flags | 0x200);
    jpatcher_newboxes_end(c->patcher);
    if (named) dictobj_release(d);
    return edit_result(long(atom_getlong(&rv)));
}

// The box's text, as its text field holds it.
symbol *box_text(jbox *b) {
    void *tf = jbox_get_textfield(b);
    const char *t = tf ? textfield_getptr(tf) : nullptr;
    return S(t ? t : "");
}

// Gives the box a text: its own "settext" when it has one, else its text field.
void set_text(jbox *b, const char *text) {
    if (zgetfn(b, S("settext")))
        object_method(b, S("settext"), text);
    else if (void *tf = jbox_get_textfield(b))
        textfield_settext(tf, text);
}

// "entertext" (box, fix-width flag, [text]): commits the text typed into a box
// as one "typing" step; a box the text turns into another object is recorded
// as removed and re-created, so undo brings back the old object and its cords.
void *m_entertext(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (argc < 2) return edit_result(-1);
    jbox *b = controller_box(c, argv[0]);
    if (!b) return edit_result(-1);
    const long fixwidth = atom_getlong(&argv[1]);
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatcher_newboxes_begin(c->patcher);
    if (argc > 2) {
        const char *text = nullptr;
        if (argv[2].tag == atomtype_sym && argv[2].value.s)
            text = argv[2].value.s->name;
        else if (argv[2].tag == atomtype_obj && argv[2].value.o)
            text = static_cast<const char *>(object_method(argv[2].value.o, S("getptr")));
        if (text) set_text(b, text);
    }
    const bool began = !replaying && !c->open;
    // The first text typed into a box just made, before any other edit, is
    // part of making it: one step makes the box with its text.
    undoable_command *made = c->freshstep;
    const bool fresh = began && c->freshbox == b && made && undomanager_top(c->undo, false) == made;
    c->freshbox = nullptr;
    c->freshstep = nullptr;
    if (began) jpatchercontroller_begintransaction_key(c, S("typing"));
    std::vector<std::vector<symbol *>> groups;
    if (!replaying && c->open) groups = take_groups(c, {b});
    dictionary *ref = jpatcher_makeobjectref(c->patcher, b);
    object_method(b, S("enter"));
    jbox *now = static_cast<jbox *>(jpatcher_resolveobjectref(c->patcher, ref));
    if (ref) object_free(ref);
    if (now && fixwidth && zgetfn(now, S("bfixwidth"))) object_method(now, S("bfixwidth"), S("patching_rect"));
    if (!replaying && now && c->open) {
        atom zero;
        atom_setlong(&zero, 0);
        if (jpatcher_newboxes_count(c->patcher) > 0) {
            std::vector<atom> remove{zero};
            std::vector<atom> refs = box_refs(c, {now});
            remove.insert(remove.end(), refs.begin(), refs.end());
            undoable_command_add(c->open, true,
                                 invocation_new(c, S("removeobjects"), long(remove.size()), remove.data()));
            controller_recordrecreate(c, c->open, true, 16, {now});
            undoable_command_copyundo(c->open, c->savebox);
            std::vector<atom> undoremove{zero};
            std::vector<atom> again = box_refs(c, {now});
            undoremove.insert(undoremove.end(), again.begin(), again.end());
            undoable_command_add(c->open, false,
                                 invocation_new(c, S("removeobjects"), long(undoremove.size()), undoremove.data()));
        } else {
            std::vector<atom> step = box_refs(c, {now});
            atom a;
            atom_setlong(&a, 0);
            step.push_back(a);
            atom_setsym(&a, box_text(now));
            step.push_back(a);
            undoable_command_add(c->open, true, invocation_new(c, S("entertext"), long(step.size()), step.data()));
            undoable_command_copyundo(c->open, c->savetext);
        }
    }
    restore_groups(c, groups);
    if (began) jpatchercontroller_endtransaction(c);
    if (fresh && linklist_getsize(c->undo->undostack) > 1 && linklist_getindex(c->undo->undostack, 1) == made) {
        undomanager_mergetop(c->undo);
        controller_changed(c, gensym("endtransaction"));
    }
    if (!replaying) jpatcher_newboxes_end(c->patcher);
    return edit_result(0);
}

// Moves every box entry's rectangles of d by (dx, dy).
void shift_boxes(dictionary *d, double dx, double dy) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S("boxes"), &n, &av) != KIV_ERR_NONE) return;
    for (long i = 0; i < n; ++i) {
        if (av[i].tag != atomtype_obj || !av[i].value.o) continue;
        void *box = nullptr;
        if (dictionary_getdictionary(kiv::atom_dictionary(&av[i]), S("box"), &box) != KIV_ERR_NONE ||
            !box)
            continue;
        for (const char *key : {"patching_rect", "presentation_rect"}) {
            long rn = 0;
            atom *rv = nullptr;
            if (dictionary_getatoms(static_cast<dictionary *>(box), S(key), &rn, &rv) != KIV_ERR_NONE || rn < 2)
                continue;
            atom moved[4];
            for (long k = 0; k < rn && k < 4; ++k) moved[k] = rv[k];
            atom_setfloat(&moved[0], atom_getfloat(&rv[0]) + dx);
            atom_setfloat(&moved[1], atom_getfloat(&rv[1]) + dy);
            dictionary_appendatoms(static_cast<dictionary *>(box), S(key), std::min(rn, 4L), moved);
        }
    }
}

// Pastes at a point with flags 23 (top-left corner at the point, front,
// scroll, select), the controller's offset left out: from the clipboard, or
// the given dictionary when there is one.
static long paste_at(jpatchercontroller *c, dictionary *d, double x, double y) {
    jpatcher *p = c->patcher;
    p->pastepoint = jgraphics_point{x, y};
    const int32_t was = c->disableoffset;
    c->disableoffset = 1;
    long result = -1;
    if (d) {
        result = paste_dictionary(c, d, 23);
    } else {
        atom a;
        atom_setlong(&a, 23);
        result = long(intptr_t(m_paste(c, S("paste"), 1, &a)));
    }
    c->disableoffset = was;
    p->pastepoint = jgraphics_point{0, 0};
    return result;
}

// Pastes a patcher file found by name (the current collective, the current
// project, else the search path) at a point, as one transaction: a JSON
// patcher or snippet through the dictionary paste, old patcher text through
// the text paste. A file found nowhere, or not read, pastes nothing.
void paste_file(jpatchercontroller *c, const char *name, double x, double y) {
    static const uint32_t types[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT"),
                                     type_code("ZomX"), type_code("kPrj"), type_code("kZip"),
                                     type_code("kLsn"), type_code("kPak"), type_code("kSnp")};
    if (!name || !*name) return;
    jpatcher *p = c->patcher;
    const int32_t was = c->disableoffset;
    c->disableoffset = 1;
    p->pastepoint = jgraphics_point{x, y};
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s", name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(buf, &path, &type, types, short(std::size(types))) == 0) {
        jpatchercontroller_begintransaction(c, "pastefile");
        if (type == type_code("JSON") || type == type_code("kSnp")) {
            dictionary *d = nullptr;
            void *patcher = nullptr;
            if (dictionary_read(buf, path, &d) == KIV_ERR_NONE && d &&
                dictionary_getdictionary(d, S("patcher"), &patcher) == KIV_ERR_NONE && patcher)
                paste_dictionary(c, static_cast<dictionary *>(patcher), 23);
            if (d) object_free(d);
        } else if (binbuf *b = binbuf_new()) {
            // A message file may be stored as text or in the binary form: it is read as it is.
            short binary = 0;
            if ((type != type_code("kivb") || binbuf_peekformat(buf, path, &binary) == 0) &&
                binbuf_read(b, buf, path, binary) == 0)
                jpatchercontroller_pastefrombinbuf(c, b, 0, 23);
            freeobject(b);
        }
        jpatchercontroller_endtransaction(c);
    }
    c->disableoffset = was;
    p->pastepoint = jgraphics_point{0, 0};
}

const std::vector<EditMessage> &controller_clipboard_messages() {
    static const std::vector<EditMessage> table{
        {"copy", &m_copy}, {"copycompressed", &m_copycompressed}, {"cut", &m_cut},
        {"paste", &m_paste}, {"duplicate", &m_duplicate}, {"pastereplace", &m_pastereplace},
        {"encapsulate", &m_encapsulate}, {"deencapsulate", &m_deencapsulate},
    };
    return table;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API long jpatchercontroller_pastefromdictionary(void *x, dictionary *d, long flags) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c) || !d) return -1;
    return paste_dictionary(c, d, flags);
}

// Old patcher text pasted into the patcher: the lines pass the loader's
// filter (messages to anything but the loading receivers are refused) and
// make their boxes and cords at the paste point.
KIV_API long jpatchercontroller_pastefrombinbuf(void *x, binbuf *b, long, long flags) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c) || !b) return -1;
    jpatcher *p = c->patcher;
    jpatchercontroller_begintransaction(c, "pastefrombinbuf");
    if (!c->disableoffset) p->pastepoint = jgraphics_point{c->pasteoffset[0], c->pasteoffset[1]};
    jpatcher_newboxes_begin(p);
    const long result = jpatcher_evalbinbuf(p, b, 1);
    // The text's own positions, moved by the paste point before anything is recorded.
    long n = 0;
    atom *made = nullptr;
    if ((p->pastepoint.x != 0 || p->pastepoint.y != 0) && jpatcher_newboxes_get(p, &n, &made) == KIV_ERR_NONE)
        for (long i = 0; i < n; i++) {
            void *box = atom_getobj(&made[i]);
            long rn = 0;
            atom *rv = nullptr;
            if (!box || object_attr_getvalueof(box, S("patching_rect"), &rn, &rv) != KIV_ERR_NONE || rn < 4) {
                if (rv) sysmem_freeptr(rv);
                continue;
            }
            atom_setfloat(&rv[0], atom_getfloat(&rv[0]) + p->pastepoint.x);
            atom_setfloat(&rv[1], atom_getfloat(&rv[1]) + p->pastepoint.y);
            object_attr_setvalueof(box, S("patching_rect"), 4, rv);
            sysmem_freeptr(rv);
        }
    if (made) sysmem_freeptr(made);
    jpatchercontroller_finishnewboxes(c, c->view, flags);
    jpatcher_newboxes_end(p);
    jpatchercontroller_endtransaction(c);
    if (!c->disableoffset) p->pastepoint = jgraphics_point{0, 0};
    return result;
}

KIV_API long jpatchercontroller_pasteat(void *x, double px, double py) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c)) return -1;
    return paste_at(c, nullptr, px, py);
}

KIV_API long jpatchercontroller_pastenameddictat(void *x, symbol *name, double px, double py) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c)) return -1;
    dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        object_error(c, "no dict for %s", name ? name->name : "");
        return -1;
    }
    const long result = paste_at(c, d, px, py);
    dictobj_release(d);
    return result;
}

KIV_API void *jpatchercontroller_pastefile(void *x, const char *name, double px, double py) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (c && object_is_valid(c) && c->patcher) paste_file(c, name, px, py);
    return nullptr;
}

// Pastes a patcher dictionary in memory at a point, as the file paste does.
KIV_API long jpatchercontroller_pastedictionaryat(void *x, dictionary *d, double px, double py) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c) || !c->patcher || !d) return 0;
    jpatcher *p = c->patcher;
    const int32_t was = c->disableoffset;
    c->disableoffset = 1;
    p->pastepoint = jgraphics_point{px, py};
    void *inner = nullptr;
    dictionary *content = d;
    if (dictionary_getdictionary(d, S("patcher"), &inner) == KIV_ERR_NONE && inner)
        content = static_cast<dictionary *>(inner);
    paste_dictionary(c, content, 23);
    c->disableoffset = was;
    p->pastepoint = jgraphics_point{0, 0};
    return 0;
}

// Replaces a box by what its object offers for a transform, as one step
// named "Transform"; -1 when the object offers nothing.
KIV_API long jpatchercontroller_transform(void *x, void *box, symbol *selector) {
    auto *c = static_cast<jpatchercontroller *>(x);
    jbox *b = c && object_is_valid(c) ? as_box(box) : nullptr;
    if (!b || !selector) return -1;
    dictionary *d = nullptr;
    object_transform(b, selector, &d);
    if (!d) return -1;
    jpatchercontroller_begintransaction(c, "Transform");
    atom av[3];
    atom_setlong(&av[0], 18);
    atom_setobj(&av[1], d);
    atom_setobj(&av[2], b);
    const long result = long(intptr_t(m_replace(c, S("replace"), 3, av)));
    jpatchercontroller_endtransaction(c);
    object_free(d);
    return result;
}

KIV_API void *jpatchercontroller_pastefileat(void *x, const char *name, double px, double py) {
    return jpatchercontroller_pastefile(x, name, px, py);
}

// Pastes the file at 0, 0 into every subpatcher of the object in turn.
KIV_API void *jpatchercontroller_pastefileintoobject(void *, void *obj, const char *name) {
    if (!obj || !object_is_valid(obj)) return nullptr;
    for (long index = 0; index < 4096;) {
        const long before = index;
        void *sub = object_subpatcher(obj, &index, nullptr);
        if (!sub || index == before) break;
        if (!object_is_valid(sub)) continue;
        if (void *c = jpatcher_get_controller(sub)) jpatchercontroller_pastefile(c, name, 0, 0);
    }
    return nullptr;
}

// Applies a prototype to a box: the box gives way to the prototype's box, as
// one undo step named after the prototype. A prototype kept as old patcher
// text is read through the loader's filter into a patcher of its own, whose
// first box is the one applied. Answers -1 in every case, as callers expect.
KIV_API long jpatchercontroller_applyprototype(void *x, void *box, symbol *name) {
    auto *c = static_cast<jpatchercontroller *>(x);
    jbox *b = c && object_is_valid(c) ? as_box(box) : nullptr;
    if (!b || !name) return -1;
    void *obj = jbox_get_object(b);
    symbol *cls = object_classname(obj ? obj : b);
    dictionary *d = nullptr;
    if (prototype_readfile(cls, name, &d) != KIV_ERR_NONE || !d) {
        if (d) object_free(d);
        d = nullptr;
        prototype_record *r = prototype_find(cls, name);
        binbuf *text = r ? binbuf_new() : nullptr;
        if (text && binbuf_read(text, r->file->name, r->folder, 0) == 0) {
            void *temp = object_new(gensym("nobox"), gensym("jpatcher"));
            auto *tc = temp ? static_cast<jpatchercontroller *>(jpatcher_get_controller(temp)) : nullptr;
            if (tc) {
                jpatcher_evalbinbuf(temp, text, 1);
                // The box list keeps the newest first: the text's first box is the last.
                jbox *first = nullptr;
                for (void *o = jpatcher_get_firstobject(temp); o; o = jbox_get_nextobject(o))
                    first = static_cast<jbox *>(o);
                if (first) d = copy_boxes(tc, {first});
            }
            if (temp) object_free(temp);
        }
        if (text) freeobject(text);
        if (!d) return -1;
    }
    const char *label = nullptr;
    kivelements_getlabel(gensym("transactions"), gensym("applyprototype"), &label);
    char title[512];
    std::snprintf(title, sizeof title, "%s (%s)", label ? label : "applyprototype", name->name);
    jpatchercontroller_begintransaction(c, title);
    atom av[3];
    atom_setlong(&av[0], 0);
    atom_setobj(&av[1], d);
    atom_setobj(&av[2], b);
    m_replace(c, gensym("replace"), 3, av);
    jpatchercontroller_endtransaction(c);
    object_free(d);
    return -1;
}

// Captures a box before its text is edited: how to re-create it, and its text.
KIV_API long jpatchercontroller_capturebox(void *x, void *box) {
    auto *c = static_cast<jpatchercontroller *>(x);
    jbox *b = c ? controller_box(c, [box] {
        atom a;
        atom_setobj(&a, box);
        return a;
    }()) : nullptr;
    if (!b) return -1;
    if (c->savebox) object_free(c->savebox);
    if (c->savetext) object_free(c->savetext);
    c->savebox = undoable_command_new("savebox");
    c->savetext = undoable_command_new("savetext");
    controller_recordrecreate(c, c->savebox, false, 16, {b});
    std::vector<atom> step = box_refs(c, {b});
    atom a;
    atom_setlong(&a, 0);
    step.push_back(a);
    atom_setsym(&a, box_text(b));
    step.push_back(a);
    undoable_command_add(c->savetext, false, invocation_new(c, gensym("entertext"), long(step.size()), step.data()));
    return 0;
}

}  // extern "C"
