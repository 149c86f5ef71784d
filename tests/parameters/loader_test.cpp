// Loading parameter records into a hub holder's registry: unique numbered
// names, renaming outside loading, and the placeholder a deleted object
// leaves for the object that comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "parameters/hub.h"
#include "parameters/paramfixture.h"

namespace kiv::test::params {
namespace {

// A hub-holder stand-in: it holds a store and is its own hub holder.
struct Holder {
    object_header header;
    void *obex;
};

// Answers "gethubholder" with the object itself, so looking up a hub for this patcher ends here.
void *holder_self(Holder *x) { return x; }

class_record *holder_class() {
    // The static makes the class once per run, however many tests ask for it. parameters_ready
    // runs first, before any class work.
    static class_record *c = [] {
        parameters_ready();
        class_record *r = class_new("hubtestholder", nullptr, nullptr, long(sizeof(Holder)), nullptr, 0);
        // Tells the object system where the store pointer sits in Holder. Without a store the
        // object has nowhere to keep attached data.
        class_obexoffset_set(r, long(offsetof(Holder, obex)));
        class_addmethod(r, as_method(&holder_self), "gethubholder", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

// Hears a record's notifications.
struct Listener {
    object_header header;
    // Borrowed from the test, which must keep the vector alive as long as the listener is
    // attached.
    std::vector<std::string> *heard;
};

// Messages other than "rename" are ignored, so the recorded list holds renames alone. The symbol
// in data is the name the record had before the change.
void listener_notify(Listener *x, symbol *, symbol *msg, void *, void *data) {
    if (msg == S("rename")) x->heard->push_back(std::string("rename ") + static_cast<symbol *>(data)->name);
}

class_record *listener_class() {
    static class_record *c = [] {
        class_record *r = class_new("hubtestlistener", nullptr, nullptr, long(sizeof(Listener)), nullptr, 0);
        class_addmethod(r, as_method(&listener_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), r);
        return r;
    }();
    return c;
}

struct LoaderFixture : ::testing::Test {
    Holder *patcher = nullptr;
    std::vector<Owner *> owners;

    void SetUp() override {
        patcher = static_cast<Holder *>(object_alloc(holder_class()));
        kiv::params::param_hub_getforpatcher(patcher, true);
    }
    void TearDown() override {
        // The objects are freed while still enabled, and before the patcher that holds their
        // registry.
        for (Owner *o : owners) object_free(o);
        object_free(patcher);
    }
    // A parameter object made in the patcher and named outside loading.
    Owner *make(const char *name) {
        auto *x = static_cast<Owner *>(object_alloc(owner_class()));
        // The patcher link is stored before the parameter is set up, so the hub can be found by
        // the time the name is assigned. The name goes through the attribute setter, which is what
        // runs the unique-name and registration logic under test.
        object_obex_store(x, S("#P"), patcher);
        object_parameter_init(x, 0);
        object_attr_setlong(x, S("parameter_enable"), 1);
        object_attr_setsym(kiv::params::record_of(x), S("parameter_longname"), S(name));
        owners.push_back(x);
        return x;
    }
    std::string name_of(Owner *x) { return kiv::params::record_of(x)->parameter_longname->name; }
    // Returns null for an unknown name, because v keeps its initial value when the lookup finds
    // nothing.
    void *registered(const char *name) {
        void *v = nullptr;
        hashtab_lookup(kiv::params::param_hub_registry(patcher), S(name), &v);
        return v;
    }
    kiv::params::param_hub *hub() { return kiv::params::param_hub_getforpatcher(patcher, false); }
};

TEST_F(LoaderFixture, ATakenNameGetsTheFirstFreeNumberFromItsBase) {
    // In the last case "gain[3]" is taken, so its number is dropped and the search restarts at 1
    // from the base "gain". The result is "gain[1]", not "gain[4]", and not the bare "gain"
    // although that is free.
    struct Case {
        std::vector<const char *> before;
        const char *wanted;
        const char *got;
    } cases[] = {
        {{}, "gain", "gain"},
        {{"gain"}, "gain", "gain[1]"},
        {{"gain", "gain[1]"}, "gain", "gain[2]"},
        {{"gain[3]"}, "gain[3]", "gain[1]"},
    };
    for (const Case &c : cases) {
        // Each case needs an empty registry. The owner list is cleared by hand because TearDown
        // frees the objects but leaves their pointers in the vector, and the next TearDown would
        // free them again.
        TearDown();
        owners.clear();
        SetUp();
        for (const char *n : c.before) ASSERT_EQ(name_of(make(n)), n);
        Owner *x = make(c.wanted);
        EXPECT_EQ(name_of(x), c.got) << c.wanted;
        EXPECT_EQ(registered(c.got), kiv::params::record_of(x));
    }
}

TEST_F(LoaderFixture, RenamingOutsideLoadingReregistersAndNotifiesTheOldName) {
    Owner *x = make("gain");
    param_object *r = kiv::params::record_of(x);
    std::vector<std::string> heard;
    auto *l = static_cast<Listener *>(object_alloc(listener_class()));
    l->heard = &heard;
    // The listener is attached to the record, not to the object that owns it, since the record
    // sends the rename.
    object_attach_byptr_register(l, r, S("nobox"));
    object_attr_setsym(r, S("parameter_longname"), S("volume"));
    EXPECT_EQ(heard, (std::vector<std::string>{"rename gain"}));
    EXPECT_EQ(registered("volume"), r);
    EXPECT_EQ(registered("gain"), nullptr);
    object_detach_byptr(l, r);
    object_free(l);
}

TEST_F(LoaderFixture, AnObjectThatComesBackTakesItsPlaceholdersSettingsAndIndex) {
    // The neighbours "a" and "z" give the table several entries, so getting the same index back
    // means more than being the only one.
    make("a");
    Owner *x = make("gain");
    make("z");
    param_object *r = kiv::params::record_of(x);
    r->parameter_order = 0;
    r->parameter_steps = 5;
    kiv::params::param_hub_ensure_tables(hub());
    int32_t index = r->parameter_index;
    ASSERT_GE(index, 0);

    // Deleting the object leaves a placeholder under its name.
    owners.erase(std::find(owners.begin(), owners.end(), x));
    object_free(x);
    // The record outlives its object: the registry still holds the same pointer, so r may be read
    // here.
    ASSERT_EQ(registered("gain"), r);
    EXPECT_EQ(r->parameter_bogus, 2);

    // Undo: a new object of the same name takes the placeholder over.
    Owner *back = make("gain");
    param_object *nr = kiv::params::record_of(back);
    EXPECT_EQ(name_of(back), "gain");
    EXPECT_EQ(registered("gain"), nr);
    EXPECT_EQ(nr->parameter_steps, 5);
    EXPECT_EQ(nr->parameter_index, index);
    // The index table must point at the new record too. A matching index number alone would not
    // show that the slot was updated.
    EXPECT_EQ(kiv::params::param_hub_index(hub())[size_t(index)], nr);
}

}  // namespace
}  // namespace kiv::test::params
