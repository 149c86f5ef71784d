// Snippets: the description a patcher keeps of itself as a snippet, the check
// that lets a dragged snippet file onto a patcher, pasting it at the drop point,
// and the snippet description of a file for the search interface.
#include "browser/snippets.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "files/filetypes_internal.h"
#include "graphics/graphics.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/collection.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/patcherqueries.h"
#include "patcher/snippethooks.h"

namespace kiv {

namespace {

// Builds the description of a set of boxes, judges dragged files by the description stored in
// them, pastes them, and looks up stored descriptions by file name. snippets_install places the
// first three of these jobs in the shared hook table and registers the file type. snippet_getinfo
// gathers class names and feature flags in one pass over the boxes, then writes text entries into
// the caller's dictionary. The drop check and the file lookup both go through locate and
// dictionary_read but remember results differently: g_drop holds one verdict and frees its
// dictionary, while g_read keeps its dictionaries because callers receive pointers into them.
symbol *S(const char *s) { return gensym(s); }

uint32_t ksnp() { return symbol_tofourcc(S("kSnp")); }

// The text of a symbol or string atom; null otherwise.
const char *text_of(const atom &a) {
    if (a.tag == atomtype_sym && a.value.s) return a.value.s->name;
    if (a.tag == atomtype_obj && atomisstring(&a)) return string_getptr(static_cast<string *>(a.value.o));
    return nullptr;
}

// The old entry goes first, so the key ends up with this text whatever kind of value it held
// before.
void put_string(dictionary *d, const char *key, const std::string &text) {
    dictionary_deleteentry(d, S(key));
    dictionary_appendstring(d, S(key), text.c_str());
}

// A stored empty string still counts as a value, so snippet_getinfo does not fill such an entry
// again.
bool has_value(dictionary *d, const char *key) {
    atom a{};
    return dictionary_getatom(d, S(key), &a) == KIV_ERR_NONE && a.tag != atomtype_nothing;
}

bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Finds a file by name: in the collective the current patcher came from, in
// the current project, else by the general search. The name buffer (2048
// bytes) is rewritten to the found leaf.
bool locate(char *name, short *path, uint32_t wanted) {
    // A wanted type of 0 means any type: the searches then get a null list and a count of 0.
    uint32_t type = 0;
    const uint32_t types[1] = {wanted};
    short count = wanted ? 1 : 0;
    Services::Collectives &c = services().collectives;
    if (c.xpcoll_locatefromcontext(name, path, &type, wanted ? types : nullptr, count) == 0) return true;
    // With a current project its own answer is final. The general search below runs only when
    // there is no project.
    if (void *project = c.project_fromcontext())
        return c.project_locatefile(project, name, path, &type, wanted ? types : nullptr, count, 0) == 0;
    return locatefile_search(name, path, &type, wanted ? types : nullptr, count, 0) == 0;
}

// ---- the description ----

struct Features {
    bool midi = false, opengl = false, video = false, k4l = false, javascript = false, java = false, audio = false,
         zom = false;
};

// Sets flags from one object's class name, messages and attributes. Flags are only ever raised, so
// one matching object marks the whole snippet.
void note(void *o, const char *cls, Features &f) {
    // An object that has either port message counts as midi even when its class name does not
    // contain "midi".
    if (object_mess(o, S("inportdeleted")) || object_mess(o, S("outportdeleted")) || std::strstr(cls, "midi"))
        f.midi = true;
    // The longer prefix must be tested first: a name starting with "nbl.gl." also starts with
    // "nbl." and would otherwise be flagged as video.
    if (starts(cls, "nbl.gl."))
        f.opengl = true;
    else if (starts(cls, "nbl."))
        f.video = true;
    if (starts(cls, "live.")) f.k4l = true;
    if (starts(cls, "js")) f.javascript = true;
    if (starts(cls, "kvj")) f.java = true;
    if (std::strchr(cls, '~')) f.audio = true;
    if (object_attr_get(o, S("zom"))) f.zom = true;
}

// Takes the file name of the top patcher, then its name, then a fixed text. A snippet cut from a
// subpatcher of "demo" is thus called "Untitled Snippet (from demo)". Longer results are cut to
// 511 characters.
std::string untitled_name(void *patcher) {
    void *top = jpatcher_get_toppatcher(patcher);
    if (!top) top = patcher;
    symbol *file = jpatcher_get_filename(top);
    symbol *name = jpatcher_get_name(top);
    const char *from = file && file->name[0] ? file->name : name && name->name[0] ? name->name : "untitled patcher";
    char buf[512];
    std::snprintf(buf, sizeof buf, "Untitled Snippet (from %s)", from);
    return buf;
}

// Renders the boxes to a surface and encodes it as base-64. No view, no boxes, or a failed export
// or encoding all lead to the default picture, so the result depends on no earlier step
// succeeding.
std::string preview_of(void *view, std::vector<atom> &boxes) {
    std::string text;
    if (view && !boxes.empty()) {
        jgraphics_surface *s =
            patcherview_getexportimage(view, 0, long(boxes.size()), boxes.data(), nullptr, 0, 1);
        if (s) {
            char *b64 = nullptr;
            long length = 0;
            jgraphics_image_surface_tobase64png(s, &b64, &length);
            if (b64 && length > 0) text.assign(b64, size_t(length));
            if (b64) sysmem_freeptr(b64);
            jgraphics_surface_destroy(s);
        }
    }
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    return text.empty() ? std::string(snippet_default_image()) : text;
}

// ---- the drop check's one-entry cache ----

struct DropCache {
    // The key is the patcher together with the dragged text. Only verdicts on readable files are
    // stored; a failed read resets the entry, so the next check tries the file again.
    void *patcher = nullptr;
    char name[512] = "";
    bool answer = false;
    bool valid = false;
};
DropCache g_drop;

// ---- snippet descriptions of files, kept per file while it is unchanged ----

struct ReadFile {
    // Compared for inequality, so a file replaced by one with an earlier date is read again too.
    int64_t modified = 0;
    dictionary *d = nullptr;
};
// Keyed by full path name, which keeps files of the same leaf name in different folders apart.
std::map<std::string, ReadFile> g_read;

}  // namespace

// Type, objects and image are written anew on each call, while name, tags and description are
// filled in only when missing, so texts the caller has put there survive. A null patcher or
// dictionary changes nothing and also returns 0.
long snippet_getinfo(void *patcher, void *view, dictionary *info, long count, atom *boxes) {
    if (!patcher || !info) return 0;
    if (!view) view = jpatcher_get_firstview(patcher);
    std::vector<atom> list;
    if (count > 0 && boxes) {
        list.assign(boxes, boxes + count);
    } else {
        for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
            atom a{};
            a.tag = atomtype_obj;
            a.value.o = b;
            list.push_back(a);
        }
    }

    if (!dictionary_hasentry(info, S("name"))) put_string(info, "name", untitled_name(patcher));

    symbol *ns = object_attr_getsym(patcher, S("classnamespace"));
    const char *space = ns ? ns->name : "";
    // An ordinary patcher's snippet carries no type; snippet_dropcheck reads a missing type as fit
    // for such patchers. An unknown or missing name space posts an error and leaves the entry as
    // it was.
    if (std::strcmp(space, "box") == 0)
        dictionary_deleteentry(info, S("type"));
    else if (std::strcmp(space, "dsp.zom") == 0)
        put_string(info, "type", "zomaudio");
    else if (std::strcmp(space, "nbl.zom") == 0)
        put_string(info, "type", "zomnimbal");
    else if (std::strcmp(space, "kolt") == 0)
        put_string(info, "type", "kolt");
    else
        object_error(nullptr, "unknown class name space %s", space);

    Features f;
    std::vector<std::string> names;
    for (const atom &a : list) {
        if (a.tag != atomtype_obj || !a.value.o) continue;
        void *o = jbox_get_object(a.value.o);
        // A box without a separate object stands for itself, so its own class is listed.
        if (!o) o = a.value.o;
        symbol *cls = object_classname(o);
        if (!cls || !cls->name[0]) continue;
        note(o, cls->name, f);
        // The linear search keeps names in order of first appearance: toggle, cycle~, toggle
        // becomes "toggle, cycle~".
        bool seen = false;
        for (const std::string &n : names) seen = seen || n == cls->name;
        if (!seen) names.push_back(cls->name);
    }
    std::string objects;
    for (size_t i = 0; i < names.size(); i++) objects += (i ? ", " : "") + names[i];
    put_string(info, "objects", objects);

    if (!has_value(info, "tags")) {
        // Tags follow this fixed order, not the order of the boxes. If only the audio and
        // javascript flags are set in an ordinary patcher, the text is "javascript, audio".
        std::vector<const char *> tags;
        if (f.midi) tags.push_back("midi");
        if (f.javascript) tags.push_back("javascript");
        if (f.java) tags.push_back("java");
        if (f.audio) tags.push_back("audio");
        if (f.video) tags.push_back("video");
        if (f.opengl) tags.push_back("opengl");
        if (f.k4l) tags.push_back("k4l");
        if (f.zom) tags.push_back("zom");
        if (std::strcmp(space, "dsp.zom") == 0) tags.push_back("zomaudio");
        if (std::strcmp(space, "nbl.zom") == 0) tags.push_back("zomnimbal");
        if (std::strcmp(space, "kolt") == 0) tags.push_back("kolt");
        std::string text;
        for (size_t i = 0; i < tags.size(); i++) text += std::string(i ? ", " : "") + tags[i];
        put_string(info, "tags", text);
    }

    if (!has_value(info, "description")) {
        // Sizes lose their fraction: three boxes covering 120.7 by 40 give "120 x 40, containing 3
        // objects". With no boxes the rectangle stays zero and the text starts "0 x 0".
        rect r{0, 0, 0, 0};
        if (!list.empty()) jpatcher_getboundingrect(patcher, view, long(list.size()), list.data(), &r);
        char text[256];
        std::snprintf(text, sizeof text, "%d x %d, containing %ld %s", int(r.width), int(r.height), long(list.size()),
                      list.size() == 1 ? "object" : "objects");
        put_string(info, "description", text);
    }

    put_string(info, "image", preview_of(view, list));
    return 0;
}

bool snippet_dropcheck(void *patcher, t_jdrag *d) {
    if (!patcher || !d || jdrag_itemcount(d) < 1) return false;
    char name[512];
    // The text is cut to the same 511 characters as the cached name, so a long name still compares
    // equal on the next check.
    std::snprintf(name, sizeof name, "%s", jdrag_getitemstring(d, 0, 0, 0));
    if (g_drop.valid && g_drop.patcher == patcher && std::strcmp(g_drop.name, name) == 0) return g_drop.answer;

    // locate rewrites its buffer to the found leaf, so it works on a copy; the cache key must
    // remain the text as dragged.
    char found[PATH_NAME_MAX];
    std::snprintf(found, sizeof found, "%s", name);
    short path = 0;
    dictionary *file = nullptr;
    void *pd = nullptr, *info = nullptr;
    // Each step needs the one before it, and the chain stops at the first failure. The inner
    // dictionaries belong to the file's dictionary, so that one alone is freed.
    bool readable = locate(found, &path, ksnp()) && dictionary_read(found, path, &file) == KIV_ERR_NONE && file &&
                    dictionary_getdictionary(file, S("patcher"), &pd) == KIV_ERR_NONE && pd &&
                    dictionary_getdictionary(static_cast<dictionary *>(pd), S("snippetinfo"), &info) == KIV_ERR_NONE &&
                    info;
    if (!readable) {
        if (file) object_free(file);
        g_drop = DropCache{};
        return false;
    }
    atom t{};
    const char *type = nullptr;
    if (dictionary_getatom(static_cast<dictionary *>(info), S("type"), &t) == KIV_ERR_NONE) type = text_of(t);
    symbol *ns = object_attr_getsym(patcher, S("classnamespace"));
    const char *space = ns ? ns->name : "";
    bool answer;
    // The two zom name spaces demand their exact type. Other patchers take a missing type or one
    // not starting with "zom", so a "kolt" snippet may go on an ordinary patcher but a "zomaudio"
    // one may not.
    if (std::strcmp(space, "dsp.zom") == 0)
        answer = type && std::strcmp(type, "zomaudio") == 0;
    else if (std::strcmp(space, "nbl.zom") == 0)
        answer = type && std::strcmp(type, "zomnimbal") == 0;
    else
        answer = !type || !starts(type, "zom");
    std::snprintf(g_drop.name, sizeof g_drop.name, "%s", name);
    g_drop.patcher = patcher;
    g_drop.answer = answer;
    g_drop.valid = true;
    // Freed only after the verdict, because the type text may point into this dictionary.
    object_free(file);
    return answer;
}

bool snippet_urlcheck(void *, t_jdrag *, long, char *) { return false; }

void snippet_paste(void *patcher, t_jdrag *d, void *view, const char *text) {
    if (!patcher || !text) return;
    bool relative = text[0] == ':' || starts(text, "./") || starts(text, ".\\");
    if (!relative && !std::strpbrk(text, "/:\\")) return;  // a bare name is no path
    char path[PATH_NAME_MAX];
    if (path_nameconform(text, path, 3, 1) != 0 || !path[0]) return;
    void *c = jpatcher_get_controller(patcher);
    if (!c) return;
    double x = 0, y = 0;
    // Without a drag the location stays 0, 0, so the paste goes to -10, -10.
    if (d) jdrag_getlocation(d, nullptr, &x, &y);
    // The view is set on the controller for this paste only and is taken off again after the
    // transaction ends.
    jpatchercontroller_setpatcherview(c, view && object_is_valid(view) ? view : nullptr);
    jpatchercontroller_begintransaction(c, "pastefile");
    jpatchercontroller_pastefile(c, path, x - 10, y - 10);
    jpatchercontroller_endtransaction(c);
    // The controller is tested again because it is used after the paste has run.
    if (object_is_valid(c)) jpatchercontroller_setpatcherview(c, nullptr);
}

void *snippet_idforfolder(short) { return nullptr; }

// The guard makes repeated calls harmless: the suffix is registered and the hooks are filled once.
void snippets_install() {
    static bool done = false;
    if (done) return;
    done = true;
    fileformat_registersuffix(S(".kivsnip"), S("kSnp"), 0, S("Kiv snippet"), S("snippetfile"));
    for (const char *s : {"snippetinfo", "dsp.zom", "nbl.zom", "kolt", "zom", "inportdeleted", "outportdeleted"}) S(s);
    SnippetHooks &h = snippet_hooks();
    h.getsnippetinfo = &snippet_getinfo;
    h.dropcheck = &snippet_dropcheck;
    h.urlcheck = &snippet_urlcheck;
    h.paste = &snippet_paste;
    h.idforfolder = &snippet_idforfolder;
}

}  // namespace kiv

using namespace kiv;

// The description of a snippet file's patcher as the file holds it. The
// dictionary read stays with this code (one per file, read again when the file
// changes), so the entry answered stays valid and nothing is leaked per call.
void *unibrowser_search_getsnippetdictionary(const char *name) {
    if (!name) return nullptr;
    char found[PATH_NAME_MAX];
    std::snprintf(found, sizeof found, "%s", name);
    // The name is brought to composed Unicode form before the search, so an accented letter typed
    // as two code points matches one stored as a single one.
    path_normalize_nfc(found);
    short path = 0;
    if (!locate(found, &path, 0)) return nullptr;
    char full[PATH_NAME_MAX];
    // If no full name can be made, the path number and leaf serve as the key, for example
    // "3/demo.kivsnip".
    if (path_topathname(path, found, full) != 0) std::snprintf(full, sizeof full, "%d/%s", int(path), found);
    int64_t modified = 0;
    path_getfilemoddate(found, path, &modified);
    // This creates an empty entry for a new file. When reading fails, the entry keeps its earlier
    // state, so the next call tries again.
    ReadFile &entry = g_read[full];
    if (!entry.d || entry.modified != modified) {
        dictionary *d = nullptr;
        if (dictionary_read(found, path, &d) != KIV_ERR_NONE || !d) return nullptr;
        // An older reading is kept: answers given from it stay valid.
        entry.d = d;
        entry.modified = modified;
    }
    atom p{};
    if (dictionary_getatom(entry.d, S("patcher"), &p) != KIV_ERR_NONE || p.tag != atomtype_obj || !p.value.o)
        return nullptr;
    if (!atomisdictionary(&p)) return p.value.o;
    auto *pd = static_cast<dictionary *>(p.value.o);
    atom info{};
    if (dictionary_getatom(pd, S("snippetinfo"), &info) != KIV_ERR_NONE) return pd;
    if (info.tag == atomtype_obj && info.value.o && !atomisdictionary(&info)) return info.value.o;
    return nullptr;
}
