// The boxes that stand in for classes normally supplied by plug-in libraries,
// in real locked patcher views: what they paint (OCR and sampled pixels), the
// messages the runtime's own panels send them, and real clicks.
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/jrgba.h"
#include "kiv/registration.h"
#include "support/atoms.h"
#include "support/ui/drawntext.h"
#include "viewfixture.h"

namespace kiv::test {
namespace {

// Notifications heard by an object attached to a box.
std::vector<std::string> g_heard;

struct Hearer {
    object_header header;
};
void *hearer_notify(Hearer *, symbol *, symbol *msg, void *, void *) {
    g_heard.push_back(msg->name);
    return nullptr;
}

class OutsideBoxTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        static class_record *hearer = nullptr;
        if (!hearer) {
            hearer = class_new("outsidehearer", nullptr, nullptr, long(sizeof(Hearer)), nullptr, 0);
            class_addmethod(hearer, reinterpret_cast<method>(&hearer_notify), "notify", atomtype_cant, 0);
            class_register(gensym("nobox"), hearer);
        }
        g_heard.clear();
    }
    // A locked view showing the given boxes (each a JSON box body with an "id").
    void show(const std::vector<std::string> &boxes) {
        std::vector<std::string> wrapped;
        for (const std::string &b : boxes) wrapped.push_back(R"({"box":{)" + b + "}}");
        p = load(patcher_text(R"("rect":[50.0,60.0,500.0,300.0])", wrapped));
        v = view(p);
        object_method(v, gensym("vis"));
        object_attr_setlong(v, gensym("locked"), 1);
    }
    void *object(const char *id) { return jbox_get_object(box(p, id)); }
    views::BoxComponent *component(const char *id) { return v->canvas->findBoxComponent(box(p, id)); }
    void listen(const char *id) {
        void *h = object_alloc(class_findbyname(gensym("nobox"), gensym("outsidehearer")));
        object_attach_byptr_register(h, object(id), gensym("box"));
        hearers.push_back({h, object(id)});
    }
    std::string drawn(const char *id) {
        views::BoxComponent *bc = component(id);
        if (!bc) return {};
        bc->repaint();
        return ocr(snapshot(*bc, 2.0f));
    }
    std::string text(const char *id) {
        symbol *s = object_attr_getsym(object(id), gensym("text"));
        return s ? s->name : "";
    }
    void TearDown() override {
        for (auto &[h, o] : hearers) {
            object_detach_byptr(h, o);
            object_free(h);
        }
        if (v) object_free(v);
        ViewTest::TearDown();
    }
    jpatcher *p = nullptr;
    t_patcherview *v = nullptr;
    std::vector<std::pair<void *, void *>> hearers;
};

TEST_F(OutsideBoxTest, CommentPaintsItsTextAndTakesSetAndTruncation) {
    NEED_DISPLAY();
    show({R"("kivclass":"comment","id":"c","patching_rect":[20,20,300,24],"fontsize":14,"text":"Hello there")",
          R"("kivclass":"comment","id":"t","patching_rect":[20,60,300,24],"fontsize":14)"});
    ASSERT_NE(object("c"), nullptr);
    EXPECT_TRUE(ocr_contains(drawn("c"), "Hello there"));
    std::vector<atom> words{S("Class"), S("is"), S("print")};
    object_method_typed(object("c"), gensym("set"), long(words.size()), words.data(), nullptr);
    EXPECT_EQ(text("c"), "Class is print");
    EXPECT_TRUE(ocr_contains(drawn("c"), "Class is print"));

    // Truncation keeps the suffix; a text that fits is left whole.
    const std::string suffix = "  \xE2\x96\xBE";
    std::vector<atom> longer{S("A rather long label that cannot fit"), F(140), S(suffix.c_str())};
    object_method_typed(object("t"), gensym("setwithtruncation"), 3, longer.data(), nullptr);
    const std::string cut = text("t");
    EXPECT_LT(cut.size(), std::string("A rather long label that cannot fit").size() + suffix.size());
    EXPECT_EQ(cut.substr(cut.size() - suffix.size()), suffix);
    EXPECT_EQ(cut.rfind("A rather", 0), 0u);
    std::vector<atom> shorter{S("Any"), F(200), S(suffix.c_str())};
    object_method_typed(object("t"), gensym("setwithtruncation"), 3, shorter.data(), nullptr);
    EXPECT_EQ(text("t"), "Any" + suffix);
    // Too few arguments change nothing.
    object_method_typed(object("t"), gensym("setwithtruncation"), 1, shorter.data(), nullptr);
    EXPECT_EQ(text("t"), "Any" + suffix);
}

TEST_F(OutsideBoxTest, CommentTextColourMessageRepaints) {
    NEED_DISPLAY();
    show({R"("kivclass":"comment","id":"c","patching_rect":[20,20,200,40],"fontsize":30,"text":"MMMM",)"
          R"("bgcolor":[1,1,1,1],"textcolor":[0,0,0,1])"});
    std::vector<atom> red{F(1), F(0), F(0), F(1)};
    object_method_typed(object("c"), gensym("textcolor"), 4, red.data(), nullptr);
    jrgba now{};
    object_attr_getjrgba(object("c"), gensym("textcolor"), &now);
    EXPECT_EQ(now.red, 1.0);
    EXPECT_EQ(now.green, 0.0);
    views::BoxComponent *bc = component("c");
    ASSERT_NE(bc, nullptr);
    bc->repaint();
    juce::Image img = snapshot(*bc);
    int reds = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x) {
            juce::Colour c = img.getPixelAt(x, y);
            reds += c.getRed() > 200 && c.getGreen() < 80 && c.getBlue() < 80;
        }
    EXPECT_GT(reds, 20);
}

}  // namespace
}  // namespace kiv::test
