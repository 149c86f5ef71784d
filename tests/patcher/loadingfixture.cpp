/*
 * Prepares and clears the shared state that the loading tests depend on. SetUp registers the
 * addone box class, points the two editor seams at recorders that append to the list behind
 * editor_opened(), and adds the folder whose number the tests hand to the loaders. TearDown frees
 * the kept objects before it resets the seams and the pending loads. The JSON builders paste ids,
 * class names and texts in unescaped, so these must hold no quotes or backslashes.
 */
#include "loadingfixture.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "patcher/boxqueries.h"
#include "patcher/patcherqueries.h"
#include "support/support.h"

namespace kiv::test {
namespace {

struct addone {
    object_header header;
    void *out;
};
// Filled in by addone_register; addone_new allocates from it, so registration has to come before
// the first addone.
class_record *g_addone = nullptr;

void *addone_new(symbol *, long, atom *) {
    auto *x = static_cast<addone *>(object_alloc(g_addone));
    if (x) x->out = outlet_new(x, nullptr);
    return x;
}

void addone_int(addone *x, int64_t n) { outlet_int(x->out, n + 1); }

void *editor_open(const char *name, short) {
    editor_opened().push_back(name ? name : "");
    return nullptr;
}

// The "text:" prefix tells a shown text from an opened file in the shared list; a negative size is
// recorded as an empty text.
void *editor_show(const char *text, long size) {
    editor_opened().push_back("text:" + std::string(text ? text : "", size_t(size > 0 ? size : 0)));
    return nullptr;
}

}  // namespace

std::vector<std::string> &editor_opened() {
    static std::vector<std::string> list;
    return list;
}

void addone_register() {
    static std::once_flag once;
    // SetUp runs before each test, but the class is registered once per process.
    std::call_once(once, [] {
        class_record *c = class_new("addone", as_method(&addone_new), nullptr, long(sizeof(addone)), nullptr,
                                    atomtype_gimme, 0);
        class_addmethod(c, as_method(&addone_int), "int", atomtype_long, 0);
        class_register(gensym("box"), c);
        g_addone = c;
    });
}

// A file that cannot be opened gives an empty string and no error.
std::string loading_fixture(const char *name) {
    std::ifstream in(std::string(KIV_TEST_FIXTURES_DIR) + "/loading/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string objbox_json(const char *id, const std::string &text, double x, double y) {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",100,22]}}";
}

std::string classbox_json(const char *id, const char *kivclass, double x, double y) {
    return R"({"box":{"kivclass":")" + std::string(kivclass) + R"(","id":")" + std::string(id) +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",30,30]}}";
}

void LoadingTest::SetUp() {
    patcherfixture_start();
    addone_register();
    clear_posts();
    editor_opened().clear();
    loading_seams().jed_openfile = &editor_open;
    loading_seams().jed_showtext = &editor_show;
    dir = paths.add_folder("lib");
}

void LoadingTest::TearDown() {
    // The validity check skips objects that the test itself, or the freeing of a newer one, has
    // already destroyed.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (object_is_valid(*it)) object_free(*it);
    made.clear();
    loading_seams_reset();
    fileload_pending_reset();
    clear_posts();
}

jpatcher *LoadingTest::load_text(const std::string &text) {
    return keepp(jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
}

jbox *LoadingTest::box(jpatcher *p, const char *id) { return p ? jpatcher_getboxbyid(p, gensym(id)) : nullptr; }

}  // namespace kiv::test
