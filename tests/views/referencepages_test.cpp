// Reference pages in the Reference tab: with one box of a plain patcher
// selected, the tab shows the reference page of its class found on the
// search path (its arguments, inlets, outlets, messages and attributes, read
// by OCR) over the whole height below the headline; a class without a page
// keeps the one-line description.
#include <string>
#include <vector>

#include "editor/refbarwindow.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/searchpath.h"
#include "support/tempfolder.h"
#include "support/ui/drawntext.h"
#include "support/ui/shippedinterface.h"
#include "viewfixture.h"
#include "views/frame.h"
#include "views/patcherview.h"

namespace kiv::test {
namespace {

symbol *S(const char *s) { return gensym(s); }

void settle() {
    for (int i = 0; i < 3; i++) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        sched_runqueue();
    }
}

class ReferencePagesTest : public ViewTest {
protected:
    // The Reference tab of a plain patcher's window with its one box selected,
    // as read by OCR right of the canvas.
    std::string reference_of_selected_box() {
        editor::refbarwindow_classslot();
        if (load_shipped_interface() != 0) return "(no interface)";
        void *app = app_object_for_test();
        if (!app) return "(no application object)";
        jpatcher *p = load(patcher_text(R"("rect":[40.0,40.0,700.0,640.0])", {vbox_json("a", 40, 40)}));
        t_patcherview *v = view(p);
        object_method(v, S("vis"));
        settle();
        atom rv;
        object_method_typed(v, S("showreference"), 0, nullptr, &rv);
        settle();
        if (!v->frame) return "(no frame)";
        v->frame->finishAnimation();
        void *holder = nullptr;
        object_method(v, S("getholder"), &holder);
        atom at;
        atom_setobj(&at, holder);
        object_attr_setvalueof(app, S("activewindow"), 1, &at);
        atom one;
        atom_setobj(&one, box(p, "a"));
        object_attr_setvalueof(v, S("selectedboxes"), 1, &one);
        settle();
        juce::Component *top = canvas(v)->getTopLevelComponent();
        const juce::Image shot = snapshot(*top);
        const int left = top->getLocalArea(canvas(v), canvas(v)->getLocalBounds()).getRight();
        return ocr(shot.getClippedImage({left, 0, shot.getWidth() - left, shot.getHeight()}), 3);
    }
};

TEST_F(ReferencePagesTest, TheSelectedBoxsPageShowsItsMessagesAndAttributes) {
    NEED_DISPLAY();
    TempFolder folder;
    short docs = folder.add_folder("docs");
    // A page with texts the mark-up would otherwise read as tags.
    folder.write(docs, "vbox.kivref", R"({"name": "vbox", "digest": "Counts what <arrives> & passes it on.",
        "arguments": "start value",
        "inlets": ["numbers to count"], "outlets": ["the count", "a bang at the end"],
        "messages": [{"name": "reset", "text": "starts again from zero"},
                     {"name": "step", "args": "number", "text": "sets the increment"}],
        "attributes": [{"name": "limit", "type": "int", "text": "where counting wraps"}]})");
    path_addpath(docs, 0, 0);
    const std::string read = reference_of_selected_box();
    path_removepath(docs);
    for (const char *wanted : {"vbox", "<arrives>", "Arguments", "start value", "Inlets", "numbers to count", "Outlets",
                               "a bang at the end", "Messages", "reset", "starts again from zero", "step",
                               "sets the increment", "Attributes", "limit", "where counting wraps", "help patcher"})
        EXPECT_TRUE(ocr_contains(read, wanted)) << wanted << " not in: " << read;
}

TEST_F(ReferencePagesTest, AClassWithoutAPageKeepsItsDescription) {
    NEED_DISPLAY();
    const std::string read = reference_of_selected_box();
    EXPECT_TRUE(ocr_contains(read, "vbox")) << read;
    EXPECT_TRUE(ocr_contains(read, "help patcher")) << read;
    EXPECT_FALSE(ocr_contains(read, "Messages")) << read;
}

}  // namespace
}  // namespace kiv::test
