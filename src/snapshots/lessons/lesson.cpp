// Lesson files and the catalogue of lessons. See lesson.h.
//
// A lesson is read from its JSON dictionary; the catalogue is every lesson
// found below the "lessons" folders of the application and its packages,
// kept in browser order (unplaced lessons first by title, then by sequence).
// Statuses come from the activity calendar; opening a lesson loads its start
// patcher and shows the lesson window in that window's drawer.
#include "snapshots/lessons/lesson.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <strings.h>

#include "app/preferences.h"
#include "data/data_internal.h"
#include "data/dictionary.h"
#include "data/json.h"
#include "files/packages.h"
#include "kernel/atom_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kernel/string.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jdesktop.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/string.h"
#include "kiv/systhread.h"
#include "patcher/loadbang.h"
#include "kiv/themes.h"
#include "patcher/loading.h"

namespace kiv::lessons {
namespace {

symbol *S(const char *t) { return gensym(t); }
void *valid(void *o) { return o && object_is_valid(o) ? o : nullptr; }

class_record *g_lesson_class = nullptr;
class_record *g_headmaster_class = nullptr;
void *g_headmaster = nullptr;
long g_drawerwidth = 500;
bool g_quittask = false;
constexpr uint32_t kFolderType = 0x666f6c64;  // 'fold'

std::vector<t_lesson *> g_catalogue;
std::map<t_lesson *, jgraphics_surface *> g_covers;
// Topic registry: how many lessons name each topic (each lesson keeps its own
// topics, so that naming and forgetting one costs no set of lessons per topic).
std::map<symbol *, long> g_topics;
dictionary *g_known = nullptr;
// The ids of g_known as texts, so that a scan tells new lessons without making their ids symbols.
std::unordered_set<std::string> g_known_ids;

LessonHooks default_hooks() {
    LessonHooks h{};
    h.calendar_addactivity = [](const char *, const char *, symbol *, symbol *) {};
    h.calendar_findactivity = [](const char *, symbol *, systime_daterecord *, symbol **kind) {
        if (kind) *kind = nullptr;
    };
    h.lessonwindow_new = [](t_lesson *, void *) -> void * { return nullptr; };
    h.lessonwindow_view = [](void *) -> void * { return nullptr; };
    return h;
}
LessonHooks g_hooks = default_hooks();

// Finds a file by name as documents are found: in the collective of the
// current context, else in the current project, else by the general search.
bool find_file(char *name, short *path, uint32_t *type, const uint32_t *types, short count) {
    Services &sv = services();
    if (sv.collectives.xpcoll_locatefromcontext &&
        sv.collectives.xpcoll_locatefromcontext(name, path, type, types, count) == 0)
        return true;
    if (sv.collectives.project_fromcontext)
        if (void *project = sv.collectives.project_fromcontext())
            if (sv.collectives.project_locatefile &&
                sv.collectives.project_locatefile(project, name, path, type, types, count, 0) == 0)
                return true;
    return locatefile_search(name, path, type, types, count, 0) == 0;
}

void notify_status(t_lesson *x) {
    if (g_headmaster) object_notify(g_headmaster, S("lesson_status_changed"), x);
}

// ---- reading ---------------------------------------------------------------------------------------
// The keys a lesson file is read with, made symbols once: a scan reads
// dozens of keys from each of hundreds of files.
struct Keys {
    symbol *metadata, *title, *estimated_time, *description, *level, *intro, *intermediate, *advanced, *sequence,
        *topics, *id, *minwidth, *maxwidth, *files, *start_patcher, *end_patcher, *movie, *coverimage, *html,
        *htmlintro, *steps, *start, *stop, *comment, *number, *name, *empty, *dictionary, *string, *atomarray;
};

const Keys &keys() {
    static const Keys k{S("metadata"),   S("title"),    S("estimated_time"), S("description"),   S("level"),
                        S("intro"),      S("intermediate"), S("advanced"),   S("sequence"),      S("topics"),
                        S("id"),         S("minwidth"), S("maxwidth"),       S("files"),         S("start_patcher"),
                        S("end_patcher"), S("movie"),   S("coverimage"),     S("html"),          S("htmlintro"),
                        S("steps"),      S("start"),    S("stop"),           S("comment"),       S("number"),
                        S("name"),       S(""),         S("dictionary"),     S("string"),        S("atomarray")};
    return k;
}

// A lesson file's dictionaries are read one walk each: the values of the
// keys a lesson takes, as they are stored (nothing in the file's dictionary
// is converted), then read here the way the typed reads would read them.
template <size_t N>
struct Fields {
    atom value[N];
    bool found[N];
    Fields(dictionary *d, symbol *const (&keys)[N]) { dictionary_peekvalues(d, keys, long(N), value, found); }
};

// The class of an object value, or null: the blocks this thread met lately
// answer most without a look-up in the registry of live blocks.
class_record *live_class(const atom &v) {
    if (v.tag != atomtype_obj || !v.value.o) return nullptr;
    if (class_record *c = known_object_class(v.value.o)) return c;
    return atom_live_class(v);
}

// The text of a value as dictionary_getstring gives it ("" for a value that is no text).
const char *text_value(const atom &v) {
    switch (v.tag) {
        case atomtype_sym: return v.value.s && v.value.s->name ? v.value.s->name : "";
        case atomtype_obj: {
            class_record *c = live_class(v);
            if (c && c == string_class() && c->name == keys().string) {
                const char *t = static_cast<string *>(v.value.o)->text;
                return t ? t : "";
            }
            return "";
        }
        case atomtype_semi: return ";";
        case atomtype_comma: return ",";
        case atomtype_dollar: {
            static const char *const dollars[10] = {"$0", "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9"};
            return v.value.l >= 0 && v.value.l <= 9 ? dollars[v.value.l] : dollars[0];
        }
        case atomtype_dollsym: return S((std::string("$") + (v.value.s ? v.value.s->name : "")).c_str())->name;
        default: return "";
    }
}

// A text value as a symbol; the fallback when the key is missing.
symbol *sym_value(bool found, const atom &v, symbol *fallback) {
    if (!found) return fallback;
    if (v.tag == atomtype_sym && v.value.s) return v.value.s;
    return S(text_value(v));
}

// Texts are copied as they are, without making symbols of them; "" when missing.
std::string text_of(bool found, const atom &v) { return found ? text_value(v) : ""; }

// A text kept for a symbol made later: a value that is a symbol already is kept as well.
void set_text(std::string *text, symbol **cached, const atom &v) {
    if (v.tag == atomtype_sym && v.value.s) {
        *text = v.value.s->name ? v.value.s->name : "";
        *cached = v.value.s;
        return;
    }
    *text = text_value(v);
    *cached = nullptr;
}

// A number as dictionary_getlong reads it (a text is read as a number); the
// fallback when the key is missing.
long long_value(bool found, const atom &v, long fallback) {
    if (!found) return fallback;
    if (v.tag == atomtype_long) return long(v.value.l);
    if (v.tag == atomtype_float) return long(atom_float_to_int32(v.value.f));
    const char *text = nullptr;
    if (v.tag == atomtype_sym) {
        text = v.value.s && v.value.s->name ? v.value.s->name : "";
    } else if (v.tag == atomtype_obj) {
        class_record *c = live_class(v);
        if (c && c->name == keys().string) text = text_value(v);
    }
    if (!text) return 0;
    char *end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    if (end == text) {
        post_warning("%s: bad number", text);
        n = 0;
    }
    return long(n);
}

dictionary *dict_value(bool found, const atom &v) {
    if (!found) return nullptr;
    class_record *c = live_class(v);
    return c && c->name == keys().dictionary ? static_cast<dictionary *>(v.value.o) : nullptr;
}

// The atoms of a value: an array's own atoms, else the value itself.
void atoms_value(const atom &v, long *n, const atom **av) {
    class_record *c = live_class(v);
    if (c && c->name == keys().atomarray) {
        atom *a = nullptr;
        long count = 0;
        if (atomarray_getatoms(static_cast<atomarray *>(v.value.o), &count, &a) == KIV_ERR_NONE && a) {
            *n = count;
            *av = a;
            return;
        }
        *n = 0;
        *av = nullptr;
        return;
    }
    *n = 1;
    *av = &v;
}

// A step time: a number of milliseconds, or a text read as "minutes:seconds:hundredths".
double time_value(bool found, const atom &v) {
    if (!found) return 0;
    if (v.tag == atomtype_long) return double(v.value.l);
    if (v.tag == atomtype_float) return v.value.f;
    return lesson_timetext(text_value(v));
}

void add_topic(t_lesson *x, symbol *topic) {
    if (std::find(x->topics->begin(), x->topics->end(), topic) != x->topics->end()) return;
    x->topics->push_back(topic);
    g_topics[topic]++;
}

void forget_topics(t_lesson *x) {
    for (symbol *topic : *x->topics) {
        auto it = g_topics.find(topic);
        if (it != g_topics.end() && --it->second <= 0) g_topics.erase(it);
    }
    x->topics->clear();
}

}  // namespace

// What a lesson holds beside its fields, made in one allocation.
struct LessonParts {
    std::vector<LessonStep> steps;
    std::string description;
    std::vector<symbol *> topics;
    std::string title, id;
    symbol *title_symbol = nullptr, *id_symbol = nullptr;  // made when first asked for
};

namespace {

// ---- the objects ---------------------------------------------------------------------------------
void *lesson_alloc() {
    auto *x = static_cast<t_lesson *>(object_alloc(g_lesson_class));
    if (!x) return nullptr;
    x->parts = new LessonParts();
    x->steps = &x->parts->steps;
    x->description = &x->parts->description;
    x->topics = &x->parts->topics;
    x->sequence = 0;
    const Keys &k = keys();
    x->movie = k.empty;
    x->html = k.empty;
    x->htmlintro = k.empty;
    x->parts->id_symbol = k.empty;
    return x;
}

void lesson_free(t_lesson *x) {
    if (valid(x->patcher)) object_detach_byptr(x, x->patcher);
    forget_topics(x);
    delete x->parts;
    x->parts = nullptr;
    x->steps = nullptr;
    x->description = nullptr;
    x->topics = nullptr;
}

// The open patcher went away: the lesson is closed again.
void *lesson_notify(t_lesson *x, symbol *, symbol *msg, void *sender, void *) {
    if (msg == S("free") && sender && sender == x->patcher) {
        x->patcher = nullptr;
        x->patcherview = nullptr;
        x->lessonwindow = nullptr;
        notify_status(x);
    }
    return nullptr;
}

// ---- catalogue -----------------------------------------------------------------------------------
bool comes_before(t_lesson *a, t_lesson *b) {
    if (a->sequence == -1) {
        if (b->sequence != -1) return true;
        return strcasecmp(a->parts->title.c_str(), b->parts->title.c_str()) < 0;
    }
    return b->sequence != -1 && a->sequence < b->sequence;
}

void load_cover(t_lesson *x) {
    if (!x->coverimage || !*x->coverimage->name) return;
    short cache = 0, prefs = 0;
    short previous = path_getdefault();
    if (preferences_path(nullptr, 1, &prefs) == 0 && preferences_subpath("Cache", prefs, 1, &cache) == 0)
        path_setdefault(cache, 0);
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", x->coverimage->name);
    short path = 0;
    uint32_t type = 0;
    if (find_file(name, &path, &type, nullptr, 0))
        if (jgraphics_surface *s = jgraphics_image_surface_create_from_file(name, path)) g_covers[x] = s;
    path_setdefault(previous, 0);
}

void register_lesson(t_lesson *x) {
    g_catalogue.push_back(x);
    load_cover(x);
    const std::string &id = x->parts->id;
    x->isnew = id.empty() || g_known_ids.find(id) == g_known_ids.end();
}

// The catalogue in browser order; a stable sort keeps the scan's order among
// equals, as sorting after every addition would.
void sort_catalogue() { std::stable_sort(g_catalogue.begin(), g_catalogue.end(), comes_before); }

// One reader reads every file of a scan. The texts a lesson keeps as symbols
// are read as symbols at once, so the parse makes no string object for them
// that the lesson would only turn into a symbol and drop.
jsonreader *scan_reader() {
    const Keys &k = keys();
    static const json_symbol_key symbol_keys[] = {
        {k.metadata, k.topics},  {k.files, k.start_patcher}, {k.files, k.end_patcher}, {k.files, k.movie},
        {k.files, k.coverimage}, {k.files, k.html},          {k.files, k.htmlintro}};
    jsonreader *r = jsonreader_new();
    if (!r) return nullptr;
    jsonreader_set_symbol_keys(r, symbol_keys, int32_t(sizeof symbol_keys / sizeof symbol_keys[0]));
    jsonreader_keep_keys(r, true);  // every lesson file has the same keys
    return r;
}

void scan_folder(jsonreader *reader, short path, int depth) {
    if (depth > 64) return;  // a folder tree that loops through links
    void *it = path_openfolder(path);
    if (!it) return;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type == kFolderType) {
            short sub = 0;
            if (path_getpath(path, name, &sub) == 0) scan_folder(reader, sub, depth + 1);
            continue;
        }
        if (!std::strstr(name, ".kivlesson")) continue;
        dictionary *d = nullptr;
        kiv_err read = reader ? dictionary_read_with(reader, name, path, &d) : dictionary_read(name, path, &d);
        if (read != KIV_ERR_NONE || !d) {
            object_error(nullptr, "lesson %s: can't open", name);
            continue;
        }
        if (t_lesson *x = lesson_new(name, path, 0, d)) register_lesson(x);
    }
    path_closefolder(it);
}

void quit_task(void *) {
    lessons_saveknown();
    lessons_free();
}

void load_known() {
    if (g_known) object_free(g_known);
    g_known = nullptr;
    void *saved = nullptr;
    if (dictionary *prefs = simpleprefs_dictionary())
        if (dictionary_getdictionary(prefs, S("knownlessons"), &saved) == KIV_ERR_NONE && valid(saved))
            g_known = dictionary_clone(static_cast<dictionary *>(saved));
    if (!g_known) g_known = dictionary_new();
    g_known_ids.clear();
    long count = 0;
    symbol **ids = nullptr;
    if (g_known && dictionary_getkeys(g_known, &count, &ids) == KIV_ERR_NONE && ids) {
        for (long i = 0; i < count; ++i)
            if (ids[i] && ids[i]->name) g_known_ids.insert(ids[i]->name);
        dictionary_freekeys(g_known, count, ids);
    }
}

void rescan_task(void *) { lessons_rescan(); }

}  // namespace

LessonHooks &lesson_hooks() { return g_hooks; }
void lesson_hooks_reset() { g_hooks = default_hooks(); }

void lessons_registerclasses() {
    if (g_lesson_class) return;
    g_lesson_class = class_new("lesson", as_method(&lesson_alloc), as_method(&lesson_free), long(sizeof(t_lesson)),
                               nullptr, 0L);
    class_addmethod(g_lesson_class, as_method(&lesson_notify), "notify", atomtype_cant, 0L);
    class_register(S("nobox"), g_lesson_class);
    g_headmaster_class = class_new("headmaster", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0L);
    class_register(S("nobox"), g_headmaster_class);
    g_headmaster = object_alloc(g_headmaster_class);
    if (g_headmaster) object_register(S("nobox"), symbol_unique(), g_headmaster);
    rect work{};
    jmonitor_getdisplayrect(1, 0, &work);
    g_drawerwidth = std::min(long(0.38 * work.width), 500L);
    if (g_drawerwidth <= 0) g_drawerwidth = 500;
}

void *lessons_headmaster() { return g_headmaster; }
long lessons_defaultdrawerwidth() { return g_drawerwidth; }

// "minutes:seconds:hundredths", read as sscanf's "%d:%d:%d" reads it (each
// number may follow spaces and carry a sign; reading stops at the first part
// that does not fit), without the cost of a formatted scan.
double lesson_timetext(const char *text) {
    if (!text) return 0;
    int parts[3] = {0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != ':') break;
            ++p;
        }
        // Plain digits are read here; a sign, a blank or a number too long
        // for nine digits goes to strtol, which reads them all.
        long v = 0;
        const char *q = p;
        while (q - p < 9 && *q >= '0' && *q <= '9') v = v * 10 + (*q++ - '0');
        if (q == p || (*q >= '0' && *q <= '9')) {
            char *end = nullptr;
            v = std::strtol(p, &end, 10);
            q = end;
        }
        if (q == p) {
            if (i == 0) return 0;
            break;
        }
        parts[i] = int(v);
        p = q;
    }
    return parts[0] * 60000.0 + parts[1] * 1000.0 + parts[2] * 10.0;
}

double lesson_timevalue(dictionary *d, symbol *key) {
    atom a;
    if (!d || dictionary_getatom(d, key, &a) != KIV_ERR_NONE) return 0;
    if (a.tag == atomtype_long) return double(a.value.l);
    if (a.tag == atomtype_float) return a.value.f;
    if (a.tag == atomtype_sym && a.value.s) return lesson_timetext(a.value.s->name);
    const char *text = nullptr;
    if (dictionary_getstring(d, key, &text) == KIV_ERR_NONE && text) return lesson_timetext(text);
    return 0;
}

t_lesson *lesson_new(const char *name, short path, long open, dictionary *d) {
    lessons_registerclasses();
    auto *x = static_cast<t_lesson *>(lesson_alloc());
    if (!x) {
        if (d) object_free(d);
        return nullptr;
    }
    x->filename = S(name ? name : "");
    x->path = path;
    // The lesson keeps its own copies of the texts it shows, so the file's
    // dictionary goes as soon as it is read.
    lesson_fromdictionary(x, d);
    if (d) object_free(d);
    if (open) lesson_open(x);
    return x;
}

void lesson_fromdictionary(t_lesson *x, dictionary *d) {
    const Keys &k = keys();
    x->remote = 0;
    symbol *const top[] = {k.metadata, k.files, k.steps};
    Fields<3> root(d, top);
    if (dictionary *meta = dict_value(root.found[0], root.value[0])) {
        enum { title, estimated_time, description, level, sequence, topics, id, minwidth, maxwidth };
        symbol *const names[] = {k.title, k.estimated_time, k.description, k.level,   k.sequence,
                                 k.topics, k.id,            k.minwidth,    k.maxwidth};
        Fields<9> f(meta, names);
        if (f.found[title]) set_text(&x->parts->title, &x->parts->title_symbol, f.value[title]);
        x->estimatedtime = long_value(f.found[estimated_time], f.value[estimated_time], 0);
        *x->description = text_of(f.found[description], f.value[description]);
        if (f.found[level]) {
            // The level is one of three words: compared as text, never made a symbol.
            const atom &v = f.value[level];
            const char *t = v.tag == atomtype_sym && v.value.s ? v.value.s->name : text_value(v);
            if (!std::strcmp(t, k.intro->name)) x->level = 0;
            else if (!std::strcmp(t, k.intermediate->name)) x->level = 1;
            else if (!std::strcmp(t, k.advanced->name)) x->level = 2;
        }
        x->sequence = long_value(f.found[sequence], f.value[sequence], 0);
        if (f.found[topics]) {
            long n = 0;
            const atom *av = nullptr;
            atoms_value(f.value[topics], &n, &av);
            x->topics->reserve(size_t(n));
            for (long i = 0; i < n; ++i) {
                symbol *topic = k.empty;
                if (av[i].tag == atomtype_sym && av[i].value.s) topic = av[i].value.s;
                else if (av[i].tag == atomtype_obj && live_class(av[i]) == string_class())
                    topic = S(text_value(av[i]));
                add_topic(x, topic);
            }
        }
        if (f.found[id]) {
            set_text(&x->parts->id, &x->parts->id_symbol, f.value[id]);
        } else {
            x->parts->id.clear();
            x->parts->id_symbol = k.empty;
        }
        x->minwidth = long_value(f.found[minwidth], f.value[minwidth], 0);
        x->maxwidth = long_value(f.found[maxwidth], f.value[maxwidth], 0);
    }
    if (dictionary *files = dict_value(root.found[1], root.value[1])) {
        enum { start_patcher, end_patcher, movie, coverimage, html, htmlintro };
        symbol *const names[] = {k.start_patcher, k.end_patcher, k.movie, k.coverimage, k.html, k.htmlintro};
        Fields<6> f(files, names);
        x->startpatcher = sym_value(f.found[start_patcher], f.value[start_patcher], nullptr);
        x->endpatcher = sym_value(f.found[end_patcher], f.value[end_patcher], nullptr);
        x->movie = sym_value(f.found[movie], f.value[movie], k.empty);
        x->coverimage = sym_value(f.found[coverimage], f.value[coverimage], nullptr);
        x->html = sym_value(f.found[html], f.value[html], k.empty);
        x->htmlintro = sym_value(f.found[htmlintro], f.value[htmlintro], k.empty);
    }
    x->hasmovie = *x->movie->name != 0;
    x->steps->clear();
    long n = 0;
    const atom *av = nullptr;
    if (d && root.found[2]) atoms_value(root.value[2], &n, &av);
    if (n <= 0) {
        x->stepcount = 0;
        return;
    }
    // Each step's dictionary is read in one walk; a step without a stop ends
    // where the next one starts, so the next step is read before this one is made.
    enum { start, stop, description, comment, number, name };
    symbol *const names[] = {k.start, k.stop, k.description, k.comment, k.number, k.name};
    auto step_dictionary = [&](long i) { return av[i].tag == atomtype_obj ? dict_value(true, av[i]) : nullptr; };
    x->steps->reserve(size_t(n));
    Fields<6> here(step_dictionary(0), names);
    for (long i = 0; i < n; ++i) {
        const Fields<6> &f = here;
        LessonStep step;
        step.start = time_value(f.found[start], f.value[start]);
        Fields<6> next = i + 1 < n ? Fields<6>(step_dictionary(i + 1), names) : Fields<6>(nullptr, names);
        if (f.found[stop])
            step.stop = time_value(true, f.value[stop]);
        else if (i == n - 1)
            step.stop = -1;
        else
            step.stop = time_value(next.found[start], next.value[start]);
        step.description = text_of(f.found[description], f.value[description]);
        step.comment = text_of(f.found[comment], f.value[comment]);
        step.number = long_value(f.found[number], f.value[number], i + 1);
        step.name = x->hasmovie ? k.empty : sym_value(f.found[name], f.value[name], k.empty);
        x->steps->push_back(std::move(step));
        here = next;
    }
    x->stepcount = long(x->steps->size());
}

namespace {

// The name a lesson's activity is recorded and found under: the absolute name
// of its file, or the file's name alone when the file cannot be found.
void lesson_pathname(t_lesson *x, char (&full)[PATH_NAME_MAX]) {
    full[0] = 0;
    if (path_topotentialname(x->path, x->filename->name, full, 1) != 0)
        std::snprintf(full, sizeof full, "%s", x->filename->name);
}

}  // namespace

long lesson_getstatus(t_lesson *x, systime_daterecord *date, long *status) {
    if (!status) return 0;
    *status = 0;
    if (!x) return 0;
    if (valid(x->patcher)) {
        *status = 3;
        return 0;
    }
    if (x->remote) {
        *status = x->downloading ? 5 : 4;
        return 0;
    }
    // The calendar knows a lesson by its file name, wherever the file is.
    symbol *kind = S("completed_lesson");
    systime_daterecord found{};
    g_hooks.calendar_findactivity(x->filename ? x->filename->name : "", S("lesson"), &found, &kind);
    if (!kind) return 0;
    *status = kind == S("completed_lesson") ? 2 : 1;
    if (date) *date = found;
    return 1;
}

const char *lesson_statustext(long status) {
    static const char *const texts[] = {"Not Started", "Started", "Completed", "In Progress", "Not Downloaded",
                                        "Downloading"};
    if (status < 0 || status > 5) return "";
    return str_tr(texts[status]);
}

void lesson_statuscolor(long status, jrgba *color) {
    static const char *const names[] = {"lesson_todo",   "lesson_step_circle", "calendar_success",
                                        "lesson_inprogress", "lesson_remote", "lesson_downloading"};
    const char *name = status >= 0 && status <= 5 ? names[status] : names[0];
    double on[4] = {0, 0, 0, 1};
    if (color) {
        if (jcolor_getcolor(S(name), on, nullptr) != 0) on[0] = on[1] = on[2] = 0.5, on[3] = 1;
        *color = jrgba{on[0], on[1], on[2], on[3]};
    }
}

void lesson_markprogress(t_lesson *x, long completed) {
    if (!x) return;
    char full[PATH_NAME_MAX];
    lesson_pathname(x, full);
    g_hooks.calendar_addactivity(full, lesson_titletext(x), S("lesson"), S(completed ? "completed_lesson" : "lesson"));
    notify_status(x);
}

void lesson_drawerlayout(double workwidth, double viewwidth, long minwidth, long maxwidth, long defaultwidth,
                         double *newviewwidth, long *drawerwidth) {
    double room = double(long(workwidth - viewwidth));
    long width = defaultwidth;
    double view = viewwidth;
    if (minwidth != 0 && room < minwidth) {
        view = viewwidth - (minwidth - room);
        width = minwidth;
    }
    if (maxwidth != 0 && room > maxwidth) width = maxwidth;
    if (newviewwidth) *newviewwidth = view;
    if (drawerwidth) *drawerwidth = width;
}

namespace {

void open_patcher(t_lesson *x) {
    if (!x->startpatcher || !*x->startpatcher->name) return;
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", x->startpatcher->name);
    path_normalize_nfc(name);
    short path = 0;
    uint32_t type = 0;
    static const uint32_t patchers[] = {0x4a534f4e /* JSON */, 0x54455854 /* TEXT */, 0x6b697662 /* kivb */};
    if (!find_file(name, &path, &type, patchers, 3)) {
        object_error(nullptr, "%s: can't find file", name);
        return;
    }
    // The patcher's own #1 ... #9 keep their text.
    atom marks[10];
    crosshatch(marks);
    void *p = fileload_withargs(name, path, type, 9, marks + 1);
    if (!valid(p)) return;
    object_method(p, S("filename"), "");
    char title[KIV_SPRINTF_TR_MAX];
    std::snprintf(title, sizeof title, "%s %s", str_tr("lesson"), lesson_titletext(x));
    object_attr_setsym(p, S("name"), S(title));
    object_attr_setlong(p, S("dirty"), 0);
    object_attr_setlong(p, S("locked"), 0);
    rect work{};
    jmonitor_getdisplayrect(1, 0, &work);
    double defrect[4] = {0, 0, work.width - 64, work.height - 64};
    object_attr_setdouble_array(p, S("defrect"), 4, defrect);
    object_method(p, S("includetoolbaritem"), S("audiomute"));
    object_method(p, S("vis"));
    if (void *view = valid(jpatcher_get_firstview(p))) {
        x->lessonwindow = g_hooks.lessonwindow_new(x, view);
        double r[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(view, S("rect"), 4, r);
        double width = r[2];
        long drawer = g_drawerwidth;
        lesson_drawerlayout(work.width, r[2], x->minwidth, x->maxwidth, g_drawerwidth, &width, &drawer);
        if (width != r[2]) {
            double nr[4] = {r[0], r[1], width, r[3]};
            object_attr_setdouble_array(view, S("rect"), 4, nr);
        }
        object_attr_setlong(view, S("drawerwidth"), drawer);
        if (void *panel = x->lessonwindow ? g_hooks.lessonwindow_view(x->lessonwindow) : nullptr)
            object_method(view, S("opendrawerwithpatcherview"), panel);
        x->patcherview = view;
    }
    object_attach_byptr_register(x, p, S("nobox"));
    x->patcher = p;
}

}  // namespace

void lesson_open(t_lesson *x) {
    if (!x) return;
    if (valid(x->patcher)) {
        object_method(x->patcher, S("vis"));
        return;
    }
    lesson_markprogress(x, 0);
    open_patcher(x);
    if (x->patcher) notify_status(x);
}

bool lesson_hastopic(t_lesson *x, symbol *topic) {
    // A lesson freed meanwhile names no topic.
    if (!valid(x) || !g_lesson_class || object_classname(x) != g_lesson_class->name || !x->topics) return false;
    return std::find(x->topics->begin(), x->topics->end(), topic) != x->topics->end();
}

symbol *lesson_title(t_lesson *x) {
    if (!x || !x->parts) return keys().empty;
    if (!x->parts->title_symbol) x->parts->title_symbol = S(x->parts->title.c_str());
    return x->parts->title_symbol;
}

symbol *lesson_id(t_lesson *x) {
    if (!x || !x->parts) return keys().empty;
    if (!x->parts->id_symbol) x->parts->id_symbol = S(x->parts->id.c_str());
    return x->parts->id_symbol;
}

const char *lesson_titletext(t_lesson *x) { return x && x->parts ? x->parts->title.c_str() : ""; }

std::vector<symbol *> lessons_topics() {
    std::vector<symbol *> out;
    for (auto &entry : g_topics)
        if (entry.second > 0) out.push_back(entry.first);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

void lesson_openbyname(symbol *name) {
    if (!name || !*name->name) return;
    char file[PATH_NAME_MAX];
    std::snprintf(file, sizeof file, "%s", name->name);
    path_normalize_nfc(file);
    short path = 0;
    uint32_t type = 0;
    if (!find_file(file, &path, &type, nullptr, 0)) return;
    dictionary *d = nullptr;
    if (dictionary_read(file, path, &d) != KIV_ERR_NONE || !d) {
        object_error(nullptr, "lesson %s: can't open", file);
        return;
    }
    lesson_new(file, path, 1, d);
}

void lessons_scan() {
    lessons_registerclasses();
    load_known();
    if (!g_quittask) {
        quittask_install(as_method(&quit_task), nullptr);
        g_quittask = true;
    }
    linklist *folders = packages_createsubpathlist("lessons", 1);
    if (!folders) return;
    jsonreader *reader = scan_reader();
    long n = linklist_getsize(folders);
    for (long i = 0; i < n; ++i) {
        short path = short(reinterpret_cast<intptr_t>(linklist_getindex(folders, i)));
        if (path) scan_folder(reader, path, 0);
    }
    if (reader) object_free(reader);
    object_free(folders);
    sort_catalogue();
}

void lessons_free() {
    for (auto &cover : g_covers) jgraphics_surface_destroy(cover.second);
    g_covers.clear();
    std::vector<t_lesson *> old;
    old.swap(g_catalogue);
    for (t_lesson *x : old) object_free(x);
}

void lessons_rescan() {
    lessons_free();
    // No freed lesson may stay reachable through its topics.
    g_topics.clear();
    lessons_scan();
    notify_status(nullptr);
}

void lessons_rescan_deferred() {
    if (systhread_ismainthread()) {
        lessons_rescan();
        return;
    }
    defer_low(nullptr, as_method(&rescan_task), nullptr, 0, nullptr);
}

const std::vector<t_lesson *> &lessons_catalogue() { return g_catalogue; }

jgraphics_surface *lessons_coverimage(t_lesson *x) {
    auto it = g_covers.find(x);
    return it == g_covers.end() ? nullptr : it->second;
}

void lessons_saveknown() {
    if (!g_known) g_known = dictionary_new();
    for (t_lesson *x : g_catalogue)
        if (!x->parts->id.empty()) dictionary_appendlong(g_known, lesson_id(x), 1);
    dictionary *prefs = simpleprefs_dictionary();
    if (!prefs) return;
    dictionary_appenddictionary(prefs, S("knownlessons"), dictionary_clone(g_known));
    short path = 0;
    if (preferences_path(nullptr, 1, &path) == 0) dictionary_write(prefs, "kivsimplepreferences.json", path);
}

}  // namespace kiv::lessons
