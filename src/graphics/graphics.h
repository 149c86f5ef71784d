// The records behind the drawing API's handles, and the calls that other
// subsystems (views, boxes, patch cords, styles) use without exporting them.
// Everything here is used on the main thread only; reference counts are
// plain integers.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

#include "graphics/keptfill.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/jsvg.h"
#include "kiv/jtextlayout.h"

// What a context draws into: an image in memory, or a foreign Graphics.
struct jgraphics_surface {
    juce::Image image;                          // empty over a foreign Graphics
    juce::Graphics *graphics = nullptr;         // over the image, or the foreign one
    int owns_graphics = 0;                      // 1 when graphics is deleted with the surface
    double width = 0, height = 0;               // drawable size over a foreign Graphics
    double offset_x = 0, offset_y = 0;          // device offset
    int refcount = 1;
    symbol *key = nullptr;                      // key in the table of surfaces shared by file name
    std::unique_ptr<juce::Image::BitmapData> lock;  // the last lockpixels
};

// A font record: the context's current font has the same layout.
struct jfont {
    int refcount = 1;
    juce::Font font;
};

// A pattern: what a fill, stroke or paint puts down.
struct t_jpattern {
    int refcount = 1;
    juce::AffineTransform matrix;  // user to pattern coordinates
    int extend = 0;

    virtual ~t_jpattern() = default;
    virtual int get_type() const = 0;
    // The fill to draw with for a transform from source to device coordinates
    // and an extra alpha (1 for none). Owned by the pattern.
    const juce::FillType &make_fill(const juce::AffineTransform &m, double alpha);

protected:
    virtual juce::FillType build_fill(const juce::AffineTransform &m) const = 0;

public:
    // The last fill made, with what it was made for.
    std::unique_ptr<juce::FillType> cached;
    juce::AffineTransform cached_matrix;
    double cached_alpha = 1.0;
    void drop_cache() { cached.reset(); }
};

struct jpattern_solid final : t_jpattern {
    double red = 0, green = 0, blue = 0, alpha = 1;
    int get_type() const override { return JGRAPHICS_PATTERN_TYPE_SOLID; }
    juce::FillType build_fill(const juce::AffineTransform &m) const override;
};

struct jpattern_gradient final : t_jpattern {
    juce::ColourGradient gradient;
    double radius0 = 0, radius1 = 0;  // kept; a radial gradient is drawn as the UI library draws one
    int get_type() const override {
        return gradient.isRadial ? JGRAPHICS_PATTERN_TYPE_RADIAL : JGRAPHICS_PATTERN_TYPE_LINEAR;
    }
    juce::FillType build_fill(const juce::AffineTransform &m) const override;
};

struct jpattern_image final : t_jpattern {
    jgraphics_surface *surface = nullptr;  // one counted reference
    juce::Image image;
    ~jpattern_image() override;
    int get_type() const override { return JGRAPHICS_PATTERN_TYPE_SURFACE; }
    juce::FillType build_fill(const juce::AffineTransform &m) const override;
};

// One entry of the state stack.
struct jgraphics_state {
    jgraphics_surface *surface = nullptr;  // counted reference
    juce::AffineTransform base;            // device transform, applied when drawing
    juce::AffineTransform user;            // applied to points entering the path
    juce::AffineTransform inverse;         // inverse of user
    juce::AffineTransform source_matrix;   // user matrix when the source was set
    double colour_transform[8] = {1, 0, 1, 0, 1, 0, 1, 0};  // (scale, offset) for r, g, b, a
    int fill_rule = 0;
    int line_cap = 0;
    int line_join = 0;
    double line_width = 1.0;
    int dash_count = 0;
    float *dashes = nullptr;  // owned, dash_count floats
    double dash_offset = 0;
    jfont font;
    t_jpattern *source = nullptr;  // counted reference
    uint32_t colour = 0xFF000000u;  // packed colour of the last solid source
};

struct jgraphics {
    jgraphics_state *state = nullptr;
    juce::Path path;
    std::vector<jgraphics_state *> saved;
    jgraphics_surface *surface = nullptr;
    int refcount = 1;
};

struct jgraphics_path {
    juce::Path path;
    // The outline of the path's last stroke by jgraphics_stroke_path_reusing
    // (device space), with what it was made for. A path never changes after
    // it is made, so the outline holds while those stay.
    struct Stroke {
        juce::Path outline;
        juce::AffineTransform user, base;
        float thickness = 0, scale = 1;
        int join = 0, cap = 0, fillRule = 0;
        kiv::KeptFill raster;  // the outline's coverage, while it is filled in one place
    };
    std::unique_ptr<Stroke> stroke;
    // The path's own coverage by jgraphics_fill_path_reusing.
    std::unique_ptr<kiv::KeptFill> fill;
};

struct jtextlayout {
    juce::GlyphArrangement glyphs;
    jrgba colour = {0, 0, 0, 1};
};

// A fill description: a solid colour or a two-colour linear gradient placed
// by an angle or by two points in the unit square of the filled rectangle.
struct fillspec {
    char is_gradient;
    char has_points;
    jgraphics_point pt1;
    jgraphics_point pt2;
    double angle;
    double proportion;
    jrgba color1;
    jrgba color2;
    jrgba color;
    double autogradient;
};

// ---- colours ----
// Each component clamped to 0..1, times 255, rounded with halves up.
uint32_t jrgba_to_colour(double red, double green, double blue, double alpha);
juce::Colour jrgba_to_juce(const jrgba &c);
jrgba juce_to_jrgba(juce::Colour c);
// The on colour of a theme colour, packed; 0 and out untouched when the name is unknown.
uint32_t jcolor_getargb(symbol *name, uint32_t *out);
void jcolor_getargbpair(symbol *name, uint32_t *first, uint32_t *second);

// ---- contexts ----
// A context that draws into a foreign Graphics with the given device transform.
jgraphics *jgraphics_create_forgraphics(juce::Graphics &graphics, const juce::AffineTransform &transform,
                                        double width, double height);
// Draws an SVG picture into a foreign Graphics (width and height its area)
// with its black changed to a colour, scaled to fit `area` in proportion and
// centred in it.
void jsvg_draw_recoloured_fitted(juce::Graphics &graphics, double width, double height, t_jsvg *svg,
                                 const jrgba &black_to, const rect &area);
// The Graphics the current state draws into (creating one over an image on first use).
juce::Graphics *jgraphics_target(jgraphics *g);
juce::Graphics *jgraphics_surface_graphics(jgraphics_surface *s);
// The user matrix followed by the base matrix.
juce::AffineTransform jgraphics_drawing_transform(const jgraphics *g);
// The source matrix followed by the base matrix.
juce::AffineTransform jgraphics_source_transform(const jgraphics *g);
// A new surface over an image (reference count 1).
jgraphics_surface *jgraphics_surface_new(juce::Image image);
// The rounding of the drawing API: add 1.5e-8 and round to nearest, ties to even.
inline double jgraphics_round_value(double x) { return std::nearbyint(x + 1.5e-8); }

// ---- paths ----
double jgraphics_path_getlength(jgraphics_path *path);
jgraphics_path *jgraphics_path_createstroked(jgraphics_path *path, double width, long cap);
long jgraphics_path_intersects_segment(jgraphics_path *path, double x1, double y1, double x2, double y2);
// Strokes `path` (taken through the user matrix) as jgraphics_stroke strokes the
// current path, then starts a new path; the stroke's outline is kept with the
// path and reused while the matrices, the line settings and the target's pixel
// scale stay, so a path stroked in the same place on every paint (a cord's
// edge) is laid out once. Dashed strokes take the plain stroke's way. With
// plain_at_clip_right, an outline that reaches the clip's right side is filled
// by fillPath, whose pixels in the clip's last column the kept coverage does
// not reproduce (keptfill.h), so that it looks the same on every paint.
void jgraphics_stroke_path_reusing(jgraphics *g, jgraphics_path *path, bool plain_at_clip_right = false);
// Fills `path` (taken through the user matrix) as appending it to a new path
// and filling would, then starts a new path; the coverage is kept with the
// path and reused while the matrices and the target's transform stay (up to
// a move by whole device pixels). A path under the other fill rule than its
// own goes the plain way.
void jgraphics_fill_path_reusing(jgraphics *g, jgraphics_path *path);
// Fills `path`, moved by (dx, dy) user units and then taken through the user
// matrix, with the current source, through the coverage `kept` keeps for it
// (one KeptFill per path, holding a few places), then starts a new path: for a
// small shape drawn in many places, an iolet's half disc.
void jgraphics_fill_kept(jgraphics *g, const juce::Path &path, kiv::KeptFill &kept, double dx, double dy);
long jgraphics_lineintersectsrect(double x1, double y1, double x2, double y2, rect r, double *ix, double *iy);

// ---- patterns and groups ----
void jgraphics_push_group(jgraphics *g);
void jgraphics_pop_group_to_source(jgraphics *g);
t_jpattern *jgraphics_set_source_fillspec(jgraphics *g, const fillspec *spec, const rect *r);
// Takes the fill of the state's source (when there is one) into the target.
void jgraphics_apply_source(jgraphics *g, juce::Graphics &target, double alpha);

// ---- image surfaces ----
// Encodes a surface as PNG (dpi > 0 adds the resolution) or JPEG (quality < 0: the default).
bool jgraphics_encode_png(const juce::Image &image, long dpi, juce::MemoryBlock &out);
// The surface encoded as PNG in Base64; *text a new block, *length its length.
void jgraphics_image_surface_tobase64png(jgraphics_surface *s, char **text, long *length);

// ---- fonts ----
// The family this system draws for a requested one, always one the UI library
// can draw: the look-alike of a known name ("Arial" -> Liberation Sans), an
// installed family itself, else fontconfig's closest installed family, else
// the default sans. Every family name goes to the UI library through here.
// *style receives a style named in the request ("Lato Light" gives "Light"),
// else stays untouched (style may be null).
juce::String jfont_map_family(const juce::String &family, juce::String *style);
// The family the UI library falls back to for characters a font lacks (the
// font-fallback switch, on by default).
juce::String jfont_fallback_family();
juce::Font jfont_make(const char *family, long slant, long weight, double size);
long jfont_family_exists(const char *family);
// The family that a name of the font alias list stands for, null for another name.
symbol *jfont_alias_target(const char *name);
// The font system's number for an installed family (its place among the
// installed families), -100 when none is installed under the name.
long jfont_family_number(const char *family);
symbol *jfont_default_family();
long jfont_default_lineheight(double size);
void jfont_resolve_typeface(symbol *family, symbol **name, symbol **style);
void jfont_layout_line(juce::GlyphArrangement &glyphs, const juce::Font &font, const char *utf8, float x, float y);
// Draws each character of the glyphs from index `from` on that font lacks
// (its family's file does not hold it) from the fallback family instead,
// when the font-fallback switch is on.
void jfont_fill_missing(juce::GlyphArrangement &glyphs, const juce::Font &font, int from = 0);

// Fonts of our own folders. The UI library on Linux lists only the system's
// fonts, so typefaces read from font files are kept here: their families
// count as installed, the mapping answers them, and the look-and-feel hands
// them to the UI library. jfont_register_file answers 1 when the file adds a
// typeface, 0 when it was registered before, -1 (posted) when it cannot be
// read; jfont_register_folder posts the folder and registers its *.otf and
// *.ttf files (not its subfolders), answering how many were added.
long jfont_register_file(const juce::File &file);
long jfont_register_folder(const char *native_folder);
// The registered typeface of the font's family closest to its style; null
// when the family is not one of ours.
juce::Typeface::Ptr jfont_registered_typeface(const juce::Font &font);

KIV_BEGIN_DECLS
// The family a plain font made for `family` carries (the name the font system
// draws it with), kept per name until the list of our own fonts changes.
KIV_API symbol *jfont_drawn_family(const char *family);
// Registers the fonts of the resources folder's "fonts" folder, then of every
// package's "fonts" folder (once per run).
KIV_API void fonts_register_packagefonts(void);
KIV_END_DECLS
