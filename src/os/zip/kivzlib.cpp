// The archive class "kivzlib". Archives are read by the program's own zip
// reader (zlib for the packed members): the same reading of the central
// directory decides whether an archive is taken and unpacks it, so no member
// can be seen by the check one way and unpacked another. An archive is refused
// as a whole when its end record is ambiguous, when a member is a link, leaves
// the folder it is unpacked into, is encrypted or packed another way, or when
// what it states it unpacks to passes the bounds below; a member that unpacks
// to more or other bytes than its directory states is refused while it is read.
// Members are read in steps of a fixed size, never whole.
#include "os/zip/kivzlib.h"

#include <juce_core/juce_core.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <utility>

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
#include "os/utf8.h"

namespace kiv {

namespace {

constexpr uint64_t kDirectoryMax = 16ull << 20;  // bytes of a central directory
constexpr size_t kStep = 64 * 1024;              // bytes read or written at a time

uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

std::string leaf_of(const std::string &name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string megabytes(uint64_t bytes) {
    char text[64];
    if (bytes >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1ull << 20));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

struct Member {
    std::string name;
    bool folder = false;
    uint32_t method = 0, crc = 0, dostime = 0, mode = 0;
    uint64_t packed = 0, size = 0;
    uint64_t local = 0, data = 0;  // offsets of its local header and of its bytes
    size_t parent = 0;             // the number of the folder holding it (0: the top)
};

// One archive opened for reading: its members as its central directory
// states them, checked; `why` says what refused it.
class ZipReader {
public:
    explicit ZipReader(const std::string &archive) : archive_(archive) { ok_ = open(); }
    ~ZipReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::vector<Member> &members() const { return members_; }
    const Member *find(const std::string &name) const {
        for (const Member &m : members_)
            if (m.name == name) return &m;
        return nullptr;
    }
    uint64_t total() const { return total_; }

    // Reads a member's bytes in steps into sink (false from sink stops the
    // read). False, with why() set, when the member's bytes are not what its
    // directory entry states (more or fewer of them, another checksum).
    bool read(const Member &m, const std::function<bool(const char *, size_t)> &sink) {
        std::vector<char> in(kStep), out(kStep);
        uint64_t left = m.packed, done = 0, at = m.data;
        uint32_t crc = uint32_t(crc32(0, nullptr, 0));
        if (m.method == 0) {
            if (m.packed != m.size) return fail("member '" + m.name + "' is damaged");
            while (left > 0) {
                size_t n = size_t(std::min<uint64_t>(left, kStep));
                if (!pread_all(at, in.data(), n)) return fail("it cannot be read");
                crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(in.data()), uInt(n)));
                if (!sink(in.data(), n)) return false;
                at += n;
                left -= n;
            }
            done = m.size;
        } else {
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("it cannot be unpacked");
            int r = Z_OK;
            bool good = true;
            while (good && r != Z_STREAM_END) {
                if (z.avail_in == 0) {
                    if (left == 0) break;  // the packed bytes end before the stream does
                    size_t n = size_t(std::min<uint64_t>(left, kStep));
                    if (!pread_all(at, in.data(), n)) {
                        good = false;
                        break;
                    }
                    at += n;
                    left -= n;
                    z.next_in = reinterpret_cast<Bytef *>(in.data());
                    z.avail_in = uInt(n);
                }
                z.next_out = reinterpret_cast<Bytef *>(out.data());
                z.avail_out = uInt(out.size());
                r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END) {
                    good = false;
                    break;
                }
                size_t n = out.size() - z.avail_out;
                // Never more than the directory states, whatever the stream holds.
                if (n > m.size - done) {
                    good = false;
                    break;
                }
                done += n;
                crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(out.data()), uInt(n)));
                if (n && !sink(out.data(), n)) {
                    inflateEnd(&z);
                    return false;
                }
            }
            inflateEnd(&z);
            if (!good || r != Z_STREAM_END) return fail("member '" + m.name + "' is damaged");
        }
        if (done != m.size || crc != m.crc) return fail("member '" + m.name + "' is damaged");
        return true;
    }

    bool fail(const std::string &why) {
        if (why_.empty()) why_ = why;
        return false;
    }

private:
    bool pread_all(uint64_t at, void *buf, size_t n) {
        auto *p = static_cast<char *>(buf);
        while (n > 0) {
            ssize_t got = ::pread(fd_, p, n, off_t(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            at += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    }

    bool open() {
        fd_ = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return fail("it cannot be read");
        size_ = uint64_t(st.st_size);
        if (size_ < 22) return fail("it is not a zip archive");
        // The end record: the one record whose comment reaches the end of the
        // file. A second one, or another record's signature in its comment
        // (where a reader looking from the end would take it), would let
        // another reader see other members: refused.
        size_t tail = size_t(std::min<uint64_t>(size_, 22 + 65535));
        std::vector<uint8_t> t(tail);
        if (!pread_all(size_ - tail, t.data(), tail)) return fail("it cannot be read");
        size_t found = SIZE_MAX, last = SIZE_MAX;
        for (size_t i = 0; i + 4 <= tail; ++i) {
            if (le32(t.data() + i) != 0x06054b50) continue;
            last = i;
            if (i + 22 <= tail && i + 22 + le16(t.data() + i + 20) == tail) {
                if (found != SIZE_MAX) return fail("it holds more than one end record");
                found = i;
            }
        }
        if (found == SIZE_MAX) return fail("it is not a zip archive");
        if (last != found) return fail("it holds more than one end record");
        const uint8_t *e = t.data() + found;
        const uint64_t end = size_ - tail + found;
        uint32_t disk = le16(e + 4), cddisk = le16(e + 6), here = le16(e + 8), count = le16(e + 10);
        uint64_t cdsize = le32(e + 12), cdat = le32(e + 16);
        if (count == 0xffff || cdsize == 0xffffffff || cdat == 0xffffffff)
            return fail("it is a zip64 archive, which is not read");
        if (disk != 0 || cddisk != 0 || here != count) return fail("it is split over several disks");
        if (cdat > end || cdsize != end - cdat) return fail("its directory is damaged");
        if (cdsize > kDirectoryMax) return fail("its directory is larger than " + megabytes(kDirectoryMax));
        std::vector<uint8_t> cd(static_cast<size_t>(cdsize));
        if (cdsize && !pread_all(cdat, cd.data(), cd.size())) return fail("it cannot be read");
        if (count > kZipEntriesMax)
            return fail("it holds " + std::to_string(count) + " members, more than the " +
                        std::to_string(kZipEntriesMax) + " an archive may");
        // The folders the members make, each kept once as its parent's number
        // and its own name (never every prefix of every name), and the files.
        std::map<std::pair<size_t, std::string>, size_t> folders;  // (parent, part) -> folder number (from 1)
        std::set<std::pair<size_t, std::string>> files;
        size_t pos = 0;
        for (uint32_t n = 0; n < count; ++n) {
            if (cd.size() - pos < 46 || le32(cd.data() + pos) != 0x02014b50) return fail("its directory is damaged");
            const uint8_t *c = cd.data() + pos;
            size_t namelen = le16(c + 28), extra = le16(c + 30), comment = le16(c + 32);
            if (cd.size() - pos - 46 < namelen + extra + comment) return fail("its directory is damaged");
            if (namelen > kZipNameMax)
                return fail("member " + std::to_string(n + 1) + " has a name of " + std::to_string(namelen) +
                            " bytes, longer than the " + std::to_string(kZipNameMax) + " a name may be");
            Member m;
            m.name.assign(reinterpret_cast<const char *>(c + 46), namelen);
            const std::string shown = m.name.empty() ? "(no name)" : m.name;
            uint32_t flags = le16(c + 8), attrs = le32(c + 38);
            m.method = le16(c + 10);
            m.dostime = le32(c + 12);
            m.crc = le32(c + 16);
            m.packed = le32(c + 20);
            m.size = le32(c + 24);
            m.local = le32(c + 42);
            m.mode = (attrs >> 16) & 0xffff;
            if (m.packed == 0xffffffff || m.size == 0xffffffff || m.local == 0xffffffff)
                return fail("it is a zip64 archive, which is not read");
            if (!zip_membername_ok(m.name.data(), m.name.size()))
                return fail("member '" + shown + "' has a name that leaves the folder it is unpacked into");
            std::string repaired;
            if (!os::utf8_repair(m.name.data(), m.name.size(), &repaired))
                return fail("member '" + shown + "' has a name that is not UTF-8");
            // A link, whatever system the archive says made it.
            if ((m.mode & 0170000) == 0120000) return fail("member '" + m.name + "' is a link");
            if (flags & 0x41) return fail("member '" + m.name + "' is encrypted");
            if (m.method != 0 && m.method != 8) return fail("member '" + m.name + "' is packed in a way not read");
            m.folder = m.name.back() == '/';
            if (m.folder && m.size != 0) return fail("its directory is damaged");
            if (m.size > kZipMemberMax)
                return fail("member '" + m.name + "' would unpack to " + megabytes(m.size) + ", more than the " +
                            megabytes(kZipMemberMax) + " a member may");
            // Its folders: each part of the name but the last (all of them
            // for a folder's name), entered once.
            std::string key = m.folder ? m.name.substr(0, m.name.size() - 1) : m.name;
            size_t parent = 0, depth = 0, start = 0;
            while (true) {
                size_t slash = key.find('/', start);
                const bool last = slash == std::string::npos;
                std::string part = key.substr(start, last ? std::string::npos : slash - start);
                if (part.size() > kZipNamePartMax)
                    return fail("member '" + m.name.substr(0, 64) + "...' has a part of " +
                                std::to_string(part.size()) + " bytes in its name, longer than the " +
                                std::to_string(kZipNamePartMax) + " a part may be");
                if (last && !m.folder) {
                    if (!files.emplace(parent, part).second) return fail("member '" + m.name + "' is there twice");
                    break;
                }
                if (++depth > kZipDepthMax)
                    return fail("member '" + m.name.substr(0, 64) + "...' lies more than " +
                                std::to_string(kZipDepthMax) + " folders deep");
                auto found = folders.find({parent, part});
                if (found == folders.end()) {
                    if (folders.size() >= kZipFoldersMax)
                        return fail("it makes more than " + std::to_string(kZipFoldersMax) + " folders");
                    found = folders.emplace(std::make_pair(parent, part), folders.size() + 1).first;
                    total_ += kZipEntryCost;
                } else if (last && m.folder && stated_.count(found->second)) {
                    return fail("member '" + m.name + "' is there twice");
                }
                parent = found->second;
                if (last) {
                    stated_.insert(parent);
                    break;
                }
                start = slash + 1;
            }
            stated_bytes_ += m.size;
            total_ += m.folder ? 0 : std::max<uint64_t>(m.size, kZipEntryCost);
            if (stated_bytes_ > kZipTotalMax)
                return fail("it would unpack to more than " + megabytes(kZipTotalMax));
            m.parent = parent;
            members_.push_back(std::move(m));
            pos += 46 + namelen + extra + comment;
        }
        if (pos != cd.size()) return fail("its directory is damaged");
        for (const Member &m : members_) {
            if (m.folder) continue;
            size_t slash = m.name.rfind('/');
            std::string leaf = slash == std::string::npos ? m.name : m.name.substr(slash + 1);
            if (folders.count({m.parent, leaf})) return fail("member '" + m.name + "' is a file and a folder");
        }
        // Each member's local header names it as the directory does, and the
        // members' bytes lie apart from each other and before the directory.
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (Member &m : members_) {
            uint8_t h[30];
            if (m.local > cdat || cdat - m.local < 30 || !pread_all(m.local, h, sizeof h) ||
                le32(h) != 0x04034b50)
                return fail("its directory is damaged");
            uint64_t namelen = le16(h + 26), extra = le16(h + 28);
            m.data = m.local + 30 + namelen + extra;
            if (le16(h + 8) != m.method || m.data > cdat || cdat - m.data < m.packed)
                return fail("its directory is damaged");
            std::string local(size_t(namelen), '\0');
            if (!pread_all(m.local + 30, local.data(), local.size()) || local != m.name)
                return fail("member '" + m.name + "' is named otherwise in its own header");
            spans.emplace_back(m.local, m.data + m.packed);
        }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[i - 1].second) return fail("its members overlap");
        return true;
    }

    std::string archive_;
    int fd_ = -1;
    uint64_t size_ = 0, total_ = 0, stated_bytes_ = 0;  // total_: with each member's and folder's disk
    std::vector<Member> members_;
    std::set<size_t> stated_;  // folders named by a member of their own
    std::string why_;
    bool ok_ = false;
};

// The innermost document scope of this thread.
thread_local ZipDocumentScope *t_scope = nullptr;

}  // namespace

// The budget an archive unpacked now counts against: the outermost scope's.
struct ZipDocumentBudget {
    static ZipDocumentScope *current() {
        ZipDocumentScope *s = t_scope;
        while (s && s->outer_) s = s->outer_;
        return s;
    }
    static uint64_t &spent(ZipDocumentScope *s) { return s->spent_; }
    static const std::string &document(ZipDocumentScope *s) { return s->document_; }
};

ZipDocumentScope::ZipDocumentScope(std::string document) : outer_(t_scope), document_(std::move(document)) {
    t_scope = this;
}

ZipDocumentScope::~ZipDocumentScope() { t_scope = outer_; }

uint64_t ZipDocumentScope::spent() const {
    const ZipDocumentScope *s = this;
    while (s->outer_) s = s->outer_;
    return s->spent_;
}

namespace {

// The message of a refusal: the archive's name and the reason.
bool refused(const std::string &archive, const std::string &why, std::string *out) {
    if (out) *out = "zip archive " + leaf_of(archive) + ": " + why;
    return false;
}

// A member's time (local time, MS-DOS form) in seconds since 1904.
int64_t member_time(uint32_t dos) {
    std::tm tm{};
    tm.tm_year = int((dos >> 25) & 0x7f) + 80;
    tm.tm_mon = int((dos >> 21) & 0x0f) - 1;
    tm.tm_mday = int((dos >> 16) & 0x1f);
    tm.tm_hour = int((dos >> 11) & 0x1f);
    tm.tm_min = int((dos >> 5) & 0x3f);
    tm.tm_sec = int(dos & 0x1f) * 2;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return t == std::time_t(-1) ? 0 : int64_t(t) + os::kSeconds1904To1970;
}

// Makes every folder of a relative name below root (the last part too when
// it is a folder's); false when one cannot be made.
bool make_folders(const std::string &root, const std::string &name, bool last) {
    size_t s = 0;
    while (true) {
        size_t slash = name.find('/', s);
        if (slash == std::string::npos) {
            if (!last || s >= name.size()) return true;
            slash = name.size();
        }
        std::string f = root + "/" + name.substr(0, slash);
        struct stat st {};
        if (lstat(f.c_str(), &st) != 0) {
            if (::mkdir(f.c_str(), 0777) != 0) return false;
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
        if (slash >= name.size()) return true;
        s = slash + 1;
    }
}

// Unpacks every member below a new folder of the process's own (stage).
bool unpack_into(ZipReader &zip, const std::string &stage) {
    std::vector<std::pair<std::string, int64_t>> times;
    for (const Member &m : zip.members()) {
        std::string name = m.folder ? m.name.substr(0, m.name.size() - 1) : m.name;
        if (!make_folders(stage, name, m.folder)) return zip.fail("member '" + m.name + "' cannot be written");
        std::string file = stage + "/" + name;
        if (!m.folder) {
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            (m.mode & 0111) ? 0777 : 0666);
            if (fd < 0) return zip.fail("member '" + m.name + "' cannot be written");
            bool written = true;
            bool read = zip.read(m, [&](const char *p, size_t n) {
                while (n > 0) {
                    ssize_t w = ::write(fd, p, n);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return written = false;
                    p += w;
                    n -= size_t(w);
                }
                return true;
            });
            if (::close(fd) != 0) written = false;
            if (!read) return false;
            if (!written) return zip.fail("member '" + m.name + "' cannot be written");
        }
        times.emplace_back(file, member_time(m.dostime));
    }
    // Folders last, so that writing into them leaves their times.
    for (auto it = times.rbegin(); it != times.rend(); ++it)
        if (it->second) os::fs_set_times(it->first.c_str(), &it->second, &it->second);
    return true;
}

// ---- the class ----

class_record *g_class = nullptr;

// The platform layer registers its class through the exported API alone.
template <class F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

void *m_new() { return object_alloc(g_class); }

// The class's messages say on the console why an archive was refused.
bool said(bool ok, const std::string &why) {
    if (!ok && !why.empty()) error("%s", why.c_str());
    return ok;
}

atomarray *m_getfilelist(void *, const char *archive) {
    std::vector<std::string> names;
    std::string why;
    if (!archive || !said(zip_list(archive, &names, &why), why)) return nullptr;
    atomarray *list = atomarray_new(0, nullptr);
    if (!list) return nullptr;
    std::vector<atom> atoms(names.size());
    for (size_t i = 0; i < names.size(); ++i) atom_setobj(&atoms[i], string_new(names[i].c_str()));
    atomarray_setatoms(list, long(atoms.size()), atoms.data());
    return list;
}

// A member's bytes in a kernel block (at most kZipReadMax of them).
long m_getfiledata(void *, const char *archive, const char *member, char **data, long *length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    std::string bytes, why;
    if (!archive || !member || !data || !said(zip_read(archive, member, &bytes, kZipReadMax, &why), why)) return -1;
    auto *p = static_cast<char *>(sysmem_newptr(long(bytes.size()) + 1));
    if (!p) return -1;
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    *data = p;
    if (length) *length = long(bytes.size());
    return 0;
}

long m_unzip(void *, const char *archive, const char *dest) {
    if (!archive || !dest) return -1;
    std::string why;
    long r = zip_unzip(archive, dest, &why);
    said(r == 0, why);
    return r;
}

// Unpacks a zipped project into a folder: 0 with the project file's name and
// the path id of the project's folder (an empty name when the archive holds no
// project file directly inside its top folder), else non-zero.
long m_unkivzip(void *, const char *archive, const char *dest, char *projfile, short *path) {
    if (projfile) projfile[0] = 0;
    if (path) *path = 0;
    if (!archive || !dest) return -1;
    std::vector<std::string> names;
    std::string why;
    if (!said(zip_list(archive, &names, &why), why)) return -1;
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
    if (!said(zip_unzip(archive, dest, &why) == 0, why)) return -1;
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
    // No part is "..", "." or empty (a folder's name ends with one "/").
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool zip_list(const std::string &archive, std::vector<std::string> *names, std::string *why) {
    ZipReader zip(archive);
    if (!zip.ok()) return refused(archive, zip.why(), why);
    for (const Member &m : zip.members()) names->push_back(m.name);
    return true;
}

bool zip_read(const std::string &archive, const std::string &member, std::string *out, uint64_t limit,
              std::string *why) {
    ZipReader zip(archive);
    if (!zip.ok()) return refused(archive, zip.why(), why);
    const Member *m = zip.find(member);
    if (!m || m->folder) return refused(archive, "it holds no member '" + member + "'", why);
    // Refused before a byte is read: never a reservation of what a directory states.
    if (m->size > limit)
        return refused(archive,
                       "member '" + member + "' holds " + megabytes(m->size) + ", more than the " + megabytes(limit) +
                           " it may",
                       why);
    std::string bytes;
    bytes.reserve(size_t(m->size));
    if (!zip.read(*m, [&](const char *p, size_t n) {
            bytes.append(p, n);
            return true;
        }))
        return refused(archive, zip.why(), why);
    *out = std::move(bytes);
    return true;
}

long zip_unzip(const std::string &archive, const std::string &dest, std::string *why) {
    ZipReader zip(archive);
    if (!zip.ok()) return refused(archive, zip.why(), why), -1;
    // The archives of one document together stay within its budget.
    ZipDocumentScope *budget = ZipDocumentBudget::current();
    if (budget) {
        uint64_t &spent = ZipDocumentBudget::spent(budget);
        if (zip.total() > kZipDocumentMax - std::min(spent, kZipDocumentMax))
            return refused(archive,
                           "it would unpack to " + megabytes(zip.total()) + ", and with the " + megabytes(spent) +
                               " already unpacked for " + ZipDocumentBudget::document(budget) +
                               " that is more than the " + megabytes(kZipDocumentMax) + " one document may unpack to",
                           why),
                   -1;
        spent += zip.total();
    }
    os::fs_info info;
    if (dest.empty() || dest[0] != '/' || os::fs_stat(dest.c_str(), &info) != 0 || !info.is_folder) {
        if (budget) ZipDocumentBudget::spent(budget) -= zip.total();
        return refused(archive, "there is no folder " + dest + " to unpack it into", why), -1;
    }
    // Unpacked into a private folder beside the members' final place first.
    // Its name is none of the archive's top names: a member may be called
    // ".kivunzip" too, and the stage would then stand in its place.
    std::set<std::string> top_names;
    for (const Member &m : zip.members()) top_names.insert(m.name.substr(0, m.name.find('/')));
    std::string stage;
    for (int i = 0; i < 1000 && stage.empty(); ++i) {
        const std::string leaf = ".kivunzip" + (i ? std::to_string(i) : std::string());
        if (top_names.count(leaf)) continue;
        std::string s = dest + "/" + leaf;
        if (::mkdir(s.c_str(), 0700) == 0) stage = s;
        else if (errno != EEXIST) break;
    }
    // Nothing unpacked counts against the document's budget.
    auto release = [&] {
        if (budget) ZipDocumentBudget::spent(budget) -= zip.total();
    };
    if (stage.empty()) return release(), refused(archive, "no folder can be made in " + dest, why), -1;
    bool ok = unpack_into(zip, stage);
    std::string reason = ok ? std::string() : zip.why();
    std::vector<os::fs_entry> tops;
    if (ok && os::fs_list_kinds(stage.c_str(), &tops) != 0) ok = false;
    // Nothing may already stand where a member goes.
    for (const os::fs_entry &e : tops) {
        struct stat st {};
        if (ok && lstat((dest + "/" + e.name).c_str(), &st) == 0) {
            ok = false;
            reason = "'" + e.name + "' is already in " + dest;
        }
    }
    std::vector<std::string> moved;
    for (const os::fs_entry &e : tops) {
        if (!ok) break;
        if (os::fs_move((stage + "/" + e.name).c_str(), (dest + "/" + e.name).c_str()) != 0) {
            ok = false;
            reason = "'" + e.name + "' cannot be moved into " + dest;
        } else {
            moved.push_back(dest + "/" + e.name);
        }
    }
    // Never half unpacked: what was moved goes again.
    if (!ok)
        for (const std::string &m : moved) os::fs_remove_tree(m.c_str());
    os::fs_remove_tree(stage.c_str());
    if (!ok) return release(), refused(archive, reason.empty() ? "it cannot be unpacked" : reason, why), -1;
    return 0;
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
