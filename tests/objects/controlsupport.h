// Helpers for the control objects' tests: objects made from box text, a
// recorder connected to every outlet that logs what leaves it ("1: int 3"),
// and sends into any inlet through a free-standing outlet, so that messages
// take the same path as through a patch cord.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "objects/control.h"
#include "patcher/boxqueries.h"
#include "support/support.h"

namespace kiv::test::control {

inline std::vector<std::string> &log() {
    static std::vector<std::string> l;
    return l;
}

inline std::string atom_text(const atom &a) {
    char buf[64];
    switch (a.tag) {
        case atomtype_long:
            return std::to_string(a.value.l);
        case atomtype_float: {
            std::snprintf(buf, sizeof buf, "%.10g", a.value.f);
            std::string t = buf;
            if (t.find_first_of(".eni") == std::string::npos) t += ".0";
            return t;
        }
        case atomtype_sym:
            return a.value.s->name[0] ? a.value.s->name : "''";
        default:
            return "?";
    }
}

inline std::string float_text(double v) {
    atom a;
    atom_setfloat(&a, v);
    return atom_text(a);
}

inline std::string message_text(symbol *s, long argc, const atom *argv) {
    std::string t = s->name[0] ? s->name : "''";
    for (long k = 0; k < argc; k++) t += " " + atom_text(argv[k]);
    return t;
}

struct Recorder {
    object_header header;
    long index;
};

inline void rec_note(Recorder *x, const std::string &what) { log().push_back(std::to_string(x->index) + ": " + what); }
inline void *rec_bang(Recorder *x) { return rec_note(x, "bang"), nullptr; }
inline void *rec_int(Recorder *x, int64_t v) { return rec_note(x, "int " + std::to_string(v)), nullptr; }
inline void *rec_float(Recorder *x, double v) { return rec_note(x, "float " + float_text(v)), nullptr; }
inline void *rec_list(Recorder *x, symbol *, long argc, atom *argv) {
    return rec_note(x, message_text(gensym("list"), argc, argv)), nullptr;
}
inline void *rec_anything(Recorder *x, symbol *s, long argc, atom *argv) {
    return rec_note(x, message_text(s, argc, argv)), nullptr;
}

inline class_record *recorder_class() {
    static class_record *c = [] {
        class_record *r = class_new("h23recorder", nullptr, nullptr, long(sizeof(Recorder)), nullptr, 0);
        class_addmethod(r, as_method(&rec_bang), "bang", 0);
        class_addmethod(r, as_method(&rec_int), "int", atomtype_long, 0);
        class_addmethod(r, as_method(&rec_float), "float", atomtype_float, 0);
        class_addmethod(r, as_method(&rec_list), "list", atomtype_gimme, 0);
        class_addmethod(r, as_method(&rec_anything), "anything", atomtype_gimme, 0);
        return r;
    }();
    return c;
}

// Words of a text as atoms.
inline std::vector<atom> words(const char *text) {
    std::vector<atom> v(256);
    short n = short(v.size());
    atoms_fromtext(text, &n, v.data());
    v.resize(size_t(n));
    return v;
}

// An object of the box namespace made from its box text, with a recorder on
// every outlet; freed with the fixture.
struct Made {
    void *obj = nullptr;
    std::vector<void *> recorders;
};

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::control_objects_init();
        log().clear();
        clear_posts();
    }
    void TearDown() override {
        for (auto it = patchers_.rbegin(); it != patchers_.rend(); ++it) object_free(*it);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (it->obj) object_free(it->obj);
            for (void *r : it->recorders) object_free(r);
        }
        for (void *o : senders_) object_free(o);
        log().clear();
        clear_posts();
    }
    // The object (null when refused), with recorders on its outlets.
    void *make(const char *text) {
        std::vector<atom> w = words(text);
        if (w.empty() || w[0].tag != atomtype_sym) return nullptr;
        void *x = object_new_typed(gensym("box"), w[0].value.s, long(w.size()) - 1, w.data() + 1);
        Made m;
        m.obj = x;
        if (x) {
            long n = outlet_count(x);
            for (long k = 0; k < n; k++) {
                auto *r = static_cast<Recorder *>(object_alloc(recorder_class()));
                r->index = k;
                outlet_add(outlet_nth(x, k), r);
                m.recorders.push_back(r);
            }
        }
        made_.push_back(m);
        return x;
    }
    // Recorders on every outlet of an object made elsewhere.
    void watch(void *x) {
        Made m;
        long n = outlet_count(x);
        for (long k = 0; k < n; k++) {
            auto *r = static_cast<Recorder *>(object_alloc(recorder_class()));
            r->index = k;
            outlet_add(outlet_nth(x, k), r);
            m.recorders.push_back(r);
        }
        made_.push_back(m);
    }
    // A patcher loaded from file text (freed with the fixture, before the objects made here).
    jpatcher *load(const std::string &text) {
        patcher_classes_init();
        void *p = jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr);
        if (p) patchers_.push_back(p);
        return static_cast<jpatcher *>(p);
    }
    // The object of the box with that id.
    void *object_of(jpatcher *p, const char *id) {
        jbox *b = jpatcher_getboxbyid(p, gensym(id));
        return b ? jbox_get_object(b) : nullptr;
    }
    // Sends a message written as text ("int 3", "foo 1 2", "list 1 2", "bang")
    // into inlet n of x through a patch-cord-like outlet.
    void send(void *x, long n, const char *text) {
        void *dest = n == 0 ? x : inlet_nth(x, n);
        ASSERT_NE(dest, nullptr) << "no inlet " << n;
        void *o = outlet_alloc(nullptr, nullptr);
        ASSERT_NE(o, nullptr);
        senders_.push_back(o);
        ASSERT_EQ(outlet_add(o, dest), 0);
        std::vector<atom> w = words(text);
        symbol *sel = w.empty() ? gensym("bang") : w[0].value.s;
        if (!w.empty() && w[0].tag == atomtype_sym) {
            w.erase(w.begin());
        } else {
            sel = gensym("list");
        }
        short argc = short(w.size());
        if (sel == gensym("int") && argc == 1 && w[0].tag == atomtype_long)
            outlet_int(o, w[0].value.l);
        else if (sel == gensym("float") && argc == 1)
            outlet_float(o, atom_getfloat(&w[0]));
        else if (sel == gensym("bang") && argc == 0)
            outlet_bang(o);
        else if (sel == gensym("list"))
            outlet_list(o, sel, argc, w.data());
        else
            outlet_anything(o, sel, argc, w.data());
        outlet_rm(o, dest);
    }
    void send(void *x, const char *text) { send(x, 0, text); }
    // A free-standing outlet corded to inlet n of x (freed with the fixture).
    void *make_sender(void *x, long n) {
        void *o = outlet_alloc(nullptr, nullptr);
        senders_.push_back(o);
        outlet_add(o, n == 0 ? x : inlet_nth(x, n));
        return o;
    }
    // The log since the last call, then cleared.
    std::vector<std::string> take() {
        std::vector<std::string> l = log();
        log().clear();
        return l;
    }
    std::vector<Made> made_;
    std::vector<void *> senders_;
    std::vector<void *> patchers_;
};

// An object box of a patcher file: {"box":{"id":..,"kivclass":"newobj","text":..}}.
inline std::string box_json(const char *id, const char *text, const std::string &extra = "") {
    std::string s = std::string(R"({"box":{"id":")") + id + R"(","kivclass":"newobj","text":")" + text +
                    R"(","patching_rect":[10,10,60,20])";
    if (!extra.empty()) s += "," + extra;
    return s + "}}";
}
inline std::string line_json(const char *src, long out, const char *dst, long in) {
    return std::string(R"({"patchline":{"source":[")") + src + R"(",)" + std::to_string(out) +
           R"(],"destination":[")" + dst + R"(",)" + std::to_string(in) + "]}}";
}
inline std::string patcher_json(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {}) {
    std::string s = R"({"patcher":{"rect":[0,0,400,300],"boxes":[)";
    for (size_t k = 0; k < boxes.size(); k++) s += (k ? "," : "") + boxes[k];
    s += "]";
    if (!lines.empty()) {
        s += R"(,"lines":[)";
        for (size_t k = 0; k < lines.size(); k++) s += (k ? "," : "") + lines[k];
        s += "]";
    }
    return s + "}}";
}

using Log = std::vector<std::string>;

}  // namespace kiv::test::control
