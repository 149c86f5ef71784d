// The operator help popup: the file-name words of operators, the plain text of
// a description, an operator's own help patcher opened instead of the popup,
// and the popup in a real view: placed centred under its box, its text read
// back by OCR, its bubble sampled, and a real click on its info button that
// asks the application for the operators' page and closes it.
#include <cmath>
#include <string>
#include <vector>

#include "editor/helpover.h"
#include "jucepatch/xqueue.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "views/popupholder.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Stands in for the application object: records the "showdoc" it is sent.
std::vector<std::string> g_showdoc;
struct Recorder {
    object_header header;
};
// The box in a patcher that holds an object.
void *box_of(void *patcher, void *object) {
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_object(b) == object) return b;
    return nullptr;
}

void *recorder_showdoc(Recorder *, symbol *, long argc, atom *argv) {
    std::string line;
    for (long i = 0; i < argc; i++) line += std::string(i ? " " : "") + atom_getsym(argv + i)->name;
    g_showdoc.push_back(line);
    return nullptr;
}

TEST(HelpoverWords, OperatorsAndTheirFileNameWords) {
    const struct {
        const char *op, *word;
    } cases[] = {{"+", "plus"},  {"-", "minus"}, {"*", "times"}, {"/", "div"},    {"%", "mod"},
                 {">", "gt"},    {"<", "lt"},    {"==", "eq"},   {"!=", "noteq"}, {"<=", "lte"},
                 {">=", "gte"},  {"noteq", "noteq"}, {"cos", "cos"}};
    for (const auto &c : cases) EXPECT_STREQ(editor::zomoperator_filename(gensym(c.op)), c.word) << c.op;
}

TEST(HelpoverText, TheDescriptionsTextNodesJoinedAsPlainText) {
    const struct {
        const char *description, *plain;
        bool ok;
    } cases[] = {
        {"say \"hi\"<br/>  two   words<br/>TEXT_HERE", "say 'hi' two words", true},
        {"a<br/>\n   b", "a b", true},
        {"plain words", "plain words", true},
        {"<i></i>", "", false},  // no text node: the caller shows the raw description
    };
    for (const auto &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(editor::helpover_plaindescription(c.description, &ok), c.plain) << c.description;
        EXPECT_EQ(ok, c.ok) << c.description;
    }
    EXPECT_EQ(editor::helpover_canvasx(300, 60, 200), 230);
    EXPECT_EQ(editor::helpover_canvasy(50, 20), 74);
    EXPECT_EQ(editor::helpover_canvasx(100, 40, 200), 20);
    EXPECT_EQ(editor::helpover_canvasy(200, 20), 224);
}

class HelpoverTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        editor::helpover_classslot();
        static class_record *c = nullptr;
        if (!c) {
            c = class_new("helpovertest_app", nullptr, nullptr, long(sizeof(Recorder)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&recorder_showdoc), "showdoc", atomtype_gimme, 0);
        }
        recorder = object_alloc(c);
        saved_kiv = S("kiv")->thing;
        S("kiv")->thing = recorder;
        g_showdoc.clear();
    }
    void TearDown() override {
        if (popup && object_is_valid(popup)) object_free(popup);
        S("kiv")->thing = saved_kiv;
        object_free(recorder);
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    void show() {
        p = load(patcher_text(R"("rect":[40.0,40.0,700.0,400.0])",
                              {R"({"box":{"kivclass":"comment","id":"op","text":">=","patching_rect":[300,50,60,20]}})"}));
        v = view(p);
        object_method(v, S("vis"));
        object_attr_setlong(v, S("locked"), 1);
        settle();
        // The window's placement comes back from the server as configure
        // events; one handled after the popup shows dismisses it, as a move of
        // its owner should. Wait until they are in and handled.
        xqueue_sync();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    void *recorder = nullptr;
    void *saved_kiv = nullptr;
    void *popup = nullptr;
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
};

TEST_F(HelpoverTest, AnOperatorsOwnHelpPatcherOpensInsteadOfThePopup) {
    NEED_DISPLAY();
    show();
    TempFolder folder;
    short lib = folder.add_folder("help");
    folder.write(lib, "nbl-gte.kivhelp",
                 R"({"patcher":{"rect":[100,100,300,200],"boxes":[{"box":{"kivclass":"comment","id":"c",)"
                 R"("text":"greater or equal","patching_rect":[10,10,150,20]}}],"lines":[]}})");
    path_addpath(lib, 0, 0);
    void *opened = object_new(S("nobox"), S("helpover"), v, S("nbl"), box(p, "op"), S(">="), "compares");
    path_removepath(lib);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(object_classname(opened), S("jpatcher")) << "the help patcher is the answer";
    EXPECT_STREQ(jpatcher_get_filename(opened)->name, "nbl-gte.kivhelp");
    made.push_back(opened);
    // Another set has no help file: the popup is built.
    popup = object_new(S("nobox"), S("helpover"), v, S("dsp"), box(p, "op"), S(">="), "compares");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(object_classname(popup), S("helpover"));
}

TEST_F(HelpoverTest, ThePopupSitsUnderItsBoxShowsItsTextAndItsButtonOpensTheDocumentation) {
    NEED_DISPLAY();
    show();
    popup = object_new(S("nobox"), S("helpover"), v, S("dsp"), box(p, "op"), S(">="),
                       "say \"hi\"<br/>  two   words<br/>TEXT_HERE");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(object_method(popup, S("isvisible")), nullptr);
    object_method(popup, S("vis"));
    settle();
    EXPECT_NE(object_method(popup, S("isvisible")), nullptr);

    // Placed at canvas 230, 74: the screen point the owner view gives for it.
    const auto screen = canvas(v)->canvasToScreen(230, 74);
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(editor::helpover_patcher(popup), S("rect"), 4, r);
    EXPECT_EQ(r[0], screen.x);
    EXPECT_EQ(r[1], screen.y);
    EXPECT_EQ(r[2], 200);
    auto *holder = static_cast<t_patcherview *>(editor::helpover_holderview(popup));
    ASSERT_NE(holder, nullptr);
    views::JPopupHolderComponent *window = views::jpopupholder_component(holder->holder);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isShowing());
    EXPECT_EQ(window->getScreenBounds().getTopLeft(), screen);

    // What it draws: the bubble's grey body and the white text.
    const juce::Image shot = snapshot(*window);
    const juce::Colour body = shot.getPixelAt(20, int(r[3]) - 6);
    EXPECT_NEAR(body.getRed(), 0.18 * 255, 25) << "the dark end of the gradient";
    EXPECT_EQ(body.getRed(), body.getBlue()) << "grey";
    // The light text inside the bubble, as dark ink on white for the reader.
    juce::Image text = shot.getClippedImage({4, 20, shot.getWidth() - 24, shot.getHeight() - 24}).createCopy();
    for (int y = 0; y < text.getHeight(); y++)
        for (int x = 0; x < text.getWidth(); x++)
            text.setPixelAt(x, y, text.getPixelAt(x, y).getBrightness() > 0.6f ? juce::Colours::black
                                                                                 : juce::Colours::white);
    const std::string read = ocr(text, 5);
    EXPECT_TRUE(ocr_contains(read, "say 'hi' two words")) << read;

    // A real click on the info button: the page is asked for and the popup goes.
    void *button = editor::helpover_button(popup);
    ASSERT_NE(button, nullptr);
    views::BoxComponent *bc = holder->canvas->findBoxComponent(box_of(editor::helpover_patcher(popup), button));
    ASSERT_NE(bc, nullptr);
    Input input(*bc->getTopLevelComponent());
    const juce::Point<int> at = bc->getLocalBounds().getCentre();
    input.move(*bc, at);
    input.press(*bc, at, juce::ModifierKeys::leftButtonModifier);
    input.release(*bc, at);
    settle();
    EXPECT_EQ(g_showdoc, std::vector<std::string>{"zom_common_operators.kivvig.xml"});
    EXPECT_FALSE(object_is_valid(popup)) << "closed and freed after the click";
    popup = nullptr;
}

}  // namespace
}  // namespace kiv::test
