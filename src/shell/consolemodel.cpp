// The console window's event list model: which posts are shown, how wide their
// names and texts are, how many lines each needs at the current width, their
// colours (asked of the owner) and ages, and the owner messages for clicks,
// double clicks, hovering, selection and dropped files.
#include "shell/consolemodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/content.h"
#include "graphics/graphics.h"
#include "kernel/scheduler.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "patcher/loading.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

// Holds three parallel vectors, rows_, layouts_ and lineCounts_, with one entry for each post that
// passes the filters. Posts go through accepts() into appendRow(), which measures widths and then
// counts lines. A new wrap width or age setting recounts lines from the stored layouts, while a
// new font measures them again first. The first row affected is reported through changedFrom(),
// and the list collects it with takeFirstChangedRow(). Row colours and user actions go to the
// owner as messages; without an owner, default colours stand and no message is sent.
symbol *S(const char *s) { return gensym(s); }

jrgba rgba(double r, double g, double b, double a) { return jrgba{r, g, b, a}; }

juce::String utf8(const char *s) { return kiv::utf8_string(s); }

// One pixel in the fixed-point character widths.
constexpr double kFixedOne = 65536.0;

// Counts the breaks, not the lines, so callers add 1: "a\nb" gives 1. A null text counts as empty.
long count_line_ends(const char *text) {
    long n = 0;
    for (const char *p = text ? text : ""; *p; p++) n += *p == '\n';
    return n;
}

// A text laid out left-justified at a maximum line width with font-height pitch.
juce::Rectangle<float> layout_bounds(const juce::Font &font, const juce::String &text, float x, float y,
                                     float maxWidth) {
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(font, text, x, y, maxWidth, juce::Justification::left, 0);
    // -1 takes in the glyphs up to the last, and true lets white space count towards the box.
    return glyphs.getBoundingBox(0, -1, true);
}

bool font_has_fixed_pitch(const juce::Font &font) {
    // The UI library does not report pitch: equal widths of narrow and wide
    // letters stand for it.
    const float i = font.getStringWidthFloat("i"), m = font.getStringWidthFloat("m");
    // The first test turns down a font that measures nothing, whose equal zero widths would
    // otherwise pass for fixed pitch.
    return i > 0 && std::abs(i - m) < 0.01f && std::abs(font.getStringWidthFloat("W") - m) < 0.01f;
}

}  // namespace

// ---- the palette ---------------------------------------------------------------------------------

const std::vector<ConsolePalette::Link> &ConsolePalette::links() {
    // Built at the first call and shared afterwards. fromTheme() fills the palette by walking this
    // table, so a new colour field needs an entry here to get its theme colour.
    static const std::vector<Link> table = {
        {"bgcolor", "inspector_background", &ConsolePalette::bgcolor},
        {"stripe2", "refbar_stripe2", &ConsolePalette::stripe2},
        {"errorbg1", "kivwindow_errorbackground", &ConsolePalette::errorbg1},
        {"errorbg2", "kivwindow_errorbackground2", &ConsolePalette::errorbg2},
        {"warntext", "kivwindow_warningtext", &ConsolePalette::warntext},
        {"bugtext", "kivwindow_bugtext", &ConsolePalette::bugtext},
        {"errortext", "kivwindow_errortext", &ConsolePalette::errortext},
        {"warnbg1", "kivwindow_warningbackground1", &ConsolePalette::warnbg1},
        {"warnbg2", "kivwindow_warningbackground2", &ConsolePalette::warnbg2},
        {"posttext", "kivwindow_posttext", &ConsolePalette::posttext},
        {"postobject", "kivwindow_postobject", &ConsolePalette::postobject},
        {"selectionbg", "kivwindow_selection_background", &ConsolePalette::selectionbg},
        {"hilitetext", "kivwindow_postobject_hilite", &ConsolePalette::hilitetext},
    };
    return table;
}

ConsolePalette ConsolePalette::fromTheme() {
    ConsolePalette p{};
    for (const Link &link : links()) {
        // Opaque black stands if the lookup writes no colour.
        uint32_t argb = 0xff000000;
        jcolor_getargb(S(link.themeColour), &argb);
        p.*link.field = juce_to_jrgba(juce::Colour(argb));
    }
    return p;
}

// Odd rows take the second shade: an error in row 4 gets errorbg1, in row 5 errorbg2. Bugs share
// the warnings' backgrounds and differ in text colour alone. The reference points into this
// palette and lives as long as it does.
const jrgba &ConsolePalette::background(int kind, int row) const {
    const bool odd = (row & 1) != 0;
    switch (kind) {
        case POSTKIND_ERROR: return odd ? errorbg2 : errorbg1;
        case POSTKIND_WARNING:
        case POSTKIND_BUG: return odd ? warnbg2 : warnbg1;
        default: return odd ? stripe2 : bgcolor;
    }
}

const jrgba &ConsolePalette::text(int kind) const {
    switch (kind) {
        case POSTKIND_ERROR: return errortext;
        case POSTKIND_WARNING: return warntext;
        case POSTKIND_BUG: return bugtext;
        default: return posttext;
    }
}

// Ordinary posts alone have a separate name colour; for other kinds the name matches the text.
const jrgba &ConsolePalette::name(int kind) const { return kind == POSTKIND_POST ? postobject : text(kind); }

// ---- the model ------------------------------------------------------------------------------------

KivWindowEventViewerModel::KivWindowEventViewerModel(void *owner) : owner_(owner) {
    nameWidths_.reserve(101);
    symbol *fontname = owner_ ? object_attr_getsym(owner_, S("fontname")) : nullptr;
    double size = owner_ ? object_attr_getfloat(owner_, S("fontsize")) : 0;
    size = std::clamp(size, 0.1, 10000.0);
    juce::String style = "Regular";
    const juce::String family = jfont_map_family(fontname ? utf8(fontname->name) : juce::String(), &style);
    juce::Font font(family, style, float(size));
    // Goes through setFont() so that the character tables, the pitch flag and the age column's
    // width are ready before the first post is measured.
    setFont(font.withPointHeight(12.0f));
}

KivWindowEventViewerModel::~KivWindowEventViewerModel() {
    // The model owns the pattern object made by compileFilter().
    if (filterPattern_) object_free(filterPattern_);
    filterPattern_ = nullptr;
}

// Gives null for a row outside the list, -1 included, so callers test the result. The posts are
// only pointed to; this class does not free them.
kivwindow_post *KivWindowEventViewerModel::postAt(int row) const {
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)] : nullptr;
}

int KivWindowEventViewerModel::getNumRows(int &count) {
    count = int(rows_.size());
    // Remembered for getLastRowCount(), which the list's scrollToEnd() relies on.
    lastRowCount_ = count;
    return count;
}

void KivWindowEventViewerModel::getRowTexts(int row, juce::String &name, int &nameWidth, juce::String &text) {
    const kivwindow_post *p = postAt(row);
    // The outputs stay as they were for a missing row, so the caller has to initialise them.
    if (!p) return;
    name = utf8(p->name ? p->name->name : "");
    nameWidth = size_t(row) < layouts_.size() ? int(layouts_[size_t(row)].nameColumnWidth) : 0;
    text = utf8(p->text);
}

int KivWindowEventViewerModel::getRowValue(int row, int &value) {
    const kivwindow_post *p = postAt(row);
    value = p ? p->value : 0;
    return value;
}

int KivWindowEventViewerModel::getRowLineCount(int row) {
    return row >= 0 && size_t(row) < lineCounts_.size() ? lineCounts_[size_t(row)] : 0;
}

juce::Colour KivWindowEventViewerModel::ownerColour(const char *message, int row) {
    // Black is the result when there is no owner or it leaves c alone. The row travels in a
    // pointer-sized argument and may lie past the last post, since the empty stripes ask too.
    jrgba c = rgba(0, 0, 0, 1);
    if (owner_) object_method(owner_, S(message), reinterpret_cast<void *>(long(row)), &c);
    return jrgba_to_juce(c);
}

juce::Colour KivWindowEventViewerModel::attributeColour(const char *attribute) {
    // Opaque white stands when there is no owner to ask.
    double v[4] = {1, 1, 1, 1};
    if (owner_) object_attr_getdouble_array(owner_, S(attribute), 4, v);
    return jrgba_to_juce(rgba(v[0], v[1], v[2], v[3]));
}

void KivWindowEventViewerModel::getRowBackgroundColour(int row, juce::Colour &colour) {
    colour = ownerColour("background", row);
}

void KivWindowEventViewerModel::getSelectionColour(int row, juce::Colour &colour) {
    juce::Colour c = attributeColour("selectionbg");
    // Keeps the striping visible within a selection. A channel of 95 becomes 255 - 160 / 1.05,
    // about 103, and 255 stays 255.
    if (row & 1) {
        // 0.05 brighter: each channel moves toward white.
        auto lift = [](juce::uint8 v) { return juce::uint8(juce::roundToInt(255 - (255 - v) / 1.05)); };
        c = juce::Colour(lift(c.getRed()), lift(c.getGreen()), lift(c.getBlue()), c.getAlpha());
    }
    const bool focused = owner_ && object_attr_getchar(owner_, S("focused")) != 0;
    // Replaces the attribute's own alpha instead of scaling it.
    if (!focused) c = c.withAlpha(0.5f);
    colour = c;
}

void KivWindowEventViewerModel::getBackgroundColour(juce::Colour &colour) { colour = attributeColour("bgcolor"); }

void KivWindowEventViewerModel::getTextColour(int row, juce::Colour &colour) {
    colour = ownerColour("textcolor", row);
}

void KivWindowEventViewerModel::getNameColour(int row, bool hovered, juce::Colour &colour) {
    // One message fetches both colours, and both start as black in case the owner sets neither.
    jrgba normal = rgba(0, 0, 0, 1), hilite = rgba(0, 0, 0, 1);
    if (owner_) object_method(owner_, S("name_textcolor"), reinterpret_cast<void *>(long(row)), &normal, &hilite);
    const kivwindow_post *p = postAt(row);
    // A name lights up only while its object can still be looked up, so a post without one keeps
    // the normal colour under the pointer.
    const bool exists = p && kivwindow_registerobject(p->object, false);
    colour = jrgba_to_juce(hovered && exists ? hilite : normal);
}

void KivWindowEventViewerModel::rebuild() {
    changedFrom(0);
    rows_.clear();
    lineCounts_.clear();
    layouts_.clear();
    const long size = kivwindow_getsize();
    addPosts(0, size);
    // Counts the console's posts, not the rows: with 10 posts of which 4 pass the filters it is
    // 10.
    processedCount_ = size;
}

// Takes the posts from from up to but not including to, and appends without looking for
// duplicates, so a range must not be added twice. processedCount_ is left to the caller.
void KivWindowEventViewerModel::addPosts(long from, long to) {
    for (long i = std::max(0L, from); i < to; i++) {
        kivwindow_post *p = kivwindow_getpost(i);
        if (!p) break;  // past the end of the console's list
        if (accepts(p)) appendRow(p);
    }
}

void KivWindowEventViewerModel::appendRow(kivwindow_post *post) {
    // Called before the push, when the size is still the index of the new row.
    changedFrom(rows_.size());
    rows_.push_back(post);
    layouts_.push_back(measure(post));
    // countLines() gets the stored layout by reference, not a copy, because it may replace an
    // estimated width with the measured one.
    lineCounts_.push_back(countLines(post, layouts_.back()));
}

// A compiled pattern takes precedence over the plain search, which ignores case: "err" finds
// "Error". A null text matches nothing.
bool KivWindowEventViewerModel::matches(const char *text) {
    if (!text) return false;
    if (filterPattern_) {
        // The result comes back as a pointer-sized value; 0 counts as a match and other values as
        // none.
        const long rc = long(reinterpret_cast<intptr_t>(
            object_method(filterPattern_, S("execute"), text, nullptr, nullptr)));
        return rc == 0;
    }
    return utf8(text).containsIgnoreCase(filterText_);
}

// The groups of filters are combined with "and", while within a list one matching entry is enough.
// The tests that need the post's object come last, so it is looked up only when a filter depends
// on it.
bool KivWindowEventViewerModel::accepts(const kivwindow_post *post) {
    if (!post) return false;
    if (filterText_.isNotEmpty()) {
        const bool named = post->name && post->name->name[0];
        // A match in either the name or the text is enough.
        if (!(named && matches(post->name->name)) && !matches(post->text)) return false;
    }
    // -1 lets posts of every kind through.
    if (kindFilter_ != -1 && kindFilter_ != post->kind) return false;
    // Without object filters a post passes whether or not its object can be found; past this line
    // a post whose object is not found is turned down.
    if (patcherFilter_.empty() && !currentPatcher_ && classFilter_.empty() && objectFilter_.empty()) return true;
    void *object = kivwindow_registerobject(post->object, false);
    if (!object) return false;
    void *patcher = kivwindow_patcherof(object);
    auto inPatchers = [&] { return std::find(patcherFilter_.begin(), patcherFilter_.end(), patcher) != patcherFilter_.end(); };
    // With a current patcher set, the patcher list widens the choice: a post passes from the
    // current patcher or a listed one. Without one, the list decides alone, and an empty list lets
    // posts from all patchers through.
    if (currentPatcher_ && patcher != currentPatcher_ && !inPatchers()) return false;
    if (!currentPatcher_ && !patcherFilter_.empty() && !inPatchers()) return false;
    if (!classFilter_.empty() &&
        std::find(classFilter_.begin(), classFilter_.end(), object_classname(object)) == classFilter_.end())
        return false;
    if (!objectFilter_.empty() && std::find(objectFilter_.begin(), objectFilter_.end(), object) == objectFilter_.end())
        return false;
    return true;
}

void KivWindowEventViewerModel::compileFilter() {
    if (filterPattern_) object_free(filterPattern_);
    // With a null pattern matches() falls back to the plain search.
    filterPattern_ = nullptr;
    const std::string text = filterText_.toStdString();
    // A pattern needs at least one character between its slashes: "/ab+/" yields "ab+", while "//"
    // is searched for literally.
    if (text.size() > 2 && text.front() == '/' && text.back() == '/') {
        const std::string pattern = text.substr(1, text.size() - 2);
        // If the class is not there, the filter text is searched for as typed, slashes included.
        if (class_findbyname(S("nobox"), S("kivpcre")))
            filterPattern_ = object_new(S("nobox"), S("kivpcre"), pattern.c_str(), nullptr);
    }
}

void KivWindowEventViewerModel::setFilterText(const juce::String &text) {
    if (text == filterText_) return;
    filterText_ = text;
    // Has to precede rebuild(), which runs the posts through the new pattern.
    compileFilter();
    rebuild();
}

void KivWindowEventViewerModel::setKindFilter(int kind) {
    if (kind == kindFilter_) return;
    kindFilter_ = kind;
    rebuild();
}

void KivWindowEventViewerModel::setShowAge(bool on) {
    if (on == showAge_) return;
    showAge_ = on;
    // The stored widths leave out the age column, which countLines() adds, so nothing is measured
    // again.
    recountLines();
}

// Like the other calls that edit these lists, this does not rebuild the rows; the change shows
// after the next rebuild(). Null and repeated patchers are ignored.
void KivWindowEventViewerModel::addPatcherFilter(void *patcher) {
    if (patcher && std::find(patcherFilter_.begin(), patcherFilter_.end(), patcher) == patcherFilter_.end())
        patcherFilter_.push_back(patcher);
}

void KivWindowEventViewerModel::removePatcherFilter(void *patcher) {
    patcherFilter_.erase(std::remove(patcherFilter_.begin(), patcherFilter_.end(), patcher), patcherFilter_.end());
}

void KivWindowEventViewerModel::addClassFilter(symbol *classname) {
    // An empty name is kept out because any entry makes classFilter_ non-empty and so switches the
    // class test on.
    if (classname && classname->name[0]) classFilter_.push_back(classname);
}

void KivWindowEventViewerModel::addObjectFilter(void *object) {
    if (object) objectFilter_.push_back(object);
}

// Leaves currentPatcher_, the text filter and the kind filter as they are.
void KivWindowEventViewerModel::clearObjectFilters() {
    patcherFilter_.clear();
    classFilter_.clear();
    objectFilter_.clear();
}

// ---- measuring ---------------------------------------------------------------------------------------

// Each printable ASCII character's width in the font, and the largest widening
// that kerning gives a pair of them (once per font).
void KivWindowEventViewerModel::measureAscii() {
    // Characters outside 0x20 to 0x7e keep width 0; asciiWidthBound() turns such texts down before
    // using it.
    asciiWidths_.fill(0);
    for (int c = 0x20; c < 0x7f; c++)
        asciiWidths_[size_t(c)] = font_.getStringWidthFloat(juce::String::charToString(juce::juce_wchar(c)));
    // Rounded up so that a sum of these never falls below the sum of the widths: 6.3 pixels become
    // 412877 where the product is 412876.8. Whole numbers also add up without rounding drift.
    for (size_t c = 0; c < asciiWidths_.size(); c++)
        asciiFixed_[c] = uint64_t(std::ceil(double(std::max(0.0f, asciiWidths_[c])) * kFixedOne));
    // Starting at 0 ignores pairs that kerning pulls together: widths of 7 and 7 with a pair of 13
    // give -1, which is dropped, while a pair of 14.5 gives 0.5. The loops measure 95 * 95 pairs,
    // so this belongs in setFont(), not in the measuring of a post.
    asciiKerning_ = 0;
    char pair[3] = {0, 0, 0};
    for (int a = 0x20; a < 0x7f; a++)
        for (int b = 0x20; b < 0x7f; b++) {
            pair[0] = char(a), pair[1] = char(b);
            const float w = font_.getStringWidthFloat(pair) - asciiWidths_[size_t(a)] - asciiWidths_[size_t(b)];
            asciiKerning_ = std::max(asciiKerning_, w);
        }
}

// An upper bound of the width of a text of printable ASCII characters (no
// line end) in the font: the characters' own widths plus the largest widening
// of a pair between each two (with room for rounding); false for other texts.
bool KivWindowEventViewerModel::asciiWidthBound(const char *text, float &bound) {
    uint64_t sum = 0;
    long n = 0;
    for (const char *p = text; *p; p++, n++) {
        const auto c = static_cast<unsigned char>(*p);
        // Line ends, tabs and the bytes of longer UTF-8 characters end the attempt; countLines()
        // depends on this when it takes a bounded text for a single line.
        if (c < 0x20 || c >= 0x7f) return false;
        sum += asciiFixed_[c];
    }
    // Three characters of 6 pixels with a kerning of 0.5 give 18 + 2 * 0.5 + 0.004 = 19.004. The
    // max keeps an empty text from subtracting a pair.
    bound = float(double(sum) / kFixedOne + double(std::max(0L, n - 1)) * asciiKerning_ + 0.001 * double(n + 1));
    return true;
}

// Finds the widths of the name column and the text without regard to the wrap width, so a resize
// can reuse them. Fixed-pitch fonts count characters; other fonts take the cheap bound for plain
// ASCII and measure the rest.
KivWindowEventViewerModel::Layout KivWindowEventViewerModel::measure(const kivwindow_post *post) {
    Layout layout;
    const juce::Font &bold = bold_;
    const bool named = post->name && post->name->name[0];
    float bound = 0;
    // A plain text first gets a bound of its width, measured exactly only
    // when the bound does not fit (countLines).
    const bool bounded = !fixedPitch_ && asciiWidthBound(post->text ? post->text : "", bound);
    if (fixedPitch_) {
        const juce::String text = utf8(post->text);
        // The 3 is the length of the separator drawn after the name, a bullet between two spaces:
        // "osc" takes 6 cells.
        if (named) layout.nameColumnWidth = float(utf8(post->name->name).length() + 3) * cellWidth_;
        if (post->value != 0) {
            const int digits = juce::String(post->value).length();
            // Follows the painted badge: 0.7 of a line or the digits plus 4, then 5 more before
            // the name. With a font height of 12 and cells of 7, the value 42 adds max(12.6, 18) +
            // 5 = 23.
            layout.nameColumnWidth += std::max(0.7f * 1.5f * font_.getHeight(), float(digits) * cellWidth_ + 4) + 5;
        }
        // The longest stretch between line ends; lines after the first count
        // the line end that starts them.
        int longest = 0, current = 0;
        for (auto c = text.getCharPointer(); !c.isEmpty(); ++c) {
            if (*c == '\n') {
                longest = std::max(longest, current);
                // For "ab\ncde" the first stretch is 2 and the second 1 + 3 = 4, so the text is 4
                // cells wide.
                current = 1;
                continue;
            }
            current++;
        }
        // The last stretch has no line end after it to record it.
        longest = std::max(longest, current);
        layout.textWidth = int(std::ceil(float(longest) * cellWidth_));
        return layout;
    }
    // Symbols serve as keys by address, so posts with the same name symbol share one measurement,
    // and unnamed posts share another.
    symbol *key = named ? post->name : S("");
    auto it = nameWidths_.find(key);
    float nameWidth;
    if (it != nameWidths_.end()) {
        nameWidth = it->second;
    } else {
        nameWidth = named ? bold.getStringWidthFloat(utf8(post->name->name) +
                                                     juce::String(juce::CharPointer_UTF8(" \xe2\x80\xa2 ")))
                          : 0;
        // Stored before the badge is added below, since the badge belongs to the single post and
        // not to the name.
        nameWidths_.emplace(key, nameWidth);
    }
    if (post->value != 0)
        nameWidth += std::max(0.7f * 1.5f * bold.getHeight(), bold.getStringWidthFloat(juce::String(post->value)) + 4) + 5;
    layout.nameColumnWidth = nameWidth;
    if (bounded) {
        layout.textWidth = int(std::ceil(bound));
        // Tells countLines() that the width is an upper bound, to be measured if it does not fit.
        layout.exact = false;
        return layout;
    }
    const juce::String text = utf8(post->text);
    // A text with line ends has to be laid out to find its widest line; the very large limit
    // leaves the breaking to the line ends.
    const float width = text.containsChar('\n') ? layout_bounds(font_, text, 0, 0, 32767).getWidth()
                                                : font_.getStringWidthFloat(text);
    layout.textWidth = int(std::ceil(width));
    return layout;
}

int KivWindowEventViewerModel::countLines(const kivwindow_post *post, Layout &layout) {
    // 15 is the left margin of 10 plus the 5 kept free at the right in paintListBoxItem(), and 12
    // is the padding of the age box. At a wrap width of 500 without ages, name and text together
    // must stay under 485.
    const float a = (showAge_ ? ageColumnWidth_ + 12 : 0) + 15;
    auto fits = [&] { return float(wrapWidth_) - a > float(layout.textWidth) + layout.nameColumnWidth; };
    // A bounded text is plain ASCII without control characters: one line.
    if (fits()) return layout.exact ? 1 + int(count_line_ends(post->text)) : 1;
    if (!layout.exact) {
        // The bound does not fit: the text's own width decides.
        layout.textWidth = int(std::ceil(font_.getStringWidthFloat(utf8(post->text))));
        // Kept in the stored layout, so later recounts skip the measuring.
        layout.exact = true;
        if (fits()) return 1 + int(count_line_ends(post->text));
    }
    // Can fall to 0 or below when the name column fills the row, hence the minimum of 1 in the
    // next call.
    const float maxWidth = float(wrapWidth_) - (a + layout.nameColumnWidth);
    const juce::Rectangle<float> box = layout_bounds(font_, utf8(post->text), 0, 20, std::max(1.0f, maxWidth));
    // The extra pixel makes up for rounding: with a font height of 12, a box of 35.5 gives 36.5 /
    // 12 and so 3 lines, where 35.5 / 12 would truncate to 2. An empty text still takes one line.
    return std::max(1, int((box.getHeight() + 1) / font_.getHeight()));
}

// The steps build on each other: character tables and pitch feed the layouts, and the layouts feed
// the line counts. The list's own row height is not touched;
// EventViewerComponent::updateRowHeight() sets that.
void KivWindowEventViewerModel::setFont(juce::Font font) {
    font_ = font;
    bold_ = font.boldened();
    measureAscii();
    fixedPitch_ = font_has_fixed_pitch(font_);
    if (fixedPitch_) cellWidth_ = font_.getStringWidthFloat("m");
    // Names are measured again in the new font too.
    nameWidths_.clear();
    remeasureAll();
    recountLines();
}

void KivWindowEventViewerModel::remeasureAll() {
    // A single label sets the column's width, so passing time never alters the line counts.
    ageColumnWidth_ = font_.getStringWidthFloat(">5 mins");
    layouts_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); i++) layouts_[i] = measure(rows_[i]);
}

void KivWindowEventViewerModel::recountLines() {
    changedFrom(0);
    lineCounts_.resize(rows_.size());
    // Layouts must exist for all rows before the loop indexes them.
    if (layouts_.size() != rows_.size()) remeasureAll();
    for (size_t i = 0; i < rows_.size(); i++) {
        lineCounts_[i] = countLines(rows_[i], layouts_[i]);
    }
}

void KivWindowEventViewerModel::setWrapWidth(int width) {
    // A resize that changes only the height ends here without a recount.
    if (width == wrapWidth_) return;
    wrapWidth_ = width;
    recountLines();
}

void KivWindowEventViewerModel::refreshLastRow() {
    if (rows_.empty()) return;
    kivwindow_post *p = rows_.back();
    // Measured from scratch, because the post may have changed since its row was added.
    layouts_.back() = measure(p);
    const int lines = countLines(p, layouts_.back());
    // Compared before the old count is overwritten; an unchanged count leaves the rows' positions
    // alone, so nothing is reported.
    if (lines != lineCounts_.back()) changedFrom(rows_.size() - 1);
    lineCounts_.back() = lines;
}

int KivWindowEventViewerModel::takeFirstChangedRow() {
    // Limited to the row count, since the rows may have become fewer since the value was noted.
    const size_t first = std::min(firstChanged_, rows_.size());
    // The row count stands for "nothing changed": with 10 rows the next call returns 10, which is
    // also the index of the next row to be appended.
    firstChanged_ = rows_.size();
    return int(first);
}

juce::String KivWindowEventViewerModel::getAgeText(int row) {
    const kivwindow_post *p = postAt(row);
    if (!p) return {};
    // Times are in milliseconds, so this is the age in minutes. A post time ahead of the clock
    // gives a negative age, shown as the youngest.
    const double m = (scheduler_gettime_current() - p->posttime) / 60000.0;
    if (m < 0.5) return "< 30 s";
    if (m < 1) return "< 1 min";
    if (m < 2) return "1 min";
    // Truncates, so 2.7 gives "2 mins"; exactly 5 still gives "5 mins".
    if (m <= 5) return juce::String(int(m)) + " mins";
    return ">5 mins";
}

// ---- messages to the owner --------------------------------------------------------------------------

void KivWindowEventViewerModel::selectionChanged() {
    if (owner_) object_method(owner_, S("selectionchanged"));
}

void KivWindowEventViewerModel::rowClicked(int row, const juce::MouseEvent &e) {
    // Only clicks that ask for a context menu reach the owner.
    if (!owner_ || !e.mods.isPopupMenu()) return;
    const juce::Point<int> screen = e.getScreenPosition();
    // The post may be null if the row is outside the list. The position is in screen coordinates.
    object_method(owner_, S("contextmenu"), postAt(row), reinterpret_cast<void *>(long(screen.x)),
                  reinterpret_cast<void *>(long(screen.y)));
}

void KivWindowEventViewerModel::rowDoubleClicked(int row) {
    if (owner_) object_method(owner_, S("rowdoubleclicked"), reinterpret_cast<void *>(long(row)));
}

void KivWindowEventViewerModel::rowHovered(int row) {
    if (!owner_) return;
    const kivwindow_post *p = row >= 0 ? postAt(row) : nullptr;
    // Leaving the rows, or reaching a post whose object is not found, sends a null object.
    void *object = p ? kivwindow_registerobject(p->object, false) : nullptr;
    object_method(owner_, S("tinge"), object);
}

void KivWindowEventViewerModel::filesDropped(const juce::StringArray &paths) {
    for (const juce::String &path : paths) {
        char conformed[PATH_NAME_MAX];
        // A path that cannot be used is skipped, and the remaining files are still opened.
        if (path_nameconform(path.toRawUTF8(), conformed, 1, 3) != 0) continue;
        path_record folder{};
        char leaf[PATH_NAME_MAX] = {0};
        // Splits the path into a folder record and a file name; without a file name there is
        // nothing to open.
        if (path_record_fromname(conformed, &folder, leaf) != 0 || !leaf[0]) continue;
        // Takes the record's own id, then one already in the path table, and adds the folder only
        // when both are 0. If that gives 0 too, the file is skipped.
        short id = folder.id;
        if (!id) id = path_table_find(&folder);
        if (!id) id = path_table_add(&folder);
        if (id) fileload_openbytype(leaf, id);
    }
}

}  // namespace kiv
