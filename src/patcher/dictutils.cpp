// Small helpers the patcher, box and cord code share: points, rectangles and
// colours in dictionaries and atoms, the legacy colour tables, the version of
// the patcher dictionary being loaded, the interface font's name, and the
// entry points for help, reference pages and browser searches.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/boxcolor.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "patcher/loading.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// The legacy box colours 1 to 16 (eight-bit red, green, blue).
const unsigned char k_legacy_boxcolors[16][3] = {
    {255, 255, 255}, {204, 156, 97},  {255, 189, 156}, {204, 140, 140}, {255, 156, 156}, {255, 227, 23},
    {40, 204, 140},  {74, 156, 97},   {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215},
};

// The atoms are built in a fixed array of four, so n must not exceed 4; the callers here pass 2
// for a point and 4 for a rectangle or colour. The dictionary and key are checked here, so the
// public wrappers check only their own value pointer.
kiv_err append_floats(dictionary *d, symbol *key, long n, const double *v) {
    if (!d || !key) return KIV_ERR_GENERIC;
    atom a[4];
    for (long i = 0; i < n; i++) atom_setfloat(&a[i], v[i]);
    atomarray *arr = atomarray_new(n, a);
    if (!arr) arr = atomarray_new(0, nullptr);
    if (!arr) return KIV_ERR_OUT_OF_MEMORY;
    atomarray_flags(arr, 1);
    return dictionary_appendatomarray(d, key, arr);
}

// Copies the first n atoms as floats, and only once every check has passed, so a failed read
// leaves out untouched. A longer list is accepted and its tail ignored: a key holding 10, 20, 300,
// 40 read with n = 2 gives 10 and 20. A shorter one is an error, not a partial result.
kiv_err get_floats(dictionary *d, symbol *key, long n, double *out) {
    if (!d || !key) return KIV_ERR_GENERIC;
    long count = 0;
    atom *av = nullptr;
    kiv_err e = dictionary_getatoms(d, key, &count, &av);
    if (e != KIV_ERR_NONE) return e;
    if (count < n || !av) return KIV_ERR_GENERIC;
    for (long i = 0; i < n; i++) out[i] = atom_getfloat(&av[i]);
    return KIV_ERR_NONE;
}

// The patcher dictionary being loaded (bound to "#PD"), or null.
dictionary *loading_dictionary() {
    void *thing = gensym("#PD")->thing;
    // The binding can hold an object of another class or one that is no longer valid, so validity
    // is tested before the class name, and the class name before the cast.
    if (!thing || !object_is_valid(thing) || object_classname(thing) != gensym("dictionary")) return nullptr;
    return static_cast<dictionary *>(thing);
}

// The dictionary that holds a patcher dictionary's version entries: its
// `appversion`, or the dictionary itself when it has none.
dictionary *version_source(dictionary *d) {
    // Both version readers below go through this step, so they accept a patcher dictionary with a
    // nested `appversion` as well as a bare version dictionary like the one
    // jpatcher_default_appversion builds. The result is part of d or d itself, so callers must not
    // free it.
    void *app = nullptr;
    if (dictionary_getdictionary(d, gensym("appversion"), &app) == KIV_ERR_NONE && app)
        return static_cast<dictionary *>(app);
    return d;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void postdictionary(dictionary *d) {
    if (!d) return;
    void *writer = object_new(gensym("nobox"), gensym("jsonwriter"));
    if (!writer) return;
    object_method(writer, gensym("writedictionary"), d);
    sysmem_handle *output = nullptr;
    // The handle comes from the writer and is not released here, so its text has to be posted
    // before the writer is freed.
    object_method(writer, gensym("getoutput"), &output);
    // The text goes out as it is: it is never read as a format.
    if (output && output->data) post("%s", output->data);
    object_free(writer);
}

KIV_API kiv_err dictionary_appendtpt(dictionary *d, symbol *key, const jgraphics_point *pt) {
    if (!pt) return KIV_ERR_GENERIC;
    double v[2] = {pt->x, pt->y};
    return append_floats(d, key, 2, v);
}
// Stored as x, y, width, height, not as two corners; dictionary_gettrect reads the same order
// back.
KIV_API kiv_err dictionary_appendtrect(dictionary *d, symbol *key, const rect *r) {
    if (!r) return KIV_ERR_GENERIC;
    double v[4] = {r->x, r->y, r->width, r->height};
    return append_floats(d, key, 4, v);
}
KIV_API kiv_err dictionary_appendjrgba(dictionary *d, symbol *key, const jrgba *c) {
    if (!c) return KIV_ERR_GENERIC;
    double v[4] = {c->red, c->green, c->blue, c->alpha};
    return append_floats(d, key, 4, v);
}

// Reads into a local array first, so the caller's point keeps its old value when the key is
// missing or holds fewer than two atoms.
KIV_API kiv_err dictionary_gettpt(dictionary *d, symbol *key, jgraphics_point *pt) {
    if (!pt) return KIV_ERR_GENERIC;
    double v[2];
    kiv_err e = get_floats(d, key, 2, v);
    if (e != KIV_ERR_NONE) return e;
    *pt = jgraphics_point{v[0], v[1]};
    return KIV_ERR_NONE;
}
KIV_API kiv_err dictionary_gettrect(dictionary *d, symbol *key, rect *r) {
    if (!r) return KIV_ERR_GENERIC;
    double v[4];
    kiv_err e = get_floats(d, key, 4, v);
    if (e != KIV_ERR_NONE) return e;
    *r = rect{v[0], v[1], v[2], v[3]};
    return KIV_ERR_NONE;
}
// The lookup error is returned even when the default has been copied, so an error does not mean
// that out is unset. Without a default, out keeps its old value. The default serves only when the
// lookup fails: a list that is merely short is completed by atomstojrgba, so 0.2, 0.4 gives blue 0
// and alpha 1 whatever def holds.
KIV_API kiv_err dictionary_getdefjrgba(dictionary *d, symbol *key, jrgba *out, const jrgba *def) {
    if (!out) return KIV_ERR_GENERIC;
    long count = 0;
    atom *av = nullptr;
    // A null dictionary or key counts as a failed lookup, so the default is still applied.
    kiv_err e = d && key ? dictionary_getatoms(d, key, &count, &av) : kiv_err(KIV_ERR_GENERIC);
    if (e != KIV_ERR_NONE) {
        if (def) *out = *def;
        return e;
    }
    atomstojrgba(count, av, out);
    return KIV_ERR_NONE;
}

// Missing colour components become 0 and a missing alpha becomes 1, so an empty list or a null
// argv gives opaque black. Values are not clamped.
KIV_API void atomstojrgba(long argc, const atom *argv, jrgba *c) {
    if (!c) return;
    c->red = argc > 0 && argv ? atom_getfloat(&argv[0]) : 0;
    c->green = argc > 1 && argv ? atom_getfloat(&argv[1]) : 0;
    c->blue = argc > 2 && argv ? atom_getfloat(&argv[2]) : 0;
    c->alpha = argc > 3 && argv ? atom_getfloat(&argv[3]) : 1;
}

// argv must have room for four atoms; the order matches what atomstojrgba reads.
KIV_API void jrgbatoatoms(const jrgba *c, atom *argv) {
    if (!c || !argv) return;
    atom_setfloat(&argv[0], c->red);
    atom_setfloat(&argv[1], c->green);
    atom_setfloat(&argv[2], c->blue);
    atom_setfloat(&argv[3], c->alpha);
}

// Stricter than atomstojrgba: with fewer than four atoms the colour is left as it was. Atoms after
// the fourth are ignored.
KIV_API kiv_err jrgba_attr_set(jrgba *c, long argc, const atom *argv) {
    if (!c || argc < 4 || !argv) return KIV_ERR_GENERIC;
    atomstojrgba(4, argv, c);
    return KIV_ERR_NONE;
}

KIV_API void set_jrgba_from_boxcolor_index(long index, jrgba *c) {
    if (!c) return;
    // Indexes count from 1, and one outside 1 to 16 takes the first entry, white. Index 2 reads
    // row 1, {204, 156, 97}, which becomes about 0.8, 0.612, 0.380.
    const unsigned char *rgb = k_legacy_boxcolors[(index >= 1 && index <= 16) ? index - 1 : 0];
    *c = jrgba{rgb[0] / 255., rgb[1] / 255., rgb[2] / 255., 1};
}

KIV_API long get_boxcolor_index_from_jrgba(const jrgba *c) {
    if (!c) return -1;
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 32768, and 1.0 gives
    // 65535.5, cut to 65535. Components are expected to lie between 0 and 1.
    auto to16 = [](double v) { return uint16_t(int64_t(v * 65535 + 0.5)); };
    rgbcolor rgb{to16(c->red), to16(c->green), to16(c->blue)};
    return boxcolor_rgb2index(&rgb);
}

KIV_API void set_jrgba_from_palette_index(long index, jrgba *c) {
    if (!c) return;
    rgbcolor rgb{0xffff, 0xffff, 0xffff};
    // Beyond the palette's 48 entries the first entry (white) serves.
    if (palette_getcolor(nullptr, short(index >= 0 && index <= 47 ? index : 0), &rgb) != KIV_ERR_NONE)
        rgb = rgbcolor{0xffff, 0xffff, 0xffff};
    // Maps the 16-bit range back to 0 to 1, so the white fallback of 0xffff comes out as 1.
    const double k = 1.0 / 65535;
    *c = jrgba{rgb.red * k, rgb.green * k, rgb.blue * k, 1};
}

// Answers the running major version both when nothing is being loaded and when the dictionary has
// no `major` entry, so a caller cannot tell those cases from a file of the current version.
KIV_API long jpatcher_dictionary_version(void) {
    constexpr long running_major = 8;  // the low four bits of the high byte of the version word
    dictionary *d = loading_dictionary();
    if (!d) return running_major;
    int64_t major = 0;
    if (dictionary_getlong(version_source(d), gensym("major"), &major) != KIV_ERR_NONE) return running_major;
    return long(major);
}

// A dictionary passed in takes precedence over the one being loaded. The two fallbacks differ on
// purpose of the caller's test: no dictionary at all answers 1, while a dictionary without a
// `modernui` entry answers 0.
KIV_API long jpatcher_dictionary_modernui(dictionary *d) {
    if (!d) d = loading_dictionary();
    if (!d) return 1;
    int64_t modern = 0;
    if (dictionary_getlong(version_source(d), gensym("modernui"), &modern) != KIV_ERR_NONE) return 0;
    return long(modern);
}

// Each call builds a new dictionary that nothing here keeps, so the caller has to release it or
// hand it on.
KIV_API dictionary *jpatcher_default_appversion(void) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendlong(d, gensym("major"), 5);
    dictionary_appendlong(d, gensym("minor"), 0);
    dictionary_appendlong(d, gensym("revision"), 0);
    dictionary_appendsym(d, gensym("architecture"), gensym("x86"));
    return d;
}

KIV_API symbol *systemfontsym(void) {
    if (symbol *name = services().app.systemfont_getname()) return name;
    // Without an interface font of the application's, the drawing layer's
    // default family (remembered there until the font list changes).
    symbol *family = jfont_drawn_family("");
    return family ? family : gensym("");
}

// The name is wrapped in double quotes and cut to fit: with size 4, Arial yields the opening quote
// and "Ar", without a closing quote.
KIV_API const char *systemfontname(char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    symbol *name = systemfontsym();
    std::snprintf(buf, size_t(size), "\"%s\"", name ? name->name : "");
    return buf;
}

KIV_API void classname_openhelp(symbol *classname) {
    if (!classname) return;
    char name[1024];
    const char *help = classname->name;
    class_record *c = class_findbyname(gensym("box"), classname);
    // A non-empty file name in the class record replaces the class name, so help is looked up
    // under the file's name.
    if (c && c->filename && c->filename->name[0]) help = c->filename->name;
    std::snprintf(name, sizeof name, "%s", help);
    // The help patcher "<name>.kivhelp" (or the older "<name>.help") on the
    // search path, opened once: asking again brings its window forward.
    for (const char *suffix : {".kivhelp", ".help"}) {
        // The name is at most 1023 characters and the longer suffix adds 8, so the result with its
        // terminator needs 1032 bytes and fits.
        char file[1100];
        std::snprintf(file, sizeof file, "%s%s", name, suffix);
        path_normalize_nfc(file);
        short path = 0;
        uint32_t type = 0;
        if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) continue;
        // A file that is found but does not load falls through to the next suffix; the error below
        // is posted only after both have failed.
        if (nameload_unique(file, 0, nullptr, 1, 1)) return;
    }
    object_error(nullptr, "no help file found for %s", name);
}

KIV_API void classname_openrefpage(symbol *) {}

KIV_API void classname_openquery(const char *text) {
    if (!text) return;
    class_record *c = class_findbyname(gensym("nobox"), gensym("unibrowser"));
    if (!c) return;
    // URL encoding turns a byte into at most three characters, so three times the length plus the
    // terminator is enough.
    std::vector<char> encoded(std::strlen(text) * 3 + 1);
    charset_urlencode(text, encoded.data());
    std::string query(encoded.data());
    if (query.size() > 511) {
        query.resize(511);
        // Never leave half an escape at the cut.
        size_t pct = query.rfind('%');
        // An escape takes three characters. With the cut at 511, a last percent sign at position
        // 510 needs 513 characters and is dropped, while one at 508 ends exactly at 511 and stays.
        if (pct != std::string::npos && pct + 3 > query.size()) query.resize(pct);
    }
    char buf[600];
    std::snprintf(buf, sizeof buf, "#search/%s", query.c_str());
    atom a;
    atom_setsym(&a, gensym(buf));
    object_new_typed(gensym("nobox"), gensym("unibrowser"), 1, &a);
}

KIV_API void object_openhelp(void *obj) {
    if (!obj || !object_is_valid(obj)) return;
    symbol *name = object_classname(obj);
    if (!name || !name->name[0]) return;
    // A placeholder stands for the name typed into its box: the help asked
    // for is that name's, never the placeholder class's own.
    if ((name == gensym("jbogus") || name == gensym("juibogus")) && zgetfn(obj, gensym("helpname"))) {
        // The method writes into this 256-byte buffer. The last byte is forced to zero before the
        // text is read, and an empty answer leaves the class name in use.
        char asked[256] = "";
        object_method(obj, gensym("helpname"), asked);
        asked[sizeof asked - 1] = 0;
        if (asked[0]) name = gensym(asked);
    }
    // The context names obj while its help is opened, so code that asks for the current event
    // context meanwhile finds this object. Begin and end must stay paired, with no return between
    // them.
    eventcontext_begin(12, 0, 0, obj);
    classname_openhelp(name);
    eventcontext_end();
}

KIV_API void object_openrefpage(void *obj) {
    if (!obj || !object_is_valid(obj)) return;
    symbol *name = object_classname(obj);
    if (name && name->name[0]) classname_openrefpage(name);
}

}  // extern "C"
