/*
 * Builds real classes in the object system and real inspector boxes for tests to look at. A
 * one-time start registers two box classes that share one struct and one constructor, a controller
 * class, and a message box where none exists. The maker then describes an inspector in a
 * dictionary, with the inspected objects as addresses, and creates it in a patcher. The remaining
 * functions read the rows and cells back through the inspector's own data view and messages.
 */
#include "support/ui/inspectordouble.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/newobject.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/symbols.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// The jbox comes first so that a pointer to the object is also a pointer to its box. The other
// fields are plain storage that the attributes reach by offset, so a field's type must fit the
// type given in make.
struct insptest {
    jbox box;
    int64_t size;
    double gain;
    int64_t mode, pick, priv, shared;
    symbol *fileclear, *file, *patch, *app, *big, *bigstr, *scan, *face;
    int64_t flag;
    double plain;
    int64_t whole, ro, other;
    symbol *droprole;
};

// Set once in inspector_doubles_start. The constructors receive only a symbol, so they find their
// class record here and can't run before that start.
class_record *g_one = nullptr, *g_two = nullptr, *g_ctl = nullptr;

// Shared by both test classes, which differ only in the attributes they declare. It answers null
// when the arguments hold no dictionary, so these boxes can only be made from one.
void *insptest_new(class_record *c, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<insptest *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // Defaults come before attr_dictionary_process, so a value in the dictionary replaces them.
    // Set afterwards, they would overwrite it.
    x->size = 12;
    x->gain = 0.5;
    for (symbol **s : {&x->fileclear, &x->file, &x->patch, &x->app, &x->big, &x->bigstr, &x->scan, &x->face})
        *s = S("");
    x->droprole = S("box");
    attr_dictionary_process(x, d);
    // Called last, once the box is set up and its attributes have their values.
    jbox_ready(&x->box);
    return x;
}
void *one_new(symbol *, long argc, atom *argv) { return insptest_new(g_one, argc, argv); }
void *two_new(symbol *, long argc, atom *argv) { return insptest_new(g_two, argc, argv); }
void insptest_free(insptest *x) { jbox_free(&x->box); }

// Passes no get or set method, so the attribute's value is the struct field at the offset itself.
void attr(class_record *c, const char *name, const char *type, long offset, long flags = 0) {
    class_addattr(c, attr_offset_new(name, S(type), flags, nullptr, nullptr, offset));
}
// Attaches an attribute to an existing attribute, its value given as text to parse. The attribute
// called name must have been added first, as make does for each one.
void aa(class_record *c, const char *name, const char *what, const char *type, const char *value) {
    class_attr_addattr_parse(c, S(name), what, S(type), 0, value);
}

// Both classes get size, gain, shared and droprole. With full set come the style cases, otherwise
// only "other", so the two have some attributes in common and some of their own.
class_record *make(const char *name, method ctor, bool full) {
    class_record *c = class_new(name, ctor, as_method(&insptest_free), long(sizeof(insptest)), nullptr, atomtype_gimme, 0);
    // Goes with insptest_new, which takes its arguments as a dictionary.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    attr(c, "size", "long", offsetof(insptest, size));
    aa(c, "size", "label", "symbol", "Size");
    aa(c, "size", "category", "symbol", "Look");
    aa(c, "size", "order", "long", "2");
    attr(c, "gain", "float64", offsetof(insptest, gain));
    attr(c, "shared", "long", offsetof(insptest, shared));
    attr(c, "droprole", "symbol", offsetof(insptest, droprole));
    aa(c, "droprole", "invisible", "long", "1");
    aa(c, "gain", "label", "symbol", "Gain");
    if (full) {
        attr(c, "mode", "long", offsetof(insptest, mode));
        aa(c, "mode", "style", "symbol", "enum");
        aa(c, "mode", "enumvals", "atom", "0 1 2");
        attr(c, "pick", "long", offsetof(insptest, pick));
        aa(c, "pick", "style", "symbol", "enumindex");
        // Pick is a long like mode, but its items are words where mode's are numbers.
        aa(c, "pick", "enumvals", "atom", "x y z");
        attr(c, "_private", "long", offsetof(insptest, priv));
        aa(c, "_private", "label", "symbol", "Private");
        const struct {
            const char *name, *style;
            // The attribute name and its style are separate columns because they often differ, as
            // in "patch" with style "patcher". Every entry is stored as a symbol, so one loop
            // serves them all.
            long offset;
        } styled[] = {{"fileclear", "fileclear", offsetof(insptest, fileclear)},
                      {"file", "file", offsetof(insptest, file)},
                      {"patch", "patcher", offsetof(insptest, patch)},
                      {"app", "application", offsetof(insptest, app)},
                      {"big", "text_large", offsetof(insptest, big)},
                      {"bigstr", "text_large_stringobject", offsetof(insptest, bigstr)},
                      {"scan", "scanbutton", offsetof(insptest, scan)},
                      {"face", "font", offsetof(insptest, face)}};
        for (const auto &s : styled) {
            attr(c, s.name, "symbol", s.offset);
            aa(c, s.name, "style", "symbol", s.style);
        }
        // Has to follow the loop, which is what adds the face attribute.
        aa(c, "face", "nofontpanel", "long", "1");
        aa(c, "face", "clearitem", "long", "1");
        attr(c, "flag", "long", offsetof(insptest, flag));
        aa(c, "flag", "style", "symbol", "onoff");
        attr(c, "plain", "float64", offsetof(insptest, plain));
        attr(c, "whole", "long", offsetof(insptest, whole));
        // The one attr call here that passes flags, which makes this the read-only case.
        attr(c, "ro", "long", offsetof(insptest, ro), 0x200);
    } else {
        attr(c, "other", "long", offsetof(insptest, other));
        aa(c, "other", "label", "symbol", "Other");
    }
    class_register(S("box"), c);
    return c;
}

void *ctl_getcommontabname(controller_double *x) { return x->common; }
// Ignores the index: each view gets the same category name.
void *ctl_viewnameforindex(controller_double *x, long) { return x->category; }
// Counts the request and hands back no view, so a test can see from fontviews that the inspector
// asked. The caller may leave view null.
void *ctl_getfontview(controller_double *x, long, atom *, void **view) {
    ++x->fontviews;
    if (view) *view = nullptr;
    return nullptr;
}

// A stand-in message box (when the program has none): one outlet and its text.
struct msgdouble {
    jbox box;
    symbol *text;
};
class_record *g_msg = nullptr;

kiv_err msg_settext(msgdouble *x, void *, long argc, atom *argv) {
    // Reset first, so an empty list or an atom of another type clears the text. The symbol hi
    // gives "hi", while the number 5 gives an empty text.
    x->text = S("");
    if (argc < 1 || !argv) return KIV_ERR_NONE;
    if (argv[0].tag == atomtype_sym) x->text = argv[0].value.s;
    // A string object's characters become a symbol, so the box need not hold on to the object.
    if (argv[0].tag == atomtype_obj && argv[0].value.o && object_classname(argv[0].value.o) == S("string"))
        x->text = S(static_cast<const char *>(object_method(argv[0].value.o, S("getptr"))));
    return KIV_ERR_NONE;
}

void *msg_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<msgdouble *>(object_alloc(g_msg));
    if (!x || jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) return nullptr;
    x->box.object = x;
    x->text = S("");
    outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
void msg_free(msgdouble *x) { jbox_free(&x->box); }
// Accepts and drops any message, so sending one to a double has no effect.
void *msg_anything(msgdouble *, symbol *, long, atom *) { return nullptr; }

}  // namespace

// The two makers below call this themselves, so tests may start with either, and repeated calls do
// nothing.
void inspector_doubles_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        patcher_classes_init();
        inspector_initclasses();
        g_one = make("insptest", as_method(&one_new), true);
        g_two = make("insptest2", as_method(&two_new), false);
        for (class_record *c : {g_one, g_two}) class_addmethod(c, as_method(&msg_anything), "anything", atomtype_gimme, 0);
        // Has no constructor: controller_double_new allocates the object directly and fills in its
        // fields.
        g_ctl = class_new("inspctl", nullptr, nullptr, long(sizeof(controller_double)), nullptr, 0);
        class_addmethod(g_ctl, as_method(&ctl_getcommontabname), "getcommontabname", atomtype_cant, 0);
        class_addmethod(g_ctl, as_method(&ctl_viewnameforindex), "viewnameforindex", atomtype_cant, 0);
        class_addmethod(g_ctl, as_method(&ctl_getfontview), "getfontview", atomtype_cant, 0);
        class_register(S("nobox"), g_ctl);
        // Looked up first so that a message class the program already has stays in use.
        if (!class_findbyname(S("box"), S("message"))) {
            g_msg = class_new("message", as_method(&msg_new), as_method(&msg_free), long(sizeof(msgdouble)), nullptr,
                              atomtype_gimme, 0);
            g_msg->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(g_msg, 0);
            class_addattr(g_msg, attr_offset_new("text", S("symbol"), 0, nullptr, as_method(&msg_settext),
                                                 long(offsetof(msgdouble, text))));
            class_addmethod(g_msg, as_method(&msg_anything), "anything", atomtype_gimme, 0);
            class_register(S("box"), g_msg);
        }
    });
}

controller_double *controller_double_new() {
    inspector_doubles_start();
    auto *x = static_cast<controller_double *>(object_alloc(g_ctl));
    x->common = S("Layout");
    // The same word as the category of size in the test classes, so the controller's view matches
    // a category that exists.
    x->category = S("Look");
    x->fontviews = 0;
    return x;
}

// Answers the inspector object, not the box around it, or null when the box could not be made.
void *inspector_make(jpatcher *p, const std::vector<void *> &objects, bool boxtarget, double width, double height) {
    inspector_doubles_start();
    dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("kivclass"), S("inspector"));
    std::vector<atom> av(objects.size());
    // Addresses, as the inspector's owners hand them: a dictionary owns the objects its atoms hold.
    for (size_t i = 0; i < objects.size(); ++i) atom_setlong(&av[i], int64_t(reinterpret_cast<intptr_t>(objects[i])));
    dictionary_appendatoms(d, S("inspectees"), long(av.size()), av.data());
    atom rect[4];
    // Left, top, width and height: the default sizes give 10 10 420 300.
    atom_setfloat(&rect[0], 10), atom_setfloat(&rect[1], 10), atom_setfloat(&rect[2], width),
        atom_setfloat(&rect[3], height);
    dictionary_appendatoms(d, S("patching_rect"), 4, rect);
    // The key is left out when false instead of being stored as 0.
    if (boxtarget) dictionary_appendlong(d, S("boxtarget"), 1);
    void *box = newobject_fromdictionary(p, d);
    // The description is released whether or not the box was made.
    object_free(d);
    return box ? jbox_get_object(box) : nullptr;
}

// Walks the sections in order and the rows inside each, so the sections run together in one flat
// list. An inspector without a data view gives an empty list.
std::vector<std::string> inspector_shownrows(void *insp) {
    std::vector<std::string> out;
    auto *dv = static_cast<jdataview *>(object_attr_getobj(insp, S("dv")));
    if (!dv) return out;
    for (long s = 0; s < jdataview_numsections(dv); ++s) {
        jdataview_section *sec = jdataview_getnthsection(dv, s);
        for (long r = 0; r < jdataview_section_getnumrows(sec); ++r)
            out.push_back(inspector_celltext(insp, "name", jdataview_section_getnthrow(sec, r)));
    }
    return out;
}

std::string inspector_celltext(void *insp, const char *column, void *row) {
    // Starts empty, so the answer is "" if the method writes nothing. The buffer's size travels as
    // a pointer-sized argument and must stay equal to the array's length.
    char buf[512] = "";
    object_method(insp, S("getcelltext"), S(column), row, buf, reinterpret_cast<void *>(intptr_t(512)));
    return buf;
}

}  // namespace kiv::test
