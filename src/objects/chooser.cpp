// The `chooser` box: a one-column list of text items shown by a data view
// whose client the box is. A message or a click picks an item; its index and
// its item (a message, or with a prefix folder a file name) go out.
//
// Threads: messages may come on the scheduler thread while the main thread
// paints. The items are read and changed only under the chooser's lock, and
// outlets are called after it is released; the data view is touched only on
// the main thread (row rebuilding and view selection are deferred there).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dataview/dataview.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/searchpath.h"
#include "kiv/attribute.h"
#include "kiv/binbuf.h"
#include "kiv/attrstate.h"
#include "kiv/clock.h"
#include "kiv/filetypes.h"
#include "kiv/registration.h"
#include "kiv/dataview.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jrgba.h"
#include "kiv/jtextlayout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/typedvalue.h"
#include "objects/chooser.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Holds a list of strings and keeps the rows of a data view, the current index and the outlets in
// step with it. Messages, attributes and folder or database scans change the strings and then call
// chooser_refresh, which numbers the rows anew; the view calls back with a row reference to fetch
// text, to paint or to report a click. Selecting runs through chooser_select, sending through
// chooser_output. A linked player is started by the preview button or "play" and followed by a
// clock and a qelem. chooser_install must run before a box is made.
symbol *S(const char *s) { return gensym(s); }

// What the record cannot hold by value (it is allocated as plain memory).
struct ChooserState {
    std::mutex lock;  // guards items
    std::vector<std::string> items;
    // True while a deferred rebuild is queued, so that a burst of changes off the main thread
    // queues one.
    std::atomic<bool> rowsPending{false};
    // The same for the selection: several chooser_select calls off the main thread share one
    // deferred call, which shows the index current at that time.
    std::atomic<bool> selectPending{false};
    // The row objects handed out for dragging, by row index (main thread).
    // The chooser owns them: they go when the rows are rebuilt or the chooser goes.
    std::map<long, void *> rowobjects;
};

struct t_chooser {
    jbox box;
    void *outlets[6];  // index, item, double-click index, double-click item, preview, dump
    jdataview *dataview;
    // Made in chooser_new with new and deleted at the end of chooser_free, so that its mutex and
    // containers are properly constructed and destroyed.
    ChooserState *state;
    // Zero-based row index. Inserting, deleting, sorting or clearing items leaves it as it is, so
    // it may lie past the end; m_bang and chooser_output compare it with the list first.
    long current;
    char selecting;
    char multiselect;
    char selectedclick;
    // 0 joins folder and item into one name, 1 sends the folder with the item as its argument, 2
    // sends the item alone.
    long prefix_mode;
    symbol *prefix;
    // Path id of the resolved folder. 0 means none, and then prefix_mode has no effect on what is
    // sent.
    short prefixpath;
    // The time of the last click that selected a row; m_click measures from it.
    double lastoutput;
    jrgba bgcolor, stripecolor, textcolor, selectioncolor;
    char useselectioncolor;
    char preview;
    char enabledrag;
    // 1 makes the next m_paintitem work out effectivemargin before it draws.
    char marginstale;
    // The value as set by the user, 0 for automatic; drawing and hit testing use effectivemargin.
    long margin;
    long effectivemargin;
    long headerheight;
    symbol *headerlabel;
    // Stored by m_paintitem because preview_click is given only a point and needs the height to
    // rebuild the button's square.
    double rowheight;  // of the last row painted
    std::map<void *, juce::Component *> *views;  // patcher view -> its table, owned here
    char autopopulate, showdotfiles, factorycontent;
    symbol *collection, *filekind, *filtertext;
    // Levels walked below the prefix folder; 0 lists that folder alone.
    long depth;
    // Type codes packed by code_of, the first ntypes of them in use. With none in use every type
    // is wanted.
    uint32_t types[64];
    long ntypes;
    // The linked player.
    char playing;
    // The player's position as it was reported or sent; the ring is painted from it as a share of
    // 1.
    double progress;
    // The row last given to the player, or -1 after a preview was asked for a row that does not
    // exist.
    long previewrow;
    // The linked player. The chooser is attached to it but does not own it, and m_notify clears
    // this when the player sends "free".
    void *controller;
    struct clock *pollclock;
    void *pollqelem;
    // The message that loads a file into the player, "read" or "open", chosen by its class when it
    // is linked.
    symbol *loadmessage;
    char controllerkind;  // 1 polled movie players, 2 movie players that report, 3 others
};

// Stands for one row while it is dragged. It keeps the row's index and not its text, so
// chooserdrag_getname reads the list when it is asked. That is why rebuild_rows must free these
// objects: after a change the same index may hold another item.
struct t_chooserdrag {
    object_header header;
    long index;
    t_chooser *chooser;
    symbol *dragrole;
};

class_record *g_dragclass = nullptr;

constexpr uint32_t k_folder = 0x666f6c64;  // 'fold'
// However deep `depth` asks, folder walks stop here (a link loop cannot run away).
constexpr long k_maxdepth = 64;
// Takes a query and fills the dictionary with what it found. While it is null, a database
// population leaves the list empty.
ChooserSearch g_search = nullptr;

class_record *g_class = nullptr;

// A row reference is the index plus one, so that row 0 becomes 1 and differs from a null pointer.
// indexof takes the one off again; a null reference gives -1, which the range checks turn away.
void *refof(long index) { return reinterpret_cast<void *>(intptr_t(index + 1)); }
long indexof(void *ref) { return long(reinterpret_cast<intptr_t>(ref)) - 1; }

// The atoms' text, blank-separated, symbols as they are (never quoted, even
// with blanks in them); empty for no atoms.
std::string atoms_text(long argc, const atom *argv) {
    std::string out;
    for (long i = 0; argv && i < argc; ++i) {
        if (i > 0) out += ' ';
        if (argv[i].tag == atomtype_sym && argv[i].value.s) {
            out += argv[i].value.s->name;
            continue;
        }
        long size = 0;
        char *text = nullptr;
        // Size 0 and a null text ask atom_gettext to allocate the buffer, which is then freed
        // here.
        if (atom_gettext(1, argv + i, &size, &text, 0x2) == KIV_ERR_NONE && text) {
            out += text;
            sysmem_freeptr(text);
        }
    }
    return out;
}

// ---- the data view follows the items (main thread) ----

void free_rowobjects(t_chooser *x) {
    std::map<long, void *> rows;
    // The map is emptied before any row is freed, so that code set off by a free cannot find a row
    // that is on its way out.
    rows.swap(x->state->rowobjects);
    for (auto &[index, row] : rows)
        if (object_is_valid(row)) object_free(row);
}

// Gives the data view fresh references for all items: three items become 1, 2 and 3, which indexof
// reads as 0, 1 and 2. No text is handed over; the view asks for it row by row through
// m_getcelltext and m_paintitem.
void rebuild_rows(t_chooser *x) {
    // Cleared before the items are counted. A change that comes after the count finds the flag
    // false and queues another rebuild; clearing it at the end could lose that change.
    x->state->rowsPending = false;
    free_rowobjects(x);  // they name rows by index, which now may hold other items
    long n;
    {
        // Only the count is taken under the lock. The mutex is not recursive, so a data view call
        // made under it would deadlock as soon as it asked for a cell's text.
        std::lock_guard<std::mutex> hold(x->state->lock);
        n = long(x->state->items.size());
    }
    std::vector<void *> refs(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) refs[size_t(i)] = refof(i);
    jdataview_clear(x->dataview);
    if (n > 0) jdataview_addrows(x->dataview, n, refs.data());
    jdataview_redrawcolumn(x->dataview, S("list"));
}

void *rebuild_deferred(t_chooser *x, symbol *, long, atom *) {
    rebuild_rows(x);
    return nullptr;
}

// The rows are rebuilt on the main thread; changes made meanwhile share one rebuild.
void chooser_refresh(t_chooser *x) {
    if (systhread_ismainthread()) {
        rebuild_rows(x);
        return;
    }
    // exchange returns the old value, so only the call that turns the flag from false to true
    // queues a rebuild.
    if (!x->state->rowsPending.exchange(true)) defer_low(x, as_method(&rebuild_deferred), nullptr, 0, nullptr);
}

void select_in_views(t_chooser *x) {
    // Cleared before current is read, so that a chooser_select coming later queues a call of its
    // own.
    x->state->selectPending = false;
    // When the view answers jdataview_selectcell with "selectedrow", chooser_clickselect sees this
    // flag and returns. Without it a "set" message, which must only select, would also send.
    x->selecting = 1;
    jdataview_selectcell(x->dataview, S("list"), refof(x->current));
    x->selecting = 0;
    jdataview_redrawcolumn(x->dataview, S("list"));
}

void *select_deferred(t_chooser *x, symbol *, long, atom *) {
    select_in_views(x);
    return nullptr;
}

// ---- display ----

jfont *box_font(t_chooser *x) {
    symbol *name = x->box.fontname ? x->box.fontname : S("");
    const double size = x->box.fontsize > 0 ? x->box.fontsize : 12;
    // In fontface the value 2 sets the slant and 1 the weight, so 3 sets both. The caller owns the
    // font and must destroy it.
    return jfont_create(name->name, (x->box.fontface & 2) ? 1 : 0, (x->box.fontface & 1) ? 1 : 0, size);
}

// Rows 1.6 font heights high; the automatic margin 0.8 of one.
void chooser_updatefont(t_chooser *x) {
    jfont *font = box_font(x);
    const double h = jfont_get_font_size(font);
    jfont_destroy(font);
    // long() cuts fractions off: a font of 12 gives 19.2 and so rows 19 high, and an automatic
    // margin of 9.6 becomes 9.
    jdataview_setheight(x->dataview, long(h * 1.6));
    x->effectivemargin = x->margin ? x->margin : long(h * 0.8);
    x->marginstale = 0;
}

// Makes the view with this box as its client and one column. "paintitem" and "click" are messages
// the view sends back, so they must match the names registered in chooser_install; "list" is the
// column name that the redraws and lookups use. The column is also the one that searching works
// on.
void build_dataview(t_chooser *x) {
    x->dataview = jdataview_new();
    jdataview_setclient(x->dataview, x);
    jdataview_setcolumnheaderheight(x->dataview, 0);
    if (jcolumn *col = jdataview_addcolumn(x->dataview, S("list"), nullptr)) {
        jcolumn_setlabel(col, S(""));
        jdataview_setsearchcolumn(x->dataview, col);
        jcolumn_setcustompaint(col, S("paintitem"));
        jcolumn_setmaxwidth(col, 8000);
        jcolumn_setcellclickmsg(col, S("click"));
    }
    jdataview_setautosizerightcolumn(x->dataview, 1);
}

void preview_paintbutton(t_chooser *x, jgraphics *g, long index, double h);
void preview_click(t_chooser *x, void *row, double *point);
void chooser_redraw(t_chooser *x) { jdataview_redrawcolumn(x->dataview, S("list")); }

// ---- selecting and sending ----

bool chooser_select(t_chooser *x, long index) {
    {
        // The range test and the store share one lock, so the list cannot shrink between them. An
        // index outside it changes nothing and returns false, which tells callers not to send.
        std::lock_guard<std::mutex> hold(x->state->lock);
        if (index < 0 || index >= long(x->state->items.size())) return false;
        x->current = index;
    }
    // Told after the lock is released, since a listener may call back into methods that take it.
    object_notify(x, S("modified"), nullptr);
    if (systhread_ismainthread())
        select_in_views(x);
    else if (!x->state->selectPending.exchange(true))
        defer_low(x, as_method(&select_deferred), nullptr, 0, nullptr);
    return true;
}

// The absolute name of a file in the folder with this path id; when none can be made, the name
// comes back unchanged.
std::string full_name(short path, const std::string &name) {
    char buf[PATH_SYSPATH_MAX] = {};
    if (path_toabsolutesystempath(path, name.c_str(), buf) != 0) return name;
    return buf;
}

void chooser_output(t_chooser *x, long index, bool dbl);

// Runs on the main thread for an output asked for elsewhere. The mode is tested again because it
// may have been turned off meanwhile; -1 does no harm, as the index is not used in this mode.
void *multi_output_deferred(t_chooser *x, symbol *, long argc, atom *argv) {
    if (x->multiselect) chooser_output(x, -1, argc > 0 && atom_getlong(argv) != 0);
    return nullptr;
}

// Sends the item first and the index second, in the usual right to left order of outlets. A
// double-click uses outlets 3 and 2, anything else 1 and 0. In single mode the given index is
// sent; with multiselect the view's selected rows go out as two lists instead.
void chooser_output(t_chooser *x, long index, bool dbl) {
    void *itemout = x->outlets[dbl ? 3 : 1];
    void *indexout = x->outlets[dbl ? 2 : 0];
    if (!x->multiselect) {
        // Stays empty when the index is outside the list; the empty symbol and the index are then
        // still sent.
        symbol *sel = S("");
        atom arg;
        short argc = 0;
        {
            std::lock_guard<std::mutex> hold(x->state->lock);
            if (index >= 0 && index < long(x->state->items.size())) {
                const std::string &text = x->state->items[size_t(index)];
                // With a folder that resolves to /snd and the item a.wav, mode 0 sends the one
                // symbol /snd/a.wav, mode 1 sends /snd with the argument a.wav, and mode 2 sends
                // a.wav.
                if (x->prefixpath && x->prefix_mode == 0) {
                    sel = S(full_name(x->prefixpath, text).c_str());
                } else if (x->prefixpath && x->prefix_mode == 1) {
                    // An empty file name asks for the folder itself. Slashes at its end are taken
                    // off, but a lone slash, the root, is kept because the loop stops at one
                    // character.
                    std::string folder = full_name(x->prefixpath, "");
                    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                    sel = S(folder.c_str());
                    atom_setsym(&arg, S(text.c_str()));
                    argc = 1;
                } else {
                    sel = S(text.c_str());
                }
            }
        }
        // An object further down the cord may send a message straight back to this box, which
        // would then wait for the lock for ever if it were still held.
        outlet_anything(itemout, sel, argc, argc ? &arg : nullptr);
        outlet_int(indexout, index);
        return;
    }
    // The selection belongs to the views, which live on the main thread: an
    // output asked for elsewhere is made there.
    if (!systhread_ismainthread()) {
        atom a;
        atom_setlong(&a, dbl ? 1 : 0);
        defer_low(x, as_method(&multi_output_deferred), nullptr, 1, &a);
        return;
    }
    // A null-ended array that belongs to this function; it is freed once the indices have been
    // copied out.
    void **rows = jdataview_getselectedrows(x->dataview);
    if (!rows) return;
    std::vector<long> picked;
    // At most 1024 rows are taken, which also keeps both counts within the short that
    // outlet_anything is given.
    for (long i = 0; rows[i] && picked.size() < 1024; ++i) picked.push_back(indexof(rows[i]));
    sysmem_freeptr(rows);
    if (picked.empty()) return;
    std::vector<atom> names(picked.size()), indices(picked.size());
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        for (size_t i = 0; i < picked.size(); ++i) {
            const long r = picked[i];
            std::string name;
            // A selected row that is no longer in the list keeps its place with an empty name, so
            // that names and indices match position by position.
            if (r >= 0 && r < long(x->state->items.size())) {
                name = x->state->items[size_t(r)];
                if (x->prefixpath && x->prefix_mode == 0) name = full_name(x->prefixpath, name);
            }
            atom_setsym(&names[i], S(name.c_str()));
            atom_setlong(&indices[i], r);
        }
    }
    outlet_anything(itemout, S("selecteditems"), short(names.size()), names.data());
    outlet_anything(indexout, S("selectedindices"), short(indices.size()), indices.data());
}

// The way in for clicks reported by the view, which has already changed its own selection; so the
// row is only recorded and sent and select_in_views is not called. The range check is left to
// chooser_output.
void chooser_clickselect(t_chooser *x, void *row, bool dbl) {
    if (x->selecting) return;
    x->lastoutput = double(gettime());
    x->current = indexof(row);
    object_notify(x, S("modified"), nullptr);
    chooser_output(x, x->current, dbl);
}

// Adds one item made of the given atoms. Loops that add many pass false for refresh and call
// chooser_refresh themselves when they are done.
void chooser_appenditem(t_chooser *x, long argc, atom *argv, bool refresh) {
    std::string text = atoms_text(argc, argv);
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        x->state->items.push_back(std::move(text));
    }
    if (refresh) chooser_refresh(x);
}

// ---- population ----

uint32_t code_of(const char *text) {
    // Packs four characters into 32 bits, the first one highest, with blanks for those not given:
    // "abc" becomes 0x61626320. Anything after the fourth is dropped, so "abcde" and "abcd" give
    // the same code.
    char four[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && text[i]; ++i) four[i] = text[i];
    // The casts through uint8_t keep a negative char from spreading its sign over the higher
    // bytes.
    return uint32_t(uint8_t(four[0])) << 24 | uint32_t(uint8_t(four[1])) << 16 | uint32_t(uint8_t(four[2])) << 8 |
           uint32_t(uint8_t(four[3]));
}

bool wanted_type(t_chooser *x, uint32_t type) {
    if (x->ntypes == 0) return true;
    for (long i = 0; i < x->ntypes; ++i)
        if (x->types[i] == type) return true;
    return false;
}

// Two characters or more: contained anywhere; one: the first character; none: all.
bool filter_matches(t_chooser *x, const char *name) {
    const char *f = x->filtertext ? x->filtertext->name : "";
    if (!f[0]) return true;
    // This test and the one below respect case, unlike the sorting in m_sort.
    if (!f[1]) return name[0] == f[0];
    return std::strstr(name, f) != nullptr;
}

// Adds the matching names of one folder, calls itself for the folders inside and returns how many
// items were added. Names are kept relative to the prefix folder: a.wav inside drums is stored as
// drums/a.wav, so that full_name can join it to the prefix path later.
long chooser_scanfolder(t_chooser *x, const std::string &relative, long level, short path) {
    void *it = path_openfolder(path);
    if (!it) {
        object_post(x, "no folder");
        return 0;
    }
    long count = 0;
    uint32_t type = 0;
    char name[PATH_SYSPATH_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        bool pass = name[0] != '.' || x->showdotfiles;
        if (pass && x->ntypes > 0 && !wanted_type(x, type)) {
            path_iteminfo info{};
            // A file that came without a type is looked up against the wanted types before it is
            // turned away.
            if (type == 0 && path_extendedfileinfo(name, path, &info, x->types, short(x->ntypes), 0) == 0)
                type = info.type;
            pass = wanted_type(x, type);
        }
        if (pass) pass = filter_matches(x, name);
        if (pass) {
            const std::string item = relative + name;
            atom a;
            atom_setsym(&a, S(item.c_str()));
            chooser_appenditem(x, 1, &a, false);
            ++count;
        }
        // The filter's verdict is not asked here, since a folder whose own name fails may hold
        // files that pass. level + 1 is the inner folder's level: with a depth of 1 the folders
        // directly inside the prefix folder are read, but those inside them are not, as 2 is more
        // than 1.
        if (type == k_folder && x->depth > 0 && level + 1 <= std::min(x->depth, k_maxdepth)) {
            short inner = 0;
            if (path_getpath(path, name, &inner) == 0 && inner)
                count += chooser_scanfolder(x, relative + name + "/", level + 1, inner);
        }
    }
    path_closefolder(it);
    chooser_refresh(x);
    return count;
}

// Fills the list from the installed search instead of a folder. A collection goes before a file
// kind when both are set. The items are bare file names, without their folders.
long chooser_querydatabase(t_chooser *x) {
    const bool bycollection = x->collection && x->collection->name[0];
    const char *key = bycollection ? "collection" : "kind";
    const char *value = (bycollection ? x->collection : x->filekind)->name;
    char query[2048];
    // A value with a blank in it is put in quotes: the collection My Drums gives collection:"My
    // Drums", while Loops gives collection:Loops. factorycontent adds " factory:true" at the end.
    std::snprintf(query, sizeof query, std::strchr(value, ' ') ? "%s:\"%s\"%s" : "%s:%s%s", key, value,
                  x->factorycontent ? " factory:true" : "");
    dictionary *results = dictionary_new();
    if (results && g_search) g_search(query, results);
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        // Emptied only after the search has returned, so the old items stay readable while it
        // runs. It happens whether or not there are results.
        x->state->items.clear();
    }
    long count = 0;
    void *array = nullptr;
    if (results && dictionary_hasentry(results, S("sqlresult")) &&
        dictionary_getatomarray(results, S("sqlresult"), &array) == KIV_ERR_NONE && array) {
        long n = 0;
        atom *av = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(array), &n, &av);
        for (long i = 0; i < n; ++i) {
            auto *d = av[i].tag == atomtype_obj ? kiv::atom_dictionary(&av[i]) : nullptr;
            // An entry that is not a live dictionary is passed over, and the rest are still read.
            if (!d || !object_is_valid(d) || object_classname(d) != S("dictionary")) continue;
            const char *filename = nullptr, *filepath = nullptr, *filetype = nullptr;
            // Name, path and type must all be present for an entry to count, although only the
            // name is stored.
            if (dictionary_getstring(d, S("_filename"), &filename) != KIV_ERR_NONE ||
                dictionary_getstring(d, S("_path"), &filepath) != KIV_ERR_NONE ||
                dictionary_getstring(d, S("_type"), &filetype) != KIV_ERR_NONE || !filename || !filepath ||
                !filetype)
                continue;
            if (filename[0] == '.' && !x->showdotfiles) continue;
            // The type arrives as text; code_of brings it into the packed form that types holds.
            if (!wanted_type(x, code_of(filetype)) || !filter_matches(x, filename)) continue;
            atom a;
            atom_setsym(&a, S(filename));
            chooser_appenditem(x, 1, &a, false);
            ++count;
        }
    }
    if (results) object_free(results);
    chooser_refresh(x);
    return count;
}

// Replaces the whole list from one source: the prefix folder when neither a collection nor a file
// kind is set, otherwise the database. The number of items then leaves the dump outlet with
// "populate". Without any source the list is emptied and nothing is sent.
void chooser_populate(t_chooser *x) {
    long n = 0;
    if (!x->collection->name[0] && !x->filekind->name[0]) {
        {
            std::lock_guard<std::mutex> hold(x->state->lock);
            x->state->items.clear();
        }
        chooser_refresh(x);
        if (!x->prefixpath) return;
        n = chooser_scanfolder(x, "", 0, x->prefixpath);
    } else {
        n = chooser_querydatabase(x);
    }
    atom a;
    atom_setlong(&a, n);
    outlet_anything(x->outlets[5], S("populate"), 1, &a);
}

// ---- the preview player ----

bool is_player(void *o) {
    if (!o || !object_is_valid(o)) return false;
    symbol *c = object_classname(o);
    // Players are told by class name, so a new player class has to be added here before a cord to
    // it can link. m_link does not consult this list.
    for (const char *name : {"sfplay~", "movie", "imovie", "nbl.movie", "nbl.movie~"})
        if (c == S(name)) return true;
    return false;
}

// Messages to the player go typed through the kernel; a player gone invalid gets a warning instead.
void tell_player(t_chooser *x, const char *msg, long argc = 0, atom *argv = nullptr) {
    if (!x->controller || !object_is_valid(x->controller)) {
        object_warn(x, "method %s called on invalid object", msg);
        return;
    }
    object_method_typed(x->controller, S(msg), argc, argv, nullptr);
}

// Detaches from the player and forgets it; one that is already invalid is only forgotten. Polling
// is not stopped here: m_patchlineupdate and chooser_free see to the clock and the qelem before
// they call.
void chooser_unlinkcontroller(t_chooser *x) {
    if (!x->controller) return;
    if (object_is_valid(x->controller)) object_detach_byptr(x, x->controller);
    x->controller = nullptr;
    x->progress = 0;
    x->playing = 0;
}

// Links a player in place of the one before. Linking the present player again changes nothing, and
// an invalid one is refused while the old link still stands.
kiv_err chooser_linkcontroller(t_chooser *x, void *player) {
    if (player == x->controller) return KIV_ERR_NONE;
    if (!player || !object_is_valid(player)) return KIV_ERR_GENERIC;
    chooser_unlinkcontroller(x);
    x->controller = player;
    x->loadmessage = S("read");
    symbol *c = object_classname(player);
    // The class decides how the state is followed: the first two are polled by the clock, movie
    // and imovie send "update" themselves, and the others are loaded with "open" in place of
    // "read".
    if (c == S("nbl.movie") || c == S("nbl.movie~")) {
        x->controllerkind = 1;
    } else if (c == S("movie") || c == S("imovie")) {
        x->controllerkind = 2;
    } else {
        x->controllerkind = 3;
        x->loadmessage = S("open");
    }
    symbol *ns = nullptr, *name = nullptr;
    // Attaching relies on the player being registered, so one without a name is given a unique one
    // first.
    if (object_findregisteredbyptr(&ns, &name, player) != KIV_ERR_NONE) object_register(S("box"), symbol_unique(), player);
    return object_attach_byptr(x, player);
}

// Starting sends three messages in order: load the file, turn looping off, "toggleplay". Stopping
// sends "toggleplay" alone, which would start a player at rest, so callers pass false only while
// playing is set.
void chooser_preview(t_chooser *x, long index, bool play) {
    if (!x->controller) return;
    if (play) x->previewrow = index;
    x->playing = play;
    symbol *item = nullptr;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        // The text is turned into a symbol under the lock, because a symbol stays valid when the
        // list changes afterwards.
        if (index >= 0 && index < long(x->state->items.size())) item = S(x->state->items[size_t(index)].c_str());
    }
    if (!item) {
        x->previewrow = -1;
        x->playing = 0;
        return;
    }
    if (play) {
        x->progress = 0;
        atom a;
        atom_setsym(&a, item);
        tell_player(x, x->loadmessage->name, 1, &a);
        atom zero;
        atom_setlong(&zero, 0);
        tell_player(x, "loop", 1, &zero);
    }
    tell_player(x, "toggleplay");
    // The chooser has just decided the state itself, so the player's report of it
    // changes nothing: a polled player's polling starts and stops here.
    if (x->controllerkind == 1) {
        if (x->playing) {
            // About 33.3 ms, which makes thirty looks a second.
            clock_fdelay(x->pollclock, 1000.0 / 30.0);
        } else {
            clock_unset(x->pollclock);
            qelem_unset(x->pollqelem);
        }
    }
    chooser_redraw(x);
}

// Takes over a state reported by the player. Polling is started or stopped only when the state
// changes, and the column is redrawn only when the state or the position did, so repeated reports
// of a resting player cost no painting.
void chooser_setplaystate(t_chooser *x, long state, double position) {
    const bool statechanged = (state != 0) != (x->playing != 0);
    if (statechanged) {
        x->playing = state != 0;
        if (!state) {
            if (x->controllerkind == 1) clock_unset(x->pollclock);
            // Takes back a look that is already queued, for every kind of player.
            qelem_unset(x->pollqelem);
        } else if (x->controllerkind == 1) {
            clock_fdelay(x->pollclock, 1000.0 / 30.0);
        }
    }
    if (position != x->progress)
        x->progress = position;
    else if (!statechanged)
        return;
    chooser_redraw(x);
}

// The player writes its answer through the pointers. They start at zero, so a player that writes
// nothing counts as stopped at position 0. The third value is received but not used.
void ask_playstate(t_chooser *x) {
    if (!x->controller || !object_is_valid(x->controller)) return;
    long state = 0;
    double position = 0;
    long other = 0;
    object_method(x->controller, S("getplaystate"), &state, &position, &other);
    chooser_setplaystate(x, state, position);
}

// On the main thread: the player's state; a player that does not run by itself is stepped.
void *poll_task(t_chooser *x) {
    ask_playstate(x);
    // playing is read after ask_playstate, which may just have cleared it, so a player that has
    // stopped gets no further bang.
    if (x->playing && x->controller && object_attr_getlong(x->controller, S("automatic")) == 0) tell_player(x, "bang");
    return nullptr;
}

// A clock may tick on the scheduler thread, so this only wakes the qelem, whose poll_task talks to
// the player. It then sets the clock again: after 33.3 ms while playing, otherwise after 200 ms.
void *poll_tick(t_chooser *x) {
    qelem_set(x->pollqelem);
    clock_fdelay(x->pollclock, x->playing ? 1000.0 / 30.0 : 200.0);
    return nullptr;
}

// Draws the button in a square as high as the row, starting at the margin. With a height of 20 and
// a margin of 9 the inset e is 7, so the symbol is 6 wide from x 16 to 22, and the ring has radius
// 8 around 19, 10.
void preview_paintbutton(t_chooser *x, jgraphics *g, long index, double h) {
    const double m = double(x->effectivemargin);
    const double e = h * 0.35;
    const double bx = m + e, by = e, bw = h - 2 * e, bh = h - 2 * e;
    const jrgba c = x->textcolor;
    // Half transparent while no player is linked, because clicks on the button are ignored then.
    const double alpha = x->controller ? c.alpha : 0.5;
    const bool previewing = index == x->previewrow;
    jgraphics_set_source_rgba(g, c.red, c.green, c.blue, alpha);
    // Two bars for the row that is playing, a triangle for the others. Each bar takes 0.4 of the
    // width, which leaves a gap of 0.2.
    if (previewing && x->playing) {
        jgraphics_rectangle(g, bx, by, bw * 0.4, bh);
        jgraphics_rectangle(g, bx + bw * 0.6, by, bw * 0.4, bh);
    } else {
        jgraphics_triangle(g, bx + 0.1 * bw, by, bx + bw, by + bh / 2, bx + 0.1 * bw, by + bh);
    }
    jgraphics_fill(g);
    jgraphics_set_line_width(g, h * 0.12);
    const double cx = m + 0.5 * h, cy = 0.5 * h, r = 0.4 * h;
    if (previewing && x->controller) {
        jgraphics_set_source_rgba(g, c.red, c.green, c.blue, 0.5);
        jgraphics_arc(g, cx, cy, r, 0, 2 * juce::MathConstants<double>::pi);
        jgraphics_stroke(g);
        // m_progress stores whatever number it is sent, so it is limited here. 0.25 draws a
        // quarter of the ring over the faint full one.
        const double p = std::clamp(x->progress, 0.0, 1.0);
        if (p > 0) {
            jgraphics_set_source_rgba(g, c.red, c.green, c.blue, 1);
            jgraphics_arc(g, cx, cy, r, 0, p * 2 * juce::MathConstants<double>::pi);
            jgraphics_stroke(g);
        }
    } else {
        jgraphics_set_source_rgba(g, c.red, c.green, c.blue, alpha);
        jgraphics_arc(g, cx, cy, r, 0, 2 * juce::MathConstants<double>::pi);
        jgraphics_stroke(g);
    }
}

// Decides what a click on the button means. The previewed row is toggled once it has begun;
// another row first stops the one that is playing; then chooser_preview loads and starts the
// clicked row, or stops it.
void preview_click(t_chooser *x, void *row, double *point) {
    if (!x->preview || !x->controller || !point) return;
    const double h = x->rowheight, f = h * 0.2, m = double(x->effectivemargin);
    const double px = point[0], py = point[1];
    // The edge f takes a fifth of the height off each side: with a height of 20 and a margin of 9
    // the click must fall from 13 up to 25 across and from 4 up to 16 down, the upper ends
    // excluded.
    if (!(px >= m + f && px < m + f + (h - 2 * f) && py >= f && py < h - f)) return;
    const long index = indexof(row);
    if (x->previewrow != -1) {
        // A row that has begun is toggled without loading it again, as chooser_preview would load
        // the file and start it from the beginning.
        if (index == x->previewrow && x->progress != 0) {
            tell_player(x, "toggleplay");
            chooser_redraw(x);
            return;
        }
        if (index != x->previewrow && x->playing) chooser_preview(x, x->previewrow, false);
    }
    // When the stop above has run, playing is 0, so this starts the new row.
    chooser_preview(x, index, !x->playing);
}

// ---- construction ----

void *chooser_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_chooser *>(object_alloc(g_class));
    if (!x) return nullptr;
    // Made before any attribute is set, since setters such as headerheight_set and colour_set call
    // into it.
    build_dataview(x);
    if (jbox_new(&x->box, 0x147, argc, argv) != KIV_ERR_NONE) {
        object_free(x->dataview);
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->state = new ChooserState;
    // The symbol fields must not be null, because code such as chooser_populate reads their names
    // without a test.
    x->prefix = S("");
    x->headerlabel = S("");
    x->collection = S("");
    x->filekind = S("");
    x->filtertext = S("");
    x->enabledrag = 1;
    x->marginstale = 1;
    x->views = new std::map<void *, juce::Component *>;
    x->loadmessage = S("read");
    x->pollclock = clock_new(x, as_method(&poll_tick));
    x->pollqelem = qelem_new(x, as_method(&poll_task));
    x->bgcolor = jrgba{1, 1, 1, 1};
    x->stripecolor = jrgba{0.94, 0.94, 0.94, 1};
    x->textcolor = jrgba{0, 0, 0, 1};
    x->selectioncolor = jrgba{0.68, 0.85, 0.9, 1};
    // Made right to left, so that each new outlet becomes the leftmost.
    for (int i = 5; i >= 0; --i) x->outlets[i] = outlet_new(x, nullptr);
    // Comes after the state and the outlets are made: a saved prefix together with autopopulate
    // may fill the list and send "populate" during this call. It also puts saved values over the
    // defaults above.
    attr_dictionary_process(x, d);
    // Needs the saved font and margin, so it follows the attributes.
    chooser_updatefont(x);
    jbox_ready(&x->box);
    return x;
}

// The order matters. The clock and the qelem go first, so that no poll meets a box half taken
// down; row objects detach while the box is still whole; the data view goes before the components
// it used; the state with its lock goes last.
void chooser_free(t_chooser *x) {
    if (x->pollclock) object_free(x->pollclock);
    if (x->pollqelem) qelem_free(x->pollqelem);
    chooser_unlinkcontroller(x);
    if (x->state) free_rowobjects(x);
    jbox_free(&x->box);
    if (x->dataview) object_free(x->dataview);  // detaches every view
    x->dataview = nullptr;
    if (x->views)
        for (auto &[view, component] : *x->views) delete component;
    delete x->views;
    x->views = nullptr;
    delete x->state;
    x->state = nullptr;
}

// ---- messages ----

void *m_int(t_chooser *x, long n) {
    // Output depends on the selection: an index outside the list neither selects nor sends.
    if (chooser_select(x, n)) chooser_output(x, x->current, false);
    return nullptr;
}
// The cast drops the fraction, so 2.9 selects row 2.
void *m_float(t_chooser *x, double f) { return m_int(x, long(f)); }
void *m_set(t_chooser *x, long n) {
    chooser_select(x, n);
    return nullptr;
}
// Sends the current item again without selecting it. When items were deleted and current now lies
// past the end, nothing is sent.
void *m_bang(t_chooser *x) {
    long count;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        count = long(x->state->items.size());
    }
    if (x->current < count) chooser_output(x, x->current, false);
    return nullptr;
}
// Neither this nor m_prev wraps round: on the last row the next index is refused by
// chooser_select, and so is -1 from row 0.
void *m_next(t_chooser *x) { return m_int(x, x->current + 1); }
void *m_prev(t_chooser *x) { return m_int(x, x->current - 1); }
void *m_setnext(t_chooser *x) { return m_set(x, x->current + 1); }
void *m_setprev(t_chooser *x) { return m_set(x, x->current - 1); }

// Joins the selector and its arguments with blanks and compares the whole text, case included, so
// the message kick 1 finds the item "kick 1". Of several equal items the first is taken; without a
// match nothing happens.
void *m_anything(t_chooser *x, symbol *s, long argc, atom *argv) {
    std::string text = s ? s->name : "";
    if (argc > 0) {
        text += ' ';
        text += atoms_text(argc, argv);
    }
    long found = -1;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        const auto &items = x->state->items;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == text) {
                found = long(i);
                break;
            }
    }
    if (found >= 0 && chooser_select(x, found)) chooser_output(x, found, false);
    return nullptr;
}

void *m_append(t_chooser *x, symbol *, long argc, atom *argv) {
    chooser_appenditem(x, argc, argv, true);
    return nullptr;
}

// Takes an index followed by the atoms of the item; with fewer than two atoms the message is
// ignored.
void *m_insert(t_chooser *x, symbol *, long argc, atom *argv) {
    if (argc < 2 || !argv) return nullptr;
    const long at = long(atom_getlong(argv));
    std::string text = atoms_text(argc - 1, argv + 1);
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        auto &items = x->state->items;
        // Before the given index; past the end (or before the start) it lands at that end.
        const long clamped = std::clamp(at, 0L, long(items.size()));
        items.insert(items.begin() + clamped, std::move(text));
    }
    chooser_refresh(x);
    return nullptr;
}

void *m_delete(t_chooser *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return nullptr;
    std::vector<long> doomed;
    for (long i = 0; i < argc; ++i) doomed.push_back(long(atom_getlong(argv + i)));
    // Sorting brings equal indices together so that unique can drop the repeats. With a, b, c in
    // the list, deleting 1 twice would otherwise remove b and then c, which has moved into its
    // place.
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        auto &items = x->state->items;
        // Highest first, so that the indices all refer to the list as it was.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
            if (*it >= 0 && *it < long(items.size())) items.erase(items.begin() + *it);
    }
    chooser_refresh(x);
    return nullptr;
}

void *m_clear(t_chooser *x) {
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        x->state->items.clear();
    }
    chooser_refresh(x);
    return nullptr;
}

bool less_nocase(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char p, char q) {
        // tolower is defined only for values of unsigned char and EOF, so a negative char must be
        // cast first.
        return std::tolower(static_cast<unsigned char>(p)) < std::tolower(static_cast<unsigned char>(q));
    });
}

// A positive number sorts upwards, zero or a negative one downwards. Both sorts are stable, so
// Kick and kick keep their order; the downward one swaps the arguments, because reversing an
// upward sort would turn such pairs round.
void *m_sort(t_chooser *x, long direction) {
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        auto &items = x->state->items;
        // The direction goes with this call: two choosers may sort at once.
        if (direction > 0)
            std::stable_sort(items.begin(), items.end(), less_nocase);
        else
            std::stable_sort(items.begin(), items.end(),
                             [](const std::string &a, const std::string &b) { return less_nocase(b, a); });
    }
    chooser_refresh(x);
    return nullptr;
}

void *m_count(t_chooser *x) {
    long n;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        n = long(x->state->items.size());
    }
    atom a;
    atom_setlong(&a, n);
    outlet_anything(x->outlets[5], S("count"), 1, &a);
    return nullptr;
}

// The box's value is the index and not the text. m_setvalueof takes it back, selecting and sending
// it as "int" would.
void *m_getvalueof(t_chooser *x, long *ac, atom **av) {
    if (!ac || !av) return nullptr;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return nullptr;
    atom_setlong(*av, x->current);
    *ac = 1;
    return nullptr;
}

// While a preset is being stored, the kernel's preset text is bound to "_preset": the
// chooser adds itself there with its current index, so that recalling the preset sends
// that index back as an int.
void *m_preset(t_chooser *x) {
    auto *buf = static_cast<binbuf *>(gensym("_preset")->thing);
    // Outside the storing of a preset nothing is bound to the symbol, and the message does
    // nothing.
    if (!buf) return nullptr;
    atom v[4];
    atom_setobj(&v[0], x);
    atom_setsym(&v[1], object_classname(x));
    atom_setsym(&v[2], gensym("int"));
    atom_setlong(&v[3], x->current);
    binbuf_insert(buf, nullptr, 4, v);
    return nullptr;
}

void *m_setvalueof(t_chooser *x, long ac, atom *av) {
    if (ac >= 1 && av && chooser_select(x, long(atom_getlong(av)))) chooser_output(x, x->current, false);
    return nullptr;
}

void *m_assist(t_chooser *x, void *, long io, long index, char *s) {
    if (!s) return nullptr;
    // Both tables follow the order of the outlets array, so a change there needs the same change
    // in each of them.
    static const char *const single[] = {"Index (Message or Single-Click)", "Item (Message or Single-Click)",
                                         "Index (Double-Click)", "Item (Double-Click)", "Preview Control",
                                         "Dump Outlet"};
    static const char *const multi[] = {"selectedindices Message (Message or Single-Click)",
                                        "selecteditems Message (Message or Single-Click)",
                                        "selectedindices Message (Double-Click)",
                                        "selecteditems Message (Double-Click)", "Preview Control", "Dump Outlet"};
    if (io == 1)
        std::strcpy(s, "Messages");
    else if (index >= 0 && index < 6)
        std::strcpy(s, (x->multiselect ? multi : single)[index]);
    return nullptr;
}

// Hears from two sides: its own attributes, where a font change needs a new row height and margin,
// and the linked player. Every notice, including those handled here, is passed on to jbox_notify
// at the end.
void *m_notify(t_chooser *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("attr_modified") && sender == x && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("fontname") || name == S("fontsize") || name == S("fontface")) chooser_updatefont(x);
    }
    if (sender && sender == x->controller) {
        if (msg == S("free")) {
            x->controller = nullptr;  // going away: nothing to detach from
            x->progress = 0;
            x->playing = 0;
            chooser_redraw(x);
        } else if (msg == S("update")) {
            // The notice only says that something changed, so the state and the position are
            // fetched from the player.
            ask_playstate(x);
        }
    }
    jbox_notify(&x->box, s, msg, sender, data);
    return nullptr;
}

void *m_play(t_chooser *x, long index) {
    chooser_preview(x, index, true);
    return nullptr;
}

void *m_stop(t_chooser *x) {
    // Tested first because the player only knows "toggleplay", which would start it if it were at
    // rest.
    if (x->playing && x->previewrow != -1) chooser_preview(x, x->previewrow, false);
    return nullptr;
}

void *m_progress(t_chooser *x, double where) {
    x->progress = where;
    chooser_redraw(x);
    return nullptr;
}

void *m_link(t_chooser *x, void *player) {
    return reinterpret_cast<void *>(intptr_t(chooser_linkcontroller(x, player)));
}

// A cord from the preview outlet to a player links it through the player's
// handshake; removing that cord unlinks it.
void *m_patchlineupdate(t_chooser *x, void *, long kind, void *src, long outlet, void *dst, long) {
    // Only a cord that starts at this box's outlet 4 and ends at a known player class is of
    // interest; others pass without effect.
    if (src != x || outlet != 4 || !is_player(dst)) return nullptr;
    if (kind == 1) {
        // "__controller__" names this chooser only for the handshake.
        symbol *name = S("__controller__");
        void *before = name->thing;
        name->thing = x;
        // While it handles this message the player can find the chooser through the symbol and
        // answer with "link". The earlier binding is put back right after the call.
        object_method_typed(dst, name, 0, nullptr, nullptr);
        name->thing = before;
        // controller equals dst only if the player answered. The first look is asked for at once
        // and does not wait for the clock.
        if (x->controller == dst && x->controllerkind == 1) qelem_set(x->pollqelem);
    } else if (kind == 0 && dst == x->controller) {
        // Polling is ended here because chooser_unlinkcontroller leaves it running.
        clock_unset(x->pollclock);
        qelem_unset(x->pollqelem);
        chooser_unlinkcontroller(x);
    }
    return nullptr;
}

// Gives the object that stands for a row in a drag, made when first asked for and kept until the
// rows are rebuilt. The result is null when the row is gone or when filekind_getname finds no kind
// for its name.
void *m_getrowobject(t_chooser *x, void *row) {
    const long index = indexof(row);
    if (auto kept = x->state->rowobjects.find(index); kept != x->state->rowobjects.end()) {
        if (object_is_valid(kept->second)) return kept->second;
        // The kept object was freed elsewhere: its entry is dropped and a new one made below.
        x->state->rowobjects.erase(kept);
    }
    std::string text;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        if (index < 0 || index >= long(x->state->items.size())) return nullptr;
        text = x->state->items[size_t(index)];
    }
    symbol *kind = nullptr;
    if (filekind_getname(text.c_str(), x->prefixpath, &kind) != 0 || !kind) return nullptr;
    auto *d = static_cast<t_chooserdrag *>(object_alloc(g_dragclass));
    if (!d) return nullptr;
    d->index = index;
    d->chooser = x;
    d->dragrole = kind;
    // Attached so that the chooser's "free" notice reaches chooserdrag_notify.
    object_attach_byptr_register(d, x, S("box"));
    x->state->rowobjects[index] = d;
    return d;
}

// ---- the dragged row ----

void *chooserdrag_new(symbol *, long, atom *) { return object_alloc(g_dragclass); }

void chooserdrag_free(t_chooserdrag *d) {
    // Null when the chooser has gone first; then there is nothing to detach from.
    if (d->chooser) object_detach_byptr(d, d->chooser);
}

// The chooser tells what it attached to when it goes: the row then names nothing.
void *chooserdrag_notify(t_chooserdrag *d, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free") && sender == d->chooser) d->chooser = nullptr;
    return nullptr;
}

// Looks the text up when asked and puts the folder before it when a prefix is resolved. The empty
// symbol is stored first, so that an early return leaves a proper symbol in out.
void *chooserdrag_getname(t_chooserdrag *d, symbol **out) {
    if (!out) return nullptr;
    *out = S("");
    t_chooser *x = d->chooser;
    if (!x || !object_is_valid(x)) return nullptr;
    std::string text;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        if (d->index < 0 || d->index >= long(x->state->items.size())) return nullptr;
        text = x->state->items[size_t(d->index)];
    }
    *out = S(x->prefixpath ? full_name(x->prefixpath, text).c_str() : text.c_str());
    return nullptr;
}

void *chooserdrag_dropaction(t_chooserdrag *) { return nullptr; }

// ---- the data view's client ----

void *m_getcelltext(t_chooser *x, symbol *, void *row, char *buf, long size) {
    if (!buf || size <= 0) return nullptr;
    const long i = indexof(row);
    std::lock_guard<std::mutex> hold(x->state->lock);
    // The view may ask for a row that was deleted before the rebuild ran; it then gets an empty
    // text. Longer texts are cut to the buffer.
    if (i >= 0 && i < long(x->state->items.size()))
        std::snprintf(buf, size_t(size), "%s", x->state->items[size_t(i)].c_str());
    else
        buf[0] = 0;
    return nullptr;
}

void *m_selectedrow(t_chooser *x, void *row) {
    chooser_clickselect(x, row, false);
    return nullptr;
}

void *m_doubleclick(t_chooser *x, symbol *, void *row) {
    chooser_clickselect(x, row, true);
    return nullptr;
}

void *m_newpatcherview(t_chooser *x, void *view) {
    jdataview_patchervis(x->dataview, view, x);
    // Kept so that m_focus can repaint the table and m_freepatcherview can delete it.
    if (auto *c = static_cast<juce::Component *>(jdataview_getview(x->dataview, view))) (*x->views)[view] = c;
    return nullptr;
}

// The data view, for tests and for code that shows the list elsewhere.
void *m_dataview(t_chooser *x) { return x->dataview; }

void *m_freepatcherview(t_chooser *x, void *view) {
    // The data view lets go of the patcher view while the component still exists; only then is the
    // component deleted.
    jdataview_patcherinvis(x->dataview, view);
    auto it = x->views->find(view);
    if (it != x->views->end()) {
        delete it->second;
        x->views->erase(it);
    }
    return nullptr;
}

// Has to agree with m_paintitem, where row 0 and the other even rows take stripecolor.
void *m_getrowcolor(t_chooser *x, void *, long odd, jrgba *out) {
    if (out) *out = odd ? x->bgcolor : x->stripecolor;
    return nullptr;
}

void *m_paint(t_chooser *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    rect r{};
    jbox_get_rect_for_view(&x->box, view, &r);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    return nullptr;
}

// A painter object stored under "jspainter" paints over the list.
void *m_haspaintoverchildren(t_chooser *x) {
    void *painter = nullptr;
    return reinterpret_cast<void *>(
        intptr_t(object_obex_lookup(x, S("jspainter"), &painter) == KIV_ERR_NONE && painter ? 1 : 0));
}

void *m_performpaintoverchildren(t_chooser *x, void *view) {
    void *painter = nullptr;
    if (object_obex_lookup(x, S("jspainter"), &painter) != KIV_ERR_NONE || !painter) return nullptr;
    if (method paint = zgetfn(x, S("paint"))) method_as<void *(*)(void *, void *)>(paint)(x, view);
    return nullptr;
}

// Does nothing itself; clicks on rows arrive from the data view as "selectedrow", "doubleclick"
// and "click".
void *m_mousedown(t_chooser *) { return nullptr; }

void *m_oksize(t_chooser *x, void *, rect *proposed) {
    if (proposed)
        if (jcolumn *col = jdataview_getnamedcolumn(x->dataview, S("list"))) {
            const long w = long(proposed->width);
            // Compared first, so that a change of height alone does not touch the column.
            if (jcolumn_getwidth(col) != w) jcolumn_setwidth(col, w);
        }
    return reinterpret_cast<void *>(1);
}

// Registered for both "focusgained" and "focuslost", so the table is repainted on either change.
void *m_focus(t_chooser *x, void *view) {
    auto it = x->views->find(view);
    if (it != x->views->end()) it->second->repaint();
    return nullptr;
}

// One row: its background, then (with `preview`) the play button, then the item's text.
void *m_paintitem(t_chooser *x, void *view, symbol *, void *row, double w, double h, long selected, long) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    const long justification = long(object_attr_getlong(x, S("textjustification")));
    x->rowheight = h;
    const long index = indexof(row);
    // A selected row without a custom colour gets a fully transparent fill, so what lies beneath
    // it stays visible. Other rows alternate, beginning with stripecolor on row 0.
    jrgba back = selected ? (x->useselectioncolor ? x->selectioncolor : jrgba{0, 0, 0, 0})
                          : ((index & 1) == 0 ? x->stripecolor : x->bgcolor);
    jgraphics_set_source_jrgba(g, &back);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        // A row past the end can be painted between a deletion and the rebuild; it gets its
        // background only. The font is made after this return, so nothing is left unfreed.
        if (index < 0 || index >= long(x->state->items.size())) return nullptr;
        text = x->state->items[size_t(index)];
    }
    jfont *font = box_font(x);
    if (x->marginstale) {
        x->effectivemargin = x->margin ? x->margin : long(jfont_get_font_size(font) * 0.8);
        x->marginstale = 0;
    }
    double shift = 0;
    if (x->preview) {
        preview_paintbutton(x, g, index, h);
        shift = 1.2 * h;
    }
    const double m = double(x->effectivemargin);
    const long horizontal = justification == 0   ? JGRAPHICS_TEXT_JUSTIFICATION_LEFT
                            : justification == 1 ? JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED
                            : justification == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_RIGHT
                                                 : 0;
    jtextlayout *layout = jtextlayout_create();
    // The button takes 1.2 row heights. With a height of 20 and a margin of 9 the text starts at 9
    // + 24 = 33 and gets w - 42: both margins and the button are taken off. Longer text ends in an
    // ellipsis.
    jtextlayout_set(layout, text.c_str(), font, m + shift, 0, w - (2 * m + shift), h,
                    horizontal | JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED, JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    jtextlayout_settextcolor(layout, &x->textcolor);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
    return nullptr;
}

// A click on the row already current sends it again (with `selectedclick`), but
// not as the echo of the click that has just selected it.
void *m_click(t_chooser *x, symbol *, void *row, double *point) {
    // A click that selects a row stamps lastoutput, so the "click" belonging to it finds less than
    // 400 ms gone and sends nothing. A click on the same row one second later finds 1000 and sends
    // it again.
    if (indexof(row) == x->current && x->selectedclick && double(gettime()) - x->lastoutput > 400)
        chooser_clickselect(x, row, false);
    preview_click(x, row, point);
    return nullptr;
}

// ---- attributes ----

kiv_err items_set(t_chooser *x, void *, long ac, atom *av) {
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        x->state->items.clear();
    }
    // items_get writes this one word for an empty list, so it is read back as no items.
    const bool empty = ac == 1 && av && av[0].tag == atomtype_sym && av[0].value.s == S("<empty>");
    if (!empty && ac > 0 && av) {
        long start = 0;
        for (long i = 0; i < ac; ++i) {
            // A comma atom ends an item: kick 1 , snare gives the items "kick 1" and "snare". Two
            // commas in a row add an empty item, while a comma at the very end adds none, because
            // start has then reached ac.
            if (av[i].tag != atomtype_comma) continue;
            chooser_appenditem(x, i - start, av + start, false);
            start = i + 1;
        }
        if (start < ac) chooser_appenditem(x, ac - start, av + start, false);
    }
    chooser_refresh(x);
    return KIV_ERR_NONE;
}

// Turns every text back into atoms, with comma atoms between the items, so that items_set can take
// the list apart again.
kiv_err items_get(t_chooser *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    std::vector<atom> out;
    {
        std::lock_guard<std::mutex> hold(x->state->lock);
        for (const std::string &text : x->state->items) {
            long n = 0;
            atom *parsed = nullptr;
            // A text that yields no atoms, such as an empty one, is left out along with its comma.
            if (atom_setparse(&n, &parsed, text.c_str()) != KIV_ERR_NONE || n <= 0) {
                if (parsed) sysmem_freeptr(parsed);
                continue;
            }
            // The comma goes before each item but the first, so none is left at the end.
            if (!out.empty()) {
                atom comma{};
                comma.tag = atomtype_comma;
                out.push_back(comma);
            }
            out.insert(out.end(), parsed, parsed + n);
            sysmem_freeptr(parsed);
        }
    }
    if (out.empty()) {
        atom e;
        atom_setsym(&e, S("<empty>"));
        out.push_back(e);
    }
    char alloc = 0;
    *ac = long(out.size());
    if (atom_alloc_array(long(out.size()), ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    std::copy(out.begin(), out.end(), *av);
    *ac = long(out.size());
    return KIV_ERR_NONE;
}

kiv_err multiselect_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const char on = atom_getlong(av) != 0;
    if (on == x->multiselect) return KIV_ERR_NONE;
    x->multiselect = on;
    jdataview_setcanselect(x->dataview, on);
    // Mode 1 sends the folder as the selector, but a multiple selection already uses
    // "selecteditems" there. prefix_mode_set guards the same rule from the other side.
    if (on && x->prefix_mode == 1) {
        x->prefix_mode = 0;
        object_warn(x, "multiple selection disables prefix mode 1");
    }
    return KIV_ERR_NONE;
}

kiv_err prefix_mode_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const long mode = long(atom_getlong(av));
    if (mode == 1 && x->multiselect) {
        // The old mode stays, and the call still returns KIV_ERR_NONE.
        object_error(x, "cannot use prefix mode 1 with multiple selection");
        return KIV_ERR_NONE;
    }
    // Numbers outside 0 to 2 are moved to the nearer end, so 7 becomes 2.
    x->prefix_mode = std::clamp(mode, 0L, 2L);
    return KIV_ERR_NONE;
}

// Reads the first atom: a symbol as it is, an object through the text its "getptr" method returns.
// Anything else gives the empty symbol and not null, so callers may read the name at once.
symbol *one_symbol(long ac, atom *av) {
    if (ac < 1 || !av) return S("");
    if (av[0].tag == atomtype_sym && av[0].value.s) return av[0].value.s;
    if (av[0].tag == atomtype_obj && av[0].value.o) {
        const char *t = static_cast<const char *>(object_method(av[0].value.o, S("getptr")));
        return S(t ? t : "");
    }
    return S("");
}

// The folder's path id; `prefix` made to end with its separator.
short chooser_resolveprefix(t_chooser *x) {
    const char *name = x->prefix->name;
    if (!name[0]) return 0;
    short path = 0;
    char leaf[PATH_SYSPATH_MAX] = {};
    if (path_frompathname(name, &path, leaf) != 0) return 0;
    // A leaf left over is a folder still to be entered, and path_getpath turns it into an id of
    // its own. Any step that fails gives 0.
    if (leaf[0]) {
        short inner = 0;
        if (path_getpath(path, leaf, &inner) != 0) return 0;
        path = inner;
    }
    const char *sep = std::strpbrk(name, ":/\\");
    char separator = '/';
    // The first separator in the name sets the style: /snd gets a slash, C:\snd a backslash
    // because the character after the colon counts, and disk:snd a colon. Without any separator a
    // slash is used.
    if (sep) separator = *sep != ':' ? *sep : (sep[1] == '/' || sep[1] == '\\' ? sep[1] : ':');
    const size_t len = std::strlen(name);
    if (len && name[len - 1] != separator) x->prefix = S((std::string(name) + separator).c_str());
    return path;
}

kiv_err prefix_set(t_chooser *x, void *, long ac, atom *av) {
    // Both fields are emptied first. A name that cannot be resolved therefore leaves prefixpath at
    // 0, though prefix keeps the name that was given.
    x->prefix = S("");
    x->prefixpath = 0;
    symbol *s = one_symbol(ac, av);
    if (!s->name[0]) return KIV_ERR_NONE;
    char name[PATH_SYSPATH_MAX];
    // Copied because locatefile_extended may write to the name it is given.
    std::snprintf(name, sizeof name, "%s", s->name);
    short found = 0;
    uint32_t type = 0;
    const uint32_t fold = k_folder;
    // Looks for a folder of this name on the search path and takes its full name. When it is not
    // found, the text is tried as it was typed.
    if (locatefile_extended(name, &found, &type, &fold, 1) == 0) {
        char full[PATH_SYSPATH_MAX] = {};
        if (path_topotentialname(found, name, full, 0) == 0) s = S(full);
    }
    x->prefix = s;
    const short path = chooser_resolveprefix(x);
    if (!path) return KIV_ERR_NONE;
    x->prefixpath = path;
    if (x->collection->name[0]) {
        // A folder and a collection exclude each other, and the newest wins. The field is set
        // directly, since collection_set would clear the prefix that was just stored;
        // object_attr_touch tells others of the change.
        x->collection = S("");
        object_attr_touch(x, S("collection"));
    }
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err collection_set(t_chooser *x, void *, long ac, atom *av) {
    // The atoms are joined, so a collection name with blanks arrives whole.
    symbol *c = S(atoms_text(ac, av).c_str());
    if (c == x->collection) return KIV_ERR_NONE;
    // Goes through prefix_set, which also sets prefixpath to 0 and returns at the empty name
    // without populating; the list is filled only once, below.
    if (x->prefixpath) object_attr_setsym(x, S("prefix"), S(""));
    if (x->filekind->name[0] && c->name[0]) {
        x->filekind = S("");
        object_attr_touch(x, S("filekind"));
    }
    x->collection = c;
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err filekind_set(t_chooser *x, void *, long ac, atom *av) {
    // Emptied before the value is read, so an empty value ends with no kind and leaves the present
    // list alone.
    x->filekind = S("");
    symbol *k = one_symbol(ac, av);
    if (!k->name[0]) return KIV_ERR_NONE;
    x->filekind = k;
    if (x->collection->name[0]) {
        x->collection = S("");
        object_attr_touch(x, S("collection"));
    }
    if (x->prefixpath) object_attr_setsym(x, S("prefix"), S(""));
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err types_set(t_chooser *x, void *, long ac, atom *av) {
    x->ntypes = 0;
    // Reads at most 64 atoms, the size of types. Atoms that are not symbols are passed over and
    // use no slot.
    for (long i = 0; av && i < ac && i < 64; ++i)
        if (av[i].tag == atomtype_sym && av[i].value.s) x->types[x->ntypes++] = code_of(av[i].value.s->name);
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err types_get(t_chooser *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    // Asks for at least one atom, so that there is memory even for an empty list; the count
    // returned is then still 0.
    if (atom_alloc_array(std::max(1L, x->ntypes), ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    for (long i = 0; i < x->ntypes; ++i) {
        const uint32_t t = x->types[i];
        // Undoes code_of. The filling blanks stay, so a type given with three letters comes back
        // with a blank at its end.
        const char four[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
        atom_setsym(*av + i, S(four));
    }
    *ac = x->ntypes;
    return KIV_ERR_NONE;
}

kiv_err depth_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const long d = long(atom_getlong(av));
    // A negative depth is ignored. A very large one is stored as given, because chooser_scanfolder
    // applies k_maxdepth.
    if (d < 0 || d == x->depth) return KIV_ERR_NONE;
    x->depth = d;
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

// A flag stored as 0 or 1; population follows a change when `autopopulate` is on.
kiv_err populating_flag(t_chooser *x, char *field, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const char on = atom_getlong(av) != 0;
    if (on == *field) return KIV_ERR_NONE;
    *field = on;
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err autopopulate_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const char on = atom_getlong(av) != 0;
    // Only the step from off to on fills the list; sending 1 again does not scan a second time.
    const bool turnedOn = on && !x->autopopulate;
    x->autopopulate = on;
    if (turnedOn) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err showdotfiles_set(t_chooser *x, void *, long ac, atom *av) {
    return populating_flag(x, &x->showdotfiles, ac, av);
}

kiv_err factorycontent_set(t_chooser *x, void *, long ac, atom *av) {
    return populating_flag(x, &x->factorycontent, ac, av);
}

kiv_err filtertext_set(t_chooser *x, void *, long ac, atom *av) {
    symbol *f = one_symbol(ac, av);
    // Equal texts share one symbol, so comparing pointers is enough to see that no new scan is
    // needed.
    if (f == x->filtertext) return KIV_ERR_NONE;
    x->filtertext = f;
    if (x->autopopulate) chooser_populate(x);
    return KIV_ERR_NONE;
}

kiv_err margin_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    x->margin = long(atom_getlong(av));
    chooser_updatefont(x);
    jdataview_redrawcolumn(x->dataview, S("list"));
    return KIV_ERR_NONE;
}

kiv_err headerheight_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    const long h = long(atom_getlong(av));
    // Heights outside 0 to 99 are ignored, and the old one stays.
    if (h < 0 || h > 99) return KIV_ERR_NONE;
    jdataview_setcolumnheaderheight(x->dataview, double(h));
    x->headerheight = h;
    return KIV_ERR_NONE;
}

kiv_err headerlabel_set(t_chooser *x, void *, long ac, atom *av) {
    symbol *label = S("");
    if (ac >= 1 && av && av[0].tag == atomtype_sym && av[0].value.s) label = av[0].value.s;
    if (ac >= 1 && av && av[0].tag == atomtype_obj && av[0].value.o) {
        const char *t = static_cast<const char *>(object_method(av[0].value.o, S("getptr")));
        label = S(t ? t : "");
    }
    if (label == x->headerlabel) return KIV_ERR_NONE;
    x->headerlabel = label;
    jcolumn *col = jdataview_getnamedcolumn(x->dataview, S("list"));
    if (col && jcolumn_getlabel(col) != label) jcolumn_setlabel(col, label);
    return KIV_ERR_NONE;
}

kiv_err enabledrag_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    x->enabledrag = atom_getlong(av) != 0;
    jdataview_setdragenabled(x->dataview, x->enabledrag);
    return KIV_ERR_NONE;
}

kiv_err useselectioncolor_set(t_chooser *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    x->useselectioncolor = atom_getlong(av) != 0;
    // selectioncolor has an effect only while this flag is on, so its attribute is disabled
    // otherwise.
    object_attr_setdisabled(x, S("selectioncolor"), x->useselectioncolor ? 0 : 1);
    jdataview_redrawcolumn(x->dataview, S("list"));
    return KIV_ERR_NONE;
}

// Serves all four colours: attr tells jgraphics_attr_setrgba which field to write.
kiv_err colour_set(t_chooser *x, void *attr, long ac, atom *av) {
    const kiv_err e = jgraphics_attr_setrgba(x, attr, ac, av);
    jdataview_redrawcolumn(x->dataview, S("list"));
    return e;
}

void attr(class_record *c, const char *name, const char *what, const char *type, const char *text) {
    class_attr_addattr_parse(c, S(name), what, S(type), 0, text);
}

// Besides label and category it sets "save" to 1, so each attribute described here is stored with
// the patcher.
void describe(class_record *c, const char *name, const char *label, const char *category, const char *style) {
    class_attr_addattr_format(c, S(name), "label", S("symbol"), 0, "s", S(label));
    class_attr_addattr_format(c, S(name), "category", S("symbol"), 0, "s", S(category));
    attr(c, name, "save", "long", "1");
    if (style) attr(c, name, "style", "symbol", style);
}

}  // namespace

void player_standin_install();

// Returns the previous function so that a caller can put it back; null turns database searching
// off.
ChooserSearch chooser_setsearch(ChooserSearch search) {
    ChooserSearch old = g_search;
    g_search = search;
    return old;
}

void chooser_install() {
    if (g_class) return;
    class_record *c = class_new("chooser", as_method(&chooser_new), as_method(&chooser_free),
                                long(sizeof(t_chooser)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Has the box made from a dictionary, which chooser_new needs: it returns null without one.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_INIT_FONTATTR | JBOX_INIT_TEXTJUSTIFICATION);
    auto gimme = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_gimme, 0); };
    // Marks methods that are called from code with C arguments and cannot be sent as a message
    // from a patch cord.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    auto none = [c](method m, const char *name) { class_addmethod(c, m, name, 0); };
    class_addmethod(c, as_method(&m_int), "int", atomtype_long, 0);
    none(as_method(&m_preset), "preset");
    class_addmethod(c, as_method(&m_float), "float", atomtype_float, 0);
    class_addmethod(c, as_method(&m_set), "set", atomtype_long, 0);
    class_addmethod(c, as_method(&m_sort), "sort", atomtype_long, 0);
    none(as_method(&m_bang), "bang");
    none(as_method(&m_next), "next");
    none(as_method(&m_prev), "prev");
    none(as_method(&m_setnext), "setnext");
    none(as_method(&m_setprev), "setprev");
    none(as_method(&m_clear), "clear");
    none(as_method(&m_count), "count");
    gimme(as_method(&m_anything), "anything");
    gimme(as_method(&m_append), "append");
    gimme(as_method(&m_insert), "insert");
    gimme(as_method(&m_delete), "delete");
    cant(as_method(&m_getvalueof), "getvalueof");
    cant(as_method(&m_setvalueof), "setvalueof");
    cant(as_method(&m_assist), "assist");
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_getcelltext), "getcelltext");
    cant(as_method(&m_selectedrow), "selectedrow");
    cant(as_method(&m_doubleclick), "doubleclick");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    cant(as_method(&m_dataview), "__dataview");
    cant(as_method(&m_getrowcolor), "getrowcolor");
    cant(as_method(&m_paint), "paint");
    cant(as_method(&m_haspaintoverchildren), "haspaintoverchildren");
    cant(as_method(&m_performpaintoverchildren), "performpaintoverchildren");
    cant(as_method(&m_oksize), "oksize");
    cant(as_method(&m_focus), "focusgained");
    cant(as_method(&m_focus), "focuslost");
    cant(as_method(&m_paintitem), "paintitem");
    cant(as_method(&m_click), "click");
    class_addmethod(c, as_method(&m_play), "play", atomtype_long, 0);
    none(as_method(&m_stop), "stop");
    class_addmethod(c, as_method(&m_progress), "progress", atomtype_float, 0);
    cant(as_method(&m_link), "link");
    cant(as_method(&m_patchlineupdate), "patchlineupdate");
    cant(as_method(&m_getrowobject), "getrowobject");
    cant(as_method(&m_mousedown), "mousedown");

    // Each colour is four float64 values found by byte offset, so a name must stand beside the
    // offset of its own field.
    const struct {
        const char *name, *label;
        long offset;
    } colours[] = {{"bgcolor", "Background Color", long(offsetof(t_chooser, bgcolor))},
                   {"stripecolor", "Background Color 2", long(offsetof(t_chooser, stripecolor))},
                   {"textcolor", "Text Color", long(offsetof(t_chooser, textcolor))},
                   {"selectioncolor", "Selection Color", long(offsetof(t_chooser, selectioncolor))}};
    for (const auto &col : colours) {
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        describe(c, col.name, col.label, "Color", "rgba");
        attr(c, col.name, "paint", "long", "1");
    }
    auto offset_attr = [c](const char *name, const char *type, method set, long offset) {
        class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, set, offset));
    };
    offset_attr("useselectioncolor", "char", as_method(&useselectioncolor_set),
                long(offsetof(t_chooser, useselectioncolor)));
    describe(c, "useselectioncolor", "Use Custom Selection Color", "Color", "onoff");
    offset_attr("margin", "long", as_method(&margin_set), long(offsetof(t_chooser, margin)));
    describe(c, "margin", "Text Margin", "Appearance", nullptr);
    offset_attr("headerheight", "long", as_method(&headerheight_set), long(offsetof(t_chooser, headerheight)));
    describe(c, "headerheight", "Header Height", "Appearance", nullptr);
    offset_attr("headerlabel", "symbol", as_method(&headerlabel_set), long(offsetof(t_chooser, headerlabel)));
    describe(c, "headerlabel", "Header Label", "Appearance", "text_onesymbol");
    // No setter is given: the value is written straight to the field, and the "paint" mark below
    // has the box redrawn.
    offset_attr("preview", "char", nullptr, long(offsetof(t_chooser, preview)));
    describe(c, "preview", "Show Preview", "Appearance", "onoff");
    for (const char *name : {"margin", "headerheight", "headerlabel", "preview", "useselectioncolor"})
        attr(c, name, "paint", "long", "1");
    offset_attr("enabledrag", "char", as_method(&enabledrag_set), long(offsetof(t_chooser, enabledrag)));
    describe(c, "enabledrag", "Enable Drag", "Behavior", "onoff");
    attr(c, "enabledrag", "default", "long", "1");
    // Has no offset, because the items live in ChooserState under the lock; the getter and the
    // setter do all the work.
    class_addattr(c, attribute_new("items", S("atom"), 0, as_method(&items_get), as_method(&items_set)));
    describe(c, "items", "Items", "Items", "text_large");
    attr(c, "items", "basic", "long", "1");
    attr(c, "items", "paint", "long", "1");
    class_addattr(c, attr_offset_new("selectedclick", S("char"), 0, nullptr, nullptr,
                                     long(offsetof(t_chooser, selectedclick))));
    describe(c, "selectedclick", "Report Clicks on Selected Items", "Behavior", "onoff");
    class_addattr(c, attr_offset_new("multiselect", S("char"), 0, nullptr, as_method(&multiselect_set),
                                     long(offsetof(t_chooser, multiselect))));
    describe(c, "multiselect", "Multiple Selection", "Behavior", "onoff");
    class_addattr(c, attr_offset_new("prefix_mode", S("long"), 0, nullptr, as_method(&prefix_mode_set),
                                     long(offsetof(t_chooser, prefix_mode))));
    describe(c, "prefix_mode", "Prefix Mode", "Files", "enumindex");
    // The order of the words gives the values 0, 1 and 2 that chooser_output tests.
    attr(c, "prefix_mode", "enumvals", "symbol", "Concatenate Prepend Ignore");
    offset_attr("autopopulate", "char", as_method(&autopopulate_set), long(offsetof(t_chooser, autopopulate)));
    describe(c, "autopopulate", " Auto-Populate", "Files", "onoff");
    class_addattr(c, attr_offset_new("prefix", S("symbol"), 0, nullptr, as_method(&prefix_set),
                                     long(offsetof(t_chooser, prefix))));
    describe(c, "prefix", "Prefix or Folder", "Files", "filefolder");
    offset_attr("collection", "symbol", as_method(&collection_set), long(offsetof(t_chooser, collection)));
    describe(c, "collection", "Collection Name", "Files", "enum");
    class_addattr(c, attribute_new("types", S("atom"), 0, as_method(&types_get), as_method(&types_set)));
    describe(c, "types", "File Types", "Files", "text_large");
    offset_attr("filekind", "symbol", as_method(&filekind_set), long(offsetof(t_chooser, filekind)));
    describe(c, "filekind", "File Kind", "Files", "enum");
    offset_attr("depth", "long", as_method(&depth_set), long(offsetof(t_chooser, depth)));
    describe(c, "depth", "Folder Depth", "Files", nullptr);
    offset_attr("showdotfiles", "char", as_method(&showdotfiles_set), long(offsetof(t_chooser, showdotfiles)));
    describe(c, "showdotfiles", "Show Dot Files", "Files", "onoff");
    offset_attr("factorycontent", "char", as_method(&factorycontent_set),
                long(offsetof(t_chooser, factorycontent)));
    describe(c, "factorycontent", "Include Factory Content", "Files", "onoff");
    offset_attr("filtertext", "symbol", as_method(&filtertext_set), long(offsetof(t_chooser, filtertext)));
    describe(c, "filtertext", "Filter Text", "Files", "text_onesymbol");
    attr(c, "patching_rect", "default", "float64", "0. 0. 100. 100.");
    class_register(S("box"), c);
    g_class = c;

    class_record *d = class_new("chooserdrag", as_method(&chooserdrag_new), as_method(&chooserdrag_free),
                                long(sizeof(t_chooserdrag)), nullptr, atomtype_gimme, 0);
    if (d) {
        class_addmethod(d, as_method(&chooserdrag_getname), "getname", atomtype_cant, 0);
        class_addmethod(d, as_method(&chooserdrag_dropaction), "dropaction", atomtype_cant, 0);
        class_addmethod(d, as_method(&chooserdrag_notify), "notify", atomtype_cant, 0);
        class_addattr(d, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(t_chooserdrag, dragrole))));
        class_register(S("nobox"), d);
        g_dragclass = d;
    }
    // The players a chooser previews with live outside the runtime; until they come, stand-ins.
    player_standin_install();
}

}  // namespace kiv

