#include "collsupport.h"

#include <cstdio>
#include <mutex>

#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/control.h"
#include "patcher/symbols.h"
#include "projects/project.h"

namespace kiv::test {

void coll_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        patcher_classes_init();
        control_objects_init();
        xpcoll_init();
    });
}

short write_collective(short path, const std::string &name, const std::vector<CollEntry> &entries) {
    xpcoll *c = nullptr;
    if (short e = xpcoll_create(name.c_str(), path, &c)) return e;
    for (const CollEntry &en : entries) {
        sysmem_handle *h = sysmem_newhandle(en.bytes.size());
        if (!en.bytes.empty()) std::memcpy(h->data, en.bytes.data(), en.bytes.size());
        xpcentry *e = xpcoll_addhandle(c, h, en.name.c_str(), en.type, 0, 0, en.flags, en.moddate);
        sysmem_freehandle(h);
        if (e && !en.author.empty()) e->author = gensym(en.author.c_str());
        if (e && !en.decryptor.empty()) e->decryptor = gensym(en.decryptor.c_str());
    }
    short r = xpcoll_finishwrite(c);
    object_free(c);
    return r;
}

std::string be32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = char(v >> 24);
    s[1] = char(v >> 16);
    s[2] = char(v >> 8);
    s[3] = char(v);
    return s;
}

std::string chunk_sized(const char *type, uint32_t size, const std::string &data) {
    return std::string(type, 4) + be32(size) + data;
}

std::string chunk(const char *type, const std::string &data) {
    return chunk_sized(type, uint32_t(8 + data.size()), data);
}

std::string u32chunk(const char *type, uint32_t v) { return chunk(type, be32(v)); }

std::string strchunk(const char *type, const std::string &s) {
    std::string d = s + '\0';
    while (d.size() % 4) d += '\0';
    return chunk(type, d);
}

std::string collective_bytes(const std::string &body, const std::string &dire_chunks) {
    uint64_t dir = 16 + body.size();
    return chunk("kv@c", be32(uint32_t(dir >> 32)) + be32(uint32_t(dir))) + body + chunk("dlst", dire_chunks);
}

std::vector<std::vector<std::string>> dire_codes(const std::string &file) {
    std::vector<std::vector<std::string>> out;
    auto u32 = [&](size_t at) {
        return (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16) |
               (uint32_t(uint8_t(file[at + 2])) << 8) | uint32_t(uint8_t(file[at + 3]));
    };
    if (file.size() < 24) return out;
    size_t dir = size_t(u32(12));
    size_t end = dir + u32(dir + 4);
    for (size_t pos = dir + 8; pos + 8 <= end && pos + 8 <= file.size();) {
        size_t size = u32(pos + 4);
        std::vector<std::string> codes;
        for (size_t sub = pos + 8; sub + 8 <= pos + size;) {
            codes.push_back(file.substr(sub, 4));
            sub += u32(sub + 4);
        }
        out.push_back(codes);
        if (size < 8) break;
        pos += size;
    }
    return out;
}

std::string patcher_json(const std::vector<std::pair<std::string, std::string>> &boxes,
                         const std::vector<std::pair<std::string, std::string>> &lines) {
    std::string s = R"({"patcher":{"rect":[50,50,300,200],"boxes":[)";
    double y = 10;
    for (size_t i = 0; i < boxes.size(); ++i) {
        s += (i ? "," : "") + std::string(R"({"box":{"kivclass":"newobj","id":")") + boxes[i].first +
             R"(","text":")" + boxes[i].second + R"(","patching_rect":[10,)" + std::to_string(y) + ",80,22]}}";
        y += 40;
    }
    s += "]";
    if (!lines.empty()) {
        s += R"(,"lines":[)";
        for (size_t i = 0; i < lines.size(); ++i)
            s += (i ? "," : "") + std::string(R"({"patchline":{"source":[")") + lines[i].first +
                 R"(",0],"destination":[")" + lines[i].second + R"(",0]}})";
        s += "]";
    }
    return s + "}}";
}

void CollTest::SetUp() {
    coll_start();
    dir = paths.add_folder("colls");
    clear_posts();
}

void CollTest::TearDown() {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (linklist_objptr2index(xpcoll_openlist(), *it) >= 0) object_free(*it);
    open.clear();
    clear_posts();
}

xpcoll *CollTest::keep(xpcoll *c) {
    if (c) {
        xpcoll_reference(c);
        open.push_back(c);
    }
    return c;
}

short use_devices_folder(TempFolder &home) {
    short devices = 0;
    if (path_createfolder(home.default_path(), "Kiv for Vuro Devices", &devices) != 0) return 0;
    project_resetdefaults_for_tests();
    char chosen[PATH_NAME_MAX];
    std::snprintf(chosen, sizeof chosen, "%s", home.folder(devices).c_str());
    project_setdefaultfolder(chosen, true);
    return devices;
}

}  // namespace kiv::test
