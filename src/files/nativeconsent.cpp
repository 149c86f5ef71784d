// The question before native code that came with a document loads, and what
// the user answered (see nativeconsent.h).
#include "files/nativeconsent.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <openssl/evp.h>

#include "data/data_internal.h"
#include "data/dictholder.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "os/fs.h"

namespace kiv {

namespace {

// The file of the preferences folder listing allowed libraries, one hash a line.
constexpr const char *kAllowedFile = "kivnativecode.txt";

bool g_read = false;
std::set<std::string> g_allowed;  // hashes the user said yes to
std::set<std::string> g_refused;  // "<document>\n<hash>" the user said no to in this run

std::string allowed_file(bool create) {
    char buf[PATH_NAME_MAX] = "";
    if (!preferences_folder_hook || !preferences_folder_hook(buf, sizeof buf, create) || !buf[0]) return {};
    std::string f(buf);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f + "/" + kAllowedFile;
}

void read_allowed() {
    if (g_read) return;
    g_read = true;
    std::string file = allowed_file(false), text;
    if (file.empty() || os::fs_read_file(file.c_str(), &text) != 0) return;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() == 64 && line.find_first_not_of("0123456789abcdef") == std::string::npos)
            g_allowed.insert(line);
}

void write_allowed() {
    std::string file = allowed_file(true);
    if (file.empty()) {
        error("the libraries allowed to run cannot be noted: there is no preferences folder; they are asked "
              "about again at the next start");
        return;
    }
    std::string text;
    for (const std::string &h : g_allowed) text += h + "\n";
    if (os::fs_write_replacing(file.c_str(), text.data(), text.size()) != 0)
        error("the libraries allowed to run cannot be noted in %s; they are asked about again at the next start",
              file.c_str());
}

std::string leaf_of(const char *name) {
    std::string s = name ? name : "";
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Asks as the package question does: true only for the Enable button (the
// alert numbers its buttons from 1; Return answers the first, "Keep
// Disabled", and the close box or Escape 3).
bool user_enables(const std::string &library, const std::string &document) {
    const char *buttons[] = {"Keep Disabled", "Enable"};
    char text[1200];
    if (library == document)
        std::snprintf(text, sizeof text,
                      "The library \"%s\" runs as part of the program. Enable it?", library.c_str());
    else
        std::snprintf(text, sizeof text,
                      "\"%s\" brings the library \"%s\", which runs as part of the program. Enable it?",
                      document.c_str(), library.c_str());
    return dictholder_seams().alert(nullptr, "Native code", text, buttons, 2) == 2;
}

}  // namespace

std::string native_consent_hash(const char *file) {
    std::string bytes;
    if (!file || os::fs_read_file(file, &bytes) != 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr) || n != 32) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool native_consent(const char *library, const char *document) {
    const std::string lib = leaf_of(library);
    const std::string doc = document && *document ? leaf_of(document) : lib;
    const std::string hash = native_consent_hash(library);
    if (hash.empty()) {
        error("%s: the library %s was not loaded: it cannot be read", doc.c_str(), lib.c_str());
        return false;
    }
    read_allowed();
    if (g_allowed.count(hash)) return true;
    const std::string key = std::string(document ? document : "") + "\n" + hash;
    // Asked once per document and library: the other boxes of its class stay
    // unknown without another question or message.
    if (g_refused.count(key)) return false;
    if (user_enables(lib, doc)) {
        g_allowed.insert(hash);
        write_allowed();
        return true;
    }
    g_refused.insert(key);
    if (lib == doc)
        error("%s: the library was not loaded: it was not enabled", lib.c_str());
    else
        error("%s: the library %s was not loaded: it came with the document and was not enabled", doc.c_str(),
              lib.c_str());
    return false;
}

void native_consent_reset() {
    g_read = false;
    g_allowed.clear();
    g_refused.clear();
}

}  // namespace kiv
