// The console window's event list model: the console's posts that pass the
// window's filters (text or /regular expression/, kind, patchers, classes,
// objects), each measured once, with the number of lines it needs at the
// current width; colours and the list's mouse events go to the owner, the
// console's viewer box (a kernel object answering "background", "textcolor",
// "name_textcolor", "selectionchanged", "rowdoubleclicked", "contextmenu" and
// "tinge", with the attributes "fontname", "fontsize", "bgcolor",
// "selectionbg" and "focused").
// Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/console.h"
#include "kiv/jrgba.h"
#include "os/bigarray.h"
#include "shell/consolelist.h"

namespace kiv {

// The console's row colour rules by post kind (the viewer box's colour
// attributes, linked to theme colours).
struct ConsolePalette {
    jrgba bgcolor, stripe2, errorbg1, errorbg2, warntext, bugtext, warnbg1, warnbg2, selectionbg, posttext,
        postobject, hilitetext, errortext;

    // Every colour from its theme colour (unknown names leave black).
    static ConsolePalette fromTheme();
    // The attribute names with their theme colour names, in field order.
    struct Link {
        const char *attribute;
        const char *themeColour;
        jrgba ConsolePalette::*field;
    };
    static const std::vector<Link> &links();

    // Errors on even / odd rows errorbg1 / errorbg2, warnings and bug
    // reports warnbg1 / warnbg2, anything else bgcolor / stripe2.
    const jrgba &background(int kind, int row) const;
    // errortext, warntext, bugtext, else posttext.
    const jrgba &text(int kind) const;
    // As text, but postobject for normal posts.
    const jrgba &name(int kind) const;
};

class KivWindowEventViewerModel : public EventViewerModel {
public:
    // owner: the kernel object that gets the model's messages (may be null:
    // default colours, no messages).
    explicit KivWindowEventViewerModel(void *owner);
    ~KivWindowEventViewerModel() override;

    // ---- EventViewerModel ----
    int getNumRows(int &count) override;
    int getLastRowCount() override { return lastRowCount_; }
    void getRowTexts(int row, juce::String &name, int &nameWidth, juce::String &text) override;
    int getRowValue(int row, int &value) override;
    int getRowLineCount(int row) override;
    void getRowBackgroundColour(int row, juce::Colour &colour) override;
    void getSelectionColour(int row, juce::Colour &colour) override;
    void getBackgroundColour(juce::Colour &colour) override;
    void getTextColour(int row, juce::Colour &colour) override;
    void getNameColour(int row, bool hovered, juce::Colour &colour) override;
    void rebuild() override;
    juce::Font getFont() override { return font_; }
    void setFont(juce::Font font) override;
    void setWrapWidth(int width) override;
    void selectionChanged() override;
    void rowClicked(int row, const juce::MouseEvent &e) override;
    void rowDoubleClicked(int row) override;
    void rowHovered(int row) override;
    void filesDropped(const juce::StringArray &paths) override;
    bool getShowAge() override { return showAge_; }
    float getAgeColumnWidth() override { return ageColumnWidth_; }
    juce::String getAgeText(int row) override;
    void refreshLastRow() override;
    int takeFirstChangedRow() override;

    // ---- for the viewer box and the search rows ----
    // Appends the console's posts from index `from` to `to` - 1 that pass the filters.
    void addPosts(long from, long to);
    void appendRow(kivwindow_post *post);
    bool accepts(const kivwindow_post *post);
    void setFilterText(const juce::String &text);
    bool hasFilterPattern() const { return filterPattern_ != nullptr; }
    void setKindFilter(int kind);  // -1: every kind
    int getKindFilter() const { return kindFilter_; }
    void setShowAge(bool on);
    void setCurrentPatcher(void *patcher) { currentPatcher_ = patcher; }
    void addPatcherFilter(void *patcher);
    void removePatcherFilter(void *patcher);
    void addClassFilter(symbol *classname);
    void addObjectFilter(void *object);
    void clearPatcherFilter() { patcherFilter_.clear(); }
    void clearClassFilter() { classFilter_.clear(); }
    void clearObjectFilters();
    void remeasureAll();
    void recountLines();

    // The console posts looked at so far (rebuild sets it to all of them).
    long processedCount() const { return processedCount_; }
    void setProcessedCount(long n) { processedCount_ = n; }
    bool fixedPitch() const { return fixedPitch_; }
    // The post shown on a row, or null outside the rows.
    kivwindow_post *postAt(int row) const;
    void *owner() const { return owner_; }

    struct Layout {
        float nameColumnWidth = 0;  // badge, name and separator
        int textWidth = 0;          // the widest line of the text, rounded up
        bool exact = true;          // false: textWidth is only a bound (plain texts)
    };
    Layout measure(const kivwindow_post *post);
    // The lines the post needs at the wrap width (a bound that does not fit
    // is replaced by the exact width).
    int countLines(const kivwindow_post *post, Layout &layout);

private:
    void compileFilter();
    bool matches(const char *utf8);
    juce::Colour ownerColour(const char *message, int row);
    juce::Colour attributeColour(const char *attribute);

    void *owner_;
    // The rows can number as many as the console's posts: large stores.
    template <class T>
    using RowStore = os::bigarray<T>;
    RowStore<kivwindow_post *> rows_;
    RowStore<int> lineCounts_;
    // The first row whose line count changed since takeFirstChangedRow.
    size_t firstChanged_ = 0;
    void changedFrom(size_t row) { firstChanged_ = std::min(firstChanged_, row); }
    RowStore<Layout> layouts_;  // each row's measures, beside rows_
    std::unordered_map<symbol *, float> nameWidths_;
    juce::Font font_;
    juce::Font bold_;  // font_ in bold (names are measured in it)
    void measureAscii();
    bool asciiWidthBound(const char *text, float &bound);
    std::array<float, 128> asciiWidths_{};  // each printable character alone
    // The same widths rounded up to 1/65536 pixel: sums of them are exact and
    // never below the widths' own sum.
    std::array<uint64_t, 128> asciiFixed_{};
    float asciiKerning_ = 0;                // the largest widening of a pair
    bool fixedPitch_ = false;
    float cellWidth_ = 0;
    long processedCount_ = 0;
    juce::String filterText_;
    void *filterPattern_ = nullptr;  // a "kivpcre" object
    int kindFilter_ = -1;
    std::vector<void *> patcherFilter_;
    void *currentPatcher_ = nullptr;
    std::vector<symbol *> classFilter_;
    std::vector<void *> objectFilter_;
    int lastRowCount_ = 0;
    int wrapWidth_ = 0;
    bool showAge_ = false;
    float ageColumnWidth_ = 0;
};

}  // namespace kiv
