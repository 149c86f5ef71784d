// Typing into an object box with the completion popup, and rendering markup.
//
// BM_TypeOneMoreCharacter: a namespace of 5,000 classes; one more character
// typed into the editor, from the key to the popup repainted (two owner
// queries, ranking, the list update and a paint of the popup's window over its
// content), arg 1, against the owner's autocompletion_query for that text
// alone, arg 0. Aim: 2×.
// BM_RenderMarkup: 50 KB of markup parsed into a component's hypertext and laid
// out, arg 1, against appending the same runs to the hypertext directly and
// laying it out, arg 0. Aim: 1.5×. Both need a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browser/completionpopup.h"
#include "graphics/solidfill.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "objects/markup.h"
#include "consoleflood.h"

namespace {

bool gui() {
    if (!std::getenv("DISPLAY")) return false;
    kiv::bench::flood_gui();  // kept to the end of the process
    return true;
}

// ---- the owner of a 5,000-class namespace ----

std::vector<symbol *> &names() {
    static std::vector<symbol *> all = [] {
        std::vector<symbol *> v;
        for (int i = 0; i < 5000; ++i) {
            std::string n;
            n += char('a' + i % 26);
            n += char('a' + (i / 26) % 26);
            n += char('a' + (i / 676) % 26);
            n += std::to_string(i);
            v.push_back(gensym(n.c_str()));
        }
        return v;
    }();
    return all;
}

// As the object box answers: names beginning with the text (mode 0), names
// holding a text of 2 characters or more (mode 1), nothing for mode 2.
void *owner_query(void *, const char *text, long mode, long *count, symbol ***out, symbol ***kinds, hashtab **ranks) {
    *count = 0;
    *ranks = nullptr;
    if (mode == 2) return nullptr;
    const size_t len = std::strlen(text);
    std::vector<symbol *> found;
    for (symbol *s : names()) {
        const bool prefix = std::strncmp(s->name, text, len) == 0;
        if (mode == 0 ? prefix : (!prefix && len > 1 && std::strstr(s->name, text))) found.push_back(s);
    }
    if (found.empty()) return nullptr;
    *out = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    *kinds = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    for (size_t i = 0; i < found.size(); ++i) {
        (*out)[i] = found[i];
        (*kinds)[i] = gensym("object");
    }
    *count = long(found.size());
    return nullptr;
}
void *owner_tokenmode(void *, const char *text, long, long *start) {
    *start = 0;
    return reinterpret_cast<void *>(intptr_t(std::strchr(text, ' ') ? 1 : 0));
}
void *owner_replacenametext(void *, symbol *name, const char *, void *, char **out, long *c1, long *c2) {
    const size_t n = std::strlen(name->name);
    *out = static_cast<char *>(sysmem_newptr(long(n + 1)));
    std::memcpy(*out, name->name, n + 1);
    *c1 = *c2 = long(n);
    return nullptr;
}

void *make_owner() {
    static class_record *c = [] {
        class_record *k = class_new("benchowner", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&owner_query), "autocompletion_query", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&owner_tokenmode), "tokenmode", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&owner_replacenametext), "replacenametext", atomtype_cant, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return object_alloc(c);
}

// Where the time of a key goes, in microseconds a key, reported as counters:
// the editor's insertion, the popup's refresh (its queries among it), the
// window's clear of the repainted area and the popup's paint.
struct Phases {
    using clock = std::chrono::steady_clock;
    double spent[4] = {};
    clock::time_point last;
    void start() { last = clock::now(); }
    void lap(int phase) {
        const clock::time_point now = clock::now();
        spent[phase] += std::chrono::duration<double, std::micro>(now - last).count();
        last = now;
    }
    void report(benchmark::State &state) const {
        const double keys = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        const char *names[] = {"insert_us", "refresh_us", "clear_us", "paint_us"};
        for (int i = 0; i < 4; ++i) state.counters[names[i]] = spent[i] / keys;
    }
};

// What the popup's window is asked to repaint: every repaint of the popup or
// of a component in it reaches the window's component as an invalidation of
// its cached image before it goes on to the window's peer, which gathers the
// areas and paints them together. Recorded here and let through unchanged.
class RepaintRecorder : public juce::CachedComponentImage {
public:
    explicit RepaintRecorder(juce::Component &window) : window_(window) {}
    void paint(juce::Graphics &) override {}  // never asked: only a child's image paints
    bool invalidateAll() override {
        marked_.add(window_.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int> &area) override {
        marked_.add(area.getIntersection(window_.getLocalBounds()));
        return true;
    }
    void releaseResources() override {}
    // The areas marked since the last call, forgotten.
    juce::RectangleList<int> take() {
        juce::RectangleList<int> out;
        out.swapWith(marked_);
        return out;
    }

private:
    juce::Component &window_;
    juce::RectangleList<int> marked_;
};

// One key with the popup open, as timed (kept out of line so a profile can
// tell it from the untimed setting back of the text).
// Paints what the popup's window was asked to repaint since the last paint,
// as its peer does: each area cleared (which the build's Image::clear skips
// for the image the popup names as covered), then the window painted through
// its peer under a clip of those areas. Answers the number of pixels.
int paint_marked(kiv::AutoCompletionComponent &completion, RepaintRecorder &recorder, juce::Image &backing,
                 Phases *phases) {
    const juce::RectangleList<int> marked = recorder.take();
    juce::ComponentPeer *peer = completion.getPeer();
    if (marked.isEmpty() || !peer || !backing.isValid()) return 0;
    if (phases) phases->start();
    for (const juce::Rectangle<int> &r : marked) backing.clear(r);
    if (phases) phases->lap(2);
    {
        const std::unique_ptr<juce::LowLevelGraphicsContext> context =
            completion.getLookAndFeel().createGraphicsContext(backing, {}, marked);
        peer->handlePaint(*context);
    }
    if (phases) phases->lap(3);
    int pixels = 0;
    for (const juce::Rectangle<int> &r : marked) pixels += r.getWidth() * r.getHeight();
    return pixels;
}

// One key with the popup open, as timed (kept out of line so a profile can
// tell it from the untimed setting back of the text).
[[gnu::noinline]] void type_key(juce::TextEditor &editor, kiv::AutoCompletionComponent &completion,
                                RepaintRecorder &recorder, juce::Image &backing, int arg, Phases &phases,
                                double &pixels) {
    phases.start();
    if (arg == 5)
        editor.keyPressed(juce::KeyPress('A', 0, 'a'));
    else
        editor.insertTextAtCaret("a");
    phases.lap(0);
    completion.refreshForText(true);
    phases.lap(1);
    juce::Component *c = completion.content();
    if (c && (arg == 1 || arg == 5)) {
        pixels += paint_marked(completion, recorder, backing, &phases);
    } else if (c && arg == 3) {
        benchmark::DoNotOptimize(c->createComponentSnapshot(c->getLocalBounds()));
    }
}

// Arg 0: the owner's query alone. Arg 1: the key with the popup repainted as
// its window repaints: exactly the areas the key marked for repaint, each
// cleared as the window clears it (the popup names its window's image as one
// it paints whole in opaque colours, and the window then skips the clear; the
// stand-in image here is named through the same call), then painted through
// the window's peer under a clip of those areas. Arg 2: the same without the
// paint. Arg 3: the paint into a fresh snapshot image each time instead (an
// allocation the window does not make). Arg 4: the pixels alone, with no key
// and no query: the clear of the list's area by a window that clears (the
// build's own Image::clear, src/jucepatch/imageclear.cpp) and one fill of it
// in one colour as the list fills its background. Arg 5: arg 1 typed as a
// box's editor takes a key (its own kind of editor, through its key handling),
// the editor holding the keyboard focus as it does while one types, so its
// caret shows on the screen.
// Both sides set the text back to "ab" with the timing paused, so both pay for
// the pause alike; the popup's repaint for that text is painted then too.
void BM_TypeOneMoreCharacter(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    void *owner = make_owner();
    const int arg = int(state.range(0));
    const bool popup = arg != 0;
    juce::Component top;
    // Arg 5 types into the box's own kind of editor, through its key handling.
    const std::unique_ptr<juce::TextEditor> made =
        arg == 5 ? std::make_unique<kiv::CompletingTextEditor>(nullptr) : std::make_unique<juce::TextEditor>();
    juce::TextEditor &editor = *made;
    top.addAndMakeVisible(editor);
    top.setBounds(100, 100, 300, 60);
    editor.setBounds(10, 10, 200, 22);
    top.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    top.setVisible(true);
    if (arg == 5) {
        // As in a patcher: the editor has the keyboard focus and its caret shows.
        for (int i = 0; i < 50 && !editor.hasKeyboardFocus(false); ++i) {
            top.toFront(true);
            editor.grabKeyboardFocus();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        if (!editor.hasKeyboardFocus(false)) {
            state.SkipWithError("the editor takes no keyboard focus");
            top.removeFromDesktop();
            object_free(owner);
            return;
        }
    }
    kiv::AutoCompletionComponent completion(&top, editor, owner, 0);
    // The popup is driven here by the refresh its text-change handler runs, not
    // by the editor's later asynchronous notification.
    editor.removeListener(&completion);
    auto *recorder = new RepaintRecorder(completion);
    completion.setCachedComponentImage(recorder);  // owned by the popup
    juce::Image backing;
    if (arg == 4) {
        editor.setText("aba", false);
        editor.moveCaretToEnd();
        completion.refreshForText(false);
        juce::Component *c = completion.content();
        if (!c || !completion.isOnDesktop()) {
            state.SkipWithError("no popup");
            return;
        }
        backing = juce::Image(juce::Image::ARGB, completion.getWidth(), completion.getHeight(), true);
        const juce::Rectangle<int> area = c->getBoundsInParent();
        for (auto _ : state) {
            backing.clear(area);
            juce::Graphics g(backing);
            g.reduceClipRegion(area);
            kiv::fill_solid_all(g, juce::Colour(0xffe8e8e8));
            benchmark::DoNotOptimize(backing.getPixelAt(area.getX(), area.getY()));
        }
        state.counters["pixels"] = double(area.getWidth() * area.getHeight());
        completion.dismiss();
        top.removeFromDesktop();
        object_free(owner);
        return;
    }
    Phases phases;
    double pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor.setText("ab", false);
        editor.moveCaretToEnd();
        if (popup) completion.refreshForText(false);
        if (completion.isOnDesktop() && backing.getBounds() != completion.getLocalBounds()) {
            backing = juce::Image(juce::Image::ARGB, completion.getWidth(), completion.getHeight(), true);
            if (arg == 1 || arg == 5) completion.coversWindowImage(backing);
            recorder->invalidateAll();
        }
        // The text set back is painted too, untimed, as the window would paint it before the next key.
        if (arg == 1 || arg == 5) paint_marked(completion, *recorder, backing, nullptr);
        recorder->take();
        state.ResumeTiming();
        if (popup) {
            type_key(editor, completion, *recorder, backing, arg, phases, pixels);
        } else {
            long count = 0;
            symbol **found = nullptr, **kinds = nullptr;
            hashtab *ranks = nullptr;
            object_method(owner, gensym("autocompletion_query"), const_cast<char *>("aba"),
                          reinterpret_cast<void *>(intptr_t(0)), &count, &found, &kinds, &ranks);
            benchmark::DoNotOptimize(count);
            if (found) sysmem_freeptr(found);
            if (kinds) sysmem_freeptr(kinds);
        }
    }
    if (popup) phases.report(state);
    if (arg == 1 || arg == 5) state.counters["pixels"] = pixels / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    completion.dismiss();
    top.removeFromDesktop();
    object_free(owner);
}
BENCHMARK(BM_TypeOneMoreCharacter)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_RenderMarkup(benchmark::State &state) {
    if (!gui()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    std::string text;
    for (int i = 0; text.size() < 50 * 1024; ++i)
        text += "plain words here <b>bold</b> <font color=\"ff0000\">red</font> <a href=\"x" + std::to_string(i) +
                "\">link</a><br/>";
    kiv::MarkupComponent component(true, nullptr);
    component.setSize(400, 300);
    const jrgba black{0, 0, 0, 1}, blue{0, 0, 1, 1};
    auto render = [&] {
        kiv::MarkupLayout layout;
        layout.setComponent(&component);
        layout.setInitialFont(gensym("Arial"), 12, black);
        layout.setLinkStyle(false, true, blue);
        layout.initParsing(text.c_str(), nullptr);
        layout.parse();
        component.relayout();
    };
    render();
    const std::vector<kiv::HypertextRun> runs = component.hypertext().runs();
    const bool parse = state.range(0) != 0;
    for (auto _ : state) {
        if (parse) {
            render();
        } else {
            kiv::HypertextView &h = component.hypertext();
            h.clear();
            for (const kiv::HypertextRun &r : runs) {
                if (r.link)
                    h.appendLink(r.text, r.target, r.title, r.font, r.colour);
                else
                    h.appendText(r.text, r.font, r.colour);
            }
            component.relayout();
        }
        benchmark::DoNotOptimize(component.hypertext().runs().size());
    }
    state.counters["runs"] = double(runs.size());
}
BENCHMARK(BM_RenderMarkup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
