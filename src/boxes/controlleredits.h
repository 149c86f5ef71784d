// The controller's editing messages (typed: selector, count, atoms; each
// answers a long through the pointer-sized result) and the helpers they share.
#pragma once

#include <unordered_map>
#include <vector>

#include "boxes/undo.h"
#include "kiv/jrgba.h"
#include "patcher/model.h"

KIV_BEGIN_DECLS
// Box groups (boxgroups.cpp): the groups held wholly among the copied boxes,
// written into a copy; and the grouping of the boxes a paste made.
KIV_API void jboxgroup_writecontained(void *view, struct dictionary *d, long count, atom *boxes);
KIV_API long jboxgroup_groupselection(void *view);
// Controller operations of the paste and attribute families (controlleredits.cpp,
// attredits.cpp, controllerclipboard.cpp).
KIV_API long jpatchercontroller_placeclear(void *c, long count, atom *boxes, void *view);
KIV_API long jpatchercontroller_pastedictionaryat(void *c, struct dictionary *d, double x, double y);
KIV_API long jpatchercontroller_transform(void *c, void *box, symbol *selector);
KIV_API long jpatchercontroller_recordpatcherattr(void *c, long dolist, symbol *attr);
KIV_API long jpatchercontroller_do_setpatcherattr(void *c, symbol *attr, long argc, atom *argv);
KIV_API long jpatchercontroller_recordglobalattr(void *c, long dolist, symbol *target, symbol *attr);
KIV_API long jpatchercontroller_do_setparameterattr(void *c, symbol *target, symbol *attr, long argc, atom *argv);
KIV_API long jpatchercontroller_do_setattr_parts(void *c, struct dictionary *values, symbol *attr, long count,
                                                 atom *boxes);
KIV_API long jpatchercontroller_setattr_entry(void *c, symbol *prefix, struct dictionary *values, long count,
                                              atom *boxes);
KIV_API long jpatchercontroller_setlinecolor(void *c, void *cord, long inherited, const jrgba *colour);
KIV_API long jpatchercontroller_recordgroupsteps(void *c, long count, atom *boxes);
KIV_END_DECLS

namespace kiv {

using edit_fn = void *(*)(jpatchercontroller *, symbol *, long, atom *);
struct EditMessage {
    const char *name;
    edit_fn fn;
};
// Every typed editing message of the controller.
const std::vector<EditMessage> &controller_edit_messages();
// The clipboard commands (copy, copycompressed, cut, paste, duplicate,
// pastereplace; controllerclipboard.cpp): not recordable steps themselves.
const std::vector<EditMessage> &controller_clipboard_messages();
// "replace" ([flags], dictionary, boxes), a recordable step (controllerclipboard.cpp).
void *m_replace(jpatchercontroller *c, symbol *, long argc, atom *argv);
// Moves the rectangles of every box entry of a patcher dictionary by (dx, dy).
void shift_boxes(dictionary *d, double dx, double dy);
// "encapsulate" (boxes): one "Encapsulate" transaction (encapsulate.cpp).
void *m_encapsulate(jpatchercontroller *c, symbol *, long argc, atom *argv);
// "deencapsulate" (box): one "De-encapsulate" transaction (encapsulate.cpp).
void *m_deencapsulate(jpatchercontroller *c, symbol *, long argc, atom *argv);
// "entertext" (box, fix-width flag, [text]), a recordable step.
void *m_entertext(jpatchercontroller *c, symbol *, long argc, atom *argv);

inline void *edit_result(long r) { return reinterpret_cast<void *>(intptr_t(r)); }

// Creating and removing (controlleredits.cpp).
// The boxes made since the patcher's new-box recording began, in order.
std::vector<jbox *> new_boxes(jpatcher *p);
long controller_newobjects(jpatchercontroller *c, long argc, atom *argv);
long controller_removeobjects(jpatchercontroller *c, long argc, atom *argv);
// Records the steps that re-create the boxes and their cords into a list of t.
// A box found in `written` is recorded with that dictionary (its current
// state, taken over by the record) instead of writing it afresh.
long controller_recordrecreate(jpatchercontroller *c, undoable_command *t, bool dolist, long flags,
                               const std::vector<jbox *> &boxes,
                               std::unordered_map<jbox *, dictionary *> *written = nullptr);
// Records the boxes just made as one step of the open transaction: undo
// removes them, redo makes them again (see controller_recordrecreate).
void controller_recordnewboxes(jpatchercontroller *c, long flags, const std::vector<jbox *> &boxes,
                               std::unordered_map<jbox *, dictionary *> *written = nullptr);
// Records the groups a paste made among its new boxes (box groups).
void controller_recordpastedgroups(jpatchercontroller *c, const std::vector<jbox *> &boxes);
jpatchline *find_cord(jpatcher *p, jbox *src, long outlet, jbox *dst, long inlet);
void *connect_boxes(jpatcher *p, jbox *src, long outlet, jbox *dst, long inlet);
// An object atom holding a new {"patchline": ...} dictionary of the cord.
atom cord_dictionary_atom(jpatchercontroller *c, jpatchline *l);
// The boxes named by atoms (skipping what resolves to nothing), in order, without repeats.
std::vector<jbox *> controller_boxes(jpatchercontroller *c, long argc, atom *argv);
// Object atoms holding new reference dictionaries of the boxes.
std::vector<atom> box_refs(jpatchercontroller *c, const std::vector<jbox *> &boxes);

// Geometry (geometryedits.cpp).
void *m_setboxrect(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_moveboxes(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_sizeboxes(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_alignboxes(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_alignboxes_specific(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_distribute(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_setzorder(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_stacking(jpatchercontroller *c, symbol *s, long argc, atom *argv);
rect box_rect(jbox *b, symbol *attr);

// Attributes (attredits.cpp).
void *m_setattr(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_setpatcherattr(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_boxflag(jpatchercontroller *c, symbol *s, long argc, atom *argv);
void *m_setglobalattr(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_dependency(jpatchercontroller *c, symbol *, long argc, atom *argv);

// Box groups (boxgroups.cpp).
void *m_boxgroup_create(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_boxgroup_delete(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_boxgroup_append(jpatchercontroller *c, symbol *, long argc, atom *argv);
void *m_boxgroup_remove(jpatchercontroller *c, symbol *, long argc, atom *argv);
void boxgroup_classinit();

// Parameters, mappings, parameter banks and snapshots (parameteredits.cpp).
const std::vector<EditMessage> &controller_parameter_messages();
// Cord shapes and box widths (cordedits.cpp).
const std::vector<EditMessage> &controller_cord_messages();

}  // namespace kiv
