// Path name conversion: one name rewritten between the colon, slash and
// backslash forms and between absolute, relative and virtual-volume forms;
// the folding of "." and ".." components; the separator of a name; file URLs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kernel/services.h"
#include "kiv/path.h"
#include "os/fs.h"

namespace kiv {
namespace {

// The longest text that still leaves room for the terminating zero in a PATH_NAME_MAX buffer.
// parse cuts its input here and also stops adding to the rewritten text here, since a prefix can
// make the result longer than the source.
constexpr size_t kMaxText = PATH_NAME_MAX - 1;

// The prefixes that open a name in one written form. Relative, home and root names each have a
// fixed prefix; a volume's is made by volume_prefix from its word, so "T31" becomes "T31:",
// "T31:/" or "T31:\" depending on the style.
struct Style {
    char sep;
    const char *relative;
    const char *home;
    const char *root;
    const char *volume;  // printf form of a volume prefix
};

const Style kColon{':', ":", "~:", "^:", "%s:"};
const Style kSlash{'/', "./", "~/", "/", "%s:/"};
const Style kBackslash{'\\', ".\\", "~\\", "\\", "%s:\\"};

// Style 1 is this system's own form, the slash form; anything outside 2..4 too.
const Style &style_of(long style) {
    if (style == 2) return kColon;
    if (style == 4) return kBackslash;
    return kSlash;
}

// Matches the separators of all three forms. It is used to recognise prefixes and the end of a
// volume word; within the rest of a name, parse decides which of the three really separate.
inline bool is_sep(char c) { return c == '/' || c == ':' || c == '\\'; }

// The values from T31 to Userkiv (3 to 6) index the words array in to_volume, so reordering this
// list means reordering that array too.
enum Kind { Relative, Home, Root, T31, Desktop, Tempfolder, Userkiv, Plugin, Package, Absolute };

// One word that may stand before the separator as a virtual volume. The family is -1 except for
// the plug-in volumes, where it indexes kPluginWords and kPluginSuffixes.
struct VolumeWord {
    const char *word;
    Kind kind;
    int family;  // plug-in family: 0 AU, 1 VST, 2 VST3
};

// Order matters only in that every word is compared whole.
const VolumeWord kVolumes[] = {
    {"T31", T31, -1},         {"Desktop", Desktop, -1}, {"~", Home, -1},
    {"Tempfolder", Tempfolder, -1}, {"Userkiv", Userkiv, -1}, {"T31_AU", Plugin, 0},
    {"T31_VST3", Plugin, 2},  {"T31_VST", Plugin, 1},   {"Package", Package, -1},
};

// Both arrays are indexed by plug-in family, so their order must stay AU, VST, VST3.
const char *const kPluginWords[] = {"T31_AU", "T31_VST", "T31_VST3"};
const char *const kPluginSuffixes[] = {".auinfo", ".vstinfo", ".vst3info"};

// The first letter is compared without regard to case, the rest exactly.
const VolumeWord *virtual_volume(const std::string &word) {
    for (const VolumeWord &v : kVolumes) {
        size_t n = std::strlen(v.word);
        // Lengths are compared first, so "T31_VST3" is not taken for "T31_VST" and an empty word
        // matches nothing. With the case rule, "t31" is found but "DESKTOP" is not.
        if (word.size() != n) continue;
        char a = word[0], b = v.word[0];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        if (a == b && word.compare(1, std::string::npos, v.word + 1) == 0) return &v;
    }
    return nullptr;
}

std::string volume_prefix(const Style &st, const std::string &word) {
    std::string s = st.volume;
    s.replace(s.find("%s"), 2, word);
    return s;
}

// The boot volume is empty here: every absolute name begins at the one root,
// so the boot prefix is the style's root prefix.
std::string boot_prefix(const Style &st) {
    std::string boot = os::dirs_boot_volume();
    return boot.empty() ? std::string(st.root) : volume_prefix(st, boot);
}

// The absolute name of a table folder in a style, with a trailing separator
// when asked; false when the id names no folder.
bool folder_text(short id, const Style &st, long style, bool trailing, std::string *out) {
    path_record r;
    // Id 0 is the "none" answer of the folder look-ups, so it is refused before the table is
    // asked.
    if (!id || !path_lookup_copy(id, &r)) return false;
    char buf[PATH_NAME_MAX];
    // Type 0 only rewrites the prefix and separators and looks up no folder, so this call back
    // into path_nameconform goes one level deep and ends.
    if (path_nameconform(r.name, buf, style, 0) != 0) return false;
    *out = buf;
    // A folder that is the root itself already ends in the separator and must not get a second
    // one.
    if (trailing && (out->empty() || out->back() != st.sep)) *out += st.sep;
    return true;
}

short desktop_id() {
    path_record r;
    return path_record_desktop(&r) == 0 ? path_record_getid(&r) : 0;
}

// The table folder behind a volume kind. Plug-in and package volumes have no id here and give 0;
// to_absolute and to_volume get plug-in folders as native names from the seams instead.
short volume_folder_id(Kind k) {
    PathSeams &s = path_seams();
    switch (k) {
        case T31: return s.resources_folder();
        case Desktop: return desktop_id();
        case Home: return path_profilefolder();
        case Tempfolder: return s.temp_folder();
        case Userkiv: return s.userkiv_folder();
        default: return 0;
    }
}

// Equal prefixes in the way the folder's file system compares names, ending at
// a component boundary of the text.
bool folder_prefix(const std::string &folder, const std::string &text, char sep, const char *native) {
    if (folder.empty() || text.size() < folder.size()) return false;
    // The folder's native name is needed for this question even when the text compared is in
    // another style. Only ASCII letters are folded; other bytes must match exactly.
    bool fold = native && os::fs_case_insensitive(native);
    for (size_t i = 0; i < folder.size(); ++i) {
        char a = folder[i], b = text[i];
        if (fold) {
            if (a >= 'A' && a <= 'Z') a = char(a + 32);
            if (b >= 'A' && b <= 'Z') b = char(b + 32);
        }
        if (a != b) return false;
    }
    // Without this test "/a/b" would count as a prefix of "/a/bc". With it, "/a/b" and "/a/b/c"
    // pass and "/a/bc" fails; a folder that ends in the separator, such as the root, is at a
    // boundary already.
    return text.size() == folder.size() || folder.back() == sep || text[folder.size()] == sep;
}

// The text after a folder prefix, with one separator skipped.
std::string after_prefix(const std::string &text, size_t n, char sep) {
    if (n < text.size() && text[n] == sep) ++n;
    return text.substr(n);
}

// The counterpart of the suffix that to_absolute adds: "Synth.vst3info" becomes "Synth". Any other
// ending stays, so a plug-in name with a dot of its own, such as "Synth.2", is kept whole.
void cut_plugin_suffix(std::string *text) {
    size_t dot = text->find_last_of('.');
    if (dot == std::string::npos) return;
    std::string suffix = text->substr(dot);
    for (const char *s : kPluginSuffixes)
        if (suffix == s) {
            text->erase(dot);
            return;
        }
}

// A name split into its kind and its text in the requested style. text.substr(prefix) is the part
// after the prefix, which to_absolute puts behind a real folder.
struct Parsed {
    Kind kind = Absolute;
    int family = -1;
    std::string word;    // the volume word, for volume kinds
    std::string text;    // the name in the requested style
    size_t prefix = 0;   // bytes of text taken by the kind's prefix
};

// Recognises the prefix of a name in any of the three forms and rewrites the name in the requested
// style without looking up any folder. Kinds are tried in order: relative, home, root, then a
// volume word.
Parsed parse(const char *src, const Style &st) {
    std::string name(src, strnlen(src, kMaxText));
    // "../x" is relative.
    if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && is_sep(name[2])) name = "./" + name;
    // "\\server\share\f": the server is a volume.
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
        size_t end = 2;
        while (end < name.size() && !is_sep(name[end])) ++end;
        std::string server = name.substr(2, end - 2);
        while (end < name.size() && is_sep(name[end])) ++end;
        // The server name is put in front as an ordinary volume, so the volume branch below
        // handles it: in slash style "\\server\share\f" first becomes "server:/share\f".
        name = volume_prefix(st, server) + name.substr(end);
    }
    // ":" separates components only in a name written in the colon form; in
    // any other name it is a plain character of a component.
    bool colon_separates = path_getstyle(name.c_str()) == 2;
    // A name that begins with "/" is a native name of this system, where a
    // backslash is a plain character of a file name ("back\slash.txt").
    const bool backslash_separates = name.empty() || name[0] != '/';

    Parsed p;
    // Bytes of the source name that the prefix takes up. They are not copied, because p.text
    // already starts with the requested style's own prefix.
    size_t skip = 0;
    if (!name.empty() && name[0] == ':') {
        p.kind = Relative, skip = 1, p.text = st.relative;
    } else if (name.size() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) {
        p.kind = Relative, skip = 2, p.text = st.relative;
    } else if (!name.empty() && name[0] == '~' && (name.size() == 1 || is_sep(name[1]))) {
        p.kind = Home, skip = name.size() == 1 ? 1 : 2, p.text = st.home;
    } else if (!name.empty() && (name[0] == '/' || name[0] == '\\' || name[0] == '^')) {
        // Two bytes go when a separator follows, which covers the colon form's root: "^:Users:x"
        // and "/Users/x" both leave "Users" as the first component.
        p.kind = Root, skip = (name.size() > 1 && is_sep(name[1])) ? 2 : 1, p.text = st.root;
    } else {
        // Whatever has no other prefix begins with a volume word. A bare name such as "song" is
        // therefore read as a volume and becomes "song:/"; a relative name needs its "./" or ":".
        size_t end = 0;
        while (end < name.size() && !is_sep(name[end])) ++end;
        p.word = name.substr(0, end);
        skip = end;
        // Skips both the colon and the slash of "T31:/a", but only the colon of "T31:a", so the
        // rest is "a" either way.
        if (skip < name.size()) {
            ++skip;
            if (skip < name.size() && is_sep(name[skip])) ++skip;
        }
        // A word that is not in the table leaves the kind at Absolute: the name then counts as one
        // on a real volume.
        if (const VolumeWord *v = virtual_volume(p.word)) {
            p.kind = v->kind;
            p.family = v->family;
        }
        p.text = volume_prefix(st, p.word);
        // In the backslash form a volume longer than a letter is a server.
        if (&st == &kBackslash && p.word.size() > 1 && p.kind != T31 && p.kind != Desktop)
            p.text = "\\\\" + p.word + "\\";
    }
    // Measured only now, because the server form above may have replaced the prefix with one of
    // another length.
    p.prefix = p.text.size();
    for (size_t i = skip; i < name.size() && p.text.size() < kMaxText; ++i) {
        char c = name[i];
        if (c == '/' || (c == '\\' && backslash_separates) || (c == ':' && colon_separates)) c = st.sep;
        p.text += c;
    }
    return p;
}

// Replaces the prefix of a parsed name with the folder it stands for. False means that the folder
// is unknown; out is written only on success.
bool to_absolute(const Parsed &p, const Style &st, long style, std::string *out) {
    std::string rest = p.text.substr(p.prefix);
    switch (p.kind) {
        case Relative: {
            std::string app;
            if (!folder_text(path_seams().app_folder(), st, style, true, &app)) return false;
            *out = app + rest;
            return true;
        }
        case Root:
            *out = boot_prefix(st) + rest;
            return true;
        case T31:
        case Desktop:
        case Home:
        case Tempfolder:
        case Userkiv: {
            std::string folder;
            if (!folder_text(volume_folder_id(p.kind), st, style, true, &folder)) return false;
            *out = folder + rest;
            return true;
        }
        case Plugin: {
            char native[PATH_NAME_MAX], buf[PATH_NAME_MAX];
            if (path_seams().plugin_folder(p.family, native) != 0) return false;
            if (path_nameconform(native, buf, style, 0) != 0) return false;
            std::string folder = buf;
            // The bare volume means the plug-in folder itself, which takes no suffix.
            if (rest.empty()) {
                *out = folder;
                return true;
            }
            // The volume form carries no suffix, so it is added here by family: "T31_AU:/Synth"
            // becomes "Synth.auinfo" in the AU folder.
            if (folder.empty() || folder.back() != st.sep) folder += st.sep;
            *out = folder + rest + kPluginSuffixes[p.family];
            return true;
        }
        case Package: {
            // The package name runs to the name's own separator.
            size_t end = 0;
            while (end < rest.size() && rest[end] != st.sep) ++end;
            // For "Package:/Drums/media/a.wav" the package is "Drums", and "/media/a.wav" with its
            // leading separator goes straight behind that package's folder.
            std::string package = rest.substr(0, end);
            char folder[PATH_NAME_MAX];
            if (package.empty() || path_seams().package_folder(package.c_str(), folder) != 0 || folder[0] != '/')
                return false;
            *out = folder + rest.substr(end);
            return true;
        }
        case Absolute:
            *out = p.text;
            return true;
    }
    return false;
}

// Called only for the types that path_nameconform sends to to_volume, so the default is reached by
// 11 alone.
Kind target_kind(long type) {
    switch (type) {
        case 4: return T31;
        case 6: return Desktop;
        case 7: return Home;
        case 8: return Tempfolder;
        case 9: return Userkiv;
        default: return Plugin;  // 11
    }
}

// Rewrites a name so that it begins with the wanted volume. A name already there is returned as it
// is; otherwise it is made absolute, must lie inside the volume's folder, and has that folder
// replaced by the volume prefix.
bool to_volume(const Parsed &p, const Style &st, long style, long type, std::string *out) {
    Kind want = target_kind(type);
    if (p.kind == want) {
        *out = p.text;
        if (want == Plugin) cut_plugin_suffix(out);
        return true;
    }
    std::string absolute;
    // Root names are resolved for every target. Other virtual volumes are resolved only towards
    // T31, and packages also towards Userkiv; so "~/x" asked for as a Desktop name fails even if
    // the Desktop lies in the home folder.
    bool first_absolute = p.kind == Root || (want == T31 && p.kind != Relative && p.kind != Absolute) ||
                          (want == Userkiv && p.kind == Package);
    if (first_absolute) {
        if (!to_absolute(p, st, style, &absolute)) return false;
    } else if (p.kind == Absolute) {
        absolute = p.text;
    } else {
        return false;
    }

    std::string folder, word;
    char native[PATH_NAME_MAX] = "";
    int family = -1;
    if (want == Plugin) {
        // The family is guessed from the folder name in the text, with VST as the fallback. A
        // wrong guess does no harm, as the prefix test below then fails.
        family = absolute.find("/AudioUnits") != std::string::npos ? 0
                 : absolute.find("/VST3s") != std::string::npos    ? 2
                                                                   : 1;
        char buf[PATH_NAME_MAX];
        if (path_seams().plugin_folder(family, native) != 0 || path_nameconform(native, buf, style, 0) != 0)
            return false;
        folder = buf;
        word = kPluginWords[family];
    } else {
        short id = volume_folder_id(want);
        path_record r;
        if (!id || !path_lookup_copy(id, &r) || !folder_text(id, st, style, false, &folder)) return false;
        path_copy(native, r.name, sizeof native);
        // Indexed by Kind. Home has no word because its prefix is the style's own "~" form, so its
        // null entry must not be assigned to the string.
        static const char *const words[] = {nullptr, nullptr, nullptr, "T31", "Desktop", "Tempfolder", "Userkiv"};
        if (want != Home) word = words[want];
    }
    if (!folder_prefix(folder, absolute, st.sep, native)) return false;
    // With the resources folder at "/R/res", "/R/res/a/b" leaves "a/b" and gives "T31:/a/b"; the
    // folder itself leaves nothing and gives "T31:/".
    std::string rest = after_prefix(absolute, folder.size(), st.sep);
    *out = (want == Home ? std::string(st.home) : volume_prefix(st, word)) + rest;
    if (want == Plugin) cut_plugin_suffix(out);
    return true;
}

// Makes a name relative to the application folder. Only root names and names on real volumes are
// tried; one on a virtual volume fails even when its folder lies inside the application folder.
bool to_relative(const Parsed &p, const Style &st, long style, std::string *out) {
    if (p.kind == Relative) {
        *out = p.text;
        return true;
    }
    std::string absolute;
    if (p.kind == Root) {
        if (!to_absolute(p, st, style, &absolute)) return false;
    } else if (p.kind == Absolute) {
        absolute = p.text;
    } else {
        return false;
    }
    std::string app;
    if (!folder_text(path_seams().app_folder(), st, style, false, &app)) return false;
    // The application folder is compared exactly.
    if (absolute.compare(0, app.size(), app) != 0) return false;
    // The same boundary rule as in folder_prefix: with the application in "/A/K", "/A/Kit/x" is
    // refused and "/A/K/x" gives "./x".
    if (absolute.size() > app.size() && app.back() != st.sep && absolute[app.size()] != st.sep) return false;
    *out = st.relative + after_prefix(absolute, app.size(), st.sep);
    return true;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

// Parses the name, converts it by type, then folds its dot components. dst must hold PATH_NAME_MAX
// bytes and must not be the buffer of src, because it is emptied before src is read. After a
// failed conversion dst is "", which path_nameconform_portable relies on.
short path_nameconform(const char *src, char *dst, long style, long type) {
    if (!src || !dst) return -1;
    if (type == 3 || type == 5) type = 1;
    if (type == 10) return path_nameconform_portable(src, dst);
    dst[0] = '\0';
    const Style &st = style_of(style);
    Parsed p = parse(src, st);
    std::string result;
    bool ok;
    switch (type) {
        case 1: ok = to_absolute(p, st, style, &result); break;
        case 2: ok = to_relative(p, st, style, &result); break;
        case 4:
        case 6:
        case 7:
        case 8:
        case 9:
        case 11: ok = to_volume(p, st, style, type, &result); break;
        default:
            // Type 0 and unlisted types keep the kind of the name and change only its form.
            result = p.text;
            ok = true;
            break;
    }
    if (!ok) return -1;
    path_copy(dst, result.c_str(), PATH_NAME_MAX);
    // Folding comes last so that ".." can climb out of the folder just put in front: with the
    // application in "/A/K", "./../x" made absolute is "/A/K/../x" and ends as "/A/x".
    path_collapsedots(dst, st.sep);
    return 0;
}

// Folds the name in place. A name without a "." or ".." component after its first separator
// returns early and unchanged, doubled separators included; once folding runs, empty components
// are dropped as well.
void path_collapsedots(char *name, char separator) {
    if (!name || !*name) return;
    const char sep = separator;
    std::string s(name, strnlen(name, kMaxText));
    std::string mid1 = std::string(1, sep) + ".." + sep, mid2 = std::string(1, sep) + "." + sep;
    size_t last = s.find_last_of(sep);
    std::string tail = last == std::string::npos ? s : s.substr(last + 1);
    if (s.find(mid1) == std::string::npos && s.find(mid2) == std::string::npos && tail != "." && tail != "..")
        return;
    // Leading separators (the root, or the two of a server name) are kept;
    // otherwise the first component is kept whatever it is.
    size_t lead = 0;
    while (lead < s.size() && lead < 2 && s[lead] == sep) ++lead;
    bool rooted = lead > 0;
    std::vector<std::string> parts;
    for (size_t i = 0; i < s.size();) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        if (j > i) parts.push_back(s.substr(i, std::min<size_t>(j - i, 511)));
        i = j + 1;
    }
    std::vector<std::string> kept;
    size_t floor = rooted ? 0 : 1;  // components that ".." never removes
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string &c = parts[k];
        // The first component may be a volume or the "." of a relative name, so "T31:/a/../b"
        // gives "T31:/b" and "./a/../b" gives "./b".
        if (!rooted && k == 0) {
            kept.push_back(c);
            continue;
        }
        if (c == ".") continue;
        if (c == "..") {
            if (kept.size() <= floor) break;  // nothing above the first: the rest is dropped
            kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    std::string out(lead, sep);
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out += sep;
        out += kept[k];
    }
    // A lone first component gets its separator back, so "T31:/a/.." ends as "T31:/" and not as
    // "T31:".
    if (!rooted && kept.size() == 1) out += sep;
    path_copy(name, out.c_str(), PATH_NAME_MAX);
}

// Finds the form that depends least on this machine. An empty out marks a failed attempt, so the
// first conversion that yields text wins; apart from null arguments the result is 0.
short path_nameconform_portable(const char *name, char *out) {
    if (!name || !out) return -1;
    out[0] = '\0';
    static const char *const markers[] = {"T31_AU:/", "T31_VST:/", "T31_VST3:/", "/AudioUnits", "/VSTs", "/VST3s"};
    for (const char *m : markers)
        if (std::strstr(name, m)) {
            path_nameconform(name, out, 0, 11);
            break;
        }
    // T31, home and relative forms are tried before the absolute one, which names a fixed place.
    // Type 10 must not appear here, as it would lead back into this function.
    for (long type : {4L, 7L, 2L, 1L}) {
        if (out[0]) break;
        path_nameconform(name, out, 0, type);
    }
    if (!out[0]) path_copy(out, name, PATH_NAME_MAX);
    return 0;
}

// The first separator found decides, but a colon followed by a slash or backslash belongs to a
// volume prefix: "T31:/a" gives '/', "T31:a" gives ':' and a name without any gives 0.
char path_getseparator(const char *name) {
    if (!name) return 0;
    for (const char *p = name; *p; ++p) {
        if (*p == '\\') return '\\';
        if (*p == '/') return '/';
        if (*p == ':') return (p[1] == '/' || p[1] == '\\') ? p[1] : ':';
    }
    return 0;
}

short path_locatefileurl(const char *name, char *url) {
    if (!url) return -1;
    url[0] = '\0';
    if (!name || !*name) return -1;
    std::string n = name, tail;
    size_t cut = n.find('#');
    if (cut == std::string::npos) cut = n.find('?');
    if (cut != std::string::npos) {
        // The fragment or query is no part of the file's name, so it is set aside for the search
        // and put back at the end: for "help.html#top" the file searched is "help.html".
        tail = n.substr(cut);
        n.erase(cut);
    }
    char buf[PATH_NAME_MAX];
    path_copy(buf, n.c_str(), sizeof buf);
    path_normalize_nfc(buf);
    short path = 0;
    uint32_t type = 0;
    if (services().files.locatefile_search(buf, &path, &type, nullptr, 0, 0) != 0) return -1;
    char full[PATH_NAME_MAX], slash[PATH_NAME_MAX];
    if (path_topathname(path, buf, full) != 0 || path_nameconform(full, slash, 3, 1) != 0 || !slash[0]) return -1;
    // A native absolute name already begins with "/".
    std::string text = slash[0] == '/' ? slash : std::string("/") + slash;
    std::string u = "file://";
    for (char c : text) u += c == ' ' ? std::string("%20") : std::string(1, c);
    u += tail;
    // An address that does not fit with its terminating zero is refused, since a cut one would
    // point elsewhere.
    if (u.size() >= PATH_NAME_MAX) return -1;
    path_copy(url, u.c_str(), PATH_NAME_MAX);
    return 0;
}
