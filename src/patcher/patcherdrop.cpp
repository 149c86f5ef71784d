// Drops onto a patcher: which actions it offers for what is dragged (the
// first matching role gives a fixed list), the drag event messages, and the
// actions that make boxes from dropped things. Names from a drag become box
// arguments through typed atoms, so a name with blanks, quotes, ";" or "@"
// stays one argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/keystate.h"
#include "kiv/kiv.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/prototypes.h"
#include "kiv/searchpath.h"
#include "kiv/sndfile.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/model.h"
#include "patcher/patcherdrop.h"
#include "patcher/snippethooks.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Interns the text, so equal names give the same pointer and symbols can be compared with `==`.
symbol *S(const char *s) { return gensym(s); }

struct Row {
    // Message name the action is added to the drag with.
    const char *msg;
    // Text shown for the action. A `%s` in it stands for the name of the dragged item.
    const char *description;
    const char *prefix;  // message-box prefix of drag_file_message, or null
};
using List = std::vector<Row>;

// From here on, one list per kind of dragged thing. Actions are added in row order, so moving a
// row changes the order in which they are offered.
const List k_object = {{"drag_object_new", "Create a new instance of %s", nullptr}};
const List k_prototype = {{"drag_prototype", "Create a new instance of the %s prototype", nullptr}};
const List k_clipping = {{"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr}};
const List k_snippet = {{"drag_snippet", "Insert the contents of %s into the patcher", nullptr}};
const List k_url = {{"drag_url", "Do something with this URL", nullptr}};
const List k_message = {{"drag_message", "Create a message box with this message name", nullptr}};
// Offered when the attribute object has no `getformat` method. The actions that write a format or
// current values are then left out.
const List k_attr_noformat = {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                              {"drag_attr_noargs", "Create a message box with this attribute name", nullptr}};
const List k_attr_format = {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                            {"drag_attr_dollarargs", "Create a message box with this attribute", nullptr},
                            {"drag_attr_values", "Create a message box with this attribute's current values", nullptr}};
const List k_patcher = {{"drag_patcher_abstraction", "Create an instance of %s as an abstraction", nullptr},
                        {"drag_patcher_subpatcher", "Create a subpatcher with the contents of %s", nullptr},
                        {"drag_patcher_insert", "Insert the contents of %s into the patcher", nullptr},
                        {"drag_patcher_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
                        {"drag_patcher_open", "Open %s in a new window", nullptr}};
const List k_patcherdict = {{"drag_patcher_dictionary", "Insert the contents into the patcher", nullptr}};
// The prefix goes along with the action and comes back to m_filemessage as the first word of the
// message box, here `read`.
const List k_image = {{"drag_image_fpic", "Create an fpic object that loads %s", nullptr},
                      {"drag_image_embedded", "Create an embedded image from %s", nullptr},
                      {"drag_file_message", "Create a message box with 'read %s'", "read"}};
const List k_audio = {{"drag_audiofile_sound", "Create a playlist~ object with %s", nullptr},
                      {"drag_audiofile_sfplay", "Create an sfplay~ object with %s", nullptr},
                      {"drag_audiofile_buffer", "Create a buffer~ object with %s", nullptr},
                      {"drag_file_message", "Create a message box with 'open %s'", "open"}};
const List k_pfft = {{"drag_patcher_pfft", "Create a pfft~ object with %s", nullptr}};
const List k_poly = {{"drag_patcher_poly", "Create a poly~ object with %s", nullptr}};
const List k_plugin = {{"drag_audioplugin_vst", "Create a vst~ object with %s", nullptr},
                       {"drag_file_message", "Create a message box with 'plug %s'", "plug"}};
const List k_movie = {{"drag_movie_playlist", "Create a nbl.playlist object with %s", nullptr},
                      {"drag_movie_qtmovie", "Create an nbl.movie object that loads %s", nullptr},
                      {"drag_movie_imovie", "Create an imovie object with %s", nullptr},
                      {"drag_file_message", "Create a message box with 'read %s'", "read"}};
const List k_javascript = {{"drag_javascript_jsui", "Create a jsui object that loads %s", nullptr},
                           {"drag_javascript_js", "Create a js object that loads %s", nullptr}};
const List k_text = {{"drag_text_text", "Create a text object that loads %s", nullptr},
                     {"drag_file_message", "Create a message box with 'read %s'", "read"}};
const List k_shader = {{"drag_shader_slab", "Create a nbl.gl.slab object that loads %s", nullptr},
                       {"drag_shader_shader", "Create a nbl.gl.shader object that loads %s", nullptr}};
const List k_pass = {{"drag_pass", "Create a nbl.gl.pass object that loads %s", nullptr}};
const List k_model = {{"drag_model", "Create a nbl.gl.model object that loads %s", nullptr}};
const List k_material = {{"drag_material", "Create a nbl.gl.material object that loads %s", nullptr}};
const List k_zomdsp = {{"drag_zomdsp", "Create a zom~ object with %s", nullptr}};
const List k_zomnbl = {{"drag_zomnbl", "Create a nbl.zom object with %s", nullptr}};
const List k_device = {{"drag_kivforlive", "Create an akvd~ object with %s", nullptr}};
const List k_package = {{"drag_package_install", "Install the package in %s", nullptr}};
const List k_webpage = {{"drag_webpage_jweb", "Create a web browser object that loads %s", nullptr}};
const List k_dict = {{"drag_dict_playlist", "Create a playlist object with %s", nullptr}};
const List k_folder = {{"drag_folder_umenu", "Create a umenu object populated with the contents of %s", nullptr},
                       {"drag_folder_folder", "Create a folder object that loads %s", nullptr}};
const List k_file = {{"drag_file_message", "Create a message box with 'read %s'", "read"}};
const List k_color = {{"drag_color_bg", "Set the background color", nullptr},
                      {"drag_color_editingbg", "Set the editing background color", nullptr}};
const List k_module = {{"drag_module", "Insert the contents of %s in module mode", nullptr}};
const List k_patchermodule = {{"drag_patchermodule", "Create a bpatcher with %s in module mode", nullptr}};

// Set while couldacceptdrag probes: no action is added.
bool g_probing = false;

// Answers 1 for accepted, and adds the rows to the drag unless a probe is running. A probe must
// leave the drag's actions as they are.
long add_list(jpatcher *p, t_jdrag *d, const List &rows, const char *name) {
    if (g_probing) return 1;
    for (const Row &r : rows) {
        // The name is put in literally, so its own "%" signs stay text.
        std::string text = r.description;
        // Just the first `%s` is replaced, and a description without one is used as it is.
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, name);
        jdrag_add(d, p, S(r.msg), text.c_str(), r.prefix ? S(r.prefix) : nullptr);
    }
    return 1;
}

bool role(t_jdrag *d, const char *r) { return jdrag_matchdragrole(d, S(r), 0) != 0; }

// The snippet service's answers: a dragged snippet file or URL this patcher takes.
bool snippet_accepted(jpatcher *p, t_jdrag *d) {
    // Without a registered hook the drag is refused. url_accepted follows the same rule.
    SnippetHooks &h = snippet_hooks();
    return h.dropcheck && h.dropcheck(p, d);
}
bool url_accepted(jpatcher *p, t_jdrag *d) {
    SnippetHooks &h = snippet_hooks();
    return h.urlcheck && h.urlcheck(p, d, 0, nullptr);
}

void *first_object(t_jdrag *d) { return jdrag_getobject(d, 0); }

// Looks the class up in the patcher's own namespace, or in `box` if it names none. A null or empty
// name counts as unknown.
bool class_exists(jpatcher *p, const char *name) {
    symbol *ns = p->classnamespace ? p->classnamespace : S("box");
    return name && *name && class_findbyname(ns, S(name)) != nullptr;
}

// The one place where a drag is judged, shared by acceptsdrag, couldacceptdrag and insertdrag. The
// first matching test returns, so the order of the tests decides what a thing with several roles
// is offered: particular roles come before the general folder and file.
long accepts(jpatcher *p, t_jdrag *d, void *view) {
    if (!p || !d) return 0;
    // A live view has the say about the lock, since a view can be unlocked on its own. Without one
    // the patcher's flag counts, and m_couldacceptdrag relies on that by passing a null view.
    const bool locked = view && object_is_valid(view) ? patcherview_get_locked(view) != 0 : p->locked != 0;
    const std::string name = jdrag_getitemstring(d, 0, 0, 0);
    const char *n = name.c_str();
    // A locked patcher takes modules and nothing else.
    if (locked) {
        if (role(d, "module")) return add_list(p, d, k_module, n);
        if (role(d, "patchermodule")) return add_list(p, d, k_patchermodule, n);
        return 0;
    }
    // Patchers of other namespaces get a short list: objects of their own namespace, clippings,
    // snippets, URLs and, in the two zom namespaces, the matching kind of zom file.
    if (!jpatcher_hasboxnamespace(p)) {
        if (role(d, "object")) return class_exists(p, n) ? add_list(p, d, k_object, n) : 0;
        if (role(d, "clipping")) return add_list(p, d, k_clipping, n);
        if (role(d, "snippetfile")) return snippet_accepted(p, d) ? add_list(p, d, k_snippet, n) : 0;
        if (role(d, "url")) return url_accepted(p, d) ? add_list(p, d, k_url, n) : 0;
        // Returns in both cases, so no later test is reached for this namespace.
        if (p->classnamespace == S("dsp.zom")) return role(d, "zomdsp") ? add_list(p, d, k_zomdsp, n) : 0;
        if (p->classnamespace == S("nbl.zom")) return role(d, "zomnbl") ? add_list(p, d, k_zomnbl, n) : 0;
        return 0;
    }
    if (role(d, "attribute")) {
        void *o = first_object(d);
        // The name is left empty because the descriptions in the attribute lists have no `%s`.
        return add_list(p, d, o && zgetfn(o, S("getformat")) ? k_attr_format : k_attr_noformat, "");
    }
    if (role(d, "message")) return add_list(p, d, k_message, "");
    if (role(d, "patcher") || role(d, "helpfile")) return add_list(p, d, k_patcher, n);
    if (role(d, "patcherdictionary")) return add_list(p, d, k_patcherdict, n);
    if (role(d, "object")) return class_exists(p, n) ? add_list(p, d, k_object, n) : 0;
    if (role(d, "prototype")) return add_list(p, d, k_prototype, n);
    if (role(d, "clipping")) return add_list(p, d, k_clipping, n);
    // A snippet the snippet service refuses falls through to the folder, file and colour tests.
    const bool snippet = role(d, "snippetfile");
    // When the service takes the snippet, its own action is offered and the search ends.
    if (snippet && snippet_accepted(p, d)) return add_list(p, d, k_snippet, n);
    if (!snippet) {
        struct Entry {
            const char *role;
            const List *list;
        } entries[] = {{"imagefile", &k_image}, {"vectorimagefile", &k_image}, {"audiofile", &k_audio},
                       {"pfft_patcher", &k_pfft}, {"poly_patcher", &k_poly},     {"audioplugin", &k_plugin},
                       {"moviefile", &k_movie},   {"javascript", &k_javascript}, {"textfile", &k_text},
                       {"shader", &k_shader},     {"pass", &k_pass},            {"model", &k_model},
                       {"material", &k_material}, {"zomdsp", &k_zomdsp},        {"zomnbl", &k_zomnbl},
                       {"kivforlive", &k_device}, {"webpage", &k_webpage},    {"package", &k_package}};
        // The first entry whose role matches wins, so the order of the table counts as well.
        for (const Entry &e : entries)
            if (role(d, e.role)) return add_list(p, d, *e.list, n);
        // A registered dictionary named by the item (less its first character).
        if (name.size() > 1) {
            void *o = object_findregistered(S("dictionary"), S(n + 1));
            // Another kind of object may be registered under the same name, so the class is
            // checked too.
            if (o && object_classname(o) == S("dictionary")) return add_list(p, d, k_dict, n + 1);
        }
    }
    if (role(d, "folder")) return add_list(p, d, k_folder, n);
    if (role(d, "file")) return add_list(p, d, k_file, n);
    if (role(d, "color")) return add_list(p, d, k_color, n);
    if (role(d, "url") && url_accepted(p, d)) return add_list(p, d, k_url, n);
    return 0;
}

void *m_acceptsdrag(jpatcher *p, t_jdrag *d, void *view) { return reinterpret_cast<void *>(accepts(p, d, view)); }

// Answers whether a locked patcher would take the drag if it were unlocked. Patchers that are
// unlocked already, may not be edited or are abstractions answer no.
void *m_couldacceptdrag(jpatcher *p, t_jdrag *d, void *) {
    if (!p || !d || p->noedit || p->abstraction || !p->locked) return nullptr;
    if (p->box && object_is_valid(p->box) && object_attr_getlong(p->box, S("viewvisibility"))) return nullptr;
    const char was = p->locked;
    // The lock is lifted just for the probe and put back right after it. The flag keeps accepts
    // from adding actions, and the null view makes it look at p->locked, the field changed here.
    p->locked = 0;
    g_probing = true;
    const long r = accepts(p, d, nullptr);
    g_probing = false;
    p->locked = was;
    return reinterpret_cast<void *>(r);
}

// Tells the view whether to show itself as a drop target. A null or freed view, or one without a
// `dragactive` method, is passed over.
void set_dragactive(void *view, long on) {
    if (view && object_is_valid(view) && zgetfn(view, S("dragactive"))) object_method(view, S("dragactive"), on);
}

void *m_dragenter(jpatcher *, t_jdrag *d, void *view) {
    // Judged by the actions already on the drag, so acceptsdrag has to have run before this.
    set_dragactive(view, jdrag_actioncount(d) > 0 ? 1 : 0);
    return nullptr;
}

// Matters for a drag with no action so far over a locked view: holding the Option key unlocks the
// view in mid-drag.
void *m_dragmove(jpatcher *, t_jdrag *d, void *view, void *, void *, void *, long *again) {
    if (!d || jdrag_actioncount(d) > 0 || !view || !object_is_valid(view)) return nullptr;
    if (patcherview_get_locked(view) && OptionKeyDown()) {
        patcherview_set_locked(view, 0);
        set_dragactive(view, 1);
        // Reports that the state has changed. The view is now unlocked, so another acceptsdrag
        // call can reach the full list of roles.
        if (again) *again = 1;
    }
    return nullptr;
}

void *m_dragexit(jpatcher *, t_jdrag *, void *view) {
    set_dragactive(view, 0);
    return nullptr;
}

// Private key under which the drag is attached to the patcher while a drop is being carried out.
constexpr const char *k_dropitem = "###dropitem###";

// Carries out a drop. The drag is attached to the patcher for that time, so that code run by the
// action can ask for it through isindrop. The position comes as whole numbers packed in pointer
// arguments.
void *m_dragdrop(jpatcher *p, t_jdrag *d, void *view, void *, void *x, void *y) {
    if (!p || !d) return nullptr;
    object_obex_store(p, S(k_dropitem), d);
    jdrag_process_drop(d, p, view, S("dropaction"), nullptr, double(reinterpret_cast<intptr_t>(x)),
                       double(reinterpret_cast<intptr_t>(y)));
    // The action may have freed the patcher: it is reached through the live registry only.
    if (object_is_valid(p)) object_obex_chuck(p, S(k_dropitem));
    // Checked anew, since the action may have closed the view.
    if (view && object_is_valid(view)) set_dragactive(view, 0);
    return nullptr;
}

// Answers 1 and hands out the current drag while m_dragdrop is at work, and null otherwise. The
// drag is lent and must not be freed by the caller.
void *m_isindrop(jpatcher *p, void **out) {
    void *d = nullptr;
    if (object_obex_lookup(p, S(k_dropitem), &d) != 0 || !d) return nullptr;
    if (out) *out = d;
    return reinterpret_cast<void *>(1);
}

// Inserts a dragged thing without a pointer position. Old actions are cleared and worked out
// afresh for this view, which has to be unlocked.
void *m_insertdrag(jpatcher *p, t_jdrag *d, void *view) {
    if (!p || !d || !view || !object_is_valid(view) || patcherview_get_locked(view)) return nullptr;
    jdrag_clearactions(d);
    if (!accepts(p, d, view)) return nullptr;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(view, S("rect"), 4, r);
    // The last two values of the rect are its width and height, so an 800 by 600 view gets the
    // drop at 400, 300. If the rect cannot be read, the zeros above put it at 0, 0.
    jdrag_process_drop(d, p, view, S("dropaction"), nullptr, r[2] / 2, r[3] / 2);
    return nullptr;
}

// ---- drop actions ----

long idx(void *i) { return long(reinterpret_cast<intptr_t>(i)); }
// The item's text as one symbol, so a name such as `my file.wav` stays a single argument.
symbol *item(t_jdrag *d, long i) { return S(jdrag_getitemstring(d, i, 0, 0)); }

// Object boxes of a fixed class text and the item's name as the last argument.
struct Template {
    // Message name under which patcher_drop_install registers the row.
    const char *msg;
    // The item's name is added after these words. Where they end in an attribute such as `@file`,
    // the name becomes that attribute's value.
    std::vector<const char *> words;  // the class and its leading arguments
};
// Rows are picked by position: row K is handled by m_template<K>, and the array in
// patcher_drop_install has to follow the same order and length.
const std::vector<Template> k_templates = {
    {"drag_kivforlive", {"akvd~"}},
    {"drag_kivforlive_akvd", {"akvd~"}},
    {"drag_folder_folder", {"folder"}},
    {"drag_material", {"nbl.gl.material", "@matfile"}},
    {"drag_model", {"nbl.gl.model", "@file"}},
    {"drag_pass", {"nbl.gl.pass", "@file"}},
    {"drag_shader_slab", {"nbl.gl.slab", "@file"}},
    {"drag_shader_shader", {"nbl.gl.shader", "@name", "new_shader", "@file"}},
    {"drag_text_text", {"text"}},
    {"drag_javascript_js", {"js"}},
    {"drag_movie_qtmovie", {"nbl.movie", "@moviefile"}},
    {"drag_audioplugin_vst", {"vst~"}},
    {"drag_patcher_poly", {"poly~"}},
    {"drag_patcher_pfft", {"pfft~"}},
};

// Makes an object box from atoms: the first is the class and the rest are its arguments, passed as
// atoms and not as text to be parsed. The first atom must be a symbol, and an empty list makes
// nothing.
void *make_typed(t_jdrag *d, void *view, const std::vector<atom> &words, long i) {
    if (words.empty()) return nullptr;
    std::vector<atom> args(words.begin() + 1, words.end());
    return jdrag_createnewobj_typed(d, view, atom_getsym(&words[0]), long(args.size()), args.data(), i);
}

atom A(symbol *s) {
    atom a;
    atom_setsym(&a, s);
    return a;
}
// Literals are written with an L for this overload. A(0L) matches it exactly, while a plain 0
// would fit the pointer overload equally well and not compile.
atom A(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}

// A method is not told by which message it was called, so the row is fixed at compile time. For K
// = 7 and the item `a.jxs` the words are `nbl.gl.shader @name new_shader @file a.jxs`.
template <size_t K>
void *m_template(jpatcher *, t_jdrag *d, void *i, void *view) {
    const Template &t = k_templates[K];
    std::vector<atom> words;
    for (const char *w : t.words) words.push_back(A(S(w)));
    words.push_back(A(item(d, idx(i))));
    make_typed(d, view, words, idx(i));
    return nullptr;
}

// Inside the box namespace the class is the one given by the caller. In another namespace it is
// plain `zom`.
void *m_zom(jpatcher *p, t_jdrag *d, void *i, void *view, const char *inbox) {
    std::vector<atom> words = {A(S(jpatcher_hasboxnamespace(p) ? inbox : "zom")), A(S("@zom")), A(item(d, idx(i)))};
    make_typed(d, view, words, idx(i));
    return nullptr;
}
void *m_zomdsp(jpatcher *p, t_jdrag *d, void *i, void *view) { return m_zom(p, d, i, view, "zom~"); }
void *m_zomnbl(jpatcher *p, t_jdrag *d, void *i, void *view) { return m_zom(p, d, i, view, "nbl.zom"); }

// Makes the player box and then tells it to open the file.
void *m_sfplay(jpatcher *, t_jdrag *d, void *i, void *view) {
    symbol *name = item(d, idx(i));
    void *b = make_typed(d, view, {A(S("sfplay~")), A(2L), A(S("@audiofile")), A(name)}, idx(i));
    if (!b || !object_is_valid(b)) return nullptr;
    void *o = jbox_get_object(b);
    // `open` is meant for the object inside the box. The box itself gets it if there is no live
    // object.
    void *to = o && object_is_valid(o) ? o : b;
    atom a = A(name);
    object_method_typed(to, S("open"), 1, &a, nullptr);
    return nullptr;
}

// The channel count of a sound file named by its path name; 0 when the file
// cannot be read as a sound file.
long sound_channels(const char *pathname) {
    char leaf[PATH_NAME_MAX] = {};
    short path = 0;
    // Splits the path name into a folder number and a leaf name, the form sndfile_info takes.
    if (!pathname || path_frompathname(pathname, &path, leaf) != 0) return 0;
    // Cleared first, so the two pointers below are null if the call fills in nothing.
    sndfile_description info{};
    short err = sndfile_info(leaf, path, 0, &info);
    // Both blocks are freed before the result is looked at, so they do not leak when the call
    // fails.
    if (info.inst) sysmem_freeptr(info.inst);
    if (info.markers) sysmem_freeptr(info.markers);
    return err == 0 ? long(info.channels) : 0;
}

// The name is given twice, as the buffer's name and as the file to load. A stereo file `drum.wav`
// gives `buffer~ drum.wav drum.wav -1 2`.
void *m_buffer(jpatcher *, t_jdrag *d, void *i, void *view) {
    symbol *name = item(d, idx(i));
    // -1 stands for the size; the file's channel count follows when it can be read.
    std::vector<atom> words = {A(S("buffer~")), A(name), A(name), A(-1L)};
    if (long channels = sound_channels(name->name)) words.push_back(A(channels));
    make_typed(d, view, words, idx(i));
    return nullptr;
}

// One playlist of every item, made by the call for item 0.
void *playlist(t_jdrag *d, void *i, void *view, const char *cls) {
    // The action is called once per item. The call for item 0 takes in the whole drag, so the
    // others must do nothing or there would be one playlist per item.
    if (idx(i) != 0) return nullptr;
    std::vector<atom> words = {A(S(cls)), A(S("@sources"))};
    for (long k = 0, n = jdrag_itemcount(d); k < n; ++k) {
        std::string name = jdrag_getitemstring(d, k, 0, 0);
        // Names holding a path are brought into standard form. Bare names, names too long for the
        // buffer and names that cannot be converted are kept as they are.
        if (name.find_first_of("/\\") != std::string::npos && name.size() < PATH_NAME_MAX) {
            char conformed[PATH_NAME_MAX] = {0};
            if (path_nameconform(name.c_str(), conformed, 0, 0) == 0) name = conformed;
        }
        words.push_back(A(S(name.c_str())));
    }
    // For two dropped sounds the words are `playlist~ @sources a.wav b.wav`.
    make_typed(d, view, words, 0);
    return nullptr;
}
void *m_sound(jpatcher *, t_jdrag *d, void *i, void *view) { return playlist(d, i, view, "playlist~"); }
void *m_movieplaylist(jpatcher *, t_jdrag *d, void *i, void *view) { return playlist(d, i, view, "nbl.playlist"); }
void *m_dictplaylist(jpatcher *, t_jdrag *d, void *i, void *view) { return playlist(d, i, view, "playlist"); }

// Uses the prefix that add_list gave to the action: an audio row leads to the message `open
// <name>`. Without a prefix the word is `read`.
void *m_filemessage(jpatcher *, t_jdrag *d, void *i, void *view, symbol *prefix) {
    atom a = A(item(d, idx(i)));
    jdrag_createmessage(d, view, prefix ? prefix : S("read"), 1, &a, idx(i));
    return nullptr;
}

// Boxes from a dictionary template with one entry set to the name.
void *dict_box(t_jdrag *d, void *i, void *view, dictionary *box, const char *key, const char *value) {
    // Takes over `box` and frees it after use, so callers can pass a freshly made dictionary.
    // Null, when the template could not be made, makes no box.
    if (!box) return nullptr;
    // Added as a string after the template has been parsed, so nothing in the name can be read as
    // template syntax.
    dictionary_appendstring(box, S(key), value);
    jdrag_createobject(d, view, box, idx(i));
    object_free(box);
    return nullptr;
}
void *m_umenu(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass umenu @autopopulate 1 @depth 1"), "prefix",
                    item(d, idx(i))->name);
}
void *m_jweb(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass jweb"), "url", item(d, idx(i))->name);
}
void *m_jsui(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass jsui"), "filename", item(d, idx(i))->name);
}
void *m_imovie(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass imovie"), "name", item(d, idx(i))->name);
}
void *m_fpic_embedded(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass fpic @embed 1 @autofit 1 @forceaspect 1"), "pic",
                    item(d, idx(i))->name);
}
void *m_fpic(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass fpic @autofit 1 @forceaspect 1"), "pic",
                    item(d, idx(i))->name);
}
void *m_bpatcher(jpatcher *, t_jdrag *d, void *i, void *view) {
    return dict_box(d, i, view, dictionary_sprintf("@kivclass bpatcher @embed %ld", 1L), "name",
                    item(d, idx(i))->name);
}
void *m_abstraction(jpatcher *, t_jdrag *d, void *i, void *view) {
    // Uses the name the drag gives for an object and not the item's text, since the box is to hold
    // an abstraction's name as its class.
    make_typed(d, view, {A(jdrag_itemobjectname(d, idx(i)))}, idx(i));
    return nullptr;
}

// Picks a box that suits the message name: `int` gives a number box, `float` a flonum and `bang` a
// button. Another name gives a message box holding that name.
void *m_message(jpatcher *, t_jdrag *d, void *i, void *view) {
    symbol *sel = item(d, idx(i));
    dictionary *box = nullptr;
    if (sel == S("int"))
        box = dictionary_sprintf("@kivclass number");
    else if (sel == S("float"))
        box = dictionary_sprintf("@kivclass flonum");
    else if (sel == S("bang"))
        box = dictionary_sprintf("@kivclass button");
    else {
        box = dictionary_sprintf("@kivclass message");
        // `list` and `anything` describe what follows and are no words to send, so the box gets
        // two placeholders instead.
        if (box) dictionary_appendstring(box, S("text"), sel == S("list") || sel == S("anything") ? "$1 $2" : sel->name);
    }
    if (!box) return nullptr;
    jdrag_createobject(d, view, box, idx(i));
    object_free(box);
    return nullptr;
}

// A message box for a dragged attribute: its message name (sent through
// `sendbox` when the attribute belongs to the box rather than its object),
// then, by the action, the attribute's format atoms or its current values.
enum class AttrMessage { noargs, dollarargs, values };
void *attr_message(t_jdrag *d, void *i, void *view, AttrMessage kind) {
    void *o = jdrag_getobject(d, idx(i));
    if (!o || !object_is_valid(o)) return nullptr;
    symbol *name = nullptr;
    // The current values go with the attribute's own name, while the other two kinds ask for its
    // message name.
    if (kind == AttrMessage::values) {
        if (zgetfn(o, S("getname"))) object_method(o, S("getname"), &name);
    } else if (zgetfn(o, S("getmsgname"))) {
        object_method(o, S("getmsgname"), &name);
    }
    // If the object gives no name, the item's text is used. If that is empty too, no box is made.
    if (!name || name == S("")) name = item(d, idx(i));
    if (!name || name == S("")) return nullptr;
    std::vector<atom> args;
    if (kind == AttrMessage::dollarargs && zgetfn(o, S("getformat"))) {
        long n = 0;
        atom *fmt = nullptr;
        object_method(o, S("getformat"), &n, &fmt);
        // At most 16 atoms of the format are taken. The array handed out by the method is freed
        // here after copying.
        for (long k = 0; k < n && k < 16 && fmt; ++k) args.push_back(fmt[k]);
        if (fmt) sysmem_freeptr(fmt);
    } else if (kind == AttrMessage::values) {
        long n = 0;
        atom *vals = nullptr;
        if (zgetfn(o, S("getcurrentvalue"))) object_method(o, S("getcurrentvalue"), &n, &vals);
        for (long k = 0; k < n && vals; ++k) args.push_back(vals[k]);
        if (vals) sysmem_freeptr(vals);
        if (args.empty()) return nullptr;  // nothing to show
    }
    long sendbox = 0;
    if (zgetfn(o, S("sendboxattr"))) object_method(o, S("sendboxattr"), &sendbox);
    symbol *selector = name;
    // For an attribute of the box itself, the name moves into the arguments: `fontsize 12` becomes
    // `sendbox fontsize 12`.
    if (sendbox == 1) {
        args.insert(args.begin(), A(name));
        selector = S("sendbox");
    }
    jdrag_createmessage(d, view, selector, long(args.size()), args.data(), idx(i));
    return nullptr;
}
void *m_attr_noargs(jpatcher *, t_jdrag *d, void *i, void *view) {
    return attr_message(d, i, view, AttrMessage::noargs);
}
void *m_attr_dollarargs(jpatcher *, t_jdrag *d, void *i, void *view) {
    return attr_message(d, i, view, AttrMessage::dollarargs);
}
void *m_attr_values(jpatcher *, t_jdrag *d, void *i, void *view) {
    return attr_message(d, i, view, AttrMessage::values);
}

// Works in two steps: an object box with the text `attrui` is made first, and then its `attr`
// attribute is set to the dropped name through the controller.
void *m_attr_attrui(jpatcher *p, t_jdrag *d, void *i, void *view) {
    dictionary *box = dictionary_new();
    if (!box) return nullptr;
    dictionary_appendsym(box, S("kivclass"), S("newobj"));
    dictionary_appendstring(box, S("text"), "attrui");
    void *b = jdrag_createobject(d, view, box, idx(i));
    object_free(box);
    // Without a controller the new box stays, but is not tied to the attribute.
    if (!b || !object_is_valid(b) || !p->controller) return nullptr;
    // The symbol is just a start value. The next line makes the target the new box.
    atom target = A(S("")), name = A(item(d, idx(i)));
    atom_setobj(&target, b);
    jpatchercontroller_do_setattr(p->controller, 1, &target, S("attr"), 0, 1, &name);
    return nullptr;
}

// Makes a box of a dropped class. A class with its own user interface becomes a box of that class,
// and another goes as text into a plain object box.
void *m_object_new(jpatcher *p, t_jdrag *d, void *i, void *view) {
    symbol *name = item(d, idx(i));
    symbol *ns = p->classnamespace ? p->classnamespace : S("box");
    class_record *c = class_findbyname(ns, name);
    void *b = nullptr;
    if (c && (class_is_ui(c))) {
        dictionary *box = dictionary_new();
        dictionary_appendsym(box, S("kivclass"), name);
        b = jdrag_createobject(d, view, box, idx(i));
        object_free(box);
    } else {
        dictionary *box = dictionary_new();
        dictionary_appendsym(box, S("kivclass"), S("newobj"));
        b = jdrag_createobject(d, view, box, idx(i));
        object_free(box);
        // The view puts the text into the box, so without a live view the object box is left
        // empty.
        if (b && view && object_is_valid(view)) object_method(view, S("insertboxtext"), b, name);
    }
    // These three boxes are there to be typed into, so editing starts at once.
    if (b && view && object_is_valid(b) && object_is_valid(view) &&
        (name == S("newobj") || name == S("message") || name == S("comment")))
        object_method(view, S("begineditbox"), b);
    return nullptr;
}

void *colour_drop(jpatcher *p, t_jdrag *d, const char *attr) {
    void *o = jdrag_getobject(d, 0);
    // Alpha is preset to 1, so a colour with three components comes out opaque.
    double c[4] = {0, 0, 0, 1};
    // Fewer than three components make no colour, and the patcher is left as it is.
    if (!o || object_attr_getdouble_array(o, S("color"), 4, c) < 3) return nullptr;
    atom av[4];
    for (int k = 0; k < 4; ++k) atom_setfloat(av + k, c[k]);
    // Through the controller, so that the change is one undo step and the
    // patcher counts as changed (closing it asks to save).
    if (void *ctl = p->controller)
        jpatchercontroller_do_setpatcherattr(ctl, S(attr), 4, av);
    else
        object_attr_setvalueof(p, S(attr), 4, av);
    return nullptr;
}
void *m_color_bg(jpatcher *p, t_jdrag *d, void *, void *) { return colour_drop(p, d, "locked_bgcolor"); }
void *m_color_editingbg(jpatcher *p, t_jdrag *d, void *, void *) { return colour_drop(p, d, "editing_bgcolor"); }

// ---- pasting dropped patcher files ----

// Runs fn inside one transaction of the patcher's controller, working for the view.
template <typename Fn>
void as_one_step(jpatcher *p, void *view, Fn fn) {
    // Without a controller fn is not run, so callers cannot count on its effects.
    void *c = p->controller;
    if (!c) return;
    // A dead view is passed as null, so the controller does not get a stale pointer.
    jpatchercontroller_setpatcherview(c, view && object_is_valid(view) ? view : nullptr);
    // What fn does up to the end of the transaction forms one undo step, however many files it
    // pastes.
    jpatchercontroller_begintransaction(c, "pastefile");
    fn(c);
    jpatchercontroller_endtransaction(c);
    // The view is taken off again so that it is not kept beyond this drop. The controller is
    // checked first, since what was pasted may have closed the patcher.
    if (object_is_valid(c)) jpatchercontroller_setpatcherview(c, nullptr);
}

// Item k's file pasted at the drop point moved 15 right and down per item.
void paste_item(void *c, t_jdrag *d, long k) {
    double x = 0, y = 0;
    jdrag_getlocation(d, nullptr, &x, &y);
    // With the drop at 100, 50 the item 0 lands there and item 2 at 130, 80, so pasted contents do
    // not cover one another exactly.
    jpatchercontroller_pastefile(c, jdrag_getitemstring(d, k, 0, 0), x + 15.0 * double(k), y + 15.0 * double(k));
}

// Serves both drag_patcher_insert and drag_snippet, and tells them apart by the drag's role. It
// handles the whole drag in one call, so the item index is not used.
void *m_insert(jpatcher *p, t_jdrag *d, void *, void *view) {
    if (role(d, "snippetfile")) {
        // The snippet service pastes each snippet at the drop point.
        SnippetHooks &h = snippet_hooks();
        if (!h.paste) return nullptr;
        // A file dropped from the desktop that the search finds is named by
        // its bare name: the service is given its full name.
        std::vector<std::string> texts;
        // The names are collected before the first paste, so the pasting loop does not need to
        // read the drag again.
        for (long k = 0, n = jdrag_itemcount(d); k < n; ++k) {
            std::string t = jdrag_getitemstring(d, k, 0, 0);
            // Just a bare name is looked up: one holding a separator already says where the file
            // is, and an overlong one would not fit the buffer.
            if (!t.empty() && t.find_first_of("/:\\") == std::string::npos && t.size() < PATH_NAME_MAX) {
                char name[PATH_NAME_MAX], full[PATH_NAME_MAX];
                std::snprintf(name, sizeof name, "%s", t.c_str());
                short path = 0;
                uint32_t type = 0;
                const uint32_t snippet = symbol_tofourcc(S("kSnp"));
                // The search is limited to the snippet type. If it finds nothing, or the full name
                // cannot be built, the bare name is kept.
                if (locatefile_search(name, &path, &type, &snippet, 1, 0) == 0 &&
                    path_topathname(path, name, full) == 0)
                    t = full;
            }
            texts.push_back(t);
        }
        // Pasting runs code from outside this file that may close the patcher, so it is checked
        // before each paste.
        for (const std::string &t : texts)
            if (object_is_valid(p)) h.paste(p, d, view, t.c_str());
        return nullptr;
    }
    as_one_step(p, view, [&](void *c) {
        // The controller is checked before each item for the same reason. The remaining items are
        // dropped once it is gone.
        for (long k = 0, n = jdrag_itemcount(d); k < n && object_is_valid(c); ++k) paste_item(c, d, k);
    });
    return nullptr;
}

// A dragged URL: only what the snippet service accepts would be taken.
void *m_url(jpatcher *p, t_jdrag *d, void *i, void *) {
    SnippetHooks &h = snippet_hooks();
    if (h.urlcheck) h.urlcheck(p, d, idx(i), nullptr);
    return nullptr;
}

// Makes a box `p <name>` and pastes the file's contents into the patcher inside it. Both happen in
// one transaction, so a single undo takes back the two together.
void *m_subpatcher(jpatcher *p, t_jdrag *d, void *i, void *view) {
    symbol *name = item(d, idx(i));
    as_one_step(p, view, [&](void *) {
        void *b = make_typed(d, view, {A(S("p")), A(name)}, idx(i));
        void *o = b && object_is_valid(b) ? jbox_get_object(b) : nullptr;
        if (o && object_is_valid(o)) jpatchercontroller_pastefileintoobject(nullptr, o, name->name);
    });
    return nullptr;
}

// Whether a clipping file's first patcher box embeds its patcher. A file
// that cannot be found or read, or has no such box, does not.
bool clipping_embeds(const char *name) {
    char buf[2048];
    // The search gets a buffer of its own that it can write the found name into. A name longer
    // than 2047 characters is cut.
    std::snprintf(buf, sizeof buf, "%s", name);
    short path = 0;
    uint32_t type = 0;
    dictionary *d = nullptr;
    if (locatefile_extended(buf, &path, &type, nullptr, 0) != 0 || dictionary_read(buf, path, &d) != KIV_ERR_NONE ||
        !d)
        return false;
    bool embeds = false;
    void *patcher = nullptr;
    long n = 0;
    atom *boxes = nullptr;
    // The file is nested: `patcher` holds the list `boxes`, and each usable entry is a dictionary
    // whose `box` holds the attributes. Entries of another shape are skipped.
    if (dictionary_getdictionary(d, S("patcher"), &patcher) == KIV_ERR_NONE && patcher &&
        dictionary_getatoms(static_cast<dictionary *>(patcher), S("boxes"), &n, &boxes) == KIV_ERR_NONE)
        for (long k = 0; k < n; ++k) {
            void *entry = atom_getobj(&boxes[k]);
            void *box = nullptr;
            if (!entry || boxes[k].tag != atomtype_obj ||
                dictionary_getdictionary(static_cast<dictionary *>(entry), S("box"), &box) != KIV_ERR_NONE || !box)
                continue;
            symbol *cls = nullptr;
            if (dictionary_getsym(static_cast<dictionary *>(box), S("kivclass"), &cls) != KIV_ERR_NONE ||
                cls != S("bpatcher"))
                continue;
            // Stays 0 when the box has no `embed` entry, which counts as not embedded.
            int64_t embed = 0;
            dictionary_getlong(static_cast<dictionary *>(box), S("embed"), &embed);
            embeds = embed != 0;
            // The first bpatcher decides, and later ones are not looked at.
            break;
        }
    // The dictionaries reached above are parts of d, so it is freed after the answer has been
    // taken from them.
    object_free(d);
    return embeds;
}

// Chooses per file: a clipping whose first patcher box is embedded becomes a bpatcher with
// `@extract 1`, and another is pasted with the usual 15-pixel steps. The whole drop is one undo
// step.
void *m_clipping(jpatcher *p, t_jdrag *d, void *, void *view) {
    as_one_step(p, view, [&](void *c) {
        for (long k = 0, n = jdrag_itemcount(d); k < n && object_is_valid(c); ++k) {
            symbol *name = item(d, k);
            if (clipping_embeds(name->name))
                dict_box(d, reinterpret_cast<void *>(intptr_t(k)), view,
                         dictionary_sprintf("@kivclass bpatcher @extract 1"), "name", name->name);
            else
                paste_item(c, d, k);
        }
    });
    return nullptr;
}

void *m_patcherdictionary(jpatcher *p, t_jdrag *d, void *i, void *view) {
    double x = 0, y = 0;
    jdrag_getlocation(d, nullptr, &x, &y);
    // The contents come from a dictionary known by name, so the item's text is the name of a
    // dictionary and not of a file.
    as_one_step(p, view, [&](void *c) { jpatchercontroller_pastenameddictat(c, item(d, idx(i)), x, y); });
    return nullptr;
}

// A new box from the prototype of the item's name, named after it.
void *m_prototype(jpatcher *, t_jdrag *d, void *i, void *view) {
    symbol *name = item(d, idx(i));
    dictionary *proto = nullptr;
    if (prototype_readfile(nullptr, name, &proto) != KIV_ERR_NONE || !proto) return nullptr;
    long n = 0;
    atom *boxes = nullptr;
    void *box = nullptr;
    // The prototype is the first entry of `boxes`. An empty list, or a first entry of another
    // shape, makes no box.
    if (dictionary_getatoms(proto, S("boxes"), &n, &boxes) == KIV_ERR_NONE && n > 0 &&
        boxes[0].tag == atomtype_obj && boxes[0].value.o &&
        dictionary_getdictionary(kiv::atom_dictionary(&boxes[0]), S("box"), &box) == KIV_ERR_NONE &&
        box) {
        // Records in the new box which prototype it came from.
        dictionary_appendsym(static_cast<dictionary *>(box), S("prototypename"), name);
        jdrag_createobject(d, view, static_cast<dictionary *>(box), idx(i));
    }
    // `box` is a part of proto, so proto must live until the object has been created.
    object_free(proto);
    return nullptr;
}

// Hands the file to the object bound to the symbol `kiv`, and does nothing if there is none. It
// serves patchers, packages and clippings alike, so what opening means is decided there.
void *m_open(jpatcher *, t_jdrag *d, void *i, void *) {
    void *kiv = S("kiv")->thing;
    if (!kiv || !object_is_valid(kiv)) return nullptr;
    atom av[2] = {A(symbol_unique()), A(item(d, idx(i)))};
    object_method_typed(kiv, S("openfile"), 2, av, nullptr);
    return nullptr;
}

// Opens a box's text for editing with all of it selected, in the first view;
// without a view the request waits (by the box's id) for the first show.
void *m_selectbox(jpatcher *p, symbol *, long argc, atom *argv) {
    if (!p || argc < 1 || !argv) return nullptr;
    jbox *b = nullptr;
    // The box is named by its id or given as an object. An object is checked to be alive before it
    // is used.
    if (argv[0].tag == atomtype_sym)
        b = jpatcher_getboxbyid(p, atom_getsym(argv));
    else if (argv[0].tag == atomtype_obj && object_is_valid(atom_getobj(argv)))
        b = static_cast<jbox *>(atom_getobj(argv));
    // A box of another patcher is refused, as the view used below shows this one.
    if (!b || jbox_get_patcher(b) != p) return nullptr;
    void *view = jpatcher_get_firstview(p);
    if (!view) {
        if (!p->invocations) p->invocations = linklist_new();
        // The id is kept rather than the pointer, since the box may be gone by the time a view
        // appears. The request comes back as a `selectbox` call with a symbol, which goes through
        // the lookup above.
        atom id = A(b->id ? b->id : S(""));
        if (p->invocations)
            if (invocation *inv = invocation_new(p, S("selectbox"), 1, &id)) linklist_append(p->invocations, inv);
        return nullptr;
    }
    atom box;
    atom_setobj(&box, b);
    object_method_typed(view, S("begineditbox"), 1, &box, nullptr);
    // From 0 to -1 covers the whole text, with -1 standing for its end. This has to follow
    // `begineditbox`, because the region belongs to the box being edited.
    atom region[2] = {A(0L), A(-1L)};
    object_method_typed(view, S("seteditboxhighlightedregion"), 2, region, nullptr);
    return nullptr;
}

}  // namespace

// Binds the handlers above to the patcher class. `selectbox` takes typed atoms, while the others
// are registered as `cant`: they get raw C arguments and are not open to messages from a patch.
void patcher_drop_install(class_record *c) {
    class_addmethod(c, as_method(&m_selectbox), "selectbox", atomtype_gimme, 0);
    const long C = atomtype_cant;
    class_addmethod(c, as_method(&m_acceptsdrag), "acceptsdrag", C, 0);
    class_addmethod(c, as_method(&m_couldacceptdrag), "couldacceptdrag", C, 0);
    class_addmethod(c, as_method(&m_dragenter), "dragenter", C, 0);
    class_addmethod(c, as_method(&m_dragmove), "dragmove", C, 0);
    class_addmethod(c, as_method(&m_dragexit), "dragexit", C, 0);
    class_addmethod(c, as_method(&m_dragdrop), "dragdrop", C, 0);
    class_addmethod(c, as_method(&m_isindrop), "isindrop", C, 0);
    class_addmethod(c, as_method(&m_insertdrag), "insertdrag", C, 0);
    // Written out because the template index has to be a constant. A new row in k_templates needs
    // a new entry here and a new count in the assertion, for the loop below runs to the size of
    // k_templates and would otherwise read past this array.
    method templates[] = {as_method(&m_template<0>),  as_method(&m_template<1>),  as_method(&m_template<2>),
                          as_method(&m_template<3>),  as_method(&m_template<4>),  as_method(&m_template<5>),
                          as_method(&m_template<6>),  as_method(&m_template<7>),  as_method(&m_template<8>),
                          as_method(&m_template<9>),  as_method(&m_template<10>), as_method(&m_template<11>),
                          as_method(&m_template<12>), as_method(&m_template<13>)};
    static_assert(sizeof templates / sizeof templates[0] == 14);
    for (size_t k = 0; k < k_templates.size(); ++k) class_addmethod(c, templates[k], k_templates[k].msg, C, 0);
    struct Named {
        // Several names may share a handler: m_open, m_bpatcher and m_insert each appear more than
        // once.
        method m;
        const char *name;
    } named[] = {
        {as_method(&m_zomdsp), "drag_zomdsp"},
        {as_method(&m_zomnbl), "drag_zomnbl"},
        {as_method(&m_sfplay), "drag_audiofile_sfplay"},
        {as_method(&m_buffer), "drag_audiofile_buffer"},
        {as_method(&m_sound), "drag_audiofile_sound"},
        {as_method(&m_movieplaylist), "drag_movie_playlist"},
        {as_method(&m_dictplaylist), "drag_dict_playlist"},
        {as_method(&m_filemessage), "drag_file_message"},
        {as_method(&m_umenu), "drag_folder_umenu"},
        {as_method(&m_jweb), "drag_webpage_jweb"},
        {as_method(&m_jsui), "drag_javascript_jsui"},
        {as_method(&m_imovie), "drag_movie_imovie"},
        {as_method(&m_fpic_embedded), "drag_image_embedded"},
        {as_method(&m_fpic), "drag_image_fpic"},
        {as_method(&m_bpatcher), "drag_patcher_bpatcher"},
        {as_method(&m_bpatcher), "drag_clipping_bpatcher"},
        {as_method(&m_abstraction), "drag_patcher_abstraction"},
        {as_method(&m_message), "drag_message"},
        {as_method(&m_attr_attrui), "drag_attr_attrui"},
        {as_method(&m_attr_noargs), "drag_attr_noargs"},
        {as_method(&m_attr_dollarargs), "drag_attr_dollarargs"},
        {as_method(&m_attr_values), "drag_attr_values"},
        {as_method(&m_object_new), "drag_object_new"},
        {as_method(&m_color_bg), "drag_color_bg"},
        {as_method(&m_color_editingbg), "drag_color_editingbg"},
        {as_method(&m_open), "drag_patcher_open"},
        {as_method(&m_open), "drag_package_install"},
        {as_method(&m_open), "drag_clipping_open"},
        {as_method(&m_subpatcher), "drag_patcher_subpatcher"},
        {as_method(&m_insert), "drag_patcher_insert"},
        {as_method(&m_insert), "drag_snippet"},
        {as_method(&m_url), "drag_url"},
        {as_method(&m_clipping), "drag_clipping_patcher"},
        {as_method(&m_patcherdictionary), "drag_patcher_dictionary"},
        {as_method(&m_prototype), "drag_prototype"},
    };
    for (const Named &n : named) class_addmethod(c, n.m, n.name, C, 0);
}

SnippetHooks &snippet_hooks() {
    // Made on the first call, so code elsewhere can register its hooks during start-up without
    // regard to the order in which files are initialised.
    static SnippetHooks hooks;
    return hooks;
}

// Tells whether a message name is one of those installed by patcher_drop_install. The list is kept
// by hand, so a handler added there has to be named here too. The selector must not be null, as it
// goes straight to strcmp.
bool patcher_drop_handles(const char *selector) {
    static const char *const handled[] = {
        "acceptsdrag", "couldacceptdrag", "dragenter", "dragexit", "dragmove", "dragdrop", "isindrop", "insertdrag",
        "drag_kivforlive", "drag_kivforlive_akvd", "drag_folder_folder", "drag_material", "drag_model", "drag_pass",
        "drag_shader_slab", "drag_shader_shader", "drag_text_text", "drag_javascript_js", "drag_movie_qtmovie",
        "drag_audioplugin_vst", "drag_patcher_poly", "drag_patcher_pfft", "drag_patcher_subpatcher", "drag_zomdsp",
        "drag_zomnbl", "drag_audiofile_sfplay", "drag_audiofile_buffer", "drag_audiofile_sound",
        "drag_movie_playlist", "drag_dict_playlist", "drag_file_message", "drag_folder_umenu", "drag_webpage_jweb",
        "drag_javascript_jsui", "drag_movie_imovie", "drag_image_embedded", "drag_image_fpic",
        "drag_patcher_bpatcher", "drag_clipping_bpatcher", "drag_patcher_abstraction", "drag_message", "drag_attr_attrui",
        "drag_attr_noargs", "drag_attr_dollarargs", "drag_attr_values", "drag_object_new", "selectbox", "drag_color_bg", "drag_color_editingbg", "drag_patcher_open", "drag_clipping_open",
        "drag_package_install", "drag_patcher_insert", "drag_snippet", "drag_url", "drag_clipping_patcher", "drag_patcher_dictionary", "drag_prototype"};
    for (const char *h : handled)
        if (std::strcmp(h, selector) == 0) return true;
    return false;
}

}  // namespace kiv
