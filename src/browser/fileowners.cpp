// The category owners of files by kind: images, videos, snippets, audio
// files, plug-ins and the user's collections. Each turns the browser's state
// into a query over the file database's "_things" table, filters and names the
// rows, gives its tabs and the option dictionary of a tab, and writes the
// details text of an item. The file database answers no rows here, so only
// the collections owner, which makes its own rows, brings results.
//
// All six classes share one object layout and one set of handlers that look at
// the owner's kind where they differ.
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "browser/browsermodel.h"
#include "browser/collections.h"
#include "browser/fileowners.h"
#include "browser/playcircle.h"
#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "patcher/patcherqueries.h"
#include "patcher/loading.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/collection.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/clock.h"
#include "kiv/jgraphics.h"
#include "files/tempfiles.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/sndfile.h"
#include "kiv/themes.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv {
namespace {

// Interns a text. Equal texts give the same symbol, so the code below compares symbols by pointer,
// for example a tab's category with a collection's name or a file with the one playing.
symbol *S(const char *s) { return gensym(s); }
const char *tr(const char *s) { return symbol_tr(S(s))->name; }

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// The values index g_classes and kRows, so the order here and the order of the rows in kRows must
// stay the same.
enum OwnerKind { IMAGE, VIDEO, SNIPPET, AUDIO, PLUGIN, COLLECTIONS };

// The class registration describes these fields to the object system by their byte offsets, so
// they stay plain longs, chars and symbol pointers. What needs a C++ constructor lives behind
// `st`, because object_alloc hands out memory in which no constructor has run.
struct t_fileowner {
    object_header header;
    // attributes
    long rowheight;
    long detailsheight;
    symbol *label;
    symbol *description;
    symbol *omnistring;
    symbol *prefix;
    symbol *kind;
    char multiselect;
    symbol *results_classname;
    // state (new'd: the object memory is raw)
    struct State *st;
};

// The part of an owner that needs construction, made in make_owner and deleted in owner_free. The
// members of each kind sit side by side and stay at their defaults in owners of other kinds.
struct State {
    OwnerKind which = IMAGE;
    symbol *classnamespace = nullptr;
    // For images and videos the userlist comes from base query 0 (without built-in content) and
    // the fulllist from base query 1 (everything); tab_list picks one by `include`. Snippets have
    // a single base query, which fills the fulllist.
    std::vector<symbol *> userlist, fulllist;  // collection tabs (the snippet owner uses fulllist)
    long include = 1;
    // `finished` is set by owner_finalize and stops further base queries until reset clears it.
    // `closed` is set by owner_close. `changed` remembers a collection change that arrived before
    // the owner was closed, so that owner_close can apply it.
    bool finished = false, closed = false, changed = false;
    std::string meta;  // the snippet owner's code-generation condition
    // The owner holds these dictionaries: baseresult frees an entry before replacing it,
    // owner_free frees the rest, and items receive clones.
    std::map<symbol *, dictionary *> audiometa;  // audio: file name -> its metadata
    // Slider units from 0 to 127, counted from the bottom, while the duration table counts from
    // the top; owner_ouc_dictionary turns one into the other.
    long lower = 25, upper = 75;                 // audio: the duration slider
    std::map<symbol *, symbol *> typedescs;      // plug-ins
    std::vector<symbol *> plugintabs;
    std::vector<t_collection *> collections;  // collections owner
    // Result rows of the collections owner, with `kinds` beside them: one entry per item at the
    // same index in each of the three, so they are cleared and filled together.
    std::vector<std::string> names, folders;
    std::vector<symbol *> kinds;
    std::string details;
    std::string sql;
    OptionToggle toggle;  // audio, image, video: "Include Built-in Content"
    // audio: the preview patcher and its objects, what plays and the control
    // that shows it, the duration slider and its scale labels
    void *preview = nullptr;
    void *player = nullptr, *output = nullptr, *posbox = nullptr, *endbox = nullptr;
    // The file loaded in the player, or the empty symbol when nothing plays; null until the
    // preview has been built.
    symbol *current = nullptr;
    double position = 0, length = 0;
    juce::Component::SafePointer<PlayCircleComponent> control;
    // True from the moment a second file replaces one still loaded until the next end notice or
    // control update. It keeps the old file's end from being taken for the end of the new one.
    bool switching = false;
    void *update = nullptr;  // queue element: refreshes the control on the main thread
    void *slider = nullptr;
    void *scale[5] = {};
    void *browser = nullptr;
    // video: the movie player record and the live preview
    void *movie = nullptr;        // the nbl.movie object (also its engine object)
    symbol *playername = nullptr;
    void *matrix = nullptr;       // the output matrix registered under the player name
    long sizelimit = 120;
    bool paused = false;
    void *grid = nullptr;
    // The grid row that shows live frames, -1 for none; other rows get still pictures from
    // owner_supplyimage.
    long previewrow = -1;
    symbol *currentmovie = nullptr;
    // `active` keeps the refresh clock running. `readpending` lasts until the movie reports that
    // an asynchronous read is done, `firstframepending` until a frame has then been handed to the
    // grid.
    bool active = false, readpending = false, firstframepending = false;
    void *refreshclock = nullptr, *refreshq = nullptr;
};

// Filled by register_class. A non-null entry also marks the kind as installed, which keeps
// fileowners_install_one from registering it twice.
class_record *g_classes[6] = {};
// The built-in-content preferences of the audio, image and video owners (1:
// included): each owner made later starts from its value.
char g_include_pref[3] = {1, 1, 1};
void audio_shared_range(long *lower, long *upper, bool write);
struct t_fileowner;
void video_free(t_fileowner *x);

// Null for the kinds without a built-in-content toggle, so callers test the result. The same
// address is given to the preferences as the option's storage and must therefore outlive every
// owner.
char *include_pref(OwnerKind k) {
    switch (k) {
    case AUDIO: return &g_include_pref[0];
    case IMAGE: return &g_include_pref[1];
    case VIDEO: return &g_include_pref[2];
    default: return nullptr;
    }
}

// The preference key under which the chosen results view is remembered. Null for audio, plug-ins
// and collections, which also means that register_class gives them no results_classname attribute.
const char *resultsclass_key(OwnerKind k) {
    switch (k) {
    case IMAGE: return "image_categoryowner_resultsclass";
    case SNIPPET: return "snippet_categoryowner_resultsclass";
    case VIDEO: return "video_categoryowner_resultsclass";
    default: return nullptr;
    }
}

std::string format(const char *fmt, ...) KIV_PRINTF(1, 2);
// Formats through a fixed buffer, which keeps at most 8191 characters. A percent sign meant for
// SQL has to be doubled in the format string, so '%%lesson%%' reaches the database as '%lesson%';
// one inside an argument, such as the snippet condition, is written singly.
std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Gives an empty text when nothing is searched for. The queries insert the result straight after a
// complete condition without an AND of their own, so the fragment has to bring it.
std::string name_condition(symbol *text) {
    if (!text || !*text->name) return "";
    char buf[2048];
    categoryowner_likefilter(buf, sizeof buf, "_filename", text, 0);
    return buf;
}

std::string factory_condition(long include) {
    char buf[256];
    categoryowner_factoryfilter(buf, sizeof buf, include);
    return buf;
}

// Cuts at the last dot only: "a.b.mov" becomes "a.b", a name without a dot stays whole, and ".mov"
// becomes empty.
std::string cut_suffix(const char *name) {
    std::string s = name ? name : "";
    size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

// Never returns null: a missing dictionary, entry or value gives the empty symbol, which the
// callers read as "no category chosen".
symbol *extra_category(dictionary *extra) {
    symbol *cat = S("");
    if (extra) {
        // Collection names arrive as strings or symbols.
        const char *text = nullptr;
        // A failed symbol lookup may have left anything in `cat`, so it is set back to the empty
        // symbol before the string form is tried.
        if (dictionary_getsym(extra, S("category"), &cat) != 0 || !cat) {
            cat = S("");
            if (dictionary_getstring(extra, S("category"), &text) == 0 && text) cat = S(text);
        }
    }
    return cat;
}

// A missing dictionary or entry gives 0, which the duration test in owner_filter reads as "no
// bound".
double extra_double(dictionary *extra, const char *key) {
    double v = 0;
    if (extra) dictionary_getfloat(extra, S(key), &v);
    return v;
}

// Adds the names of the collections that contain this file name, each name once however many files
// share the collection. The search through the list is linear, and the order is left to sort_names
// in owner_finalize.
void append_collections_of(std::vector<symbol *> &list, const char *filename) {
    atomarray *found = atomarray_new(0, nullptr);
    browsercollections_listcontaining(S(filename), found);
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(found, &n, &av);
    for (long i = 0; i < n; i++)
        if (std::find(list.begin(), list.end(), av[i].value.s) == list.end()) list.push_back(av[i].value.s);
    object_free(found);
}

// Compares bytes, so capitals come before small letters: "Zebra" sorts ahead of "apple". Sorting
// by name is needed because symbols on their own compare by address.
void sort_names(std::vector<symbol *> &list) {
    std::sort(list.begin(), list.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
}

// The folder of "path/filename" in the path table (found or added), 0 when it
// cannot be resolved.
short resolve_folder(const char *path, const char *filename) {
    // The full name is taken apart again by path_record_fromname, which fills the record that the
    // table is searched with. The search comes before the adding so that a known folder keeps its
    // id.
    std::string full = std::string(path ? path : "") + "/" + (filename ? filename : "");
    path_record r{};
    char leaf[4096] = "";
    if (path_record_fromname(full.c_str(), &r, leaf) != 0) return 0;
    short id = path_table_find(&r);
    if (!id) id = path_table_add(&r);
    return id;
}

// Drops the gathered tabs and collections so that the next base-query pass fills them afresh. It
// does nothing while a pass is still unfinished, which leaves the partly filled lists alone. The
// collections are the owner's references and are freed here. The audio metadata stays and is
// replaced file by file in owner_baseresult.
void reset(t_fileowner *x) {
    State &s = *x->st;
    if (!s.finished) return;
    s.userlist.clear();
    s.fulllist.clear();
    for (t_collection *c : s.collections) object_free(c);
    s.collections.clear();
    s.finished = false;
}

// ---- the duration table of the audio owner ----

const double kSamples[36] = {0,    10,   20,   30,   40,   60,   60,   70,   80,   90,   100,  200,
                             300,  400,  500,  600,  700,  800,  900,  1000, 1200, 1400, 1600, 1800,
                             2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, 8000};
// Durations in milliseconds for positions 36 to 127, which makes 92 entries; kSamples covers
// positions 0 to 35 in samples. Adding or removing an entry shifts the scale and the limits in
// audio_duration_at.
const double kMillis[92] = {
    200,   225,   250,   275,   300,   325,   350,   375,   400,   425,   450,   475,   500,   525,    550,    575,
    600,   650,   700,   750,   800,   850,   900,   950,   1000,  1050,  1100,  1150,  1200,  1250,   1300,   1350,
    1400,  1450,  1500,  1600,  1700,  1800,  1900,  2000,  2100,  2200,  2300,  2400,  2500,  2600,   2700,   2800,
    2900,  3000,  3250,  3500,  3750,  4000,  4250,  4500,  4750,  5000,  5250,  5500,  5750,  6000,   6500,   7000,
    7500,  8000,  8500,  9000,  9500,  10000, 11000, 12000, 13000, 14000, 15000, 16000, 17000, 18000, 19000, 20000,
    25000, 30000, 35000, 40000, 50000, 60000, 70000, 80000, 90000, 300000, 600000, 1200000};

}  // namespace

// Turns a table position into milliseconds, growing with the position. Position 35 is 8000 samples
// at 44.1 per millisecond, about 181 ms; position 36 is 200 ms and position 127 is 1200000 ms.
// From 128 on the result is 2 to the power 52, larger than a real file's length, and serves as "no
// upper bound".
double audio_duration_at(long position) {
    if (position <= 0) return 0;
    if (position >= 128) return 4503599627370496.0;
    if (position < 36) return kSamples[position] / 44.1;
    return kMillis[position - 36];
}

std::string audio_scale_label(long position) {
    double d = audio_duration_at(position);
    char buf[64];
    // Dividing by 44.1 and multiplying again can land just under the whole number, and the cast
    // cuts downwards. The small addition keeps position 15 at "600 samples" instead of 599. From
    // 200 ms the text changes to milliseconds, from 1000 ms to seconds, with a decimal up to and
    // including 5 seconds.
    if (d < 200) std::snprintf(buf, sizeof buf, "%d samples", int(d * 44.1 + 1e-9));
    else if (d < 1000) std::snprintf(buf, sizeof buf, "%d ms", int(d));
    else if (d / 1000 > 5) std::snprintf(buf, sizeof buf, "%d seconds", int(d / 1000));
    else std::snprintf(buf, sizeof buf, "%.1f seconds", d / 1000);
    return buf;
}

namespace {

// ---- constructor and free ----

struct Row {
    OwnerKind which;
    const char *cls;
    long rowheight, detailsheight;
    const char *label, *description, *omnistring, *kind;
    char multiselect;
};
// Start values by kind, in the order of OwnerKind, since make_owner and register_class index this
// table with the kind. The `cls` texts must equal the names that fileowners_install_one is called
// with.
const Row kRows[6] = {
    {IMAGE, "image_categoryowner", 20, 60, "Images", "image files", "kind:image factory:true", "imagefile", 0},
    {VIDEO, "video_categoryowner", 20, 60, "Videos", "videos", "kind:video factory:true", "videofile", 1},
    {SNIPPET, "snippet_categoryowner", 20, 60, "Snippets", "snippets", "kind:snippet factory:true", "snippetfile", 0},
    {AUDIO, "audio_categoryowner", 22, 0, "Audio", "audio files", "kind:audio factory:true", "audiofile", 1},
    {PLUGIN, "plugin_categoryowner", 20, 40, "Plug-ins", "Plug-in files", "kind:audioplugin", "", 0},
    {COLLECTIONS, "collections_categoryowner", 20, 40, "Collections", "collections", "", "", 0},
};

// Builds an owner of any kind: fixed values come from kRows, remembered ones from the preferences
// and the shared audio range. The kind's class must have been registered first, as the object is
// allocated from g_classes.
void *make_owner(OwnerKind which, symbol *classnamespace) {
    const Row &r = kRows[which];
    auto *x = static_cast<t_fileowner *>(object_alloc(g_classes[which]));
    if (!x) return nullptr;
    // Made before anything is attached below, because the notification handler reads the state
    // without testing for null.
    x->st = new State;
    State &s = *x->st;
    s.which = which;
    s.classnamespace = classnamespace;
    x->rowheight = r.rowheight;
    x->detailsheight = r.detailsheight;
    x->label = symbol_tr(S(r.label));
    x->description = symbol_tr(S(r.description));
    x->omnistring = S(r.omnistring);
    // Symbol attributes without a value get the empty symbol rather than null, so code that reads
    // their name needs no test.
    x->prefix = S("");
    x->kind = S(r.kind);
    x->multiselect = r.multiselect;
    x->results_classname = S("");
    if (char *pref = include_pref(which)) s.include = *pref;
    if (which == AUDIO) audio_shared_range(&s.lower, &s.upper, false);
    // The results view last used for this kind is taken up again; owner_close writes it. Without a
    // remembered, non-empty value the view is "photogrid".
    if (const char *key = resultsclass_key(which)) {
        symbol *remembered = nullptr;
        dictionary *prefs = simpleprefs_dictionary();
        if (prefs && dictionary_getsym(prefs, S(key), &remembered) == 0 && remembered && *remembered->name)
            x->results_classname = remembered;
        else
            x->results_classname = S("photogrid");
    }
    // Narrows snippets to the kind of code the browser was opened for, by looking for the name as
    // a quoted value in the metadata text. For other namespaces, or none, only snippets without
    // metadata are listed. The fragment starts with AND because both snippet queries put it after
    // finished conditions.
    if (which == SNIPPET) {
        const char *ns = classnamespace ? classnamespace->name : "";
        if (!std::strcmp(ns, "dsp.zom")) s.meta = "AND (_meta LIKE '%: \"zomaudio\"%') ";
        else if (!std::strcmp(ns, "nbl.zom")) s.meta = "AND (_meta LIKE '%: \"zomnimbal\"%') ";
        else if (!std::strcmp(ns, "kolt")) s.meta = "AND (_meta LIKE '%: \"kolt\"%') ";
        else s.meta = "AND (_meta IS NULL) ";
    }
    // Attaching to the collection manager makes its notices arrive in owner_notify. These kinds
    // build their tabs from collections; audio and plug-in tabs do not depend on them.
    if (which == IMAGE || which == VIDEO || which == SNIPPET || which == COLLECTIONS)
        object_attach_byptr(x, collection_manager());
    return x;
}

// Takes things down in dependency order: the toggle, the queue element and the preview first, then
// the movie with its clock, and the state last, because the callbacks of all of these read it. The
// first test covers an object that never got a state.
void owner_free(t_fileowner *x) {
    if (!x->st) return;
    // Closed here as well as in owner_close, since an owner can be freed without having been
    // closed.
    categoryowner_optiontoggle_close(x, x->st->toggle);
    if (x->st->update) qelem_free(x->st->update);
    // The validity test covers a preview patcher that something else has already freed.
    if (x->st->preview && object_is_valid(x->st->preview)) object_free(x->st->preview);
    video_free(x);
    for (auto &e : x->st->audiometa) object_free(e.second);
    for (t_collection *c : x->st->collections) object_free(c);
    delete x->st;
    x->st = nullptr;
}

// ---- the protocol ----

void owner_basequery(t_fileowner *x, long index, char **sql) {
    State &s = *x->st;
    *sql = nullptr;
    if (s.finished) return;
    switch (s.which) {
    case IMAGE:
        if (index > 1) return;
        // Only the file name is selected, and once per name, because the image pass does no more
        // than look up which collections the name belongs to. Index 0 leaves out built-in content,
        // index 1 has no such condition.
        s.sql = format("SELECT DISTINCT _filename FROM _things WHERE (_filename IS NOT NULL AND (_status IS '') AND "
                       "_kind IN ('imagefile', 'vectorimagefile') AND _kind NOT IN ('folder', 'application') %s)",
                       index == 0 ? factory_condition(0).c_str() : "");
        break;
    case VIDEO:
        if (index > 1) return;
        s.sql = format("SELECT DISTINCT _filename FROM _things WHERE _kind IS 'moviefile' AND _path NOT LIKE "
                       "'%%lesson%%' AND _status = '' %s",
                       index == 0 ? factory_condition(0).c_str() : "");
        break;
    case SNIPPET:
        if (index > 0) return;
        s.sql = format("SELECT _filename, _path, _text FROM _things WHERE (_status = '' AND _kind IS 'snippetfile' AND "
                       "_path NOT LIKE 'T31:/snippets/%%' %s %s) ",
                       "", s.meta.c_str());
        break;
    case AUDIO:
        if (index > 0) return;
        s.sql = "SELECT _filename, _path, _meta FROM _things WHERE _status = '' AND _kind IS 'audiofile'";
        break;
    case PLUGIN:
        if (index > 0) return;
        s.sql = "SELECT _filename, _kind, _type, _typedesc FROM _things WHERE (_kind IS 'audioplugin' OR _kind IS "
                "'kivforlive') AND _status = '' ";
        break;
    case COLLECTIONS: return;
    }
    *sql = s.sql.data();
}

// Takes one row of a base query; the meaning of each column follows the SELECT list in
// owner_basequery, so the two must change together. Images, videos and snippets collect tab names,
// audio collects metadata, plug-ins collect type descriptions.
void owner_baseresult(t_fileowner *x, long index, void *, void *, char **row) {
    State &s = *x->st;
    if (!row || !row[0]) return;
    switch (s.which) {
    case IMAGE:
    case VIDEO: append_collections_of(index == 1 ? s.fulllist : s.userlist, row[0]); break;
    case SNIPPET:
        // A snippet whose folder cannot be resolved adds no tab, so its collections appear only if
        // another listed snippet belongs to them.
        if (!resolve_folder(row[1], row[0])) return;
        append_collections_of(s.fulllist, row[0]);
        break;
    case AUDIO: {
        // A file without readable metadata gets no entry in the table, and owner_filter then
        // leaves it out of the results.
        if (!row[2] || !*row[2]) return;
        dictionary *d = dictionary_new();
        if (dictionary_readjsonstring(d, 0, row[2]) != 0) {
            object_free(d);
            return;
        }
        // A file name that comes again, from another folder or a later pass, replaces the earlier
        // dictionary, which has to be freed first. The table knows names only, so the last row
        // read wins.
        auto old = s.audiometa.find(S(row[0]));
        if (old != s.audiometa.end()) object_free(old->second);
        s.audiometa[S(row[0])] = d;
        break;
    }
    case PLUGIN:
        // Each type description becomes one tab, however many plug-ins share it. The first type
        // seen for a description is kept.
        if (row[3] && !s.typedescs.count(S(row[3]))) s.typedescs[S(row[3])] = S(row[2] ? row[2] : "");
        break;
    case COLLECTIONS: break;
    }
}

// The file database took new rows: the base results are gathered again on
// the next base-query pass.
void owner_databasechanged(t_fileowner *x) {
    reset(x);
    x->st->finished = false;
}

// Ends the base-query pass: sorts what was collected and sets `finished`, after which
// owner_basequery returns nothing until a reset.
void owner_finalize(t_fileowner *x) {
    State &s = *x->st;
    switch (s.which) {
    case IMAGE:
    case VIDEO:
    case SNIPPET:
        sort_names(s.userlist);
        sort_names(s.fulllist);
        break;
    case PLUGIN:
        // Rebuilt from the map each time, so running this twice gives no double tabs. The map is
        // ordered by symbol address, which means nothing to the user, hence the sort by name.
        s.plugintabs.clear();
        for (auto &e : s.typedescs) s.plugintabs.push_back(e.first);
        sort_names(s.plugintabs);
        break;
    case COLLECTIONS: {
        // The collections owner has no base queries and gathers everything here. Without this test
        // a second call would append each collection again.
        if (s.finished) return;
        atomarray *names = nullptr;
        collection_getallnames(&names, COLLECTION_SOURCE_USER | COLLECTION_SOURCE_PACKAGES);
        long n = 0;
        atom *av = nullptr;
        if (names) atomarray_getatoms(names, &n, &av);
        for (long i = 0; i < n; i++) {
            symbol *name = nullptr;
            // Names come as symbols or as string objects; atoms of another type are skipped.
            if (av[i].tag == atomtype_sym) name = av[i].value.s;
            else if (atomisstring(&av[i])) name = S(string_getptr(static_cast<string *>(av[i].value.o)));
            if (!name) continue;
            // The reference found here is kept in the list and given back with object_free in
            // reset or owner_free.
            if (t_collection *c = collection_findbyname(name)) s.collections.push_back(c);
        }
        if (names) object_free(names);
        break;
    }
    case AUDIO: break;
    }
    s.finished = true;
}

// The names behind the tabs. Both owner_filtertab and owner_ouc_dictionary go through this, so a
// tab number means the same name in both as long as the list and `include` have not changed; that
// is why toggle_notify asks for new tabs.
const std::vector<symbol *> &tab_list(State &s) {
    if (s.which == PLUGIN) return s.plugintabs;
    if (s.which == SNIPPET) return s.fulllist;
    return s.include ? s.fulllist : s.userlist;
}

// Wraps the tabs in the form the browser receives, with the first tab as the default.
dictionary *tab_dictionary(atomarray *tabs) {
    dictionary *d = dictionary_new();
    dictionary_appendatomarray(d, S("tabs"), tabs);
    dictionary_appendlong(d, S("defaultvalue"), 0);
    return d;
}

void append_tab(atomarray *tabs, dictionary *tab) {
    atom a;
    atom_setobj(&a, tab);
    atomarray_appendatom(tabs, &a);
}

// Builds the tab row. Audio has fixed duration classes, collections have one tab each and no
// "All", and the other kinds put "All" first, which shifts their names by one;
// owner_ouc_dictionary undoes that shift.
void owner_filtertab(t_fileowner *x, dictionary **out) {
    State &s = *x->st;
    atomarray *tabs = atomarray_new(0, nullptr);
    atomarray_flags(tabs, 1);
    if (s.which == AUDIO) {
        // Bounds in milliseconds. The lower one is included and the upper one is not, so a file of
        // exactly 1000 ms counts as a hit and not as an impulse; 0 as maximum means open-ended.
        static const struct {
            const char *label;
            double min, max;
        } kTabs[] = {{"All", 0, 0},          {"Impulses", 0, 1000}, {"Hits", 1000, 2000},
                     {"Samples", 2000, 3000}, {"Loops", 3000, 5000}, {"Recordings", 5000, 0}};
        for (auto &t : kTabs)
            append_tab(tabs, dictionary_sprintf("@label %s @minduration %.2f @maxduration %.2f", t.label, t.min, t.max));
    } else if (s.which == COLLECTIONS) {
        for (t_collection *c : s.collections) {
            dictionary *tab = dictionary_new();
            symbol *name = collection_getname(c);
            dictionary_appendstring(tab, S("label"), name ? name->name : "");
            append_tab(tabs, tab);
        }
    } else {
        append_tab(tabs, dictionary_sprintf("@label %s", quotestring(tr("All"))));
        for (symbol *name : tab_list(s)) append_tab(tabs, dictionary_sprintf("@label %s", quotestring(name->name)));
    }
    *out = tab_dictionary(tabs);
}

// Makes the option dictionary that later reaches owner_query and owner_filter as `extra`. For
// audio it comes from the slider and the tab number is not looked at; for the others it names the
// category of the tab.
void owner_ouc_dictionary(t_fileowner *x, long tab, long, dictionary **out) {
    State &s = *x->st;
    if (s.which == AUDIO) {
        // The slider's top (127) stands for the shortest durations. Pulled to
        // its bottom (0) the range has no upper bound: the last position.
        long upper = std::clamp(127 - s.upper, 0L, 128L);
        // The slider counts from the bottom and the table from the top, so the ends swap: slider
        // 25 to 75 gives positions 102 and 52, that is a minimum of 600 ms and a maximum of 8500
        // ms.
        long lower = s.lower <= 0 ? 128 : std::clamp(127 - s.lower, 0L, 128L);
        *out = dictionary_sprintf("@minduration %.2f @maxduration %2f", audio_duration_at(upper),
                                  audio_duration_at(lower));
        return;
    }
    if (s.which == COLLECTIONS) {
        *out = dictionary_new();
        // Collections have no "All" tab, so the tab number is the index itself. A number out of
        // range leaves the dictionary without a category.
        if (tab >= 0 && size_t(tab) < s.collections.size()) {
            symbol *name = collection_getname(s.collections[size_t(tab)]);
            dictionary_appendstring(*out, S("category"), name ? name->name : "");
        }
        return;
    }
    const std::vector<symbol *> &list = tab_list(s);
    // Tab 0 is "All" and gives an empty dictionary, as does a number past the end. Tab 3 takes
    // entry 2 of the list.
    if (tab <= 0 || size_t(tab) > list.size()) {
        *out = dictionary_new();
        return;
    }
    *out = dictionary_sprintf("@category %s", quotestring(list[size_t(tab - 1)]->name));
}

// A short text matches only at the start of the item; from three characters on it may stand
// anywhere. For "kick.wav", "ki" matches, "ck" does not and "ick" does. Capitals count, and an
// empty text matches everything.
bool matches_search(const std::string &item, const char *text) {
    size_t n = std::strlen(text);
    if (!n) return true;
    if (item.compare(0, n, text) == 0) return true;
    return n >= 3 && item.find(text) != std::string::npos;
}

// Fills the owner's own rows in place of an SQL query. The old rows are cleared first, so a
// missing category or an unknown collection leaves an empty result and not the previous one.
void collections_query(State &s, symbol *text, dictionary *extra) {
    s.names.clear();
    s.folders.clear();
    s.kinds.clear();
    symbol *cat = extra_category(extra);
    t_collection *found = nullptr;
    for (t_collection *c : s.collections)
        if (collection_getname(c) == cat) found = c;
    if (!found) return;
    symbol *type = collection_gettype(found);
    atomarray *contents = collection_getcontents(found);
    if (!contents) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(contents, &n, &av);
    std::vector<std::string> items;
    // A file list holds its names as strings or symbols, and both are accepted; other atoms are
    // passed over.
    if (type == S("filelist")) {
        for (long i = 0; i < n; i++)
            if (atomisstring(&av[i])) items.push_back(string_getptr(static_cast<string *>(av[i].value.o)));
            else if (av[i].tag == atomtype_sym) items.push_back(av[i].value.s->name);
    } else if (type == S("query")) {
        long size = 0;
        char *query = nullptr;
        // With size 0 and a null pointer the call allocates the text itself, so it is freed below
        // with sysmem_freeptr.
        atom_gettext(n, av, &size, &query, 0);
        dictionary *result = dictionary_new();
        unibrowser_search_dosearch(query ? query : "", result);
        // A saved search brings no rows: the file database holds none here.
        object_free(result);
        if (query) sysmem_freeptr(query);
    }
    // The names were copied into `items`, so the contents can go before the search text is
    // applied.
    object_free(contents);
    const char *t = text ? text->name : "";
    for (const std::string &item : items) {
        if (!matches_search(item, t)) continue;
        s.names.push_back(item);
        s.folders.push_back("");
        s.kinds.push_back(S(""));  // the file database knows no kinds here
    }
}

// Builds the query for what the user sees. `text` narrows by file name, `include` by built-in
// content where the query uses it. The column order is what owner_filter relies on. The
// collections owner leaves the SQL null, and its rows are fetched through owner_results and
// owner_nthresult.
void owner_query(t_fileowner *x, symbol *text, dictionary *extra, char **sql) {
    State &s = *x->st;
    *sql = nullptr;
    std::string n = name_condition(text), f = factory_condition(s.include);
    switch (s.which) {
    case IMAGE:
        // DISTINCT covers name and path together, so one file name in two folders gives two rows,
        // unlike the base query that selects names alone.
        s.sql = format("SELECT DISTINCT _filename, _path FROM _things WHERE (_filename IS NOT NULL AND (_status IS '') "
                       "AND _kind NOT IN ('folder', 'application')) AND (_kind IN ('imagefile', 'vectorimagefile')) "
                       "%s %s ORDER BY _filename",
                       n.c_str(), f.c_str());
        break;
    case VIDEO:
        s.sql = format("SELECT DISTINCT _filename, _path FROM _things WHERE _kind IS 'moviefile' %s %s AND _path NOT "
                       "LIKE '%%lesson%%' AND _status = '' ORDER BY _filename",
                       n.c_str(), f.c_str());
        break;
    case SNIPPET:
        s.sql = format("SELECT _filename, _path, _desc, _text FROM _things WHERE (_status = '' AND _kind IS "
                       "'snippetfile' %s AND _status = '' AND _path NOT LIKE 'T31:/snippets/%%' %s %s) ORDER BY "
                       "_filename",
                       n.c_str(), "", s.meta.c_str());
        break;
    case AUDIO:
        // The second column is the name without a path here, because owner_filter shows it as the
        // item's text. The duration range is not part of the SQL; owner_filter tests it against
        // the metadata table.
        s.sql = format("SELECT _filename, _name FROM _things WHERE _status = '' AND _kind IS 'audiofile' %s %s ORDER "
                       "BY _name",
                       n.c_str(), f.c_str());
        break;
    case PLUGIN: {
        symbol *cat = extra_category(extra);
        std::string t;
        if (*cat->name) {
            // The category is a tab name from the database: its quotes are doubled.
            std::string quoted;
            // A single quote ends an SQL text, and doubling it makes it part of the text: Bob's
            // becomes 'Bob''s'. Without this a type description with a quote would break the
            // query.
            for (const char *p = cat->name; *p; p++) {
                quoted += *p;
                if (*p == '\'') quoted += '\'';
            }
            t = "AND _typedesc IS '" + quoted + "'";
        }
        s.sql = format("SELECT _filename, _name, _kind, _typedesc FROM _things WHERE (_kind IS 'audioplugin' OR _kind "
                       "IS 'kivforlive') %s %s AND _status = '' ORDER BY _name",
                       n.c_str(), t.c_str());
        break;
    }
    case COLLECTIONS: collections_query(s, text, extra); return;
    }
    *sql = s.sql.data();
}

void owner_results(t_fileowner *x, long *rows, long *fields) {
    *rows = long(x->st->names.size());
    *fields = 2;
}

// The row handed out by owner_nthresult. It is shared by all owners and points into the strings of
// the owner's state, so it holds only until the next call or the next collections query.
std::vector<char *> g_row;

// Gives row `i` in the shape of a database row: file name, then folder, matching the two fields
// that owner_results reports. An index out of range gives null.
void owner_nthresult(t_fileowner *x, long i, char ***row) {
    State &s = *x->st;
    *row = nullptr;
    if (i < 0 || size_t(i) >= s.names.size()) return;
    g_row = {s.names[size_t(i)].data(), s.folders[size_t(i)].data()};
    *row = g_row.data();
}

// Backs the display text returned by owner_filter. The next call, for whichever owner, overwrites
// it, so the caller has to take the text before asking for another row.
std::string g_display;

// Decides whether a row is shown and fills its display text, kind and metadata. `skip` is written
// only to drop a row, so the caller starts it at 0. For a dropped row the other outputs are left
// untouched.
void owner_filter(t_fileowner *x, long i, long, char **row, dictionary *extra, char **display, long *skip,
                  void **metadata, symbol **kind) {
    State &s = *x->st;
    const char *filename = row && row[0] ? row[0] : "";
    // True when no category is chosen. Membership goes by file name alone, so files of one name in
    // different folders belong to a collection together.
    auto in_category = [&] {
        symbol *cat = extra_category(extra);
        return !*cat->name || browsercollections_contains(S(filename), cat);
    };
    auto with_path = [&](dictionary *d, const char *path) {
        dictionary_appendstring(d, S("path"), path ? path : "");
        return d;
    };
    switch (s.which) {
    case IMAGE:
        // An image passes when a certain symbol has an object bound to it or when the flags of its
        // suffix have the bit of value 2. `thing` is read on each row, so a later binding takes
        // effect without a new owner.
        if (!in_category() ||
            !(S("qtimage_image_surface_create_from_qtfile")->thing || (fileformat_suffixflags(filename) & 2))) {
            *skip = 1;
            return;
        }
        g_display = cut_suffix(filename);
        *kind = S("imagefile");
        *metadata = with_path(dictionary_new(), row[1]);
        break;
    case VIDEO:
        // A movie whose folder cannot be resolved is dropped here, before the grid could ask for
        // its picture.
        if (!resolve_folder(row[1], filename) || !in_category()) {
            *skip = 1;
            return;
        }
        g_display = cut_suffix(filename);
        *kind = S("moviefile");
        *metadata = with_path(dictionary_new(), row[1]);
        break;
    case SNIPPET: {
        if (!in_category()) {
            *skip = 1;
            return;
        }
        g_display = cut_suffix(filename);
        *kind = S("snippetfile");
        dictionary *d = with_path(dictionary_new(), row[1]);
        dictionary_appendstring(d, S("description"), row[2] ? row[2] : "");
        *metadata = d;
        break;
    }
    case AUDIO: {
        double min = extra_double(extra, "minduration"), max = extra_double(extra, "maxduration");
        // The table was filled by owner_baseresult, so the base-query pass has to run before the
        // main query brings rows. A file without metadata is left out even when no duration is
        // asked for.
        auto entry = s.audiometa.find(S(filename));
        if (entry == s.audiometa.end()) {
            *skip = 1;
            return;
        }
        if (min != 0 || max != 0) {
            double d = 0;
            dictionary_getfloat(entry->second, S("duration"), &d);
            // With a range of 600 to 8500 ms, a file of 600 ms is shown and one of 8500 ms is not.
            // A maximum of 0 leaves the upper end open, and with both at 0 the test is skipped.
            if (!(min <= d && (max == 0 || d < max))) {
                *skip = 1;
                return;
            }
        }
        g_display = row[1] ? row[1] : "";
        *kind = S("audiofile");
        // The owner keeps its table for later queries: the item gets a copy.
        *metadata = dictionary_clone(entry->second);
        break;
    }
    case PLUGIN: {
        g_display = row[1] ? row[1] : "";
        *kind = S(row[2] ? row[2] : "");
        dictionary *d = dictionary_new();
        // The type description goes in under "category", where owner_makedetails finds it for the
        // details text.
        dictionary_appendsym(d, S("category"), S(row[3] ? row[3] : ""));
        *metadata = d;
        break;
    }
    case COLLECTIONS:
        g_display = filename;
        *kind = size_t(i) < s.kinds.size() ? s.kinds[size_t(i)] : S("");
        *metadata = with_path(dictionary_new(), row[1]);
        break;
    }
    *display = g_display.data();
}

// Works in one pass over the source, so the ampersands it writes are not escaped again: "A&B"
// becomes "A&#0038;B". Null gives an empty text.
std::string markup_escape(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '&') out += "&#0038;";
        else if (*p == '<') out += "&#0060;";
        else if (*p == '>') out += "&#0062;";
        else out += *p;
    }
    return out;
}

std::string item_text(dictionary *item, const char *key) { return categoryowner_itemtext(item, key); }

// Writes the details text as markup. The text stays in the owner's state and `owned` is set to 0,
// so the caller must not free it and has to use it before the next call for this owner.
void owner_makedetails(t_fileowner *x, dictionary *item, char **text, long *owned) {
    State &s = *x->st;
    std::string f = item_text(item, "filename");
    dictionary *d = nullptr;
    void *md = nullptr;
    // The metadata is used only when it really is a dictionary. Each branch below copes with its
    // absence by leaving parts out or showing defaults.
    if (item && dictionary_getobject(item, S("metadata"), &md) == 0 && md && object_classname(md) == S("dictionary"))
        d = static_cast<dictionary *>(md);
    std::string &out = s.details;
    switch (s.which) {
    case IMAGE:
    case SNIPPET:
    case VIDEO: {
        out = format("<b>%s</b> ", f.c_str());
        atom *dims = nullptr;
        long n = 0;
        // The size is shown for images and snippets when at least two numbers are present; for a
        // movie it is left out even if the metadata has one.
        if (s.which != VIDEO && d && dictionary_getatoms(d, S("dimensions"), &n, &dims) == 0 && n >= 2)
            out += format("(%lld x %lld)", (long long)atom_getlong(&dims[0]), (long long)atom_getlong(&dims[1]));
        if (d && dictionary_hasentry(d, S("path"))) out += "<br />" + item_text(d, "path");
        break;
    }
    case AUDIO: {
        out = std::string(tr("Name: ")) + f + "<br/><br/>";
        std::string fmt = d ? item_text(d, "format") : "";
        out += format(tr("Format: %s<br/>"), fmt.empty() ? tr("Unknown") : fmt.c_str());
        double duration = 0;
        if (d) dictionary_getfloat(d, S("duration"), &duration);
        // The duration is kept in milliseconds: 2500 is shown as 2.5 seconds, and a missing one as
        // 0.0.
        out += format(tr("Length: %.1f seconds<br/>"), duration / 1000);
        int64_t channels = 0;
        if (d) dictionary_getlong(d, S("channels"), &channels);
        if (channels == 1) out += tr("Mono");
        else if (channels == 2) out += tr("Stereo");
        else out += format(tr("%d Channels"), int(channels));
        break;
    }
    case PLUGIN:
        out = format("<b>%s</b><br />%s", markup_escape(item_text(item, "displayname").c_str()).c_str(),
                     markup_escape(d ? item_text(d, "category").c_str() : "").c_str());
        break;
    case COLLECTIONS: {
        symbol *kind = S("");
        filekind_getkind(f.c_str(), fourcc("TEXT"), &kind);
        if (!kind) kind = S("");
        // A side effect: the kind found for this item also becomes the owner's `kind` attribute,
        // so the attribute follows the item whose details were written last.
        x->kind = kind;
        out = format("<b>%s</b><br />%s", f.c_str(), kind->name);
        break;
    }
    }
    *text = out.data();
    *owned = 0;
}

// ---- the video preview ----

void video_set(void *o, const char *attr, long a) {
    if (o && kiv::object_is_valid(o)) object_attr_setlong(o, S(attr), a);
}

// The clock's tick. It does no drawing itself but sets the queue element, whose function is
// video_refresh, and arms itself again after 33 ms, about 30 times a second. Clearing `active` is
// enough to end it, as the next tick returns without a new delay.
void video_refresh_tick(t_fileowner *x) {
    State &s = *x->st;
    if (!s.active) return;
    if (s.refreshq) qelem_set(s.refreshq);
    if (s.refreshclock) clock_fdelay(static_cast<struct clock *>(s.refreshclock), 33);
}

// Tests everything again because the preview may have stopped or the grid may have gone between
// the tick and this call. The grid answers by asking for the row's picture through
// owner_supplyimage.
void video_refresh(t_fileowner *x) {
    State &s = *x->st;
    if (s.active && s.grid && kiv::object_is_valid(s.grid)) object_method(s.grid, S("refreshpreview"));
}

// Makes the one movie object on first need and does nothing later. If the object cannot be made,
// the pointer stays null and the next call tries again.
void make_player(t_fileowner *x) {
    State &s = *x->st;
    if (s.movie) return;
    // The output goes under a name of its own, so two video owners do not write to the same
    // matrix. The name has to be set before the matrix is looked up under it below.
    s.playername = symbol_unique();
    s.movie = object_new_typed(S("box"), S("nbl.movie"), 0, nullptr);
    if (!s.movie) return;
    object_attr_setsym(s.movie, S("out_name"), s.playername);
    video_set(s.movie, "autostart", 0);
    atom zero;
    // No autostart, no looping and volume 0: a preview starts only when told, plays once and makes
    // no sound.
    atom_setlong(&zero, 0);
    object_method_typed(s.movie, S("loop"), 1, &zero, nullptr);
    video_set(s.movie, "vol", 0);
    video_set(s.movie, "output_texture", 0);
    s.matrix = object_findregistered(S("nimbal"), s.playername);
    s.sizelimit = 120;
    // The engine object (the movie object itself here) reports its reads.
    object_attach_byptr_register(x, s.movie, S("box"));
    if (!s.refreshclock) s.refreshclock = clock_new(x, as_method(&video_refresh_tick));
    if (!s.refreshq) s.refreshq = qelem_new(x, as_method(&video_refresh));
}

// Makes the owner the grid's image supplier, which is what sends the requests for stills and live
// frames to owner_supplyimage and the preview calls to owner_playpreview.
void video_results_customize(t_fileowner *x, void *grid) {
    make_player(x);
    if (!grid) return;
    object_attr_setlong(grid, S("itemsize"), 120);
    object_attr_setobj(grid, S("imagesupplier"), x);
    object_attr_setlong(grid, S("playpreview"), 1);
}

// Called for all kinds from owner_free; the pointers are null where no video was used. The clock
// is stopped first, since its tick sets the queue element freed after it. The owner detaches
// before freeing the movie so that it hears nothing from an object on its way out.
void video_free(t_fileowner *x) {
    State &s = *x->st;
    if (s.refreshclock) {
        clock_unset(static_cast<struct clock *>(s.refreshclock));
        object_free(s.refreshclock);
    }
    if (s.refreshq) qelem_free(s.refreshq);
    s.refreshclock = s.refreshq = nullptr;
    if (s.movie && kiv::object_is_valid(s.movie)) {
        object_detach_byptr(x, s.movie);
        object_free(s.movie);
    }
    s.movie = nullptr;
}

// Sends a message with at most one symbol argument. A movie that is missing or gone gives a
// warning and nothing else, so callers need no test of their own.
void movie_send(t_fileowner *x, const char *message, symbol *arg = nullptr) {
    State &s = *x->st;
    if (!s.movie || !kiv::object_is_valid(s.movie)) {
        object_warn(nullptr, "method %s called on invalid object", message);
        return;
    }
    atom a;
    if (arg) atom_setsym(&a, arg);
    object_method_typed(s.movie, S(message), arg ? 1 : 0, arg ? &a : nullptr, nullptr);
}

// `paused` is needed because a stopped movie reports that it is not playing; with it a paused
// preview can be told from one that ran to its end.
bool movie_playing_or_paused(t_fileowner *x) {
    State &s = *x->st;
    return (s.movie && kiv::object_is_valid(s.movie) && object_attr_getlong(s.movie, S("movie_isplaying"))) ||
           s.paused;
}

// Loads a file into the movie object; false when a synchronous read fails.
bool load_movie(t_fileowner *x, symbol *file, bool async) {
    State &s = *x->st;
    s.paused = false;
    // The size of the movie is not known until the read has finished, so a fixed 160 by 120 output
    // is set and success is reported at once. video_notify hears of the end of the read.
    if (async) {
        video_set(s.movie, "adapt", 0);
        long dim[2] = {160, 120};
        if (s.movie) object_attr_setlong_array(s.movie, S("dim"), 2, dim);
        movie_send(x, "asyncread", file);
        return true;
    }
    movie_send(x, "dispose");
    video_set(s.movie, "adapt", 1);
    movie_send(x, "read", file);
    // The read itself returns no result here; a duration of 0 is taken as failure.
    if (!s.movie || object_attr_getfloat(s.movie, S("duration")) == 0) return false;
    long md[2] = {0, 0};
    object_attr_getlong_array(s.movie, S("movie_dim"), 2, md);
    const double w = double(md[0]), h = double(md[1]);
    const double aspect = h != 0 ? w / h : 1;
    const double L = double(s.sizelimit);
    // Scales down only when both sides are over the limit, and brings the shorter side to it: 1920
    // by 1080 with limit 120 becomes 213 by 120, and 1080 by 1920 becomes 120 by 213. Smaller
    // movies keep the adapted size.
    if (w > L && h > L) {
        long dim[2];
        if (aspect > 1) {
            dim[0] = long(L * aspect);
            dim[1] = long(L);
        } else {
            dim[0] = long(L);
            dim[1] = long(L / aspect);
        }
        video_set(s.movie, "adapt", 0);
        object_attr_setlong_array(s.movie, S("dim"), 2, dim);
    }
    return true;
}

// Starts (`start` not 0) or stops the live preview of one row. A new file is loaded, the same file
// goes on from where it was, and one that had run to its end is rewound first. A stop counts only
// for the current file, so a late stop for another row does not halt the new preview.
void owner_playpreview(t_fileowner *x, void *grid, long index, const char *name, long, long start) {
    State &s = *x->st;
    make_player(x);
    s.grid = grid;
    s.previewrow = index;
    s.active = start != 0;
    symbol *file = S(name ? name : "");
    if (start) {
        if (file != s.currentmovie) {
            symbol *engine = s.movie ? object_attr_getsym(s.movie, S("engine")) : nullptr;
            const bool async = engine == S("avf");
            s.readpending = false;
            video_set(grid, "readpending", 1);
            if (!load_movie(x, file, async)) return;
            if (async) {
                s.readpending = s.firstframepending = true;
                video_set(grid, "readpending", 1);
            }
            // Set only after loading succeeded, so a file that failed is loaded again at the next
            // try.
            s.currentmovie = file;
            movie_send(x, "start");
            s.paused = false;
        } else if (movie_playing_or_paused(x)) {
            movie_send(x, "start");
            s.paused = false;
        } else {
            video_set(s.movie, "time", 0);
            movie_send(x, "start");
            s.paused = false;
        }
        // A delay of 0 gets the first tick at once; video_refresh_tick then keeps its own rhythm.
        if (s.refreshclock) clock_fdelay(static_cast<struct clock *>(s.refreshclock), 0);
    } else if (file == s.currentmovie) {
        movie_send(x, "stop");
        // Marks the stop as a pause, so the next start of this file continues instead of
        // rewinding.
        s.paused = true;
    }
}

// A movie file's identity for its cached still: 16 hexadecimal digits of a
// hash (FNV-1a) of its absolute name, size and modification time, with the
// absolute name in *absolute; empty when the file cannot be found.
std::string movie_identity(const std::string &file, short path, std::string *absolutename) {
    char absolute[PATH_SYSPATH_MAX] = "";
    char leafname[PATH_NAME_MAX] = "";
    std::snprintf(leafname, sizeof leafname, "%s", file.c_str());
    if (file.empty() || path_toabsolutesystempath(path, leafname, absolute) != 0 || !absolute[0]) return {};
    struct stat st{};
    // Folders and other things that are not plain files get no identity, and therefore no cached
    // still.
    if (::stat(absolute, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    *absolutename = absolute;
    // The zero characters keep the parts apart, so that size 12 with time 3 cannot give the same
    // key as size 1 with time 23. The nanoseconds tell apart two edits made within one second.
    const std::string key = std::string(absolute) + '\0' + std::to_string(st.st_size) + '\0' +
                            std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    // Padded with zeros, so the cache names have a part of equal length whatever the hash.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// Supplies the picture of a grid row in one of two ways: the row under preview gets the movie's
// current frame, the others a still from the cache or, failing that, one taken from the movie file
// and then cached. A null result means there is no picture to give now.
void owner_supplyimage(t_fileowner *x, long index, const char *name, long path, jgraphics_surface **out) {
    State &s = *x->st;
    *out = nullptr;
    if (index == s.previewrow && s.previewrow >= 0) {
        // A stopped preview keeps showing its last frame, and a running one its current frame.
        // While a read is pending nothing is given, as the matrix could still hold the previous
        // movie.
        if (!s.active || (!s.readpending && movie_playing_or_paused(x))) {
            if (s.movie && s.matrix && kiv::object_is_valid(s.matrix)) {
                movie_send(x, "outputmatrix");
                *out = static_cast<jgraphics_surface *>(object_method(s.matrix, S("get_image_surface")));
            }
            // The first frame after an asynchronous read has arrived, so the grid is told, once,
            // that the wait is over.
            if (*out && s.firstframepending) {
                s.firstframepending = false;
                video_set(s.grid, "readpending", 0);
            }
        } else if (!s.readpending) {
            // The movie neither plays nor is paused, so it has reached its end; this stops the
            // refresh clock at its next tick.
            s.active = false;
        }
        return;
    }
    // A still frame, made once and kept as a JPEG in the cache folder. The
    // cache name is the leaf of the file name with the movie's identity (its
    // full name, size and modification time): two movies of one name, or a
    // movie edited since, each get their own still. A name with a separator,
    // or a movie that cannot be found in its folder, makes no file.
    const std::string file = name ? name : "";
    std::string absolute;
    const std::string identity = movie_identity(file, short(path), &absolute);
    const std::string cachename = file + "." + identity + ".jpg";
    const short cache = kivcache_getpath();
    const bool leaf = file.find('/') == std::string::npos && file.find('\\') == std::string::npos &&
                      !file.empty() && !identity.empty();
    if (leaf && cache) {
        char cn[2048];
        std::snprintf(cn, sizeof cn, "%s", cachename.c_str());
        if (path_exists(cache, cn)) {
            if (jgraphics_surface *shared = jgraphics_image_surface_create_referenced(cn, cache)) {
                // Recorded both when a cached still is used and when a new one is written, with
                // the movie it belongs to.
                kivcache_usefile(S(cn), short(path), file.c_str());
                *out = shared;
                return;
            }
        }
    }
    // A movie that is not in its folder (gone since it was listed) has no still.
    if (absolute.empty() && path != 0) return;
    make_player(x);
    if (!s.movie || !kiv::object_is_valid(s.movie)) {
        object_warn(nullptr, "method %s called on invalid object", "frameasjsurface");
        return;
    }
    atom args[4], rv;
    // The movie of this folder by its absolute name: a search by the leaf
    // name could find another movie of the same name.
    atom_setsym(&args[0], S(absolute.empty() ? file.c_str() : absolute.c_str()));
    atom_setfloat(&args[1], 0.2);
    atom_setlong(&args[2], 160);
    atom_setlong(&args[3], 120);
    atom_setlong(&rv, 0);
    if (object_method_typed(s.movie, S("frameasjsurface"), 4, args, &rv) != KIV_ERR_NONE) return;
    if (atom_gettype(&rv) != atomtype_obj || !atom_getobj(&rv)) return;
    auto *surface = static_cast<jgraphics_surface *>(atom_getobj(&rv));
    // Written after the still was made, so the next request for the same unchanged movie is
    // answered from the cache above without opening it.
    if (leaf && cache) {
        char cn[2048];
        std::snprintf(cn, sizeof cn, "%s", cachename.c_str());
        jgraphics_image_surface_writejpeg(surface, cn, cache);
        kivcache_usefile(S(cn), short(path), file.c_str());
    }
    *out = surface;
}

// The dimensions passed in are not used; the limit that load_movie scales to stays at 120.
void owner_imagedimensions(t_fileowner *x, long, long) {
    if (x->st->movie) x->st->sizelimit = 120;
}

// The engine's read notice: a finished asynchronous read.
bool video_notify(t_fileowner *x, symbol *msg, void *sender, void *data) {
    State &s = *x->st;
    // Returns true when the notice came from the movie and needs no further handling, false to let
    // owner_notify try the toggle.
    if (msg != S("typedmess") || !sender || sender != s.movie) return false;
    if (!data) return true;
    long ac = 0;
    atom *av = nullptr;
    object_method(data, S("getvalueof"), &ac, &av);
    // The value is a message with its arguments. Only a `read` whose third atom is not 0 ends the
    // wait; other messages are taken and ignored.
    if (ac > 2 && av && atom_gettype(av) == atomtype_sym && atom_getsym(av) == S("read") && atom_getlong(av + 2) &&
        s.grid)
        s.readpending = false;
    // The atoms were allocated for this call and belong to it.
    if (av) sysmem_freeptr(av);
    return true;
}

// Stops the preview but keeps the movie object for the next opening; video_free is what frees it.
// The current file is forgotten because the movie has been told to dispose of it, so the same file
// must be loaded anew.
void video_close(t_fileowner *x) {
    State &s = *x->st;
    if (s.movie) {
        movie_send(x, "stop");
        movie_send(x, "dispose");
    }
    s.previewrow = -1;
    s.active = s.readpending = s.firstframepending = false;
    s.currentmovie = nullptr;
    if (s.refreshclock) clock_unset(static_cast<struct clock *>(s.refreshclock));
    if (s.refreshq) qelem_unset(s.refreshq);
}

// ---- the audio preview ----

// The slider values all audio owners share (not saved between runs): a new
// owner starts from them and every change of a slider writes them back.
long g_shared_lower = 25, g_shared_upper = 75;
// Reads or writes both values, depending on `write`. make_owner reads them, audio_notify writes
// them after a slider change.
void audio_shared_range(long *lower, long *upper, bool write) {
    if (write) {
        g_shared_lower = *lower;
        g_shared_upper = *upper;
    } else {
        *lower = g_shared_lower;
        *upper = g_shared_upper;
    }
}

// True for an object that exists and has not been freed; the pointers to the preview's parts can
// outlast the objects.
bool live(void *o) { return o && object_is_valid(o); }

// A message to one of the preview's objects, through the typed dispatch; an
// object that is gone gets the kernel's warning instead.
void tell(void *o, const char *message, long argc = 0, atom *argv = nullptr) {
    if (!live(o)) {
        object_warn(nullptr, "method %s called on invalid object", message);
        return;
    }
    object_method_typed(o, S(message), argc, argv, nullptr);
}
void tell_int(void *o, long v) {
    atom a;
    atom_setlong(&a, v);
    tell(o, "int", 1, &a);
}

// The object inside a box, or the box itself when it holds none. The play and pause messages have
// to reach the inner object, while patch cords are drawn between boxes.
void *box_object(void *box) {
    void *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

// Brings the play control in line with the state. It runs from the queue element, since the
// notices that change position and file only set that element. The control pointer becomes null by
// itself when the component is deleted. Position 1500 of 6000 shows as 0.25, and a length of 0 as
// no progress.
void audio_update(t_fileowner *x) {
    State &s = *x->st;
    PlayCircleComponent *c = s.control.getComponent();
    if (!c) return;
    s.switching = false;
    const double progress = s.length > 0 ? std::clamp(s.position / s.length, 0.0, 1.0) : 0.0;
    if (progress != c->progress()) {
        c->setProgress(progress);
        c->repaint();
    }
    if (!s.current || s.current == S("")) c->stop();
}

// Builds, once, a patcher that plays a file: the player's first two outlets go to the audio
// output, the third through a sampler into a number box, the fourth into a `bbbang`. The owner
// learns position and end by attaching to those last two.
void build_preview(t_fileowner *x) {
    State &s = *x->st;
    if (s.preview) return;
    long ac = 0;
    atom *av = nullptr;
    atom_setparse(&ac, &av, "@defrect 0 0 100 100 @title preview @isolateaudio 1");
    dictionary *d = dictionary_new();
    attr_args_dictionary(d, short(ac), av);
    if (av) sysmem_freeptr(av);
    atom pd;
    atom_setobj(&pd, d);
    s.preview = object_new_typed(S("nobox"), S("jpatcher"), 1, &pd);
    // The patcher has read its dictionary by now, and this function made the dictionary, so it
    // frees it here.
    object_free(d);
    if (!s.preview) return;
    void *player = newobject_sprintf(s.preview, "@kivclass newobj @patching_rect 0 0 100 15 @text \"sfplay~ 2 120000 1\"");
    void *output = newobject_sprintf(s.preview, "@kivclass newobj @patching_rect 0 20 100 15 @text dac~");
    void *sampler = newobject_sprintf(s.preview, "@kivclass newobj @patching_rect 0 40 100 15 @text \"snapshot~ 200\"");
    void *posbox = newobject_sprintf(s.preview, "@kivclass flonum @patching_rect 0 60 100 15");
    void *endbox = newobject_sprintf(s.preview, "@kivclass newobj @patching_rect 0 80 100 15 @text bbbang");
    s.player = box_object(player);
    s.output = box_object(output);
    s.posbox = posbox;
    s.endbox = box_object(endbox);
    // From here on a changed number box and the end bang arrive in audio_notify.
    if (s.posbox) object_attach_byptr_register(x, s.posbox, S("box"));
    if (s.endbox) object_attach_byptr_register(x, s.endbox, S("box"));
    struct Cord {
        void *from;
        long outlet;
        void *to;
        long inlet;
    } cords[] = {{player, 0, output, 0}, {player, 1, output, 1}, {player, 2, sampler, 0},
                 {sampler, 0, posbox, 0}, {player, 3, endbox, 0}};
    // An object that could not be made only costs its own cords; the rest of the patcher still
    // works.
    for (const Cord &c : cords)
        if (c.from && c.to)
            jpatcher_connectboxes(s.preview, static_cast<jbox *>(c.from), c.outlet, static_cast<jbox *>(c.to), c.inlet);
    s.current = S("");
    s.position = 0;
    s.update = qelem_new(x, as_method(&audio_update));
}

// The length of a file in milliseconds, or -1 when it cannot be read.
double file_length(symbol *file) {
    // A copy, because the normalising and the file search both work on a buffer they may change.
    char name[2048];
    std::snprintf(name, sizeof name, "%s", file ? file->name : "");
    path_normalize_nfc(name);
    short path = 0;
    uint32_t type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return -1;
    sndfile_description d{};
    if (sndfile_readinfo(name, path, type, &d) != 0) return -1;
    // The length is counted at the rate of the running audio, or at 44100 when none is reported,
    // and not at the file's own rate: 88200 frames last 2000 ms at 44100 and 1837.5 ms at 48000.
    double sr = 44100;
    if (void *dsp = S("dsp")->thing; live(dsp) && zgetfn(dsp, S("getsr"))) {
        double asked = 0;
        object_method(dsp, S("getsr"), &asked);
        if (asked > 0) sr = asked;
    }
    return double(d.framecount) * 1000.0 / sr;
}

// Plays a file, or goes on with the one already loaded. The same file is resumed when it has moved
// from the start and is otherwise started from the top; another file is opened, and the control it
// came from takes over the progress display.
void owner_resume(t_fileowner *x, symbol *file, juce::Component *control) {
    State &s = *x->st;
    build_preview(x);
    s.switching = false;
    if (file && file == s.current) {
        if (s.position != 0)
            tell(s.player, "resume");
        else
            tell_int(s.player, 1);
        return;
    }
    tell_int(s.output, 1);
    // Set before the new file is opened, because stopping the old one may send an end notice,
    // which audio_notify must not take for the end of the new file.
    if (s.current && s.current != S("")) s.switching = true;
    s.current = file ? file : S("");
    atom a;
    atom_setsym(&a, s.current);
    tell(s.player, "open", 1, &a);
    tell_int(s.player, 1);
    s.position = 0;
    const double length = file_length(s.current);
    if (length >= 0) s.length = length;
    auto *c = dynamic_cast<PlayCircleComponent *>(control);
    // Only one control shows a running file, so the one used before is stopped when another takes
    // over.
    if (PlayCircleComponent *old = s.control.getComponent(); old && old != c) old->stop();
    s.control = c;
}

void owner_pause(t_fileowner *x) {
    build_preview(x);
    tell(x->st->player, "pause");
}

// Registered for every kind but gives a component only for audio. The caller receives it as an
// untyped pointer, so it is converted to juce::Component first and has to be read back as that
// same type.
void owner_createpreviewcomponent(t_fileowner *x, void *, void **component) {
    *component = nullptr;
    if (x->st->which != AUDIO) return;
    build_preview(x);
    auto *c = new PlayCircleComponent(x);
    c->stop();
    *component = static_cast<juce::Component *>(c);
}

// `filtertab_layout`: the duration slider and its five scale labels.
void owner_filtertab_layout(t_fileowner *x, void *browser, void *patcher, void *, rect *r) {
    State &s = *x->st;
    s.browser = browser;
    if (!r) return;
    // The slider already exists, so a new layout only moves it; its values and its connection to
    // the owner stay.
    if (s.slider && object_is_valid(s.slider)) {
        double pr[4] = {r->x, r->y, 30, r->height};
        object_attr_setdouble_array(s.slider, S("patching_rect"), 4, pr);
        return;
    }
    if (!patcher) return;
    s.slider = newobject_sprintf(patcher,
                                 "@kivclass rslider @patching_rect %.2f %.2f %.2f %.2f @bgcolor 0 0 0 0 "
                                 "@fgcolor 0.596 0.62 0.33 1.",
                                 r->x, r->y, 30.0, r->height);
    if (s.slider) {
        jcolor_linkcolor(s.slider, S("toolbar_enabled_off"), S("bordercolor"));
        atom v[2];
        // The slider takes the owner's range before the owner attaches to it, so this first
        // setting is not reported back as a change by the user.
        atom_setlong(&v[0], s.lower);
        atom_setlong(&v[1], s.upper);
        object_method_typed(s.slider, S("set"), 2, v, nullptr);
        object_attach_byptr_register(x, s.slider, S("box"));
    }
    char font[256] = "";
    systemfontname(font, sizeof font);
    // Table positions of the five labels, 24 apart. They read 600 samples, 275 ms, 1.1 seconds,
    // 3.5 seconds and 16 seconds from top to bottom.
    const long positions[5] = {15, 39, 63, 87, 111};
    for (int i = 0; i < 5; i++) {
        const long p = positions[i];
        s.scale[i] = newobject_sprintf(patcher,
                                       "@kivclass comment @patching_rect %.2f %.2f %.2f %.2f @text \"%s\" @fontsize 11 "
                                       "@fontname %s",
                                       r->x + 32, r->y + double(p) / 127.0 * r->height - 10, r->width - 32, 20.0,
                                       audio_scale_label(p).c_str(), quotestring(font[0] ? font : "Arial"));
        if (s.scale[i]) jcolor_linkcolor(s.scale[i], S("patcherbrowser_results_textcolor"), S("textcolor"));
    }
}

// A box inside a patcher must be removed by the patcher, which keeps it in its list; one without a
// patcher is freed directly. Null or a box already gone is ignored.
void delete_box(void *box) {
    if (!box || !object_is_valid(box)) return;
    void *patcher = jbox_get_patcher(box);
    if (patcher && object_is_valid(patcher))
        jpatcher_deleteobj(patcher, box);
    else
        object_free(box);
}

// The audio owner's notices: the position display, the end detector, the slider.
bool audio_notify(t_fileowner *x, symbol *msg, void *sender) {
    State &s = *x->st;
    // A notice from the end detector means the player has finished. If a switch was under way it
    // belonged to the previous file and only clears the flag; otherwise nothing plays any more.
    // The control is refreshed in both cases.
    if (sender && sender == s.endbox) {
        if (!s.switching) s.current = S("");
        s.switching = false;
        if (s.update) qelem_set(s.update);
        return true;
    }
    if (msg != S("modified") || !sender) return false;
    if (sender == s.posbox || sender == s.slider) {
        long ac = 0;
        atom *av = nullptr;
        object_method(sender, S("getvalueof"), &ac, &av);
        if (ac > 0 && av) {
            if (sender == s.posbox) {
                const double p = atom_getfloat(av);
                // The number box can report the same value again; only a real change queues a
                // refresh.
                if (p != s.position) {
                    s.position = p;
                    if (s.update) qelem_set(s.update);
                }
            } else if (ac > 1) {
                // The slider reports two values. They are stored and shared before the browser is
                // told, so the query it makes then uses the new range.
                s.lower = atom_getlong(av);
                s.upper = atom_getlong(av + 1);
                audio_shared_range(&s.lower, &s.upper, true);
                if (s.browser && object_is_valid(s.browser)) object_method(s.browser, S("initquery"));
            }
        }
        if (av) sysmem_freeptr(av);
        return true;
    }
    return false;
}

// Silences the preview and removes the slider and labels from the browser, but keeps the preview
// patcher for the next opening. The owner detaches from the slider first, so its removal sends no
// notice here.
void audio_close(t_fileowner *x) {
    State &s = *x->st;
    if (s.preview) {
        tell(s.player, "pause");
        tell_int(s.output, 0);
    }
    if (s.slider && object_is_valid(s.slider)) object_detach_byptr(x, s.slider);
    delete_box(s.slider);
    s.slider = nullptr;
    for (void *&l : s.scale) {
        delete_box(l);
        l = nullptr;
    }
    s.control = nullptr;
    s.position = 0;
    s.current = S("");
}

// Gives the name under which an item is handed on. Snippets get "path/filename", collection items
// with a path get their file name, and in the other cases the fallback stays.
void owner_getname(t_fileowner *x, void *provider, long index, symbol *fallback, symbol **name) {
    State &s = *x->st;
    *name = fallback;
    dictionary *item = static_cast<dictionary *>(object_method(provider, S("getnthresult"), reinterpret_cast<void *>(index)));
    if (!item) return;
    void *md = nullptr;
    std::string path;
    if (dictionary_getobject(item, S("metadata"), &md) == 0 && md) path = item_text(static_cast<dictionary *>(md), "path");
    if (s.which == SNIPPET && dictionary_hasentry(static_cast<dictionary *>(md), S("path")))
        *name = S((path + "/" + item_text(item, "filename")).c_str());
    else if (s.which == COLLECTIONS && !path.empty())
        *name = S(item_text(item, "filename").c_str());
}

void owner_viewcontrol(t_fileowner *x, symbol **first, symbol **second) {
    *first = symbol_tr(S(x->st->which == IMAGE ? "View by Image" : "View by Preview"));
    *second = symbol_tr(S("View by Name"));
}

void video_results_customize(t_fileowner *x, void *grid);

// Sets up the results grid for videos and snippets. Snippets get cells of 120 on an opaque white
// ground.
void owner_results_customize(t_fileowner *x, void *grid) {
    if (x->st->which == VIDEO) {
        video_results_customize(x, grid);
        return;
    }
    if (x->st->which != SNIPPET || !grid) return;
    object_attr_setlong(grid, S("itemsize"), 120);
    object_attr_setlong(grid, S("centeringmode"), 0);
    object_attr_setlong(grid, S("scalingmode"), 1);
    atom colour[4];
    for (atom &a : colour) atom_setfloat(&a, 1);
    object_attr_setvalueof(grid, S("imagebgcolor"), 4, colour);
}

void owner_getresultinfo(t_fileowner *, long, void *, void **info) { *info = nullptr; }

// Ends a browser session without freeing the owner: previews stop, the choice of results view is
// saved, and a collection change held back while the browser was open is applied now, so the next
// opening gathers new tabs.
void owner_close(t_fileowner *x) {
    State &s = *x->st;
    categoryowner_optiontoggle_close(x, s.toggle);
    if (s.which == AUDIO) audio_close(x);
    if (s.which == VIDEO) video_close(x);
    s.closed = true;
    if (s.changed) {
        reset(x);
        s.changed = false;
    }
    if (const char *key = resultsclass_key(s.which))
        if (dictionary *prefs = simpleprefs_dictionary()) {
            // The old entry is removed before the new one is added, so the key stands in the
            // preferences once with the latest value.
            if (dictionary_hasentry(prefs, S(key))) dictionary_deleteentry(prefs, S(key));
            dictionary_appendsym(prefs, S(key), x->results_classname);
        }
}

// `option_layout` (browser, patcher, view, rectangle): the built-in-content toggle.
void owner_option_layout(t_fileowner *x, void *browser, void *patcher, void *view, rect *r) {
    categoryowner_optiontoggle(x, x->st->toggle, browser, patcher, view, r, x->st->include, OptionToggleKind::content);
}

// The toggle switched: the include flag and the preference follow, and the
// browser asks again (image and video first take their tabs again).
bool toggle_notify(t_fileowner *x, symbol *msg, void *sender) {
    State &s = *x->st;
    long value = s.include;
    // False when the notice did not come from the toggle, and then nothing has been changed.
    if (!categoryowner_optiontoggle_modified(s.toggle, sender, msg, &value)) return false;
    s.include = value;
    if (char *pref = include_pref(s.which)) *pref = char(value);
    // Image and video tabs depend on the toggle through tab_list, so they are renewed before the
    // query. The audio tabs are fixed and need only the query.
    if (s.which == IMAGE || s.which == VIDEO) categoryowner_optiontoggle_request(s.toggle, "updatefiltertabs");
    categoryowner_optiontoggle_request(s.toggle, "sendquery");
    return true;
}

// Sorts incoming notices by kind: audio asks its preview parts first, then the toggle. For the
// others a collection change marks the gathered tabs as outdated, and what is not a collection
// change goes on to the movie and the toggle.
void owner_notify(t_fileowner *x, symbol *, symbol *msg, void *sender, void *data) {
    State &s = *x->st;
    if (s.which == PLUGIN) return;
    if (s.which == AUDIO) {
        if (!audio_notify(x, msg, sender)) toggle_notify(x, msg, sender);
        return;
    }
    if (s.which == COLLECTIONS) {
        if (!sender || !data || object_classname(sender) != S("collectionmanager")) return;
        browsercollections_rebuild();
    } else if (!collections_categoryowner_notify(sender, msg, data)) {
        if (s.which == VIDEO && video_notify(x, msg, sender, data)) return;
        if (s.which == IMAGE || s.which == VIDEO) toggle_notify(x, msg, sender);
        return;
    }
    // Once the owner has been closed the lists can be dropped at once. Before that they are still
    // in use behind the visible tabs, so the reset waits for owner_close.
    if (s.closed) reset(x);
    else s.changed = true;
}

// Makes the object class of one kind. A handler is added only for the kinds it applies to, so the
// set of methods tells the browser what an owner can do. The handlers take plain C arguments, and
// their signatures have to match what the callers pass.
void register_class(OwnerKind which) {
    const Row &r = kRows[which];
    class_record *c = class_new(r.cls, nullptr, as_method(&owner_free), long(sizeof(t_fileowner)), nullptr, 0);
    auto cant = [c](auto fn, const char *name) { class_addmethod(c, as_method(fn), name, atomtype_cant, 0); };
    cant(&owner_query, "query");
    cant(&owner_filter, "filter");
    cant(&owner_basequery, "basequery");
    cant(&owner_baseresult, "baseresult");
    cant(&owner_finalize, "finalize");
    cant(&owner_filtertab, "filtertab");
    cant(&owner_ouc_dictionary, "ouc_dictionary");
    cant(&owner_makedetails, "makedetails");
    cant(&owner_createpreviewcomponent, "createpreviewcomponent");
    // The collections owner takes its tabs from the collections and not from the database, so new
    // rows there do not concern it.
    if (which != COLLECTIONS) cant(&owner_databasechanged, "databasechanged");
    if (which != PLUGIN) cant(&owner_notify, "notify");
    if (which == AUDIO || which == IMAGE || which == VIDEO) cant(&owner_option_layout, "option_layout");
    if (which == VIDEO) {
        cant(&owner_supplyimage, "supplyimage");
        cant(&owner_playpreview, "playpreview");
        cant(&owner_imagedimensions, "imagedimensions");
    }
    if (which == AUDIO) {
        cant(&owner_resume, "resume");
        cant(&owner_pause, "pause");
        cant(&owner_filtertab_layout, "filtertab_layout");
    }
    if (which != PLUGIN) cant(&owner_close, "close");
    if (which == IMAGE || which == VIDEO || which == SNIPPET) cant(&owner_viewcontrol, "viewcontrol");
    if (which == VIDEO || which == SNIPPET) cant(&owner_results_customize, "results_customize");
    if (which == SNIPPET || which == COLLECTIONS) cant(&owner_getname, "getname");
    if (which == SNIPPET) cant(&owner_getresultinfo, "getresultinfo");
    if (which == COLLECTIONS) {
        cant(&owner_results, "results");
        cant(&owner_nthresult, "nthresult");
    }
    // Ties an attribute to a field by its offset; the type name given must match the field's type
    // in t_fileowner.
    auto attr = [c](const char *name, const char *type, size_t offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, nullptr, long(offset)));
    };
    attr("rowheight", "long", offsetof(t_fileowner, rowheight));
    if (which != AUDIO) attr("detailsheight", "long", offsetof(t_fileowner, detailsheight));
    attr("label", "symbol", offsetof(t_fileowner, label));
    attr("description", "symbol", offsetof(t_fileowner, description));
    attr("omnistring", "symbol", offsetof(t_fileowner, omnistring));
    attr("prefix", "symbol", offsetof(t_fileowner, prefix));
    attr("kind", "symbol", offsetof(t_fileowner, kind));
    attr("multiselect", "char", offsetof(t_fileowner, multiselect));
    if (resultsclass_key(which)) attr("results_classname", "symbol", offsetof(t_fileowner, results_classname));
    class_register(S("nobox"), c);
    // make_owner allocates from this entry, so owners can be made only after this point.
    g_classes[which] = c;
}

// A constructor for the category table receives no kind, hence one small function for each. The
// second argument is the class namespace, which decides the metadata condition of snippets.
void *image_ctor(symbol *, symbol *ns) { return make_owner(IMAGE, ns); }
void *video_ctor(symbol *, symbol *ns) { return make_owner(VIDEO, ns); }
void *snippet_ctor(symbol *, symbol *ns) { return make_owner(SNIPPET, ns); }
void *audio_ctor(symbol *, symbol *ns) { return make_owner(AUDIO, ns); }
void *plugin_ctor(symbol *, symbol *ns) { return make_owner(PLUGIN, ns); }
void *collections_ctor(symbol *, symbol *ns) { return make_owner(COLLECTIONS, ns); }

}  // namespace

// Gives null for a missing owner or one without a state, and also before the first preview or
// still has created the movie.
void *video_categoryowner_movie(void *owner) {
    auto *x = static_cast<t_fileowner *>(owner);
    return x && x->st ? x->st->movie : nullptr;
}
symbol *video_categoryowner_current(void *owner) {
    auto *x = static_cast<t_fileowner *>(owner);
    return x && x->st ? x->st->currentmovie : nullptr;
}

void *audio_categoryowner_preview(void *owner) {
    auto *x = static_cast<t_fileowner *>(owner);
    return x && x->st ? x->st->preview : nullptr;
}

// Changes the range of this owner alone: neither the slider on screen nor the values shared with
// other audio owners follow.
void audio_categoryowner_setrange(void *owner, long lower, long upper) {
    if (!owner) return;
    auto *x = static_cast<t_fileowner *>(owner);
    x->st->lower = lower;
    x->st->upper = upper;
}

// Installs the owner class of that name together with its browser category and, where it has one,
// its built-in-content option. An unknown name or a class already installed changes nothing. The
// collection classes come first because the constructors attach to the collection manager.
void fileowners_install_one(const char *classname) {
    collection_initclasses();
    struct Entry {
        const char *cls;
        OwnerKind which;
        const char *category;
        categoryowner_ctor ctor;
    } const entries[] = {
        {"audio_categoryowner", AUDIO, "browser_audio", &audio_ctor},
        {"video_categoryowner", VIDEO, "browser_video", &video_ctor},
        {"image_categoryowner", IMAGE, "browser_images", &image_ctor},
        {"snippet_categoryowner", SNIPPET, "browser_snippet", &snippet_ctor},
        {"collections_categoryowner", COLLECTIONS, "browsecollections", &collections_ctor},
        {"plugin_categoryowner", PLUGIN, "browser_plugin", &plugin_ctor},
    };
    for (const Entry &e : entries) {
        if (std::strcmp(e.cls, classname) != 0 || g_classes[e.which]) continue;
        register_class(e.which);
        categoryowner_register(S(e.category), e.ctor);
        static const struct {
            OwnerKind which;
            const char *name, *label;
        } kPrefs[] = {{AUDIO, "audiobrowser_factorycontent", "Audio Browser Built-in Content"},
                      {IMAGE, "imagesbrowser_factorycontent", "Images Browser Built-in Content"},
                      {VIDEO, "videobrowser_factorycontent", "Video Browser Built-in Content"}};
        for (const auto &p : kPrefs) {
            class_record *kivclass = kivobject_class();
            // Defined once, invisible in the preferences window, saved.
            if (p.which == e.which && kivclass && !class_attr_get(kivclass, S(p.name)))
                preferences_defineoption(p.name, p.label, "interface", include_pref(p.which), nullptr, 1);
        }
    }
}

// `bbbang`: the end-of-file bang of the audio preview's player, turned into
// the notification "bbbang" to the objects attached to it.
namespace {
class_record *g_bbbang = nullptr;

void *bbbang_new(symbol *, long, atom *) { return g_bbbang ? object_alloc(g_bbbang) : nullptr; }
// The player's end bang leaves the patcher here: the owner is attached to this object and receives
// the notice in audio_notify.
void bbbang_bang(void *x) { object_notify(x, S("bbbang"), nullptr); }
}  // namespace

// Registers the class for boxes and also under its name in the table of typed objects, since
// build_preview creates it by its text in a `newobj` box. Calling it again has no effect.
void bbbang_install() {
    if (g_bbbang) return;
    g_bbbang = class_new("bbbang", as_method(&bbbang_new), nullptr, long(sizeof(object_header)), nullptr,
                         atomtype_gimme, 0);
    class_addmethod(g_bbbang, as_method(&bbbang_bang), "bang", 0);
    class_register(S("box"), g_bbbang);
    const char gimme[] = {char(atomtype_gimme), 0};
    newobj_table_register(S("bbbang"), as_method(&bbbang_new), gimme);
}

// Audio needs the end detector too, as its preview patcher contains one.
void audio_categoryowner_install() {
    fileowners_install_one("audio_categoryowner");
    bbbang_install();
}
void video_categoryowner_install() { fileowners_install_one("video_categoryowner"); }
void image_categoryowner_install() { fileowners_install_one("image_categoryowner"); }
void snippet_categoryowner_install() { fileowners_install_one("snippet_categoryowner"); }
void collections_categoryowner_install() { fileowners_install_one("collections_categoryowner"); }
void plugin_categoryowner_install() { fileowners_install_one("plugin_categoryowner"); }

// Installs the six kinds one after another. Those already installed on their own are passed over.
void fileowners_install() {
    for (const char *c : {"audio_categoryowner", "video_categoryowner", "image_categoryowner", "snippet_categoryowner",
                          "collections_categoryowner", "plugin_categoryowner"})
        fileowners_install_one(c);
}

}  // namespace kiv
