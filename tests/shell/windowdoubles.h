// Stand-ins for the window tests: an owner of a jwind (class
// "jwindtest_owner") with the attributes and messages of the owner protocol,
// recording what it receives; and a global object bound to "kiv" with the
// attributes the window layer reads and writes ("activewindow",
// "activenonfloatingwindow", "quitting") that records every message.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/kiv.h"

struct t_jwind;

namespace kiv::test {

struct TestOwnerObject;

class TestOwner {
public:
    // windowrect 0 0 800 600 unless given.
    TestOwner();
    explicit TestOwner(double x, double y, double w, double h);
    ~TestOwner();
    TestOwner(const TestOwner &) = delete;
    TestOwner &operator=(const TestOwner &) = delete;

    void *object() const;
    // Makes the jwind (object_new with an object atom).
    t_jwind *make_window();
    t_jwind *window() const;
    // Frees the owner object now (it notifies "free"); the window stays
    // until the destructor.
    void free_object();

    void set_title(const char *t);
    void set_dirty(bool d);
    bool dirty() const;
    void set_sym(const char *attr, const char *value);
    void set_rect(const char *attr, double x, double y, double w, double h);
    void set_bgcolor(double r, double g, double b, double a);
    void set_patcher(void *patcher);        // "patcher" (the owner's patcher)
    void set_parentpatcher(void *parent);   // "parentpatcher" (when used as a patcher)

    // Answers.
    long okclose_answer = 0;
    long forbid = 0;
    long override_refcount = 0;
    long saveto_result = 0;
    std::string okclose_text;  // the text okclose received
    // Every message received, "selector args..." (close, saveto, recreate_invis, ...).
    std::vector<std::string> log;
    long count(const std::string &prefix) const;

    // The content component handed out for getcomponent.
    std::unique_ptr<juce::Component> content;

    // The jwind made by make_window while it lives (the owner's close frees it).
    t_jwind *jwind_ = nullptr;

private:
    TestOwnerObject *x_;
};

// The owners whose "close" arrived, in order (cleared by the tests).
std::vector<const TestOwner *> &close_order();

class KivGlobalDouble {
public:
    KivGlobalDouble();
    ~KivGlobalDouble();
    KivGlobalDouble(const KivGlobalDouble &) = delete;
    KivGlobalDouble &operator=(const KivGlobalDouble &) = delete;
    void *object() const { return object_; }
    std::vector<std::string> &messages();
    // The jwinds that were the command target while a message arrived.
    std::vector<void *> &targets();
    void set_quitting(bool on);
    void *activewindow() const;

private:
    void *object_;
    void *saved_;
};

}  // namespace kiv::test
