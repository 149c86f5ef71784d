// The preset box in a real patcher view: slots stored from the objects
// corded to its first outlet and recalled by number, the slot range, saved
// slots found again by box id, preset files, the grid as drawn, and the
// label of the hovered slot in a locked view.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "objects/control.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

// Sends messages, preset files and mouse clicks to a preset box and checks what reaches the boxes
// corded to it. On a store, a dial's "preset" method hands its value to preset_int; on a recall
// the value comes back through dial_int. The receiving test boxes append a line to the shared list
// g_heard, which a test clears before the message it checks and sorts afterwards where several
// boxes answer. The fixture registers the dial class before it loads a patcher, because the
// constructor finds that class by name.
extern "C" void preset_int(void *x, long n);

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// A box class that keeps a number, describes itself to a store and logs what it receives.
struct Dial {
    object_header header;
    long value;
};
std::vector<std::string> g_heard;
// The class record is looked up on the first call and kept, so the class must be registered before
// the first dial is made. The first typed argument becomes the value: "h78dial 10" starts at 10, a
// bare "h78dial" at 0.
void *dial_new(symbol *, long argc, atom *argv) {
    static class_record *c = class_findbyname(S("box"), S("h78dial"));
    auto *x = static_cast<Dial *>(object_alloc(c));
    if (x) x->value = argc > 0 ? long(atom_getlong(argv)) : 0;
    return x;
}
// A recall changes the value as well as logging it, so a later store saves what was last recalled.
// A test that wants another value without a log line writes the field directly.
void *dial_int(Dial *x, int64_t v) {
    x->value = long(v);
    g_heard.push_back("int " + std::to_string(v));
    return nullptr;
}
// What preset_int is given here is saved as an "int" message with the value, which is why a recall
// arrives at dial_int.
void *dial_preset(Dial *x) {
    preset_int(x, x->value);
    return nullptr;
}

// The boxes share x 200, to the right of the preset box, so only y has to differ between them. The
// id matters beyond the cords: saved slots name their boxes by it.
std::string obj(const char *id, const char *text, double y) {
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text +
           R"(","patching_rect":[200,)" + std::to_string(y) + ",60,22]}}";
}

class PresetTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        preset_initclass();
        // Registered classes outlive a single test, so a second registration of the same name is
        // avoided by looking it up first.
        if (!class_findbyname(S("box"), S("h78dial"))) {
            class_record *c = class_new("h78dial", as_method(&dial_new), nullptr, long(sizeof(Dial)), nullptr,
                                        atomtype_gimme, 0);
            class_addmethod(c, as_method(&dial_int), "int", atomtype_long, 0);
            class_addmethod(c, as_method(&dial_preset), "preset", 0);
            class_register(S("box"), c);
        }
        // The log is global; without this a test would see lines left by the one before it.
        g_heard.clear();
    }
    // A preset box "pr" (100 x 40 at 20, 20) corded to two dials.
    jpatcher *make(const std::string &presetextra = "") {
        // The extra text is pasted inside the box's own dictionary, right after the rectangle, so
        // it has to begin with a comma, as in ,"bgcolor":[1,1,1,1]. An empty string adds nothing.
        const std::string preset = R"({"box":{"kivclass":"preset","id":"pr","patching_rect":[20,20,100,40])" +
                                   presetextra + "}}";
        jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])",
                                        {preset, obj("d1", "h78dial 10", 20), obj("d2", "h78dial 20", 60)},
                                        {cord_entry("pr", 0, "d1", 0), cord_entry("pr", 0, "d2", 0)}));
        return p;
    }
    // Cords a logging object to one outlet of the box, counted from 0: the dials hang on outlet 0,
    // recalled numbers leave by outlet 1 and stored ones by outlet 3. The logged text does not say
    // which outlet spoke, so a test with two recorders tells them apart only by what it did.
    void *out_recorder(void *x, long outlet) {
        static class_record *c = nullptr;
        // The class is made once and kept by this pointer. It is not registered, as nothing looks
        // it up by name.
        if (!c) {
            c = class_new("h78out", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
            // The plus sign turns the lambda into a plain function pointer, which the cast to
            // method needs; a lambda object itself cannot be cast.
            class_addmethod(
                c, reinterpret_cast<method>(+[](void *, int64_t v) -> void * {
                    g_heard.push_back("out " + std::to_string(v));
                    return nullptr;
                }),
                "int", atomtype_long, 0);
        }
        void *r = object_alloc(c);
        outlet_add(outlet_nth(x, outlet), r);
        made.push_back(r);
        return r;
    }
    // Goes through the typed call with one integer atom, and the method's result is dropped.
    static void send_long(void *x, const char *sel, long v) {
        atom a;
        atom_setlong(&a, v);
        object_method_typed(x, S(sel), 1, &a, nullptr);
    }
    Dial *dial(jpatcher *p, const char *id) { return static_cast<Dial *>(jbox_get_object(box(p, id))); }
};

TEST_F(PresetTest, StoresAndRecallsTheCordedObjectsWithinTheSlotRange) {
    jpatcher *p = make();
    ASSERT_NE(p, nullptr);
    void *x = jbox_get_object(box(p, "pr"));
    ASSERT_NE(x, nullptr);
    out_recorder(x, 1);
    Dial *d1 = dial(p, "d1");
    ASSERT_NE(d1, nullptr);

    // The steps run in order on one box and build on each other, so moving a row changes what
    // later rows should hear.
    struct Step {
        const char *sel;
        long n;
        long set_d1;  // the dial's value before the message (-1: unchanged)
        std::vector<std::string> heard;
    } steps[] = {
        {"store", 0, -1, {}},                        // no current slot: slot 1, now current
        {"int", 5, -1, {}},                          // empty: nothing
        {"store", 2049, -1, {}},                     // out of range
        {"store", -3, -1, {}},                       // out of range
        {"int", 2049, -1, {}},
        {"store", 2048, 33, {}},                     // the last slot
        {"int", 1, 99, {"int 10", "int 20", "out 1"}},
        {"int", 2048, -1, {"int 20", "int 33", "out 2048"}},
        {"clear", 2048, -1, {}},
        {"int", 2048, -1, {}},
    };
    // Slot 1 is stored while d1 is 10, slot 2048 after d1 is set to 33. Before the recall of slot
    // 1, d1 is set to 99, so hearing "int 10" shows that the value came from the slot and not from
    // the dial. Recalling 2048 then gives 33 again, with d2 still at 20.
    for (const Step &s : steps) {
        // Written straight into the field, so the change itself adds no line to the log.
        if (s.set_d1 >= 0) d1->value = s.set_d1;
        g_heard.clear();
        send_long(x, s.sel, s.n);
        // The dials hear in the order of their cords (the newest first).
        std::sort(g_heard.begin(), g_heard.end());
        EXPECT_EQ(g_heard, s.heard) << s.sel << " " << s.n;
    }
    // bang recalls the current slot without output.
    send_long(x, "int", 1);
    g_heard.clear();
    object_method_typed(x, S("bang"), 0, nullptr, nullptr);
    std::sort(g_heard.begin(), g_heard.end());
    // The recorder is still corded to outlet 1, so an "out 1" would appear here if bang sent the
    // number.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 10", "int 20"}));
}

TEST_F(PresetTest, SavedSlotsComeBackByBoxIdAndFilesReadBack) {
    TempFolder paths;
    jpatcher *p = make();
    void *x = jbox_get_object(box(p, "pr"));
    send_long(x, "store", 3);
    dictionary *d = dictionary_new();
    object_method(x, S("jsave"), d);
    long ac = 0;
    atom *av = nullptr;
    // The checks on the status and the count stop the test before it reads a slot that is not
    // there.
    ASSERT_EQ(dictionary_getatoms(d, S("preset_data"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 1);
    auto *slot = static_cast<dictionary *>(atom_getobj(av));
    int64_t number = 0;
    dictionary_getlong(slot, S("number"), &number);
    EXPECT_EQ(number, 3);
    long dc = 0;
    atom *dv = nullptr;
    dictionary_getatoms(slot, S("data"), &dc, &dv);
    // Two dials give two entries of five atoms each: a leading 5, the box id, the class name, the
    // message and its value. The ids therefore sit at 1 and 6, and the class name of the first
    // entry at 2.
    ASSERT_EQ(dc, 10);
    // Compared as a set because the order of the two entries is not part of what is tested.
    EXPECT_EQ(std::set<std::string>({atom_getsym(dv + 1)->name, atom_getsym(dv + 6)->name}),
              (std::set<std::string>{"d1", "d2"}));
    EXPECT_EQ(atom_getsym(dv + 2), S("h78dial"));
    // The slot and its atoms were reached through this dictionary, so the reads above have to come
    // before it is freed.
    object_free(d);

    // A patcher holding saved slots (one with a number too large to store).
    const std::string saved = R"(,"preset_data":[{"number":3,"data":[5,"d2","h78dial","int",64]},)"
                              R"({"number":5000,"data":[5,"d1","h78dial","int",1]}])";
    // Old posts are dropped before loading, since the warning about slot 5000, which is above the
    // last slot 2048, is posted while the patcher loads.
    clear_posts();
    jpatcher *q = make(saved);
    bool warned = false;
    for (auto &post : drain_posts()) warned |= post.text.find("slot 5000 skipped") != std::string::npos;
    EXPECT_TRUE(warned);
    void *y = jbox_get_object(box(q, "pr"));
    g_heard.clear();
    send_long(y, "int", 3);
    // Only d2 has an entry in the saved slot, so d1 stays silent although it is corded too. With
    // one line to hear, no sorting is needed.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 64"}));
    EXPECT_EQ(dial(q, "d2")->value, 64);

    // write 3 / read back into another box; a text file is refused.
    atom args[2];
    atom_setlong(&args[0], 3);
    atom_setsym(&args[1], S("three.kivpresets"));
    object_method_typed(x, S("write"), 2, args, nullptr);
    ASSERT_TRUE(paths.exists(paths.default_path(), "three.kivpresets"));
    // Slot 3 of this box held 64 for d2 alone. Hearing 10 and 20 after the read therefore shows
    // that the slot came from the file. It fits this second patcher because its boxes have the
    // same ids.
    send_long(y, "clear", -1);
    atom_setsym(&args[0], S("three.kivpresets"));
    clear_posts();
    object_method_typed(y, S("read"), 1, args, nullptr);
    // A good read posts nothing, so each post found here fails the test and shows its text.
    for (auto &post : drain_posts()) ADD_FAILURE() << post.text;
    g_heard.clear();
    send_long(y, "int", 3);
    std::sort(g_heard.begin(), g_heard.end());
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 10", "int 20"}));
    // The file really exists, so the refusal below is about its kind and not about a missing file.
    ASSERT_TRUE(paths.write(paths.default_path(), "old.txt", "1 2 3;"));
    clear_posts();
    atom_setsym(&args[0], S("old.txt"));
    object_method_typed(y, S("read"), 1, args, nullptr);
    EXPECT_TRUE(has_post(drain_posts(), "importing old preset files not implemented"));
    // A name with a folder in it writes nothing.
    atom_setsym(&args[0], S("../up.kivpresets"));
    object_method_typed(x, S("write"), 1, args, nullptr);
    EXPECT_FALSE(paths.exists(paths.default_path(), "../up.kivpresets"));
}

// A box that is handed a dictionary on recall: it notes whether the
// dictionary is alive and what it holds.
void *keep_new(symbol *, long, atom *) {
    static class_record *c = class_findbyname(S("box"), S("h78keep"));
    return object_alloc(c);
}
// Logs one line in either case, so a dead or wrong value shows up as "no dictionary" instead of a
// missing line. For {"a":7,"inner":{"b":[1,2,3]}} it logs "keep a=7 b=3", where b is the number of
// atoms and not their values.
void *keep_keep(void *, symbol *, long argc, atom *argv) {
    std::string heard = "keep";
    // The tag is checked before the object pointer is read, because the value is a union and a
    // number would otherwise be taken for a pointer.
    void *o = argc > 0 && argv[0].tag == atomtype_obj ? argv[0].value.o : nullptr;
    // Validity is tested first: asking a freed object for its class name would already touch dead
    // memory.
    if (o && object_is_valid(o) && object_classname(o) == S("dictionary")) {
        auto *d = static_cast<dictionary *>(o);
        int64_t a = 0;
        dictionary_getlong(d, S("a"), &a);
        void *inner = nullptr;
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getdictionary(d, S("inner"), &inner) == KIV_ERR_NONE && inner)
            dictionary_getatoms(static_cast<dictionary *>(inner), S("b"), &n, &av);
        heard += " a=" + std::to_string(a) + " b=" + std::to_string(n);
    } else {
        heard += " no dictionary";
    }
    g_heard.push_back(heard);
    return nullptr;
}

// Nested values of a preset file's slot outlive the file's dictionary: they
// recall the same values after reading, and a save writes them whole.
TEST_F(PresetTest, NestedValuesOfAPresetFileRecallAfterTheFileIsFreed) {
    if (!class_findbyname(S("box"), S("h78keep"))) {
        class_record *c =
            class_new("h78keep", as_method(&keep_new), nullptr, long(sizeof(object_header)), nullptr, atomtype_gimme, 0);
        class_addmethod(c, as_method(&keep_keep), "keep", atomtype_gimme, 0);
        class_register(S("box"), c);
    }
    TempFolder paths;
    // The last atom of the entry is itself a dictionary, with another one inside it, so a copy
    // that went only one level deep would lose "b".
    ASSERT_TRUE(paths.write(paths.default_path(), "nested.kivpresets",
                            R"({"preset_data":[{"number":2,"data":[5,"k","h78keep","keep",)"
                            R"({"a":7,"inner":{"b":[1,2,3]}}]}]})"));
    const std::string preset = R"({"box":{"kivclass":"preset","id":"pr","patching_rect":[20,20,100,40]}})";
    jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,400.0,300.0])", {preset, obj("k", "h78keep", 20)},
                                    {cord_entry("pr", 0, "k", 0)}));
    ASSERT_NE(p, nullptr);
    void *x = jbox_get_object(box(p, "pr"));
    atom name;
    atom_setsym(&name, S("nested.kivpresets"));
    clear_posts();
    object_method_typed(x, S("read"), 1, &name, nullptr);
    for (auto &post : drain_posts()) ADD_FAILURE() << post.text;
    // The second round shows that a recall does not use up or free the slot's value.
    for (int round = 0; round < 2; ++round) {
        g_heard.clear();
        send_long(x, "int", 2);
        EXPECT_EQ(g_heard, std::vector<std::string>{"keep a=7 b=3"}) << round;
    }
    // Saved afterwards, the slot writes the nested dictionary, not an empty value.
    dictionary *d = dictionary_new();
    object_method(x, S("jsave"), d);
    long ac = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, S("preset_data"), &ac, &av), KIV_ERR_NONE);
    ASSERT_EQ(ac, 1);
    long dc = 0;
    atom *dv = nullptr;
    dictionary_getatoms(static_cast<dictionary *>(atom_getobj(av)), S("data"), &dc, &dv);
    ASSERT_EQ(dc, 5);
    // These stop the test if the value was saved as anything but a dictionary, before the cast
    // below relies on it.
    ASSERT_EQ(dv[4].tag, atomtype_obj);
    ASSERT_EQ(object_classname(dv[4].value.o), S("dictionary"));
    int64_t a = 0;
    dictionary_getlong(static_cast<dictionary *>(dv[4].value.o), S("a"), &a);
    EXPECT_EQ(a, 7);
    object_free(d);
    // The slot's own copy outlives the saved dictionary.
    g_heard.clear();
    send_long(x, "int", 2);
    EXPECT_EQ(g_heard, std::vector<std::string>{"keep a=7 b=3"});
    // Stored over, the copies go; the slot recalls what was stored.
    send_long(x, "store", 2);
    g_heard.clear();
    send_long(x, "int", 2);
    // The keep class has no "preset" method, so a store gets nothing from this box and the old
    // entry must not survive in the slot.
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(PresetTest, TheGridAndTheHoverLabelAsDrawn) {
    NEED_DISPLAY();
    jpatcher *p = make(R"(,"bgcolor":[1,1,1,1],"emptycolor":[0,0,1,1],"textcolor":[1,0,0,1])");
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 1);
    void *x = jbox_get_object(box(p, "pr"));
    auto *bc = v->canvas->findBoxComponent(box(p, "pr"));
    ASSERT_NE(bc, nullptr);
    // The component is wider than the 100 pixel box by a margin on both sides. Half of the
    // difference is where the box begins, and it serves for y as well, so the tests can use box
    // coordinates.
    const int inset = (bc->getWidth() - 100) / 2;
    auto px = [&](const juce::Image &img, int x0, int y0) { return img.getPixelAt(x0 + inset, y0 + inset); };
    auto blue = [](juce::Colour c) { return c.getBlue() > 200 && c.getRed() < 60; };
    // Counts reddish pixels, with x1 and y1 left out. The limits are loose to take in the softened
    // edges of the digits; the white background fails on green and the blue slots on blue.
    auto red_ink = [&](const juce::Image &img, int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int xx = x0; xx < x1; ++xx)
            for (int yy = y0; yy < y1; ++yy) {
                const auto c = px(img, xx, yy);
                n += c.getRed() > 150 && c.getGreen() < 120 && c.getBlue() < 120;
            }
        return n;
    };
    juce::Image img = snapshot(*bc);
    // 8 columns, 3 rows: slot 9 starts the second row at (4, 16); slot 24 at (88, 28).
    EXPECT_TRUE(blue(px(img, 8, 20)));
    EXPECT_FALSE(blue(px(img, 14, 20))) << "the gap after slot 9";
    EXPECT_TRUE(blue(px(img, 92, 32)));
    EXPECT_FALSE(blue(px(img, 8, 38))) << "no fourth row";

    object_attr_setlong(x, S("bubblesize"), 1);
    // A size of 1 is raised to the smallest allowed, 2. The size goes back to 8 afterwards so that
    // the hover positions below still fit the grid.
    EXPECT_EQ(object_attr_getlong(x, S("bubblesize")), 2);
    object_attr_setlong(x, S("bubblesize"), 8);

    // Locked: the slot under the pointer gets its number beside it, in the text colour.
    Input input(*bc->getTopLevelComponent());
    input.move(*bc, {inset + 8, inset + 20});
    img = snapshot(*bc);
    EXPECT_GT(red_ink(img, 14, 40, 12, 40), 3);
    // The pointer leaves the box before the view is unlocked, so coming back to slot 9 is a new
    // hover and not a leftover of the locked one.
    input.move(*bc, {inset + 200, inset + 200});
    object_attr_setlong(v, S("locked"), 0);
    input.move(*bc, {inset + 8, inset + 20});
    img = snapshot(*bc);
    EXPECT_EQ(red_ink(img, 14, 40, 12, 40), 0);
}

TEST_F(PresetTest, ClickRecallsShiftClickStoresShiftAltClickClears) {
    NEED_DISPLAY();
    jpatcher *p = make();
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 1);
    void *x = jbox_get_object(box(p, "pr"));
    out_recorder(x, 1);
    out_recorder(x, 3);
    auto *bc = v->canvas->findBoxComponent(box(p, "pr"));
    ASSERT_NE(bc, nullptr);
    const int inset = (bc->getWidth() - 100) / 2;
    // Slot 2 begins at x 4 + 12 = 16 and y 4; four more pixels each way land in its middle.
    const juce::Point<int> slot2{inset + 4 + 12 + 4, inset + 8};
    Input input(*bc->getTopLevelComponent());
    // The left button is added for the press only and is gone again at the release, while the
    // modifier keys are held throughout.
    auto click = [&](juce::ModifierKeys mods) {
        input.move(*bc, slot2, mods);
        input.press(*bc, slot2, mods.withFlags(juce::ModifierKeys::leftButtonModifier));
        input.release(*bc, slot2, mods);
    };
    g_heard.clear();
    click({});
    EXPECT_TRUE(g_heard.empty()) << "an empty slot does nothing";
    click(juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"out 2"})) << "stored on release, its number from outlet 3";
    g_heard.clear();
    click({});
    std::sort(g_heard.begin(), g_heard.end());
    // One "out 2" although both recorders are corded: a recall reports its number from outlet 1
    // and not from outlet 3 as well.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"int 10", "int 20", "out 2"}));
    click(juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier));
    // Cleared after the click, so what the clearing itself sends is not judged; the recall by
    // message then shows that the slot is empty.
    g_heard.clear();
    send_long(x, "int", 2);
    EXPECT_TRUE(g_heard.empty()) << "cleared";
}

}  // namespace
}  // namespace kiv::test
