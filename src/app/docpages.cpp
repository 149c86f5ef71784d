// The global object's documentation and web page messages: the maker's
// pages and release notes through the desktop's browser, documentation
// pages in the unified browser (when its class exists), a patcher's named
// documentation file or web address (showdoc, opendoc) and a web page in a
// window of its own (openweb).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/appcommands.h"
#include "app/guidewindow.h"
#include "kernel/class_internal.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/keystate.h"
#include "kiv/legacy.h"
#include "kiv/typedvalue.h"
#include "kiv/attrstate.h"
#include "kiv/kiv.h"
#include "kiv/newobject.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/atomarray.h"
#include "kiv/jfont.h"
#include "kiv/jmenu.h"
#include "files/path_internal.h"
#include "patcher/loading.h"

// The maker's hosts: settings of the build.
#ifndef KIV_WEB_HOST
#define KIV_WEB_HOST "https://kiv.example.org"
#endif
#ifndef KIV_FILE_HOST
#define KIV_FILE_HOST "https://files.kiv.example.org"
#endif

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

void launch(const std::string &address) {
    void *k = S("kiv")->thing;
    if (!k || object_isnogood(k)) {
        post("method %s called on invalid object", "launchbrowser");
        return;
    }
    atom a;
    atom_setsym(&a, S(address.c_str()));
    object_method_typed(k, S("launchbrowser"), 1, &a, nullptr);
}

// The unified browser on a page (null: its start), of a kind (null: none).
void open_unibrowser(symbol *page, symbol *kind, bool newwindow) {
    if (!class_findbyname(S("nobox"), S("unibrowser"))) return;
    atom args[3];
    atom_setsym(args, page ? page : S(""));
    if (kind) atom_setsym(args + 1, kind);
    else atom_setlong(args + 1, 0);
    atom_setlong(args + 2, newwindow ? 1 : 0);
    object_new_typed(S("nobox"), S("unibrowser"), 3, args);
}

bool option_down() { return OptionKeyDown() != 0; }

void *m_communitypage(void *, symbol *, long, atom *) {
    launch(KIV_WEB_HOST "/community");
    return nullptr;
}

void *m_supportpage(void *, symbol *, long, atom *) {
    launch(KIV_WEB_HOST "/support");
    return nullptr;
}

void *m_doctesting(void *, symbol *, long, atom *) {
    const long v = kivversion();
    char path[96];
    std::snprintf(path, sizeof path, "/support/version_%ld_%ld_%ld.html", (v >> 8) & 0xf, (v >> 4) & 0xf, v & 0xf);
    launch(std::string(KIV_FILE_HOST) + path);
    return nullptr;
}

void *m_index(void *, symbol *s, long, atom *) {
    open_unibrowser(S(("#documentation/" + std::string(s->name) + ".kivtut.xml").c_str()), nullptr, option_down());
    return nullptr;
}

void *m_vignette(void *, symbol *s, long, atom *) {
    open_unibrowser(S(("#documentation/" + std::string(s->name) + ".kivvig.xml").c_str()), nullptr, option_down());
    return nullptr;
}

void *m_docintro(void *, symbol *, long, atom *) {
    open_unibrowser(nullptr, nullptr, option_down());
    return nullptr;
}

// The text of a symbol or string atom (null when it yields none); other atoms: "".
const char *atom_text(const atom *a, bool *ok) {
    *ok = true;
    if (a->tag == atomtype_sym) return a->value.s ? a->value.s->name : (*ok = false, nullptr);
    if (a->tag == atomtype_obj && a->value.o && object_classname(a->value.o) == S("string")) {
        const char *t = static_cast<const char *>(object_method(a->value.o, S("getptr")));
        if (!t) *ok = false;
        return t;
    }
    return "";
}

// Widens a text window showing a file so that the file's longest line shows
// whole, as far as the screen allows (the window is never made narrower).
void fit_to_longest_line(void *window, const std::string &file) {
    if (!window || !object_is_valid(window)) return;
    std::ifstream in(file);
    size_t longest = 0;
    for (std::string line; std::getline(in, line);) {
        size_t chars = 0;
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80;  // UTF-8 characters
        longest = std::max(longest, chars);
    }
    symbol *family = object_attr_getsym(window, S("fontname"));
    const double size = object_attr_getfloat(window, S("fontsize"));
    jfont *font = jfont_create(family && family->name[0] ? family->name : "<Monospaced>", 0, 0, size > 0 ? size : 12);
    if (!font) return;
    double w = 0, h = 0;
    jfont_text_measure(font, std::string(longest, 'M').c_str(), &w, &h);
    jfont_destroy(font);
    double r[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(window, S("rect"), 4, r) != 4) return;
    // Room for the line numbers, the margins and the scroll bar beside the text.
    double wanted = w + 90;
    if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        wanted = std::min(wanted, double(d->userArea.getRight()) - r[0]);
    if (wanted <= r[2]) return;
    r[2] = wanted;
    object_attr_setdouble_array(window, S("rect"), 4, r);
}

// The user guide: installed beside the program's resources ("docs" inside
// them) or, in a source tree, in the "docs" folder beside "resources".
bool open_user_guide() {
    short res = path_seams().resources_folder ? path_seams().resources_folder() : 0;
    char abs[PATH_NAME_MAX] = "";
    if (!res || path_toabsolutesystempath(res, "", abs) != 0) {
        object_error(nullptr, "the user guide cannot be found: the program's resources folder is missing");
        return false;
    }
    // In a build folder "resources" is a link to the source tree's: its
    // real place tells where the source tree's "docs" folder is.
    std::string folder = abs;
    if (char *real = realpath(abs, nullptr)) {
        folder = real;
        std::free(real);
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::string parent = folder.substr(0, folder.rfind('/'));
    for (const std::string &candidate : {folder + "/docs/USER-GUIDE.md", parent + "/docs/USER-GUIDE.md"}) {
        char leaf[PATH_NAME_MAX] = "";
        short path = 0;
        if (path_frompathname(candidate.c_str(), &path, leaf) != 0 || !path || !path_exists(path, leaf)) continue;
        // Shown formatted where there is a screen; else as text.
        if (guidewindow_open(candidate)) return true;
        if (auto open = loading_seams().jed_openfile) {
            void *window = open(leaf, path);
            fit_to_longest_line(window, candidate);
            return window != nullptr;
        }
        return false;
    }
    object_error(nullptr, "the user guide (docs/USER-GUIDE.md) is not installed beside %s", folder.c_str());
    return false;
}

long showdoc(long argc, atom *argv, bool newwindow) {
    // Without a name (Help > Documentation, which may pass its item's
    // number): the user guide.
    if (argc <= 0 || !argv || argv->tag == atomtype_long || argv->tag == atomtype_float)
        return open_user_guide() ? 0 : -1;
    bool ok = argc > 0 && argv;
    const char *text = ok ? atom_text(argv, &ok) : nullptr;
    if (!ok || !text) {
        object_error(nullptr, "kiv showdoc needs URL/filename and optional style arg");
        return -1;
    }
    char name[2048];
    std::snprintf(name, sizeof name, "%s", text);
    path_normalize_nfc(name);
    const std::string given = name;
    char found[2048];
    std::snprintf(found, sizeof found, "%s", name);
    short path = 0;
    uint32_t type = 0;
    if (!found[0] || locatefile_extended(found, &path, &type, nullptr, 0) != 0) {
        for (const char *scheme : {"http:", "https:", "file:", "ftp:"})
            if (given.find(scheme) != std::string::npos) {
                launch(given);
                return 0;
            }
        return -1;  // neither a file nor an address: silently
    }
    if (!S("##synophrys_docs##")->thing) return 0;  // no documentation viewer
    std::string page;
    if (size_t cut = given.find(".kivref.xml"); cut != std::string::npos)
        page = "#kivobject/" + given.substr(0, cut);
    else
        page = "#documentation/" + given;
    if (argc > 2) {
        bool anchor_ok = true;
        const char *anchor = atom_text(argv + 2, &anchor_ok);
        if (anchor_ok && anchor && anchor[0]) page += std::string("#") + anchor;
    }
    open_unibrowser(S(page.c_str()), nullptr, newwindow);
    return 0;
}

// The text of a symbol or string entry of a dictionary ("" when missing).
std::string dict_text(dictionary *d, const char *key) {
    symbol *sym = nullptr;
    if (dictionary_getsym(d, S(key), &sym) == KIV_ERR_NONE && sym) return sym->name;
    const char *text = nullptr;
    if (dictionary_getstring(d, S(key), &text) == KIV_ERR_NONE && text) return text;
    return "";
}

// The keys of the loaded interface: every command with a shortcut (as its
// menu shows it, with Ctrl) and the single keys that place boxes in an
// unlocked patcher.
std::string shortcuts_text() {
    std::string out = "Keyboard shortcuts\n\nMenu commands:\n\n";
    dictionary *iface = interface_getdictionary();
    void *commands = nullptr;
    if (iface && dictionary_getatomarray(iface, S("commands"), &commands) == KIV_ERR_NONE && commands) {
        long count = 0;
        atom *entries = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(commands), &count, &entries);
        for (long i = 0; i < count; ++i) {
            if (entries[i].tag != atomtype_obj || !entries[i].value.o) continue;
            auto *command = static_cast<dictionary *>(entries[i].value.o);
            std::string key = dict_text(command, "shortcut");
            if (key.empty()) continue;
            std::string shown = "Ctrl+";
            if (key.rfind("shift ", 0) == 0) shown += "Shift+", key = key.substr(6);
            shown += key;
            if (key == "del") shown = "Delete";  // the Delete key alone
            shown.resize(std::max<size_t>(shown.size(), 18), ' ');
            out += "  " + shown + dict_text(command, "label") + "\n";
        }
    }
    out += "\nSingle keys in an unlocked patcher (the box is placed at the mouse):\n\n";
    for (char c = 'a'; c <= 'z'; ++c) {
        const char key[2] = {c, 0};
        long n = 0;
        atom *record = command_lookup(S("patcher"), S(key), &n);
        if (!record || n < 3 || record[2].tag != atomtype_sym) continue;
        std::string what = record[2].value.s->name;
        for (long k = 3; k < n; ++k)
            if (record[k].tag == atomtype_sym) what += std::string(" ") + record[k].value.s->name;
        out += std::string("  ") + c + "                 " + what + "\n";
    }
    out += "\nIn a patcher: arrows nudge the selection, Return opens the selected box's text,\n"
           "Delete or Backspace clears the selection, F1 opens the selected box's help.\n";
    return out;
}

void *m_shortcuts(void *, symbol *, long, atom *) {
    const std::string text = shortcuts_text();
    void *window = nullptr;
    if (auto show = loading_seams().jed_showtext) window = show(text.c_str(), long(text.size()));
    // Named for what it shows, as the menu item is.
    if (window && object_is_valid(window)) object_attr_setsym(window, S("title"), S("Keyboard Shortcuts"));
    return nullptr;
}

void *m_showdoc(void *, symbol *, long argc, atom *argv) {
    return reinterpret_cast<void *>(intptr_t(showdoc(argc, argv, option_down())));
}

void *m_opendoc(void *, symbol *, long argc, atom *argv) {
    return reinterpret_cast<void *>(intptr_t(showdoc(argc, argv, true)));
}

// A web page in a new locked patcher window holding one web box. The box is
// made from a dictionary, so the address is one value whatever it holds.
void *m_openweb(void *, symbol *, long argc, atom *argv) {
    bool ok = argc > 0 && argv;
    const char *address = ok ? atom_text(argv, &ok) : nullptr;
    if (!ok || !address) {
        object_error(nullptr, "kiv showweb needs URL/filename");
        return nullptr;
    }
    const std::string url = address;
    long ac = 0;
    atom *av = nullptr;
    if (atom_setparse(&ac, &av,
                      "@defrect 50.0 50.0 600.0 700.0 @title \"Web Page\" @bgcolor 1.0 1.0 1.0 1.0 @noedit 1 "
                      "@presentation 0 @workspacedisabled 1 @lefttoolbarpinned 2 @righttoolbarpinned 2 "
                      "@toptoolbarpinned 2 @bottomtoolbarpinned 2") != KIV_ERR_NONE) {
        return nullptr;
    }
    dictionary *settings = dictionary_new();
    attr_args_dictionary(settings, short(ac), av);
    sysmem_freeptr(av);
    atom arg;
    atom_setobj(&arg, settings);
    void *patcher = object_new_typed(S("nobox"), S("jpatcher"), 1, &arg);
    object_free(settings);
    if (!patcher) return nullptr;
    object_attr_setlong(patcher, S("locked"), 1);
    dictionary *box = dictionary_new();
    dictionary_appendsym(box, S("kivclass"), S("jweb"));
    atom rect[4];
    atom_setfloat(rect, 0), atom_setfloat(rect + 1, 0), atom_setfloat(rect + 2, 600), atom_setfloat(rect + 3, 700);
    dictionary_appendatoms(box, S("patching_rect"), 4, rect);
    dictionary_appendlong(box, S("scrollbars"), 1);
    dictionary_appendlong(box, S("autosize"), 1);
    dictionary_appendsym(box, S("url"), S(url.c_str()));
    newobject_fromdictionary(patcher, box);
    object_free(box);
    object_method(patcher, S("vis"));
    return patcher;
}

void *m_unibrowser(void *, symbol *s, long argc, atom *argv) {
    atom target;
    atom_setsym(&target, S(""));
    if (argc > 0 && argv) target = argv[0];
    unibrowser_open_for(s, &target, s == S("openunibrowser") ? true : option_down());
    return nullptr;
}

}  // namespace

void unibrowser_open_for(symbol *kind, const atom *target, bool newwindow) {
    symbol *page = target && target->tag == atomtype_sym ? target->value.s : S("");
    open_unibrowser(page, kind, newwindow);
}

void packagemanager_open(const char *package) {
    symbol *page = nullptr;
    if (package && package[0]) {
        static const char *hex = "0123456789ABCDEF";
        std::string encoded;
        for (const unsigned char c : std::string(package)) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                encoded += char(c);
            } else {
                encoded += '%';
                encoded += hex[c >> 4];
                encoded += hex[c & 15];
            }
        }
        page = S(("#/store/packages/" + encoded).c_str());
    }
    open_unibrowser(page, S("pman"), option_down());
}

method docpages_handler(const char *name) {
    static const std::pair<const char *, method> rows[] = {
        {"communitypage", as_method(&m_communitypage)},
        {"supportpage", as_method(&m_supportpage)},
        {"doctesting", as_method(&m_doctesting)},
        {"kivindex", as_method(&m_index)},
        {"nblindex", as_method(&m_index)},
        {"qrvindex", as_method(&m_index)},
        {"docintro", as_method(&m_docintro)},
        {"doclive", as_method(&m_vignette)},
        {"docnew", as_method(&m_vignette)},
        {"keycommands", as_method(&m_vignette)},
        {"shortcuts", as_method(&m_shortcuts)},
        {"showdoc", as_method(&m_showdoc)},
        {"opendoc", as_method(&m_opendoc)},
        {"openweb", as_method(&m_openweb)},
        {"showunibrowser", as_method(&m_unibrowser)},
        {"openunibrowser", as_method(&m_unibrowser)},
    };
    for (const auto &[n, m] : rows)
        if (std::strcmp(n, name) == 0) return m;
    return nullptr;
}

}  // namespace kiv
