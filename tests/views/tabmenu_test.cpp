// The tab action menu: a definition with "Save & Close", a fixed item, a
// separator and a dynamic section gives the menu items their identifiers
// and labels (shown through the real popup code, read back as offered), and
// a choice sends the item's message, with the element for a dynamic item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/objectcategorylist.h"
#include "dataview/realinput.h"
#include "kernel/class_internal.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "os/testanswer.h"
#include "shell/popupmenu.h"
#include "views/tabmenu.h"

namespace {

using namespace kiv;

symbol *S(const char *s) { return gensym(s); }

// Has nothing but the header, which must come first for the object system to treat it as an
// object.
struct FakeView {
    object_header header;
};
// Filled by view_anything with one line per message received; the test clears it before making its
// choices.
std::vector<std::string> g_heard;
// The list view_listobjects hands out. The test creates and disposes of it, so the view only lends
// it.
linklist *g_list = nullptr;
void *view_listobjects(FakeView *, void **list, symbol **title) {
    *list = g_list;
    *title = S("Objects");
    return nullptr;
}
// Records the message name, followed by the element's name if the first argument is an object.
// Such an object is taken to be an obc_objectinfo without a check.
void *view_anything(FakeView *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    if (argc && atom_gettype(argv) == atomtype_obj)
        line += " " + std::string(static_cast<obc_objectinfo *>(atom_getobj(argv))->name->name);
    g_heard.push_back(line);
    return nullptr;
}
class_record *view_class() {
    // The static local registers the class on the first call only; later calls return the same
    // record.
    static class_record *c = [] {
        class_record *k = class_new("tabmenutest_view", nullptr, nullptr, long(sizeof(FakeView)), nullptr, 0);
        class_addmethod(k, as_method(&view_listobjects), "listobjects", atomtype_cant, 0);
        // Catches messages the class has no method for, so the menu's own messages need none here.
        class_addmethod(k, as_method(&view_anything), "anything", atomtype_gimme, 0);
        return k;
    }();
    return c;
}

obc_objectinfo *element(const char *name, const char *role, const char *digest) {
    auto *o = static_cast<obc_objectinfo *>(object_alloc(class_findbyname(S("nobox"), S("obc_objectinfo"))));
    o->name = S(name);
    o->classnamespace = S("");
    o->dragrole = S(role);
    o->digest = digest ? S(digest) : nullptr;
    o->entry = nullptr;
    o->displayname = nullptr;
    o->visible = 1;
    return o;
}

// The list argument names the message that fetches the elements of a dynamic section; left empty,
// the command is a fixed item.
t_command *command(const char *message, const char *label, const char *list = nullptr) {
    return jcommand_new(S(message), S(label), S("window"), S(""), S(list ? list : ""), S(""), S(""), S(""), 0, 0,
                        S(""), S(""), S(""), S(""), S(""), S(""), 0, nullptr);
}

TEST(TabMenuTest, ItemsTakeTheirIdentifiersAndAChoiceSendsItsMessage) {
    if (!kiv::test::gui_start()) GTEST_SKIP() << "needs a display";
    jmenu_init();
    obc_classinit();
    t_menu *menu = jmenu_lookup(S("tab_actionmenu"));
    if (!menu)
        menu = jmenu_new(S("tab_actionmenu"), S(""), S(""), S(""), S(""), S(""), S(""), S(""), 0, 0, 0, nullptr);
    ASSERT_NE(menu, nullptr);
    // The menu may have existed before the test, so earlier entries are removed to keep the
    // numbering below predictable.
    jmenu_clear(menu);
    jmenu_appendcommand(menu, command("saveandclose", "Save & Close"));
    jmenu_appendcommand(menu, command("tabrevert", "Revert"));
    jmenu_addseparator(menu);
    jmenu_appendcommand(menu, command("openelement", "Objects", "listobjects"));

    g_list = linklist_new();
    obc_objectinfo *metro = element("metro", "object", "timer");
    obc_objectinfo *file = element("a.txt", "file", "notes");
    linklist_append(g_list, metro);
    linklist_append(g_list, file);
    void *view = object_alloc(view_class());

    t_jpopupmenu *popup = jpopupmenu_create();
    void *out = nullptr;
    // The definition has four entries, counting the separator and the dynamic section. The
    // elements number on from there: metro is 5 and a.txt is 6.
    EXPECT_EQ(views::patcherview_tabmenu(view, popup, &out), 4);
    EXPECT_EQ(out, static_cast<void *>(g_list));
    // Queued before the popup opens, so that it is answered without a user.
    os::testanswer_push_popup_id(5);
    const long chosen = jpopupmenu_popup(popup, jgraphics_point{100, 100}, 0);
    EXPECT_EQ(chosen, 5);
    std::vector<std::string> lines;
    for (const auto &item : shell::popup_last_offered())
        lines.push_back(item.separator ? "-" : item.header ? "# " + item.text : std::to_string(item.id) + ":" + item.text);
    // Dropping the "&" leaves the spaces on both sides of it, hence two in "Save  Close". An
    // element with the role "object" shows its name and digest, and one with the role "file" just
    // its digest.
    EXPECT_EQ(lines, (std::vector<std::string>{"1:Save  Close", "2:Revert", "-", "# Objects", "5: metro - timer",
                                               "6:notes"}));

    g_heard.clear();
    // Number 5 leads back to the first element, which goes along with the message; the fixed item
    // 1 sends its message alone.
    views::patcherview_tabmenu_result(view, chosen);
    views::patcherview_tabmenu_result(view, 1);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"openelement metro", "saveandclose"}));

    jpopupmenu_destroy(popup);
    jmenu_clear(menu);
    freeobject(view);
    // The elements are freed one by one, so the list itself is dropped with linklist_chuck, which
    // must not free them again.
    object_free(metro);
    object_free(file);
    linklist_chuck(g_list);
}

}  // namespace
