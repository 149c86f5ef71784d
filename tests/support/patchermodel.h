// Patcher records with boxes, made straight from the model header
// (patcher/model.h) for tests of code that works on the records before the
// patcher and box classes exist. Its patchers are objects of an unregistered
// class named "jpatcher" whose instances are whole patcher records; its boxes
// are objects of an interface class whose instances are box records. Only
// what the record code needs is filled in: the box, cord, view and pvar lists,
// the scripting-name and id tables (holding boxes they do not own), the next
// box number 1, `locked` 1 and the class namespace `box`; everything else is
// zero.
//
//   kiv::test::PatcherModel model;
//   jpatcher *p = model.patcher();
//   jbox *a = model.box(p, "obj-1");          // id obj-1, no scripting name
//   jbox *b = model.box(p, "obj-2", "gain");  // named gain
//   model.rename(b, "level");                 // as the box notifications do
//   model.remove(a);                           // freed and out of the box list
//
// A box goes to index 0 of its patcher's box list and into its id table, as a
// new box does. Freeing a box takes it out of the list, its id out of the id
// table and its name out of the name table. Freeing a patcher frees its
// boxes. What the model made and is still alive is freed when it goes. The
// tables have the slots the patcher's own tables have.
#pragma once

#include <string>
#include <vector>

#include "patcher/boxqueries.h"
#include "patcher/model.h"

namespace kiv::test {

class PatcherModel {
public:
    PatcherModel() = default;
    ~PatcherModel();
    PatcherModel(const PatcherModel &) = delete;
    PatcherModel &operator=(const PatcherModel &) = delete;

    // A new patcher record; null when it cannot be made.
    jpatcher *patcher();
    // A new box in p with the id and scripting name given (null: none; the
    // name is entered in p's name table). Null when it cannot be made.
    jbox *box(jpatcher *p, const char *id = nullptr, const char *varname = nullptr);
    // Sets b's scripting name and p's name table as the box notifications do:
    // the old name's entry goes, the new name maps to b (null or "": unnamed).
    static void rename(jbox *b, const char *varname);
    // Frees b (and with it its place in the box list and the name table).
    static void remove(jbox *b);

    // A recording fake view of p: an object of the class "patchermodelview"
    // (namespace "nobox") with the view attributes the box code reads
    // (`patcher`, `locked`, `presentation`, `visible`, `unlockedinteraction`,
    // `autolockunselected`, `zoomfactor` 1, `rect`, `jgraphics`; its visible
    // canvas, `getvisiblecanvasrect`, is its `rect`). It joins p's view list
    // (and, when visible, p's visible-view count) and records every `boxnotify`
    // it receives in view_notes(). Freeing it takes it out of p's list.
    void *view(jpatcher *p, bool visible = true);
    struct ViewNote {
        void *view;
        symbol *msg;
        void *box;
    };
    static std::vector<ViewNote> &view_notes();
    // The messages of the notes of one box, in order.
    static std::vector<std::string> notes_for(void *box);

    // Per-object attributes a patcher gets from its dictionary: `arguments`
    // (its "#" values) and `imprint`.
    static void set_arguments(jpatcher *p, long argc, atom *argv);
    static void set_imprint(jpatcher *p, long on);

    // The classes, for tests that need an object of either kind. The patcher
    // class declares `locked`, `fileversion`, `fontname`, `fontsize`,
    // `locked_bgcolor` and `editing_bgcolor` over the record's fields.
    static class_record *patcher_class();
    static class_record *box_class();
    static class_record *view_class();

private:
    std::vector<void *> made_;
};

}  // namespace kiv::test
