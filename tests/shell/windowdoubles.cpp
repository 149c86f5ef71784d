/*
 * Lets window tests script an owner's answers and read back what the window layer sent. Each
 * double is a C++ wrapper around a plain struct allocated by the object system; attributes reach
 * the struct's fields by offset, and free functions registered as methods handle its messages. The
 * owner's handlers follow the struct's self pointer back to the wrapper, take the preset answers
 * from it and append text to its log. Classes are built on first use and kept in function statics,
 * and the close order is likewise shared by the whole process, so a test must clear it before
 * relying on it.
 */
#include "shell/windowdoubles.h"

#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/jmenu.h"
#include "shell/jwind.h"

namespace kiv::test {

// The class registers these fields by offset, so a field's type must agree with the type name
// given in owner_class. Each double[4] has its own int32_t count, and a count of 0 means the array
// holds no value yet.
struct TestOwnerObject {
    object_header header;
    void *obex;
    symbol *title, *filepath, *savefilepath, *filename, *name;
    char dirty, hashorizscroll, hasvertscroll, visible, listwindow;
    double windowrect[4];
    int32_t windowrectcount;
    double rect[4];
    int32_t rectcount;
    double visiblecanvasrect[4];
    int32_t visiblecanvasrectcount;
    double bgcolor[4];
    int32_t bgcolorcount;
    double defrect[4];
    int32_t defrectcount;
    void *patcher, *parentpatcher;
    double zoomfactor;
    // Null once free_object has run; handlers test it before touching the wrapper.
    TestOwner *self;
    t_jwind *jwind;
};

// Entries are not removed when an owner is destroyed, so use them to compare addresses, not to
// reach the owner.
std::vector<const TestOwner *> &close_order() {
    static std::vector<const TestOwner *> order;
    return order;
}

namespace {

std::string ptr_text(void *p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }

void logm(TestOwnerObject *x, const std::string &text) {
    if (x->self) x->self->log.push_back(text);
}

// Lends the component: the wrapper's unique_ptr keeps ownership. The result goes through out, and
// is null when the wrapper is detached or its content was reset.
void *o_getcomponent(TestOwnerObject *x, juce::Component **out) {
    if (out) *out = x->self && x->self->content ? x->self->content.get() : nullptr;
    return nullptr;
}
// Frees the window, so the caller's t_jwind is gone when this returns. Both pointers to it are
// cleared before object_free, so a message arriving during the free finds no window and a second
// close is logged without freeing twice.
void *o_close(TestOwnerObject *x) {
    logm(x, "close");
    close_order().push_back(x->self);
    if (x->jwind) {
        t_jwind *j = x->jwind;
        x->jwind = nullptr;
        if (x->self) x->self->jwind_ = nullptr;
        object_free(j);
    }
    return nullptr;
}
void *o_refcountoverride(TestOwnerObject *x) {
    return reinterpret_cast<void *>(intptr_t(x->self ? x->self->override_refcount : 0));
}
void *o_forbidclose(TestOwnerObject *x) { return reinterpret_cast<void *>(intptr_t(x->self ? x->self->forbid : 0)); }
// The answer travels through the 16-bit out parameter, not the return value. The text is copied,
// since the caller's buffer need not outlive the call.
void *o_okclose(TestOwnerObject *x, char *text, int16_t *answer) {
    logm(x, "okclose");
    if (x->self) {
        x->self->okclose_text = text ? text : "";
        if (answer) *answer = int16_t(x->self->okclose_answer);
    }
    return nullptr;
}
// Writes no file; it logs the arguments, as in "saveto b.kivpat 3 0" for path 3 and flag 0, and
// returns the preset saveto_result. A test sets that to 1 to play a failed save.
void *o_saveto(TestOwnerObject *x, const char *name, intptr_t path, intptr_t flag) {
    logm(x, "saveto " + std::string(name ? name : "") + " " + std::to_string(path) + " " + std::to_string(flag));
    return reinterpret_cast<void *>(intptr_t(x->self ? x->self->saveto_result : 0));
}
// Packs four characters with the first in the top byte: 'J', 'S', 'O', 'N' give 0x4A534F4E.
void *o_getdeftype(TestOwnerObject *, uint32_t *type) {
    if (type) *type = ('J' << 24) | ('S' << 16) | ('O' << 8) | 'N';
    return nullptr;
}
// Copies 8 bytes, terminator included, so the caller's buffer must hold at least that many. The
// dot is part of the extension.
void *o_getdefext(TestOwnerObject *, char *ext) {
    if (ext) std::strcpy(ext, ".kivpat");
    return nullptr;
}
void *o_simple(TestOwnerObject *x, const char *what) {
    logm(x, what);
    return nullptr;
}
void *o_recreate_invis(TestOwnerObject *x) { return o_simple(x, "recreate_invis"); }
void *o_recreate_vis(TestOwnerObject *x) { return o_simple(x, "recreate_vis"); }
void *o_processactive(TestOwnerObject *x, intptr_t on) {
    logm(x, "processactive " + std::to_string(on));
    return nullptr;
}
void *o_activate(TestOwnerObject *x, intptr_t on) {
    logm(x, "activate " + std::to_string(on));
    return nullptr;
}
void *o_seteventcontextparam(TestOwnerObject *x, void *) { return o_simple(x, "seteventcontextparam"); }
void *o_scrollto(TestOwnerObject *x, void *a, void *b) {
    logm(x, "scrollto " + ptr_text(a) + " " + ptr_text(b));
    return nullptr;
}

// An attribute the class did not accept still belongs to this function, hence the object_free.
void add_offset(class_record *c, const char *name, const char *type, size_t offset) {
    if (void *attr = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset)))
        if (class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}
// attr_offset_array_new takes the count's offset before the data's, the reverse of this helper's
// parameters; both are plain integers, so a swap would still compile.
void add_array(class_record *c, const char *name, size_t offset, size_t countoffset) {
    if (void *attr = attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, nullptr, long(countoffset),
                                           long(offset)))
        if (class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

class_record *owner_class() {
    static class_record *c = [] {
        class_record *k =
            class_new("jwindtest_owner", nullptr, nullptr, long(sizeof(TestOwnerObject)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(TestOwnerObject, obex)));
        add_offset(k, "title", "symbol", offsetof(TestOwnerObject, title));
        add_offset(k, "filepath", "symbol", offsetof(TestOwnerObject, filepath));
        add_offset(k, "savefilepath", "symbol", offsetof(TestOwnerObject, savefilepath));
        add_offset(k, "filename", "symbol", offsetof(TestOwnerObject, filename));
        add_offset(k, "name", "symbol", offsetof(TestOwnerObject, name));
        add_offset(k, "dirty", "char", offsetof(TestOwnerObject, dirty));
        add_offset(k, "hashorizscroll", "char", offsetof(TestOwnerObject, hashorizscroll));
        add_offset(k, "hasvertscroll", "char", offsetof(TestOwnerObject, hasvertscroll));
        add_offset(k, "visible", "char", offsetof(TestOwnerObject, visible));
        add_offset(k, "listwindow", "char", offsetof(TestOwnerObject, listwindow));
        add_array(k, "windowrect", offsetof(TestOwnerObject, windowrect), offsetof(TestOwnerObject, windowrectcount));
        add_array(k, "rect", offsetof(TestOwnerObject, rect), offsetof(TestOwnerObject, rectcount));
        add_array(k, "visiblecanvasrect", offsetof(TestOwnerObject, visiblecanvasrect),
                  offsetof(TestOwnerObject, visiblecanvasrectcount));
        add_array(k, "bgcolor", offsetof(TestOwnerObject, bgcolor), offsetof(TestOwnerObject, bgcolorcount));
        add_array(k, "defrect", offsetof(TestOwnerObject, defrect), offsetof(TestOwnerObject, defrectcount));
        add_offset(k, "patcher", "object", offsetof(TestOwnerObject, patcher));
        add_offset(k, "parentpatcher", "object", offsetof(TestOwnerObject, parentpatcher));
        add_offset(k, "zoomfactor", "float64", offsetof(TestOwnerObject, zoomfactor));
        // These handlers take raw C pointers and integers rather than atoms, so they are
        // registered as atomtype_cant.
        auto cant = [k](method m, const char *n) { class_addmethod(k, m, n, atomtype_cant, 0); };
        cant(as_method(&o_getcomponent), "getcomponent");
        cant(as_method(&o_close), "close");
        cant(as_method(&o_refcountoverride), "refcountoverride");
        cant(as_method(&o_forbidclose), "forbidclose");
        cant(as_method(&o_okclose), "okclose");
        cant(as_method(&o_saveto), "saveto");
        cant(as_method(&o_getdeftype), "getdeftype");
        cant(as_method(&o_getdefext), "getdefext");
        cant(as_method(&o_recreate_invis), "recreate_invis");
        cant(as_method(&o_recreate_vis), "recreate_vis");
        cant(as_method(&o_processactive), "processactive");
        cant(as_method(&o_activate), "activate");
        cant(as_method(&o_seteventcontextparam), "seteventcontextparam");
        cant(as_method(&o_scrollto), "scrollto");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

}  // namespace

TestOwner::TestOwner() : TestOwner(0, 0, 800, 600) {}

TestOwner::TestOwner(double x, double y, double w, double h) {
    x_ = static_cast<TestOwnerObject *>(object_alloc(owner_class()));
    x_->title = x_->filepath = x_->savefilepath = x_->filename = x_->name = gensym("");
    x_->dirty = x_->hashorizscroll = x_->hasvertscroll = x_->visible = x_->listwindow = 0;
    x_->windowrect[0] = x;
    x_->windowrect[1] = y;
    x_->windowrect[2] = w;
    x_->windowrect[3] = h;
    x_->windowrectcount = 4;
    // The contents of these arrays stay unset; the zero counts mark them as empty.
    x_->rectcount = x_->visiblecanvasrectcount = x_->bgcolorcount = x_->defrectcount = 0;
    x_->patcher = x_->parentpatcher = nullptr;
    x_->zoomfactor = 0;
    x_->self = this;
    x_->jwind = nullptr;
    // A unique name lets several owners be registered in the same namespace at once.
    object_register(gensym("nobox"), symbol_unique(), x_);
    content = std::make_unique<juce::Component>();
}

// The window goes first, while its owner object still exists. is_jwind guards against a window
// that was freed by some way other than o_close, which would leave jwind_ stale.
TestOwner::~TestOwner() {
    if (jwind_ && kiv::shell::is_jwind(jwind_)) object_free(jwind_);
    jwind_ = nullptr;
    free_object();
}

// Clearing x_ first makes a second call, such as the destructor's after an explicit one, return at
// once. The object is detached before it is freed, so a handler run during the free cannot reach
// the wrapper or the window. jwind_ is kept for the destructor.
void TestOwner::free_object() {
    if (!x_) return;
    TestOwnerObject *x = x_;
    x_ = nullptr;
    x->self = nullptr;
    x->jwind = nullptr;
    object_free(x);
}

void *TestOwner::object() const { return x_; }

// Needs a live owner object. The pointer is stored twice: in the struct for o_close, and in the
// wrapper, where it survives free_object.
t_jwind *TestOwner::make_window() {
    x_->jwind = kiv::shell::jwind_new(x_);
    jwind_ = x_->jwind;
    return x_->jwind;
}

t_jwind *TestOwner::window() const { return jwind_; }

void TestOwner::set_title(const char *t) { object_attr_setsym(x_, gensym("title"), gensym(t)); }
void TestOwner::set_dirty(bool d) { object_attr_setchar(x_, gensym("dirty"), d ? 1 : 0); }
// Reads the field directly and answers false once the owner object is freed.
bool TestOwner::dirty() const { return x_ && x_->dirty != 0; }
void TestOwner::set_sym(const char *attr, const char *value) { object_attr_setsym(x_, gensym(attr), gensym(value)); }
void TestOwner::set_rect(const char *attr, double x, double y, double w, double h) {
    double v[4] = {x, y, w, h};
    object_attr_setdouble_array(x_, gensym(attr), 4, v);
}
void TestOwner::set_bgcolor(double r, double g, double b, double a) {
    double v[4] = {r, g, b, a};
    object_attr_setdouble_array(x_, gensym("bgcolor"), 4, v);
}
// Together with parentpatcher this builds a nesting: a window whose patcher is inner, where
// inner's parentpatcher is top, lies below the window whose patcher is top. The wrapper never
// frees either pointer.
void TestOwner::set_patcher(void *p) { object_attr_setobj(x_, gensym("patcher"), p); }
void TestOwner::set_parentpatcher(void *p) { object_attr_setobj(x_, gensym("parentpatcher"), p); }

// Matches only at the start of an entry: "close" does not count "okclose", while "save" would
// count "saveto b.kivpat 3 0".
long TestOwner::count(const std::string &prefix) const {
    long n = 0;
    for (const std::string &s : log)
        if (s.rfind(prefix, 0) == 0) ++n;
    return n;
}

// ---- the global object ----
namespace {

// The vectors are held by pointer because the struct comes from object_alloc, which runs no C++
// constructors. They grow together: entry i of targets belongs to entry i of messages.
struct KivObject {
    object_header header;
    void *obex;
    void *activewindow;
    void *activenonfloatingwindow;
    char quitting;
    std::vector<std::string> *messages;
    std::vector<void *> *targets;
};

// Joins selector and arguments with spaces; an atom that is neither symbol nor long becomes "?".
// Selector foo with 3, bar and 0.5 gives "foo 3 bar ?".
std::string text_of(symbol *s, long ac, atom *av) {
    std::string t = s ? s->name : "";
    for (long i = 0; i < ac; ++i) {
        t += " ";
        if (av[i].tag == atomtype_sym) t += av[i].value.s->name;
        else if (av[i].tag == atomtype_long) t += std::to_string(av[i].value.l);
        else t += "?";
    }
    return t;
}

// The command target is read on arrival, since it may have changed by the time a test looks.
void *k_anything(KivObject *x, symbol *s, long ac, atom *av) {
    x->messages->push_back(text_of(s, ac, av));
    x->targets->push_back(jmenu_get_commandtarget());
    return nullptr;
}
// Stores the menu itself in targets, not the command target.
void *k_updatemenu(KivObject *x, void *menu) {
    x->messages->push_back("updatemenu");
    x->targets->push_back(menu);
    return nullptr;
}
// Answers 1 for any command, leaves the long untouched and records nothing.
void *k_updatecommand(KivObject *, symbol *, long *) { return reinterpret_cast<void *>(intptr_t(1)); }

class_record *kiv_class() {
    static class_record *c = [] {
        class_record *k = class_new("jwindtest_kiv", nullptr, nullptr, long(sizeof(KivObject)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(KivObject, obex)));
        add_offset(k, "activewindow", "object", offsetof(KivObject, activewindow));
        add_offset(k, "activenonfloatingwindow", "object", offsetof(KivObject, activenonfloatingwindow));
        add_offset(k, "quitting", "char", offsetof(KivObject, quitting));
        class_addmethod(k, as_method(&k_anything), "anything", atomtype_gimme, 0);
        class_addmethod(k, as_method(&k_updatemenu), "updatemenu", atomtype_cant, 0);
        class_addmethod(k, as_method(&k_updatecommand), "updatecommand", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

}  // namespace

// Binds the object to the symbol last, when its fields are ready, and remembers the earlier
// binding. Nested doubles must therefore be destroyed in reverse order.
KivGlobalDouble::KivGlobalDouble() {
    auto *x = static_cast<KivObject *>(object_alloc(kiv_class()));
    x->activewindow = x->activenonfloatingwindow = nullptr;
    x->quitting = 0;
    x->messages = new std::vector<std::string>;
    x->targets = new std::vector<void *>;
    object_ = x;
    saved_ = gensym("kiv")->thing;
    gensym("kiv")->thing = x;
}

// Restores the binding first, so no lookup finds the object while it is being torn down. The class
// has no free function, so the vectors are deleted here, before the struct that holds their
// pointers goes.
KivGlobalDouble::~KivGlobalDouble() {
    gensym("kiv")->thing = saved_;
    auto *x = static_cast<KivObject *>(object_);
    delete x->messages;
    delete x->targets;
    object_free(x);
}

std::vector<std::string> &KivGlobalDouble::messages() { return *static_cast<KivObject *>(object_)->messages; }
std::vector<void *> &KivGlobalDouble::targets() { return *static_cast<KivObject *>(object_)->targets; }
void KivGlobalDouble::set_quitting(bool on) { static_cast<KivObject *>(object_)->quitting = on ? 1 : 0; }
void *KivGlobalDouble::activewindow() const { return static_cast<KivObject *>(object_)->activewindow; }

}  // namespace kiv::test
