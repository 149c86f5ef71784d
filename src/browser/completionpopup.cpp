// The name completion popup (see completionpopup.h).
#include "browser/completionpopup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "app/preferences.h"
#include "dataview/tablebox.h"
#include "graphics/graphics.h"
#include "graphics/solidfill.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "kiv/typedvalue.h"
#include "objects/markup.h"
#include "os/utf8string.h"
#include "jucepatch/imageclear.h"

namespace kiv {

namespace {

// The symbols this file names by literal text, each made once and then found
// by the text's address: a key runs this lookup a few dozen times, where
// hashing each name again cost more than the rest of the list's update.
// Literals only (symbols live as long as the program).
symbol *S(const char *literal) {
    static std::vector<std::pair<const char *, symbol *>> made;
    for (const auto &m : made)
        if (m.first == literal) return m.second;
    made.emplace_back(literal, gensym(literal));
    return made.back().second;
}

juce::Point<int> g_usersize;  // the content size last set by the user, for every popup
bool g_argumentsopen = true, g_attributesopen = true;

juce::Colour theme(const char *name, juce::Colour fallback) {
    double on[4];
    if (jcolor_getcolor(S(name), on, nullptr) != 0) return fallback;
    return jrgba_to_juce(jrgba{on[0], on[1], on[2], on[3]});
}

// The actant: the target of links in a description; it takes note and does nothing more.
class_record *g_actantclass = nullptr;
void *g_actant = nullptr;
void *actant_action(void *, const char *) { return nullptr; }
void *actant() {
    if (!g_actantclass) {
        g_actantclass = class_new("autocompletion_actant", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
        if (!g_actantclass) return nullptr;
        class_addmethod(g_actantclass, as_method(&actant_action), "action", atomtype_cant, 0);
        class_register(S("nobox"), g_actantclass);
    }
    if (!g_actant) g_actant = object_alloc(g_actantclass);
    return g_actant;
}

juce::String utf8(const char *s) { return kiv::utf8_string(s ? s : ""); }

juce::String first_word(const juce::String &text) { return text.upToFirstOccurrenceOf(" ", false, false); }

// As the sectioned list box draws an item: the name in bold from x 36 (the
// icon sits left of it), the detail after it in the plain font.
void draw_texts(juce::Graphics &g, const juce::Font &font, const juce::String &text, const juce::String &detail, int width,
                int height) {
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(text, 36, 0, std::max(0, width - 36), height, juce::Justification::centredLeft, true);
    if (detail.isNotEmpty()) {
        const int w = int(std::ceil(bold.getStringWidthFloat(text)));
        g.setFont(font);
        g.drawText(" " + detail, 36 + w, 0, std::max(0, width - 36 - w), height, juce::Justification::centredLeft, true);
    }
}

}  // namespace

// The texts of the rows (a name, then any detail after it), each drawn glyph
// by glyph once into a transparent image that holds only the text's pixels,
// and kept while the popup lives: drawing a glyph costs far more than copying
// its pixels, and the rows shown after a key are mostly rows shown before it.
// The last 64 texts are kept. A glyph drawn onto a transparent pixel leaves
// exactly what it adds to an opaque one, so the copy blends to the same pixels.
class RowTexts {
public:
    struct Text {
        juce::String text, detail;
        juce::uint32 colour = 0;
        int width = 0, height = 0;
        juce::Image image;  // null when the text has no pixels
        juce::Point<int> at;
        juce::uint64 used = 0;
    };
    const Text &get(const juce::Font &font, juce::Colour colour, const juce::String &text, const juce::String &detail,
                    int width, int height);

private:
    std::vector<Text> texts_;
    juce::uint64 clock_ = 0;
};

const RowTexts::Text &RowTexts::get(const juce::Font &font, juce::Colour colour, const juce::String &text,
                                    const juce::String &detail, int width, int height) {
    ++clock_;
    for (Text &t : texts_)
        if (t.width == width && t.height == height && t.colour == colour.getARGB() && t.text == text && t.detail == detail) {
            t.used = clock_;
            return t;
        }
    Text made{text, detail, colour.getARGB(), width, height, {}, {}, clock_};
    if (width > 0 && height > 0) {
        juce::Image whole(juce::Image::ARGB, width, height, true);
        {
            juce::Graphics ig(whole);
            ig.setFont(font);
            ig.setColour(colour);
            draw_texts(ig, font, text, detail, width, height);
        }
        // Only the columns and rows the glyphs touched are kept.
        int left = width, right = -1, top = height, bottom = -1;
        const juce::Image::BitmapData data(whole, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (reinterpret_cast<const juce::PixelARGB *>(data.getPixelPointer(x, y))->getAlpha() != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right >= 0) {
            const juce::Rectangle<int> inked(left, top, right - left + 1, bottom - top + 1);
            made.image = whole.getClippedImage(inked).createCopy();
            made.at = inked.getPosition();
        }
    }
    if (texts_.size() < 64) {
        texts_.push_back(std::move(made));
        return texts_.back();
    }
    Text &oldest =
        *std::min_element(texts_.begin(), texts_.end(), [](const Text &a, const Text &b) { return a.used < b.used; });
    oldest = std::move(made);
    return oldest;
}

// The list: a sectioned list box over the popup, rows 20 high, on a
// transparent background (the window's shows past the last row). It never
// takes the keyboard: keys stay with the editor.
class CompletionList : public HierarchicalListBox {
public:
    explicit CompletionList(AutoCompletionComponent &model) : HierarchicalListBox(&model) {
        setWantsKeyboardFocus(false);
        setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        setRowHeight(20);
        getViewport()->setSingleStepSizes(20, 20);
        getViewport()->setWantsKeyboardFocus(false);
    }
};

// Moving or resizing a component that is showing asks the window system
// whether its window is minimised, a round trip each time, and a list box
// resizes its rows' holder whenever the number of rows changes. While the
// popup's content is hidden its components are not showing, so what a key
// changes in the list asks the window system nothing; shown again, the
// content repaints whole, as the list's update would have had it anyway.
class ContentHidden {
public:
    explicit ContentHidden(juce::Component *content) : content_(content) {
        hid_ = content && content->isVisible();
        if (hid_) content->setVisible(false);
    }
    ~ContentHidden() {
        if (hid_ && content_) content_->setVisible(true);
    }
    ContentHidden(const ContentHidden &) = delete;
    ContentHidden &operator=(const ContentHidden &) = delete;

private:
    juce::Component::SafePointer<juce::Component> content_;
    bool hid_ = false;
};

// The same for the editor while the popup changes its text: its caret shows
// on the screen while it has the keyboard focus, and each move of it asks the
// window system the same question; putting a completion in moves the caret
// twice (past the added letters, then back to select them). Its parts (the
// text area holding the caret) are hidden meanwhile; shown again, the text
// area repaints, as the changed text would have had it anyway. The editor
// itself stays shown and keeps the focus.
class EditorPartsHidden {
public:
    explicit EditorPartsHidden(juce::Component &editor) {
        for (juce::Component *part : editor.getChildren())
            if (part->isVisible() && !part->hasKeyboardFocus(true)) {
                part->setVisible(false);
                hidden_.emplace_back(part);
            }
    }
    ~EditorPartsHidden() {
        for (const juce::Component::SafePointer<juce::Component> &part : hidden_)
            if (part) part->setVisible(true);
    }
    EditorPartsHidden(const EditorPartsHidden &) = delete;
    EditorPartsHidden &operator=(const EditorPartsHidden &) = delete;

private:
    std::vector<juce::Component::SafePointer<juce::Component>> hidden_;
};

// The list with the description pane under it.
class AutoCompletionContentComp : public juce::Component {
public:
    explicit AutoCompletionContentComp(juce::ListBox &list) : list_(list) {
        addAndMakeVisible(list_);
        void *target = actant();
        description_ = std::make_unique<MarkupComponent>(false, [target](const juce::String &to) {
            if (target) object_method(target, S("action"), const_cast<char *>(to.toRawUTF8()));
        });
        description_->hypertext().setMargins(5, 5);
        description_->setBackground(theme("toolbar_background_active", juce::Colour(0xffe8e8e8)));
        MarkupDefinition o;
        o.name = "o";
        o.format = "object %s";
        o.islink = true;
        tags_["o"] = o;
        addChildComponent(*description_);
    }
    MarkupComponent &description() { return *description_; }
    bool descriptionVisible() const { return visible_; }
    void setDescriptionVisible(bool on) {
        visible_ = on;
        description_->setVisible(on);
        resized();
    }
    void setDescriptionText(const char *text) {
        if (!visible_) return;
        MarkupLayout layout;
        layout.setComponent(description_.get());
        layout.setJustification(0);
        const juce::Colour c = theme("toolbar_enabled_off", juce::Colours::black);
        layout.setInitialFont(systemfont_getname(), 11,
                              jrgba{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()});
        const juce::Colour l = theme("iceice", juce::Colours::blue);
        layout.setLinkStyle(false, true, jrgba{l.getFloatRed(), l.getFloatGreen(), l.getFloatBlue(), 1});
        layout.initParsing(text ? text : "", &tags_);
        layout.parse();
        description_->relayout();
        description_->repaint();
    }
    void resized() override {
        const int h = getHeight();
        list_.setBounds(list_.getX(), list_.getY(), getWidth(), visible_ ? std::max(0, h - 60) : h);
        if (visible_)
            description_->setBounds(0, std::max(0, h - 59), getWidth(), std::min(59, h));
        else
            description_->setBounds(0, h + 1, getWidth(), 59);
    }
    void paint(juce::Graphics &g) override {
        if (!visible_) return;
        fill_solid_rect(g, {0, std::max(0, getHeight() - 60), getWidth(), std::min(60, getHeight())},
                        theme("toolbar_background_active", juce::Colour(0xffe8e8e8)));
    }

private:
    juce::ListBox &list_;
    std::unique_ptr<MarkupComponent> description_;
    MarkupDefinitions tags_;
    bool visible_ = false;
};

// ---- the window -------------------------------------------------------------------------------------

AutoCompletionComponent::AutoCompletionComponent(juce::Component *boxcomponent, juce::TextEditor &editor, void *owner,
                                                 int offset)
    : juce::ResizableWindow("", false),
      juce::ComponentMovementWatcher(&editor),
      boxcomponent_(boxcomponent),
      editor_(editor),
      owner_(owner),
      done_(utf8(str_tr("Done"))),
      offset_(offset),
      ownerismessage_(owner && object_classname(owner) == S("message")),
      rowfont_(dataview_font(nullptr, 13.0f)),
      rowtexts_(std::make_unique<RowTexts>()) {
    spaceaccepts_ = preferences_getchar(S("autocompletionspace")) != 0;
    completion_winners();  // read once, the first time a popup is made
    S("name_matches");
    S("text_completion");
    S("descriptions_tags");
    setWantsKeyboardFocus(false);
    setAlwaysOnTop(true);
    setResizable(true, true);
    setResizeLimits(250, 40, 5000, 5000);
    setBackgroundColour(theme("toolbar_background_active", juce::Colour(0xffe8e8e8)));
    done_.setWantsKeyboardFocus(false);
    done_.addListener(this);
    Component::addAndMakeVisible(done_);
    editor_.addListener(this);
    placedat_ = editor_.getScreenPosition();
}

AutoCompletionComponent::~AutoCompletionComponent() {
    editor_.removeListener(this);
    done_.removeListener(this);
    dismiss();
    freeTokenInfo();
}

juce::Component *AutoCompletionComponent::content() { return content_.get(); }

juce::Point<int> AutoCompletionComponent::userSize() { return g_usersize; }
void AutoCompletionComponent::resetUserSize() { g_usersize = {}; }

void AutoCompletionComponent::freeTokenInfo() {
    if (arguments_) sysmem_freeptr(arguments_);
    if (attributes_) sysmem_freeptr(attributes_);
    arguments_ = nullptr;
    attributes_ = nullptr;
    argumentcount_ = attributecount_ = visibleattributes_ = 0;
    hasinfo_ = false;
    loadedclass_ = nullptr;
}

void AutoCompletionComponent::dismiss() {
    imageclear_forget_window(this);
    hasinfo_ = false;
    loadedclass_ = nullptr;
    setContentNonOwned(nullptr, false);
    content_.reset();
    list_.reset();
    if (isOnDesktop()) removeFromDesktop();
    setVisible(false);
}

// ---- rows --------------------------------------------------------------------------------------------

std::vector<AutoCompletionComponent::Row> AutoCompletionComponent::rows() {
    std::vector<Row> out;
    if (mode_ == 0) {
        for (int i = 0; i < int(completions_.names.size()); ++i) out.push_back({0, 0, i});
        if (!ownerismessage_)
            for (int i = 0; i < int(descriptions_.names.size()); ++i) out.push_back({0, 1, i});
        return out;
    }
    out.push_back({3, 0, 0});
    if (g_argumentsopen)
        for (int i = 0; i < int(argumentcount_); ++i) out.push_back({1, 0, i});
    out.push_back({4, 1, 0});
    if (g_attributesopen)
        for (int i = 0; i < int(attributecount_); ++i)
            if (attributes_[i].visible) out.push_back({2, 1, i});
    return out;
}

// ---- the list's model ----------------------------------------------------------------------------

namespace {
// The handles of the token modes' two sections (mode 0's are its two match lists).
char g_argumentssection, g_attributessection;
}  // namespace

int AutoCompletionComponent::getNumSections() {
    if (mode_ != 0) return 2;
    // A message box lists only the names that begin with the typed word.
    return ownerismessage_ ? 1 : 2;
}

HierarchicalListBoxModel::Section AutoCompletionComponent::getSection(int index) {
    if (mode_ == 0) return index == 0 ? Section(&completions_) : Section(&descriptions_);
    return index == 0 ? Section(&g_argumentssection) : Section(&g_attributessection);
}

bool AutoCompletionComponent::isSectionOpen(Section s) {
    if (s == &g_argumentssection) return g_argumentsopen;
    if (s == &g_attributessection) return g_attributesopen;
    return true;
}

void AutoCompletionComponent::setSectionOpen(Section s, bool open) {
    if (s == &g_argumentssection) g_argumentsopen = open;
    if (s == &g_attributessection) g_attributesopen = open;
}

bool AutoCompletionComponent::sectionHasHeader(Section s) {
    return s == &g_argumentssection || s == &g_attributessection;
}

int AutoCompletionComponent::getNumItemsInSection(Section s) {
    if (s == &completions_) return int(completions_.names.size());
    if (s == &descriptions_) return int(descriptions_.names.size());
    if (s == &g_argumentssection) return int(argumentcount_);
    if (s == &g_attributessection) return int(visibleattributes_);
    return 0;
}

juce::String AutoCompletionComponent::getSectionTitle(Section s) {
    const bool arguments = s == &g_argumentssection;
    return utf8(completion_sectiontitle(loadedclass_, hasinfo_, arguments ? "Arguments" : "Attributes",
                                        arguments ? argumentcount_ : attributecount_)
                    .c_str());
}

bool AutoCompletionComponent::rowOf(Section s, int item, Row &out) {
    if (s == &completions_ || s == &descriptions_) {
        const Matches &m = s == &completions_ ? completions_ : descriptions_;
        if (item < 0 || item >= int(m.names.size())) return false;
        out = {0, s == &completions_ ? 0 : 1, item};
        return true;
    }
    if (s == &g_argumentssection) {
        if (item < 0) {
            out = {3, 0, 0};
            return true;
        }
        if (item >= int(argumentcount_)) return false;
        out = {1, 0, item};
        return true;
    }
    if (s != &g_attributessection) return false;
    if (item < 0) {
        out = {4, 1, 0};
        return true;
    }
    // The item-th attribute that the typed prefix leaves visible.
    for (long i = 0, k = 0; i < attributecount_; ++i)
        if (attributes_[i].visible && k++ == item) {
            out = {2, 1, int(i)};
            return true;
        }
    return false;
}

std::vector<juce::String> AutoCompletionComponent::rowTexts() {
    std::vector<juce::String> out;
    for (const Row &r : rows()) {
        switch (r.kind) {
            case 0: out.push_back(utf8((r.section ? descriptions_ : completions_).names[size_t(r.index)]->name)); break;
            case 1: out.push_back(utf8(arguments_[r.index].name->name)); break;
            case 2: out.push_back("@" + utf8(attributes_[r.index].name->name)); break;
            default: out.push_back(getSectionTitle(r.kind == 3 ? Section(&g_argumentssection) : Section(&g_attributessection)));
        }
    }
    return out;
}

int AutoCompletionComponent::selectedRow() const { return list_ ? list_->getSelectedRow() : -1; }

bool AutoCompletionComponent::paintSectionHeader(Section s, juce::Graphics &g, int width, int height, bool) {
    const juce::Font &font = rowfont_;
    fill_solid_rect(g, {0, 0, width, height}, theme("inspector_header_background", juce::Colour(0xffd0d0d0)));
    fill_solid_rect(g, {0, 0, width, 1}, theme("inspector_headerline", juce::Colour(0xffa0a0a0)));
    const juce::Colour text = theme("kivwindow_posttext", juce::Colours::black);
    juce::Path triangle;
    if (isSectionOpen(s))
        triangle.addTriangle(8.0f, 7.0f, 16.0f, 7.0f, 12.0f, 13.0f);
    else
        triangle.addTriangle(9.0f, 6.0f, 15.0f, 10.0f, 9.0f, 14.0f);
    g.setColour(text);
    g.fillPath(triangle);
    g.setFont(font.boldened());
    g.drawText(getSectionTitle(s), 23, 0, width - 23, height, juce::Justification::centredLeft, true);
    return true;
}

bool AutoCompletionComponent::paintItem(Section s, int item, juce::Graphics &g, int width, int height,
                                        bool selected) {
    Row r{};
    if (!rowOf(s, item, r)) return true;
    const juce::Font &font = rowfont_;
    g.setFont(font);
    // Stripes run over the whole list, as its rows are numbered.
    const int row = list_ ? list_->getRowOfItem(s, item) : item;
    fill_solid_rect(g, {0, 0, width, height},
                    selected ? theme("inspector_selectedrow", juce::Colour(0xffb8d0f0))
                             : (row % 2 ? theme("inspector_background", juce::Colours::white)
                                        : theme("refbar_stripe2", juce::Colour(0xfff2f2f2))));
    juce::String text, detail;
    if (r.kind == 0) {
        const Matches &m = r.section ? descriptions_ : completions_;
        symbol *name = m.names[size_t(r.index)];
        text = utf8(name->name);
        const char *more = nullptr;
        void *icon = nullptr;
        if (owner_ && zgetfn(owner_, S("getnametextandicon")))
            object_method(owner_, S("getnametextandicon"), name, m.kinds[size_t(r.index)], &more, &icon);
        if (more && *more) detail = "- " + utf8(more);
        if (auto *surface = static_cast<jgraphics_surface *>(icon)) {
            g.drawImageAt(surface->image, 16, 4);
            jgraphics_surface_destroy(surface);  // the owner hands over a reference
        }
    } else if (r.kind == 1) {
        text = utf8(arguments_[r.index].name->name);
        detail = utf8(completion_argumentdetail(arguments_[r.index]).c_str());
    } else {
        text = "@" + utf8(attributes_[r.index].name->name);
        detail = utf8(completion_attributedetail(attributes_[r.index]).c_str());
    }
    const juce::Colour ink = theme("toolbar_enabled_off", juce::Colours::black);
    g.setColour(ink);
    // A scaled context (a display with more pixels per point) draws the glyphs at its own scale.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f) {
        draw_texts(g, font, text, detail, width, height);
        return true;
    }
    const RowTexts::Text &drawn = rowtexts_->get(font, ink, text, detail, width, height);
    if (drawn.image.isValid()) {
        g.setOpacity(1.0f);  // the image's pixels carry the text's own alpha
        draw_image_plain(g, drawn.image, drawn.at.x, drawn.at.y);
    }
    return true;
}

// A click anywhere on a header opens or closes its section.
bool AutoCompletionComponent::sectionHeaderClicked(Section s, const juce::MouseEvent &) {
    if (list_) list_->toggleSection(s);
    return true;
}

void AutoCompletionComponent::itemClicked(Section s, int item, const juce::MouseEvent &) {
    if (list_) chooseRow(list_->getRowOfItem(s, item), true);
}

void AutoCompletionComponent::itemDoubleClicked(Section s, int item, const juce::MouseEvent &) {
    Row r{};
    if (mode_ != 0 || !rowOf(s, item, r) || r.kind != 0) return;
    replaceNameText((r.section ? descriptions_ : completions_).names[size_t(r.index)]);
    dismiss();
    collapseSelectionToEnd();
}

void AutoCompletionComponent::chooseRow(int row, bool clicked) {
    std::vector<Row> all = rows();
    if (row < 0 || row >= int(all.size())) return;
    const Row &r = all[size_t(row)];
    if (r.kind == 3 || r.kind == 4) return;
    if (r.kind == 0) {
        if (!clicked) suffixselected_ = true;
        const Matches &s = r.section ? descriptions_ : completions_;
        symbol *name = s.names[size_t(r.index)];
        replaceNameText(name);
        const char *description = nullptr;
        if (owner_ && zgetfn(owner_, S("getdescription")))
            object_method(owner_, S("getdescription"), name, s.kinds[size_t(r.index)], &description);
        if (description) showDescription(description);
    } else if (r.kind == 2) {
        replaceAttributeToken("@" + utf8(attributes_[r.index].name->name));
        showDescription(attributes_[r.index].description ? attributes_[r.index].description : "");
    } else {
        showDescription(arguments_[r.index].description ? arguments_[r.index].description : "");
    }
}

void AutoCompletionComponent::showDescription(const char *text) {
    if (content_) content_->setDescriptionText(text);
}

void AutoCompletionComponent::updateList() {
    if (!list_) return;
    const ContentHidden hidden(content_.get());
    // Rows keep their numbers while their contents change: the whole list repaints.
    list_->updateContent();
    list_->repaint();
}

// ---- refreshing --------------------------------------------------------------------------------------

void AutoCompletionComponent::refreshForText(bool inlinecompletion) {
    const ContentHidden hidden(content_.get());
    const juce::String text = editor_.getText();
    if (text.isEmpty()) {
        dismiss();
        return;
    }
    const int previous = mode_;
    long start = 0;
    long mode = 0;
    if (owner_ && zgetfn(owner_, S("tokenmode")))
        mode = long(reinterpret_cast<intptr_t>(object_method(owner_, S("tokenmode"), const_cast<char *>(text.toRawUTF8()),
                                                             reinterpret_cast<void *>(intptr_t(editor_.getCaretPosition())),
                                                             &start)));
    juce::String working = kiv::utf8_string(text.toRawUTF8() + std::min<long>(start, long(std::strlen(text.toRawUTF8()))));
    mode_ = int(mode);
    if (mode_ != previous) {
        if (previous == 0 && chosendiffers_) {
            editor_.moveCaretToEnd();
            working = editor_.getText();
        }
        if (list_) {
            updateList();
            showDescription("");
        }
        if (content_) content_->setDescriptionVisible(mode_ != 0);
    }
    if (working.isEmpty()) {
        dismiss();
        return;
    }
    if (mode_ == 0) {
        queryNames(working);
        int used = -1;
        if (inlinecompletion && mode_ == 0) used = completeInline(working);
        if (used >= 0 && list_) {
            list_->selectRow(used);
        } else {
            chosendiffers_ = false;
        }
    } else if (mode_ == 1) {
        refreshArguments(working, previous);
    } else {
        refreshAttributes(working, previous);
    }
}

void AutoCompletionComponent::query(const char *text, long mode, Matches &out) {
    out = Matches{};
    long count = 0;
    symbol **names = nullptr, **kinds = nullptr;
    hashtab *ranks = nullptr;
    if (owner_ && zgetfn(owner_, S("autocompletion_query")))
        object_method(owner_, S("autocompletion_query"), const_cast<char *>(text), reinterpret_cast<void *>(intptr_t(mode)),
                      &count, &names, &kinds, &ranks);
    if (count > 0 && names) {
        std::vector<symbol *> candidates(names, names + count);
        // The kind of a name is that of its first entry. A few names are
        // looked up in place; a long answer through a map made once.
        symbol *object = S("object");
        out.names = rankCompletionNames(text, candidates, ranks, completion_winners());
        out.kinds.reserve(out.names.size());
        if (count <= 32) {
            for (symbol *n : out.names) {
                const long at = long(std::find(names, names + count, n) - names);
                out.kinds.push_back(at < count && kinds ? kinds[at] : object);
            }
        } else {
            std::unordered_map<symbol *, symbol *> kindof;
            kindof.reserve(size_t(count));
            for (long i = 0; i < count; ++i) kindof.emplace(names[i], kinds ? kinds[i] : object);
            for (symbol *n : out.names) {
                const auto k = kindof.find(n);
                out.kinds.push_back(k != kindof.end() ? k->second : object);
            }
        }
    }
    if (names) sysmem_freeptr(names);
    if (kinds) sysmem_freeptr(kinds);
    if (ranks) object_free(ranks);
}

void AutoCompletionComponent::queryNames(const juce::String &text) {
    const juce::String typed = first_word(text);
    query(typed.toRawUTF8(), 0, completions_);
    selectedcompletion_ = 0;
    query(typed.toRawUTF8(), typed.length() < 3 ? 1 : 2, descriptions_);
    showResults(text, !completions_.names.empty() || !descriptions_.names.empty());
}

int AutoCompletionComponent::completeInline(const juce::String &text) {
    if (!list_ || completions_.names.empty()) return -1;
    const juce::String typed = first_word(text);
    const int index = selectedcompletion_ >= 0 && selectedcompletion_ < int(completions_.names.size()) ? selectedcompletion_ : 0;
    symbol *name = completions_.names[size_t(index)];
    const juce::String full = utf8(name->name);
    if (full.length() > typed.length()) {
        const EditorPartsHidden hidden(editor_);
        const int caret = replaceNameText(name);
        if (caret >= 0) {
            editor_.setHighlightedRegion({caret, caret + full.length() - typed.length()});
            suffixselected_ = true;
        }
    }
    return index;
}

int AutoCompletionComponent::replaceNameText(symbol *name) {
    const juce::Range<int> selection = editor_.getHighlightedRegion();
    const juce::String typed = first_word(shown_);
    const juce::String full = utf8(name->name);
    chosendiffers_ = full.substring(0, typed.length()) != typed;
    char *made = nullptr;
    long c1 = 0, c2 = selection.getEnd();
    const juce::String text = editor_.getText();
    if (owner_ && zgetfn(owner_, S("replacenametext")))
        object_method(owner_, S("replacenametext"), name, const_cast<char *>(text.toRawUTF8()),
                      reinterpret_cast<void *>(intptr_t(editor_.getCaretPosition())), &made, &c1, &c2);
    int caret = -1;
    const juce::String replacement = made ? utf8(made) : juce::String();
    const EditorPartsHidden hidden(editor_);
    if (made && replacement != text) {
        ignorechange_ = true;
        caret = editor_.getCaretPosition();
        // The text becomes the owner's whole; only what follows the part both
        // share at their start is replaced (usually just the completed name's
        // added letters), as each change of the editor's text or caret lays
        // its text out again. The caret ends at the end of the text either way.
        int same = 0;
        for (juce::String::CharPointerType a = text.getCharPointer(), b = replacement.getCharPointer();
             !a.isEmpty() && *a == *b; ++a, ++b)
            ++same;
        editor_.setHighlightedRegion({same, text.length()});
        editor_.insertTextAtCaret(replacement.substring(same));
    }
    const int from = selection.getStart();
    editor_.setHighlightedRegion({from, std::max(from, int(c2))});
    if (made) sysmem_freeptr(made);
    return caret;
}

void AutoCompletionComponent::replaceAttributeToken(const juce::String &attribute) {
    const juce::String text = editor_.getText();
    const int at = text.lastIndexOfChar('@');
    const juce::String head = at >= 0 ? text.substring(0, at) : text;
    const juce::String tail = at >= 0 ? text.substring(at) : juce::String();
    const int space = tail.indexOfChar(' ');
    const juce::String rest = space >= 0 ? tail.substring(space) : juce::String();
    const EditorPartsHidden hidden(editor_);
    ignorechange_ = true;
    editor_.setHighlightedRegion({0, text.length()});
    editor_.insertTextAtCaret(head + attribute + rest);
    const int caret = at >= 0 ? at + attribute.length() : editor_.getText().length();
    editor_.setCaretPosition(caret);
}

void AutoCompletionComponent::loadTokenInfo(symbol *classname) {
    if (classname == loadedclass_) return;
    freeTokenInfo();
    if (owner_ && zgetfn(owner_, S("getargumentinfo")))
        object_method(owner_, S("getargumentinfo"), classname, &argumentcount_, &arguments_);
    if (owner_ && zgetfn(owner_, S("getattributeinfo")))
        object_method(owner_, S("getattributeinfo"), classname, &attributecount_, &attributes_);
    if (!arguments_) argumentcount_ = 0;
    if (!attributes_) attributecount_ = 0;
    hasinfo_ = argumentcount_ > 0 || attributecount_ > 0;
    loadedclass_ = classname;
}

void AutoCompletionComponent::filterAttributes() {
    visibleattributes_ = 0;
    for (long i = 0; i < attributecount_; ++i) {
        attributes_[i].visible =
            completion_prefixmatch(attributes_[i].name ? attributes_[i].name->name : "", attributeprefix_.toRawUTF8());
        if (attributes_[i].visible) ++visibleattributes_;
    }
}

void AutoCompletionComponent::refreshArguments(const juce::String &text, int previous) {
    loadTokenInfo(gensym(first_word(text).toRawUTF8()));
    attributeprefix_ = {};
    filterAttributes();
    showResults(text, hasinfo_);
    if (previous != 1 && list_) {
        g_argumentsopen = true;
        g_attributesopen = false;
        updateList();
    }
}

void AutoCompletionComponent::refreshAttributes(const juce::String &text, int previous) {
    loadTokenInfo(gensym(first_word(text).toRawUTF8()));
    const juce::String token = text.fromLastOccurrenceOf("@", false, false);
    // Another prefix shows other rows: a row chosen before means nothing now.
    if (first_word(token) != attributeprefix_ && list_) list_->deselectAllRows();
    attributeprefix_ = first_word(token);
    filterAttributes();
    if (visibleattributes_ == 1)
        for (long i = 0; i < attributecount_; ++i)
            if (attributes_[i].visible) showDescription(attributes_[i].description ? attributes_[i].description : "");
    showResults(text, hasinfo_);
    if (previous != 2 && list_) {
        g_argumentsopen = false;
        g_attributesopen = true;
        updateList();
    }
}

void AutoCompletionComponent::showResults(const juce::String &text, bool hasresults) {
    if (!hasresults) {
        dismiss();
        return;
    }
    if (!list_) {
        list_ = std::make_unique<CompletionList>(*this);
        content_ = std::make_unique<AutoCompletionContentComp>(*list_);
        content_->setWantsKeyboardFocus(false);
        content_->setDescriptionVisible(mode_ != 0);
        setContentNonOwned(content_.get(), false);
    }
    shown_ = text;
    updateList();
    if (mode_ != 0) list_->scrollToItem(getSection(0));
    // The list of names is as tall as its rows (up to ten): a few names do
    // not sit over an empty panel. Arguments and attributes share the room
    // with their description pane and keep seven rows at least.
    const int fewest = mode_ == 0 ? 1 : 7;
    const juce::Point<int> size = g_usersize.x > 0 && g_usersize.y > 0
                                      ? g_usersize
                                      : juce::Point<int>(350, 20 * juce::jlimit(fewest, 10, list_->getNumRows()));
    // Resizing a window on the screen costs a round trip to the window system: only when it changes.
    if (content_->getWidth() != size.x || content_->getHeight() != size.y) {
        sizing_ = true;
        setContentComponentSize(size.x, size.y);
        sizing_ = false;
    }
    if (!isOnDesktop()) {
        placeBelowEditor();
        addToDesktop();
        setAlwaysOnTop(true);
        setVisible(true);
    }
}

void AutoCompletionComponent::placeBelowEditor() {
    const juce::Point<int> at = editor_.getScreenPosition();
    placedat_ = at;
    setTopLeftPosition(at.x, at.y + offset_ + editor_.getHeight());
    editorheight_ = editor_.getHeight();
}

void AutoCompletionComponent::resized() {
    juce::ResizableWindow::resized();
    // Only a size the user gave is kept for later popups, not the popup's own sizing.
    if (isVisible() && content_ && !sizing_) {
        if (content_->getWidth() > 0) g_usersize.x = content_->getWidth();
        if (content_->getHeight() > 0) g_usersize.y = content_->getHeight();
    }
    done_.setBounds(7, getHeight() - 15, 12, 12);
}

void AutoCompletionComponent::paint(juce::Graphics &g) {
    const juce::Colour background = theme("toolbar_background_active", juce::Colour(0xffe8e8e8));
    // Painted by its window peer, the window fills every pixel opaque: the
    // peer's clear of its backing image before each repaint is then skipped
    // (src/jucepatch/imageclear.h). A translucent background needs it.
    const juce::Image target = imageclear_target_of(g);
    if (imageclear_is_window_image(target)) coversWindowImage(target);
    // Where the list's rows lie they paint every pixel in opaque colours over
    // this background, so it is filled only around them: one pass over those
    // pixels instead of two. Translucent row colours, or a scaled context
    // (where a row's edges may cover pixels only in part), need it under them.
    const juce::Rectangle<int> rows = opaqueRowsArea();
    if (!rows.isEmpty() && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f) g.excludeClipRegion(rows);
    if (!g.isClipEmpty()) fill_solid_all(g, background);
}

bool AutoCompletionComponent::coversWindowImage(const juce::Image &image) {
    const bool opaque = isOnDesktop() && isOpaque() &&
                        theme("toolbar_background_active", juce::Colour(0xffe8e8e8)).isOpaque() && getAlpha() == 1.0f;
    imageclear_window_covered(this, opaque ? image : juce::Image());
    return opaque;
}

juce::Rectangle<int> AutoCompletionComponent::opaqueRowsArea() {
    if (!list_ || !content_ || !content_->isVisible() || !list_->isVisible()) return {};
    for (const char *name : {"inspector_selectedrow", "inspector_background", "refbar_stripe2", "inspector_header_background"})
        if (!theme(name, juce::Colours::white).isOpaque()) return {};
    juce::Viewport *viewport = list_->getViewport();
    juce::Component *holder = viewport ? viewport->getViewedComponent() : nullptr;
    if (!holder || !holder->isVisible()) return {};
    const juce::Rectangle<int> filled(0, 0, holder->getWidth(), list_->getNumRows() * list_->getRowHeight());
    return getLocalArea(holder, filled.getIntersection(viewport->getViewArea()));
}

// ---- the editor's events -----------------------------------------------------------------------------

void AutoCompletionComponent::textEditorTextChanged(juce::TextEditor &) {
    if (ignorechange_) {
        ignorechange_ = false;
    } else {
        if (list_) {
            updateList();
            showDescription("");
        }
        const juce::Range<int> sel = editor_.getHighlightedRegion();
        if (suffixselected_ && suppressinline_ && !sel.isEmpty() && editor_.getCaretPosition() > 0) {
            const EditorPartsHidden hidden(editor_);
            const int caret = editor_.getCaretPosition() - 1;
            editor_.setHighlightedRegion({caret, std::max(sel.getEnd(), caret) + 1});
        }
        refreshForText(!suppressinline_);
        suppressinline_ = false;
    }
    if (suffixselected_ && editor_.getHighlightedRegion().isEmpty()) suffixselected_ = false;
}

bool AutoCompletionComponent::handleEditorKey(const juce::KeyPress &key) {
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey) {
        dismiss();
        return false;
    }
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        suppressinline_ = true;
        return false;
    }
    const ContentHidden hidden(content_.get());
    if (code == juce::KeyPress::upKey) {
        if (!list_) return false;
        // The list's own step, but never round past the first item row.
        std::vector<Row> all = rows();
        const int row = list_->getSelectedRow();
        bool above = false;
        for (int to = row - 1; to >= 0 && !above; --to) above = all[size_t(to)].kind < 3;
        if (row > 0 && above) {
            list_->selectPreviousRow();
            applySelectedRow();
        }
        return true;
    }
    if (code == juce::KeyPress::downKey) {
        if (!list_) return false;
        if (list_->getNumRows() == 0) return true;
        // The list's step over item rows, wrapping round; Shift goes up.
        if (key.getModifiers().isShiftDown())
            list_->selectPreviousRow();
        else
            list_->selectNextRow();
        applySelectedRow();
        return true;
    }
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey) {
        collapseSelectionToEnd();
        return code == juce::KeyPress::tabKey && list_ != nullptr;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) return false;
    // A key that types a character (without Ctrl) refills the list.
    if (key.getTextCharacter() >= ' ' && !key.getModifiers().isCtrlDown()) refreshForText(false);
    return false;
}

void AutoCompletionComponent::applySelectedRow() {
    if (!list_) return;
    const int row = list_->getSelectedRow();
    std::vector<Row> all = rows();
    if (row < 0 || row >= int(all.size()) || all[size_t(row)].kind >= 3) return;
    chooseRow(row, false);
}

int AutoCompletionComponent::collapseSelectionToEnd() {
    const juce::Range<int> sel = editor_.getHighlightedRegion();
    if (!sel.isEmpty() && suffixselected_) {
        const EditorPartsHidden hidden(editor_);
        editor_.setCaretPosition(sel.getEnd());
    }
    return sel.getStart();
}

void AutoCompletionComponent::componentMovedOrResized(juce::Component &c, bool wasmoved, bool wasresized) {
    juce::ComponentMovementWatcher::componentMovedOrResized(c, wasmoved, wasresized);
    // The window moving carries the editor along without moving it within the window.
    if (wasmoved && isOnDesktop() && editor_.isShowing() && editor_.getScreenPosition() != placedat_) dismiss();
}

void AutoCompletionComponent::componentMovedOrResized(bool wasmoved, bool) {
    if (wasmoved && isOnDesktop()) dismiss();
}

// ---- the editor side ---------------------------------------------------------------------------------

void *autocompletion_owner(void *object) {
    if (!object || !zgetfn(object, S("autocompletion"))) return nullptr;
    return object_method(object, S("autocompletion"));
}

CompletingTextEditor::CompletingTextEditor(void *owner, int offset) : owner_(owner), offset_(offset) {
    setMultiLine(false);
    addListener(this);
}

CompletingTextEditor::~CompletingTextEditor() {
    removeListener(this);
    popup_.reset();
}

bool CompletingTextEditor::keyPressed(const juce::KeyPress &key) {
    if (!popup_ && owner_) popup_ = std::make_unique<AutoCompletionComponent>(getParentComponent(), *this, owner_, offset_);
    if (popup_) {
        const int code = key.getKeyCode();
        if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::tabKey) &&
            popup_->hasList()) {
            popup_->handleEditorKey(key);
            return true;
        }
        if (code == juce::KeyPress::spaceKey && !key.getModifiers().isAnyModifierKeyDown() && popup_->isVisible()) {
            if (popup_->spaceAccepts()) popup_->collapseSelectionToEnd();
            popup_->clearSuffixSelected();
        } else {
            popup_->handleEditorKey(key);
        }
    }
    // A key that types or deletes text moves the caret: the editor's parts
    // are hidden meanwhile, as while the popup changes the text.
    const bool edits = !key.getModifiers().isCtrlDown() && !key.getModifiers().isCommandDown() &&
                       (key.getTextCharacter() >= ' ' || key.getKeyCode() == juce::KeyPress::backspaceKey ||
                        key.getKeyCode() == juce::KeyPress::deleteKey);
    if (!edits) return juce::TextEditor::keyPressed(key);
    const EditorPartsHidden hidden(*this);
    return juce::TextEditor::keyPressed(key);
}

void CompletingTextEditor::textEditorTextChanged(juce::TextEditor &) {
    if (popup_ && popup_->isVisible() && getHeight() != popup_->editorHeight()) popup_->placeBelowEditor();
}

}  // namespace kiv
