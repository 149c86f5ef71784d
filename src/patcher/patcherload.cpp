// Loading patchers from JSON (by file, from text, from a parsed dictionary,
// with the load cache that parses each file once per outermost or bulk
// load), saving a patcher to a file, the patcher's notifications to its
// views (main thread only), obtrusive errors, box listeners and untitled
// patchers. All loading and saving runs on the main thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "kernel/blockpool.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/snapshots.h"
#include "data/data_internal.h"
#include "data/json.h"
#include "kiv/searchpath.h"
#include "app/preferences.h"
#include "files/search_internal.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "os/os.h"
#include "boxes/undo.h"
#include "patcher/loadbang.h"
#include "patcher/loading.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "patcher/patchertabs.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

hashtab *g_cache = nullptr;
bool g_bulk = false;
long g_loaddepth = 0;
long g_untitled = 1;

symbol *S(const char *name) { return gensym(name); }

symbol *cache_key(const char *name, short path) {
    char buf[PATH_NAME_MAX + 16];
    std::snprintf(buf, sizeof buf, "%s+%d", name ? name : "", int(path));
    return gensym(buf);
}

void free_cache() {
    if (g_cache) object_free(g_cache);
    g_cache = nullptr;
}

// A box's id and class and a cord's two ends are made symbols as the boxes
// and cords are made: read as symbols at once, the parsed file keeps no string
// object (an object and its text block) for each of them.
void set_symbol_keys(jsonreader *r) {
    static const json_symbol_key symbol_keys[] = {
        {S("box"), S("id")}, {S("box"), S("kivclass")}, {S("patchline"), S("source")},
        {S("patchline"), S("destination")}};
    jsonreader_set_symbol_keys(r, symbol_keys, int32_t(sizeof symbol_keys / sizeof symbol_keys[0]));
}

// A file's whole text in pages of its own, with a terminating zero: the pages
// before a point can be given back to the system once nothing reads them.
class FileText {
public:
    FileText() = default;
    FileText(const FileText &) = delete;
    FileText &operator=(const FileText &) = delete;
    ~FileText() { clear(); }

    bool allocate(size_t length) {
        clear();
        const size_t page = page_size();
        size_t mapped = (length + 1 + page - 1) / page * page;
        void *m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        base_ = static_cast<char *>(m);
        mapped_ = mapped;
        length_ = length;
        return true;
    }
    void clear() {
        if (base_) munmap(base_, mapped_);
        base_ = nullptr;
        mapped_ = length_ = 0;
    }
    char *data() const { return base_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    void truncate(size_t length) {
        if (length < length_) length_ = length;
        if (base_) base_[length_] = 0;
    }
    // Gives back the whole pages inside [from, to) (they read as zeros
    // afterwards). Answers the page boundary the pages given back reach.
    size_t release(size_t from, size_t to) {
        const size_t page = page_size();
        from = (from + page - 1) / page * page;
        to = std::min(to / page * page, mapped_);
        if (!base_ || from >= to) return from;
        madvise(base_ + from, to - from, MADV_DONTNEED);
        return to;
    }

private:
    static size_t page_size() {
        static const size_t page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
        return page;
    }
    char *base_ = nullptr;
    size_t mapped_ = 0;
    size_t length_ = 0;
};

// The box and cord entries of a file's top patcher, left as text while the
// file is parsed (the parse sees each whole and checks it as usual, then it
// goes at once), read again one at a time as the boxes and cords are made.
// The file's own document thus never holds every entry at once beside the
// boxes being made, and the text before the entries still to come goes too.
// Entries that would not read the same alone stay in their arrays; the
// others' places in the arrays are kept here.
class FileEntries final : public DeferredEntries {
public:
    explicit FileEntries(FileText *text) : text_(text) {}
    FileEntries(const FileEntries &) = delete;
    FileEntries &operator=(const FileEntries &) = delete;
    ~FileEntries() override {
        for (Array *a : {&boxes_, &lines_})
            if (a->slot.tag == atomtype_obj && a->slot.value.o) object_free(a->slot.value.o);
        if (reader_) object_free(reader_);
    }

    // The reader's hook: an entry that reads the same alone is left as text.
    static bool hook(void *owner, symbol *key, int32_t, atom *element, int64_t from, int64_t to, bool standalone) {
        auto *self = static_cast<FileEntries *>(owner);
        const bool lines = key == posym().lines;
        Array &array = self->array(lines);
        if (self->unusual_ || !self->follows(array, from)) {
            self->unusual_ = true;
            return false;
        }
        array.last_end = to;
        if (array.spans.empty() && array.base == 0) array.first = array.released = from;
        if (!standalone || element->tag != atomtype_obj || !element->value.o) {
            array.spans.push_back(Span{kKept, array.kept++});
            if (!lines) array.ids.push_back(nullptr);
            return false;
        }
        if (!lines) {
            symbol *id = nullptr;
            void *box = nullptr;
            auto *d = static_cast<dictionary *>(element->value.o);
            if (dictionary_getdictionary(d, posym().box, &box) != KIV_ERR_NONE || !box ||
                dictionary_getsym(static_cast<dictionary *>(box), psym().id, &id) != KIV_ERR_NONE)
                id = nullptr;
            array.ids.push_back(id);
        }
        array.end = to + 1;
        array.spans.push_back(Span{int32_t(from), int32_t(to - from + 1)});
        object_free(element->value.o);
        return true;
    }

    // After a parse: false when the file's top patcher may hold another array
    // under a watched key than the one whose entries were kept here (a key
    // repeated after it, or a "patcher" repeated at the top), or the entries
    // stood among values of other kinds. The file is then read whole.
    bool usable() const {
        if (unusual_) return false;
        int64_t after = std::min(boxes_.watched() ? boxes_.last_end : INT64_MAX,
                                 lines_.watched() ? lines_.last_end : INT64_MAX);
        return after == INT64_MAX || !key_repeated(after + 1);
    }

    dictionary *contents() const { return contents_; }
    void set_contents(dictionary *d) { contents_ = d; }

    long count(bool lines, long array_count) const override {
        const Array &a = lines ? lines_ : boxes_;
        return a.watched() ? long(a.base + a.spans.size()) : array_count;
    }

    bool deferred(bool lines, long index) const override {
        const Span *s = span(lines ? lines_ : boxes_, index);
        return s && s->from >= 0;
    }

    symbol *box_id(long index) const override {
        return deferred(false, index) ? boxes_.ids[size_t(index) - boxes_.base] : nullptr;
    }

    atom *peek(bool lines, long index, atom *av, long ac) override {
        const Array &a = lines ? lines_ : boxes_;
        if (!a.watched()) return index >= 0 && index < ac ? &av[index] : nullptr;
        const Span *s = span(a, index);
        return s && s->from == kKept && s->length < ac ? &av[s->length] : nullptr;
    }

    atom *entry(bool lines, long index, atom *av, long ac) override {
        Array &a = array(lines);
        if (!a.watched()) return index >= 0 && index < ac ? &av[index] : nullptr;
        gone_.tag = atomtype_long;
        gone_.value.l = 0;
        Span *s = span(a, index);
        if (!s) return &gone_;  // read and made already
        atom *result = &gone_;
        if (s->from == kKept) {
            result = s->length < ac ? &av[s->length] : &gone_;
        } else if (s->from == kRead) {
            if (a.slot_index == index) result = &a.slot;
        } else {
            // The slot's earlier entry was read for an index the loops have
            // passed: nothing reads it again (it made no box or cord).
            if (a.slot.tag == atomtype_obj && a.slot.value.o) object_free(a.slot.value.o);
            a.slot.tag = atomtype_long;
            a.slot.value.l = 0;
            a.slot_index = index;
            if (read_span(*s, &a.slot)) result = &a.slot;
            s->from = kRead;
        }
        forget_before(a, index);
        return result;
    }

private:
    static constexpr int32_t kKept = -2;  // in its array (length: its place there)
    static constexpr int32_t kRead = -1;  // read already
    struct Span {
        int32_t from;
        int32_t length;
    };
    struct Array {
        // By index in the file's array from base on (deques: no copy as they
        // grow, and the entries done with at the front go).
        std::deque<Span> spans;
        std::deque<symbol *> ids;  // box ids ("boxes" only)
        size_t base = 0;
        int32_t kept = 0;           // entries left in the parsed array
        int64_t last_end = -1;      // the closing brace of its last entry
        int64_t first = INT64_MAX;  // where its first entry begins
        int64_t end = 0;            // just past its last entry left as text
        int64_t released = 0;       // its text is given back up to here (a page boundary)
        atom slot{};                // the entry read last
        long slot_index = -1;
        bool watched() const { return base > 0 || !spans.empty(); }
    };
    Array &array(bool lines) { return lines ? lines_ : boxes_; }

    static Span *span(Array &a, long index) {
        return index >= 0 && size_t(index) >= a.base && size_t(index) - a.base < a.spans.size()
                   ? &a.spans[size_t(index) - a.base]
                   : nullptr;
    }
    static const Span *span(const Array &a, long index) { return span(const_cast<Array &>(a), index); }

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // True when the entry at from is the first of an array that had none yet,
    // or the next element after this array's last one (only blanks and one
    // comma between).
    bool follows(const Array &a, int64_t from) const {
        const char *t = text_->data();
        int64_t i = from - 1;
        while (i >= 0 && blank(t[i])) i--;
        if (i < 0) return false;
        if (t[i] == '[') return !a.watched();
        if (t[i] != ',' || !a.watched()) return false;
        i--;
        while (i >= 0 && blank(t[i])) i--;
        return i == a.last_end;
    }

    // Scans the text from `from` (inside the first watched array to end) to
    // the end of the top value for a watched key inside the top patcher after
    // the end of that key's watched array, or a "patcher" key at the top: the
    // later value would replace the one whose entries were kept here. Keys
    // with escapes are taken as such keys.
    bool key_repeated(int64_t from) const {
        const char *t = text_->data();
        const int64_t n = int64_t(text_->size());
        int depth = 3;  // the top dictionary, its "patcher" dictionary, the array
        for (int64_t i = from; i < n && depth > 0; i++) {
            const char c = t[i];
            if (c == '{' || c == '[') {
                depth++;
            } else if (c == '}' || c == ']') {
                depth--;
            } else if (c == '"') {
                const int64_t start = ++i;
                bool escaped = false;
                while (i < n && t[i] != '"') {
                    if (t[i] == '\\') {
                        escaped = true;
                        i++;
                    }
                    i++;
                }
                if (i >= n) return true;
                if (depth != 1 && depth != 2) continue;
                int64_t j = i + 1;
                while (j < n && blank(t[j])) j++;
                if (j >= n || t[j] != ':') continue;
                const std::string_view key(t + start, size_t(i - start));
                if (escaped) return true;
                if (depth == 1 ? key == "patcher"
                               : (key == "boxes" && boxes_.watched() && start > boxes_.last_end) ||
                                     (key == "lines" && lines_.watched() && start > lines_.last_end))
                    return true;
            } else if (c == 0) {
                break;
            }
        }
        return false;
    }

    bool read_span(const Span &s, atom *out) {
        if (!reader_) {
            reader_ = jsonreader_new();
            if (!reader_) return false;
            set_symbol_keys(reader_);
            jsonreader_keep_keys(reader_, true);
        }
        atom result;
        result.tag = atomtype_nothing;
        result.value.l = 0;
        kiv_err e;
        {
            blockpool_lifetime_scope short_lived(true);
            e = jsonreader_parse(reader_, text_->data() + s.from, long(s.length), &result);
        }
        if (e != KIV_ERR_NONE || result.tag != atomtype_obj || !result.value.o) {
            // The same bytes parsed a moment ago: only memory running out gets here.
            if (e == KIV_ERR_NONE && result.tag == atomtype_obj && result.value.o) object_free(result.value.o);
            return false;
        }
        *out = result;
        return true;
    }

    // The entries before index are done with (the loops go through each
    // array in order; the last pass over the cords finds them made): their
    // places go, and the text before the first entry still to be read.
    void forget_before(Array &a, long index) {
        while (!a.spans.empty() && long(a.base) < index && a.spans.front().from < 0) {
            a.spans.pop_front();
            if (!a.ids.empty()) a.ids.pop_front();
            a.base++;
        }
        // (Entries kept in the array are rare: the first entry still to be
        // read is at most a few places on.)
        int64_t to = a.end;
        for (const Span &s : a.spans) {
            if (s.from >= 0) {
                to = s.from;
                break;
            }
        }
        if (!prefix_released_) {
            prefix_released_ = true;
            text_->release(0, size_t(std::min(boxes_.first, lines_.first)));
        }
        if (to > a.released) a.released = int64_t(text_->release(size_t(a.released), size_t(to)));
    }

    FileText *text_;
    jsonreader *reader_ = nullptr;
    dictionary *contents_ = nullptr;
    Array boxes_, lines_;
    atom gone_{};
    bool prefix_released_ = false;
    bool unusual_ = false;
};

thread_local FileEntries *t_deferred = nullptr;
}
namespace {

// The value a patcher file's text reads as, or null after posting why it does
// not read. With entries, the top patcher's box and cord entries are left as
// text in it (see FileEntries).
void *parse_file(const char *name, const char *text, long length, FileEntries *entries = nullptr) {
    if (!text || length <= 0) return nullptr;
    jsonreader *r = jsonreader_new();
    if (!r) return nullptr;
    set_symbol_keys(r);
    static symbol *const watched[] = {posym().boxes, posym().lines};
    if (entries) jsonreader_set_element_hook(r, posym().patcher, watched, 2, &FileEntries::hook, entries);
    atom result;
    result.tag = atomtype_nothing;
    result.value.l = 0;
    void *parsed = nullptr;
    // The parsed file goes once its patcher is made (entry by entry as its
    // boxes and cords are made): its blocks take pages of their own, which
    // then empty out whole for the patcher's boxes to use.
    kiv_err read;
    {
        blockpool_lifetime_scope short_lived(true);
        read = jsonreader_parse(r, text, length, &result);
    }
    if (read != KIV_ERR_NONE) {
        char message[JSONREADER_ERRORSTRING_SIZE] = {};
        jsonreader_errorstring(r, text, message);
        message[sizeof message - 1] = 0;
        error("error parsing patcher file %s", name ? name : "");
        error("%s", message);
    } else if (result.tag == atomtype_obj && result.value.o) {
        parsed = result.value.o;
    }
    if (entries) jsonreader_set_element_hook(r, nullptr, nullptr, 0, nullptr, nullptr);
    object_free(r);
    return parsed;
}

// True when the first 256 bytes of the file hold "patcher" in double quotes.
bool sniff(const char *name, short path) {
    sysfile *f = nullptr;
    if (services().files.path_opensysfile(name, path, &f, 1) != 0 || !f) return false;
    char buf[257] = {};
    int64_t count = 256;
    kiv_err e = sysfile_read(f, &count, buf);
    sysfile_close(f);
    if (e != KIV_ERR_NONE && count <= 0) return false;
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    static const char word[] = "\"patcher\"";
    const size_t wl = sizeof word - 1;
    for (int64_t i = 0; i + int64_t(wl) <= count; i++)
        if (std::memcmp(buf + i, word, wl) == 0) return true;
    return false;
}

// The whole file as text with a terminating zero; the length excludes it.
kiv_err read_text(const char *name, short path, FileText *out) {
    sysfile *f = nullptr;
    short opened = services().files.path_opensysfile(name, path, &f, 1);
    if (opened || !f) return opened ? kiv_err(opened) : kiv_err(KIV_ERR_GENERIC);
    int64_t length = 0;
    kiv_err e = sysfile_geteof(f, &length);
    if (e == KIV_ERR_NONE && length > 0) {
        if (uint64_t(length) > uint64_t(0x7FFFFFFF)) {
            sysfile_close(f);
            out->clear();
            return kiv_err(-2);  // too big
        }
        if (!out->allocate(size_t(length))) {
            sysfile_close(f);
            return KIV_ERR_GENERIC;
        }
        int64_t count = length;
        e = sysfile_read(f, &count, out->data());
        if (e == KIV_ERR_NONE && count != length) out->truncate(size_t(count > 0 ? count : 0));
    }
    sysfile_close(f);
    return e;
}

// ---- views -----------------------------------------------------------------------------

void notify_now(jpatcher *p, symbol *msg) {
    if (!p->views) return;
    atom a[2];
    atom_setsym(&a[0], msg);
    atom_setobj(&a[1], p);
    long n = linklist_getsize(p->views);
    for (long i = 0; i < n; i++) {
        void *v = linklist_getindex(p->views, i);
        if (v && object_is_valid(v)) object_method_typed(v, psym().patchernotify, 2, a, nullptr);
    }
}

void notify_deferred(void *target, symbol *msg, short, atom *) {
    // The patcher may have gone since the call was queued.
    if (jpatcher *p = as_patcher(target)) jpatcher_patchernotify(p, msg);
}

// The nearest visible view of p or its ancestors, or null.
void *visible_view(jpatcher *p) {
    for (long guard = 0; p && guard < 10000; guard++) {
        long n = p->views ? linklist_getsize(p->views) : 0;
        for (long i = 0; i < n; i++) {
            void *v = linklist_getindex(p->views, i);
            if (v && object_is_valid(v) && object_attr_getlong(v, psym().visible)) return v;
        }
        jpatcher *up = as_patcher(jpatcher_get_parentpatcher(p));
        if (up == p) break;
        p = up;
    }
    return nullptr;
}

void obtrusive_seam(void *patcher, void *obj, const char *text) {
    jpatcher_error_obtrusive_internal(patcher, obj, text, nullptr, 0, nullptr, nullptr, nullptr);
}

// ---- writing -------------------------------------------------------------------------

// The patcher's file as JSON text; false when it could not be made whole.
bool patcher_json(jpatcher *p, std::string *out) {
    dictionary *d = dictionary_new();
    if (!d) return false;
    bool ok = jpatcher_appendtodictionary(p, d) == 0;
    jsonwriter *w = ok ? jsonwriter_new() : nullptr;
    if (w) {
        ok = jsonwriter_writedictionary(w, d) == KIV_ERR_NONE && !w->failed && !w->too_deep;
        sysmem_handle *h = nullptr;
        if (ok && jsonwriter_getoutput(w, &h) == KIV_ERR_NONE && h && h->data) {
            int64_t len = h->length > 0 ? h->length - 1 : 0;
            out->assign(h->data, size_t(strnlen(h->data, size_t(len))));
        } else {
            ok = false;
        }
        object_free(w);
    } else {
        ok = false;
    }
    object_free(d);
    return ok;
}

}  // namespace

bool patcher_filetext(void *patcher, std::string *out) {
    jpatcher *p = as_patcher(patcher);
    return p && out && patcher_json(p, out);
}

void patcher_views_notify(jpatcher *p, symbol *msg) { jpatcher_patchernotify(p, msg); }

void patcher_load_install() { services().patcher.jpatcher_error_obtrusive_internal = &obtrusive_seam; }

DeferredEntries *patcher_deferred_entries() { return t_deferred; }

long patcher_file_box_count(dictionary *d, long array_count) {
    return t_deferred && d && t_deferred->contents() == d ? t_deferred->count(false, array_count) : array_count;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// ---- loading ---------------------------------------------------------------------------

KIV_API long patcher_loaddepth(void) { return g_loaddepth; }

// 1 when the first 256 bytes of the file hold "patcher" in double quotes.
KIV_API long loader_sniffjsonpatcher(const char *name, short path) { return name && sniff(name, path) ? 1 : 0; }

// 1 while a load cache exists (an outermost or bulk load is under way).
KIV_API long jpatcher_loadcache_exists(void) { return g_cache ? 1 : 0; }

KIV_API void jpatcher_bulk_load_begin(void) {
    if (g_cache) return;
    g_cache = hashtab_new(0);
    g_bulk = g_cache != nullptr;
}

KIV_API void jpatcher_bulk_load_end(void) {
    if (!g_bulk || !g_cache) return;
    free_cache();
    g_bulk = false;
}

KIV_API void *jpatcher_load_fromdictionary_namespace(const char *name, short path, dictionary *d, short argc,
                                                     atom *argv, symbol *ns) {
    if (!d) return nullptr;
    const PatcherObjectSymbols &s = posym();
    void *pv = nullptr;
    if (dictionary_getdictionary(d, s.patcher, &pv) != KIV_ERR_NONE || !pv) {
        error("patcher file %s missing patcher!", name ? name : "");
        return nullptr;
    }
    auto *pd = static_cast<dictionary *>(pv);
    dictionary_deleteentry(pd, s.arguments);
    if (argc > 0 && argv) dictionary_appendatoms(pd, s.arguments, argc, argv);
    if (name && path != 0) {
        dictionary_deleteentry(pd, s.filename);
        dictionary_deleteentry(pd, s.vol);
        dictionary_appendsym(pd, s.filename, gensym(name));
        dictionary_appendlong(pd, s.vol, path);
    }
    if (!ns || !ns->name[0]) ns = s.box;
    dictionary_deleteentry(pd, s.classnamespace);
    dictionary_appendsym(pd, s.classnamespace, ns);
    atom a;
    atom_setobj(&a, pd);
    return object_new_typed(s.nobox, s.jpatcher, 1, &a);
}

KIV_API void *jpatcher_load_fromdictionary(const char *name, short path, dictionary *d, short argc, atom *argv) {
    return jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, posym().box);
}

// Makes the patcher a parsed file describes and keeps the parsed file in the
// load cache when one is open (else frees it). When nothing will read the
// parsed file again (no cache keeps it, or the cache goes right after, as
// cache_goes says), its entries go as the boxes and cords are made.
static void *make_from_parsed(const char *name, short path, void *parsed, short argc, atom *argv, symbol *ns,
                              bool cache_goes, FileEntries *deferred = nullptr) {
    if (object_classname(parsed) != posym().dictionary) {
        object_free(parsed);
        return nullptr;
    }
    auto *d = static_cast<dictionary *>(parsed);
    symbol *key = name ? cache_key(name, path) : nullptr;
    void *held = nullptr;
    bool kept = g_cache && key && hashtab_lookup(g_cache, key, &held) != KIV_ERR_NONE;
    void *contents = nullptr;
    if ((!kept || cache_goes) && dictionary_getdictionary(d, posym().patcher, &contents) != KIV_ERR_NONE)
        contents = nullptr;  // a "patcher" entry that holds no dictionary
    dictionary *before = patcher_set_disposable_contents(static_cast<dictionary *>(contents));
    // Entries left as text are read only from the disposable contents.
    FileEntries *deferred_before = t_deferred;
    t_deferred = contents ? deferred : nullptr;
    if (t_deferred) t_deferred->set_contents(static_cast<dictionary *>(contents));
    void *patcher = jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, ns);
    t_deferred = deferred_before;
    patcher_set_disposable_contents(before);
    held = nullptr;
    if (g_cache && key && hashtab_lookup(g_cache, key, &held) != KIV_ERR_NONE)
        hashtab_storeflags(g_cache, key, d, 0);
    else
        object_free(d);
    return patcher;
}

KIV_API void *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text, long length,
                                                 short argc, atom *argv, symbol *ns) {
    void *parsed = parse_file(name, text, length);
    return parsed ? make_from_parsed(name, path, parsed, argc, argv, ns, false) : nullptr;
}

KIV_API void *jpatcher_load_frombuffer(const char *name, short path, const char *text, long length, short argc,
                                       atom *argv) {
    if (text && length != 0)
        return jpatcher_load_frombuffer_namespace(name, path, text, length, argc, argv, posym().box);
    return object_new_typed(posym().nobox, posym().jpatcher, 0, nullptr);
}

KIV_API void *jpatcher_load_namespace(const char *name, short path, short argc, atom *argv, symbol *ns) {
    if (!name || !sniff(name, path)) return nullptr;
    g_loaddepth++;
    symbol *key = cache_key(name, path);
    if (g_cache) {
        void *cached = nullptr;
        if (hashtab_lookup(g_cache, key, &cached) == KIV_ERR_NONE && cached) {
            void *p = jpatcher_load_fromdictionary_namespace(name, path, static_cast<dictionary *>(cached), argc,
                                                             argv, ns);
            g_loaddepth--;
            return p;
        }
    }
    bool owns = false;
    if (!g_cache) {
        g_cache = hashtab_new(0);
        owns = g_cache != nullptr;
    }
    void *p = nullptr;
    FileText text;
    kiv_err e = read_text(name, path, &text);
    if (e == kiv_err(-2)) {
        error("jpatcher_load_namespace: patcher [%s] is too big!", name);
    } else if (e != KIV_ERR_NONE) {
        error("can't load patcher: error %d opening %s", int(e), name);
    } else if (!text.empty()) {
        // When nothing keeps the parsed file after this patcher is made, its
        // box and cord entries stay text until their boxes and cords are made.
        std::optional<FileEntries> entries;
        if (owns) entries.emplace(&text);
        void *parsed = parse_file(name, text.data(), long(text.size()), entries ? &*entries : nullptr);
        if (parsed && entries && !entries->usable()) {
            // Entries left as text may not be the ones the document keeps:
            // the file is read whole, as a plain parse reads it.
            object_free(parsed);
            entries.reset();
            parsed = parse_file(name, text.data(), long(text.size()));
        }
        if (!entries) text.clear();  // the text is not needed while the boxes are made
        if (parsed) p = make_from_parsed(name, path, parsed, argc, argv, ns, owns, entries ? &*entries : nullptr);
    }
    if (owns) free_cache();
    g_loaddepth--;
    return p;
}

KIV_API void *jpatcher_load(const char *name, short path, short argc, atom *argv) {
    return jpatcher_load_namespace(name, path, argc, argv, posym().box);
}

KIV_API void *lowload_jpatcher_frombuffer(const char *text, long length) {
    // A load bracket of its own: loadbang goes to the tree when this is the
    // outermost load; text from memory is a protected load.
    long nested = loader_loadbegin(0);
    loader_setprotected(1);
    void *p = nullptr;
    if (text && length != 0)
        p = jpatcher_load_frombuffer_namespace(nullptr, 0, text, length, 0, nullptr, posym().box);
    else
        p = object_new_typed(posym().nobox, posym().jpatcher, 0, nullptr);
    loader_loadend(p, nested);
    return p;
}

KIV_API void *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length, void *prototype) {
    void *old = jpatcher_setnextobexprototype(prototype);
    void *p = lowload_jpatcher_frombuffer(text, length);
    jpatcher_setnextobexprototype(old);
    return p;
}

// ---- notifications ---------------------------------------------------------------------

KIV_API void jpatcher_patchernotify(void *x, symbol *msg) {
    jpatcher *p = as_patcher(x);
    if (!p || !msg) return;
    if (!systhread_ismainthread()) {
        defer_low(p, as_method(&notify_deferred), msg, 0, nullptr);
        return;
    }
    notify_now(p, msg);
    // A retitled patcher shown on another's tab: the tab host's tabs show the new name.
    if (msg == psym().title)
        if (jpatcher *host = patchertabs_host(p)) jpatcher_patchernotify(host, gensym("tabschanged"));
    // An untitled patcher that goes takes the snapshots (and the snapshot
    // files) it made with it: nothing can ever open them again.
    if (msg == psym().free && snapshot_seams().untitled_freed && !(p->filename && p->filename->name[0])) {
        symbol *name = jpatcher_get_name(p);
        if (name && std::strncmp(name->name, "Untitled", 8) == 0) snapshot_seams().untitled_freed(p);
    }
}

KIV_API void jpatcher_redraw(void *x) { jpatcher_patchernotify(x, psym().redraw); }

KIV_API long jpatcher_error_obtrusive_internal(void *x, void *obj, const char *text, void *owner, long param,
                                              const char *linktext, const char *hyperlink, symbol *dontshowid) {
    jpatcher *p = as_patcher(x);
    if (!text) text = "";
    void *view = p ? visible_view(p) : nullptr;
    if (!view) {
        object_error(obj, "%s", text);
        return 0;
    }
    jpatcher *host = as_patcher(object_attr_getobj(view, psym().patcher));
    if (host) p = host;
    if (!p->messagebar) p->messagebar = linklist_new();
    if (!p->messagebar) return -1;
    const PatcherObjectSymbols &s = posym();
    long n = linklist_getsize(p->messagebar);
    for (long i = 0; i < n; i++) {
        auto *d = static_cast<dictionary *>(linklist_getindex(p->messagebar, i));
        const char *m = nullptr;
        if (d && dictionary_getstring(d, s.message_, &m) == KIV_ERR_NONE && m && std::strcmp(m, text) == 0) return 0;
    }
    dictionary *d = dictionary_new();
    if (!d) return -1;
    dictionary_appendobject_flags(d, s.obj, obj, 1);
    if (owner) dictionary_appendobject_flags(d, s.owner, owner, 1);
    dictionary_appendlong(d, s.param, param);
    dictionary_appendstring(d, s.message_, text);
    if (linktext) dictionary_appendstring(d, s.linktext, linktext);
    if (hyperlink) dictionary_appendstring(d, s.hyperlink, hyperlink);
    if (dontshowid) dictionary_appendsym(d, s.dontshowid, dontshowid);
    linklist_append(p->messagebar, d);
    jpatcher_patchernotify(p, s.obtrusiveerror);
    if (zgetfn(view, s.vis)) object_method(view, s.vis);
    return 0;
}

KIV_API long jpatcher_error_obtrusive(void *x, void *obj, const char *text, const char *linktext,
                                     const char *hyperlink, symbol *dontshowid) {
    return jpatcher_error_obtrusive_internal(x, obj, text, nullptr, 0, linktext, hyperlink, dontshowid);
}

KIV_API void jpatcher_addboxlistener(void *x, void *listener) {
    jpatcher *p = as_patcher(x);
    if (!p || !listener) return;
    if (!p->boxlisteners) p->boxlisteners = linklist_new();
    if (p->boxlisteners) linklist_append(p->boxlisteners, listener);
}

KIV_API void jpatcher_removeboxlistener(void *x, void *listener) {
    jpatcher *p = as_patcher(x);
    if (!p || !p->boxlisteners) return;
    linklist_chuckobject(p->boxlisteners, listener);
    if (linklist_getsize(p->boxlisteners) == 0) {
        linklist_chuck(p->boxlisteners);
        p->boxlisteners = nullptr;
    }
}

// ---- saving ----------------------------------------------------------------------------

// Records the undo position of the patcher and of the subpatchers saved with it
// (those without a file of their own) as their saved positions.
KIV_API void jpatcher_marksaved(void *x) {
    jpatcher *p = as_patcher(x);
    if (!p) return;
    p->savedserial = jpatchercontroller_topserialnumber(p->controller);
    // An edit right after the save must not join the saved step: the saved
    // state would then lie inside a step, and undo or recovery would pass it.
    jpatchercontroller_endmerge(p->controller);
    for (jpatcher *sub : direct_subpatchers(p))
        if (sub->path == 0) jpatcher_marksaved(sub);
    patcher_views_notify(p, gensym("dirty"));
    workspace_recovery_request();
}

}  // extern "C"

namespace {
// Once the file is written, `savebang` bangs in the patcher saved and in the
// subpatchers written into its file (an abstraction keeps its own file and
// is not saved with it).
void savebang_tree(jpatcher *p, int depth = 0) {
    if (!p || depth > 512) return;
    jpatcher_savebang(p);
    for (jpatcher *sub : direct_subpatchers(p))
        if (sub->path == 0 && sub != p) savebang_tree(sub, depth + 1);
}
}  // namespace

extern "C" {

KIV_API kiv_err jpatcher_saveto(void *x, void *, const char *name, short path) {
    jpatcher *p = as_patcher(x);
    if (!p || !name || !*name) return KIV_ERR_GENERIC;
    if (p->saver && object_is_valid(p->saver) && zgetfn(p->saver, S("goandsave"))) {
        long done = 0;
        object_method(p->saver, S("goandsave"), p, nullptr, &done);
        if (done) return KIV_ERR_NONE;
    }
    bool own = p->filename && p->filename->name[0] && p->path != 0 && std::strcmp(p->filename->name, name) == 0 &&
               p->path == path;
    const uint32_t type = jpatcher_getfiletype_fourcc(p);
    const bool device = type == type_code("akvd");
    void *project = device && p->project && object_is_valid(p->project) ? p->project : nullptr;
    int64_t frozen = 0;
    const bool freeze = device && object_obex_lookuplong(p, S("frozen"), &frozen) == KIV_ERR_NONE && frozen;
    p->savepath = path;
    std::string text;
    // A save to a file is the one place owners autosave their snapshots.
    // (No object: file searches during the save stay as they were.)
    eventcontext_begin(kSaveToFileEventKind, 0, 0, nullptr);
    bool made = false;
    long built = 0;
    if (freeze) {
        // A frozen device holds its project's files: its project builds the
        // collective of the patcher and the files.
        post("freezing device...");
        sysmem_handle *h = nullptr;
        built = project && zgetfn(project, S("buildtohandle"))
                    ? long(reinterpret_cast<intptr_t>(object_method(project, S("buildtohandle"), &h,
                                                                    reinterpret_cast<void *>(1), nullptr)))
                    : -1;
        if (built == 0 && h) {
            text.assign(h->data, size_t(h->length));
            made = true;
            post("freeze complete");
        } else if (built == 0) {
            built = -1;
        }
        if (h) sysmem_freehandle(h);
    } else {
        made = patcher_json(p, &text);
    }
    eventcontext_end();
    p->savepath = 0;
    if (built != 0) return kiv_err(built);
    if (!made) {
        error("jpatcher_saveto: error %d writing %s", int(KIV_ERR_GENERIC), name);
        return KIV_ERR_GENERIC;
    }
    if (device) {
        // The device file: its kind, its project's browser text and the
        // patcher (or the frozen collective), written whole in one step so
        // that a failed save never leaves half a device.
        uint32_t kind = project ? uint32_t(reinterpret_cast<uintptr_t>(object_method(project, S("getakvdtype")))) : 0;
        if (kind != type_code("iiii") && kind != type_code("mmmm")) kind = type_code("aaaa");
        symbol *browser = project && object_attr_get(project, S("browsertext")) ? object_attr_getsym(project, S("browsertext")) : nullptr;
        text = devicefile_encode(kind, browser && browser->name[0] ? browser->name : nullptr, text.data(),
                                 uint32_t(text.size()));
    }
    // The watcher of the patcher's own file sleeps through the write.
    bool stopped = false;
    if (own && p->filewatcher) {
        patcherwatch_stop(p);
        stopped = true;
    }
    kiv_err e = text_write_replacing(name, path, type, text.data(), int64_t(text.size()));
    if (e != KIV_ERR_NONE) error("jpatcher_saveto: error %d writing %s", int(e), name);
    if (stopped) patcherwatch_start(p);
    if (e != KIV_ERR_NONE) return e;
    // The watch slept through the write: the file's other users hear of it here.
    if (stopped) patcherwatch_saved(p, name, path);
    // "Add Patchers to Search Path on Save": the file is found by name from now on.
    if (app_options().savesingletons && type != type_code("kSnp") &&
        !(services().collectives.project_fromcontext && services().collectives.project_fromcontext())) {
        char abs[PATH_NAME_MAX] = "";
        if (path_topotentialname(path, name, abs, 0) == 0 && abs[0]) pathcache_addfilename(abs);
    }
    if (!jpatcher_get_parentpatcher(p) && !p->editedabstraction && !own) jpatcher_setfilename(p, name, path);
    if (snapshot_seams().patcher_saved) snapshot_seams().patcher_saved(p, jpatcher_get_name(p));
    // A device's project follows the folder it was saved to.
    if (project) object_attr_setlong(project, S("pluginvol"), path);
    // A top-level document saved to a file joins the recent items.
    if (!jpatcher_get_parentpatcher(p) && loading_seams().recent_note)
        loading_seams().recent_note(name, path, jpatcher_getfiletype_fourcc(p));
    if (!jpatcher_get_parentpatcher(p) && snapshot_seams().document_saved)
        snapshot_seams().document_saved(name, path, jpatcher_getfiletype_fourcc(p));
    jpatcher_marksaved(p);
    savebang_tree(p);
    return KIV_ERR_NONE;
}

KIV_API long jpatcher_untitledcounter(void) { return g_untitled; }
KIV_API void jpatcher_setuntitledcounter(long n) { g_untitled = n; }

KIV_API void *jpatcher_newuntitled(void) {
    void *x = object_new_typed(posym().nobox, posym().jpatcher, 0, nullptr);
    jpatcher *p = as_patcher(x);
    if (!p) return nullptr;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld", "Untitled", g_untitled++);
    p->name = gensym(buf);
    object_attr_setlong(p, posym().locked, 0);
    // A new patcher is edited: its window shows the editor toolbars.
    object_attr_setsym(p, gensym("toolbarid"), gensym("patchereditor"));
    if (zgetfn(p, posym().vis)) object_method(p, posym().vis);
    loadbang_sendtree(p);
    loadbang_clearqueue();
    return p;
}

}  // extern "C"
