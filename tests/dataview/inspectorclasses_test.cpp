// The inspector's classes as registered: each class in its namespace with its
// methods, commands and attributes (and the flags that keep `inspectees`,
// `dv` and `inspector_patcher` from the user), and the start values of the
// inspector preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataview/inspectorwindow.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/inspector.h"
#include "kiv/object.h"
#include "support/support.h"

namespace kiv::test {
namespace {

// Symbols are interned, so equal strings give the same pointer. That lets the tests below look
// names up by symbol and compare a returned symbol with ==.
symbol *S(const char *s) { return gensym(s); }

TEST(InspectorClasses, EachClassHasItsMethodsAndAttributesWithTheirFlags) {
    // Both tests register the classes themselves, so each can run alone. Run together in one
    // process, this call happens twice and has to bear the repeat.
    inspector_initclasses();
    const struct {
        const char *ns, *cls;
        std::vector<const char *> methods;
        std::vector<std::pair<const char *, long>> attrs;  // name, flags
    } rows[] = {
        {"box", "inspector",
         {"notify", "newpatcherview", "freepatcherview", "selectview", "selectcategory", "getcelltext", "editattr",
          "cut", "copy", "paste", "textselected"},
         {{"dv", 0x202}, {"inspectees", 0x200}, {"autosize", 0}, {"controller", 0}, {"savelasttab", 0}}},
        {"nobox", "attreditor", {"dropaction", "getname", "getfirstobject", "getrevertvalues"}, {{"dragrole", 0}}},
        {"nobox", "inspectorcontroller",
         {"notify", "updatecommand", "patcherview_invis", "performsearch", "checkselection", "getcommontabname",
          "matchinspectees", "getfontview", "updatelookandfeel", "toolbarcommandvisible", "viewnameforindex"},
         {}},
        {"nobox", "singleinspector",
         {"notify", "updatecommand", "patcherview_invis", "addattr_single", "removeattr_single", "loadskin",
          "saveskin", "loadcolorfile", "savecolors", "listpaths", "defaultdefaults", "showprefsfolder",
          "copyattribute", "revert", "setdefault", "setnameddefault", "undo", "redo", "showattrs", "performsearch",
          "sidebarsearchbarenabler", "getcommontabname", "getcommontabfiltermethod", "fontinfochanged",
          "getfontview", "updatelookandfeel", "viewnameforindex"},
         {{"inspectee", 0x200}, {"inspector_patcher", 0x202}, {"canshowattrs", 0}}},
    };
    for (const auto &r : rows) {
        class_record *c = class_findbyname(S(r.ns), S(r.cls));
        // An assertion here ends the whole test, because the lookups below need a real class
        // record. The rows after a missing class are then not checked, while a missing method only
        // marks a failure and the loop goes on.
        ASSERT_NE(c, nullptr) << r.cls;
        for (const char *m : r.methods) EXPECT_NE(class_method(c, S(m)), nullptr) << r.cls << " " << m;
        for (const auto &[name, flags] : r.attrs) {
            auto *a = static_cast<attribute_common *>(class_attr_get(c, S(name)));
            ASSERT_NE(a, nullptr) << r.cls << " " << name;
            // Only the bits 0x200 and 0x002 are compared, and other flags may be set freely. The
            // match is exact within the mask: `inspectees` expects 0x200 and fails if 0x002 is set
            // too, and a row with 0 demands that both are clear.
            EXPECT_EQ(a->flags & 0x202, flags) << r.cls << " " << name;
        }
    }
}

TEST(InspectorClasses, TheGlobalControllerAnswersEveryCommand) {
    inspector_initclasses();
    void *g = inspectorcontroller_global();
    ASSERT_NE(g, nullptr);
    for (const char *cmd : {"addattr", "removeattr", "attr_reveal", "freeze", "unfreeze", "showattrs", "showheader",
                            "showattrdetails", "undo", "redo", "cut", "copy", "paste", "sidebarpatcherinspector",
                            "copyattribute", "revert", "setdefault", "setnameddefault", "setfrozen", "closesidebar",
                            "sidebarsearchbarenabler", "titleenabler"}) {
        // Set back to null for each command, so a function found for the previous one can't make
        // this one pass.
        method fn = nullptr;
        EXPECT_EQ(object_getenabler(g, S(cmd), &fn), KIV_ERR_NONE) << cmd;
        EXPECT_NE(fn, nullptr) << cmd;
    }
    // Without an inspector or a target, only the always-on commands are enabled.
    long on = 0;
    // The answer comes back as a pointer-sized value, so a disabled command reads as null and an
    // enabled one as anything else.
    EXPECT_EQ(object_method(g, S("updatecommand"), S("undo"), &on), nullptr);
    EXPECT_NE(object_method(g, S("updatecommand"), S("sidebarsearchbarenabler"), &on), nullptr);
    // With no inspector to ask, the controller still names a tab, and the result is compared as a
    // symbol pointer.
    EXPECT_EQ(object_method(g, S("getcommontabname"), nullptr), S("Layout"));
}

}  // namespace
}  // namespace kiv::test
