// Parameter mode as a user sees it: an interface object's inspector lists the
// parameter settings that suit its type (read back by OCR), and the view's
// freeze screen is drawn in the parameter colour freeze_color.
#include "dataview/viewcomponent.h"
#include "kernel/services.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "kiv/inspector.h"
#include "kiv/parameter.h"
#include "parameters/paramobject.h"
#include "support/ui/drawntext.h"
#include "support/ui/inspectordouble.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// A test box holding one number. The jbox comes first because a pointer to a Dial is handed out as
// the object itself and also used as its box.
struct Dial {
    jbox box;
    double value;
};

// Filled once by SetUp and read by dial_new and blob_new, which are handed a name but no class
// record and so need these to tell object_alloc what to allocate.
class_record *g_dial = nullptr, *g_blob = nullptr;

kiv_err dial_get(Dial *x, long *argc, atom **argv) {
    // A caller that brings no atoms gets a newly allocated one, which nothing here keeps hold of.
    // A caller that brings its own has its first atom overwritten.
    if (!*argc || !*argv) *argv = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    *argc = 1;
    atom_setfloat(*argv, x->value);
    return KIV_ERR_NONE;
}
kiv_err dial_set(Dial *x, long argc, atom *argv) {
    // An empty list leaves the value as it was; atoms after the first are ignored.
    if (argc > 0) x->value = atom_getfloat(argv);
    return KIV_ERR_NONE;
}

// Shared constructor of both classes. The order matters: the box is set up, then the blob's
// parameter, then the attributes from the dictionary are applied, and jbox_ready comes last, once
// the object is complete. Without a dictionary among the arguments nothing is created and the
// result is null.
void *dial_make(class_record *c, long argc, atom *argv, bool blob) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Dial *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    if (blob) object_parameter_init_flags(x, PARAM_TYPE_BLOB, 1);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
void *dial_new(symbol *, long argc, atom *argv) { return dial_make(g_dial, argc, argv, false); }
void *blob_new(symbol *, long argc, atom *argv) { return dial_make(g_blob, argc, argv, true); }
// Frees objects of both classes, since make registers it for each. The parameter goes before the
// box it belongs to, the reverse of the order in dial_make.
void dial_free(Dial *x) {
    object_parameter_free(x);
    jbox_free(&x->box);
}

class_record *make(const char *name, method ctor) {
    class_record *c = class_new(name, ctor, reinterpret_cast<method>(&dial_free), long(sizeof(Dial)), nullptr,
                                atomtype_gimme, 0);
    // dial_make takes its settings from a dictionary argument and gives up without one, so the
    // class has to be flagged as created from a dictionary.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, reinterpret_cast<method>(&dial_get), "getvalueof", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&dial_set), "setvalueof", atomtype_cant, 0);
    return c;
}

class ParameterInspectorTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Copied before parameters_install runs, so that TearDown can put back the services that
        // were there before the test.
        saved_ = kiv::services().parameters;
        kiv::params::parameters_install();
        param_object_initclass();
        inspector_doubles_start();
        // A fixture is built for each test, but classes are registered for the whole process. The
        // static initialiser runs its lambda on the first SetUp; later tests reuse the two
        // records.
        static bool once = [] {
            g_dial = make("testdial", reinterpret_cast<method>(&dial_new));
            class_register(gensym("box"), g_dial);  // prepared for parameters at registration
            parameter_mappable_info info{};
            info.flags = 4;  // an Int of 0..127
            class_parameter_mappable(g_dial, &info);
            g_blob = make("testblob", reinterpret_cast<method>(&blob_new));
            class_register(gensym("box"), g_blob);
            return true;
        }();
        (void)once;
    }
    void TearDown() override {
        // The base fixture is torn down while the parameter services are still installed; the
        // saved ones return afterwards.
        ViewTest::TearDown();
        kiv::services().parameters = saved_;
    }

    // The parameter rows of an inspector on a box of the class, read by OCR.
    std::string read_parameter_rows(const char *kivclass, int enable) {
        // With "testdial" and 1 the entry ends in "parameter_enable":1}}, the two braces closing
        // the box and its wrapper. The id "t" is what box() looks up below.
        std::string entry = std::string(R"({"box":{"id":"t","kivclass":")") + kivclass +
                            R"(","patching_rect":[10,10,50,50],"parameter_enable":)" + std::to_string(enable) + "}}";
        jpatcher *inspected = load(patcher_text(R"("rect":[0.0,0.0,300.0,200.0])", {entry}));
        jbox *target = box(inspected, "t");
        // Failures come back as marker text because gtest's ASSERT macros need a function
        // returning void. An EXPECT_FALSE on a label would pass on such a marker, so a test using
        // this helper also needs at least one label it expects to find.
        if (!target) return "<no box>";
        // The inspector lives in a second patcher, apart from the inspected box, so the text read
        // comes from the inspector and not from the box's own window.
        jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,520.0,700.0])", {}));
        void *insp = inspector_make(p, {target}, true, 480, 640);
        if (!insp) return "<no inspector>";
        t_patcherview *v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
        auto *bc = v->canvas->findBoxComponent(static_cast<jbox *>(insp));
        if (!bc) return "<no component>";
        inspector_setfiltertext(insp, gensym("parameter"));
        // The number travels in a pointer-sized argument, hence the cast through intptr_t.
        object_method(insp, gensym("selectview"), reinterpret_cast<void *>(intptr_t(3)));
        // Lets messages queued by the filter and the view change be handled before the picture is
        // taken.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        // Drawn at twice the size to give the OCR larger letters. The picture is taken before the
        // view is freed, as the component belongs to its canvas.
        std::string read = ocr(snapshot(*bc, 2.0f));
        object_free(v);
        return read;
    }

private:
    Services::Parameters saved_{};
};

TEST_F(ParameterInspectorTest, ADialInParameterModeListsItsSettings) {
    NEED_DISPLAY();
    const std::string read = read_parameter_rows("testdial", 1);
    for (const char *label : {"Parameter Mode Enable", "Long Name", "Range/Enum", "Unit Style"})
        EXPECT_TRUE(ocr_contains(read, label)) << label << "\n" << read;
}

// The blob differs from the dial in its parameter type, set in dial_make, and in having no
// mappable range declared in SetUp.
TEST_F(ParameterInspectorTest, ABlobListsItsNameButNoRange) {
    NEED_DISPLAY();
    const std::string read = read_parameter_rows("testblob", 1);
    EXPECT_TRUE(ocr_contains(read, "Long Name")) << read;
    EXPECT_FALSE(ocr_contains(read, "Range/Enum")) << read;
}

TEST_F(ParameterInspectorTest, WithTheModeOffOnlyTheModeSettingsShow) {
    NEED_DISPLAY();
    const std::string read = read_parameter_rows("testdial", 0);
    EXPECT_TRUE(ocr_contains(read, "Parameter Mode Enable")) << read;
    EXPECT_TRUE(ocr_contains(read, "Visible to Mapping")) << read;
    EXPECT_FALSE(ocr_contains(read, "Long Name")) << read;
    EXPECT_FALSE(ocr_contains(read, "Unit Style")) << read;
}

TEST_F(ParameterInspectorTest, SettingsSurviveSaveAndReload) {
    NEED_DISPLAY();
    const char *entry = R"({"box":{"id":"t","kivclass":"testdial","patching_rect":[10,10,50,50],"parameter_enable":1,
        "saved_attribute_attributes":{"valueof":{"parameter_longname":"Cutoff","parameter_unitstyle":2,
        "parameter_steps":5}}}})";
    jpatcher *p = load(patcher_text(R"("rect":[0.0,0.0,300.0,200.0])", {entry}));
    jbox *b = box(p, "t");
    ASSERT_NE(b, nullptr);
    auto *r = kiv::params::record_of(b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->parameter_longname, gensym("Cutoff"));
    EXPECT_EQ(r->parameter_unitstyle, 2);
    EXPECT_EQ(r->parameter_steps, 5);
    EXPECT_EQ(r->parameter_type, PARAM_TYPE_INT);  // the class's range kind

    // Written back: the changed settings, not those at their defaults.
    object_attr_setsym(b, gensym("_parameter_shortname"), gensym("Cut"));
    dictionary *d = dictionary_new();
    object_method(b, gensym("appendtodictionary"), d);
    void *saved = nullptr, *valueof = nullptr;
    // The written dictionary nests as the loaded text does: saved_attribute_attributes, then
    // valueof, then the settings. These steps assert because the inner dictionaries are used right
    // after.
    ASSERT_EQ(dictionary_getdictionary(d, gensym("saved_attribute_attributes"), &saved), KIV_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(saved), gensym("valueof"), &valueof), KIV_ERR_NONE);
    auto *v = static_cast<dictionary *>(valueof);
    symbol *name = nullptr;
    EXPECT_EQ(dictionary_getsym(v, gensym("parameter_longname"), &name), KIV_ERR_NONE);
    EXPECT_EQ(name, gensym("Cutoff"));
    // The variable is reused, but "Cut" differs from "Cutoff", so a value left from the lookup
    // above cannot pass.
    EXPECT_EQ(dictionary_getsym(v, gensym("parameter_shortname"), &name), KIV_ERR_NONE);
    EXPECT_EQ(name, gensym("Cut"));
    int64_t style = 0;
    EXPECT_EQ(dictionary_getlong(v, gensym("parameter_unitstyle"), &style), KIV_ERR_NONE);
    EXPECT_EQ(style, 2);
    EXPECT_FALSE(dictionary_hasentry(v, gensym("parameter_speedlim")));  // still at its default
    int64_t enable = 0;
    // The mode switch sits at the top level of the box's dictionary, not among the nested
    // settings.
    EXPECT_EQ(dictionary_getlong(d, gensym("parameter_enable"), &enable), KIV_ERR_NONE);
    EXPECT_EQ(enable, 1);
    object_free(d);
}

// The same settings written by the patcher's own save, two boxes of one
// class: each box writes its own (the save shares what it learns of a class
// between its boxes).
TEST_F(ParameterInspectorTest, APatchersSaveWritesEachBoxsParameterSettings) {
    NEED_DISPLAY();
    const char *a = R"({"box":{"id":"a","kivclass":"testdial","patching_rect":[10,10,50,50],"parameter_enable":1,
        "saved_attribute_attributes":{"valueof":{"parameter_longname":"Gain","parameter_shortname":"vol"}}}})";
    const char *b = R"({"box":{"id":"b","kivclass":"testdial","patching_rect":[90,10,50,50],"parameter_enable":1,
        "saved_attribute_attributes":{"valueof":{"parameter_longname":"Pan","parameter_shortname":"pn"}}}})";
    jpatcher *p = load(patcher_text(R"("rect":[0.0,0.0,300.0,200.0])", {a, b}));
    dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    dictionary *patcher = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<void **>(&patcher)), KIV_ERR_NONE);
    long count = 0;
    atom *boxes = nullptr;
    ASSERT_EQ(dictionary_getatoms(patcher, gensym("boxes"), &count, &boxes), KIV_ERR_NONE);
    // Stops here on a wrong count, since the loop reads that many entries.
    ASSERT_EQ(count, 2);
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i) {
        auto *entry = static_cast<dictionary *>(atom_getobj(&boxes[i]));
        void *box = nullptr, *saved = nullptr, *valueof = nullptr;
        ASSERT_EQ(dictionary_getdictionary(entry, gensym("box"), &box), KIV_ERR_NONE);
        ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(box), gensym("saved_attribute_attributes"), &saved),
                  KIV_ERR_NONE)
            << i;
        ASSERT_EQ(dictionary_getdictionary(static_cast<dictionary *>(saved), gensym("valueof"), &valueof), KIV_ERR_NONE);
        // Both start as null, so a missing name shows up as "?" in the comparison instead of being
        // dereferenced.
        symbol *longname = nullptr, *shortname = nullptr;
        dictionary_getsym(static_cast<dictionary *>(valueof), gensym("parameter_longname"), &longname);
        dictionary_getsym(static_cast<dictionary *>(valueof), gensym("parameter_shortname"), &shortname);
        names.push_back(std::string(longname ? longname->name : "?") + "/" + (shortname ? shortname->name : "?"));
    }
    // If the second box were given the first one's settings, this would read "Gain/vol" twice. The
    // comparison also fixes the order of the boxes as that of the loaded text.
    EXPECT_EQ(names, (std::vector<std::string>{"Gain/vol", "Pan/pn"}));
    object_free(d);
}

TEST_F(ParameterInspectorTest, TheFreezeScreenIsDrawnInFreezeColor) {
    NEED_DISPLAY();
    jpatcher *p = load(patcher_text(R"("rect":[50.0,60.0,300.0,240.0])", {}));
    t_patcherview *v = view(p);
    object_method(v, gensym("vis"));
    object_method(v, gensym("colors_changed"));
    object_method(v, gensym("devicestate"), reinterpret_cast<void *>(2L), reinterpret_cast<void *>(1L));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    auto *screen = v->canvas->getFreezeScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isVisible());
    // The screen drawn alone over black and over white: colour c at alpha a
    // gives a*c over black and a*c + (1-a)*255 over white.
    for (juce::Colour under : {juce::Colours::black, juce::Colours::white}) {
        juce::Image img(juce::Image::ARGB, screen->getWidth(), screen->getHeight(), true);
        {
            juce::Graphics g(img);
            g.fillAll(under);
            // The false keeps the component's own alpha in force while it paints.
            screen->paintEntireComponent(g, false);
        }
        const juce::Colour px = img.getPixelAt(screen->getWidth() / 2, screen->getHeight() / 2);
        // With a = 100/255, white adds (1-a)*255 = 155 to each channel. Red 79 gives about 31 over
        // black and 186 over white. Both grounds are needed: black alone could not tell a brighter
        // colour at lower alpha from this one. The tolerance of 2 absorbs rounding.
        const double a = 100.0 / 255.0, base = under == juce::Colours::white ? 255.0 : 0.0;
        EXPECT_NEAR(px.getRed(), a * 79 + (1 - a) * base, 2.0);
        EXPECT_NEAR(px.getGreen(), a * 163 + (1 - a) * base, 2.0);
        EXPECT_NEAR(px.getBlue(), a * 252 + (1 - a) * base, 2.0);
    }
    object_free(v);
}

}  // namespace
}  // namespace kiv::test
