// Tests of the sidebar drawer controller over stand-in objects: a view that
// records what it is asked to show, a patcher with an optional owner, and tab
// views that count their `close`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/kiv.h"
#include "viewfixture.h"
#include "views/drawercontroller.h"

namespace kiv::test {
namespace {

symbol *sym(const char *t) { return gensym(t); }

// `patcher` and `drawerwidth` are read by name through the attributes registered below; `shown`
// and `deactivated` are written by the stub methods, so a test can see what the controller asked
// for.
struct StubView {
    object_header header;
    void *patcher;
    long drawerwidth;
    void *shown;
    long deactivated;
};
struct StubPatcher {
    object_header header;
    void *assoc;
};
struct StubOwner {
    object_header header;
    long tabs;     // 0: no `drawertabs` answer
    long handles;  // the value written into `handled`
    std::vector<std::string> *clicks;
};
struct StubTabView {
    object_header header;
    long *closes;
};

class_record *g_view, *g_patcher, *g_owner, *g_owner_plain, *g_tabview;

void *stub_new() { return nullptr; }
void view_show(StubView *v, void *tabview) { v->shown = tabview; }
void view_deactivate(StubView *v, void *) { v->deactivated++; }
// The owner is given both ways, through out when it is not null and as the result. Null means a
// patcher without an owner.
void *patcher_getassoc(StubPatcher *p, void **out) {
    if (out) *out = p->assoc;
    return p->assoc;
}
kiv_err owner_tabs(StubOwner *o, void *, long *ac, atom **av) {
    // With tabs at 0 the getter fails and leaves the count and the array untouched. That stands
    // for an owner that has no list of its own.
    if (!o->tabs) return KIV_ERR_GENERIC;
    char alloc = 0;
    *ac = 2;
    *av = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * 2));
    (void)alloc;
    atom_setsym(&(*av)[0], sym("Palette"));
    atom_setsym(&(*av)[1], sym("Notes"));
    return KIV_ERR_NONE;
}
void owner_clicked(StubOwner *o, void *, symbol *tab, int *handled) {
    o->clicks->push_back(tab->name);
    *handled = int(o->handles);
}
// Closing only counts. The fixture owns the stub and frees it in TearDown, so the object outlives
// the close.
void tabview_close(StubTabView *t) { (*t->closes)++; }

void register_stubs() {
    // g_view is the first record made and doubles as the mark that the classes are registered,
    // since they stay for the whole process.
    if (g_view) return;
    g_view = class_new("dcview", as_method(&stub_new), nullptr, long(sizeof(StubView)), nullptr, atomtype_cant, 0);
    class_addattr(g_view, attr_offset_new("patcher", sym("object"), 0, nullptr, nullptr,
                                          long(offsetof(StubView, patcher))));
    class_addattr(g_view, attr_offset_new("drawerwidth", sym("long"), 0, nullptr, nullptr,
                                          long(offsetof(StubView, drawerwidth))));
    class_addmethod(g_view, as_method(&view_show), "opendrawerwithpatcherview", atomtype_cant, 0);
    class_addmethod(g_view, as_method(&view_deactivate), "deactivatedrawerview", atomtype_cant, 0);
    class_register(sym("nobox"), g_view);
    g_patcher = class_new("dcpatcher", as_method(&stub_new), nullptr, long(sizeof(StubPatcher)), nullptr,
                          atomtype_cant, 0);
    class_addmethod(g_patcher, as_method(&patcher_getassoc), "getassoc", atomtype_cant, 0);
    class_register(sym("nobox"), g_patcher);
    g_owner = class_new("dcowner", as_method(&stub_new), nullptr, long(sizeof(StubOwner)), nullptr, atomtype_cant, 0);
    class_addattr(g_owner, attribute_new("drawertabs", sym("symbol"), 0, as_method(&owner_tabs), nullptr));
    class_addmethod(g_owner, as_method(&owner_clicked), "drawertabclicked", atomtype_cant, 0);
    class_register(sym("nobox"), g_owner);
    g_owner_plain = class_new("dcownerplain", as_method(&stub_new), nullptr, long(sizeof(StubOwner)), nullptr,
                              atomtype_cant, 0);
    class_register(sym("nobox"), g_owner_plain);
    g_tabview = class_new("dctabview", as_method(&stub_new), nullptr, long(sizeof(StubTabView)), nullptr,
                          atomtype_cant, 0);
    class_addmethod(g_tabview, as_method(&tabview_close), "close", 0);
    class_register(sym("nobox"), g_tabview);
}

long g_closes = 0;
void *g_next_console = nullptr;
void *g_next_search = nullptr;
// Hands out what the test has put in g_next_console; null stands for a console view that cannot be
// made.
void *make_console(void *) { return g_next_console; }
void *make_search(void *) { return g_next_search; }

class DrawerControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        views_start();
        register_stubs();
        view_ = static_cast<StubView *>(object_alloc(g_view));
        patcher_ = static_cast<StubPatcher *>(object_alloc(g_patcher));
        view_->patcher = patcher_;
        // Zero means that the view has no width of its own, so the application default applies.
        view_->drawerwidth = 0;
        view_->shown = nullptr;
        view_->deactivated = 0;
        patcher_->assoc = nullptr;
        saved_width_ = drawer_default_width();
        // drawer_seams gives a reference to shared state, so a copy is kept before the two
        // functions are replaced below. The default width above is saved for the same reason.
        saved_ = drawer_seams();
        g_closes = 0;
        drawer_seams().console_view = &make_console;
        drawer_seams().search_view = &make_search;
        dc_ = drawercontroller_new(view_);
    }
    void TearDown() override {
        // The controller goes first: freeing it sends `close` to tab views it made, and those
        // stubs must still exist. A test that has freed it sets dc_ to null.
        if (dc_) object_free(dc_);
        for (void *o : objects_) object_free(o);
        object_free(view_);
        object_free(patcher_);
        drawer_seams() = saved_;
        drawer_set_default_width(saved_width_);
    }
    StubTabView *tabview() {
        auto *t = static_cast<StubTabView *>(object_alloc(g_tabview));
        t->closes = &g_closes;
        objects_.push_back(t);
        return t;
    }
    // The new owner becomes the patcher's at once and replaces the one before, which stays in
    // objects_ until TearDown.
    StubOwner *owner(class_record *c, long tabs, long handles) {
        auto *o = static_cast<StubOwner *>(object_alloc(c));
        o->tabs = tabs;
        o->handles = handles;
        o->clicks = &clicks_;
        objects_.push_back(o);
        patcher_->assoc = o;
        return o;
    }
    std::vector<std::string> tabs() {
        long ac = 0;
        atom *av = nullptr;
        std::vector<std::string> out;
        if (object_attr_getvalueof(dc_, sym("tabs"), &ac, &av) != KIV_ERR_NONE) return out;
        for (long i = 0; i < ac; i++) out.push_back(atom_getsym(&av[i])->name);
        sysmem_freeptr(av);
        return out;
    }
    StubView *view_ = nullptr;
    StubPatcher *patcher_ = nullptr;
    void *dc_ = nullptr;
    long saved_width_ = 0;
    DrawerSeams saved_;
    std::vector<void *> objects_;
    std::vector<std::string> clicks_;
};

TEST_F(DrawerControllerTest, TabsAreTheSevenNamesOrTheOwnersListUnchanged) {
    ASSERT_NE(dc_, nullptr);
    EXPECT_EQ(tabs(), (std::vector<std::string>{"Inspector", "Reference", "Kiv", "Lessons", "Snapshots", "Mappings",
                                                "Search"}));
    // The owner is set after the controller was made, so the list is asked for anew and not fixed
    // at creation. Its two names replace the seven and are not added to them.
    owner(g_owner, 1, 0);
    EXPECT_EQ(tabs(), (std::vector<std::string>{"Palette", "Notes"}));
}

TEST_F(DrawerControllerTest, ClickedTabsOpenTheirViewsOrGoToTheOwner) {
    // No owner: "Lessons" changes nothing.
    drawercontroller_tabclicked(dc_, sym("Lessons"));
    EXPECT_EQ(object_attr_getsym(dc_, sym("activeviewname")), sym(""));
    EXPECT_EQ(view_->shown, nullptr);
    // "Kiv" makes the console view once and shows it.
    StubTabView *console = tabview();
    g_next_console = console;
    drawercontroller_tabclicked(dc_, sym("Kiv"));
    EXPECT_EQ(view_->shown, console);
    EXPECT_EQ(object_attr_getsym(dc_, sym("activeviewname")), sym("Kiv"));
    // With null here a second request for a console would bring nothing, so seeing the same view
    // again shows that the controller kept the first one.
    g_next_console = nullptr;
    view_->shown = nullptr;
    drawercontroller_tabclicked(dc_, sym("Kiv"));
    EXPECT_EQ(view_->shown, console);
    // An owner that handles the click keeps it; one that does not lets it through.
    owner(g_owner, 0, 1);
    view_->shown = nullptr;
    drawercontroller_tabclicked(dc_, sym("Kiv"));
    EXPECT_EQ(view_->shown, nullptr);
    EXPECT_EQ(clicks_, (std::vector<std::string>{"Kiv"}));
    EXPECT_EQ(object_attr_getsym(dc_, sym("activeviewname")), sym("Kiv"));
    owner(g_owner, 0, 0);
    drawercontroller_tabclicked(dc_, sym("Kiv"));
    EXPECT_EQ(view_->shown, console);
}

TEST_F(DrawerControllerTest, DrawerWidthIsTheViewsOwnOrTheApplicationDefault) {
    // The view's width is 0, so the 300 is stored as the application default and read back from
    // there.
    object_attr_setlong(dc_, sym("drawerwidth"), 300);
    EXPECT_EQ(drawer_default_width(), 300);
    EXPECT_EQ(object_attr_getlong(dc_, sym("drawerwidth")), 300);
    view_->drawerwidth = 250;
    // With 250 set on the view, writing 400 changes neither number: the default stays 300 and the
    // controller reads 250.
    object_attr_setlong(dc_, sym("drawerwidth"), 400);
    EXPECT_EQ(drawer_default_width(), 300);
    EXPECT_EQ(object_attr_getlong(dc_, sym("drawerwidth")), 250);
}

TEST_F(DrawerControllerTest, FreeingClosesTheTabViewsItMadeButNotTheInspector) {
    StubTabView *console = tabview(), *search = tabview(), *inspector = tabview();
    g_next_console = console;
    g_next_search = search;
    // Static, because the lambda captures nothing and has no other way to reach the local stub.
    static void *s_inspector = nullptr;
    s_inspector = inspector;
    drawer_seams().inspector = [](void *) -> void * { return s_inspector; };
    drawercontroller_openconsole(dc_);
    drawercontroller_opensearch(dc_);
    drawercontroller_tabclicked(dc_, sym("Inspector"));
    EXPECT_EQ(object_attr_getsym(dc_, sym("activeviewname")), sym("Inspector"));
    object_attr_setobj(dc_, sym("activeview"), search);
    EXPECT_EQ(object_attr_getobj(dc_, sym("activeview")), search);
    object_free(dc_);
    // Keeps TearDown from freeing the controller a second time.
    dc_ = nullptr;
    // The three stubs share g_closes, so 2 stands for console and search, and the inspector's view
    // got no `close`.
    EXPECT_EQ(g_closes, 2);
    // TearDown frees the stubs, so the pointers are dropped before another test could be handed
    // them.
    g_next_console = g_next_search = nullptr;
}

TEST_F(DrawerControllerTest, AReferenceThatCannotBeMadeDeactivatesTheDrawerView) {
    drawercontroller_openreference(dc_);
    EXPECT_EQ(object_attr_getsym(dc_, sym("activeviewname")), sym("Reference"));
    // The name changes to "Reference" even though there is no view to show; the drawer is told
    // once to deactivate instead.
    EXPECT_EQ(view_->deactivated, 1);
    EXPECT_EQ(drawercontroller_defaulttabname(dc_), sym("Kiv"));
}

}  // namespace
}  // namespace kiv::test
