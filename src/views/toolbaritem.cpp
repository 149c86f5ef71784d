// Toolbar items (tinted icons that run their commands or pop their menus)
// and the captions shown beside items and pins when the mouse rests on them.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "app/appcommands.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jdrag.h"
#include "kiv/jmenu.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/themes.h"
#include "shell/popupmenu.h"
#include "shell/shell_internal.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"
#include "os/utf8string.h"

namespace kiv::views {

namespace {

// Shorthand for turning a literal into the symbol that lookups, messages and attribute calls take
// as a name.
symbol *S(const char *s) { return gensym(s); }

// The mouse's screen position as the UI layer last saw it (injected input included).
juce::Point<int> mouse_now() {
    return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
}

// The file a name with a folder part ("icons/undo.svg") names under one of the
// search path's folders (a package's interfaces folder among them); none when absent.
juce::File in_search_folders(const char *name) {
    // Stays default-constructed so that a failed search returns an empty File, which load_icon
    // compares against to mean that no icon was found.
    juce::File found;
    sysmem_handle *h = path_listsearchpath();
    if (!h) return found;
    juce::StringArray folders;
    // The handle holds one text with a folder on each line. It is copied into the string array
    // before the handle is freed, so nothing below refers to the freed memory.
    folders.addLines(kiv::utf8_string(h->data, int(std::strlen(h->data))));
    sysmem_freehandle(h);
    for (const juce::String &folder : folders) {
        // A juce::File must be built from an absolute path, so other lines, blank ones included,
        // are skipped. The first folder holding the file wins, which makes the order of the search
        // path the order of preference.
        if (!juce::File::isAbsolutePath(folder)) continue;
        juce::File f = juce::File(folder).getChildFile(kiv::utf8_string(name));
        if (f.existsAsFile()) return f;
    }
    return found;
}

// An icon file by name: on the search path, else in the interfaces folder. The
// search finds plain names only; a name with a folder part, as the shipped
// interface names its icons, is taken under the interfaces folder and then
// under each folder of the search path.
// The icon pictures read so far, by file: every window's toolbar shows the
// same few icons, and reading and parsing their files again for each window
// costs more than the rest of making its items. A file changed on disk (its
// time or size differ) is read again. The pictures are shared, never changed
// (an item paints a tinted copy), and freed when the UI library shuts down,
// before its leak check runs; a later call starts a new cache.
struct IconCache : juce::DeletedAtShutdown {
    // A null picture marks an entry that has just been made or whose file did not parse. Both
    // cases make get() read the file again, whatever time and size are stored.
    struct Entry {
        juce::Time modified;
        juce::int64 size = 0;
        std::shared_ptr<const juce::Drawable> picture;
    };
    std::map<juce::String, Entry> pictures;
    // Tinted copies, by picture and pair of colours (see tinted_icon).
    struct Tinted {
        // Held so that the picture outlives its map key. The key is a bare address, and if the
        // picture were freed, a new one could be allocated there and match the tints of the old.
        std::shared_ptr<const juce::Drawable> picture;
        std::unique_ptr<juce::Drawable> copy;
    };
    std::map<std::tuple<const juce::Drawable *, juce::uint32, juce::uint32>, Tinted> tinted;

    ~IconCache() override {
        // Clears the static pointer as the cache goes, so that a later cache() call builds a new
        // one instead of returning a deleted object. The test leaves the pointer alone if another
        // cache has taken its place.
        if (instance() == this) instance() = nullptr;
    }
    static IconCache *&instance() {
        static IconCache *cache = nullptr;
        return cache;
    }
    static IconCache &cache() {
        // Created with a plain new because the DeletedAtShutdown base registers the object and
        // deletes it at shutdown. Nothing else may delete it.
        if (!instance()) instance() = new IconCache;
        return *instance();
    }
    static std::shared_ptr<const juce::Drawable> get(const juce::File &file) {
        // Called only to make sure the cache exists, since the lines below go through instance()
        // directly.
        cache();
        const juce::Time modified = file.getLastModificationTime();
        const juce::int64 size = file.getSize();
        // The map's operator[] adds an empty entry for a path not seen before. The reference stays
        // valid while the entry is filled in, as std::map does not move its elements.
        Entry &e = instance()->pictures[file.getFullPathName()];
        if (!e.picture || e.modified != modified || e.size != size) {
            // A file that does not parse is asked again next time.
            e.picture = std::shared_ptr<const juce::Drawable>(juce::Drawable::createFromImageFile(file));
            e.modified = modified;
            e.size = size;
        }
        return e.picture;
    }
};

std::shared_ptr<const juce::Drawable> load_icon(symbol *name) {
    // A missing name or an empty one means no icon. The item constructor relies on this, passing
    // null when the definition gives no icon or no down icon.
    if (!name || !name->name[0]) return nullptr;
    char file[PATH_NAME_MAX];
    // The search is given this local buffer and the full path is then built from the same buffer,
    // so the symbol's own text is never handed over to be written to.
    std::snprintf(file, sizeof file, "%s", name->name);
    short path = 0;
    uint32_t type = 0;
    char full[PATH_NAME_MAX] = "";
    bool found = locatefile_extended(file, &path, &type, nullptr, 0) == 0 &&
                 path_toabsolutesystempath(path, file, full) == 0;
    // The interfaces folder is tried only when the search path gave nothing. Here the file's
    // existence is tested separately, because building a path from a folder and a name does not
    // prove that a file is there.
    if (!found) {
        short ipath = 0;
        found = interfaces_folder_lookup(&ipath) == 0 && path_toabsolutesystempath(ipath, name->name, full) == 0 &&
                juce::File(kiv::utf8_string(full)).existsAsFile();
    }
    juce::File icon = found ? juce::File(kiv::utf8_string(full)) : juce::File();
    // Last resort for names such as "icons/undo.svg". A name starting with "/" is left out because
    // getChildFile would take it as a complete path and ignore the folder it is asked about.
    if (!found && name->name[0] != '/' && std::strchr(name->name, '/')) icon = in_search_folders(name->name);
    if (icon == juce::File()) return nullptr;
    return IconCache::get(icon);
}

// An icon with black painted in a tint and white in a background colour,
// made once for each picture and pair of colours and kept for the run (a
// toolbar's items are made and painted again each time its window opens). A
// kept copy holds its picture, so a picture read again from a changed file is
// a new key. Pictures and colours are few; the table is emptied should it
// ever grow large. The copies go with the icon cache when the UI library
// shuts down.
const juce::Drawable *tinted_icon(const std::shared_ptr<const juce::Drawable> &picture, juce::Colour tint,
                                  juce::Colour background) {
    // Going through cache() creates the cache if needed, so this also works for a picture read
    // before a shutdown cleared it.
    auto *kept = &IconCache::cache().tinted;
    const std::tuple<const juce::Drawable *, juce::uint32, juce::uint32> key{picture.get(), tint.getARGB(),
                                                                          background.getARGB()};
    // The returned pointer is borrowed from the table. Callers should draw with it at once and not
    // store it, because a later call may empty the table and delete the copy.
    if (auto it = kept->find(key); it != kept->end()) return it->second.copy.get();
    if (kept->size() >= 256) kept->clear();
    // Colours are replaced on a private copy, since the same picture may be shown in other windows
    // with other tints. The background is part of the key too, so an active and an inactive
    // toolbar get separate copies when their backgrounds differ.
    std::unique_ptr<juce::Drawable> copy = picture->createCopy();
    copy->replaceColour(juce::Colours::black, tint);
    copy->replaceColour(juce::Colours::white, background);
    IconCache::Tinted &made = (*kept)[key];
    made.picture = picture;
    made.copy = std::move(copy);
    return made.copy.get();
}

// Looks up a colour by name and gives the fallback when it has no usable value. With off set it
// takes the second of the two colours that the lookup fills in.
juce::Colour named_colour(symbol *name, bool off, juce::Colour fallback) {
    if (!name || !name->name[0]) return fallback;
    // A component of -1 means "not given", as real components are not negative. If the lookup
    // fills only the first colour, asking for the off colour finds -1 in its first component and
    // returns the fallback.
    double on[4] = {-1, -1, -1, -1}, o[4] = {-1, -1, -1, -1};
    if (jcolor_getcolor(name, on, o) != 0 || on[0] < 0) return fallback;
    const double *c = off ? o : on;
    if (c[0] < 0) return fallback;
    return juce::Colour::fromFloatRGBA(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

}  // namespace

std::unique_ptr<juce::Drawable> toolbar_loadicon(symbol *name) {
    std::shared_ptr<const juce::Drawable> picture = load_icon(name);
    // The cached picture is shared and constant, so the caller gets its own copy, which it may
    // recolour or keep. Null means that no icon was found or that it could not be read.
    return picture ? picture->createCopy() : nullptr;
}

// ---- caption containers --------------------------------------------------------------------------------

ToolbarCaptionContainer::~ToolbarCaptionContainer() = default;

// Deletes the caption along with its window. It does nothing when there is none, so the mouse and
// visibility handlers call it without asking first.
void ToolbarCaptionContainer::removeCaption() { caption.reset(); }

// Takes ownership of the caption and deletes the one held before.
void ToolbarCaptionContainer::setCaption(ToolbarCaptionComponent *c) {
    // Without this test, passing the caption already held would delete it and leave the container
    // pointing at freed memory.
    if (caption.get() == c) return;
    caption.reset(c);
}

// ---- captions ------------------------------------------------------------------------------------------

juce::Font ToolbarCaptionComponent::captionFont() {
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold);
}

// Places a caption beside its anchor, both in screen coordinates, but does not show it. The
// caption stays invisible until start() has run its delay or showNow() is called, and tick() tells
// the two stages apart by that visibility.
ToolbarCaptionComponent::ToolbarCaptionComponent(ToolbarCaptionContainer *o, const juce::String &t,
                                                 juce::Rectangle<int> a, int s, juce::Rectangle<int> limit,
                                                 juce::Colour tc, juce::Colour bg, bool lines)
    : owner(o), text(t), anchor(a), side(s), textColour(tc), backgroundColour(bg), sideLines(lines) {
    setAlwaysOnTop(true);
    // Lets the mouse pass through, so a caption lying near its item does not take the hover or the
    // clicks meant for what is beneath it.
    setInterceptsMouseClicks(false, false);
    timer.set_callback([this] { tick(); });
    // The 14 is a margin of 7 pixels on each side, matching the x of 7 in paint(). Text measuring
    // 50.2 pixels is rounded up to 51 and gives a width of 65, so the last letter is not cut.
    const int w = int(std::ceil(captionFont().getStringWidthFloat(text))) + 14, h = 26;
    juce::Rectangle<int> r;
    // Side 0 puts the caption above the anchor, 1 below, 2 to the right and 3 to the left, centred
    // along the other axis. An anchor at x 100, 30 wide, with a 60 wide caption on side 1 gives x
    // = 100 + 15 - 30 = 85. Any other side leaves the bounds empty.
    switch (side) {
        case 2: r = {a.getRight(), a.getY() + (a.getHeight() - h) / 2, w, h}; break;
        case 3: r = {a.getX() - w, a.getY() + (a.getHeight() - h) / 2, w, h}; break;
        case 1: r = {a.getX() + a.getWidth() / 2 - w / 2, a.getBottom(), w, h}; break;
        case 0: r = {a.getX() + a.getWidth() / 2 - w / 2, a.getY() - h, w, h}; break;
        default: return;
    }
    // Shifts the caption back inside the limit, each axis on its own. With a right limit of 800, a
    // 60 wide caption starting at 780 moves to 740. The size is kept, so the text is not squeezed.
    if (!limit.contains(r)) {
        if (r.getX() < limit.getX())
            r.setX(limit.getX());
        else if (r.getRight() > limit.getRight())
            r.setX(limit.getRight() - w);
        if (r.getY() < limit.getY())
            r.setY(limit.getY());
        else if (r.getBottom() > limit.getBottom())
            r.setY(limit.getBottom() - h);
    }
    setBounds(r);
}

ToolbarCaptionComponent::~ToolbarCaptionComponent() {
    // The callback captures this, so the timer is stopped before the members go.
    timer.stop();
    if (isOnDesktop()) removeFromDesktop();
}

void ToolbarCaptionComponent::start(int ms) { timer.start(ms); }

void ToolbarCaptionComponent::showNow() {
    setVisible(true);
    // The caption gets a window of its own, so it can reach outside the toolbar. The flags keep
    // that window from taking clicks or key presses from the window being worked in.
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                 juce::ComponentPeer::windowIgnoresKeyPresses);
    // From here on the timer no longer measures the delay: it checks four times a second whether
    // the mouse is still over the anchor.
    timer.start(250);
}

// Runs the caption's two stages. The first tick, while it is still hidden, shows it; later ticks
// remove it once the mouse has left the anchor, which covers cases where no mouse exit reaches the
// item.
void ToolbarCaptionComponent::tick() {
    if (!isVisible()) {
        showNow();
        return;
    }
    // The anchor is the rectangle given at construction and does not follow an item that moves
    // afterwards.
    if (anchor.contains(mouse_now())) return;
    if (owner) {
        owner->removeCaption();  // deletes this
        return;
    }
    // A caption without an owner has nobody to delete it, so it must have been made with new. No
    // member may be touched after this line.
    delete this;
}

// Resizes the caption for a new text while keeping fixed the edge that faces the anchor: the left
// edge on side 2, the right edge on side 3. Above or below the anchor it keeps its centre instead.
void ToolbarCaptionComponent::setText(const juce::String &t) {
    if (t == text) return;
    text = t;
    const int w = int(std::ceil(captionFont().getStringWidthFloat(text))) + 14;
    juce::Rectangle<int> r = getBounds();
    if (side == 2) {
        r.setWidth(w);
    } else if (side == 3) {
        // Moves the left edge only. A caption from 40 to 100 whose new width is 80 then runs from
        // 20 to 100 and still touches its anchor.
        r = r.withLeft(r.getRight() - w);
    } else {
        const int centre = r.getCentreX();
        r = {centre - w / 2, r.getY(), w, r.getHeight()};
    }
    setBounds(r.withHeight(26));
    repaint();
}

void ToolbarCaptionComponent::paint(juce::Graphics &g) {
    g.fillAll(backgroundColour);
    g.setColour(textColour);
    g.setFont(captionFont());
    g.drawText(text, 7, 0, getWidth() - 7, getHeight(), juce::Justification::centredLeft, false);
    if (sideLines) {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, 1, getHeight());
        g.fillRect(getWidth() - 1, 0, 1, getHeight());
    }
}

// ---- items ---------------------------------------------------------------------------------------------

PatcherToolbarItemComponent::PatcherToolbarItemComponent(PatcherToolbarComponent *t, int id, t_toolbaritem *d)
    : juce::ToolbarItemComponent(id, {}, true), definition(d), toolbar(t) {
    pressTimer.set_callback([this] { longPress(); });
    setName(definitionName());
    symbol *icon = nullptr, *downicon = nullptr;
    // The name is tried as a command, then as a menu, then as a control, and the first match
    // decides what the item is. A name known both as a command and as a menu therefore takes its
    // icon and caption from the command.
    command = d ? jcommand_lookup(d->name) : nullptr;
    if (command) {
        icon = command->icon;
        downicon = command->downicon;
        dismissCaptionOnClick = (command->flags & 0x40) != 0;
        if (command->flags & 0x80) {
            glow = std::make_unique<juce::GlowEffect>();
            // paintButtonArea sets its own radius and colour before it applies the effect, so
            // these are only starting values.
            glow->setGlowProperties(2.0f, juce::Colours::white);
        }
    } else if (t_menu *m = d ? jmenu_lookup(d->name) : nullptr) {
        icon = m->icon;
        downicon = m->downicon;
        // A plain menu button opens as soon as it is pressed. With flag 4 set the menu waits for a
        // long press and a click runs the command, so the button must keep firing on release.
        if (!d->menu || !(d->menu->flags & 4)) setTriggeredOnMouseDown(true);
        dismissCaptionOnClick = true;
    } else if (t_jcontrol *c = d ? jcontrol_lookup(d->name) : nullptr) {
        // A control: an object of the control's class makes the component shown here.
        controlDefinition = c;
        class_record *cls = c->classname ? class_findbyname(S("nobox"), c->classname) : nullptr;
        if (cls && cls->constructor && cls->constructor->fn) {
            // The constructor receives this item while it is still being built. The definition and
            // toolbar are already set, but the icons and the kind are not, so a control class must
            // not rely on those here.
            controlObject = reinterpret_cast<void *(*)(void *, t_jcontrol *)>(cls->constructor->fn)(this, c);
            juce::Component *made = nullptr;
            // The object answers through the pointer passed in. If it leaves it null, the item
            // stays without a component and shows an empty area.
            if (controlObject) object_method(controlObject, S("createcomponent"), &made);
            if (made) {
                // The item owns the component from here on, although the object made it. The
                // destructor depends on this to delete the component while its object still
                // exists.
                controlComponent.reset(made);
                addAndMakeVisible(*made);
            }
        }
    }
    image = load_icon(icon);
    downImage = load_icon(downicon);
    kind = 1;
}

PatcherToolbarItemComponent::~PatcherToolbarItemComponent() {
    pressTimer.stop();
    removeCaption();
    // The component first, then the object that made it.
    controlComponent.reset();
    // The object may already have been freed elsewhere, so its validity is tested to avoid freeing
    // it twice.
    if (controlObject && object_is_valid(controlObject)) freeobject(controlObject);
    controlObject = nullptr;
}

void PatcherToolbarItemComponent::resized() {
    juce::ToolbarItemComponent::resized();
    // The control covers the whole item, so it follows each resize here and does no placing of its
    // own.
    if (controlComponent) controlComponent->setBounds(getLocalBounds());
}

juce::String PatcherToolbarItemComponent::definitionName() const {
    return definition && definition->name ? kiv::utf8_string(definition->name->name) : juce::String();
}

bool PatcherToolbarItemComponent::getToolbarItemSizes(int, bool, int &preferred, int &minimum, int &maximum) {
    // A control sets its own lengths, and its preferred length is also its maximum, so it can
    // shrink but not stretch. Icon items may range from 27 to 37 around a preferred 29, or 34 for
    // the item with id 1.
    if (controlDefinition) {
        preferred = maximum = int(controlDefinition->length);
        minimum = int(controlDefinition->minlength);
    } else {
        preferred = getItemId() == 1 ? 34 : 29;
        minimum = 27;
        maximum = 37;
    }
    void *view = toolbar && toolbar->frame ? toolbar->frame->getCurrentPatcherview() : nullptr;
    // With no view to ask, the item counts as visible. Otherwise the view decides by the
    // definition's name, and a null answer makes this function return false, which leaves the item
    // out of the toolbar's layout.
    if (!view || !definition) return true;
    return object_method(view, S("toolbarcommandvisible"), definition->name, reinterpret_cast<void *>(1L)) != nullptr;
}

// Sends no notification, so showing a command's state on the button is not taken for a click that
// would run the command.
void PatcherToolbarItemComponent::setChecked(bool on) { setToggleState(on, juce::dontSendNotification); }

juce::Colour PatcherToolbarItemComponent::stateColour(bool on) const {
    juce::Colour c = theme_colour(on ? "toolbar_enabled_on" : "toolbar_enabled_off");
    // A colour named by the command takes precedence over the theme. named_colour wants to know
    // whether the off colour is meant, hence the inverted flag.
    return command ? named_colour(command->color, !on, c) : c;
}

void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &g, int w, int h, bool, bool) {
    // Controls draw through their own component and have no image, so they stop here.
    if (kind != 1 || !image) return;
    const bool toggled = getToggleState();
    const juce::Drawable *src = toggled && downImage ? downImage.get() : image.get();
    // A toggled item shows its state in one of two ways: by its down picture in the off colour,
    // or, lacking one, by its normal picture in the on colour. showCaption picks the caption's
    // colour by the same rule.
    const bool onTint = toggled && !downImage;
    const bool active = toolbar_windowisactive(this);
    const juce::Colour bg = theme_colour(active ? "toolbar_background_active" : "toolbar_background_inactive");
    const bool enabled = isEnabled() && (!getParentComponent() || getParentComponent()->isEnabled());
    const juce::Colour tint = !enabled ? theme_colour(active ? "toolbar_disabled_active" : "toolbar_disabled_inactive")
                                       : stateColour(onTint);
    // The shared pointer is passed, not src, because the table of tints has to keep the picture
    // alive.
    const juce::Drawable *copy = tinted_icon(src == downImage.get() ? downImage : image, tint, bg);
    const juce::Rectangle<float> square(float(w) / 2 - iconSize / 2, float(h) / 2 - iconSize / 2, iconSize, iconSize);
    if (enabled && onTint && glow && definition && definition->command && (definition->command->flags & 0x80)) {
        // The icon rendered off screen, its glow laid under it, the icon again on top.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // The picture is made in physical pixels so that the glow stays sharp on dense displays:
        // an area of 29 by 29 at scale 2 gives 58 by 58. Both sizes are kept at 1 or more because
        // an image cannot be empty.
        juce::Image shot(juce::Image::ARGB, std::max(1, juce::roundToInt(float(w) * scale)),
                         std::max(1, juce::roundToInt(float(h) * scale)), true);
        {
            juce::Graphics ig(shot);
            ig.addTransform(juce::AffineTransform::scale(scale));
            copy->drawWithin(ig, square, juce::RectanglePlacement::centred, 1.0f);
        }
        glow->setGlowProperties(3.9f, stateColour(true));
        juce::Graphics::ScopedSaveState state(g);
        // The off-screen picture is already scaled up, so the drawing is scaled down to match: at
        // scale 2, its 58 pixels cover 29 units again. The scale is then undone for the sharp icon
        // on top, and the saved state restores the rest.
        g.addTransform(juce::AffineTransform::scale(1.0f / scale));
        glow->applyEffect(shot, g, scale, 0.2f);
        g.addTransform(juce::AffineTransform::scale(scale));
        copy->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
    } else {
        copy->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
    }
    // The view draws its badges and progress bars over the icons of the
    // commands that ask for it.
    if (void *view = toolbar && toolbar->frame ? toolbar->frame->getCurrentPatcherview() : nullptr;
        command && (command->flags & 0x4000) && view && object_is_valid(view))
        object_method(view, gensym("paintovericon"), command->message, reinterpret_cast<void *>(1L), nullptr, &g,
                      reinterpret_cast<void *>(intptr_t(w)), reinterpret_cast<void *>(intptr_t(h)));
    if (command && (command->flags & 0x100)) {
        // A small triangle at the bottom edge, pointing down, which grows with the height. At 32
        // by 32 d is (32 - 16) / 4 = 4, so the tip is at (16, 32) and the base runs from 12 to 20
        // at y 28.
        const float d = float(h - 16) / 4.0f;
        juce::Path p;
        p.addTriangle(float(w) / 2, float(h), float(w) / 2 - d, float(h) - d, float(w) / 2 + d, float(h) - d);
        g.setColour(tint);
        g.fillPath(p);
    }
}

// Builds the text from the definition alone, without asking the view. refreshCaption falls back on
// it when the view's caption owner has nothing to say.
juce::String PatcherToolbarItemComponent::captionText() const {
    const bool toggled = getToggleState();
    symbol *text = nullptr;
    // Chooses the caption for the button's present state and falls back to the label when that
    // caption is missing or empty, so a command with only a label still gets a text.
    auto pick = [&](symbol *down, symbol *up, symbol *label) {
        symbol *s = toggled ? down : up;
        return s && s->name[0] ? s : label;
    };
    t_menu *m = nullptr;
    if (command)
        text = pick(command->downcaption, command->caption, command->label);
    else if (definition && (m = jmenu_lookup(definition->name)))
        text = pick(m->downcaption, m->caption, m->title);
    else if (definition && definition->control)
        text = definition->control->label;
    if (!text || !text->name[0]) return {};
    juce::String out = kiv::utf8_string(text->name);
    // The single key that makes this kind of box, when one is defined.
    symbol *message = command ? command->message : m ? definition->name : nullptr;
    if (symbol *key = message ? command_lookupinsertobj(message) : nullptr; key && key->name[0])
        out << "  (" << juce::String::charToString(juce::juce_wchar(0x2009)) << kiv::utf8_string(key->name)
            << juce::String::charToString(juce::juce_wchar(0x2009)) << ")";
    return out;
}

// Updates a caption that is already there and never makes one. The text comes first from the
// view's caption owner, if that object has a "caption" method, and otherwise from captionText().
void PatcherToolbarItemComponent::refreshCaption(void *view) {
    ToolbarCaptionComponent *cap = getCaption();
    if (!cap) return;
    juce::String text;
    void *owner = view && object_is_valid(view) ? object_attr_getobj(view, S("captionowner")) : nullptr;
    if (owner && object_is_valid(owner) && definition && zgetfn(owner, S("caption"))) {
        const char *given = nullptr;
        // The toggle state is sent along so that the owner can word its caption for a button that
        // is on or off.
        object_method(owner, S("caption"), definition->name, reinterpret_cast<void *>(intptr_t(getToggleState())),
                      &given);
        if (given) text = kiv::utf8_string(given);
    }
    if (text.isEmpty()) text = captionText();
    if (text != cap->getText()) cap->setText(text);
}

void PatcherToolbarItemComponent::showCaption() {
    if (!toolbar || !toolbar->frame) return;
    juce::Colour tc = theme_colour("kivwindow_posttext");
    if (command)
        tc = stateColour(command->checked && !downImage);
    else if (definition && definition->control && definition->control->color)
        tc = named_colour(definition->control->color, false, tc);
    auto *cap = new ToolbarCaptionComponent(this, captionText(), getScreenBounds(), toolbar->position,
                                            toolbar->frame->getScreenBounds(), tc,
                                            theme_colour("toolbar_background_active"),
                                            toolbar->captionNeedsSideLines());
    // Ownership passes to the container before any timer starts, so a caption that removes itself
    // in tick() is found there.
    setCaption(cap);
    // Moving from one item to the next shows the new caption at once: leaving at 1000 ms and
    // entering at 1200 ms is a gap of 200, under the 250 allowed. After a longer gap the mouse has
    // to rest for half a second.
    if (kiv::ui::now_ms() - toolbar->lastCaptionCloseTime < 250) {
        cap->showNow();
    } else {
        cap->start(500);
    }
}

void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e) {
    juce::ToolbarItemComponent::mouseEnter(e);
    const bool enabled = isEnabled() && (!getParentComponent() || getParentComponent()->isEnabled());
    // No caption is made while the toolbar slides, because the anchor is taken from the item's
    // position at that moment and would be wrong once the slide ends.
    if (hasCaptionText() && enabled && toolbar_windowisactive(this) && toolbar && !toolbar->slide.running())
        showCaption();
}

void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e) {
    juce::ToolbarItemComponent::mouseExit(e);
    removeCaption();
    if (toolbar) toolbar->lastCaptionCloseTime = kiv::ui::now_ms();
}

void PatcherToolbarItemComponent::visibilityChanged() {
    juce::ToolbarItemComponent::visibilityChanged();
    // The caption is a separate desktop window, so hiding the item would not hide it.
    removeCaption();
}

void PatcherToolbarItemComponent::enablementChanged() {
    juce::ToolbarItemComponent::enablementChanged();
    if (controlComponent) controlComponent->setEnabled(isEnabled());
    repaint();
}

void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e) {
    if (e.mods.isPopupMenu()) return;  // the toolbar's context menu takes it
    // Each press starts afresh. pressPending means that a held press may still open the menu, and
    // longPressFired tells mouseUp that the press has been used up.
    pressPending = false;
    longPressFired = false;
    const bool enabled = isEnabled() && (!getParentComponent() || getParentComponent()->isEnabled());
    if (definition && definition->menu && (definition->menu->flags & 4) && enabled) {
        // Holding the button for 600 ms opens the menu through longPress(). A release before that
        // stops the timer in mouseUp and goes on as an ordinary click.
        pressPending = true;
        pressTimer.start(600);
    }
    juce::ToolbarItemComponent::mouseDown(e);
}

void PatcherToolbarItemComponent::longPress() {
    pressTimer.stop();
    // Set before the menu opens, so that a release arriving while it is showing is not taken as a
    // click.
    longPressFired = true;
    if (!pressPending || !toolbar || !toolbar->frame) return;
    // Kept last because the item may be deleted while its menu is open, after which no member may
    // be used.
    showItemMenu(toolbar->frame->getCurrentPatcherview());
}

juce::String PatcherToolbarItemComponent::dragDescription() {
    // An empty description means that there is nothing to drag, and mouseDrag then does not start.
    if (!definition) return {};
    t_jdrag *d = jdrag_reset();
    if (!d) return {};
    // The definition lives as long as the interface: the drag does not own it.
    jdrag_additem(d, definition, JDRAG_ITEM_NOTOWNED);
    return kiv::utf8_string(jdrag_describe(d));
}

void PatcherToolbarItemComponent::mouseDrag(const juce::MouseEvent &e) {
    const bool enabled = isEnabled() && (!getParentComponent() || getParentComponent()->isEnabled());
    t_command *c = definition ? definition->command : nullptr;
    // Only commands marked draggable drag out; others keep the button's own drag.
    if (!c || !(c->flags & 0x400) || !enabled) {
        juce::ToolbarItemComponent::mouseDrag(e);
        return;
    }
    if (menuShowing) return;
    if (pressPending) {
        // While a long press may still open the menu, small movements inside the item are ignored.
        // Leaving the item settles it as a drag, and clearing the flag keeps longPress() from
        // opening the menu.
        if (getLocalBounds().contains(e.getPosition())) return;
        pressPending = false;
    }
    if (e.getDistanceFromDragStart() <= 0) return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container || container->isDragAndDropActive()) return;
    const juce::String description = dragDescription();
    if (description.isEmpty()) return;
    juce::Image picture(juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colour(0xff53585fu));
        // Draws the icon in its present state, toggled or not, so the dragged picture matches the
        // button.
        paintButtonArea(g, 24, 24, false, false);
    }
    picture.multiplyAllAlphas(0.7f);
    // Centres the 24 pixel picture on the item, not on the mouse. For an item 29 wide pressed at x
    // 10, the item's centre lies 4 to the right, and 4 - 12 = -8 puts the picture's left edge 8
    // pixels left of the mouse.
    const juce::Point<int> offset(-(e.x - getWidth() / 2) - 12, -(e.y - getHeight() / 2) - 12);
    container->startDragging(description, this, juce::ScaledImage(picture), false, &offset);
}

void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e) {
    removeCaption();
    pressTimer.stop();
    if (!longPressFired) {
        juce::ToolbarItemComponent::mouseUp(e);
    } else {
        // The menu took the press: the release must not click.
        setState(juce::Button::buttonNormal);
    }
    pressPending = false;
}

void PatcherToolbarItemComponent::clicked() {
    // The menuShowing test keeps a click that arrives while the item's menu is open from running
    // the command or opening a second menu.
    if (menuShowing || !definition || !toolbar || !toolbar->frame) return;
    if (dismissCaptionOnClick) removeCaption();
    // Running a command or a menu choice can close the window and delete this item. The toolbar
    // pointer is copied here as well, and it is used at the end only if the item is still alive.
    juce::Component::SafePointer<juce::Component> alive(this);
    PatcherToolbarComponent *t = toolbar;
    void *view = toolbar->frame->getCurrentPatcherview();
    if (!definition->menu || (definition->menu->flags & 4)) {
        t_command *c = definition->command;
        if (!c) {
            error("click, but no command object!");
        } else {
            void *window = view && object_is_valid(view) ? object_method(view, S("getwind")) : nullptr;
            // The command goes to the view's window when it has one, else to the view itself. The
            // last menu item that carried the command is passed too, when an id is known.
            jcommand_invoke(c, c->lastid ? jmenuitem_lookup(c->lastid) : nullptr, c->lastid, window ? window : view);
        }
    } else {
        showItemMenu(view);
    }
    // The command may have changed the state of other items as well, so the factory updates them
    // together.
    if (alive && t->itemFactory) t->itemFactory->updateItemStates();
}

void PatcherToolbarItemComponent::showItemMenu(void *view) {
    t_menu *m = definition ? definition->menu : nullptr;
    if (!m || !toolbar) return;
    // The generated entries are refreshed first, then the states of the commands, and only then is
    // the popup built, since it is built from what the menu holds at that moment.
    jmenu_refreshenumerations(m, view);
    jmenu_updatecommandstates(m, view);
    juce::PopupMenu menu = kiv::shell::popup_from_menu(m, nullptr, true);
    menuShowing = true;
    t_command *own = m->defaultcommand ? jcommand_lookup(m->defaultcommand) : nullptr;
    // Marks the menu's default command as checked while the menu is open and updates the items, so
    // a button showing that command appears pressed until the menu closes.
    if (own) own->checked = 1;
    if (toolbar->itemFactory) toolbar->itemFactory->updateItemStates();
    const juce::Rectangle<int> sb = getScreenBounds();
    auto options = juce::PopupMenu::Options().withTargetScreenArea(sb);
    // Unless the toolbar is at position 1, the menu is asked to open upwards from the item.
    if (toolbar->position != 1)
        options = options.withPreferredPopupDirection(juce::PopupMenu::Options::PopupDirection::upwards);
    juce::Component::SafePointer<juce::Component> alive(this);
    const int chosen = kiv::shell::popup_show(menu, options);
    // The popup returns only after the user has chosen or dismissed it, and the item may be gone
    // by then. The lines below use members, so they must stay behind this test.
    if (!alive) return;
    if (own) own->checked = 0;
    if (toolbar->itemFactory) toolbar->itemFactory->updateItemStates();
    menuShowing = false;
    // A result below 1 means that nothing was chosen. The choice is processed last, with the
    // item's state already reset, because the command it runs may delete the item.
    if (chosen >= 1) {
        void *window = view && object_is_valid(view) ? object_method(view, S("getwind")) : nullptr;
        jmenu_process(chosen, window ? window : view);
    }
}

}  // namespace kiv::views
