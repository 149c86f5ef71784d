/*
 * Registers a small box class that holds one double, builds patcher JSON with such boxes in it,
 * and reads, writes and maps their parameters for the tests. The class must be registered before a
 * patcher with dials is loaded, which SetUp sees to. From there a test calls dials, then add, and
 * drives values with set or post. The values come back through dial_get and dial_set, and the
 * message loop has to run between a write and a check.
 */
#include "mappingfixture.h"

#include <mutex>

#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "support/support.h"
#include "support/ui/pumpuntil.h"

namespace kiv::test {
namespace {

struct Dial {
    // Stays the first member, because the kernel finds the object's header at the start of the
    // memory that object_alloc returns.
    jbox box;
    double value;
};

// Set at the end of mapdial_start; dial_new allocates from it, so no dial can be made earlier.
class_record *g_dial = nullptr;

kiv_err dial_get(Dial *x, long *argc, atom **argv) {
    // A count of 0 or a null pointer gets a new one-atom array, which is the caller's to free;
    // otherwise the caller's own atom is filled.
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}
kiv_err dial_set(Dial *x, long argc, atom *argv) {
    // An empty list keeps the old value, yet the notification below still goes out.
    if (argc > 0) x->value = atom_getfloat(argv);
    // A value the dial is given tells its parameter (not when the parameter writes it).
    object_parameter_value_changed(x, 0);
    return KIV_ERR_NONE;
}
void *dial_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    // A dial is made from a dictionary alone: without one there are no saved attributes to give
    // it, and no object results.
    if (!d) return nullptr;
    auto *x = static_cast<Dial *>(object_alloc(g_dial));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    // The saved attributes, parameter_enable among them, are in place before jbox_ready declares
    // the box complete.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
void dial_free(Dial *x) {
    // The parameter goes first, while the box it belongs to is still whole.
    object_parameter_free(x);
    jbox_free(&x->box);
}

}  // namespace

void mapdial_start() {
    // SetUp calls this before each test; the flag keeps the class from being registered twice in
    // one process.
    static std::once_flag once;
    std::call_once(once, [] {
        kiv::params::parameters_install();
        param_object_initclass();
        views_start();
        class_record *c = class_new("mapdial", reinterpret_cast<method>(&dial_new), reinterpret_cast<method>(&dial_free),
                                    long(sizeof(Dial)), nullptr, atomtype_gimme, 0);
        // Makes the creation arguments carry the box's dictionary, which dial_new takes out of
        // them.
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, reinterpret_cast<method>(&dial_get), "getvalueof", atomtype_cant, 0);
        class_addmethod(c, reinterpret_cast<method>(&dial_set), "setvalueof", atomtype_cant, 0);
        class_register(gensym("box"), c);
        parameter_mappable_info info{};
        info.flags = 4;  // an Int of 0..127
        class_parameter_mappable(c, &info);
        g_dial = c;
    });
}

// The extra text lands inside the box object, after its last member, so it must begin with a
// comma, as in ,"varname":"x". The strings are pasted in without escaping.
std::string dial_json(const char *id, const char *longname, double x, double y, const std::string &extra) {
    return std::string(R"({"box":{"id":")") + id + R"(","kivclass":"mapdial","patching_rect":[)" + std::to_string(x) +
           "," + std::to_string(y) + R"(,60,60],"parameter_enable":1,"saved_attribute_attributes":{"valueof":{)" +
           R"("parameter_longname":")" + longname + R"(","parameter_type":1,"parameter_mmin":0,"parameter_mmax":127}})" +
           extra + "}}";
}

void MappingTest::SetUp() {
    ViewTest::SetUp();
    mapdial_start();
    kiv::params::pmap_midi_reset();
}

void MappingTest::TearDown() {
    ViewTest::TearDown();
    // Comes last, so that posts made while the base fixture is torn down are dropped too.
    clear_posts();
}

jpatcher *MappingTest::dials(const std::vector<std::pair<std::string, std::string>> &ids, const std::string &more,
                             const char *rect) {
    std::vector<std::string> boxes;
    double x = 20;
    // Three ids give boxes at x 20, 100 and 180, all at y 20.
    for (auto &[id, name] : ids) {
        boxes.push_back(dial_json(id.c_str(), name.c_str(), x, 20));
        x += 80;
    }
    if (!more.empty()) boxes.push_back(more);
    return load(patcher_text(std::string(R"("rect":)") + rect, boxes));
}

kiv::params::parameter_mapping *MappingTest::add(jpatcher *p, const char *source, const char *key, const char *param,
                                                 double min, double max, int flags) {
    using namespace kiv::params;
    pmap_record *x = record(p);
    parameter_mapping *m = pmap_mapping_new(p);
    m->source = gensym(source);
    m->key = gensym(key);
    m->parameter = gensym(param);
    m->min = min;
    m->max = max;
    m->flags = flags;
    // Once added, the mapping belongs to the record; on a refusal it is still ours and is freed
    // here.
    if (pmap_add(x, m, true) != 0) {
        pmap_mapping_free(m);
        return nullptr;
    }
    return m;
}

double MappingTest::value(jpatcher *p, const char *param) {
    // Lies outside the dial's 0..127, so a lookup that writes nothing cannot pass for a real
    // value.
    double v = -1;
    kiv::params::pmap_param_value(p, gensym(param), false, &v);
    return v;
}

void MappingTest::set(jpatcher *p, const char *param, double v) {
    atom a;
    atom_setfloat(&a, v);
    kiv::params::parameter_api_setvalue(p, gensym(param), nullptr, &a);
    settle();
}

void MappingTest::settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(15); }

long MappingTest::post(const char *source, const char *key, long raw, double value) {
    atom a;
    atom_setlong(&a, raw);
    return kiv::params::pmap_post_event(gensym(source), gensym(key), nullptr, &a, value);
}

std::string MappingTest::json(dictionary *d) {
    sysmem_handle *h = nullptr;
    std::string out;
    if (dictionary_writejsonstring(d, &h) == KIV_ERR_NONE && h) {
        // The text ends at the first zero byte or at the handle's length, whichever comes first.
        int64_t len = 0;
        while (len < h->length && h->data[len]) len++;
        out.assign(h->data, size_t(len));
    }
    if (h) sysmem_freehandle(h);
    std::string compact;
    bool quoted = false;
    for (char c : out) {
        // Blanks are dropped outside quotes alone: { "a b" : 1 } becomes {"a b":1}, so tests can
        // compare text whatever the writer's layout.
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\n' || c == '\t' || c == '\r')) continue;
        compact += c;
    }
    return compact;
}

// At least a quarter second passes (undo steps merge within a shorter
// window), and every fade the time started has ended: on a loaded machine
// the animator's timer may lag behind the clock.
void MappingTest::advance() {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(250);
    EXPECT_TRUE(pump_until_animations_end()) << "an animation still runs";
}

}  // namespace kiv::test
