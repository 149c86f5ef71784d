// Snapshot dictionaries and ".kivsnap" files. See snapshotfile.h.
//
// A file is only ever replaced when it is a snapshot file already (or does not
// exist): a snapshot written to a name that holds some other file is refused
// with an error naming it. File references are followed at most
// kMaxFileRefDepth files deep, so a file that names itself cannot loop.
#include "snapshots/snapshotfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/filedialogs.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/compression.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "platform/systemservices.h"
#include "projects/project.h"

namespace kiv::snapshots {
namespace {

symbol *S(const char *t) { return gensym(t); }
symbol *E() { return gensym(""); }

constexpr uint32_t kType = kSnapshotFileType;

class_record *g_reader = nullptr;
class_record *g_writer = nullptr;
// Null selects the system clock. A replacement must return milliseconds, which unique_filename
// turns into the date in a file name.
int64_t (*g_clock)() = nullptr;

int64_t now_ms() { return g_clock ? g_clock() : systime_datetime_milliseconds(); }

// Accepts a symbol or a "string" object, because text can be stored either way; fileref_build, for
// one, stores the folder as a string. A missing key, an empty pointer or another type gives def,
// and so does a null dictionary, so lookups can be chained without tests.
symbol *dsym(dictionary *d, const char *key, symbol *def) {
    if (!d) return def;
    atom a;
    if (dictionary_getatom(d, S(key), &a) != KIV_ERR_NONE) return def;
    if (a.tag == atomtype_sym) return a.value.s ? a.value.s : def;
    if (a.tag == atomtype_obj && a.value.o && object_is_valid(a.value.o) &&
        object_classname(a.value.o) == S("string")) {
        const char *t = static_cast<const char *>(object_method(a.value.o, S("getptr")));
        return t ? gensym(t) : def;
    }
    return def;
}

int64_t dlong(dictionary *d, const char *key, int64_t def) {
    int64_t v = def;
    // The default is returned on failure even if the call has changed v.
    if (!d || dictionary_getlong(d, S(key), &v) != KIV_ERR_NONE) return def;
    return v;
}

// The result still belongs to d: it must not be freed and is valid only as long as d keeps the
// entry. Null covers a missing key and a value of another type.
dictionary *ddict(dictionary *d, const char *key) {
    void *v = nullptr;
    if (!d || !dictionary_entryisdictionary(d, S(key))) return nullptr;
    if (dictionary_getdictionary(d, S(key), &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<dictionary *>(v);
}

// Only dict is freed. payload and list point into it, and freeing them as well would free them
// twice.
void reader_free(snapshotreader *r) {
    if (r->dict) object_free(r->dict);
    r->dict = nullptr;
}

// Unlike a reader, a writer owns its three dictionaries separately, so each one is freed.
void writer_free(snapshotwriter *w) {
    for (dictionary **d : {&w->output, &w->payload, &w->list})
        if (*d) object_free(*d);
    w->output = w->payload = w->list = nullptr;
}

void *reader_ctor() {
    snapshotfile_classes_init();
    auto *r = static_cast<snapshotreader *>(object_alloc(g_reader));
    if (!r) return nullptr;
    // Each field gets a value before anything can fail, so that a reader refused later can be
    // freed and its symbols read without null tests.
    r->dict = r->payload = r->list = nullptr;
    r->filetype = r->type = r->subtype = r->name = r->origin = r->filename = r->filepath = E();
    r->version = r->minorversion = r->zipped = 0;
    r->filepos = -1;
    return r;
}

// Reads the header into r from r->dict; false when it is refused.
bool parse_header(snapshotreader *r) {
    dictionary *d = r->dict;
    symbol *ft = dsym(d, "filetype", nullptr), *type = dsym(d, "type", nullptr);
    // These entries and a name are required; the others have defaults. On refusal some fields are
    // already set, so the caller must discard the reader, as reader_adopt does.
    if (!ft || !type || !dictionary_hasentry(d, S("version"))) return false;
    r->filetype = ft;
    r->type = type;
    r->version = dlong(d, "version", 0);
    r->minorversion = dlong(d, "minorversion", 0);
    // Version 2 is what build_into writes. Older numbers are accepted, while 3 is refused.
    if (r->version > 2) return false;
    symbol *name = dsym(d, "name", nullptr);
    if (!name) return false;
    r->name = name;
    r->origin = dsym(d, "origin", E());
    r->subtype = dsym(d, "subtype", E());
    r->zipped = dlong(d, "snapshot_is_zipped", 0);
    // Both are borrowed from dict and stay null when absent, which is what makes follow turn to
    // the file reference.
    r->payload = ddict(d, "snapshot");
    r->list = ddict(d, "snapshotlist");
    if (dictionary *ref = ddict(d, "fileref")) {
        r->filename = dsym(ref, "filename", E());
        r->filepath = dsym(ref, "filepath", E());
        r->filepos = dlong(ref, "filepos", -1);
    }
    return true;
}

std::string text_of_file(const char *name, short path, bool *ok) {
    *ok = false;
    sysfile *f = nullptr;
    if (path_opensysfile(name, path, &f, 1) != 0 || !f) return {};
    sysmem_handle *h = sysmem_newhandle(0);
    kiv_err err = h ? sysfile_readtextfile(f, h, 0, 0) : KIV_ERR_GENERIC;
    // The file is closed whether the read worked or not, and the handle is freed after its text
    // has been copied.
    sysfile_close(f);
    std::string out;
    if (err == KIV_ERR_NONE && h) {
        out.assign(h->data ? h->data : "", size_t(h->length));
        *ok = true;
    }
    if (h) sysmem_freehandle(h);
    return out;
}

// The part of a reader (payload or list), following file references.
enum class Part { payload, list, whole };

// Returns a dictionary the caller must free. The reader's own part wins; only without one is the
// referenced file opened and asked for the same part, one level deeper. Asking for the whole of a
// reader that has a dictionary thus never opens a file.
dictionary *follow(snapshotreader *r, Part part, int depth) {
    if (!r) return nullptr;
    if (r->dict) {
        dictionary *own = part == Part::payload ? r->payload : part == Part::list ? r->list : r->dict;
        if (own) return dictionary_clone(own);
    }
    // Tested after the reader's own part, so the last file allowed may still answer from its own
    // contents but opens no other.
    if (depth >= kMaxFileRefDepth) return nullptr;
    if (!r->filename || !r->filename->name[0] || !r->filepath || !r->filepath->name[0]) return nullptr;
    short folder = folder_pathid(r->filepath->name);
    if (!folder) return nullptr;
    snapshotreader *next = reader_from_file(r->filename->name, folder);
    if (!next) return nullptr;
    // The part comes back as a copy, so it outlives next, which is freed right after.
    dictionary *out = follow(next, part, depth + 1);
    object_free(next);
    return out;
}

bool has_dot(const char *s) { return std::strchr(s, '.') != nullptr; }

// A snapshot's name as one file name in its folder: separators, colons and
// control characters become "_", and a name of dots only (or none) becomes
// "snapshot", so a name read from a patcher never points into another folder.
std::string leaf_of_name(const char *name) {
    std::string out;
    for (const char *p = name ? name : ""; *p; ++p) {
        // Taken as unsigned because the bytes of UTF-8 text above 0x7F may be negative as plain
        // char, and would then pass for control characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(*p);
        out += c == '/' || c == '\\' || c == ':' || c < 0x20 ? '_' : char(c);
    }
    // An empty string also has no character other than a dot, so this one test catches both cases.
    // "a/b" has become "a_b", while ".." ends up as "snapshot".
    if (out.find_first_not_of('.') == std::string::npos) out = "snapshot";
    return out;
}

// Resolves "folder/leaf" into the folder's path id and the leaf.
bool resolve_joined(const std::string &joined, short *path, std::string *leaf) {
    // Tries the path record first, then a plain split at the last part of the name. The outputs
    // may be written even when the answer is false, so they count only after true.
    path_record r;
    char l[PATH_NAME_MAX] = "";
    if (path_record_fromname(joined.c_str(), &r, l) == 0) {
        short id = path_record_getid(&r);
        if (id) {
            *path = id;
            *leaf = l;
            // An empty leaf means the whole string was taken as a folder. The split below then
            // separates its last part.
            if (!leaf->empty()) return true;
        }
    }
    char folder[PATH_NAME_MAX] = "", name[PATH_NAME_MAX] = "";
    if (path_splitnames(joined.c_str(), folder, name) != 0) return false;
    short id = folder_pathid(folder);
    if (!id) return false;
    *path = id;
    *leaf = name;
    return true;
}

}  // namespace

void snapshots_setclock(int64_t (*ms_now)()) { g_clock = ms_now; }

void snapshotfile_classes_init() {
    // Both classes are made together, so one pointer answers for the two and repeated calls cost
    // nothing.
    if (g_reader) return;
    g_reader = class_new("snapshotreader", as_method(&reader_ctor), as_method(&reader_free),
                         long(sizeof(snapshotreader)), nullptr, atomtype_cant, 0);
    class_register(S("nobox"), g_reader);
    // No constructor is given: writers are set up by writer_new, which fills in each field itself.
    g_writer = class_new("snapshotwriter", nullptr, as_method(&writer_free), long(sizeof(snapshotwriter)), nullptr,
                         atomtype_cant, 0);
    class_register(S("nobox"), g_writer);
}

// ---- readers ----

snapshotreader *reader_adopt(dictionary *d) {
    // Takes over d in every case. On failure d is freed here, so the caller must not touch it
    // after the call.
    if (!d) return nullptr;
    auto *r = static_cast<snapshotreader *>(reader_ctor());
    if (!r) {
        object_free(d);
        return nullptr;
    }
    // From here on the reader owns d, and freeing the reader on a refused header frees d with it.
    r->dict = d;
    if (!parse_header(r)) {
        object_free(r);
        return nullptr;
    }
    return r;
}

// Null stands for any failure: an unreadable file, text that is not a JSON dictionary, or a header
// that parse_header refuses.
snapshotreader *reader_from_file(const char *name, short path) {
    bool ok = false;
    std::string text = text_of_file(name, path, &ok);
    if (!ok) return nullptr;
    dictionary *d = dictionary_fromjsonstring(text.c_str());
    return d ? reader_adopt(d) : nullptr;
}

dictionary *reader_wholedictionary(snapshotreader *r) { return follow(r, Part::whole, 0); }

// Zero asks for the payload, any other number for the list. The caller owns the copy returned.
dictionary *reader_part(snapshotreader *r, int which) { return follow(r, which == 0 ? Part::payload : Part::list, 0); }

// ---- writers ----

snapshotwriter *writer_new(symbol *name, symbol *origin, const char *type, const char *subtype, char embed) {
    // Type and subtype must be given, though they may be empty strings; name and origin may be
    // null and then become empty symbols.
    if (!type || !subtype) return nullptr;
    snapshotfile_classes_init();
    auto *w = static_cast<snapshotwriter *>(object_alloc(g_writer));
    if (!w) return nullptr;
    w->name = name ? name : E();
    w->origin = origin ? origin : E();
    w->type = S(type);
    w->subtype = S(subtype);
    w->output = nullptr;  // made by the first build that keeps its result
    w->payload = w->list = nullptr;
    w->filename = w->filepath = E();
    w->filepos = -1;
    w->embed = embed;
    w->zipped = 0;
    return w;
}

// The given snapshot is neither changed nor kept. Missing text entries become empty strings, so
// writer_new does not fail for lack of a type.
snapshotwriter *writer_from_dictionary(dictionary *snapshot) {
    if (!snapshot) return nullptr;
    snapshotwriter *w = writer_new(dsym(snapshot, "name", E()), dsym(snapshot, "origin", E()),
                                   dsym(snapshot, "type", E())->name, dsym(snapshot, "subtype", E())->name,
                                   char(dlong(snapshot, "embed", 0)));
    if (!w) return nullptr;
    if (dictionary *ref = ddict(snapshot, "fileref")) {
        w->filename = dsym(ref, "filename", E());
        w->filepath = dsym(ref, "filepath", E());
        w->filepos = dlong(ref, "filepos", -1);
    }
    // The reader works on its own clone and follows a file reference, so the writer gets the
    // actual data even from a snapshot that only names a file. If the header is refused, the
    // writer is still returned, without payload and list.
    if (snapshotreader *r = snapshotreader_from_dictionary(snapshot)) {
        dictionary *p = nullptr, *l = nullptr;
        snapshotreader_getpayload(r, &p);
        snapshotreader_getlist(r, &l);
        w->payload = p;
        w->list = l;
        object_free(r);
    }
    return w;
}

namespace {

// The header, then the payload and the list (cloned, or moved out of the
// writer when `take`), then the file reference.
void build_into(snapshotwriter *w, dictionary *d, bool withfileref, bool take) {
    // Every snapshot taken comes through here: its keys are interned once.
    static symbol *const filetype = S("filetype"), *const t31 = S("T31Snapshot"), *const version = S("version"),
                         *const minor = S("minorversion"), *const name = S("name"), *const origin = S("origin"),
                         *const type = S("type"), *const subtype = S("subtype"), *const embed = S("embed"),
                         *const payload = S("snapshot"), *const list = S("snapshotlist");
    dictionary_appendsym(d, filetype, t31);
    dictionary_appendlong(d, version, 2);
    dictionary_appendlong(d, minor, 0);
    dictionary_appendsym(d, name, w->name);
    dictionary_appendsym(d, origin, w->origin);
    dictionary_appendsym(d, type, w->type);
    dictionary_appendsym(d, subtype, w->subtype);
    dictionary_appendlong(d, embed, w->embed);
    if (w->zipped) dictionary_appendlong(d, S("snapshot_is_zipped"), 1);
    // The target dictionary becomes the owner of what is appended. Hence a clone when the writer
    // keeps its part, and the part itself when it is handed over.
    if (w->payload) dictionary_appenddictionary(d, payload, take ? w->payload : dictionary_clone(w->payload));
    if (w->list) dictionary_appenddictionary(d, list, take ? w->list : dictionary_clone(w->list));
    // Without this, writer_free would free dictionaries that now belong to d.
    if (take) w->payload = w->list = nullptr;
    if (withfileref && w->filename->name[0])
        fileref_build(d, w->name, w->filename, w->filepath, w->origin, w->filepos);
}

}  // namespace

// The result stays in the writer and is overwritten by the next build. The parts are cloned, so a
// build can be repeated and gives the same contents.
void writer_build(snapshotwriter *w, bool withfileref) {
    if (!w) return;
    if (!w->output) w->output = dictionary_new();
    dictionary_clear(w->output);
    build_into(w, w->output, withfileref, false);
}

// Saves the copying for a writer used once: the caller owns the result and the writer is left
// without payload and list. A second call would give only the header. If no dictionary can be
// made, the parts stay in the writer.
dictionary *writer_build_take(snapshotwriter *w, bool withfileref) {
    if (!w) return nullptr;
    dictionary *d = dictionary_new();
    if (d) build_into(w, d, withfileref, true);
    return d;
}

// Takes ownership whatever happens: with no writer the dictionary is freed, otherwise it replaces
// the old one. snapshotwriter_addpayload is the variant that copies.
void writer_takepayload(snapshotwriter *w, dictionary *payload) {
    if (!w) {
        if (payload) object_free(payload);
        return;
    }
    if (w->payload) object_free(w->payload);
    w->payload = payload;
}

void writer_takelist(snapshotwriter *w, dictionary *list) {
    if (!w) {
        if (list) object_free(list);
        return;
    }
    if (w->list) object_free(w->list);
    w->list = list;
}

void writer_addsuffix(snapshotwriter *w) {
    std::string n = std::string(w->filename->name).substr(0, 512);
    // Any dot counts as an extension: "lead" becomes "lead.kivsnap", but "take.2" stays as it is.
    // The cut to 512 bytes comes first, so it cannot remove the suffix.
    if (!has_dot(n.c_str())) n += ".kivsnap";
    w->filename = S(n.c_str());
}

std::string writer_fullname(snapshotwriter *w) {
    if (!w || !w->filename->name[0] || !w->filepath->name[0]) return {};
    return std::string(w->filepath->name) + "/" + w->filename->name;
}

// Returns 0 on success, -1 when no name, place or text could be made, -2 when another kind of file
// is in the way, or else the error from creating or writing the file. The name and folder used
// stay in the writer afterwards.
long writer_write(snapshotwriter *w, void *owner) {
    if (!w) return -1;
    if (!w->filename->name[0]) {
        // A name is invented only when none was set. One that was set is kept, and an existing
        // snapshot file of that name is replaced.
        w->filename = unique_filename(w);
        w->filepos = -1;
        if (!w->filename->name[0]) return -1;
    }
    if (!w->filepath->name[0]) w->filepath = snapshots_folder();
    // The suffix must be there before the name is resolved and checked, so that the file tested
    // below is the one written.
    writer_addsuffix(w);
    std::string joined = (std::string(w->filepath->name) + "/" + w->filename->name).substr(0, 2047);
    short folder = 0;
    std::string leaf;
    if (!resolve_joined(joined, &folder, &leaf)) return -1;
    // The folder as resolved, so that the file reference names it exactly.
    w->filepath = S(folder_name(folder).c_str());
    w->filename = S(leaf.c_str());
    // Checked before the file is created, since creating it would already destroy what is there.
    if (path_exists(folder, leaf.c_str()) && !file_isnapshot(leaf.c_str(), folder)) {
        object_error(owner, "not replacing %s: it is not a snapshot file", joined.c_str());
        return -2;
    }
    // Built without a reference, so the file holds its own data and does not point back to itself.
    writer_build(w, false);
    sysmem_handle *h = nullptr;
    if (dictionary_writejsonstring(w->output, &h) != KIV_ERR_NONE || !h) {
        if (h) sysmem_freehandle(h);
        return -1;
    }
    sysfile *f = nullptr;
    short err = path_createsysfile(leaf.c_str(), folder, kType, &f);
    long result = err;
    if (err == 0 && f) {
        // A final zero byte is not part of the text.
        if (h->length > 0 && h->data[h->length - 1] == 0) sysmem_resizehandle(h, uint64_t(h->length - 1));
        result = long(sysfile_writetextfile(f, h, 0));
        sysfile_close(f);
    }
    sysmem_freehandle(h);
    return result;
}

// ---- file references ----

symbol *snapshot_fileid(dictionary *snapshot) {
    static symbol *const fileref = S("fileref");
    if (!snapshot || !dictionary_hasentry(snapshot, fileref)) return E();  // an embedded snapshot: no lookups
    dictionary *ref = ddict(snapshot, "fileref");
    return ref ? dsym(ref, "snapshotfileid", E()) : E();
}

// The id is the MD5 of full path, origin and position joined in that order, with no separators. A
// path "/s/a.kivsnap", origin "x" and position -1 give the text "/s/a.kivsnapx-1". As ids are
// stored in snapshots, changing the order or format would make the stored ones differ from new
// ones.
symbol *fileid_compute(short folder, const char *filename, symbol *origin, int64_t filepos) {
    char full[PATH_NAME_MAX] = "";
    path_topotentialname(folder, filename ? filename : "", full, 0);
    char pos[32];
    std::snprintf(pos, sizeof pos, "%d", int32_t(filepos));
    std::string text = std::string(full) + (origin ? origin->name : "") + pos;
    char *hex = nullptr;
    if (md5_hexdigest(text.data(), long(text.size()), &hex) != KIV_ERR_NONE || !hex) return E();
    symbol *id = gensym(hex);
    // The symbol holds its own text, so the digest buffer can go.
    sysmem_freeptr(hex);
    return id;
}

void fileref_build(dictionary *target, symbol *name, symbol *filename, symbol *folder, symbol *origin,
                   int64_t filepos) {
    dictionary *ref = dictionary_new();
    dictionary_appendsym(ref, S("name"), name ? name : E());
    dictionary_appendsym(ref, S("filename"), filename ? filename : E());
    char portable[PATH_NAME_MAX] = "";
    // The folder is stored in a converted form, and the readers of "filepath" convert it back with
    // path_nameconform. With no folder it is stored empty and the id is computed from path id 0.
    if (folder && folder->name[0]) path_nameconform(folder->name, portable, 0, 10);
    dictionary_appendstring(ref, S("filepath"), portable);
    dictionary_appendlong(ref, S("filepos"), filepos);
    short id = folder && folder->name[0] ? folder_pathid(folder->name) : 0;
    dictionary_appendsym(ref, S("snapshotfileid"), fileid_compute(id, filename ? filename->name : "", origin, filepos));
    // The new dictionary passes to target, so it is not freed here.
    dictionary_appenddictionary(target, S("fileref"), ref);
}

// Returns 0 when a name and folder were worked out, otherwise -1 with the outputs empty. Either
// output pointer may be null.
short snapshot_locatefile(dictionary *snapshot, symbol **filename, short *path) {
    if (filename) *filename = E();
    if (path) *path = 0;
    dictionary *ref = ddict(snapshot, "fileref");
    // A snapshot without a reference gives a null ref here; dsym then answers with the empty
    // symbol, and the test below ends the call.
    symbol *fn = dsym(ref, "filename", E());
    symbol *folder = dsym(ref, "filepath", E());
    if (!fn->name[0]) return -1;
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", fn->name);
    short found = 0;
    uint32_t type = 0, types[1] = {kType};
    // The search by name comes first, so a file found that way wins over the folder recorded in
    // the reference. The search works in the buffer, which is why the symbol's text was copied.
    if (locatefile_extended(name, &found, &type, types, 1) == 0) {
        if (filename) *filename = S(name);
        if (path) *path = found;
        return 0;
    }
    if (!folder->name[0]) return -1;
    char native[PATH_NAME_MAX] = "";
    // If the conversion fails or yields nothing, the folder is tried exactly as it was stored.
    if (path_nameconform(folder->name, native, 0, 1) != 0 || !native[0])
        std::snprintf(native, sizeof native, "%s", folder->name);
    short id = 0;
    std::string leaf;
    if (!resolve_joined(std::string(native) + "/" + fn->name, &id, &leaf)) return -1;
    if (filename) *filename = S(leaf.c_str());
    if (path) *path = id;
    return 0;
}

bool snapshot_fileexists(dictionary *snapshot) {
    symbol *fn = nullptr;
    short path = 0;
    if (snapshot_locatefile(snapshot, &fn, &path) != 0) return false;
    // Needed because the recorded folder and name can be resolved without the file being there.
    return path_exists(path, fn->name) != 0;
}

// Decides by content, not by suffix: the whole file is read and parsed. A missing file also gives
// false, so writer_write tests for existence first.
bool file_isnapshot(const char *name, short path) {
    snapshotreader *r = reader_from_file(name, path);
    if (!r) return false;
    object_free(r);
    return true;
}

// ---- folders and names ----

short folder_pathid(const char *folder) {
    if (!folder || !folder[0]) return 0;
    char native[PATH_NAME_MAX] = "";
    if (path_nameconform(folder, native, 0, 1) != 0 || !native[0]) std::snprintf(native, sizeof native, "%s", folder);
    path_record r;
    char leaf[PATH_NAME_MAX] = "";
    // Text left in leaf means that the last part did not resolve as a folder. The answer is then
    // 0, which callers take as "no folder".
    if (path_record_fromname(native, &r, leaf) != 0 || leaf[0]) return 0;
    return path_record_getid(&r);
}

// Trailing slashes are removed so that callers can add "/" and a name: "/a/b/" becomes "/a/b". A
// lone "/" is kept, as the size test stops there.
std::string folder_name(short path) {
    char full[PATH_NAME_MAX] = "";
    path_topotentialname(path, "", full, 0);
    std::string s = full;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string app_folder_name() {
    const char *app = path_appbasename();
    return app && app[0] ? app : "Kiv";
}

// Tries in turn the current project's snapshot folder, "Snapshots" in the application's folder
// under the user's documents, and the desktop. The empty symbol means that none was found.
symbol *snapshots_folder() {
    if (project *p = project_fromcontext()) {
        // The method returns the path id in place of a pointer, hence the two casts.
        short id = short(intptr_t(object_method(p, S("getpathforfilekind"), S("kivsnapshot"))));
        if (id) return S(folder_name(id).c_str());
    }
    short folder = 0;
    short docs = path_userdocfolder();
    short kiv = 0;
    if (docs && path_getpath(docs, app_folder_name().c_str(), &kiv) == 0 && kiv) {
        // The "Snapshots" folder is created on first use, but only if the application's folder is
        // already there. If creation fails, the error is posted and the desktop serves instead.
        if (path_getpath(kiv, "Snapshots", &folder) != 0 || !folder) {
            folder = 0;
            short made = path_createfolder(kiv, "Snapshots", &folder);
            if (made != 0 || !folder) {
                error("could not create '%s' folder in the Kiv folder (%i)", "Snapshots", int(made));
                folder = 0;
            }
        }
    }
    if (!folder) folder = path_desktopfolder();
    if (!folder) return E();
    return S(folder_name(folder).c_str());
}

// For a snapshot called "lead" the names tried are "lead.kivsnap", then "lead_" with the date as
// eight digits, then the same followed by "_1", "_2" and so on. The first one not in use is
// returned.
symbol *unique_filename(snapshotwriter *w) {
    std::string folder = w->filepath->name[0] ? w->filepath->name : snapshots_folder()->name;
    if (folder.empty()) return E();
    std::string candidate = leaf_of_name(w->name->name) + ".kivsnap";
    short path = 0;
    std::string leaf;
    // The name is used as resolved, so the tests in the loop look for the same file that would be
    // written.
    if (!resolve_joined((folder + "/" + candidate).substr(0, 2047), &path, &leaf)) return E();
    candidate = leaf;
    systime_daterecord t{};
    systime_mstodatetime(now_ms(), &t);
    for (long i = 0; i < 100000 && path_indexlookup(path); ++i) {
        if (!path_exists(path, candidate.c_str())) break;
        // Only the last dot is cut, which takes off the suffix and leaves dots in the name:
        // "v1.2.kivsnap" becomes "v1.2".
        size_t dot = candidate.find_last_of('.');
        if (dot != std::string::npos) candidate.resize(dot);
        if (i == 0) {
            char date[32];
            std::snprintf(date, sizeof date, "_%d%02d%02d", int(t.year), int(t.month), int(t.day));
            candidate += date;
        } else {
            // On the second round an underscore is added for the counter to follow. Later rounds
            // cut back to that last underscore, so "_1" becomes "_2" and not "_1_2".
            if (i == 1) candidate += "_";
            size_t us = candidate.find_last_of('_');
            candidate.resize(us + 1);
            candidate += std::to_string(i);
        }
        candidate += ".kivsnap";
    }
    return S(candidate.c_str());
}

}  // namespace kiv::snapshots

using namespace kiv;
using namespace kiv::snapshots;

// ---- exported functions ----

KIV_API snapshotreader *snapshotreader_from_userpath(symbol *name, long) {
    char buf[PATH_NAME_MAX] = "";
    short path = 0;
    uint32_t type = 0, types[1] = {kSnapshotFileType};
    // No name means that the user picks a file; cancelling gives null, just like a file that is
    // not found.
    if (!name || !name->name[0]) {
        dialog_setkey(types[0]);
        if (open_dialog(buf, &path, &type, types, 1) != 0) return nullptr;
    } else {
        std::snprintf(buf, 512, "%s", name->name);
        path_normalize_nfc(buf);
        char tried[PATH_NAME_MAX];
        // The search may alter its buffer, so the name as typed is kept for the second try.
        std::snprintf(tried, sizeof tried, "%s", buf);
        if (locatefile_extended(buf, &path, &type, types, 1) != 0) {
            // A name with a dot is taken to have its extension already, so only a name without one
            // is tried again with the suffix.
            if (std::strchr(tried, '.')) return nullptr;
            std::snprintf(buf, sizeof buf, "%s.kivsnap", tried);
            if (locatefile_extended(buf, &path, &type, types, 1) != 0) return nullptr;
        }
    }
    return reader_from_file_withref(buf, path);
}

namespace kiv::snapshots {

snapshotreader *reader_from_file_withref(const char *name, short path) {
    snapshotreader *r = reader_from_file(name, path);
    if (!r) return nullptr;
    std::string folder = folder_name(path);
    // Records where the dictionary came from, so that one copied out of this reader can be traced
    // to its file. The -1 is the position used when there is none.
    if (!folder.empty())
        fileref_build(r->dict, r->name, gensym(name), gensym(folder.c_str()), r->origin, -1);
    // Appending to the dictionary may invalidate pointers into it, so both are dropped and looked
    // up afresh.
    r->payload = nullptr;
    r->list = nullptr;
    // The header fields keep what the file said; the parts are found again.
    void *v = nullptr;
    if (dictionary_entryisdictionary(r->dict, gensym("snapshot")) &&
        dictionary_getdictionary(r->dict, gensym("snapshot"), &v) == KIV_ERR_NONE)
        r->payload = static_cast<dictionary *>(v);
    if (dictionary_entryisdictionary(r->dict, gensym("snapshotlist")) &&
        dictionary_getdictionary(r->dict, gensym("snapshotlist"), &v) == KIV_ERR_NONE)
        r->list = static_cast<dictionary *>(v);
    return r;
}

}  // namespace kiv::snapshots

using namespace kiv;
using namespace kiv::snapshots;

KIV_API snapshotreader *snapshotreader_from_dictionary(dictionary *d) {
    if (!d) return nullptr;
    // The reader gets a clone because reader_adopt takes ownership; d stays with the caller, even
    // if it is refused.
    return reader_adopt(dictionary_clone(d));
}

// Answers 1 if the snapshot's type is among those given. With lists allowed, a list fits when no
// readable entry has another type, so an empty or missing list fits too.
KIV_API long snapshotreader_fitstype(snapshotreader *r, long count, symbol **types, char listsallowed) {
    if (!r) return 0;
    if (listsallowed && r->type == gensym("list")) {
        if (!r->list) return 1;
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(r->list, gensym("entries"), &n, &av) != KIV_ERR_NONE) return 1;
        for (long i = 0; i < n; ++i) {
            // Entries that are not dictionaries are passed over and do not spoil the fit, like
            // those whose header is refused just below.
            if (av[i].tag != atomtype_obj || !av[i].value.o || !kiv::object_is_valid(av[i].value.o) ||
                object_classname(av[i].value.o) != gensym("dictionary"))
                continue;
            snapshotreader *e = snapshotreader_from_dictionary(static_cast<dictionary *>(av[i].value.o));
            if (!e) continue;
            // Lists are not allowed at this level, so a list within a list fits only if "list"
            // itself is among the types.
            long fits = snapshotreader_fitstype(e, count, types, 0);
            object_free(e);
            if (!fits) return 0;
        }
        return 1;
    }
    if (count <= 0 || !types) return 0;
    for (long i = 0; i < count; ++i)
        if (types[i] == r->type) return 1;
    return 0;
}

// The caller owns the dictionary it gets. Success only says that there was a reader: the output
// can still be null when neither it nor a referenced file has a payload.
KIV_API kiv_err snapshotreader_getpayload(snapshotreader *r, dictionary **out) {
    if (!out) return KIV_ERR_GENERIC;
    *out = r ? reader_part(r, 0) : nullptr;
    return r ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

KIV_API kiv_err snapshotreader_getlist(snapshotreader *r, dictionary **out) {
    if (!out) return KIV_ERR_GENERIC;
    *out = r ? reader_part(r, 1) : nullptr;
    return r ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Looks only at the reader's own dictionary. It can answer 0 while snapshotreader_getpayload still
// finds a payload through the file reference.
KIV_API long snapshotreader_haspayload(snapshotreader *r) { return r && r->dict && r->payload ? 1 : 0; }
KIV_API long snapshotreader_haslist(snapshotreader *r) { return r && r->dict && r->list ? 1 : 0; }
KIV_API symbol *snapshotreader_getname(snapshotreader *r) { return r ? r->name : nullptr; }
KIV_API symbol *snapshotreader_getorigin(snapshotreader *r) { return r ? r->origin : nullptr; }

// Stores a copy, so d stays with the caller. A null d removes the payload and counts as success;
// the error is for a missing writer or a failed copy.
KIV_API kiv_err snapshotwriter_addpayload(snapshotwriter *w, dictionary *d) {
    if (!w) return KIV_ERR_GENERIC;
    if (w->payload) object_free(w->payload);
    w->payload = d ? dictionary_clone(d) : nullptr;
    return w->payload || !d ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Follows the same rules as the payload: copied in, replaced on each call, and removed by null.
KIV_API kiv_err snapshotwriter_addlist(snapshotwriter *w, dictionary *d) {
    if (!w) return KIV_ERR_GENERIC;
    if (w->list) object_free(w->list);
    w->list = d ? dictionary_clone(d) : nullptr;
    return w->list || !d ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}
