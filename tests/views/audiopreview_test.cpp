// The audio owner's preview: a result row's play circle clicked for real
// opens the file in the hidden player and plays it; after 1000 ms of driven
// time the player's position, through the sampler and the display, shows
// half of the 2 s file on the ring; a pause and a second click resume rather
// than reopen; played to its end, the ring and the playing mark clear. The duration slider the owner lays out in the browser window:
// its scale labels, a second layout that only moves it, and a real drag that
// asks the browser again.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/browsermodel.h"
#include "browser/fileowners.h"
#include "browser/playcircle.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/searchpath.h"
#include "dataview/realinput.h"
#include "support/maindouble.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"
#include "views/canvas/boxcomponent.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

// Hears what the preview's player reports (every message it is sent).
std::vector<std::string> g_told;
struct Recorder {
    object_header header;
};
class_record *g_recorder = nullptr;
void *recorder_new(symbol *, long, atom *) { return object_alloc(g_recorder); }
void *recorder_anything(Recorder *, symbol *s, long argc, atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; i++)
        line += " " + (atom_gettype(argv + i) == atomtype_sym ? std::string(atom_getsym(argv + i)->name)
                                                             : std::to_string(atom_getlong(argv + i)));
    g_told.push_back(line);
    return nullptr;
}
void *recorder_int(Recorder *x, long v) {
    atom a;
    atom_setlong(&a, v);
    return recorder_anything(x, S("int"), 1, &a);
}

std::vector<std::string> g_requests;
struct Browser {
    object_header header;
};
void *browser_initquery(Browser *) {
    g_requests.push_back("initquery");
    return nullptr;
}

void *box_of_class(void *patcher, const char *cls) {
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        void *o = jbox_get_object(b);
        if (object_classname(o ? o : b) == S(cls)) return b;
    }
    return nullptr;
}

class AudioPreviewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        fileowners_install();
        bbbang_install();
        if (!g_recorder) {
            g_recorder = class_new("i94recorder", reinterpret_cast<method>(&recorder_new), nullptr,
                                   long(sizeof(Recorder)), nullptr, atomtype_gimme, 0);
            class_addmethod(g_recorder, reinterpret_cast<method>(&recorder_anything), "anything", atomtype_gimme, 0);
            class_addmethod(g_recorder, reinterpret_cast<method>(&recorder_int), "int", atomtype_long, 0);
            class_register(S("box"), g_recorder);
        }
        g_told.clear();
        g_requests.clear();
    }
    // A 2 s mono WAV at 44.1 kHz on the search path.
    void write_tone(const char *name) {
        lib = folder.add_folder("sounds");
        juce::File f(folder.file(lib, name));
        std::unique_ptr<juce::OutputStream> out = f.createOutputStream();
        ASSERT_NE(out, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        out.release();
        juce::AudioBuffer<float> buffer(1, 88200);
        for (int i = 0; i < buffer.getNumSamples(); i++) buffer.setSample(0, i, 0.25f * std::sin(i * 0.05f));
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
        writer.reset();
        path_addpath(lib, 0, 0);
    }
    void TearDown() override {
        desk.reset();
        if (lib) path_removepath(lib);
        ViewTest::TearDown();
    }
    static void settle() {
        for (int i = 0; i < 3; i++) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            sched_runqueue();
        }
    }
    void click(juce::Component &c) {
        Input input(c);
        input.press(c, {11, 11}, juce::ModifierKeys::leftButtonModifier);
        input.release(c, {11, 11});
        settle();
    }
    TempFolder folder;
    short lib = 0;
    std::unique_ptr<OnDesktop> desk;
};

TEST_F(AudioPreviewTest, APlayCirclePlaysPausesResumesAndEndsWithItsFile) {
    NEED_DISPLAY();
    write_tone("i94tone.wav");
    void *owner = categoryowner_find(S("browser_audio"), S("i94preview"));
    ASSERT_NE(owner, nullptr);
    juce::Component *made = nullptr;
    object_method(owner, S("createpreviewcomponent"), nullptr, &made);
    std::unique_ptr<juce::Component> holder(made);
    auto *circle = dynamic_cast<PlayCircleComponent *>(made);
    ASSERT_NE(circle, nullptr);
    circle->setComponentID("i94tone.wav");
    desk = std::make_unique<OnDesktop>(*circle, juce::Rectangle<int>(300, 300, 22, 22));
    settle();

    // The hidden preview patcher: its player's messages reach a recorder.
    void *preview = audio_categoryowner_preview(owner);
    ASSERT_NE(preview, nullptr);
    void *player = box_of_class(preview, "sfplay~");
    ASSERT_NE(player, nullptr);
    void *rec = newobject_sprintf(preview, "@kivclass newobj @patching_rect 0 100 100 15 @text i94recorder");
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(jpatcher_connectboxes(preview, static_cast<jbox *>(player), 0, static_cast<jbox *>(rec), 0), nullptr);
    void *posbox = box_of_class(preview, "flonum");
    void *end = box_of_class(preview, "bbbang");
    ASSERT_NE(posbox, nullptr);
    ASSERT_NE(end, nullptr);

    auto player_playing = [&] {
        long state = 0;
        double position = 0;
        object_method(jbox_get_object(player) ? jbox_get_object(player) : player, S("getplaystate"), &state,
                      &position, nullptr);
        return state != 0;
    };
    DrivenQueues queues;  // the player's clock, driven by hand
    click(*circle);
    EXPECT_EQ(g_told, (std::vector<std::string>{"open i94tone.wav"}));
    EXPECT_TRUE(player_playing()) << "then told to play (int 1)";
    EXPECT_TRUE(circle->playing());
    // 1000 ms into the 2 s file: the position reaches the owner through the
    // sampler and the display, and the ring shows half.
    queues.advance(1000);
    settle();
    EXPECT_DOUBLE_EQ(circle->progress(), 0.5);
    // Pause, then play again: the player resumes, the file is not opened again.
    g_told.clear();
    click(*circle);
    EXPECT_FALSE(circle->playing());
    EXPECT_FALSE(player_playing());
    click(*circle);
    EXPECT_EQ(g_told, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_TRUE(player_playing());
    // Played to its end: the end bang clears the ring and the mark.
    queues.advance(1100);
    settle();
    EXPECT_EQ(circle->progress(), 0);
    EXPECT_FALSE(circle->playing());
    object_method(owner, S("close"));
    desk.reset();
}

TEST_F(AudioPreviewTest, TheDurationSliderItsScaleAndADragThatAsksAgain) {
    NEED_DISPLAY();
    ASSERT_EQ(load_shipped_interface(), 0);  // the labels' theme colour
    static class_record *bc = nullptr;
    if (!bc) {
        bc = class_new("i94browserdouble", nullptr, nullptr, long(sizeof(Browser)), nullptr, 0);
        class_addmethod(bc, reinterpret_cast<method>(&browser_initquery), "initquery", atomtype_cant, 0);
    }
    void *browser = object_alloc(bc);
    jpatcher *p = load(patcher_text(R"("rect":[60.0,60.0,300.0,360.0])", {}));
    t_patcherview *v = view(p);
    object_method(v, S("vis"));
    object_attr_setlong(v, S("locked"), 1);
    settle();
    void *owner = categoryowner_find(S("browser_audio"), S("i94slider"));
    ASSERT_NE(owner, nullptr);
    audio_categoryowner_setrange(owner, 25, 75);
    rect r{5, 40, 115, 254};
    object_method(owner, S("filtertab_layout"), browser, p, v, &r);
    settle();
    void *slider = box_of_class(p, "rslider");
    ASSERT_NE(slider, nullptr);
    std::vector<double> sr(4, 0);
    object_attr_getdouble_array(slider, S("patching_rect"), 4, sr.data());
    EXPECT_EQ(sr, (std::vector<double>{5, 40, 30, 254}));
    const std::string read = ocr(snapshot(*v->canvas->getTopLevelComponent()));
    for (const char *label : {"600 samples", "275 ms", "1.1 seconds", "3.5 seconds", "16 seconds"})
        EXPECT_TRUE(ocr_contains(read, label)) << label << " not in: " << read;
    // A second layout only moves the slider.
    rect moved{5, 50, 115, 200};
    object_method(owner, S("filtertab_layout"), browser, p, v, &moved);
    object_attr_getdouble_array(slider, S("patching_rect"), 4, sr.data());
    EXPECT_EQ(sr, (std::vector<double>{5, 50, 30, 200}));
    int comments = 0;
    for (void *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (jbox_get_kivclass(b) == S("comment")) comments++;
    EXPECT_EQ(comments, 5);
    // A real press near the top end of the slider moves the upper value up.
    views::BoxComponent *sc = v->canvas->findBoxComponent(slider);
    ASSERT_NE(sc, nullptr);
    Input input(*sc->getTopLevelComponent());
    const int margin = (sc->getWidth() - 30) / 2;  // the box component's frame around the slider
    const juce::Point<int> top{margin + 15, margin + 2};
    input.press(*sc, top, juce::ModifierKeys::leftButtonModifier);
    input.release(*sc, top);
    settle();
    EXPECT_EQ(g_requests, std::vector<std::string>{"initquery"});
    dictionary *range = nullptr;
    object_method(owner, S("ouc_dictionary"), nullptr, nullptr, &range);
    ASSERT_NE(range, nullptr);
    double minduration = -1;
    dictionary_getfloat(range, S("minduration"), &minduration);
    EXPECT_LT(minduration, audio_duration_at(127 - 75)) << "shorter files come in";
    object_free(range);
    object_method(owner, S("close"));
    settle();
    EXPECT_EQ(box_of_class(p, "rslider"), nullptr);
    object_free(browser);
}

}  // namespace
}  // namespace kiv::test
