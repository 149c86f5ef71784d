// The check of method argument kinds (checked builds): a direct call whose
// arguments a method cannot take, and a registration whose declared atom
// types the function cannot take, are reported; calls that match are not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/methodtypes.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "support/support.h"

namespace {

using kiv::as_method;

struct Probe {
    object_header header;
    int calls;
};

// Common body of the m_ methods that are called: the count shows that a call went through even
// when a mismatch was reported.
void *called(Probe *x) {
    x->calls++;
    return nullptr;
}
// None of these methods reads its parameter, so a test can pass an argument of the wrong kind,
// such as a symbol for the text, and still let the call run.
void *m_text(Probe *x, const char *) { return called(x); }
void *m_sym(Probe *x, symbol *) { return called(x); }
void *m_count(Probe *x, long) { return called(x); }
void *m_outlong(Probe *x, long *) { return called(x); }
void *m_object(Probe *x, object_header *) { return called(x); }
void *m_names(Probe *x, symbol **) { return called(x); }
// This and the functions after it are registered but not called; what counts is their parameter
// list. m_typedfloat and m_typedlong_as_double even share one signature, and the declared atom
// type alone makes the second a mismatch.
void m_typedsym(Probe *, symbol *) {}
void m_typedtext(Probe *, const char *) {}
void m_typedfloat(Probe *, double) {}
void m_typedlong_as_double(Probe *, double) {}
void m_gimme(Probe *, symbol *, long, atom *) {}
void m_two(Probe *, long, long) {}

class_record *probe_class() {
    static class_record *c = [] {
        class_record *k = class_new("methodtypes_probe", nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
        // atomtype_cant tells nothing about the parameters, so the function's own type, still
        // known where as_method takes the pointer, is what a call can be compared with.
        class_addmethod(k, as_method(&m_text), "text", atomtype_cant, 0);
        class_addmethod(k, as_method(&m_sym), "sym", atomtype_cant, 0);
        class_addmethod(k, as_method(&m_count), "count", atomtype_cant, 0);
        class_addmethod(k, as_method(&m_outlong), "outlong", atomtype_cant, 0);
        class_addmethod(k, as_method(&m_object), "object", atomtype_cant, 0);
        class_addmethod(k, as_method(&m_names), "names", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class MethodTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef KIV_CHECK_METHOD_TYPES
        // A skip leaves SetUp before the probe exists and the test body is not run, but TearDown
        // is, which is why it checks for null.
        GTEST_SKIP() << "a build without the method type check";
#endif
        kiv::test::clear_posts();
        probe = static_cast<Probe *>(object_alloc(probe_class()));
        ASSERT_NE(probe, nullptr);
        probe->calls = 0;
    }
    void TearDown() override {
        if (probe) object_free(probe);
        kiv::test::clear_posts();
    }
    // Whether running f reported a mismatch.
    bool reported(const std::function<void()> &f) {
        // The counter is not set back between cases, so it is compared with its value just before
        // f instead of with 0.
        const long before = kiv::methodtypes_mismatches();
        f();
        return kiv::methodtypes_mismatches() != before;
    }
    Probe *probe = nullptr;
};

TEST_F(MethodTypesTest, DirectCallsAreComparedWithTheMethodsParameters) {
    long value = 0;
    int small = 0;
    symbol *names[1] = {gensym("a")};
    const char *text = "abc";
    struct Case {
        const char *what;
        std::function<void(Probe *)> call;
        // The expected verdicts draw the line this way: nullptr and a literal 0 pass for a C
        // string, while the integer 1 does not pass for a symbol; a void pointer passes for a long
        // pointer, while the address of an int does not.
        bool mismatch;
    } cases[] = {
        {"a C string to a C string", [&](Probe *p) { object_method(p, gensym("text"), text); }, false},
        {"a symbol to a C string", [](Probe *p) { object_method(p, gensym("text"), gensym("")); }, true},
        {"a null to a C string", [](Probe *p) { object_method(p, gensym("text"), nullptr); }, false},
        {"a literal 0 to a C string", [](Probe *p) { object_method(p, gensym("text"), 0); }, false},
        {"a symbol to a symbol", [](Probe *p) { object_method(p, gensym("sym"), gensym("a")); }, false},
        {"a C string to a symbol", [&](Probe *p) { object_method(p, gensym("sym"), text); }, true},
        {"an integer 1 to a symbol", [](Probe *p) { object_method(p, gensym("sym"), 1); }, true},
        {"an integer to a long", [](Probe *p) { object_method(p, gensym("count"), 5); }, false},
        {"a double to a long", [](Probe *p) { object_method(p, gensym("count"), 2.5); }, true},
        {"an address to a long", [&](Probe *p) { object_method(p, gensym("count"), &value); }, true},
        {"a long's address to a long pointer", [&](Probe *p) { object_method(p, gensym("outlong"), &value); }, false},
        {"an int's address to a long pointer", [&](Probe *p) { object_method(p, gensym("outlong"), &small); }, true},
        {"a void pointer to a long pointer",
         [&](Probe *p) { object_method(p, gensym("outlong"), static_cast<void *>(&value)); }, false},
        {"an object to an object", [](Probe *p) { object_method(p, gensym("object"), &p->header); }, false},
        {"a symbol to an object", [](Probe *p) { object_method(p, gensym("object"), gensym("a")); }, true},
        {"symbols' address to symbols' address", [&](Probe *p) { object_method(p, gensym("names"), names); }, false},
        {"a C string's address to symbols' address", [&](Probe *p) { object_method(p, gensym("names"), &text); },
         true},
    };
    for (const Case &c : cases) {
        // Read anew for each case, so that a case that fails does not upset the next.
        const int calls = probe->calls;
        EXPECT_EQ(reported([&] { c.call(probe); }), c.mismatch) << c.what;
        EXPECT_EQ(probe->calls, calls + 1) << c.what << ": the call is still made";
    }
    // The last case in the table is a mismatch, so the text read here belongs to that call.
    EXPECT_NE(kiv::methodtypes_last_mismatch().find("methodtypes_test.cpp"), std::string::npos)
        << "the report names the place of the call: " << kiv::methodtypes_last_mismatch();
}

TEST_F(MethodTypesTest, RegistrationsAreComparedWithTheDeclaredTypes) {
    // Nothing registers this class or makes objects of it; it exists to receive the entries and is
    // freed at the end.
    class_record *c = class_new("methodtypes_registered", nullptr, nullptr, long(sizeof(Probe)), nullptr, 0);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *what;
        // Each case adds its entry under a name of its own, so no registration meets an earlier
        // one.
        std::function<void()> add;
        // With atomtype_gimme the function takes a symbol, a count and an atom pointer; with one
        // declared type, a second parameter is too many.
        bool mismatch;
    } cases[] = {
        {"a symbol to a symbol", [c] { class_addmethod(c, as_method(&m_typedsym), "a", atomtype_sym, 0); }, false},
        {"a symbol to a C string", [c] { class_addmethod(c, as_method(&m_typedtext), "b", atomtype_sym, 0); }, true},
        {"a float to a double", [c] { class_addmethod(c, as_method(&m_typedfloat), "c", atomtype_float, 0); },
         false},
        {"a long to a double",
         [c] { class_addmethod(c, as_method(&m_typedlong_as_double), "d", atomtype_long, 0); }, true},
        {"gimme", [c] { class_addmethod(c, as_method(&m_gimme), "e", atomtype_gimme, 0); }, false},
        {"two parameters, one declared",
         [c] { class_addmethod(c, as_method(&m_two), "f", atomtype_long, 0); }, true},
        {"a direct call is not judged here",
         [c] { class_addmethod(c, as_method(&m_typedtext), "g", atomtype_cant, 0); }, false},
    };
    for (const Case &k : cases) EXPECT_EQ(reported(k.add), k.mismatch) << k.what;
    // The last case is no mismatch, so this is still the report for f, two parameters with one
    // declared, and it names the class.
    EXPECT_NE(kiv::methodtypes_last_mismatch().find("methodtypes_registered"), std::string::npos)
        << kiv::methodtypes_last_mismatch();
    class_free(c);
}

}  // namespace
