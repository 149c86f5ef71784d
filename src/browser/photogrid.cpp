// The `photogrid` box, its viewport and grid, and the thumbnails.
//
// Every cell has a thumbnail of its own, owned by its grid. What is expensive,
// the scaled picture of a file, is kept for the whole run in a cache keyed by
// the file's full path (and the target size), so a second file of the same
// name in another folder gets its own picture and a refresh decodes nothing.
#include "browser/photogrid.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "browser/resultclasses.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/jsvg.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/themes.h"
#include "os/utf8string.h"

namespace kiv {

namespace {
symbol *S(const char *s) { return gensym(s); }
}  // namespace

// The object comes from object_alloc as plain memory, so no C++ constructor runs for its fields.
// That is why the component pointers and lists are held through pointers, which photogrid_new
// creates and photogrid_free deletes.
struct t_photogrid {
    jbox box;
    void *watchedview;
    // The source of the results, taken from the object behind controllername. While it is null the
    // box stands alone and takes dropped files; load_one and the messages forwarded to it then do
    // nothing.
    void *provider;
    symbol *controllername;
    // When set, this object delivers the pictures and live frames in place of the loading by kind,
    // and is told the cell size and the preview commands.
    void *imagesupplier;
    jrgba bgcolor, imagebgcolor;
    int32_t resultcount;
    // The next result load_one will fetch. It runs from 0 to resultcount, and m_refresh rewinds
    // it.
    int32_t nextresult;
    void *qelem;
    // Compared with "imagefile" and "snippetfile" in supply; with another value and no
    // imagesupplier, supply yields no picture.
    symbol *kind;
    long itemsize;
    char centeringmode, scalingmode, playpreview, readpending, multiselect;
    juce::Component::SafePointer<PhotoGrid2Component> *view;  // the newest; the patcher view owns it
    std::vector<juce::Component::SafePointer<PhotoGrid2Component>> *grids;  // every one made
    // The patcher view of each grid: freepatcherview deletes that view's grid
    // (a view only shows a contained component, it does not own it).
    std::vector<std::pair<void *, juce::Component::SafePointer<PhotoGrid2Component>>> *gridviews;
};

namespace {

class_record *g_class = nullptr;

// Scaled pictures by full path and target size, for the whole run.
class PictureCache : public juce::DeletedAtShutdown {
public:
    // The source size is kept beside the scaled picture because the scaled one no longer tells it,
    // and a cache hit has to restore both.
    struct Entry {
        juce::Image picture;
        int sourceW = 0, sourceH = 0;
    };
    static PictureCache &get() {
        static PictureCache *instance = new PictureCache;
        return *instance;
    }
    std::map<std::string, Entry> entries;
};

// Example: "/a/b.png" for a 98 by 98 target gives "/a/b.png|98x98", so the same file at another
// cell size is a separate entry.
std::string cache_key(const std::string &full, int W, int H) {
    return full + "|" + std::to_string(W) + "x" + std::to_string(H);
}

// Looks a colour up in the theme. An unknown name gives transparent black, so drawing with it
// leaves no mark.
juce::Colour theme_colour(const char *name) {
    double on[4] = {0, 0, 0, 0};
    if (jcolor_getcolor(S(name), on, nullptr) != 0) return juce::Colours::transparentBlack;
    return jrgba_to_juce(jrgba{on[0], on[1], on[2], on[3]});
}


}  // namespace

// ---- the thumbnail ----

Photo2Component::Photo2Component(PhotoGrid2ContentComponent *grid, int idx, const std::string &name, short path,
                                 const std::string &folder)
    : index(idx), grid_(grid), name_(name), path_(path), full_(folder.empty() ? name : folder + "/" + name) {
    // Read once here, so a later change of playpreview reaches only thumbnails made after it.
    showButton_ = grid_->box() && grid_->box()->playpreview != 0;
    // The suffix test respects case: "a.svg" is drawn as vector art, while "a.SVG" goes through
    // the picture path.
    svg_ = name_.size() >= 4 && name_.compare(name_.size() - 4, 4, ".svg") == 0;
}

Photo2Component::~Photo2Component() { stopTimer(); }

// Makes a new W by H image on the given background. Scaling 0 fills the target with a square cut
// from the source; other values fit the whole source in, shrinking but never enlarging it. The
// centering argument only matters for the square cut.
juce::Image Photo2Component::scale(const juce::Image &source, int W, int H, juce::Colour background, long centering,
                                   long scaling) {
    juce::Image out(source.getFormat() == juce::Image::RGB ? juce::Image::ARGB : source.getFormat(), std::max(1, W),
                    std::max(1, H), true);
    juce::Graphics g(out);
    g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    g.fillAll(background);
    const int sw = source.getWidth(), sh = source.getHeight();
    // An empty source stops here with the plain background, before its sides are used as divisors.
    if (sw <= 0 || sh <= 0) return out;
    // The square's side is the shorter source side. A 400 by 300 source gives side 300, and with
    // centering left = 200 - 150 = 50, so 50 pixels are lost on either side; without centering the
    // cut starts at the left or top edge.
    if (scaling == 0) {
        int side, left = 0, top = 0;
        if (sw >= sh) {
            side = sh;
            if (centering) left = sw / 2 - sh / 2;
        } else {
            side = sw;
            if (centering) top = sh / 2 - sw / 2;
        }
        g.drawImage(source, 0, 0, W, H, left, top, side, side);
        return out;
    }
    int dw = sw, dh = sh;
    // The source is lower than the target, so only its width can be too large. A 400 by 50 source
    // in 98 by 98 becomes 98 wide and 50 * 98 / 400 = 12 high. If the width fits too, the source
    // keeps its own size. The 64-bit product keeps large sizes from overflowing.
    if (sh < H) {
        if (W < sw) {
            dw = W;
            dh = int(int64_t(sh) * W / sw);
        }
    } else if (sw < W) {
        if (H < sh) {
            dw = int(int64_t(sw) * H / sh);
            dh = H;
        }
    } else {
        // Both source sides reach the target, so the proportions decide which side limits. For 400
        // by 200 in 98 by 98, u = 2 is greater than t = 1, so the width becomes 98 and the height
        // 98 * 1 / 2 = 49.
        const double t = double(W) / H, u = double(sw) / sh;
        if (u > t) {
            dw = W;
            dh = int(H * t / u);
        } else {
            dw = int(W * u / t);
            dh = H;
        }
    }
    // The fitted picture sits at the top left, and the background fills what is left to its right
    // and below.
    g.drawImage(source, 0, 0, dw, dh, 0, 0, sw, sh);
    return out;
}

// Gets a fresh picture, scaled to W by H, and notes the source size. An imagesupplier takes
// precedence over kind. On failure it returns false and leaves out untouched, which paint relies
// on when a live frame does not arrive.
bool Photo2Component::supply(int W, int H, juce::Image &out) {
    t_photogrid *box = grid_->box();
    if (!box) return false;
    jgraphics_surface *surface = nullptr;
    if (box->imagesupplier) {
        object_method(box->imagesupplier, S("supplyimage"), intptr_t(index), name_.c_str(), intptr_t(path_),
                      &surface);
    } else if (box->kind == S("imagefile")) {
        surface = jgraphics_image_surface_create_from_file(name_.c_str(), path_);
    } else if (box->kind == S("snippetfile")) {
        // A snippet file carries its picture as base64 text under patcher, snippetinfo, image. The
        // chain stops at the first missing link and leaves surface null. The inner dictionaries
        // are reached through d, so only d is freed, and only after the picture has been decoded.
        dictionary *d = nullptr;
        if (dictionary_read(name_.c_str(), path_, &d) == KIV_ERR_NONE && d) {
            void *patcher = nullptr, *info = nullptr;
            symbol *image = nullptr;
            if (dictionary_getdictionary(d, S("patcher"), &patcher) == KIV_ERR_NONE && patcher &&
                dictionary_getdictionary(static_cast<dictionary *>(patcher), S("snippetinfo"), &info) ==
                    KIV_ERR_NONE &&
                info && dictionary_getsym(static_cast<dictionary *>(info), S("image"), &image) == KIV_ERR_NONE &&
                image)
                surface = jgraphics_image_surface_create_from_base64(image->name, long(std::strlen(image->name)));
            object_free(d);
        }
    }
    if (!surface) return false;
    sourceW_ = surface->image.getWidth();
    sourceH_ = surface->image.getHeight();
    out = scale(surface->image, W, H, jrgba_to_juce(box->imagebgcolor), box->centeringmode, box->scalingmode);
    // The scaled copy no longer needs the surface, so it is released here for all three sources.
    jgraphics_surface_destroy(surface);
    return true;
}

// Draws a cached vector picture into the area, recoloured to the theme. If the thumbnail's own
// file fails to load, failed_ is set and paint falls through to the placeholder in the same pass.
// A missing placeholder draws nothing and changes no state.
void Photo2Component::drawSvg(juce::Graphics &g, const char *name, juce::Rectangle<float> area, bool placeholder) {
    t_jsvg *svg = nullptr;
    if (jsvg_load_cached(S(name), &svg) != 0 || !svg) {
        if (!placeholder) failed_ = true;
        return;
    }
    jsvg_draw_recoloured_fitted(g, getWidth(), getHeight(), svg,
                                juce_to_jrgba(theme_colour("patcherbrowser_results_lightrowbg")),
                                rect{area.getX(), area.getY(), area.getWidth(), area.getHeight()});
}

// With two texts the first is bold in the upper half and the second regular in the lower half. A
// lone first text goes to the lower half, leaving the upper half free.
void Photo2Component::drawTexts(juce::Graphics &g, juce::Colour colour) {
    const auto [first, second] = grid_->texts(index);
    const int w = getWidth(), h = getHeight();
    const int half = (h - 2) / 2;
    g.setColour(colour);
    auto draw = [&](const std::string &t, bool bold, juce::Rectangle<int> r) {
        juce::String style = bold ? "Bold" : "Regular";
        juce::Font f(jfont_map_family("Arial", &style), style, 12.0f);
        g.setFont(f);
        g.drawFittedText(kiv::utf8_string(t.c_str()), r, juce::Justification::centred, 4, 1.0f);
    };
    if (!second.empty()) {
        draw(first, true, {1, 1, w - 2, half});
        draw(second, false, {1, half, w - 2, half});
    } else {
        draw(first, true, {1, half, w - 2, half});
    }
}

// Finds the picture on the first paint rather than at construction, so thumbnails that have not
// been shown cost no decoding. The layers go from back to front: picture or live frame, dark hover
// veil with texts and button, then the selection frame.
void Photo2Component::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    if (svg_ && !failed_) {
        drawSvg(g, name_.c_str(), {0, 0, float(w), float(h)}, false);
    } else {
        // A vector file that failed arrives here too, but the failed_ test keeps it from being
        // tried as a bitmap.
        if (!picture_.isValid() && !failed_) {
            auto &cache = PictureCache::get().entries;
            const std::string key = cache_key(full_, w - 2, h - 2);
            auto it = cache.find(key);
            if (it != cache.end()) {
                picture_ = it->second.picture;
                sourceW_ = it->second.sourceW;
                sourceH_ = it->second.sourceH;
            } else if (supply(w - 2, h - 2, picture_)) {
                cache[key] = {picture_, sourceW_, sourceH_};
            }
        }
        if (!picture_.isValid() && !svg_) failed_ = true;
    }
    if (failed_) {
        drawSvg(g, "no.svg", {0.2f * w, 0.2f * h, 0.6f * w, 0.6f * h}, true);
        drawTexts(g, juce::Colours::white);
        return;
    }
    if (!svg_) {
        juce::Image img = picture_;
        // Once started, each paint asks for a live frame and bypasses the cache. Without a frame
        // the still picture is drawn, and unless readpending says one is still coming, playing
        // drops to false so the button shows the triangle again.
        if (showButton_ && started) {
            juce::Image live;
            if (supply(w - 2, h - 2, live))
                img = live;
            else if (!(grid_->box() && grid_->box()->readpending))
                playing = false;
        }
        g.drawImage(img, 1, 1, w - 2, h - 2, 1, 1, w - 2, h - 2);
    }
    if (alpha_ > 0) {
        // The veil's alpha as a byte: the fade's upper limit of 0.4 gives int(0.4 * 255.996) =
        // 102.
        const auto a = juce::uint8(alpha_ >= 1 ? 255 : int(alpha_ * 255.996f));
        g.setColour(juce::Colour(juce::uint8(0x28), juce::uint8(0x28), juce::uint8(0x28), a));
        g.fillRect(0, 0, w - 2, h - 2);
        // The texts and button depend on hovering_, not on alpha_, so they vanish as soon as the
        // mouse leaves while the veil is still fading.
        if (hovering_) {
            drawTexts(g, juce::Colours::white);
            if (showButton_) {
                // This circle, 24 pixels wide and starting 20 from the top, has to agree with the
                // hit area in overButton.
                const int x = w / 2 - 12;
                const juce::Colour c = juce::Colours::white.withAlpha(juce::uint8(overButton_ ? 204 : 153));
                g.setColour(c);
                g.drawEllipse(float(x), 20, 24, 24, 4);
                if (started && playing) {
                    g.fillRect(x + 7, 27, 4, 10);
                    g.fillRect(x + 13, 27, 4, 10);
                } else {
                    juce::Path tri;
                    tri.addTriangle(float(x + 8), 27, float(x + 17), 32, float(x + 8), 37);
                    g.fillPath(tri);
                }
            }
        }
    }
    // The test for a negative index lets snapshot suppress the selection frame.
    if (index >= 0 && grid_->isSelected(index)) {
        g.setColour(theme_colour("patcher_box_selection"));
        g.drawRect(0, 0, w - 2, h - 2, 3);
    }
}

// Draws the thumbnail for the drag image by calling paint directly. The index and hover state are
// changed for that call and then restored, so the result has no selection frame, texts or button.
// It is square because the grid lays out square cells.
juce::Image Photo2Component::snapshot() {
    juce::Image img(juce::Image::ARGB, std::max(1, getHeight()), std::max(1, getHeight()), true);
    const int keepIndex = index;
    const bool keepHover = hovering_;
    index = -1;
    hovering_ = false;
    {
        juce::Graphics g(img);
        paint(g);
    }
    index = keepIndex;
    hovering_ = keepHover;
    return img;
}

// For a width of 100 the centre is 50, so the button covers x from 38 to 61 and y from 20 to 43.
bool Photo2Component::overButton(juce::Point<int> p) const {
    const int c = getWidth() / 2;
    return p.x >= c - 12 && p.x < c + 12 && p.y >= 20 && p.y <= 43;
}

// One step of the hover fade, every 100 ms. On entering, alpha_ starts at 0.2 and reaches 0.4 on
// the first tick; on leaving it goes 0.4, 0.2, 0. The tick that finds the limit already reached
// stops the timer.
void Photo2Component::timerCallback() {
    if (step_ > 0 ? alpha_ < 0.4f : alpha_ > 0) {
        alpha_ = std::clamp(alpha_ + step_, 0.0f, 0.4f);
        // A rounding remainder would still count as above zero, so it is snapped to 0 and the veil
        // and the timer both come to an end.
        if (std::abs(alpha_) < 1e-6f) alpha_ = 0;
        repaint();
    } else {
        stopTimer();
    }
}

void Photo2Component::mouseEnter(const juce::MouseEvent &) {
    // Goes through m_mousetrack, which asks the provider to show this result's information.
    if (grid_->count() > 0 && grid_->box()) object_method(grid_->box(), S("mousetrack"), intptr_t(index));
    hovering_ = true;
    alpha_ = 0.2f;
    step_ = 0.2f;
    startTimer(100);
    repaint();
}

void Photo2Component::mouseExit(const juce::MouseEvent &) {
    hovering_ = false;
    overButton_ = false;
    step_ = -0.2f;
    startTimer(100);
    repaint();
}

void Photo2Component::mouseMove(const juce::MouseEvent &e) {
    const bool over = overButton(e.getPosition());
    if (over != overButton_) {
        overButton_ = over;
        repaint();
    }
}

void Photo2Component::mouseDown(const juce::MouseEvent &e) {
    // The right button opens the menu and returns early, so it changes neither the selection nor
    // the preview.
    if (e.mods.isRightButtonDown()) {
        t_jpopupmenu *menu = jpopupmenu_create();
        jpopupmenu_setstandardstyle(menu, 1, 0, 0);
        if (grid_->contextMenu(index, menu)) {
            const auto at = e.getScreenPosition();
            const long chosen = jpopupmenu_popup(menu, jgraphics_point{double(at.x), double(at.y)}, -1);
            // Menu items are numbered from 1, so a result of 0 or less means nothing was chosen,
            // and chosen - 1 is the item's position from 0. The box is tested again because the
            // popup has run in between.
            if (chosen > 0 && grid_->box())
                object_method(grid_->box(), S("contextmenu"), intptr_t(index), intptr_t(chosen - 1));
        }
        jpopupmenu_destroy(menu);
        return;
    }
    // A click on the button controls the preview and leaves the selection alone. Pausing clears
    // playing but not started, so paint goes on asking for the live picture.
    if (showButton_ && overButton(e.getPosition())) {
        if (playing) {
            playing = false;
            grid_->previewControl(index, name_, path_, false);
        } else {
            started = playing = true;
            grid_->previewControl(index, name_, path_, true);
        }
    } else {
        // Bit 0x1 is Shift and bit 0x2 is Ctrl or Command, as the grid's click reads them.
        int mods = 0;
        if (e.mods.isShiftDown()) mods |= 0x1;
        if (e.mods.isCtrlDown() || e.mods.isCommandDown()) mods |= 0x2;
        grid_->click(index, e.getNumberOfClicks(), mods, true);
    }
    repaint();
}

// Starts a drag of the whole selection, not just this thumbnail. Nothing starts from a failed
// thumbnail, or when no selected result supplies a drag object.
void Photo2Component::mouseDrag(const juce::MouseEvent &e) {
    if (dragging_ || !e.mouseWasDraggedSinceMouseDown()) return;
    const juce::String description = failed_ ? juce::String() : grid_->dragDescription();
    if (description.isEmpty()) return;
    // Set before the container is looked up, so one press makes at most one attempt; mouseUp
    // clears it.
    dragging_ = true;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    juce::Point<int> grab;
    juce::Image image = grid_->dragImage(index, grab);
    image.multiplyAllAlphas(0.6f);
    // Sent only once a container is known; through m_dragstart it turns the provider's click
    // screen off, and the "dragend" in mouseUp turns it on again.
    if (grid_->box()) object_method(grid_->box(), S("dragstart"));
    const auto p = e.getPosition();
    container->startDragging(description, this, juce::ScaledImage(image), false,
                             new juce::Point<int>(-grab.x - p.x, -grab.y - p.y));
}

// Sends "dragend" on every release, including a plain click, so the receiver has to accept it
// without a "dragstart" before it.
void Photo2Component::mouseUp(const juce::MouseEvent &) {
    if (grid_->box()) object_method(grid_->box(), S("dragend"));
    dragging_ = false;
    repaint();
}

// ---- the grid ----

PhotoGrid2ContentComponent::PhotoGrid2ContentComponent(t_photogrid *box, void *view) : box_(box), view_(view) {}

PhotoGrid2ContentComponent::~PhotoGrid2ContentComponent() {
    for (auto &t : thumbs_) removeChildComponent(t.get());
}

void PhotoGrid2ContentComponent::paint(juce::Graphics &g) {
    if (box_) g.fillAll(jrgba_to_juce(box_->bgcolor));
}

// Places thumbnail i at column i % columns and row i / columns. With a width of 240 and 3 columns
// a cell is 80, so index 4 lands at (80, 80). columns must not be zero; the viewport sets it to at
// least 2 before it sizes this component.
void PhotoGrid2ContentComponent::resized() {
    if (thumbs_.empty()) return;
    const int cell = getWidth() / std::max(1, columns);
    // Thumbnails already in place keep their bounds (the grid grows one by one).
    for (size_t i = 0; i < thumbs_.size(); ++i) {
        const juce::Rectangle<int> r(int(i) % columns * cell, int(i) / columns * cell, cell, cell);
        if (thumbs_[i]->getBounds() != r) thumbs_[i]->setBounds(r);
    }
    if (box_ && box_->imagesupplier)
        object_method(box_->imagesupplier, S("imagedimensions"), intptr_t(cell), intptr_t(cell));
}

// The index handed over is the position in thumbs_. Thumbnails are only appended or cleared
// together, so the two stay equal, and the selection, anchor and previewIndex depend on that.
void PhotoGrid2ContentComponent::addThumbnail(const std::string &name, short path, const std::string &folder) {
    auto t = std::make_unique<Photo2Component>(this, int(thumbs_.size()), name, path, folder);
    addAndMakeVisible(*t);
    thumbs_.push_back(std::move(t));
}

void PhotoGrid2ContentComponent::clear() {
    for (auto &t : thumbs_) removeChildComponent(t.get());
    thumbs_.clear();
    // These are positions in the emptied list, so they have to be dropped with it.
    anchor = -1;
    previewIndex = -1;
    selection_.clear();
    repaint();
}

std::vector<int> PhotoGrid2ContentComponent::selected() const {
    std::vector<int> out;
    for (int i = 0; i < selection_.size(); ++i) out.push_back(selection_[i]);
    return out;
}

// Adds or removes one index. The anchor, from which a Shift click extends, follows the last added
// index; when the anchor itself is removed it moves to the lowest index still selected, or to -1
// if none is left.
void PhotoGrid2ContentComponent::toggle(int i) {
    if (selection_.contains(i)) {
        selection_.removeRange({i, i + 1});
        if (anchor == i) anchor = selection_.isEmpty() ? -1 : selection_[0];
        repaint();
    } else {
        if (i >= 0 && i < count()) selection_.addRange({i, i + 1});
        repaint();
        anchor = i;
    }
}

// Makes i the whole selection; an index out of range clears it. If i is already the only one
// selected, nothing is repainted.
void PhotoGrid2ContentComponent::selectOnly(int i) {
    if (selection_.contains(i) && selection_.size() == 1) return;
    if (i >= count() || i < 0) {
        selection_.clear();
        anchor = -1;
        repaint();
        return;
    }
    selection_.clear();
    selection_.addRange({i, i + 1});
    repaint();
    anchor = i;
}

// Updates the selection first and then reports to the box, so a receiver that reads the selection
// sees the new state. With flag false the selection is left as it is, and m_mouse ignores the
// report.
void PhotoGrid2ContentComponent::click(int index, int clicks, int modifiers, bool flag) {
    if (thumbs_.empty()) return;
    if (flag) {
        bool done = false;
        if (multiselect) {
            if (modifiers & 0x2) {
                toggle(index);
                done = true;
            } else if ((modifiers & 0x1) && anchor >= 0) {
                if (anchor != index) {
                    const int n = count();
                    const int a = std::clamp(anchor, 0, std::max(0, n - 1));
                    const int b = std::clamp(index, 0, std::max(0, n - 1));
                    // With anchor 2 and a Shift click on 5, the half-open range from 2 to 6
                    // selects 2, 3, 4 and 5. Index 5 is then taken out and toggled back in, which
                    // moves the anchor to 5. Indices selected earlier stay selected.
                    selection_.addRange({std::min(a, b), std::max(a, b) + 1});
                    selection_.removeRange({b, b + 1});
                    toggle(b);
                } else {
                    if (!selection_.contains(index)) toggle(index);
                }
                done = true;
            } else if (selection_.contains(index)) {
                done = true;  // several selected thumbnails can be dragged
            }
        }
        if (!done) selectOnly(index);
    }
    if (box_) object_method(box_, S("mouse"), intptr_t(index), intptr_t(clicks), intptr_t(flag ? 1 : 0));
}

// Replaces the selection from code, without a "mouse" message to the box. INT_MAX is refused
// because int(i) + 1 would overflow, and the removeRange call drops indices past the last
// thumbnail. The anchor is kept if it is still selected.
void PhotoGrid2ContentComponent::setSelected(const std::vector<long> &indices) {
    selection_.clear();
    for (long i : indices)
        if (i != INT_MAX && i >= 0 && i < INT_MAX) selection_.addRange({int(i), int(i) + 1});
    selection_.removeRange({count(), INT_MAX});
    if (!selection_.contains(anchor)) anchor = selection_.isEmpty() ? -1 : selection_[0];
    repaint();
}

// Asks the box, whose m_gettext passes the question to the provider. Without an answer the
// pointers stay null and become empty strings.
std::pair<std::string, std::string> PhotoGrid2ContentComponent::texts(int index) {
    char *first = nullptr, *second = nullptr;
    if (box_) object_method(box_, S("gettext"), intptr_t(index), &first, &second);
    return {first ? first : "", second ? second : ""};
}

// Fills the menu with the provider's items, numbered from 1. False means there is nothing to show,
// and mouseDown then skips the popup.
bool PhotoGrid2ContentComponent::contextMenu(int index, void *menu) {
    intptr_t n = 0;
    char **items = nullptr;
    if (box_) object_method(box_, S("getcontextmenu"), intptr_t(index), &n, &items);
    if (n <= 0 || !items) return false;
    for (intptr_t k = 0; k < n; ++k)
        jpopupmenu_additem(static_cast<t_jpopupmenu *>(menu), long(k + 1), items[k] ? items[k] : "", nullptr, 0, 0,
                           nullptr);
    return true;
}

// Collects the drag objects of the selected results, passing over those without one. The drag is
// reset when the first object turns up, so an empty string, which mouseDrag takes as no drag,
// leaves the drag state alone.
juce::String PhotoGrid2ContentComponent::dragDescription() {
    t_jdrag *drag = nullptr;
    for (int i : selected()) {
        void *object = nullptr;
        if (box_) object_method(box_, S("getdrag"), intptr_t(i), &object);
        if (!object) continue;
        if (!drag) drag = jdrag_reset();
        jdrag_additem(drag, object, 1);
    }
    // The drag state's own token, never an address.
    return drag ? kiv::utf8_string(jdrag_describe(drag)) : juce::String();
}

// Composes the selected thumbnails at their relative places and reports where the dragged one lies
// within that image. With 3 columns and selection 1 and 5, the columns are 1 to 2 and the rows 0
// to 1, so the image is 2 by 2 cells and index 5 sits one cell right and one down.
juce::Image PhotoGrid2ContentComponent::dragImage(int dragged, juce::Point<int> &grab) {
    const auto sel = selected();
    const int cols = std::max(1, columns);
    const int cell = std::max(1, getWidth() / cols);
    int firstCol = 0, lastCol = 0, firstRow = 0, lastRow = 0;
    if (sel.size() == 1) {
        firstCol = lastCol = sel[0] % cols;
        firstRow = lastRow = sel[0] / cols;
    } else if (sel.size() > 1) {
        // The selection is in ascending order, so its ends give the first and last row. The
        // columns follow no such order and need the loop.
        firstRow = sel.front() / cols;
        lastRow = sel.back() / cols;
        firstCol = INT_MAX;
        lastCol = 0;
        for (int i : sel) {
            firstCol = std::min(firstCol, i % cols);
            lastCol = std::max(lastCol, i % cols);
        }
    }
    juce::Image img(juce::Image::ARGB, (lastCol - firstCol + 1) * cell, (lastRow - firstRow + 1) * cell, true);
    {
        juce::Graphics g(img);
        for (int i : sel) {
            if (i < 0 || i >= count()) continue;
            const juce::Image shot = thumbs_[size_t(i)]->snapshot();
            g.drawImage(shot, (i % cols - firstCol) * cell, (i / cols - firstRow) * cell, cell, cell, 0, 0, cell,
                        cell);
        }
    }
    grab = sel.size() > 1 ? juce::Point<int>((dragged % cols - firstCol) * cell, (dragged / cols - firstRow) * cell)
                          : juce::Point<int>();
    return img;
}

// One preview is current at a time: the previous thumbnail's flags are cleared before the new
// index is recorded. The imagesupplier gets 1 to play and 0 to stop.
void PhotoGrid2ContentComponent::previewControl(int index, const std::string &name, short path, bool play) {
    if (previewIndex >= 0 && previewIndex != index && previewIndex < count()) {
        thumbs_[size_t(previewIndex)]->started = false;
        thumbs_[size_t(previewIndex)]->playing = false;
    }
    previewIndex = index;
    if (box_ && box_->imagesupplier)
        object_method(box_->imagesupplier, S("playpreview"), box_, intptr_t(index), name.c_str(), intptr_t(path),
                      intptr_t(play ? 1 : 0));
}

// ---- the viewport ----

PhotoGrid2Component::PhotoGrid2Component(t_photogrid *box, void *view)
    : content_(new PhotoGrid2ContentComponent(box, view)) {
    // Passing true makes the viewport delete the content, so content_ must not be deleted
    // elsewhere.
    setViewedComponent(content_, true);
}

// Picks the column count and content height from the width. At 240 wide with itemsize 80 there are
// 3 columns; 7 thumbnails need 2 full rows and a partial one, so the height is 240 / 3 * 3 = 240.
// A width up to 100 gives 2 columns, and the height is never below 100.
void PhotoGrid2Component::resized() {
    const int width = getWidth();
    long itemsize = content_->box() ? content_->box()->itemsize : 80;
    if (itemsize <= 0) itemsize = 80;
    int columns = width <= 100 ? 2 : int(width / itemsize);
    if (columns < 2) columns = 2;
    // Has to be set before setBounds, which can call the content's resized, where columns is used.
    content_->columns = columns;
    const int n = content_->count();
    const int rows = n / columns + (n % columns ? 1 : 0);
    const int height = std::max(100, int(double(width) / columns * rows));
    content_->setBounds(content_->getX(), content_->getY(), width, height);
    juce::Viewport::resized();
}

// The grid of the newest view, or null before the first view and after that grid has been deleted,
// since a SafePointer clears itself. Callers have to test the result.
PhotoGrid2Component *photogrid_component(void *box) {
    auto *x = static_cast<t_photogrid *>(box);
    return x && x->view ? x->view->getComponent() : nullptr;
}

// ---- the box ----

namespace {

// setBounds runs the content's resized only when the size changes. A thumbnail added to a row with
// room leaves the size as it was, so the content is laid out explicitly.
void relayout(PhotoGrid2Component *v) {
    v->resized();
    v->content().resized();
    v->content().repaint();
}

// One result per main-thread pass.
void load_one(t_photogrid *x) {
    PhotoGrid2Component *v = photogrid_component(x);
    // Reaching the end, losing the provider or having no view all stop the chain: the notification
    // goes out and the qelem is not set again.
    if (x->nextresult >= x->resultcount || !x->provider || !v) {
        object_notify(x, S("results_refreshed"), nullptr);
        return;
    }
    auto *d = static_cast<dictionary *>(object_method(x->provider, S("getnthresult"), intptr_t(x->nextresult)));
    if (d) {
        void *meta = nullptr;
        symbol *filename = nullptr, *folder = nullptr;
        if (dictionary_getdictionary(d, S("metadata"), &meta) == KIV_ERR_NONE && meta &&
            dictionary_getsym(d, S("filename"), &filename) == KIV_ERR_NONE && filename &&
            dictionary_getsym(static_cast<dictionary *>(meta), S("path"), &folder) == KIV_ERR_NONE && folder) {
            const std::string full = std::string(folder->name) + "/" + filename->name;
            short path = 0;
            char leaf[4096] = "";
            char dir[4096] = "";
            if (path_splitnames(full.c_str(), dir, leaf) == 0 && path_frompathname(full.c_str(), &path, leaf) == 0 &&
                path != 0) {
                v->content().addThumbnail(leaf, path, dir);
                relayout(v);
            }
        }
        object_free(d);
    }
    // Advances even when the result gave no thumbnail, so an unreadable entry cannot hold up those
    // after it. Setting the qelem again leaves the main thread free between results.
    x->nextresult++;
    qelem_set(x->qelem);
}

void *photogrid_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_photogrid *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0x43, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    x->provider = nullptr;
    x->watchedview = nullptr;
    x->imagesupplier = nullptr;
    // The defaults come before attr_dictionary_process, so that values saved in the box's
    // dictionary override them.
    x->kind = S("");
    x->itemsize = 80;
    x->centeringmode = 1;
    x->scalingmode = 0;
    x->playpreview = 0;
    x->readpending = 0;
    x->multiselect = 1;
    x->view = new juce::Component::SafePointer<PhotoGrid2Component>();
    x->grids = new std::vector<juce::Component::SafePointer<PhotoGrid2Component>>();
    x->gridviews = new std::vector<std::pair<void *, juce::Component::SafePointer<PhotoGrid2Component>>>();
    attr_dictionary_process(x, d);
    // The controller is looked up once, here, so it has to exist under its name before the box is
    // made. Registering with it is what brings its "free" message to m_notify.
    if (x->controllername && x->controllername->name[0] && x->controllername->thing) {
        x->provider = x->controllername->thing;
        object_attach_byptr_register(x, x->provider, S("nobox"));
    }
    jbox_ready(&x->box);
    x->qelem = qelem_new(x, reinterpret_cast<method>(&load_one));
    return x;
}

void photogrid_free(t_photogrid *x) {
    // The qelem goes first, so that load_one cannot run on a box that is being taken apart.
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
    if (x->provider) object_detach_byptr(x, x->provider);
    x->provider = nullptr;
    if (x->watchedview) object_detach_byptr(x, x->watchedview);
    // Grids belong to their patcher views and may outlive the box. forgetBox makes them drop their
    // pointer to it, which is why their methods test box() before use.
    for (auto &g : *x->grids)
        if (g) g->content().forgetBox();
    delete x->grids;
    delete x->gridviews;
    delete x->view;
    jbox_free(&x->box);
}

void *m_notify(t_photogrid *x, symbol *s, symbol *msg, void *sender, void *data) {
    if (msg == S("free") && sender && sender == x->provider) {
        // The pending pass is cancelled and the provider forgotten, so nothing is sent to it after
        // it is gone. The thumbnails already loaded stay.
        if (x->qelem) qelem_unset(x->qelem);
        object_detach_byptr(x, sender);
        x->provider = nullptr;
    }
    if (msg == S("free") && sender && sender == x->watchedview) x->watchedview = nullptr;
    return reinterpret_cast<void *>(intptr_t(jbox_notify(&x->box, s, msg, sender, data)));
}

void *m_vis(t_photogrid *x, void *view) {
    resultview_watch(x, &x->watchedview, view);
    return nullptr;
}

void *m_invis(t_photogrid *x, void *view) {
    resultview_unwatch(x, &x->watchedview, view);
    return nullptr;
}

// Deletes the grid made for this view. Its entry is erased and its box forgotten first, so nothing
// that runs during deletion reaches back into the box.
void *m_freepatcherview(t_photogrid *x, void *view) {
    for (auto it = x->gridviews->begin(); it != x->gridviews->end(); ++it)
        if (it->first == view) {
            PhotoGrid2Component *c = it->second.getComponent();
            x->gridviews->erase(it);
            if (c) c->content().forgetBox();
            delete c;
            break;
        }
    return nullptr;
}

void *m_newpatcherview(t_photogrid *x, void *view) {
    if (view && zgetfn(view, S("getcomponent"))) object_method(view, S("getcomponent"));
    auto *c = new PhotoGrid2Component(x, view);
    c->setVisible(true);
    *x->view = c;
    // Drops the entries of grids that have since been deleted, so the list does not grow as views
    // come and go.
    x->grids->erase(std::remove_if(x->grids->begin(), x->grids->end(), [](auto &g) { return g == nullptr; }),
                    x->grids->end());
    x->grids->push_back(c);
    x->gridviews->emplace_back(view, c);
    // Copied when the grid is made, so a later change of multiselect affects only grids of later
    // views.
    c->content().multiselect = x->multiselect != 0;
    if (view && zgetfn(view, S("setcontainedcomponent")))
        object_method(view, S("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    return nullptr;
}

// Adds one file by name, found through the search path; an empty or unknown name is ignored. The
// work is done on a local copy because normalizing and locating both take a writable buffer.
void add_file(t_photogrid *x, const char *given) {
    PhotoGrid2Component *v = photogrid_component(x);
    if (!v || !given) return;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", given);
    path_normalize_nfc(name);
    short path = 0;
    uint32_t type = 0;
    if (!name[0] || locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    char folder[4096] = "";
    path_topathname(path, "", folder);
    std::string dir = folder;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    v->content().addThumbnail(name, path, dir);
    relayout(v);
}

void *m_additem(t_photogrid *x, symbol *name) {
    add_file(x, name ? name->name : nullptr);
    return nullptr;
}

// Files can be dropped only while no provider fills the grid.
void *m_acceptsdrag(t_photogrid *x) { return reinterpret_cast<void *>(intptr_t(x->provider == nullptr)); }

void *m_dragdrop(t_photogrid *x, t_jdrag *drag) {
    const char *text = nullptr;
    if (drag && jdrag_itemcount(drag) > 0) {
        if (void *o = jdrag_getobject(drag, 0)) object_method(o, S("getname"), &text);
    }
    add_file(x, text ? text : "");
    return nullptr;
}

// Starts over from the provider: the grid is emptied and scrolled to the top, the count is read,
// and load_one then adds the results pass by pass. With a count of 0 the first pass only sends
// "results_refreshed". The closing -1 tells the provider that nothing is selected.
void *m_refresh(t_photogrid *x) {
    PhotoGrid2Component *v = photogrid_component(x);
    if (!v || !x->provider) return nullptr;
    v->content().clear();
    v->setViewPosition(0, 0);
    // A pointer-sized, cleared answer: providers that store a 32-bit count and
    // those that store a long (as for the results list) both read right.
    intptr_t count = 0;
    object_method(x->provider, S("results_count"), &count);
    x->resultcount = int32_t(std::clamp<intptr_t>(count, 0, INT32_MAX));
    x->nextresult = 0;
    relayout(v);
    qelem_set(x->qelem);
    object_method(x->provider, S("results_itemselected"), intptr_t(-1));
    return nullptr;
}

// A double click is reported in place of a selection.
void *m_mouse(t_photogrid *x, intptr_t index, intptr_t clicks, intptr_t flag) {
    if (!x->provider || !flag) return nullptr;
    object_method(x->provider, S(clicks > 1 ? "results_itemdblclick" : "results_itemselected"), index);
    return nullptr;
}

void *m_mousetrack(t_photogrid *x, intptr_t index) {
    if (x->provider) object_method(x->provider, S("results_displayinfo"), index);
    return nullptr;
}

void *m_getdrag(t_photogrid *x, intptr_t index, void **out) {
    if (x->provider) object_method(x->provider, S("results_getdrag"), index, out);
    return nullptr;
}

void *m_gettext(t_photogrid *x, intptr_t index, char **first, char **second) {
    // Takes the last answer of results_getitem, which is not used here; the call still needs
    // somewhere to write it.
    char scratch = 0;
    if (x->provider)
        object_method(x->provider, S("results_getitem"), index, intptr_t(0), first, static_cast<char **>(nullptr),
                      second, &scratch);
    return nullptr;
}

// Repaints only the thumbnail being previewed, whose paint then fetches the next live frame. The
// range test covers a previewIndex of -1.
void *m_refreshpreview(t_photogrid *x) {
    if (auto *v = photogrid_component(x)) {
        auto &c = v->content();
        if (c.previewIndex >= 0 && c.previewIndex < c.count()) c.thumbnail(c.previewIndex)->repaint();
    }
    return nullptr;
}

void *m_contextmenu(t_photogrid *x, intptr_t index, intptr_t item) {
    if (x->provider) object_method(x->provider, S("results_contextmenu"), index, item);
    return nullptr;
}

void *m_getcontextmenu(t_photogrid *x, intptr_t index, intptr_t *count, char ***items) {
    if (x->provider) object_method(x->provider, S("results_getcontextmenu"), index, count, items);
    return nullptr;
}

void *m_dragstart(t_photogrid *x) {
    if (x->provider) object_method(x->provider, S("enableclickscreen"), intptr_t(0));
    return nullptr;
}

void *m_dragend(t_photogrid *x) {
    if (x->provider) object_method(x->provider, S("enableclickscreen"), intptr_t(1));
    return nullptr;
}

kiv_err selected_get(t_photogrid *x, void *, long *count, atom **atoms) {
    std::vector<int> sel;
    if (auto *v = photogrid_component(x)) sel = v->content().selected();
    if (*count == 0 || !*atoms) *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom) * (sel.size() + 1)));
    for (size_t i = 0; i < sel.size(); ++i) atom_setlong(&(*atoms)[i], sel[i]);
    *count = long(sel.size());
    return KIV_ERR_NONE;
}

// Acts on the newest view's grid. Without one the values are dropped and the call still reports
// success.
kiv_err selected_set(t_photogrid *x, void *, long count, atom *atoms) {
    auto *v = photogrid_component(x);
    if (!v) return KIV_ERR_NONE;
    std::vector<long> idx;
    for (long i = 0; i < count; ++i) idx.push_back(long(atom_getlong(&atoms[i])));
    v->content().setSelected(idx);
    return KIV_ERR_NONE;
}

kiv_err colour_set(t_photogrid *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

void photogrid_install() {
    // A second call returns here. g_class is set only after registration, and photogrid_new
    // allocates from it.
    if (g_class) return;
    class_record *c = class_new("photogrid", as_method(&photogrid_new), as_method(&photogrid_free),
                                long(sizeof(t_photogrid)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // These names have to match the strings the thumbnails and grids send with object_method, and
    // the argument lists have to match as well.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_notify), "notify");
    cant(as_method(&m_vis), "patcherview_vis");
    cant(as_method(&m_invis), "patcherview_invis");
    cant(as_method(&m_newpatcherview), "newpatcherview");
    cant(as_method(&m_freepatcherview), "freepatcherview");
    class_addmethod(c, as_method(&m_additem), "additem", atomtype_sym, 0);
    cant(as_method(&m_acceptsdrag), "acceptsdrag");
    cant(as_method(&m_dragdrop), "dragdrop");
    class_addmethod(c, as_method(&m_refresh), "refresh", 0);
    cant(as_method(&m_mouse), "mouse");
    cant(as_method(&m_mousetrack), "mousetrack");
    cant(as_method(&m_getdrag), "getdrag");
    cant(as_method(&m_gettext), "gettext");
    cant(as_method(&m_refreshpreview), "refreshpreview");
    cant(as_method(&m_contextmenu), "contextmenu");
    cant(as_method(&m_getcontextmenu), "getcontextmenu");
    cant(as_method(&m_dragstart), "dragstart");
    cant(as_method(&m_dragend), "dragend");
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_addattr(c, attr_offset_new("controllername", S("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(t_photogrid, controllername))));
    const struct {
        const char *name;
        long offset;
    } colours[] = {{"bgcolor", long(offsetof(t_photogrid, bgcolor))},
                   {"imagebgcolor", long(offsetof(t_photogrid, imagebgcolor))}};
    // Each colour is registered as four float64 values at its offset, which is how jrgba lies in
    // memory; its fields must stay four doubles.
    for (const auto &col : colours) {
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
    }
    class_addattr(c, attr_offset_new("kind", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_photogrid, kind))));
    class_addattr(c,
                  attr_offset_new("itemsize", S("long"), 0, nullptr, nullptr, long(offsetof(t_photogrid, itemsize))));
    const struct {
        const char *name;
        long offset;
    } chars[] = {{"centeringmode", long(offsetof(t_photogrid, centeringmode))},
                 {"scalingmode", long(offsetof(t_photogrid, scalingmode))},
                 {"playpreview", long(offsetof(t_photogrid, playpreview))},
                 {"readpending", long(offsetof(t_photogrid, readpending))},
                 {"multiselect", long(offsetof(t_photogrid, multiselect))}};
    // The declared type has to match the field's width, so these fields must remain char while
    // itemsize, registered as "long", must remain long.
    for (const auto &ch : chars) class_addattr(c, attr_offset_new(ch.name, S("char"), 0, nullptr, nullptr, ch.offset));
    class_addattr(c, attr_offset_new("imagesupplier", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_photogrid, imagesupplier))));
    // Has no field behind it: the getter and setter work on the newest grid's selection.
    class_addattr(c, attribute_new("selected", S("long"), 0, as_method(&selected_get), as_method(&selected_set)));
    class_register(S("box"), c);
    g_class = c;
    PictureCache::get();
}

}  // namespace kiv
