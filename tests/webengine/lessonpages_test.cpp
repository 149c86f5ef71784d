// A web-page lesson's steps in its lesson window: a page of the lesson's own
// folder talks to the program through its web box; a step page from the
// network (an HTTP server on 127.0.0.1) is shown without any channel: no
// window.KivAPI, no kiv object, no kivmessage: addresses, nothing out of
// the box. The pages' colours are sampled from the drawn page.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>

#include "files/path_internal.h"
#include "kernel/kernel.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessonwindow.h"
#include "support/support.h"
#include "support/tempfolder.h"
#include "views/viewfixture.h"
#include "webengine/webtest.h"
#include "webview/cefcomponent.h"
#include "webview/jweb.h"
#include "webview/kivcefclient.h"

namespace kiv::test {
namespace {

using namespace kiv::lessons;

symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> g_heard;
struct Sink {
    object_header header;
};
void *sink_anything(Sink *, symbol *s, long argc, atom *argv) {
    std::string text = s->name;
    for (long i = 0; i < argc; ++i) {
        if (argv[i].tag == atomtype_sym) text += std::string(" ") + argv[i].value.s->name;
        else if (argv[i].tag == atomtype_long) text += " " + std::to_string(argv[i].value.l);
    }
    g_heard.push_back(text);
    return nullptr;
}

class LessonPagesTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        NEED_DISPLAY();
        shared_engine();
        files_init();  // pages are found by name
        jweb_classinit();
        lessonwindow_registerclasses();
        static class_record *sink = [] {
            class_record *c = class_new("lessonpages_sink", nullptr, nullptr, long(sizeof(Sink)), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(&sink_anything), "anything", atomtype_gimme, 0);
            class_addmethod(c, reinterpret_cast<method>(&sink_anything), "list", atomtype_gimme, 0);
            class_register(S("nobox"), c);
            return c;
        }();
        listener = object_alloc(sink);
        g_heard.clear();
        paths = std::make_unique<TempFolder>();
    }
    void TearDown() override {
        if (window && object_is_valid(window)) object_free(window);
        if (lesson && object_is_valid(lesson)) object_free(lesson);
        if (listener) object_free(listener);
        ViewTest::TearDown();
        paths.reset();
    }
    bool heard(const std::string &line) {
        return std::find(g_heard.begin(), g_heard.end(), line) != g_heard.end();
    }
    // The colour at the middle of the drawn page.
    juce::Colour middle(CefComponent *c) {
        if (!c || !c->view()) return {};
        juce::Image drawn = c->view()->createComponentSnapshot(c->view()->getLocalBounds());
        return drawn.getPixelAt(drawn.getWidth() / 2, drawn.getHeight() / 2);
    }
    std::unique_ptr<TempFolder> paths;
    t_lesson *lesson = nullptr;
    void *window = nullptr;
    void *listener = nullptr;
};

// A page that reports which of the program's objects it sees and tries a
// message address; blue when it sees none of them, red when it does.
std::string probe_page(const char *name) {
    return std::string("<html><head><title>") + name +
           "</title></head><body style='margin:0;height:100vh;background:rgb(0,0,255)'><script>"
           "var seen = (typeof window.KivAPI) + ' ' + (typeof window.kiv);"
           "if (window.KivAPI || window.kiv) document.body.style.background = 'rgb(255,0,0)';"
           "if (window.KivAPI) window.KivAPI.outlet('" + name + "', typeof window.kiv);"
           "var f = document.createElement('iframe'); f.src = 'kivmessage:leak/" + name + "'; document.body.appendChild(f);"
           "document.title = '" + name + " ' + seen;"
           "</script></body></html>";
}

TEST_F(LessonPagesTest, StepPagesFromTheWebShowWithoutChannelsAndLocalOnesWithThem) {
    HttpServer &server = shared_engine().proxy;
    server.page("/remote.html", probe_page("remote"));
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.port()) + "/remote.html";
    short lessons = paths->add_folder("lessons");
    const std::string pages = paths->folder(lessons) + "/pages";
    std::filesystem::create_directories(pages);
    write_file(pages + "/intro.html", probe_page("intro"));
    write_file(pages + "/local.html", probe_page("local"));
    paths->write(lessons, "web.kivlesson",
                 R"({"metadata": {"title": "Web"}, "files": {"start_patcher": "none.kivpat", "html": "pages",
                     "htmlintro": "intro.html"},
                     "steps": [{"description": "one", "comment": "c", "name": ")" + remote + R"("},
                               {"description": "two", "comment": "c", "name": "local.html"}]})");
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("web.kivlesson", lessons, &d), KIV_ERR_NONE);
    lesson = lesson_new("web.kivlesson", lessons, 0, d);
    window = lessonwindow_new(lesson, nullptr);
    ASSERT_TRUE(window);
    void *web = jbox_get_object(lessonwindow_box(window, "medium"));
    ASSERT_EQ(object_classname(web), S("jweb"));
    outlet_add(outlet_nth(web, 0), listener);
    void *view = lessonwindow_view(window);
    double r[4] = {0, 0, 400, 600};
    object_attr_setdouble_array(view, S("rect"), 4, r);
    juce::Component *c = nullptr;
    object_method(view, S("getcontainedcomponent"), web, &c);
    auto *component = dynamic_cast<CefComponent *>(c);
    ASSERT_TRUE(component);

    // The introduction, a page of the lesson: it reaches its box.
    ASSERT_NE(lesson->htmlpath, 0);
    ASSERT_NE(std::string(object_attr_getsym(web, S("url"))->name).find("intro.html"), std::string::npos)
        << object_attr_getsym(web, S("url"))->name;
    ASSERT_TRUE(run_until([&] { return heard("title intro object object"); })) << ::testing::PrintToString(g_heard);
    EXPECT_EQ(object_attr_getlong(web, S("sandboxed")), 0);
    EXPECT_TRUE(run_until([&] { return heard("list intro object"); }));
    EXPECT_TRUE(run_until([&] { return heard("kivmessage leak intro"); }));

    // The first step, from the web: no channel of any kind.
    g_heard.clear();
    object_notify(jbox_get_object(lessonwindow_box(window, "next")), S("mouseup"), nullptr);
    ASSERT_TRUE(run_until([&] { return heard("title remote undefined undefined"); }));
    EXPECT_EQ(object_attr_getlong(web, S("sandboxed")), 1);
    KivCefClient *client = jweb_client(web);
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->channels());
    EXPECT_TRUE(run_until([&] { return middle(component) == juce::Colour(0, 0, 255); }));
    run_until([] { return false; }, 500);  // time for anything the page could send
    for (const std::string &line : g_heard) {  // only the box's own load events
        EXPECT_NE(line.rfind("list", 0), 0u) << line;
        EXPECT_NE(line.rfind("kivmessage", 0), 0u) << line;
    }
    // The box's messages do not reach the page.
    atom one;
    atom_setlong(&one, 1);
    object_method_typed(web, S("hello"), 1, &one, nullptr);

    // The second step, a page of the lesson again: its channels are back.
    g_heard.clear();
    object_notify(jbox_get_object(lessonwindow_box(window, "next")), S("mouseup"), nullptr);
    ASSERT_TRUE(run_until([&] { return heard("title local object object"); }));
    EXPECT_EQ(object_attr_getlong(web, S("sandboxed")), 0);
    EXPECT_TRUE(client->channels());
    EXPECT_TRUE(run_until([&] { return heard("list local object"); }));
    EXPECT_TRUE(run_until([&] { return middle(component) == juce::Colour(255, 0, 0); }));
    outlet_rm(outlet_nth(web, 0), listener);
}

// Names that hold characters with a meaning in URLs: each page of the lesson
// is still the file of that name.
TEST(LessonFileUrl, EscapesEveryByteThatCouldEndOrChangeTheName) {
    const struct {
        const char *name;
        const char *url;
    } cases[] = {
        {"/a/b c.html", "file:///a/b%20c.html"},
        {"/les #1/step ?2.html", "file:///les%20%231/step%20%3F2.html"},
        {"/100%/p+q&r=s;t.html", "file:///100%25/p%2Bq%26r%3Ds%3Bt.html"},
        {"/caf\xc3\xa9/x-y_z.~.html", "file:///caf%C3%A9/x-y_z.~.html"},
        {"C:/pages/a.html", "file:///C%3A/pages/a.html"},
    };
    for (const auto &c : cases) EXPECT_EQ(lesson_file_url(c.name), c.url) << c.name;
}

TEST_F(LessonPagesTest, PagesInFoldersNamedWithHashQuestionAndPercentShow) {
    short lessons = paths->add_folder("lessons");
    const std::string folder = "pages #1 ?a=b %41";
    const std::string pages = paths->folder(lessons) + "/" + folder;
    std::filesystem::create_directories(pages);
    write_file(pages + "/intro #0.html", probe_page("intro"));
    write_file(pages + "/step ?1 %2541.html", probe_page("step"));
    paths->write(lessons, "odd.kivlesson",
                 R"({"metadata": {"title": "Odd"}, "files": {"start_patcher": "none.kivpat", "html": ")" + folder +
                     R"(", "htmlintro": "intro #0.html"},
                     "steps": [{"description": "one", "comment": "c", "name": "step ?1 %2541.html"}]})");
    dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("odd.kivlesson", lessons, &d), KIV_ERR_NONE);
    lesson = lesson_new("odd.kivlesson", lessons, 0, d);
    window = lessonwindow_new(lesson, nullptr);
    ASSERT_TRUE(window);
    void *web = jbox_get_object(lessonwindow_box(window, "medium"));
    outlet_add(outlet_nth(web, 0), listener);
    void *view = lessonwindow_view(window);
    double r[4] = {0, 0, 400, 600};
    object_attr_setdouble_array(view, S("rect"), 4, r);
    EXPECT_TRUE(run_until([&] { return heard("title intro object object"); })) << ::testing::PrintToString(g_heard);
    g_heard.clear();
    object_notify(jbox_get_object(lessonwindow_box(window, "next")), S("mouseup"), nullptr);
    EXPECT_TRUE(run_until([&] { return heard("title step object object"); })) << ::testing::PrintToString(g_heard);
    outlet_rm(outlet_nth(web, 0), listener);
}

}  // namespace
}  // namespace kiv::test
