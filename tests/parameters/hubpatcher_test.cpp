// The parameter hub in real patchers: the hub holder and the host device a
// patcher answers, the abstraction flag and the placeholder kind the loader
// gives, what a placeholder keeps for its box path, and the controller's
// undoable bank edits on a real hub.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boxes/undo.h"
#include "kernel/qelem.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dicthelpers.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registration.h"
#include "parameters/hub.h"
#include "parameters/paramfixture.h"
#include "patcher/model.h"
#include "patcher/symbols.h"

namespace kiv::test::params {
namespace {

using kiv::params::param_hub;

// Plain object used both as an outside host's device and as a plug interface; the class name
// passed to thing() decides which one it is.
struct Thing {
    object_header header;
    void *obex;
    long plugcontext;
};

// A device of the outside host ("liveowner"), and a plug interface.
class_record *thing_class(const char *name) {
    // Classes outlive a single test, so a name registered earlier is looked up and reused. Only
    // the first request for a name builds and registers the class.
    if (class_record *c = class_findbyname(S("nobox"), S(name))) return c;
    class_record *c = class_new(name, nullptr, nullptr, long(sizeof(Thing)), nullptr, 0);
    // The class has to know where the obex slot sits in the struct, and the attribute below
    // likewise reads plugcontext straight from its offset.
    class_obexoffset_set(c, long(offsetof(Thing, obex)));
    class_addattr(c, attr_offset_new("plugcontext", S("long"), 0, nullptr, nullptr, long(offsetof(Thing, plugcontext))));
    class_register(S("nobox"), c);
    return c;
}

Thing *thing(const char *name) { return static_cast<Thing *>(object_alloc(thing_class(name))); }

// Gives each test a fresh top patcher and owns what make() and make_thing() return. Tests may hold
// plain pointers to these, but must not free them except through drop().
struct RealPatcherTest : ::testing::Test {
    jpatcher *p = nullptr;
    std::vector<Owner *> owners;
    std::vector<Thing *> things;

    void SetUp() override {
        parameters_ready();
        patcher_classes_init();
        p = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        // The order matters: owners go first because they hold a pointer to their patcher under
        // #P, then the patcher, then the devices it may have been pointing to. Running the queue
        // last keeps work deferred by these frees from reaching the next test.
        for (Owner *o : owners) object_free(o);
        object_free(p);
        for (Thing *t : things) object_free(t);
        kiv::sched_runqueue();
    }
    Thing *make_thing(const char *cls) {
        things.push_back(thing(cls));
        return things.back();
    }
    // A subpatcher made through the controller, with its box.
    jpatcher *subpatcher(void **box_out = nullptr) {
        // The description is only needed during the call, so it is freed straight after. On
        // failure the result is null, which callers assert on before using it.
        dictionary *d = dictionary_fromjsonstring(
            R"({"kivclass":"newobj","text":"p inner","id":"sub","patching_rect":[80,80,50,20]})");
        void *box = jpatchercontroller_createobject(p->controller, d, 0);
        object_free(d);
        if (!box) return nullptr;
        if (box_out) *box_out = box;
        return static_cast<jpatcher *>(object_method(jbox_get_object(box), S("subpatcher"), nullptr));
    }
    // A parameter object in a patcher, named outside loading (the loader runs).
    Owner *make(void *patcher, const char *name) {
        auto *x = static_cast<Owner *>(object_alloc(owner_class()));
        // The patcher is stored before object_parameter_init so that the parameter can find where
        // it belongs. The name goes on the parameter's record, not on the owner, and is set once
        // the parameter is enabled.
        object_obex_store(x, S("#P"), patcher);
        object_parameter_init(x, 0);
        object_attr_setlong(x, S("parameter_enable"), 1);
        object_attr_setsym(kiv::params::record_of(x), S("parameter_longname"), S(name));
        owners.push_back(x);
        return x;
    }
    void drop(Owner *x) {
        // Taken off the list before it is freed, otherwise TearDown would free it a second time. x
        // must come from make() and not have been dropped already, since erasing end() is
        // undefined.
        owners.erase(std::find(owners.begin(), owners.end(), x));
        object_free(x);
    }
};

TEST_F(RealPatcherTest, APatcherAnswersItsHubHolderHubAndHostDevice) {
    jpatcher *inner = subpatcher();
    ASSERT_NE(inner, nullptr);
    // Without any device the outermost patcher holds the hub.
    EXPECT_EQ(jpatcher_get_hubholder(inner), p);
    // Asking for the hub does not create one: the answer stays null until param_hub_getforpatcher
    // is called with true, after which the inner patcher answers the top patcher's hub.
    EXPECT_EQ(object_method(inner, S("gethub"), nullptr), nullptr);
    param_hub *hub = kiv::params::param_hub_getforpatcher(p, true);
    EXPECT_EQ(object_method(inner, S("gethub"), nullptr), hub);
    EXPECT_EQ(object_method(inner, S("isinlive")), nullptr);

    // A device in the top patcher: the inner patcher shares it.
    Thing *device = make_thing("liveowner");
    object_obex_storeflags(p, S("##plugdevice##"), device, 1);
    void *got = nullptr;
    object_method(inner, S("getplugdevice"), &got);
    EXPECT_EQ(got, device);
    EXPECT_EQ(object_method(inner, S("isinlive")), reinterpret_cast<void *>(1));
    // The same device further down still climbs to the outermost sharer;
    // another device makes the inner patcher a hub holder of its own.
    object_obex_storeflags(inner, S("##plugdevice##"), device, 1);
    // Holding a device is not enough to become a hub holder. The climb goes on while the parent
    // has the same device and stops where it differs.
    EXPECT_EQ(jpatcher_get_hubholder(inner), p);
    Thing *other = make_thing("liveowner");
    object_obex_storeflags(inner, S("##plugdevice##"), other, 1);
    EXPECT_EQ(jpatcher_get_hubholder(inner), inner);
    object_method(inner, S("getplugdevice"), &got);
    EXPECT_EQ(got, other);
    // The fixture frees both devices itself, so the patchers give up their entries before the test
    // ends.
    object_obex_chuck(inner, S("##plugdevice##"));
    object_obex_chuck(p, S("##plugdevice##"));
}

TEST_F(RealPatcherTest, AParameterInsideAPatcherReadFromItsOwnFileIsInAnAbstraction) {
    jpatcher *inner = subpatcher();
    ASSERT_NE(inner, nullptr);
    Owner *top = make(p, "top");
    Owner *plain = make(inner, "plain");
    // A subpatcher alone does not make an abstraction: both the parameter in the top patcher and
    // the one in a subpatcher without a file read 0.
    EXPECT_EQ(kiv::params::record_of(top)->in_abstraction, 0);
    EXPECT_EQ(kiv::params::record_of(plain)->in_abstraction, 0);

    // The subpatcher now comes from a file of its own.
    const std::string file = ::testing::TempDir() + "hubpatcher_inner.kivpat";
    // The test points the subpatcher at this file without loading it, so an empty object is enough
    // content.
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs("{}", f);
        std::fclose(f);
    }
    short folder = 0;
    char leaf[512];
    ASSERT_EQ(path_frompathname(file.c_str(), &folder, leaf), 0);
    inner->path = folder;
    inner->filename = S(leaf);
    symbol *fp = jpatcher_get_filepath(inner);
    ASSERT_TRUE(fp && fp != S("")) << "the subpatcher has a file path";
    // Made after the file was set, in the same subpatcher where "plain" got 0, so the file is the
    // only difference that can turn the flag to 1.
    Owner *abstracted = make(inner, "abstracted");
    EXPECT_EQ(kiv::params::record_of(abstracted)->in_abstraction, 1);
    EXPECT_EQ(jpatcher_get_hubholder(inner), p) << "the hub stays with the top patcher";
    // The subpatcher lets go of the file before it is deleted, so teardown does not run with a
    // path to a missing file.
    inner->path = 0;
    inner->filename = nullptr;
    std::remove(file.c_str());
}

// The names, short name and order given in the parent to a parameter inside
// an abstraction are written with the parent patcher and read back by the
// hub of the patcher that reads the file, which hands them to the parameter's
// path once.
TEST_F(RealPatcherTest, HubParametersOfAnAbstractionAreSavedWithThePatcherAndReadBack) {
    jpatcher *inner = subpatcher();
    ASSERT_NE(inner, nullptr);
    const std::string file = ::testing::TempDir() + "hubpatcher_saved.kivpat";
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs("{}", f);
        std::fclose(f);
    }
    short folder = 0;
    char leaf[512];
    ASSERT_EQ(path_frompathname(file.c_str(), &folder, leaf), 0);
    inner->path = folder;
    inner->filename = S(leaf);
    Owner *abstracted = make(inner, "Cutoff");
    param_object *r = kiv::params::record_of(abstracted);
    ASSERT_EQ(r->in_abstraction, 1);
    // The new names differ from "Cutoff", the name the parameter was made with, so the values read
    // back later can only be the ones given here.
    object_attr_setsym(r, S("parameter_longname"), S("Filter Cutoff"));
    object_attr_setsym(r, S("parameter_shortname"), S("Cut"));
    object_attr_setlong(r, S("parameter_order"), 7);
    ASSERT_NE(kiv::params::param_hub_getforpatcher(p, true), nullptr);
    // The entry's key is the parameter's path of box ids, as its "valueof" answers it.
    symbol *path = object_attr_getsym(object_attr_get(abstracted, S("valueof")), S("parameter_path"));
    ASSERT_TRUE(path && path != S(""));

    dictionary *saved = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, saved), 0);
    void *pd = nullptr, *params = nullptr;
    // The saved entry sits three levels down: "patcher", then "parameters", then the box path as
    // key.
    ASSERT_EQ(dictionary_getdictionary(saved, S("patcher"), &pd), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(pd), S("parameters"), &params), KIV_ERR_NONE);
    long n = 0;
    atom *a = nullptr;
    ASSERT_EQ(dictionary_getatoms(static_cast<dictionary *>(params), path, &n, &a), KIV_ERR_NONE);
    // Long name, short name and order, with no value. A placeholder's answer has a fourth atom for
    // that.
    ASSERT_EQ(n, 3);

    // Reopened: the new patcher's hub hands the saved entry to that path once.
    auto *reopened = static_cast<jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(reopened, nullptr);
    jpatcher_readcontents(reopened, saved);
    // Passing false asks for an existing hub only, so a non-null answer shows that reading the
    // contents made one.
    param_hub *hub = kiv::params::param_hub_getforpatcher(reopened, false);
    ASSERT_NE(hub, nullptr);
    auto *cached = static_cast<atomarray *>(object_method(hub, S("getcachedvalsforboxpath"), path, nullptr));
    ASSERT_NE(cached, nullptr);
    long cn = 0;
    atom *ca = nullptr;
    atomarray_getatoms(cached, &cn, &ca);
    ASSERT_EQ(cn, 3);
    EXPECT_STREQ(atom_getsym(&ca[0])->name, "Filter Cutoff");
    EXPECT_STREQ(atom_getsym(&ca[1])->name, "Cut");
    EXPECT_EQ(atom_getlong(&ca[2]), 7);
    // The caller owns the returned array. The second request answers null because the first one
    // used the entry up.
    object_free(cached);
    EXPECT_EQ(object_method(hub, S("getcachedvalsforboxpath"), path, nullptr), nullptr);
    object_free(reopened);
    object_free(saved);
    inner->path = 0;
    inner->filename = nullptr;
    std::remove(file.c_str());
}

TEST_F(RealPatcherTest, PlaceholdersOfEditsThatRemakeTheObjectAreOfKindThree) {
    // One edit under which a parameter is freed. in_parent picks whose controller opens the
    // transaction, and kind is the parameter_bogus value expected afterwards.
    struct Case {
        const char *transaction;  // null: none open
        bool in_parent;
        int kind;
    } cases[] = {
        {nullptr, false, 2},
        {"Typing", false, 2},
        {"Encapsulate", false, 3},
        {"Apply Prototype", false, 3},
        {"Paste Replace", false, 3},
        {"De-encapsulate", true, 3},
        {"Encapsulate", true, 2},
    };
    jpatcher *inner = subpatcher();
    ASSERT_NE(inner, nullptr);
    int n = 0;
    for (const Case &c : cases) {
        // Names run from k0 to k6, so a new parameter does not clash with placeholders left by
        // earlier rounds.
        Owner *x = make(inner, ("k" + std::to_string(n++)).c_str());
        param_object *r = kiv::params::record_of(x);
        void *controller = c.in_parent ? p->controller : inner->controller;
        if (c.transaction) jpatchercontroller_begintransaction(controller, c.transaction);
        // The parameter must be freed while the transaction is open, since its name and controller
        // decide the kind. "Encapsulate" on the inner controller gives 3, but on the parent's it
        // gives 2; "De-encapsulate" on the parent's gives 3.
        drop(x);
        if (c.transaction) jpatchercontroller_canceltransaction(controller, 0);
        // The record is read after its owner was freed: it stays alive as the placeholder, which
        // is why r was fetched before the drop.
        EXPECT_EQ(r->parameter_bogus, c.kind) << (c.transaction ? c.transaction : "none")
                                              << (c.in_parent ? " in the parent" : "");
    }
}

TEST_F(RealPatcherTest, APlaceholderHandsItsNamesAndValueToItsBoxPathOnlyWhileLoading) {
    Owner *x = make(p, "gain");
    param_object *r = kiv::params::record_of(x);
    // The order is written on the record and the value on the owner. Both must survive the owner
    // being freed to show up in the answer below.
    r->parameter_order = 4;
    x->value = 0.75;
    param_hub *hub = kiv::params::param_hub_getforpatcher(p, false);
    ASSERT_NE(hub, nullptr);
    drop(x);
    ASSERT_EQ(r->parameter_bogus, 2);
    symbol *path = r->deleted_boxpath;
    ASSERT_NE(path, nullptr);

    dictionary *ov = nullptr;
    // The refusal must also leave the placeholder untouched, because the same request succeeds a
    // few lines later.
    EXPECT_EQ(object_method(hub, S("getcachedvalsforboxpath"), path, &ov), nullptr) << "not while editing";

    eventcontext_begin(eventkind_loading, 0, 0, nullptr);
    auto *cached = static_cast<atomarray *>(object_method(hub, S("getcachedvalsforboxpath"), path, &ov));
    // The context is closed before any assertion, since a failing ASSERT returns at once and would
    // leave later tests running as if loading.
    eventcontext_end();
    ASSERT_NE(cached, nullptr);
    long n = 0;
    atom *a = nullptr;
    atomarray_getatoms(cached, &n, &a);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getsym(&a[0]), S("gain"));
    EXPECT_EQ(atom_getsym(&a[1]), r->parameter_shortname);
    EXPECT_EQ(atom_getlong(&a[2]), 4);
    long vn = 0;
    atom *v = nullptr;
    // The value is an atom array nested in the fourth atom, here with the single entry 0.75.
    atomarray_getatoms(static_cast<atomarray *>(atom_getobj(&a[3])), &vn, &v);
    ASSERT_EQ(vn, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(&v[0]), 0.75);
    EXPECT_EQ(ov, nullptr) << "the placeholder carries no overrides";
    object_free(cached);
}

TEST_F(RealPatcherTest, TheControllersNewBankIsOneUndoStepOnTheRealHub) {
    void *box = nullptr;
    ASSERT_NE(subpatcher(&box), nullptr);
    Thing *plug = make_thing("hubpatcherplug");
    plug->plugcontext = 1;
    Thing *device = make_thing("liveowner");
    object_obex_storeflags(p, S("##pluginterface##"), plug, 1);
    object_obex_storeflags(p, S("##plugdevice##"), device, 1);
    param_hub *hub = kiv::params::param_hub_getforpatcher(p, true);
    ASSERT_NE(hub, nullptr);
    Owner *gain = make(p, "gain");
    // The parameter has to have its index, checked next to be 0 or more, before a bank refers to
    // it.
    kiv::params::param_hub_ensure_tables(hub);
    ASSERT_GE(kiv::params::record_of(gain)->parameter_index, 0);
    std::vector<kiv::params::ParamBank> *banks = kiv::params::param_hub_getbanks(hub);
    ASSERT_NE(banks, nullptr);
    // Both counts are taken as baselines, so the checks hold whatever banks and undo steps the
    // setup already produced.
    const size_t before = banks->size();
    const long undos = linklist_getsize(static_cast<jpatchercontroller *>(p->controller)->undo->undostack);

    std::vector<atom> args(4);
    // The arguments are the box the edit comes from, a position, the bank's name and its first
    // parameter. With -1 as position the bank lands at the end, which the back() checks rely on.
    atom_setobj(&args[0], box);
    atom_setlong(&args[1], -1);
    atom_setsym(&args[2], S("Mix"));
    atom_setsym(&args[3], S("gain"));
    // Sent to the controller and not to the hub, so that the edit lands on the undo stack. The
    // banks pointer stays valid because the hub changes the same vector in place.
    typedmess(p->controller, S("parameterbanks_newbank"), long(args.size()), args.data());
    ASSERT_EQ(banks->size(), before + 1);
    EXPECT_EQ(banks->back().name, S("Mix"));
    EXPECT_EQ(banks->back().params[0], S("gain"));
    EXPECT_EQ(linklist_getsize(static_cast<jpatchercontroller *>(p->controller)->undo->undostack), undos + 1);
    jpatchercontroller_undo(p->controller);
    EXPECT_EQ(banks->size(), before) << "undone, the bank is gone";
    object_obex_chuck(p, S("##pluginterface##"));
    object_obex_chuck(p, S("##plugdevice##"));
}

}  // namespace
}  // namespace kiv::test::params
