// The mark-up language: parsing into hypertext runs, the hypertext view that
// lays them out, and the component that holds it (see markup.h).
#include "objects/markup.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "app/preferences.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "os/utf8string.h"

namespace kiv {

// ---- hypertext view ------------------------------------------------------------------------------

HypertextView::HypertextView() { setRepaintsOnMouseActivity(false); }

// pieces_, hovered_ and pressed_ hold indexes into runs_, so they have to go together with it.
// With last_ at 0 the next fragment counts as the start of a text and gets no blank before it.
void HypertextView::clear() {
    runs_.clear();
    pieces_.clear();
    hovered_ = pressed_ = -1;
    last_ = 0;
    repaint();
}

// Adds the separating blank as a run that is no link, so the caller must push its own run after
// this call, not before.
juce::String HypertextView::joinText(const juce::String &fragment, const juce::Font &font, juce::Colour colour) {
    bool blank = false;
    juce::String out = join(fragment, &blank);
    if (blank) runs_.push_back(HypertextRun{" ", font, colour, false, {}, {}});
    return out;
}

// Decides how a fragment meets the text before it. After "foo", "bar" asks for a blank, " bar"
// keeps its own, and " , x" becomes ", x". last_ remembers the last character across calls, so
// fragments must arrive in reading order.
juce::String HypertextView::join(const juce::String &fragment, bool *blank) {
    static const juce::String punctuation(":;\"'.,)!?/><&=");
    auto white = [](juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const juce::String trimmed = fragment.trimCharactersAtStart(" ");
    juce::String out;
    *blank = false;
    // At the start of the text or after white space, leading blanks are dropped, so two fragments
    // can't pile up blanks between them. The same goes after a line break.
    if (last_ == 0 || white(last_)) {
        out = trimmed;
    } else if (trimmed.isNotEmpty() && punctuation.containsChar(trimmed[0])) {
        out = trimmed;
    } else {
        out = fragment;
        *blank = fragment.isEmpty() || (!white(fragment[0]) && !punctuation.containsChar(fragment[0]));
    }
    // An empty result leaves last_ as it was, so the next fragment is still judged against the
    // last real character.
    if (out.isNotEmpty()) last_ = out.getLastCharacter();
    return out;
}

// A plain fragment carries its separating blank in its own run (same font
// and colour); a link's blank is a run of its own, outside the link.
juce::String HypertextView::appendText(const juce::String &text, const juce::Font &font, juce::Colour colour) {
    bool blank = false;
    juce::String joined = join(text, &blank);
    // The run may begin with the blank, but the returned string is without it.
    runs_.push_back(HypertextRun{blank ? " " + joined : joined, font, colour, false, {}, {}});
    return joined;
}

juce::String HypertextView::appendLink(const juce::String &text, const juce::String &target, const juce::String &title,
                                       const juce::Font &font, juce::Colour colour) {
    juce::String joined = joinText(text, font, colour);
    runs_.push_back(HypertextRun{joined, font, colour, true, target, title});
    return joined;
}

// The first match, as offsets into plainText() with the end exclusive: "bar" in "foo bar" gives 4
// and 7. Both are -1 when the text isn't found.
void HypertextView::findText(const juce::String &text, int *start, int *end) const {
    const int at = plainText().indexOf(text);
    if (start) *start = at;
    if (end) *end = at < 0 ? -1 : at + text.length();
}

// The offsets count in plainText(), blanks between the runs included. With the runs "foo", " " and
// "bar", run 2 is 4 to 7. An index past the end gives an empty range at the end of the text, a
// negative one an empty range at 0.
juce::Range<int> HypertextView::runRange(int run) const {
    int start = 0;
    for (int i = 0; i < run && size_t(i) < runs_.size(); i++) start += runs_[size_t(i)].text.length();
    const int len = run >= 0 && size_t(run) < runs_.size() ? runs_[size_t(run)].text.length() : 0;
    return {start, start + len};
}

void HypertextView::addListener(Listener *l) {
    // Null and listeners already in the list are ignored, so nobody hears one click twice.
    if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void HypertextView::removeListener(Listener *l) {
    auto it = std::find(listeners_.begin(), listeners_.end(), l);
    if (it != listeners_.end()) listeners_.erase(it);
}

juce::String HypertextView::plainText() const {
    juce::String out;
    for (const HypertextRun &r : runs_) out += r.text;
    return out;
}

// Only stores the margins; they take effect at the next layout().
void HypertextView::setMargins(int horizontal, int vertical) {
    hmargin_ = horizontal;
    vmargin_ = vertical;
}

// Breaks the runs into pieces, each a word or a stretch of blanks, and places them line by line.
// Pieces wait in `line` until it is full, because its height depends on the tallest font in it.
// Call it after each change of runs, width or margins: painting and link hits read nothing but
// pieces_.
void HypertextView::layout() {
    pieces_.clear();
    const float left = float(hmargin_);
    // 200 wide with a margin of 2 gives lines from 2 to 198. A view no wider than its two margins,
    // such as one not yet sized, gets a practically endless line and so isn't wrapped.
    const float right = getWidth() > 2 * hmargin_ ? float(getWidth() - hmargin_) : 1.0e9f;
    float x = left, y = float(vmargin_);
    std::vector<Piece> line;
    auto finish_line = [&](const juce::Font *empty_font) {
        float ascent = 0, descent = 0;
        for (const Piece &p : line) {
            const juce::Font &f = runs_[size_t(p.run)].font;
            ascent = std::max(ascent, f.getAscent());
            descent = std::max(descent, f.getDescent());
        }
        // A line break on an empty line still takes up a line's height, that of the run holding
        // the break.
        if (line.empty() && empty_font) {
            ascent = empty_font->getAscent();
            descent = empty_font->getDescent();
        }
        // Trailing spaces take no room for alignment.
        float used = left;
        for (const Piece &p : line)
            if (p.text.trim().isNotEmpty()) used = p.box.getRight();
        // With lines from 2 to 198 and text ending at 98, the shift is 100 to the right or 50 when
        // centred. The lower bound of 0 keeps an overlong line from moving out past the left
        // margin.
        float shift = 0;
        if (justification_.testFlags(juce::Justification::right)) shift = std::max(0.0f, right - used);
        if (justification_.testFlags(juce::Justification::horizontallyCentred))
            shift = std::max(0.0f, (right - used) / 2);
        for (Piece &p : line) {
            // Pieces are pushed with an x and a width only; their top, height and baseline are
            // known from here on.
            p.box = juce::Rectangle<float>(p.box.getX() + shift, y, p.box.getWidth(), ascent + descent);
            p.baseline = y + ascent;
            pieces_.push_back(p);
        }
        line.clear();
        y += ascent + descent;
        x = left;
    };
    for (size_t r = 0; r < runs_.size(); ++r) {
        const HypertextRun &run = runs_[r];
        // Walked with a character pointer: indexing a UTF-8 string counts from
        // its start, which made long runs take time with the square of their length.
        auto at = run.text.getCharPointer();
        while (!at.isEmpty()) {
            const juce::juce_wchar c = *at;
            // Each of these characters ends a line by itself. From the parser they come only with
            // a br element, because State::text has turned those in the source into blanks.
            if (c == '\r' || c == '\n') {
                finish_line(&run.font);
                ++at;
                continue;
            }
            auto end = at;
            const bool space = juce::CharacterFunctions::isWhitespace(c);
            // A token runs on while its characters are of the same kind, so words and the blanks
            // between them become separate pieces and a line can break between the two.
            while (!end.isEmpty() && *end != '\r' && *end != '\n' &&
                   juce::CharacterFunctions::isWhitespace(*end) == space)
                ++end;
            juce::String token(at, end);
            at = end;
            if (space && line.empty() && x == left && !pieces_.empty()) continue;  // no spaces at a wrapped line's start
            const float w = run.font.getStringWidthFloat(token);
            // A line breaks only before a word: at x 180 a word 30 wide would reach 210, past 198,
            // and moves down. A word that already starts a line stays there even if too wide, or
            // the loop would produce empty lines.
            if (!space && !line.empty() && x + w > right) {
                finish_line(nullptr);
            }
            line.push_back(Piece{int(r), token, {x, 0, w, 0}, 0});
            x += w;
        }
    }
    // The last line has no break after it to finish it.
    if (!line.empty()) finish_line(nullptr);
    // y began at the top margin, so adding the bottom one gives the full height that the component
    // sizes the view to.
    textheight_ = int(std::ceil(y)) + vmargin_;
    repaint();
}

// A link wrapped over two lines has pieces on both, and each gives the same run index, so the
// whole link reacts as one.
int HypertextView::linkAt(juce::Point<int> p) const {
    for (const Piece &piece : pieces_)
        if (runs_[size_t(piece.run)].link && piece.box.contains(p.toFloat())) return piece.run;
    return -1;
}

void HypertextView::paint(juce::Graphics &g) {
    const juce::Rectangle<float> clip = g.getClipBounds().toFloat();
    for (const Piece &p : pieces_) {
        // Long texts are scrolled, and skipping the pieces outside the clip keeps the cost to what
        // is shown.
        if (p.box.getBottom() < clip.getY() || p.box.getY() > clip.getBottom()) continue;  // off the drawn area
        const HypertextRun &run = runs_[size_t(p.run)];
        g.setFont(run.font);
        g.setColour(run.colour);
        g.drawSingleLineText(p.text, juce::roundToInt(p.box.getX()), juce::roundToInt(p.baseline));
    }
}

void HypertextView::mouseDown(const juce::MouseEvent &e) { pressed_ = linkAt(e.getPosition()); }

// A click is a press and a release on the same link. A listener may delete
// the view: the calls stop there.
void HypertextView::mouseUp(const juce::MouseEvent &e) {
    const int pressed = pressed_;
    // Forgotten before any return, so a press counts for one release only.
    pressed_ = -1;
    const int at = linkAt(e.getPosition());
    if (at < 0 || at != pressed) return;
    // Copied, because a listener may set a new text and so clear the runs.
    const juce::String target = runs_[size_t(at)].target;
    juce::Component::SafePointer<HypertextView> alive(this);
    // A copy of the list, the latest listener first, so that listeners can be added or removed
    // during the calls without upsetting the loop.
    const std::vector<Listener *> calls(listeners_.rbegin(), listeners_.rend());
    for (Listener *l : calls) {
        l->linkClicked(target);
        if (!alive) return;
    }
}

void HypertextView::mouseMove(const juce::MouseEvent &e) {
    const int at = linkAt(e.getPosition());
    // Nothing changes while the pointer stays on the same link, or stays off them all, so the
    // cursor is set only on crossing an edge.
    if (at == hovered_) return;
    hovered_ = at;
    setMouseCursor(at >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

juce::String HypertextView::getTooltip() {
    // The title of the link under the pointer, which mouseMove keeps in hovered_; with no link
    // there, or a link without a title, no tip is shown.
    return hovered_ >= 0 && size_t(hovered_) < runs_.size() ? runs_[size_t(hovered_)].title : juce::String();
}

// ---- the component -------------------------------------------------------------------------------

MarkupComponent::MarkupComponent(bool withviewport, std::function<void(const juce::String &)> action)
    : hypertext_(std::make_unique<HypertextView>()), action_(std::move(action)) {
    if (withviewport) {
        viewport_ = std::make_unique<juce::Viewport>(juce::String());
        addAndMakeVisible(*viewport_);
        // The false keeps ownership with hypertext_; otherwise the viewport would delete the view
        // a second time.
        viewport_->setViewedComponent(hypertext_.get(), false);
        // Vertical scrolling only, since the lines are wrapped to the visible width.
        viewport_->setScrollBarsShown(true, false);
    } else {
        addAndMakeVisible(*hypertext_);
    }
    hypertext_->setListener(this);
    // Comes last because it calls resized(), which needs the view and, if there is one, the
    // viewport. The box replaces this border with its own.
    setBorder(2);
}

// The viewport must let go of the view before either is destroyed, and the view must not call back
// into a component that is half gone.
MarkupComponent::~MarkupComponent() {
    hypertext_->setListener(nullptr);
    if (viewport_) viewport_->setViewedComponent(nullptr, false);
    viewport_.reset();
    hypertext_.reset();
}

// The border is the text's margin on all sides, so changing it moves the line ends and needs a new
// layout.
void MarkupComponent::setBorder(int border) {
    border_ = border;
    hypertext_->setMargins(border, border);
    resized();
    repaint();
}

// Calls resized() directly, since setting unchanged bounds wouldn't trigger it although the runs
// have changed.
void MarkupComponent::relayout() { resized(); }

void MarkupComponent::paint(juce::Graphics &g) { g.fillAll(background_); }

void MarkupComponent::resized() {
    if (viewport_) {
        viewport_->setBounds(getLocalBounds());
        // First the view is as high as the component and laid out at the visible width, which
        // yields the text height. If that is greater, the view grows: 500 of text in a height of
        // 200 leaves 300 to scroll. A shorter text keeps the full height.
        hypertext_->setBounds(0, 0, viewport_->getMaximumVisibleWidth(), getHeight());
        hypertext_->layout();
        if (hypertext_->textHeight() > getHeight()) {
            hypertext_->setSize(viewport_->getMaximumVisibleWidth(), hypertext_->textHeight());
        }
    } else {
        hypertext_->setBounds(getLocalBounds());
        hypertext_->layout();
    }
}

void MarkupComponent::linkClicked(const juce::String &target) {
    if (action_) action_(target);
}

// ---- parsing -------------------------------------------------------------------------------------

namespace {

struct FontEntry {
    std::string face;  // empty: inherit
    long size = -1;    // -1: inherit
    // All zero, alpha included: inherit. An explicit black has alpha 1 and so is told apart.
    jrgba colour{0, 0, 0, 0};
};

bool is_zero(const jrgba &c) { return c.red == 0 && c.green == 0 && c.blue == 0 && c.alpha == 0; }

// Only ASCII letters are folded, the same way as m_define_element folds the names it stores; the
// lookup in start() depends on that. Names are cut at 511 bytes.
std::string lower(const char *name) {
    std::string s(name, std::min<size_t>(std::strlen(name), 511));
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// "#ff8000" is read as the pairs ff, 80 and 00, giving 1, about 0.502 and 0. Any length but six
// digits gives opaque black, and a pair that isn't hexadecimal counts as 0.
jrgba parse_colour(const char *value) {
    if (!value) return jrgba{0, 0, 0, 1};
    if (*value == '#') ++value;
    if (std::strlen(value) != 6) return jrgba{0, 0, 0, 1};
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        char pair[3] = {value[2 * i], value[2 * i + 1], 0};
        parts[i] = double(std::strtol(pair, nullptr, 16)) / 255.0;
    }
    return jrgba{parts[0], parts[1], parts[2], 1};
}

}  // namespace

// What the expat callbacks share during a parse. Character data collects in a buffer, a tag turns
// the buffer into a run with the style in force, and only then does the tag change that style.
struct MarkupLayout::State {
    XML_Parser parser = nullptr;
    MarkupComponent *component = nullptr;
    long justification = 0;
    std::string initialface;
    long initialsize = 12;
    jrgba initialcolour{0, 0, 0, 1};
    bool linkbold = false, linkunderline = true;
    jrgba linkcolour{0, 0, 1, 1};
    // The bottom entry is the initial font and stays for the whole parse, so a search for a face
    // or size ends there at the latest.
    std::vector<FontEntry> fonts;
    // Depths and not flags: two nested b elements need both their ends before the text is plain
    // again.
    long bold = 0, italic = 0, underline = 0, anchor = 0, link = 0;
    // elementtext gathers the text of an open link or defined element, plaintext all other text.
    std::string target, elementtext, plaintext, title;
    const MarkupDefinitions *definitions = nullptr;
    // Points into *definitions, so that map must not change while a parse is running.
    const MarkupDefinition *current = nullptr;

    // Face and size are searched separately from the innermost font element outwards, so a size
    // set inside an element that sets a face keeps that face. For links, bold and underline come
    // from the link style and not from open b or u elements; italic always comes from the open
    // ones.
    juce::Font font(bool forlink) const {
        std::string face;
        long size = 12;
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it)
            if (!it->face.empty()) {
                face = it->face;
                break;
            }
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it)
            if (it->size != -1) {
                size = it->size;
                break;
            }
        int style = juce::Font::plain;
        if (forlink ? linkbold : bold != 0) style |= juce::Font::bold;
        if (italic != 0) style |= juce::Font::italic;
        if (forlink ? linkunderline : underline != 0) style |= juce::Font::underlined;
        juce::String family = face.empty() ? juce::Font::getDefaultSansSerifFontName()
                                           : jfont_map_family(kiv::utf8_string(face.c_str()), nullptr);
        // A size below 1 is raised to 1.
        return juce::Font(family, float(std::max<long>(size, 1)), style);
    }
    jrgba plaincolour() const {
        // An open defined element decides the colour before any font element around it does.
        if (current) return current->hascolour ? current->colour : linkcolour;
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it)
            if (!is_zero(it->colour)) return it->colour;
        return jrgba{0, 0, 0, 0};
    }
    HypertextView *view() const { return component ? &component->hypertext() : nullptr; }

    // Runs at the start and the end of each element, before any style changes, so text gets the
    // look it was written under. Collecting first also matters because expat may deliver one word
    // in several calls; appended one by one, the view would put blanks between the parts.
    void flush() {
        if (plaintext.empty()) return;
        if (HypertextView *v = view())
            v->appendText(kiv::utf8_string(plaintext.c_str()), font(false), jrgba_to_juce(plaincolour()));
        plaintext.clear();
    }
    void addlink(const std::string &text, const std::string &to, const std::string &tip, const juce::Font &f,
                 const jrgba &c) {
        if (HypertextView *v = view())
            v->appendLink(kiv::utf8_string(text.c_str()), kiv::utf8_string(to.c_str()),
                          kiv::utf8_string(tip.c_str()), f, jrgba_to_juce(c));
    }

    void start(const char *rawname, const char **attrs) {
        const std::string name = lower(rawname);
        flush();
        if (name == "b") {
            ++bold;
        } else if (name == "i") {
            ++italic;
        } else if (name == "u") {
            ++underline;
        } else if (name == "a") {
            ++anchor;
            // There is one buffer each for the text, the tip and the target, so leftovers of the
            // previous link are dropped here.
            elementtext.clear();
            title.clear();
            target.clear();
            // Expat passes names and values in turn, closed by a null, hence the steps of two.
            for (int i = 0; attrs && attrs[i]; i += 2) {
                if (lower(attrs[i]) == "href") target = attrs[i + 1];
                else if (std::strcmp(attrs[i], "title") == 0) title = attrs[i + 1];
            }
        } else if (name == "font") {
            // Attributes not given stay at "inherit". The entry is pushed even when nothing is
            // given, so that the end of the element has one to pop.
            FontEntry e;
            for (int i = 0; attrs && attrs[i]; i += 2) {
                if (std::strcmp(attrs[i], "face") == 0) e.face = attrs[i + 1];
                else if (std::strcmp(attrs[i], "size") == 0) e.size = std::strtol(attrs[i + 1], nullptr, 10);
                else if (std::strcmp(attrs[i], "color") == 0) e.colour = parse_colour(attrs[i + 1]);
            }
            fonts.push_back(e);
        } else if (name == "link") {
            ++link;
            // The target is a message made of all attributes in order, name then value: an
            // attribute msg with the value x gives "link msg x ". markup_action parses it again,
            // so values go through mayquote.
            target = "link ";
            elementtext.clear();
            title.clear();
            for (int i = 0; attrs && attrs[i]; i += 2) {
                target += attrs[i];
                target += ' ';
                target += mayquote(attrs[i + 1]);
                target += ' ';
            }
        } else if (definitions) {
            auto it = definitions->find(name);
            // An element nobody defined has no effect, and its text flows on as if the tags
            // weren't there. The wrapper that initParsing adds normally ends up here too.
            if (it == definitions->end()) return;
            elementtext.clear();
            title.clear();
            current = &it->second;
            // Raised here and lowered in end() by the same definition, so the counts of
            // surrounding elements come out unchanged.
            if (current->bold) ++bold;
            if (current->italic) ++italic;
            if (current->underline) ++underline;
        }
    }

    void end(const char *rawname) {
        const std::string name = lower(rawname);
        // Before the counts drop: the pending text still belongs inside the element.
        flush();
        if (name == "b") {
            if (bold) --bold;
        } else if (name == "i") {
            if (italic) --italic;
        } else if (name == "u") {
            if (underline) --underline;
        } else if (name == "a") {
            if (!anchor) return;
            --anchor;
            // The link becomes one run only now, when its whole text is known. Inside a defined
            // element with a colour of its own it takes that colour.
            addlink(elementtext, target, title, font(true), current && current->hascolour ? current->colour : linkcolour);
        } else if (name == "br") {
            // Acting on the end only gives one break for both the short and the long form of the
            // element. layout() ends the line at this character.
            if (HypertextView *v = view()) v->appendText("\r", font(false), jrgba_to_juce(plaincolour()));
        } else if (name == "font") {
            // Keeps the initial font at the bottom of the stack.
            if (fonts.size() > 1) fonts.pop_back();
        } else if (name == "link") {
            if (!link) return;
            --link;
            addlink(elementtext, target, std::string(), font(true), linkcolour);
        } else if (current) {
            // The end of some other element inside the defined one; the defined one stays open.
            if (name != current->name) return;
            const MarkupDefinition *d = current;
            if (d->islink) {
                // The format's first "%s" takes the text; everything else is copied as it is.
                std::string to = d->format;
                size_t at = to.find("%s");
                // With the format "open %s now" and the text "file" the target is "open file now".
                // A format without the mark is the target as it stands.
                if (at != std::string::npos) to.replace(at, 2, elementtext);
                // Uses the plain font, so the look comes from the definition's bold and underline
                // and not from the link style. The counts must therefore drop only after this.
                addlink(elementtext, to, std::string(), font(false), d->hascolour ? d->colour : linkcolour);
            } else if (HypertextView *v = view()) {
                v->appendText(kiv::utf8_string((elementtext + " ").c_str()), font(false),
                              jrgba_to_juce(plaincolour()));
            }
            if (d->bold && bold) --bold;
            if (d->italic && italic) --italic;
            if (d->underline && underline) --underline;
            current = nullptr;
        }
    }

    // Turns each stretch of white space into one blank, so line breaks and indents in the source
    // don't show. The characters from expat have no closing zero; only len says where they end.
    void text(const char *s, int len) {
        std::string collapsed;
        collapsed.reserve(size_t(len));
        bool inspace = false;
        for (int i = 0; i < len; ++i) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                if (!inspace) collapsed += ' ';
                inspace = true;
            } else {
                collapsed += c;
                inspace = false;
            }
        }
        (anchor || link || current ? elementtext : plaintext) += collapsed;
    }
};

namespace {
// Expat calls plain functions, so these three hand over to the State that was registered as user
// data.
void XMLCALL on_start(void *ud, const XML_Char *name, const XML_Char **attrs) {
    static_cast<MarkupLayout::State *>(ud)->start(name, attrs);
}
void XMLCALL on_end(void *ud, const XML_Char *name) { static_cast<MarkupLayout::State *>(ud)->end(name); }
void XMLCALL on_text(void *ud, const XML_Char *s, int len) { static_cast<MarkupLayout::State *>(ud)->text(s, len); }
}  // namespace

MarkupLayout::MarkupLayout() : state_(std::make_unique<State>()) {}

MarkupLayout::~MarkupLayout() {
    // The parser is kept until here or the next initParsing, because errorLine() and errorText()
    // read it after a failed parse.
    if (state_->parser) XML_ParserFree(state_->parser);
}

// Call it before the other setters and initParsing: background and justification act on the
// component at once and aren't caught up on later. The component isn't owned.
void MarkupLayout::setComponent(MarkupComponent *c) { state_->component = c; }

void MarkupLayout::setJustification(long j) {
    state_->justification = j;
    if (HypertextView *v = state_->view()) {
        juce::Justification want = j == 1   ? juce::Justification::horizontallyCentred
                                   : j == 2 ? juce::Justification::right
                                            : juce::Justification::left;
        v->setJustification(want);
    }
}

// Takes effect at the next initParsing, which puts it at the bottom of the font stack.
void MarkupLayout::setInitialFont(symbol *name, long size, const jrgba &colour) {
    state_->initialface = name ? name->name : "";
    state_->initialsize = size;
    state_->initialcolour = colour;
}

void MarkupLayout::setLinkStyle(bool bold, bool underline, const jrgba &colour) {
    state_->linkbold = bold;
    state_->linkunderline = underline;
    state_->linkcolour = colour;
}

void MarkupLayout::setBackground(const jrgba &colour) {
    if (state_->component) state_->component->setBackground(jrgba_to_juce(colour));
}

// Makes the layout ready for one parse. An expat parser is used up by a document, so each parse
// gets a new one; the definitions are kept by pointer and must live until the parse is done.
void MarkupLayout::initParsing(const char *text, const MarkupDefinitions *definitions) {
    State &s = *state_;
    if (s.parser) XML_ParserFree(s.parser);
    s.parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(s.parser, &on_start, &on_end);
    XML_SetCharacterDataHandler(s.parser, &on_text);
    XML_SetUserData(s.parser, &s);
    // XML wants a single root element, which a text such as a few words with one in bold lacks.
    // The wrapper adds no line break, so the line numbers of errors match the user's text.
    source_ = std::string("<foo>") + (text ? text : "") + "</foo>";
    // A parse that stopped at an error leaves elements open, so all counts and buffers start over.
    s.bold = s.italic = s.underline = s.anchor = s.link = 0;
    s.target.clear();
    s.elementtext.clear();
    s.plaintext.clear();
    s.title.clear();
    s.current = nullptr;
    s.fonts.assign(1, FontEntry{s.initialface, s.initialsize, s.initialcolour});
    s.definitions = definitions;
    if (s.component) {
        // A new text is shown from its top.
        if (juce::Viewport *vp = s.component->viewport()) vp->setViewPosition(0, 0);
        s.component->hypertext().clear();
    }
}

bool MarkupLayout::parse() {
    if (!state_->parser) return false;
    // The whole source goes in at once, marked as final, so an element left open is an error. Runs
    // are appended while parsing, which is why those before an error remain in the view.
    const bool ok = XML_Parse(state_->parser, source_.data(), int(source_.size()), 1) != XML_STATUS_ERROR;
    if (ok) state_->flush();
    return ok;
}

// Tells where the last parse stopped; ask before the next initParsing, which replaces the parser.
long MarkupLayout::errorLine() const {
    return state_->parser ? long(XML_GetCurrentLineNumber(state_->parser)) : 0;
}

const char *MarkupLayout::errorText() const {
    return state_->parser ? XML_ErrorString(XML_GetErrorCode(state_->parser)) : "";
}

std::string markup_escapedtext(const char *text) {
    std::string s = text ? text : "";
    if (s.find_first_of("&<>") == std::string::npos) return s;
    auto replace_all = [&](char from, const char *to) {
        std::string out;
        for (char c : s) {
            if (c == from) out += to;
            else out += c;
        }
        s = out;
    };
    // The ampersand has to come first: the references put in for the other two begin with one and
    // would be escaped again. The digits are decimal character codes, so 38, 60 and 62 come back
    // as the same characters when parsed.
    replace_all('&', "&#0038;");
    replace_all('<', "&#0060;");
    replace_all('>', "&#0062;");
    return s;
}

// ---- the "layout" class --------------------------------------------------------------------------

namespace {

// Wraps a MarkupLayout as an object, so that other code can drive the same parser by messages, in
// the same order as render_now does.
struct t_layout {
    object_header header;
    MarkupLayout *layout;
};
class_record *g_layoutclass = nullptr;

void *layout_new() {
    auto *x = static_cast<t_layout *>(object_alloc(g_layoutclass));
    if (x) x->layout = new MarkupLayout;
    return x;
}
void layout_free(t_layout *x) {
    delete x->layout;
    x->layout = nullptr;
}
void *layout_setcomponent(t_layout *x, MarkupComponent *c) {
    x->layout->setComponent(c);
    return nullptr;
}
void *layout_setjustification(t_layout *x, long j) {
    x->layout->setJustification(j);
    return nullptr;
}
void *layout_setinitialfont(t_layout *x, symbol *name, long size, jrgba *c) {
    // Without a colour the text is opaque black; the link style below falls back to opaque blue.
    x->layout->setInitialFont(name, size, c ? *c : jrgba{0, 0, 0, 1});
    return nullptr;
}
void *layout_setlinkstyle(t_layout *x, long bold, long underline, jrgba *c) {
    x->layout->setLinkStyle(bold != 0, underline != 0, c ? *c : jrgba{0, 0, 1, 1});
    return nullptr;
}
void *layout_setbgcolor(t_layout *x, jrgba *c) {
    // Without a colour the component keeps the background it has.
    if (c) x->layout->setBackground(*c);
    return nullptr;
}
void *layout_initparsing(t_layout *x, const char *text, const MarkupDefinitions *defs) {
    x->layout->initParsing(text, defs);
    return nullptr;
}
// The result is a number in the pointer itself, 1 for success and 0 for failure, not an address to
// follow.
void *layout_parse(t_layout *x) { return reinterpret_cast<void *>(intptr_t(x->layout->parse() ? 1 : 0)); }

}  // namespace

void markup_layout_classinit() {
    // Can be called repeatedly. The pointer is set only after the class is registered, so a failed
    // class_new leaves the next call free to try again.
    if (g_layoutclass) return;
    class_record *c = class_new("layout", as_method(&layout_new), as_method(&layout_free), long(sizeof(t_layout)),
                                nullptr, 0);
    if (!c) return;
    // These methods take C pointers and longs, not atoms, so they are meant for calls from code.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&layout_setcomponent), "setcomponent");
    cant(as_method(&layout_setjustification), "setjustification");
    cant(as_method(&layout_setinitialfont), "setinitialfont");
    cant(as_method(&layout_setlinkstyle), "setlinkstyle");
    cant(as_method(&layout_setbgcolor), "setbgcolor");
    cant(as_method(&layout_initparsing), "initparsing");
    cant(as_method(&layout_parse), "parse");
    class_register(gensym("nobox"), c);
    g_layoutclass = c;
}

}  // namespace kiv
