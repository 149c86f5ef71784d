// The archive class "kivzlib" over the UI library's zip reader and writer
// (zlib). Member names are checked from the archive's own central directory
// (the raw bytes, so a NUL or a link flag cannot hide behind the reader's
// conversion) before anything is unpacked.
#include "os/zip/kivzlib.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"
#include "os/fs.h"

namespace kiv {

namespace {

uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// Checks every member of the central directory: false when the archive cannot
// be read or holds a member that is refused.
bool check_members(const juce::File &file) {
    juce::MemoryBlock mb;
    if (!file.existsAsFile() || !file.loadFileAsData(mb)) return false;
    const auto *data = static_cast<const uint8_t *>(mb.getData());
    size_t size = mb.getSize();
    if (size < 22) return false;
    size_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    size_t eocd = SIZE_MAX;
    for (size_t i = size - 22 + 1; i-- > lowest;)
        if (le32(data + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == SIZE_MAX) return false;
    uint32_t count = le16(data + eocd + 10);
    size_t pos = le32(data + eocd + 16);
    for (uint32_t n = 0; n < count; ++n) {
        if (pos > size || size - pos < 46 || le32(data + pos) != 0x02014b50) return false;
        size_t namelen = le16(data + pos + 28), extra = le16(data + pos + 30), comment = le16(data + pos + 32);
        uint32_t attrs = le32(data + pos + 38);
        if (size - pos - 46 < namelen + extra + comment) return false;
        const char *name = reinterpret_cast<const char *>(data + pos + 46);
        if (!zip_membername_ok(name, namelen)) return false;
        std::string repaired;
        if (!utf8_repair(name, namelen, &repaired)) return false;  // names must be well-formed UTF-8
        // A link, whatever system the archive says made it: the unpacker
        // makes a link of any member whose mode bits say so.
        if (((attrs >> 16) & 0170000) == 0120000) return false;
        pos += 46 + namelen + extra + comment;
    }
    return true;
}

struct Archive {
    juce::File file;
    std::unique_ptr<juce::ZipFile> zip;
    explicit Archive(const std::string &name) : file(utf8_string(name.c_str())) {
        if (juce::File::isAbsolutePath(file.getFullPathName()) && file.existsAsFile() && check_members(file))
            zip = std::make_unique<juce::ZipFile>(file);
    }
};

// ---- the class ----

class_record *g_class = nullptr;

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(f);
}

void *m_new() { return object_alloc(g_class); }

atomarray *m_getfilelist(void *, const char *archive) {
    std::vector<std::string> names;
    if (!archive || !zip_list(archive, &names)) return nullptr;
    atomarray *list = atomarray_new(0, nullptr);
    if (!list) return nullptr;
    std::vector<atom> atoms(names.size());
    for (size_t i = 0; i < names.size(); ++i) atom_setobj(&atoms[i], string_new(names[i].c_str()));
    atomarray_setatoms(list, long(atoms.size()), atoms.data());
    return list;
}

long m_getfiledata(void *, const char *archive, const char *member, char **data, long *length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    std::string bytes;
    if (!archive || !member || !data || !zip_read(archive, member, &bytes)) return -1;
    auto *p = static_cast<char *>(sysmem_newptr(long(bytes.size()) + 1));
    if (!p) return -1;
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    *data = p;
    if (length) *length = long(bytes.size());
    return 0;
}

long m_unzip(void *, const char *archive, const char *dest) {
    return archive && dest ? zip_unzip(archive, dest) : -1;
}

// Unpacks a zipped project into a folder: 0 with the project file's name and
// the path id of the project's folder (an empty name when the archive holds no
// project file directly inside its top folder), else non-zero.
long m_unkivzip(void *, const char *archive, const char *dest, char *projfile, short *path) {
    if (projfile) projfile[0] = 0;
    if (path) *path = 0;
    if (!archive || !dest) return -1;
    std::vector<std::string> names;
    if (!zip_list(archive, &names)) return -1;
    std::string top, file;
    for (const std::string &n : names) {
        size_t slash = n.find('/');
        if (slash == std::string::npos || slash == 0) continue;
        if (top.empty()) top = n.substr(0, slash);
        std::string rest = n.substr(slash + 1);
        if (n.compare(0, slash, top) == 0 && rest.find('/') == std::string::npos && rest.size() > 8 &&
            rest.compare(rest.size() - 8, 8, ".kivproj") == 0 && file.empty())
            file = rest;
    }
    if (zip_unzip(archive, dest) != 0) return -1;
    if (top.empty() || file.empty()) return 0;
    std::string folder = std::string(dest) + "/" + top;
    path_record r{};
    if (path_record_fromfolder(&r, folder.c_str()) != 0) return 0;
    short at = path_record_getid(&r);
    if (path) *path = at;
    if (projfile) std::snprintf(projfile, PATH_NAME_MAX, "%s", file.c_str());
    return 0;
}

long m_zipext(void *, const char *folder, const char *dest, const char *ext) {
    return folder && dest ? zip_folder(folder, dest, ext ? ext : ".zip") : -1;
}

// Zips a folder (with the folder itself as the top member) into an archive named in full.
long m_kivzip(void *, const char *folder, const char *archive) {
    return folder && archive ? zip_folder(folder, archive, "") : -1;
}

}  // namespace

bool zip_membername_ok(const char *name, size_t length) {
    if (!name || length == 0) return false;
    if (std::memchr(name, 0, length) || std::memchr(name, '\\', length)) return false;
    if (name[0] == '/') return false;
    std::string s(name, length);
    // A drive prefix ("C:") in the first component.
    size_t first = s.find('/');
    if (s.substr(0, first).find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool zip_list(const std::string &archive, std::vector<std::string> *names) {
    Archive a(archive);
    if (!a.zip) return false;
    for (int i = 0; i < a.zip->getNumEntries(); ++i)
        if (const juce::ZipFile::ZipEntry *e = a.zip->getEntry(i)) names->push_back(e->filename.toStdString());
    return true;
}

bool zip_read(const std::string &archive, const std::string &member, std::string *out) {
    Archive a(archive);
    if (!a.zip) return false;
    int index = a.zip->getIndexOfFileName(utf8_string(member.c_str()));
    if (index < 0) return false;
    std::unique_ptr<juce::InputStream> in(a.zip->createStreamForEntry(index));
    if (!in) return false;
    juce::MemoryBlock mb;
    in->readIntoMemoryBlock(mb);
    out->assign(static_cast<const char *>(mb.getData()), mb.getSize());
    return true;
}

long zip_unzip(const std::string &archive, const std::string &dest) {
    Archive a(archive);
    juce::File target(utf8_string(dest.c_str()));
    if (!a.zip || !juce::File::isAbsolutePath(target.getFullPathName()) || !target.isDirectory()) return -1;
    // Unpacked into a private folder beside the members' final place first.
    juce::File stage = target.getNonexistentChildFile(".kivunzip", "", false);
    if (os::fs_private_folder(stage.getFullPathName().toRawUTF8()) != 0) return -1;
    long result = 0;
    for (int i = 0; i < a.zip->getNumEntries() && result == 0; ++i)
        if (a.zip->uncompressEntry(i, stage, juce::ZipFile::OverwriteFiles::no, juce::ZipFile::FollowSymlinks::no).failed()) result = -1;
    // Nothing may already stand where a member goes.
    juce::Array<juce::File> tops = stage.findChildFiles(juce::File::findFilesAndDirectories, false, "*",
                                                       juce::File::FollowSymlinks::no);
    for (const juce::File &f : tops)
        if (result == 0 && target.getChildFile(f.getFileName()).exists()) result = -1;
    for (const juce::File &f : tops) {
        if (result != 0) break;
        std::string to = target.getChildFile(f.getFileName()).getFullPathName().toStdString();
        if (os::fs_move(f.getFullPathName().toRawUTF8(), to.c_str()) != 0) result = -1;
    }
    os::fs_remove_tree(stage.getFullPathName().toRawUTF8());
    return result;
}

long zip_folder(const std::string &folder, const std::string &dest_base, const std::string &ext) {
    juce::File src(utf8_string(folder.c_str()));
    juce::File out(utf8_string((dest_base + ext).c_str()));
    if (!src.isDirectory() || !juce::File::isAbsolutePath(out.getFullPathName()) || out.exists()) return -1;
    juce::ZipFile::Builder builder;
    juce::File parent = src.getParentDirectory();
    for (const juce::File &f : src.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no)) {
        if (f.isSymbolicLink()) continue;
        // The writer stores the seconds of a member's time undivided where the
        // format keeps them halved: it is handed the time with its seconds
        // halved, which reads back as the file's time to the even second.
        juce::Time t = f.getLastModificationTime();
        t = t - juce::RelativeTime::seconds(t.getSeconds() - t.getSeconds() / 2);
        builder.addEntry(new juce::FileInputStream(f), 9, f.getRelativePathFrom(parent), t);
    }
    juce::File temp = out.getSiblingFile("." + out.getFileName() + ".kivtmp");
    temp.deleteFile();
    bool ok = false;
    {
        juce::FileOutputStream stream(temp);
        ok = stream.openedOk() && builder.writeToStream(stream, nullptr);
        if (ok) {
            stream.flush();
            ok = !stream.getStatus().failed();
        }
    }
    if (ok) ok = os::fs_move(temp.getFullPathName().toRawUTF8(), out.getFullPathName().toRawUTF8()) == 0;
    if (!ok) temp.deleteFile();
    return ok ? 0 : -1;
}

void kivzlib_init() {
    if (g_class || class_getifloaded(gensym("nobox"), gensym("kivzlib"))) return;
    g_class = class_new("kivzlib", as_method(&m_new), nullptr, long(sizeof(object_header)), nullptr, 0);
    if (!g_class) return;
    class_addmethod(g_class, as_method(&m_getfilelist), "getfilelist", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&m_getfiledata), "getfiledata", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&m_unzip), "unzip", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&m_zipext), "zipext", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&m_unkivzip), "unkivzip", atomtype_cant, 0);
    class_addmethod(g_class, as_method(&m_kivzip), "kivzip", atomtype_cant, 0);
    class_register(gensym("nobox"), g_class);
}

}  // namespace kiv
