// The preferences folder ($XDG_CONFIG_HOME, else ~/.config, then "Tessel '31",
// the product folder and "Settings") and the text preference files kept in it:
// one message to the global object per line, written from a message buffer
// and read back by tokenizing the text, never by running it through the
// patcher loader, so that a file can only send the global object the few
// selectors that belong to it.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/preferences.h"
#include "app/searchslots.h"
#include "data/data_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "files/tempfiles.h"
#include "kernel/binbuf.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/boxcolor.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "os/fs.h"

namespace kiv {

namespace {

constexpr const char *kMakerFolder = "Tessel '31";
// The product folder: the executable's string resource 3001 on the original
// platform; a constant here.
constexpr const char *kProductFolder = "Kiv 7 Preferences";
constexpr const char *kSettingsFolder = "Settings";

// Set while a text preference file is read (nested reads save and restore it).
bool g_reading = false;

std::string config_folder() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::string home = os::dirs_profile();
    if (home.empty()) return {};
    if (home.back() != '/') home += '/';
    return home + ".config";
}

bool is_folder(const std::string &name) {
    os::fs_info info;
    return os::fs_stat(name.c_str(), &info) == 0 && info.is_folder;
}

// Makes the folder when missing (and allowed); true when it exists afterwards.
bool ensure_folder(const std::string &name, bool create) {
    if (is_folder(name)) return true;
    if (!create) return false;
    int err = os::fs_mkdir(name.c_str());
    return (err == 0 || err == EEXIST) && is_folder(name);
}

// The folder's absolute name; 0, -1 (no configuration folder) or 0xffff.
short folder_name(const char *product, bool create, std::string &out) {
    std::string base = config_folder();
    if (base.empty() || !ensure_folder(base, true)) return -1;
    std::string maker = base + "/" + kMakerFolder;
    if (!ensure_folder(maker, true)) return short(0xffff);
    std::string name = product && product[0] ? product : kProductFolder;
    if (name.find('/') != std::string::npos || name == "." || name == "..") return short(0xffff);
    std::string productfolder = maker + "/" + name;
    if (!ensure_folder(productfolder, create)) return short(0xffff);
    std::string settings = productfolder + "/" + kSettingsFolder;
    if (!ensure_folder(settings, create)) return short(0xffff);
    out = settings;
    return 0;
}

bool hook_folder(char *dst, size_t size, bool create) { return preferences_folder_name(dst, size, create); }

// The selectors each text preference file may send; lines with any other
// receiver or selector are refused.
bool allowed(const char *filename, symbol *selector) {
    struct Row {
        const char *file;
        const char *selectors[3];
    } static const rows[] = {
        {"kivdialogpaths.txt", {"setdialogpath", nullptr, nullptr}},
        {"recentitems.txt", {"recentfile", "recentproject", nullptr}},
        {"kivboxcolors.txt", {"boxcolor", nullptr, nullptr}},
        {"kivsearchpaths.txt", {"setsearchpath", "setsearchpath_nonrecursive", nullptr}},
    };
    for (const Row &r : rows) {
        if (std::strcmp(r.file, filename) != 0) continue;
        for (const char *s : r.selectors)
            if (s && std::strcmp(s, selector->name) == 0) return true;
        return false;
    }
    return false;
}

void add_formatted(binbuf *b, const char *lead1, const char *lead2, const char *format, va_list args) {
    if (!b) return;
    atom line[64];
    long n = 0;
    if (lead1) atom_setsym(&line[n++], gensym(lead1));
    if (lead2) atom_setsym(&line[n++], gensym(lead2));
    for (const char *f = format ? format : ""; *f && n < 63; ++f) {
        switch (*f) {
            case 's': atom_setsym(&line[n++], va_arg(args, symbol *)); break;
            case 'l': atom_setlong(&line[n++], va_arg(args, long)); break;
            case 'f': atom_setfloat(&line[n++], float(va_arg(args, double))); break;
            case 'o': atom_setobj(&line[n++], va_arg(args, void *)); break;
            default: break;
        }
    }
    line[n].tag = atomtype_semi;
    line[n].value.l = 0;
    ++n;
    binbuf_addatoms(b, n, line, 0, 0);
}

std::string atoms_text(long argc, const atom *argv) {
    char *t = nullptr;
    long size = 0;
    atom_gettext(argc, argv, &size, &t, 0);
    std::string text = t ? t : "";
    sysmem_freeptr(t);
    return text;
}

textpreferences_linereader g_linereader = nullptr;

// What a line of one file may say beyond its selector: the search-path
// file names a slot of the user's (the slots before them are the program's
// own, shown read-only), and never one past the table's bound. False, with
// why, for a line to refuse.
bool line_acceptable(const char *filename, long argc, const atom *argv, std::string &why) {
    if (std::strcmp(filename, "kivsearchpaths.txt") != 0 || argc < 3) return true;
    const atom &slot = argv[2];
    if (slot.tag != atomtype_long) {
        why = "the slot is not a whole number";
        return false;
    }
    if (slot.value.l <= kFixedSearchSlots || slot.value.l > kMaxSearchSlots) {
        char text[160];
        std::snprintf(text, sizeof text, "slot %lld is not one of the user's slots (%ld to %ld)",
                      static_cast<long long>(slot.value.l), kFixedSearchSlots + 1, kMaxSearchSlots);
        why = text;
        return false;
    }
    return true;
}

// Sends one tokenized line (the line-th of the file), or refuses it with one
// line on the debug output, or an error naming the file and line where the
// line says something the file may not.
void deliver(const char *filename, long line, long argc, atom *argv) {
    if (argc <= 0) return;
    std::string why;
    if (!line_acceptable(filename, argc, argv, why)) {
        error("%s: line %ld refused: %s", filename, line, why.c_str());
        return;
    }
    if (g_linereader && g_linereader(filename, argc, argv)) return;
    void *kiv = kivobject_get();
    bool ok = argc >= 2 && argv[0].tag == atomtype_sym && argv[0].value.s == gensym("kiv") &&
              argv[1].tag == atomtype_sym && allowed(filename, argv[1].value.s) && kiv;
    if (!ok) {
        cpost("%s: refused line \"%s;\"\n", filename, atoms_text(argc, argv).c_str());
        return;
    }
    typedmess(kiv, argv[1].value.s, short(argc - 2), argc > 2 ? argv + 2 : nullptr);
}

}  // namespace

bool preferences_folder_name(char *dst, size_t size, bool create) {
    if (!dst || size == 0) return false;
    std::string name;
    if (folder_name(nullptr, create, name) != 0 || name.size() + 1 > size) return false;
    std::memcpy(dst, name.c_str(), name.size() + 1);
    return true;
}

bool textpreferences_reading() { return g_reading; }

void textpreferences_setlinereader(textpreferences_linereader fn) { g_linereader = fn; }

void boxcolors_save_textprefs(const rgbcolor *colors) {
    short path = 0;
    if (!colors || preferences_path(nullptr, 1, &path) != 0) return;
    binbuf *b = textpreferences_open();
    for (long i = 0; i < 16; i++)
        textpreferences_add(b, "slllll", gensym("boxcolor"), i, long(colors[i].red >> 8), long(colors[i].green >> 8),
                            long(colors[i].blue >> 8), 0L);
    if (short err = textpreferences_close(b, "kivboxcolors.txt", path))
        error("error %d writing %s", int(err), "kivboxcolors.txt");
}

void boxcolors_read_textprefs() { textpreferences_read("kivboxcolors.txt", 0, 0); }

void prefsfolder_init() {
    preferences_folder_hook = &hook_folder;
    boxcolor_file_seams().save = &boxcolors_save_textprefs;
    boxcolor_file_seams().read = &boxcolors_read_textprefs;
    tempfiles_init();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API short preferences_path(const char *name, short create, short *path) {
    if (path) *path = 0;
    std::string folder;
    short err = folder_name(name, create != 0, folder);
    if (err) return err;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    short id = 0;
    if (path_frompathname(folder.c_str(), &id, leaf) != 0 || !id) return short(0xffff);
    if (path) *path = id;
    return 0;
}

KIV_API short preferences_subpath(const char *name, short path, short create, short *newpath) {
    if (newpath) *newpath = 0;
    if (!name || !name[0]) return -1;
    short id = 0;
    if (path_getpath(path, name, &id) == 0 && id && path_isfolder(path, name, 0)) {
        if (newpath) *newpath = id;
        return 0;
    }
    if (!create) return -1;
    return path_createfolder(path, name, newpath);
}

KIV_API binbuf *textpreferences_open(void) { return binbuf_new(); }

KIV_API void textpreferences_add(binbuf *b, const char *format, ...) {
    va_list args;
    va_start(args, format);
    add_formatted(b, "kiv", nullptr, format, args);
    va_end(args);
}

KIV_API void textpreferences_addoption(binbuf *b, const char *format, ...) {
    va_list args;
    va_start(args, format);
    add_formatted(b, "kiv", "setoption", format, args);
    va_end(args);
}

KIV_API void textpreferences_addrect(binbuf *b, const char *name, short left, short top, short right,
                                     short bottom) {
    if (!b || !name) return;
    atom line[7];
    atom_setsym(&line[0], gensym("kiv"));
    atom_setsym(&line[1], gensym(name));
    atom_setlong(&line[2], left);
    atom_setlong(&line[3], top);
    atom_setlong(&line[4], right);
    atom_setlong(&line[5], bottom);
    line[6].tag = atomtype_semi;
    line[6].value.l = 0;
    binbuf_addatoms(b, 7, line, 0, 0);
}

KIV_API void textpreferences_addraw(binbuf *b, const char *format, ...) {
    va_list args;
    va_start(args, format);
    add_formatted(b, nullptr, nullptr, format, args);
    va_end(args);
}

KIV_API short textpreferences_close(binbuf *b, const char *filename, short path) {
    if (!b) return -1;
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    short err = h ? binbuf_totext(b, h, &size) : short(-1);
    object_free(b);
    if (err) {
        if (h) sysmem_freehandle(h);
        return err;
    }
    // One message per line, each ended by ";" CR LF. A ";" or a line break
    // inside a quoted symbol belongs to the symbol.
    std::string text;
    const char *src = size > 0 ? static_cast<const char *>(h->data) : "";
    bool quoted = false, linestart = true;
    for (long i = 0; i < size; i++) {
        char c = src[i];
        if (quoted) {
            text += c;
            if (c == '\\' && i + 1 < size) {
                text += src[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            if (!linestart && !text.empty() && text.back() != ' ') text += ' ';
            continue;
        }
        if (c == ';') {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            text += ";\r\n";
            linestart = true;
            continue;
        }
        linestart = false;
        if (c == '"') quoted = true;
        text += c;
        if (c == '\\' && i + 1 < size) text += src[++i];  // an escaped character stays in its word
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    sysmem_freehandle(h);
    const std::string &clean = text;
    return short(text_write_replacing(filename, path, 0x54455854 /* 'TEXT' */, clean.data(), int64_t(clean.size())));
}

KIV_API short textpreferences_read(const char *filename, short path, short flag) {
    if (path) return 0;
    short folder = 0;
    short err = preferences_path(nullptr, 1, &folder);
    if (err) {
        if (flag) {
            object_bug(nullptr, "textprefernces_default: not longer supported");
            return -1;
        }
        return err;
    }
    char name[256];
    std::snprintf(name, sizeof name, "%s", filename ? filename : "");
    // The program's own file, read as the bytes it wrote: no guess at an
    // encoding and no change of line ends, so every name in it (one that is
    // not UTF-8, or holds a carriage return) reads back as it was written.
    char full[PATH_NAME_MAX] = "";
    std::string bytes;
    if (!name[0] || !path_exists(folder, name) || path_topathname(folder, name, full) != 0 ||
        os::fs_read_file(full, &bytes) != 0) {
        if (flag) object_bug(nullptr, "textprefernces_default: not longer supported");
        return -1;
    }
    binbuf *b = binbuf_new();
    if (!b) return -1;
    binbuf_parsetext_exact(b, bytes.data(), long(bytes.size()), true);
    bool saved = g_reading;
    g_reading = true;
    // Walk the tokens: each ";" ends one message.
    atom line[256];
    long n = 0;
    long typeoffset = 0, stuffoffset = 0;
    atom a;
    bool overlong = false;
    long lines = 0;  // the messages of the file so far: one a line, as the program writes them
    while (binbuf_getatom(b, &typeoffset, &stuffoffset, &a) == 0) {
        if (a.tag == atomtype_semi) {
            ++lines;
            if (overlong)
                cpost("%s: refused an overlong line\n", name);
            else
                deliver(name, lines, n, line);
            n = 0;
            overlong = false;
            continue;
        }
        if (a.tag == atomtype_comma) continue;
        if (n < long(sizeof line / sizeof line[0]))
            line[n++] = a;
        else
            overlong = true;
    }
    if (n > 0) deliver(name, lines + 1, n, line);
    g_reading = saved;
    object_free(b);
    return 0;
}

KIV_API short textpreferences_default(void) {
    object_bug(nullptr, "textprefernces_default: not longer supported");
    return -1;
}

}  // extern "C"
