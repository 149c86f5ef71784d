// Text layouts: a text laid out once with a font inside a box (wrapped,
// one line, cut with an ellipsis, justified), then measured, queried glyph by
// glyph, turned into a path or drawn any number of times.
#include "graphics/graphics.h"

#include <cmath>
#include "os/utf8string.h"

namespace {

// Null text gives an empty string, so jtextlayout_set takes a null text as a layout without
// glyphs.
juce::String utf8(const char *text) { return text ? kiv::utf8_string(text) : juce::String(); }

float rounded(double v) { return (float)jgraphics_round_value(v); }

}  // namespace

KIV_API jtextlayout *jtextlayout_create(void) { return new jtextlayout; }

KIV_API jtextlayout *jtextlayout_withbgcolor(jgraphics *, const jrgba *) { return jtextlayout_create(); }

KIV_API void jtextlayout_destroy(jtextlayout *layout) { delete layout; }

// Replaces the earlier glyphs. The text is laid out first, then moved as a block inside the box
// where the justification asks for that. A zero width or height leaves the layout empty.
KIV_API void jtextlayout_set(jtextlayout *layout, const char *text, jfont *font, double x, double y, double width,
                             double height, long justification, long flags) {
    if (!layout) return;
    layout->glyphs.clear();
    if (width == 0 || height == 0) return;
    const juce::Font f = font ? font->font : juce::Font();
    // The low seven bits are juce::Justification flags. Of these, 16 is bottom, 32 vertically
    // centred and 64 horizontally justified; they need the finished text's bounds, hence a second
    // pass over the glyphs.
    const int j = (int)(justification & 127);
    const bool box_pass = (j & (16 | 32 | 64)) != 0;
    // With a box pass the first baseline doesn't matter, as justifyGlyphs moves the text
    // vertically afterwards. Otherwise the text hangs from the top: with y 10 and an ascent of 12
    // the baseline is 22.
    const double baseline = box_pass ? 0.0 : f.getAscent() + y;
    const float rx = rounded(x), ry = rounded(y), rb = rounded(baseline);
    const float w = (float)width, h = (float)height;
    bool justify = box_pass;
    // Bit 1 asks for one line cut at the width, bit 2 for an ellipsis at the cut. That call
    // ignores horizontal justification, so a value above 1 (more than plain left) needs the second
    // pass here, while addJustifiedText places wrapped lines horizontally itself.
    if (flags & 1) {
        layout->glyphs.addCurtailedLineOfText(f, utf8(text), rx, rb, w, (flags & 2) != 0);
        justify = j > 1;
    } else {
        layout->glyphs.addJustifiedText(f, utf8(text), rx, rb, w, juce::Justification(j), 0.0f);
    }
    if (justify)
        layout->glyphs.justifyGlyphs(0, layout->glyphs.getNumGlyphs(), rx, ry, w, h, juce::Justification(j));
    jfont_fill_missing(layout->glyphs, f);
}

KIV_API void jtextlayout_settext(jtextlayout *layout, const char *text, jfont *font) {
    if (!layout) return;
    layout->glyphs.clear();
    jfont_layout_line(layout->glyphs, font ? font->font : juce::Font(), text, 0.0f, 0.0f);
}

KIV_API void jtextlayout_settextcolor(jtextlayout *layout, const jrgba *colour) {
    if (layout && colour) layout->colour = *colour;
}

KIV_API void jtextlayout_measuretext(jtextlayout *layout, long startindex, long numchars, long includewhitespace,
                                     double *width, double *height, long *numlines) {
    if (!layout) return;
    const int count = layout->glyphs.getNumGlyphs();
    // The range is cut to the glyphs there are: with 10 glyphs, a start of 8 and 5 characters, 2
    // are measured. A negative number means up to the end.
    const int start = (int)std::clamp<long>(startindex, 0, count);
    const int num = numchars < 0 ? -1 : (int)std::min<long>(numchars, count - start);
    const juce::Rectangle<float> box = layout->glyphs.getBoundingBox(start, num, includewhitespace != 0);
    if (width) *width = box.getWidth();
    if (height) *height = box.getHeight();
    // Lines are counted over the whole layout, not the measured range, by counting changes of
    // baseline from one glyph to the next. An empty layout has 0 lines.
    if (numlines) {
        long lines = 0;
        float last = -100000000.0f;
        for (const auto &glyph : layout->glyphs)
            if (glyph.getBaselineY() != last) {
                ++lines;
                last = glyph.getBaselineY();
            }
        *numlines = lines;
    }
}

KIV_API long jtextlayout_getnumchars(jtextlayout *layout) { return layout ? layout->glyphs.getNumGlyphs() : 0; }

KIV_API kiv_err jtextlayout_getchar(jtextlayout *layout, long index, long *character) {
    if (!layout || !character || index < 0 || index >= layout->glyphs.getNumGlyphs()) return -1;
    *character = (long)layout->glyphs.getGlyph((int)index).getCharacter();
    return 0;
}

KIV_API kiv_err jtextlayout_getcharbox(jtextlayout *layout, long index, rect *box) {
    if (!layout || !box || index < 0 || index >= layout->glyphs.getNumGlyphs()) return -1;
    const juce::Rectangle<float> b = layout->glyphs.getGlyph((int)index).getBounds();
    *box = {b.getX(), b.getY(), b.getWidth(), b.getHeight()};
    return 0;
}

// A null layout still gives a new, empty path.
KIV_API jgraphics_path *jtextlayout_createpath(jtextlayout *layout) {
    auto *path = new jgraphics_path;
    if (layout) layout->glyphs.createPath(path->path);
    return path;
}

KIV_API void jtextlayout_draw(jtextlayout *layout, jgraphics *g) {
    if (!layout || !g) return;
    // Save and restore enclose the change of source colour, so the restore must run even when
    // there is no target to draw on.
    jgraphics_save(g);
    jgraphics_set_source_jrgba(g, &layout->colour);
    if (juce::Graphics *target = jgraphics_target(g)) {
        jgraphics_apply_source(g, *target, 1.0);
        layout->glyphs.draw(*target, jgraphics_drawing_transform(g));
    }
    jgraphics_restore(g);
}
