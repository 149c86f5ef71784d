// Every box class the program ships, each attribute a user can set and that
// the class saves: set to a value other than the one it has, saved with the
// patcher to a file, and read back from that file. Also the message box's
// text, numbers included.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"
#include "support/support.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

namespace fs = std::filesystem;

// The box classes the Object menu offers (the shipped interface file's
// "newbox_" commands), each with the text an object box needs.
struct ShippedClass {
    const char *cls;
    const char *extra;  // more entries of the box's JSON body
    std::vector<const char *> must;  // attributes that must be among those saved and set
    // Attributes left as they are: each changes what reopening others gives.
    std::vector<const char *> keep = {};
};
const ShippedClass kClasses[] = {
    {"newobj", R"("text":"+ 1")", {"fontsize", "bgcolor"}},
    {"message", R"("text":"5")", {"bgcolor", "textcolor", "fontsize"}},
    {"comment", R"("text":"a note")", {"text", "textcolor", "bgcolor", "linecount", "textjustification"}},
    {"button", "", {"bgcolor", "textcolor"}},
    {"number", "", {"bgcolor", "value"}},
    {"flonum", "", {"bgcolor", "value"}},
    {"attrui", "", {"attr", "bgcolor"}},
    {"textbutton", "", {"text", "bgcolor", "textcolor", "color", "selectioncolor", "fontsize"}},
    {"slider", "", {"size", "thickness", "knobshape", "bgcolor", "knobcolor", "value"}},
    {"rslider", "", {"bgcolor", "color", "min", "size"}},
    {"umenu", "", {"bgcolor", "textcolor"}},
    {"panel", "", {"bgcolor", "bordercolor", "border", "rounded"}},
    {"tab", "", {"tabs", "mode", "tabcolor", "htabcolor", "textcolor"}},
    {"colorwell", "", {"color", "bgcolor", "filltype", "color1", "color2", "proportion", "angle", "colorattrname",
                       "draggable", "enable"}},
    // A chooser that fills itself refills its items from its folder, kind or
    // collection as it opens, so typed items reopen only with it off.
    {"chooser", "", {"items", "prefix_mode", "headerlabel"}, {"autopopulate"}},
    {"codebox", "", {"syntax", "margin", "textcolor", "bgcolor", "fontname"}},
    {"markup", "", {}},
    {"inlet", "", {}},
    {"outlet", "", {}},
    {"live.button", "", {"bgcolor", "activebgcolor", "bordercolor"}},
    {"live.line", "", {"linecolor"}},
    {"imovie", "", {"automatic", "border", "autofit", "name"}},
    {"svgcolor", "", {"filename", "togglemode", "draggable", "visible", "freesize", "bordersize", "off_remap",
                      "on_remap", "mouseover_remap", "mousedown_remap"}},
};

std::vector<atom> value_of(void *o, symbol *name) {
    long ac = 0;
    atom *av = nullptr;
    std::vector<atom> out;
    if (object_attr_getvalueof(o, name, &ac, &av) == KIV_ERR_NONE && av) out.assign(av, av + ac);
    if (av) sysmem_freeptr(av);
    return out;
}

// A number attribute of an attribute (0 when absent).
long attr_attr_long(void *x, symbol *name, const char *attrname) {
    if (!object_attr_attr_get(x, name, gensym(attrname))) return 0;
    long n = 0;
    atom *av = nullptr;
    long out = 0;
    if (object_attr_attr_getvalueof(x, name, gensym(attrname), &n, &av) == KIV_ERR_NONE && n > 0 && av)
        out = long(atom_getlong(&av[0]));
    if (av) sysmem_freeptr(av);
    return out;
}

std::string text_of(const std::vector<atom> &v) {
    if (v.empty()) return "";
    char *t = nullptr;
    long size = 0;
    if (atom_gettext(long(v.size()), v.data(), &size, &t, 0) != KIV_ERR_NONE || !t) return "?";
    std::string s = t;
    sysmem_freeptr(t);
    return s;
}

// Values to try for an attribute that holds `now`: the first that the
// attribute takes and that differs from `now` is kept.
std::vector<std::vector<atom>> candidates(const std::vector<atom> &now, symbol *type) {
    std::vector<std::vector<atom>> out;
    if (now.empty()) {
        std::vector<atom> one(1);
        if (type == gensym("symbol") || type == gensym("atom")) atom_setsym(&one[0], gensym("changed"));
        else atom_setlong(&one[0], 1);
        out.push_back(one);
        return out;
    }
    // Colours and other number lists: each number moved.
    for (double step : {0.25, -0.25, 1.0, -1.0, 2.0}) {
        std::vector<atom> v = now;
        bool any = false;
        for (atom &a : v) {
            if (a.tag == atomtype_float) {
                atom_setfloat(&a, atom_getfloat(&a) + step), any = true;
            } else if (a.tag == atomtype_long) {
                atom_setlong(&a, atom_getlong(&a) + (step > 0 ? 1 : -1) * (std::abs(step) >= 1 ? long(std::abs(step)) : 1)),
                    any = true;
            } else if (a.tag == atomtype_sym) {
                atom_setsym(&a, gensym((std::string(atom_getsym(&a)->name) + "x").c_str())), any = true;
            }
        }
        if (any) out.push_back(v);
    }
    for (long n : {1L, 0L, 2L}) {
        std::vector<atom> one(1);
        atom_setlong(&one[0], n);
        out.push_back(one);
    }
    return out;
}

class BoxAttrSaveTest : public ViewTest {};

TEST_F(BoxAttrSaveTest, EveryShippedBoxKeepsWhatTheUserSetThroughSaveAndReopen) {
    NEED_DISPLAY();
    char tmpl[] = "/tmp/kiv-boxattrs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    short folder = 0;
    char leaf[PATH_NAME_MAX];
    std::ofstream(dir / "x.kivpat") << "";
    ASSERT_EQ(path_frompathname((dir / "x.kivpat").c_str(), &folder, leaf), 0);

    for (const ShippedClass &k : kClasses) {
        SCOPED_TRACE(k.cls);
        std::string body = R"("kivclass":")" + std::string(k.cls) + R"(","id":"b","patching_rect":[40,40,120,60])";
        if (*k.extra) body += std::string(",") + k.extra;
        jpatcher *p = load(patcher_text(R"("rect":[50,60,400,300])", {R"({"box":{)" + body + "}}"}));
        ASSERT_NE(p, nullptr);
        jbox *b = box(p, "b");
        ASSERT_NE(b, nullptr) << "no box of class " << k.cls;

        // Each saved attribute the user can set gets a value other than its own.
        struct Set {
            symbol *name;
            std::string text;
        };
        std::vector<Set> set;
        long count = 0;
        symbol **names = nullptr;
        ASSERT_EQ(object_attr_getnames(b, &count, &names), KIV_ERR_NONE);
        for (long i = 0; i < count; ++i) {
            symbol *name = names[i];
            if (!attr_attr_long(b, name, "save") || !object_attr_usercanset(b, name)) continue;
            // Where a box sits and its name are a patcher's matter, tried elsewhere.
            if (name == gensym("id")) continue;
            if (std::any_of(k.keep.begin(), k.keep.end(), [&](const char *n) { return name == gensym(n); })) continue;
            const std::vector<atom> before = value_of(b, name);
            const std::string was = text_of(before);
            symbol *type = object_attr_attr_getsym(b, name, gensym("type"));
            for (const std::vector<atom> &v : candidates(before, type)) {
                object_attr_setvalueof(b, name, long(v.size()), const_cast<atom *>(v.data()));
                const std::string now = text_of(value_of(b, name));
                if (now != was) {
                    set.push_back({name, now});
                    break;
                }
            }
        }
        if (names) sysmem_freeptr(names);
        // Some attributes clear others (a chooser's file kind its collection):
        // what is saved is the value each has now.
        for (Set &s : set) s.text = text_of(value_of(b, s.name));
        const std::string text = attr_text(b, "text");

        // Saved, then read back from the file.
        ASSERT_EQ(jpatcher_saveto(p, nullptr, "x.kivpat", folder), KIV_ERR_NONE);
        std::stringstream file;
        file << std::ifstream(dir / "x.kivpat").rdbuf();
        jpatcher *again = load(file.str());
        ASSERT_NE(again, nullptr) << file.str();
        jbox *b2 = box(again, "b");
        ASSERT_NE(b2, nullptr) << file.str();
        EXPECT_EQ(object_classname(b2), object_classname(b));
        for (const Set &s : set)
            EXPECT_EQ(text_of(value_of(b2, s.name)), s.text) << s.name->name << " in\n" << file.str();
        EXPECT_EQ(attr_text(b2, "text"), text) << file.str();
        EXPECT_FALSE(set.empty()) << "no attribute of " << k.cls << " could be set";
        for (const char *name : k.must)
            EXPECT_TRUE(std::any_of(set.begin(), set.end(), [&](const Set &s) { return s.name == gensym(name); }))
                << name << " is not saved or could not be set";
    }
    fs::remove_all(dir);
}

// A message box's text is a list of atoms: a number stays a number through
// the attribute, the file and the click.
TEST_F(BoxAttrSaveTest, AMessageBoxHoldsNumbersAndSavesItsText) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[50,60,400,300])",
                                    {R"({"box":{"kivclass":"message","id":"m","patching_rect":[20,20,60,22]}})"}));
    ASSERT_NE(p, nullptr);
    jbox *m = box(p, "m");
    ASSERT_NE(m, nullptr);
    // Typed into the inspector: one symbol "5".
    atom typed;
    atom_setsym(&typed, gensym("5"));
    object_attr_setvalueof(m, gensym("text"), 1, &typed);
    std::vector<atom> v = value_of(m, gensym("text"));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].tag, atomtype_long);
    EXPECT_EQ(atom_getlong(&v[0]), 5);
    // "set" keeps its atoms as they are, numbers and words.
    atom words[3];
    atom_setsym(&words[0], gensym("pitch"));
    atom_setfloat(&words[1], 2.5);
    atom_setlong(&words[2], -3);
    object_method_typed(m, gensym("set"), 3, words, nullptr);
    EXPECT_EQ(attr_text(m, "text"), "pitch 2.5 -3");
    // `message @text 5` typed as an object box's text.
    jpatcher *q = load(patcher_text(
        R"("rect":[50,60,400,300])",
        {R"({"box":{"kivclass":"newobj","id":"n","text":"message @text 5","patching_rect":[20,20,60,22]}})"}));
    ASSERT_NE(q, nullptr);
    auto *n = static_cast<jbox *>(jpatcher_get_firstobject(q));
    ASSERT_NE(n, nullptr);
    void *made = jbox_get_object(n) ? jbox_get_object(n) : n;
    EXPECT_EQ(object_classname(made), gensym("message"));
    EXPECT_EQ(attr_text(made, "text"), "5");
}

}  // namespace
}  // namespace kiv::test
