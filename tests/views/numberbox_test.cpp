// The number boxes (`number`, `flonum`) as a user plays them in a locked
// view: messages that show and send the value, a real drag, the arrow keys
// and typing; the value saved with the patcher and read back; and the box in
// parameter mode: the Parameters window's Snapshot, Restore and Back to
// Default buttons clicked for real, a MIDI mapping and a preset box.
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kiv/atom.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kernel/qelem.h"
#include "mappingfixture.h"
#include "support/atoms.h"
#include "objects/control.h"
#include "parameters/hub.h"
#include "parameters/paramwindow.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/pumpuntil.h"
#include "views/frame.h"
#include "views/toolbar.h"

namespace kiv::test {
namespace {

// A number box in dark 16-point text on white, for reading back what it shows.
std::string number_json(const char *cls, const char *id, double x, double y, const std::string &extra = "") {
    return R"({"box":{"kivclass":")" + std::string(cls) + R"(","id":")" + id + R"(","patching_rect":[)" +
           std::to_string(x) + "," + std::to_string(y) +
           R"(,90,28],"fontsize":16,"bgcolor":[1,1,1,1],"textcolor":[0,0,0,1])" +
           (extra.empty() ? "" : "," + extra) + "}}";
}

DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c)) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

class NumberBoxTest : public MappingTest {
protected:
    void SetUp() override {
        MappingTest::SetUp();
        preset_initclass();
    }
    void TearDown() override {
        for (kiv::params::param_hub *h : hubs)
            if (void *w = kiv::params::param_hub_window_of(h)) {
                auto *wv = static_cast<t_patcherview *>(object_method(w, gensym("getpatcherview")));
                if (wv && wv->patcher) object_free(wv->patcher);
            }
        DataViewComponent::deleteDisposed();
        MappingTest::TearDown();
    }
    // A locked view of a patcher of the boxes and cords given, named as one
    // opened from a file is.
    void show(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {}) {
        const std::string text = patcher_text(R"("rect":[50.0,60.0,500.0,300.0])", boxes, lines);
        files.write(files.default_path(), "numbers.kivpat", text);
        p = static_cast<jpatcher *>(jpatcher_load("numbers.kivpat", files.default_path(), 0, nullptr));
        if (p) made.push_back(p);
        ASSERT_NE(p, nullptr);
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    }
    void *object(const char *id) { return jbox_get_object(box(p, id)); }
    views::BoxComponent *component(const char *id) { return v->canvas->findBoxComponent(box(p, id)); }
    double value(const char *id) { return value_of(object(id)); }
    static double value_of(void *o) {
        long ac = 0;
        atom *av = nullptr;
        object_method(o, gensym("getvalueof"), &ac, &av);
        const double out = ac > 0 && av ? atom_getfloat(av) : std::nan("");
        if (av) sysmem_freeptr(av);
        return out;
    }
    void send(const char *id, const char *sel, std::vector<atom> args = {}) {
        object_method_typed(object(id), gensym(sel), long(args.size()), args.data(), nullptr);
    }
    std::string drawn(const char *id) {
        views::BoxComponent *bc = component(id);
        if (!bc) return {};
        bc->repaint();
        // Only the inside of the box: its frame beside a single digit reads
        // as letters.
        const float scale = 2.0f;
        const int inset = int(float(bc->marginPixels() + 2) * scale);
        const juce::Image whole = snapshot(*bc, scale);
        return ocr(whole.getClippedImage(whole.getBounds().reduced(inset)));
    }
    // Waits until the box shows the text (its paint follows a change).
    ::testing::AssertionResult shows(const char *id, const std::string &text) {
        std::string read;
        if (pump_until([&] { return ocr_contains(read = drawn(id), text); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << id << " shows \"" << read << "\", not \"" << text << "\"";
    }
    // The inside of a box (its component has a margin around the box).
    juce::Point<int> centre(views::BoxComponent *bc) { return bc->getLocalBounds().getCentre(); }
    // A real vertical drag on a box: pressed at its centre, moved by dy pixels, released.
    void drag(const char *id, int dy) {
        views::BoxComponent *bc = component(id);
        ASSERT_NE(bc, nullptr);
        Input in(*bc->getTopLevelComponent());
        const juce::Point<int> c = centre(bc);
        in.move(*bc, c);
        in.press(*bc, c, juce::ModifierKeys::leftButtonModifier);
        for (int step = 1; step <= 4; ++step)
            in.move(*bc, c + juce::Point<int>(0, dy * step / 4), juce::ModifierKeys::leftButtonModifier);
        in.release(*bc, c + juce::Point<int>(0, dy));
    }
    bool key(const juce::KeyPress &k) { return v->canvas->getTopLevelComponent()->getPeer()->handleKeyPress(k); }
    void type(const std::string &text) {
        for (char ch : text) key(juce::KeyPress(ch, 0, juce::juce_wchar(ch)));
    }

    TempFolder files;
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    std::vector<kiv::params::param_hub *> hubs;
};

// Each message to a number box: the value it then holds and what reached the
// box corded to its outlet.
TEST_F(NumberBoxTest, MessagesShowTheValueAndSendItAlongTheCord) {
    NEED_DISPLAY();
    show({number_json("number", "n", 20, 20), number_json("number", "nout", 200, 20),
          number_json("flonum", "f", 20, 80), number_json("flonum", "fout", 200, 80)},
         {cord_entry("n", 0, "nout", 0), cord_entry("f", 0, "fout", 0)});
    struct Case {
        const char *id, *out, *sel;
        std::vector<atom> args;
        double held, sent;
    };
    const Case cases[] = {
        {"n", "nout", "int", {L(5)}, 5, 5},
        {"n", "nout", "float", {F(2.75)}, 2, 2},  // a number holds whole numbers
        {"n", "nout", "set", {L(9)}, 9, 2},       // shown, not sent
        {"n", "nout", "bang", {}, 9, 9},          // sent again
        {"n", "nout", "float", {F(-3.5)}, -3, -3},
        {"f", "fout", "float", {F(1.25)}, 1.25, 1.25},
        {"f", "fout", "int", {L(4)}, 4, 4},
        {"f", "fout", "set", {F(0.5)}, 0.5, 4},
        {"f", "fout", "bang", {}, 0.5, 0.5},
        {"f", "fout", "set", {S("text")}, 0.5, 0.5},  // not a number: nothing changes
    };
    for (const Case &c : cases) {
        send(c.id, c.sel, c.args);
        EXPECT_DOUBLE_EQ(value(c.id), c.held) << c.id << " " << c.sel;
        EXPECT_DOUBLE_EQ(value(c.out), c.sent) << c.id << " " << c.sel;
    }
    send("n", "set", {L(4711)});
    EXPECT_TRUE(shows("n", "4711"));
    EXPECT_TRUE(shows("f", "0.500"));
}

// A drag upwards raises the value a step per pixel, the arrows step it, and
// typed digits replace it when Return ends them; Escape drops a typing.
TEST_F(NumberBoxTest, ADragTheArrowsAndTypingChangeTheValueAndSendIt) {
    NEED_DISPLAY();
    show({number_json("number", "n", 20, 20), number_json("number", "nout", 200, 20),
          number_json("flonum", "f", 20, 80)},
         {cord_entry("n", 0, "nout", 0)});
    drag("n", -12);
    EXPECT_DOUBLE_EQ(value("n"), 12);
    EXPECT_DOUBLE_EQ(value("nout"), 12);
    drag("n", 5);
    EXPECT_DOUBLE_EQ(value("n"), 7);

    // The drag's press gave the box the keyboard.
    struct Step {
        std::string keys;
        int special;  // a key code after the typed keys (0: none)
        double expected;
        bool shows_typing;
    };
    const Step steps[] = {
        {"", juce::KeyPress::upKey, 8, false},
        {"", juce::KeyPress::downKey, 7, false},
        {"", juce::KeyPress::downKey, 6, false},
        {"42", 0, 6, true},                  // not yet sent: the typing shows
        {"", juce::KeyPress::returnKey, 42, false},
        {"-17", juce::KeyPress::returnKey, -17, false},
        {"99", juce::KeyPress::escapeKey, -17, false},  // dropped
        {"3x5", juce::KeyPress::returnKey, 35, false},  // a letter is not a digit
    };
    for (const Step &s : steps) {
        type(s.keys);
        if (s.special) key(juce::KeyPress(s.special));
        EXPECT_DOUBLE_EQ(value("n"), s.expected) << s.keys << " " << s.special;
        EXPECT_DOUBLE_EQ(value("nout"), s.expected) << s.keys << " " << s.special;
        if (s.shows_typing) EXPECT_TRUE(shows("n", s.keys));
    }
    EXPECT_TRUE(shows("n", "35"));

    // A flonum drags by hundredths and takes a typed fraction.
    drag("f", -25);
    EXPECT_NEAR(value("f"), 0.25, 1e-9);
    type("-1.5");
    key(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_DOUBLE_EQ(value("f"), -1.5);
    EXPECT_TRUE(shows("f", "1.500"));
}

// A number box dragged to a value, saved with its patcher and opened again
// from the file shows the same value.
TEST_F(NumberBoxTest, ADraggedValueIsSavedAndReopened) {
    NEED_DISPLAY();
    TempFolder folder;
    const short path = folder.default_path();
    folder.write(path, "numbers.kivpat", "");
    show({number_json("number", "n", 20, 20), number_json("flonum", "f", 20, 80)});
    drag("n", -42);
    ASSERT_DOUBLE_EQ(value("n"), 42);
    send("f", "float", {F(2.5)});
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "numbers.kivpat", path), KIV_ERR_NONE);
    const std::string file = folder.read(path, "numbers.kivpat");
    object_free(v);
    v = nullptr;

    p = load(file);
    ASSERT_NE(p, nullptr) << file;
    v = view(p);
    object_method(v, gensym("vis"));
    object_attr_setlong(v, gensym("locked"), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    EXPECT_DOUBLE_EQ(value("n"), 42) << file;
    EXPECT_DOUBLE_EQ(value("f"), 2.5) << file;
    EXPECT_TRUE(shows("n", "42"));
}

// A number box in parameter mode as the parameter hub sees it: its initial
// value at load, a drag the parameter follows, and its value read into a
// value dictionary and given back (what a patcher snapshot holds and restores).
TEST_F(NumberBoxTest, ANumberBoxInParameterModeTakesItsInitialAndStoredValues) {
    NEED_DISPLAY();
    show({number_json("number", "n", 20, 20,
                      R"("parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":"Level",)"
                      R"("parameter_initial_enable":1,"parameter_initial":[5]}})"),
          number_json("number", "nout", 200, 20)},
         {cord_entry("n", 0, "nout", 0)});
    kiv::params::param_hub *h = kiv::params::param_hub_getforpatcher(p, true);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(pump_until([&] { return value("n") == 5; })) << "the initial value is " << value("n");
    EXPECT_EQ(object_parameter_is_parameter(object("n")), 1);
    drag("n", -37);
    ASSERT_DOUBLE_EQ(value("n"), 42);
    double held = 0;
    ASSERT_EQ(object_parameter_value_get(object("n"), 0, 1, &held), KIV_ERR_NONE);
    EXPECT_DOUBLE_EQ(held, 42) << "the parameter follows the user's drag";

    dictionary *stored = dictionary_new();
    object_method(h, gensym("getvaluedictionary"), stored);
    send("n", "int", {L(33)});
    ASSERT_DOUBLE_EQ(value("n"), 33);
    object_method(h, gensym("setvaluedictionary"), stored);
    object_free(stored);
    EXPECT_TRUE(pump_until([&] { return value("n") == 42; })) << "restored to " << value("n");
    EXPECT_DOUBLE_EQ(value("nout"), 42) << "a value given back is sent on";
    EXPECT_TRUE(shows("n", "42"));
}

// A number box in parameter mode: the Parameters window's Snapshot, Restore
// and Back to Default buttons, clicked for real, act on it, and the window's
// Value column follows each value the buttons give back.
TEST_F(NumberBoxTest, TheParametersWindowButtonsActOnANumberBoxInParameterMode) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    show({number_json("number", "n", 20, 20,
                      R"("parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":"Level",)"
                      R"("parameter_initial_enable":1,"parameter_initial":[40]}})")});
    kiv::params::param_hub *h = kiv::params::param_hub_getforpatcher(p, true);
    ASSERT_NE(h, nullptr);
    kiv::params::param_hub_ensure_tables(h);
    hubs.push_back(h);
    ASSERT_TRUE(pump_until([&] { return value("n") == 40; })) << "the initial value is " << value("n");
    drag("n", -15);  // the user plays it: 55
    ASSERT_DOUBLE_EQ(value("n"), 55);
    object_method(h, gensym("show_window"));
    void *w = kiv::params::param_hub_window_of(h);
    ASSERT_NE(w, nullptr);
    auto *wv = static_cast<t_patcherview *>(object_method(w, gensym("getpatcherview")));
    ASSERT_NE(wv, nullptr);
    ASSERT_TRUE(pump_until([&] { return wv->frame && wv->frame->toolbars[1] && wv->frame->toolbars[1]->hasItems(); }));
    kiv::views::PatcherToolbarComponent *top = wv->frame->toolbars[1].get();
    auto click = [&](const char *name) {
        kiv::views::PatcherToolbarItemComponent *item = nullptr;
        for (auto *i : top->itemComponents())
            if (i->definitionName() == name) item = i;
        ASSERT_NE(item, nullptr) << name;
        top->itemFactory->updateItemStates();
        ASSERT_TRUE(item->isEnabled()) << name;
        top->getTopLevelComponent()->toFront(true);
        Input in(*top->getTopLevelComponent());
        const juce::Point<int> c = item->getLocalBounds().getCentre();
        in.move(*item, c, {});
        in.press(*item, c, juce::ModifierKeys::leftButtonModifier);
        in.release(*item, c);
    };

    // The window's Value cell of the parameter: the text the table's model
    // gives it, and the text read from the drawn cell.
    DataViewComponent *table = find_table(*top->getTopLevelComponent());
    ASSERT_NE(table, nullptr);
    kiv::params::param_object *level = nullptr;
    for (kiv::params::param_object *r : kiv::params::param_hub_list(h))
        if (r->parameter_longname == gensym("Level")) level = r;
    ASSERT_NE(level, nullptr);
    auto model_text = [&] {
        char text[256] = "";
        dataview_client_celltext(table->getDataView(), gensym("parameter_maxval"), level, text, sizeof text);
        return std::string(text);
    };
    auto drawn_text = [&] {
        jdataview *dv = table->getDataView();
        jdataview_section *s = nullptr;
        const long row = jdataview_row2id(dv, level, &s);
        const juce::Rectangle<int> cell = table->getLocalArea(
            table->getTable(), table->getTable()->getSectionRowPosition(
                                   s, int(row), int(jdataview_colname2id(dv, gensym("parameter_maxval")))));
        const juce::Image whole = snapshot(*table);
        return ocr(whole.getClippedImage(cell.getIntersection(whole.getBounds())), 4);
    };
    // The cell reads the value, in the model and on the screen. The program's
    // event loop runs the main queue, where the hub's value notice waits:
    // here it is run before each look.
    std::string model, read;
    auto cell_reads = [&](int value) {
        sched_runqueue();
        model = model_text();
        return !model.empty() && std::atof(model.c_str()) == value &&
               ocr_contains(read = drawn_text(), std::to_string(value));
    };
    auto cell_result = [&](bool ok, int value) -> ::testing::AssertionResult {
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the Value cell holds \"" << model << "\" and shows \"" << read
                                             << "\", not " << value;
    };
    // Waits until the cell reads the value.
    auto value_cell_shows = [&](int value) {
        return cell_result(pump_until([&] { return cell_reads(value); }, 10000), value);
    };
    // The cell reads the value at once: the notice of a value given back
    // redraws it, before anything else happens to lay the table out again.
    auto value_cell_shows_now = [&](int value) { return cell_result(cell_reads(value), value); };
    EXPECT_TRUE(value_cell_shows(55));

    click("snapshotpatcher");
    send("n", "int", {L(33)});
    ASSERT_TRUE(pump_until([&] { return value("n") == 33; }));
    EXPECT_TRUE(value_cell_shows(33));
    click("restorepatchersnapshot");
    EXPECT_TRUE(pump_until([&] { return value("n") == 55; })) << "Restore gave " << value("n");
    EXPECT_TRUE(value_cell_shows_now(55)) << "after Restore";
    click("backtodefault");
    EXPECT_TRUE(pump_until([&] { return value("n") == 40; })) << "Back to Default gave " << value("n");
    EXPECT_TRUE(value_cell_shows_now(40)) << "after Back to Default";
    EXPECT_TRUE(shows("n", "40"));
}

// A number box in parameter mode as a record of the patcher's hub, with the
// parameter's type, long name and initial value.
std::string parameter_box(const char *cls, const char *id, double x, double y, int type, const char *name,
                          const char *initial) {
    return number_json(cls, id, x, y,
                       std::string(R"("parameter_enable":1,"saved_attribute_attributes":{"valueof":{)") +
                           R"("parameter_longname":")" + name + R"(","parameter_type":)" + std::to_string(type) +
                           R"(,"parameter_initial_enable":1,"parameter_initial":[)" + initial + "]}}");
}

// The Parameters window's Initial Value and Value cells show each value in
// its parameter's type's form: an Int or Enum parameter's as a whole number,
// as its box hands it over as a float; a Float parameter's keeps its decimal
// point.
// Read from the table's model, and from the drawn cells: a Value cell draws
// the same text as its row's Initial Value cell when both hold one value.
TEST_F(NumberBoxTest, TheParametersWindowShowsEachValueInTheFormOfItsParametersType) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);
    show({parameter_box("number", "n", 20, 20, 1, "Level", "5"),
          R"({"box":{"kivclass":"newobj","text":"print level","id":"print","patching_rect":[20,80,80,22]}})",
          parameter_box("flonum", "f", 200, 20, 0, "Gain", "2.5"),
          parameter_box("flonum", "w", 200, 80, 0, "Whole", "7.0"),
          parameter_box("number", "e", 20, 140, 2, "Choice", "1")},
         {cord_entry("n", 0, "print", 0)});
    kiv::params::param_hub *h = kiv::params::param_hub_getforpatcher(p, true);
    ASSERT_NE(h, nullptr);
    kiv::params::param_hub_ensure_tables(h);
    hubs.push_back(h);
    ASSERT_TRUE(pump_until([&] { return value("n") == 5 && value("f") == 2.5 && value("w") == 7 && value("e") == 1; }))
        << value("n") << " " << value("f") << " " << value("w") << " " << value("e");
    object_method(h, gensym("show_window"));
    void *w = kiv::params::param_hub_window_of(h);
    ASSERT_NE(w, nullptr);
    auto *wv = static_cast<t_patcherview *>(object_method(w, gensym("getpatcherview")));
    ASSERT_NE(wv, nullptr);
    ASSERT_NE(wv->canvas, nullptr);
    DataViewComponent *table = nullptr;
    ASSERT_TRUE(pump_until([&] { return (table = find_table(*wv->canvas->getTopLevelComponent())) != nullptr; }));
    jdataview *dv = table->getDataView();
    auto record = [&](const char *name) -> kiv::params::param_object * {
        for (kiv::params::param_object *r : kiv::params::param_hub_list(h))
            if (r->parameter_longname == gensym(name)) return r;
        return nullptr;
    };
    auto model_text = [&](kiv::params::param_object *r, const char *column) {
        char text[256] = "";
        dataview_client_celltext(dv, gensym(column), r, text, sizeof text);
        return std::string(text);
    };
    // The drawn cell, and the columns its text's ink spans.
    auto drawn_cell = [&](kiv::params::param_object *r, const char *column) {
        jdataview_section *s = nullptr;
        const long row = jdataview_row2id(dv, r, &s);
        const juce::Rectangle<int> cell = table->getLocalArea(
            table->getTable(),
            table->getTable()->getSectionRowPosition(s, int(row), int(jdataview_colname2id(dv, gensym(column)))));
        const juce::Image whole = snapshot(*table);
        return whole.getClippedImage(cell.getIntersection(whole.getBounds()));
    };
    auto ink_span = [](const juce::Image &img) {
        const juce::Colour bg = img.getPixelAt(1, img.getHeight() / 2);
        int left = -1, right = -1;
        for (int x = 2; x < img.getWidth() - 2; ++x)
            if (ink(img, {x, 0, 1, img.getHeight()}, bg) > 0) {
                if (left < 0) left = x;
                right = x;
            }
        return left < 0 ? 0 : right - left + 1;
    };

    struct Case {
        const char *name, *text;
    } cases[] = {{"Level", "5"}, {"Gain", "2.5"}, {"Whole", "7."}, {"Choice", "1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kiv::params::param_object *r = record(c.name);
        ASSERT_NE(r, nullptr);
        std::string value;
        EXPECT_TRUE(pump_until([&] {
            sched_runqueue();
            return (value = model_text(r, "parameter_maxval")) == c.text;
        })) << "the Value cell holds \"" << value << "\"";
        EXPECT_EQ(model_text(r, "parameter_initial"), c.text);
        const juce::Image drawnValue = drawn_cell(r, "parameter_maxval");
        const juce::Image drawnInitial = drawn_cell(r, "parameter_initial");
        const std::string read = ocr(drawnValue, 4);
        EXPECT_TRUE(ocr_contains(read, std::string(c.text).substr(0, 1))) << read;
        const int valueSpan = ink_span(drawnValue), initialSpan = ink_span(drawnInitial);
        EXPECT_GT(initialSpan, 0);
        EXPECT_NEAR(valueSpan, initialSpan, 1) << "the Value cell reads \"" << read << "\"";
    }
    // The Int parameter's current value made its initial one (the value
    // comes as a float) reads as a whole number too.
    send("n", "int", {L(8)});
    ASSERT_EQ(object_parameter_current_to_initial(object("n")), KIV_ERR_NONE);
    EXPECT_EQ(model_text(record("Level"), "parameter_initial"), "8");
}

// A number box takes part in mappings (as a parameter, and mappable without
// parameter mode) and in a preset box's slots.
TEST_F(NumberBoxTest, MappingsAndPresetsReachNumberBoxes) {
    NEED_DISPLAY();
    show({number_json("number", "n", 20, 20,
                      R"("parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":"Level"}})"),
          number_json("flonum", "f", 20, 80),
          R"({"box":{"kivclass":"preset","id":"pr","patching_rect":[200,20,100,40]}})"},
         {cord_entry("pr", 0, "n", 0), cord_entry("pr", 0, "f", 0)});
    EXPECT_TRUE(kiv::params::parameter_map_isobjectmappable(p, box(p, "n"), 1));
    EXPECT_TRUE(kiv::params::parameter_map_isobjectmappable(p, box(p, "f"), 1));

    ASSERT_NE(add(p, "midi", "7.ctrl.0.chan.midi", "Level"), nullptr);
    post("midi", "7.ctrl.0.chan.midi", 127, 1.0);
    EXPECT_TRUE(pump_until([&] { return value("n") == 127; })) << value("n");
    advance();
    post("midi", "7.ctrl.0.chan.midi", 64, 64 / 127.0);
    EXPECT_TRUE(pump_until([&] { return value("n") == 64; })) << value("n");

    // Stored in slot 1, changed, recalled.
    send("n", "int", {L(12)});
    send("f", "float", {F(0.75)});
    send("pr", "store", {L(1)});
    send("n", "int", {L(40)});
    send("f", "float", {F(3.0)});
    send("pr", "int", {L(1)});
    EXPECT_DOUBLE_EQ(value("n"), 12);
    EXPECT_DOUBLE_EQ(value("f"), 0.75);
}

}  // namespace
}  // namespace kiv::test
