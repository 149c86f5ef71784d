// Page addresses that become messages, and the trusted pages (see urlmessage.h).
#include "webview/urlmessage.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/packages.h"
#include "files/path_internal.h"
#include "files/tempfiles.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "projects/project.h"

namespace kiv {

namespace {

// Turns the rest of a page address into atoms and sends them on, rewrites a page's address for a
// search, and decides whether a file address lies under an accepted folder. urlpath_tomessage runs
// the address through urlpath_segments, which cuts before it decodes, then urlpath_segment_atom,
// which picks the atom type. The search rewrite builds a new address and sends it to the web
// object as read. The folder check resolves the file and the roots with realpath before it
// compares them. The list of extra folders is the one setting kept here between calls.
constexpr size_t kSegmentMax = 1023;
constexpr size_t kUrlMax = 2048;

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, so the decoders can test
// an escape before they use its value.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            // %41 gives 4 * 16 + 1 = 65, the letter A. The extra 2 steps over the digits and the
            // loop's own step over the percent sign; an escape that is cut short or has a bad
            // digit is copied as it stands.
            out += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The file name a file URL's path stands for: only percent escapes are
// decoded ("+" is a plus sign in a path, not a blank).
std::string decode_path(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Percent-encodes what may not stand in a URL's query as it is.
std::string encode(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            // The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes above
            // 127: a blank (32) becomes %20, byte 233 becomes %E9.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Folder 0, a failed conversion and an empty path all give an empty string, which
// webview_url_trusted skips as a root.
std::string folder_name(short path) {
    char full[PATH_NAME_MAX] = {0};
    if (!path || path_toabsolutesystempath(path, "", full) != 0 || !full[0]) return {};
    return full;
}

// realpath needs the file to exist, so a missing one gives an empty string.
std::string real(const std::string &name) {
    char buf[PATH_MAX];
    return realpath(name.c_str(), buf) ? std::string(buf) : std::string();
}

std::vector<std::string> &extra_trusted() {
    static std::vector<std::string> folders;
    return folders;
}

}  // namespace

std::vector<std::string> urlpath_segments(const char *rest) {
    std::vector<std::string> segments;
    if (!rest || !*rest) return segments;
    std::string current;
    const size_t n = std::strlen(rest);
    for (size_t i = 0; i < n; ++i) {
        // A slash at the very start does not cut and stays in the first segment; a backslash keeps
        // the slash after it in the segment and stays there too. So /a/b\/c gives /a and b\/c,
        // while a//b gives a, an empty segment and b.
        if (rest[i] == '/' && i > 0 && rest[i - 1] != '\\') {
            segments.push_back(current);
            current.clear();
        } else {
            current += rest[i];
        }
    }
    // A final unescaped slash adds no empty segment.
    if (!(n > 1 && rest[n - 1] == '/' && rest[n - 2] != '\\')) segments.push_back(current);
    for (std::string &s : segments) {
        // Decoding waits until the cuts are made, so an escaped slash (%2F) becomes part of its
        // segment instead of splitting it. The length limit therefore counts decoded bytes.
        s = decode(s);
        if (s.size() > kSegmentMax) {
            post("kivmessage: a part of the address is longer than %d bytes and was cut", int(kSegmentMax));
            s.resize(kSegmentMax);
        }
    }
    return segments;
}

void urlpath_segment_atom(const std::string &s, atom *out) {
    if (s.empty()) {
        atom_setsym(out, gensym(""));
        return;
    }
    // A lone minus or dot would pass the scan below as a number and turn into 0, so a single
    // character that is no digit becomes a symbol here.
    if (s.size() == 1 && !std::isdigit(static_cast<unsigned char>(s[0]))) {
        atom_setsym(out, gensym(s.c_str()));
        return;
    }
    // A number is made of digits, at most one dot, and a minus only in first place: 12 is an
    // integer, -1.5 a float, 1.2.3 and 3-4 are symbols.
    int dots = 0;
    bool number = true;
    for (size_t i = 0; i < s.size() && number; ++i) {
        const char c = s[i];
        if (c == '.') number = ++dots <= 1;
        else if (c == '-') number = i == 0;
        else number = std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!number) atom_setsym(out, gensym(s.c_str()));
    else if (dots) atom_setfloat(out, std::atof(s.c_str()));
    else atom_setlong(out, std::atol(s.c_str()));
}

void urlpath_tomessage(void *outlet, const char *scheme, const char *rest) {
    std::vector<std::string> segments = urlpath_segments(rest);
    // The cap keeps the count within the short that outlet_anything is given; segments past 1024
    // are dropped.
    if (segments.size() > 1024) segments.resize(1024);
    std::vector<atom> atoms(segments.size());
    for (size_t i = 0; i < segments.size(); ++i) urlpath_segment_atom(segments[i], &atoms[i]);
    if (scheme && std::strcmp(scheme, "kivmessage") == 0) {
        if (outlet) outlet_anything(outlet, gensym("kivmessage"), short(atoms.size()), atoms.data());
        return;
    }
    if (atoms.empty()) return;
    void *target = gensym("kiv")->thing;
    // The first atom is the selector and the others its arguments: open/3 sends open with the
    // integer 3. A number in first place has no symbol to offer, so the empty symbol goes out
    // instead.
    symbol *selector = atoms[0].tag == atomtype_sym ? atoms[0].value.s : gensym("");
    if (target && !object_isnogood(target))
        object_method_typed(target, selector, long(atoms.size() - 1), atoms.data() + 1, nullptr);
}

void refwindowsearch_rewriteurl(void *web, const char *url, const char *rest) {
    if (!url || !rest) return;
    // The results file: a fresh name in the temporary folder (not made here).
    std::string results = folder_name(path_tempfolder());
    std::string unique = symbol_unique()->name;
    // 0 becomes a and 9 becomes j, so the digits 407 turn into eah.
    for (char &c : unique)
        if (std::isdigit(static_cast<unsigned char>(c))) c = char('a' + (c - '0'));
    results += "/" + unique + ".json";
    // The query is what follows the rest's last slash (the whole rest without one).
    const char *slash = std::strrchr(rest, '/');
    const std::string query = slash ? slash + 1 : rest;
    std::string page(url, std::min(std::strlen(url), kUrlMax));
    // A page that already shows results carries the earlier parameters; they are cut off so that
    // the new ones replace them instead of piling up.
    if (size_t cut = page.find("?search_results"); cut != std::string::npos) page.erase(cut);
    const size_t scheme = page.find("file://");
    if (scheme == std::string::npos) return;
    path_record record{};
    char leaf[PATH_NAME_MAX] = {0};
    std::string file = page.substr(scheme + 7);
    short folder = 0;
    if (path_record_fromname(file.c_str(), &record, leaf) == 0) {
        folder = path_record_getid(&record);
        // Zero means the record has no id yet: it is looked up in the path table, and added only
        // when it is not found there.
        if (!folder) folder = path_table_find(&record);
        if (!folder) folder = path_table_add(&record);
    }
    if (!folder) {
        object_error(nullptr, "could not rewrite URL for search");
        return;
    }
    char relative[PATH_NAME_MAX] = {0};
    path_torelativename(folder, results.c_str(), relative);
    page += "?search_results=" + encode(relative) + "&query=" + encode(query);
    // The length is tested after encoding, which can turn one byte into three. An address that
    // reaches the limit is refused, since cutting it could split an escape or lose the query.
    if (page.size() >= kUrlMax) {
        object_error(nullptr, "could not rewrite URL for search");
        return;
    }
    if (web) object_method(web, gensym("read"), gensym(page.c_str()));
}

void webview_set_trusted_folders(const std::vector<std::string> &folders) { extra_trusted() = folders; }

bool webview_url_trusted(const char *url) {
    if (!url || std::strncmp(url, "file://", 7) != 0) return false;
    // The query and fragment end at the URL's own "?" or "#"; an escaped one
    // (%3F, %23) belongs to the file's name.
    std::string path(url + 7);
    if (size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.erase(cut);
    const std::string name = decode_path(path);
    // realpath reads a C string and would stop at a zero byte from %00, so a different name from
    // the decoded one would be judged.
    if (name.find('\0') != std::string::npos) return false;
    if (name.empty() || name[0] != '/') return false;
    const std::string file = real(name);
    if (file.empty()) return false;
    std::vector<std::string> roots = extra_trusted();
    roots.push_back(folder_name(path_getapppath()));
    // The program's own pages (its interface pages) live in its resources folder.
    if (path_seams().resources_folder) roots.push_back(folder_name(path_seams().resources_folder()));
    // The packages that come with the program; never those the user installed
    // (their pages are anyone's, and get no file access).
    const std::string user = real(packages_userfoldername());
    for (short p : packages_roots()) {
        const std::string root = folder_name(p);
        // Both sides are resolved before they are compared, so the user folder is recognised even
        // when a link leads to it.
        if (!root.empty() && (user.empty() || real(root) != user)) roots.push_back(root);
    }
    for (const std::string &root : roots) {
        const std::string r = root.empty() ? std::string() : real(root);
        if (r.empty()) continue;
        // The character after the root must be a slash: /opt/kiv matches /opt/kiv/a.html but not
        // /opt/kivx/a.html. The size test comes first, so the root itself does not match and the
        // index stays in range.
        if (file.size() > r.size() && file.compare(0, r.size(), r) == 0 && (r.back() == '/' || file[r.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace kiv
