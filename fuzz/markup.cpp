// Markup text as a `markup` box takes it: the input up to its first zero byte
// is the format of an element the box's `define_element` made (a link whose
// target the format gives), the rest the markup text. The text is parsed into
// a component with that element and a styled one defined, laid out and drawn.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kiv/kiv.h"
#include "objects/markup.h"
#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kiv::fuzz::start();
    if (size > 64 * 1024) return 0;
    const std::string all = kiv::fuzz::text_of(data, size);
    const size_t split = all.find('\0');
    const std::string format = split == std::string::npos ? std::string("%s") : all.substr(0, split);
    const std::string text = split == std::string::npos ? all : all.substr(split + 1);

    kiv::MarkupDefinitions defs;
    kiv::MarkupDefinition ref;
    ref.name = "ref";
    ref.format = format;
    ref.islink = true;
    defs["ref"] = ref;
    kiv::MarkupDefinition em;
    em.name = "em";
    em.italic = true;
    em.hascolour = true;
    em.colour = jrgba{1, 0, 0, 1};
    defs["em"] = em;

    kiv::MarkupComponent component(false, nullptr);
    component.setSize(300, 200);
    kiv::MarkupLayout layout;
    layout.setComponent(&component);
    layout.setInitialFont(gensym("Arial"), 12, jrgba{0, 0, 0, 1});
    layout.setLinkStyle(false, true, jrgba{0, 0, 1, 1});
    layout.initParsing(text.c_str(), &defs);
    layout.parse();
    component.relayout();
    component.hypertext().plainText().toStdString();
    juce::Image image(juce::Image::ARGB, 300, 200, true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    kiv::fuzz::drop_posts();
    return 0;
}
