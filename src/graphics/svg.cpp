// SVG pictures: parsed by the UI library's SVG importer into a drawable tree,
// kept in a cache by file name for the runtime's icons, drawn fitted to a
// rectangle or through the context's transform, and recoloured by a colour
// remap. SVG text is parsed without entity declarations (no external
// entities, no entity expansion) and up to a size cap.
#include "graphics/svg.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <unordered_map>

#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/legacy.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "os/elfres.h"
#include "os/utf8string.h"

namespace kiv::svg {
namespace {

// Made on the first jsvg_load_cached call and null again after cache_teardown. It owns its
// pictures and is keyed by symbol pointer, so a lookup never compares text.
std::unordered_map<symbol *, t_jsvg *> *g_cache = nullptr;
// Counts attempts to read a picture from disk, including files that turn out missing or too large.
// Cache hits leave it unchanged.
long g_file_reads = 0;

// Runs fn holding the UI library's message-thread lock when another thread
// owns the message loop; on the message thread (or without one) it just runs.
template <class F>
void with_message_lock(F &&fn) {
    // Without a message manager there is no message loop to exclude, and the message thread itself
    // needs no lock, so both cases run fn directly.
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm || mm->isThisTheMessageThread()) {
        fn();
        return;
    }
    // An attempt to take the lock can end without gaining it, so the loop tries again until fn has
    // run exactly once under the lock. The caller must not hold anything the message thread is
    // waiting for, or neither side moves on.
    for (;;) {
        juce::MessageManagerLock lock;
        if (lock.lockWasGained()) {
            fn();
            return;
        }
    }
}

std::unique_ptr<juce::XmlElement> parse_text(const juce::String &text) {
    if (text.isEmpty()) return nullptr;
    // Entity declarations are refused whole: the importer needs none, and
    // they are how XML text reaches outside files or expands without bound.
    if (text.contains("<!ENTITY")) return nullptr;
    // Malformed XML gives a null element here, which callers treat as no picture.
    juce::XmlDocument doc(text);
    return doc.getDocumentElement();
}

// Never returns null. When the importer rejects the tree or throws, the picture exists with an
// empty drawable, which is why the size and drawing calls test svg->drawable as well as svg. The
// caller owns the result.
t_jsvg *from_xml(const juce::XmlElement &xml) {
    auto *x = new t_jsvg;
    try {
        x->drawable = juce::Drawable::createFromSVG(xml);
    } catch (...) {
        x->drawable.reset();
    }
    return x;
}

// Recolours one solid fill or stroke; gradients and image fills are left alone. The single colour
// is tried first, then the fill table, then the colour table. Keys are whole ARGB values, so an
// entry for 0xffff0000 does not match the half-transparent 0x80ff0000.
void remap_fill(const t_jsvg_remap &r, juce::DrawableShape &shape, bool stroke) {
    const juce::FillType &fill = stroke ? shape.getStrokeFill() : shape.getFill();
    if (!fill.isColour()) return;
    const juce::Colour c = fill.colour;
    juce::FillType target;
    // Fully transparent parts skip the single colour, otherwise shapes meant to be unseen would
    // appear. Any other alpha is replaced too: with a single colour of 0xff00ff00, 0x80ff0000
    // becomes opaque green.
    if (r.single && c.getAlpha() != 0) {
        target = juce::FillType(juce::Colour(r.single_colour));
    } else if (auto f = r.fills.find(c.getARGB()); f != r.fills.end()) {
        target = kiv::fillspec_filltype(f->second, shape.getDrawableBounds());
    } else {
        auto it = r.colours.find(c.getARGB());
        if (it == r.colours.end()) return;
        if (juce::Colour(it->second) == c) return;
        target = juce::FillType(juce::Colour(it->second));
    }
    if (stroke)
        shape.setStrokeFill(target);
    else
        shape.setFill(target);
    shape.repaint();
}

// A placeholder for pictures that do not decode: a grey frame with a cross.
juce::Image placeholder_image() {
    // The frame covers 8 to 504 with a thickness of 8, so its inner edge runs from 16 to 496,
    // which is where the lines of the cross begin and end.
    juce::Image img(juce::Image::ARGB, 512, 512, true);
    juce::Graphics g(img);
    g.setColour(juce::Colour(0xffb0b0b0));
    g.drawRect(8, 8, 496, 496, 8);
    g.drawLine(16.0f, 16.0f, 496.0f, 496.0f, 8.0f);
    g.drawLine(496.0f, 16.0f, 16.0f, 496.0f, 8.0f);
    return img;
}

}  // namespace

// Walks the tree depth first and looks up each shape's fill and stroke once. Entries therefore do
// not chain: with red to blue and blue to red, the two colours swap.
void remap_drawable(const t_jsvg_remap &remap, juce::Drawable &drawable) {
    if (auto *shape = dynamic_cast<juce::DrawableShape *>(&drawable)) {
        remap_fill(remap, *shape, false);
        remap_fill(remap, *shape, true);
    }
    for (int i = 0; i < drawable.getNumChildComponents(); ++i)
        if (auto *child = dynamic_cast<juce::Drawable *>(drawable.getChildComponent(i)))
            remap_drawable(remap, *child);
}

void remap_storecolor(t_jsvg_remap &remap, uint32_t src, uint32_t dst) {
    // A source colour lives in one table at most. Since remap_fill looks at fills first, a fill
    // left behind here would hide the new colour.
    remap.fills.erase(src);
    remap.colours[src] = dst;
}

void remap_storefill(t_jsvg_remap &remap, uint32_t src, const fillspec &fill) {
    remap.colours.erase(src);
    remap.fills[src] = fill;
}

// Destroys the cached picture, so pointers that jsvg_load_cached handed out for this name become
// invalid. The next load of the name reads the file again.
void cache_drop(symbol *name) {
    if (!g_cache || !name) return;
    auto it = g_cache->find(name);
    if (it == g_cache->end()) return;
    jsvg_destroy(it->second);
    g_cache->erase(it);
}

void cache_teardown() {
    if (!g_cache) return;
    for (auto &[name, svg] : *g_cache) jsvg_destroy(svg);
    delete g_cache;
    g_cache = nullptr;
}

long file_reads() { return g_file_reads; }

void teardown_task(void *) { cache_teardown(); }

std::string resource_section(const char *name) { return std::string(".t31res.") + (name ? name : ""); }

}  // namespace kiv::svg

using namespace kiv;
using namespace kiv::svg;

extern "C" {

KIV_API t_jsvg *jsvg_create_from_xmlstring(const char *text) {
    if (!text) return nullptr;
    // Looks one byte past the cap and no further: text of exactly kMaxSvgBytes passes, while
    // anything longer yields kMaxSvgBytes + 1 and is refused without being measured to its end.
    const size_t n = strnlen(text, kMaxSvgBytes + 1);
    if (n > kMaxSvgBytes) return nullptr;
    std::unique_ptr<juce::XmlElement> xml = parse_text(kiv::utf8_string(text, int(n)));
    return xml ? from_xml(*xml) : nullptr;
}

KIV_API t_jsvg *jsvg_create_from_file(const char *filename, short path) {
    if (!filename) return nullptr;
    char name[2048];
    std::snprintf(name, sizeof name, "%s", filename);
    auto &files = services().files;
    // A positive path takes the collective route: the entry is copied to a temporary file, and
    // name and path are then switched to that copy for the rest of the function.
    const bool from_collective = path > 0;
    if (from_collective) {
        short temp_path = 0;
        char temp_name[2048] = "";
        if (files.path_copytotempfile(path, name, &temp_path, temp_name, sizeof temp_name) != 0) {
            post("jsvg_create_from_file: unable to write temp file");
            return nullptr;
        }
        std::snprintf(name, sizeof name, "%s", temp_name);
        path = temp_path;
    }
    t_jsvg *result = nullptr;
    char native[PATH_NAME_MAX] = "";
    if (files.path_topotentialname(path, name, native, sizeof native, 1) != 0) {
        error("jsvg_create_from_file: can't get pathname");
    } else {
        juce::File file(kiv::utf8_string(native));
        ++g_file_reads;
        if (file.getSize() <= int64_t(kMaxSvgBytes)) {
            std::unique_ptr<juce::XmlElement> xml = parse_text(file.loadFileAsString());
            // Only building the drawable needs the message lock; reading and parsing the text stay
            // outside it, so the lock is held briefly.
            if (xml) with_message_lock([&] { result = from_xml(*xml); });
        }
    }
    // Reached on success and failure alike once the copy exists, so the temporary file does not
    // outlive the call.
    if (from_collective) files.path_deletefile(name, path);
    return result;
}

KIV_API t_jsvg *jsvg_create_from_resource(void *module, const char *name) {
    if (!module || !name) return nullptr;
    struct link_map *map = nullptr;
    // The link map gives the path of the module's file on disk, from which the section is read.
    // The main program has an empty name there and so yields null.
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0]) return nullptr;
    std::string bytes;
    if (!os::elf_section(map->l_name, resource_section(name).c_str(), &bytes) || bytes.empty()) return nullptr;
    return jsvg_create_from_xmlstring(bytes.c_str());
}

// Pictures returned through out stay owned by the cache, so callers must not destroy them. A null
// name gives -1, and a failed search returns its own error code.
KIV_API long jsvg_load_cached(symbol *name, t_jsvg **out) {
    if (!name) return -1;
    if (!g_cache) {
        g_cache = new std::unordered_map<symbol *, t_jsvg *>();
        // The cached pictures go at quit, before the UI library shuts down.
        quittask_install(as_method(&teardown_task), nullptr);
    } else if (auto it = g_cache->find(name); it != g_cache->end()) {
        if (out) *out = it->second;
        return 0;
    }
    char file[PATH_NAME_MAX];
    std::snprintf(file, sizeof file, "%s", name->name);
    // Only the file name used for searching is normalized; the cache key remains the symbol as
    // given.
    services().files.path_normalize_nfc(file, sizeof file);
    // No file type is registered for ".svg": the name alone is searched.
    short path = 0;
    uint32_t type = 0;
    auto &coll = services().collectives;
    // The collective in context is asked first; only if that fails does the search go to the
    // current project, or to the general file search when there is no project.
    short err = coll.xpcoll_locatefromcontext(file, &path, &type, nullptr, 0);
    if (err != 0) {
        if (void *project = coll.project_fromcontext())
            err = coll.project_locatefile(project, file, &path, &type, nullptr, 0, 0);
        else
            err = services().files.locatefile_search(file, &path, &type, nullptr, 0, 0);
    }
    if (err != 0) return err;
    t_jsvg *svg = jsvg_create_from_file(file, path);
    if (!svg) return 0;
    (*g_cache)[name] = svg;
    if (out) *out = svg;
    return 0;
}

KIV_API void jsvg_get_size(t_jsvg *svg, double *width, double *height) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!svg || !svg->drawable) return;
    const juce::Rectangle<float> b = svg->drawable->getDrawableBounds();
    // Reports the right and bottom edges, not the width of the bounds, cut to whole numbers:
    // bounds starting at x 10 and 20.7 wide give 30.
    if (width) *width = double(int(b.getRight()));
    if (height) *height = double(int(b.getBottom()));
}

KIV_API void jsvg_render(t_jsvg *svg, jgraphics *g) {
    if (!svg || !svg->drawable || !g) return;
    juce::Graphics *target = jgraphics_target(g);
    if (!target) return;
    svg->drawable->draw(*target, 1.0f, jgraphics_drawing_transform(g));
}

// Scales the picture evenly to fit r and centres it: a 100 by 50 source in a 200 by 200 rectangle
// is doubled to 200 by 100, with 50 free above and below. The flag chooses whether the drawn
// bounds or the composite's content area is fitted, and the latter also clips.
KIV_API void jgraphics_draw_jsvg(jgraphics *g, t_jsvg *svg, rect *r, long flags, double opacity) {
    if (!g || !svg || !svg->drawable || !r || r->width == 0 || r->height == 0) return;
    juce::Graphics *target = jgraphics_target(g);
    if (!target || !g->state) return;
    juce::Drawable &d = *svg->drawable;
    const juce::Rectangle<float> dest(float(r->x), float(r->y), float(r->width), float(r->height));
    const juce::RectanglePlacement centred(juce::RectanglePlacement::centred);
    juce::Rectangle<float> source = d.getDrawableBounds();
    if (!(flags & JSVG_DRAW_CLIPTOVIEWBOX)) {
        if (source.isEmpty()) return;
        const juce::AffineTransform fit = centred.getTransformToFit(source, dest);
        // The fit must come first, as it maps picture coordinates into r, which is itself in the
        // coordinates that base transforms.
        d.draw(*target, float(opacity), fit.followedBy(g->state->base));
        return;
    }
    if (auto *composite = dynamic_cast<juce::DrawableComposite *>(&d))
        source = composite->getContentArea();
    if (source.isEmpty()) return;
    const juce::AffineTransform fit = centred.getTransformToFit(source, dest);
    // Restores the transform and clip on return, so later drawing in this context is unaffected.
    juce::Graphics::ScopedSaveState saved(*target);
    target->addTransform(g->state->base);
    // The transform added last is applied to coordinates first, so this order equals fit followed
    // by base. The clip below is then given in the picture's own coordinates.
    target->addTransform(fit);
    target->reduceClipRegion(source.getSmallestIntegerContainer());
    d.draw(*target, float(opacity));
}

KIV_API void jsvg_destroy(t_jsvg *svg) {
    if (!svg) return;
    // The drawable is released under the message lock, before the plain struct around it is
    // deleted.
    with_message_lock([&] { svg->drawable.reset(); });
    delete svg;
}

// The remap only borrows the drawable, so svg must stay alive until the last jsvg_remap_perform. A
// null svg is accepted and leads to an empty picture there.
KIV_API t_jsvg_remap *jsvg_remap_create(t_jsvg *svg) {
    auto *r = new t_jsvg_remap;
    r->drawing = svg ? svg->drawable.get() : nullptr;
    return r;
}

KIV_API void jsvg_remap_addcolor(t_jsvg_remap *r, const jrgba *src, const jrgba *dst) {
    if (!r || !src || !dst) return;
    remap_storecolor(*r, jrgba_to_juce(*src).getARGB(), jrgba_to_juce(*dst).getARGB());
}

KIV_API void jsvg_remap_addsinglecolor(t_jsvg_remap *r, const jrgba *c) {
    if (!r || !c) return;
    r->single = true;
    r->single_colour = jrgba_to_juce(*c).getARGB();
}

// Works on a copy, leaving the source picture unchanged, so one remap can be performed repeatedly.
// The caller owns the result and frees it with jsvg_destroy.
KIV_API void jsvg_remap_perform(t_jsvg_remap *r, t_jsvg **out) {
    if (!out) return;
    *out = nullptr;
    if (!r) return;
    auto *x = new t_jsvg;
    if (r->drawing) {
        x->drawable = r->drawing->createCopy();
        if (x->drawable) remap_drawable(*r, *x->drawable);
    }
    *out = x;
}

KIV_API void jsvg_remap_destroy(t_jsvg_remap *r) { delete r; }

// Null or empty input gives null, but text that fails to decode gives the placeholder surface, so
// bad picture data remains visible.
KIV_API jgraphics_surface *jgraphics_image_surface_create_from_base64(const char *text, long length) {
    if (!text || length <= 0) return nullptr;
    juce::MemoryOutputStream decoded;
    jgraphics_surface *s = nullptr;
    if (juce::Base64::convertFromBase64(decoded, kiv::utf8_string(text, int(length))) &&
        decoded.getDataSize() > 0)
        s = jgraphics_image_surface_create_from_filedata(decoded.getData(), (unsigned long)decoded.getDataSize());
    if (!s) s = jgraphics_surface_new(placeholder_image());
    return s;
}

}  // extern "C"
