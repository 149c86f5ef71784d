// Fonts: the font record and its calls, measuring and shortening text, the
// list of installed fonts, the text calls of a drawing context, fonts made from
// a box's font attributes, and the families this system draws for the names
// patchers ask for ("Arial" is drawn with Liberation Sans, and so on).
#include "graphics/graphics.h"

#include <cstring>
#include <initializer_list>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "files/packages.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/attribute.h"
#include "kiv/fontinfo.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/utf8string.h"

namespace {

const double font_scale = 1.0;

const std::set<juce::String> &installed_families() {
    static const std::set<juce::String> families = [] {
        std::set<juce::String> out;
        for (const auto &name : juce::Font::findAllTypefaceNames()) out.insert(name);
        return out;
    }();
    return families;
}

// Typefaces read from font files of our own folders (the resources' and the
// packages' "fonts"): the UI library on Linux lists only the system's fonts,
// so these are kept here and handed out by family and style.
struct RegisteredFace {
    juce::String family, style;
    juce::MemoryBlock data;  // the file's bytes, kept as long as the typeface
    juce::Typeface::Ptr typeface;
};

struct FaceRegistry {
    std::mutex lock;
    std::vector<RegisteredFace> faces;
    std::set<juce::String> files;  // full paths already read
    // Family names asked for and what they were drawn with (family, style; an
    // empty style: the style asked for stays). Forgotten when the faces change.
    std::map<juce::String, std::pair<juce::String, juce::String>> mapped;
    // Family names asked for and the family a plain font made for each carries
    // (jfont_drawn_family). Forgotten when the faces change.
    std::map<juce::String, symbol *> drawn;
};

// True when FreeType reads a named face from the bytes. The UI library's
// typeface from memory assumes it does (a damaged file would crash it).
bool freetype_reads(const juce::MemoryBlock &data) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const bool ok = FT_New_Memory_Face(library, static_cast<const FT_Byte *>(data.getData()), (FT_Long)data.getSize(),
                                       0, &face) == 0 &&
                    face && face->family_name && face->family_name[0] && face->style_name;
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

FaceRegistry &face_registry() {
    static FaceRegistry *registry = new FaceRegistry;
    return *registry;
}

// Lets go of the typefaces at quit (the registry itself stays: fonts may be
// asked for during shutdown and then find none of ours).
void release_registered_faces(void *) {
    FaceRegistry &r = face_registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.faces.clear();
    r.mapped.clear();
    r.drawn.clear();
}

bool is_registered(const juce::String &family) {
    FaceRegistry &r = face_registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    for (const auto &f : r.faces)
        if (f.family == family) return true;
    return false;
}

bool is_installed(const juce::String &family) {
    return installed_families().count(family) != 0 || is_registered(family);
}

// One question to fontconfig (see fontconfig_match).
juce::String fontconfig_lookup(const juce::String &name) {
    // The name goes in as the family itself, never parsed as a pattern text.
    FcPattern *pattern = FcPatternCreate();
    if (!pattern) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.toRawUTF8()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    juce::String family;
    FcChar8 *value = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch && value)
        family = kiv::utf8_string(reinterpret_cast<const char *>(value));
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

// The family fontconfig matches best for a name (a family, "sans-serif",
// "monospace", ...), with the usual substitutions; empty when there is none.
// Each name is asked once (a match reads the whole font list); fonts are made
// on any thread.
juce::String fontconfig_match(const juce::String &name) {
    static std::mutex lock;
    static std::map<juce::String, juce::String> known;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (auto it = known.find(name); it != known.end()) return it->second;
    }
    const juce::String family = fontconfig_lookup(name);
    const std::lock_guard<std::mutex> hold(lock);
    if (known.size() >= 1024) known.clear();  // names come from files: the memory stays bounded
    known.emplace(name, family);
    return family;
}

// The first of the candidates the UI library can draw; empty when none is.
juce::String first_installed(std::initializer_list<juce::String> candidates) {
    for (const auto &c : candidates)
        if (c.isNotEmpty() && is_installed(c)) return c;
    return {};
}

// The UI library's own choice for one of its placeholder names, decided
// without the look-and-feel (which may name a family that is not installed).
juce::String library_default(const juce::String &placeholder) {
    auto typeface = juce::Font::getDefaultTypefaceForFont(juce::Font(placeholder, 12.0f, juce::Font::plain));
    return typeface ? typeface->getName() : juce::String();
}

const juce::String &default_sans() {
    static const juce::String name = [] {
        juce::String found = first_installed(
            {library_default(juce::Font::getDefaultSansSerifFontName()), fontconfig_match("sans-serif")});
        if (found.isEmpty() && !installed_families().empty()) found = *installed_families().begin();
        return found;
    }();
    return name;
}

}  // namespace

// The family that draws the characters another font lacks (symbols such as
// "\u25B6"): the first installed of the families that cover the most, else
// the default sans-serif family.
juce::String jfont_fallback_family() {
    static const juce::String name = [] {
        juce::String found = first_installed({"DejaVu Sans", "Noto Sans"});
        return found.isNotEmpty() ? found : default_sans();
    }();
    return name;
}

namespace {

const juce::String &default_serif() {
    static const juce::String name =
        first_installed({library_default(juce::Font::getDefaultSerifFontName()), fontconfig_match("serif")});
    return name.isNotEmpty() ? name : default_sans();
}

// A family is fixed pitch when "i", "m" and "W" are equally wide.
bool measures_fixed_pitch(const juce::String &family) {
    juce::Font f(family, 12.0f, juce::Font::plain);
    const float i = f.getStringWidthFloat("i"), m = f.getStringWidthFloat("m"), w = f.getStringWidthFloat("W");
    return i > 0 && std::abs(i - m) < 0.01f && std::abs(i - w) < 0.01f;
}

float point_factor(const juce::Font &font) {
    auto typeface = font.getTypefacePtr();
    const float f = typeface ? typeface->getHeightToPointsFactor() : 1.0f;
    return f > 0 ? f : 1.0f;
}

void set_point_size(juce::Font &font, double size) {
    font.setHeight((float)(size * font_scale) / point_factor(font));
}

double get_point_size(const juce::Font &font) { return font.getHeight() * point_factor(font) / font_scale; }

juce::String utf8(const char *text) { return text ? kiv::utf8_string(text) : juce::String(); }

}  // namespace

// ---- family mapping ----

namespace {

// The font alias list: names of families other systems ship, drawn with
// installed look-alikes (drawn: nullptr for the default sans).
struct FontAlias {
    const char *asked, *drawn;
};

const FontAlias *find_alias(const juce::String &name) {
    static const FontAlias known[] = {
        {"Arial", "Liberation Sans"},
        {"Courier", "Liberation Mono"},
        {"Courier New", "Liberation Mono"},
        {"Times New Roman", "Liberation Serif"},
        {"Tahoma", nullptr},
        {"Lucida Sans", nullptr},
        {"Segoe UI", nullptr},
        {"Verdana", nullptr},
        {"Sans Serif", nullptr},
    };
    for (const auto &k : known)
        if (name.equalsIgnoreCase(k.asked)) return &k;
    return nullptr;
}

}  // namespace

symbol *jfont_alias_target(const char *name) {
    const FontAlias *k = find_alias(utf8(name).trim());
    if (!k) return nullptr;
    return gensym(k->drawn ? k->drawn : default_sans().toRawUTF8());
}

long jfont_family_number(const char *family) {
    const juce::StringArray names = juce::Font::findAllTypefaceNames();
    const int i = names.indexOf(utf8(family).trim(), true);
    return i < 0 ? -100 : i;
}

namespace {

juce::String map_family(const juce::String &family, juce::String *style) {
    const juce::String name = family.trim();
    if (name.isEmpty() || name == juce::Font::getDefaultSansSerifFontName()) return default_sans();
    if (name == juce::Font::getDefaultSerifFontName()) return default_serif();
    if (name == juce::Font::getDefaultMonospacedFontName()) return kiv::utf8_string(jfont_default_family()->name);
    if (const FontAlias *k = find_alias(name)) {
        if (!k->drawn) return default_sans();
        if (is_installed(k->drawn)) return k->drawn;
        // the look-alike is missing: fontconfig picks the next best
    }
    if (name.equalsIgnoreCase("Consolas")) return kiv::utf8_string(jfont_default_family()->name);
    // "Lato Light": the family Lato in its style Light.
    if (name.startsWithIgnoreCase("Lato ") && is_installed("Lato")) {
        const juce::String wanted = name.substring(5).trim();
        for (const auto &s : juce::Font::findAllTypefaceStyles("Lato"))
            if (s.equalsIgnoreCase(wanted)) {
                if (style) *style = s;
                return "Lato";
            }
    }
    if (is_installed(name)) return name;
    // Any other name: the installed family fontconfig finds closest, when the
    // UI library can draw it; a family it cannot draw never comes back.
    const juce::String matched = fontconfig_match(name);
    if (is_installed(matched)) return matched;
    return default_sans();
}

}  // namespace

// Every font made asks this: the answer is kept per name (the checks above cost
// string comparisons over the installed families and, for unknown names, fontconfig).
juce::String jfont_map_family(const juce::String &family, juce::String *style) {
    FaceRegistry &r = face_registry();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        const auto found = r.mapped.find(family);
        if (found != r.mapped.end()) {
            if (style && found->second.second.isNotEmpty()) *style = found->second.second;
            return found->second.first;
        }
    }
    juce::String chosen;
    const juce::String drawn = map_family(family, &chosen);
    if (style && chosen.isNotEmpty()) *style = chosen;
    const std::lock_guard<std::mutex> hold(r.lock);
    r.mapped.emplace(family, std::make_pair(drawn, chosen));
    return drawn;
}

// A font of one of our registered families holds its typeface itself, so it
// draws whichever look-and-feel the UI library asks.
static void use_registered_typeface(juce::Font &font) {
    if (auto face = jfont_registered_typeface(font)) {
        const float height = font.getHeight();
        const bool underline = font.isUnderlined();
        font = juce::Font(face);
        font.setHeight(height);
        font.setUnderline(underline);
    }
}

juce::Font jfont_make(const char *family, long slant, long weight, double size) {
    juce::String style = "Regular";
    const juce::String real = jfont_map_family(utf8(family), &style);
    juce::Font font(real, style, 12.0f);
    if (weight) font.setBold(true);
    if (slant) font.setItalic(true);
    use_registered_typeface(font);
    set_point_size(font, size);
    return font;
}

namespace {

// The characters a family's font file holds, as fontconfig reads them (kept
// per family; a family fontconfig cannot match holds none).
bool family_covers(const juce::String &family, juce::juce_wchar c) {
    static std::mutex lock;
    static std::map<juce::String, FcCharSet *> sets;
    const std::lock_guard<std::mutex> hold(lock);
    auto it = sets.find(family);
    if (it == sets.end()) {
        FcCharSet *set = nullptr;
        if (FcPattern *pattern = FcPatternCreate()) {
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.toRawUTF8()));
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            FcPattern *match = FcFontMatch(nullptr, pattern, &result);
            FcChar8 *matched = nullptr;
            FcCharSet *found = nullptr;
            // Only the family itself counts: a substitute's characters are not its own.
            if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched &&
                family == kiv::utf8_string(reinterpret_cast<const char *>(matched)) &&
                FcPatternGetCharSet(match, FC_CHARSET, 0, &found) == FcResultMatch && found)
                set = FcCharSetCopy(found);
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(pattern);
        }
        if (sets.size() >= 256) {
            for (auto &[name, kept] : sets)
                if (kept) FcCharSetDestroy(kept);
            sets.clear();
        }
        it = sets.emplace(family, set).first;
    }
    // Unknown to fontconfig (a font of our own folders): taken as holding it.
    return !it->second || FcCharSetHasChar(it->second, FcChar32(c));
}

}  // namespace

void jfont_fill_missing(juce::GlyphArrangement &glyphs, const juce::Font &font, int from) {
    const juce::String fallback = juce::Font::getFallbackFontName();
    const juce::String family = font.getTypefaceName();
    if (fallback.isEmpty() || family == fallback) return;
    for (int i = std::max(0, from); i < glyphs.getNumGlyphs(); ++i) {
        const juce::PositionedGlyph &g = glyphs.getGlyph(i);
        const juce::juce_wchar c = g.getCharacter();
        // Plain ASCII is in every interface font: only other characters are looked up.
        if (c < 0x80 || g.isWhitespace() || family_covers(family, c) || !family_covers(fallback, c)) continue;
        juce::Font drawn(fallback, font.getHeight(), font.getStyleFlags());
        // The glyph number of a font read through the UI library is its character.
        glyphs.getGlyph(i) = juce::PositionedGlyph(drawn, c, int(c), g.getLeft(), g.getBaselineY(),
                                                   g.getRight() - g.getLeft(), false);
    }
}

void jfont_layout_line(juce::GlyphArrangement &glyphs, const juce::Font &font, const char *text, float x, float y) {
    const int from = glyphs.getNumGlyphs();
    glyphs.addLineOfText(font, utf8(text), x, y);
    jfont_fill_missing(glyphs, font, from);
}

KIV_API symbol *jfont_drawn_family(const char *family) {
    const juce::String key = utf8(family);
    FaceRegistry &r = face_registry();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        if (auto found = r.drawn.find(key); found != r.drawn.end()) return found->second;
    }
    // What a font made for the name says its family is (the mapping, then our
    // own typeface when the family is one of ours).
    const juce::Font font = jfont_make(family, 0, 0, 12);
    symbol *name = gensym(font.getTypefaceName().toRawUTF8());
    const std::lock_guard<std::mutex> hold(r.lock);
    if (r.drawn.size() >= 1024) r.drawn.clear();  // names come from files: the memory stays bounded
    r.drawn.emplace(key, name);
    return name;
}

long jfont_family_exists(const char *family) { return family && is_installed(utf8(family)) ? 1 : 0; }

symbol *jfont_default_family() {
    static symbol *const family = [] {
        juce::String name = first_installed({library_default(juce::Font::getDefaultMonospacedFontName()),
                                             fontconfig_match("monospace")});
        if (!measures_fixed_pitch(name) && is_installed("Liberation Mono")) name = "Liberation Mono";
        if (name.isEmpty()) name = default_sans();
        return gensym(name.toRawUTF8());
    }();
    return family;
}

long jfont_default_lineheight(double size) {
    if (size == 0) size = 10.5;
    symbol *system = kiv::services().app.systemfont_getname();
    jfont *font = jfont_create(system ? system->name : nullptr, 0, 1, size);
    font->font.getStringWidthFloat("M");  // loads the typeface
    const long height = (long)font->font.getHeight();
    jfont_destroy(font);
    return height;
}

void jfont_resolve_typeface(symbol *family, symbol **name, symbol **style) {
    const juce::Font font = jfont_make(family ? family->name : nullptr, 0, 0, 12);
    auto typeface = font.getTypefacePtr();
    if (name) *name = gensym(typeface ? typeface->getName().toRawUTF8() : font.getTypefaceName().toRawUTF8());
    if (style) *style = gensym(typeface ? typeface->getStyle().toRawUTF8() : font.getTypefaceStyle().toRawUTF8());
}

// ---- exported: font records ----

// ---- fonts of our own folders ----

juce::Typeface::Ptr jfont_registered_typeface(const juce::Font &font) {
    FaceRegistry &r = face_registry();
    const std::lock_guard<std::mutex> hold(r.lock);
    const juce::String family = font.getTypefaceName(), style = font.getTypefaceStyle();
    const bool bold = font.isBold(), italic = font.isItalic();
    const RegisteredFace *best = nullptr;
    int best_score = -1;
    for (const auto &f : r.faces) {
        if (f.family != family) continue;
        // The style asked for, else the same weight and slant, else the regular face.
        int score = 0;
        if (f.style.equalsIgnoreCase(style)) score += 8;
        const bool f_bold = f.style.containsIgnoreCase("Bold");
        const bool f_italic = f.style.containsIgnoreCase("Italic") || f.style.containsIgnoreCase("Oblique");
        if (f_bold == bold) score += 2;
        if (f_italic == italic) score += 2;
        if (f.style.equalsIgnoreCase("Regular")) score += 1;
        if (score > best_score) best = &f, best_score = score;
    }
    return best ? best->typeface : nullptr;
}

long jfont_register_file(const juce::File &file) {
    const juce::String path = file.getFullPathName();
    FaceRegistry &r = face_registry();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        if (r.files.count(path)) return 0;  // registered before
    }
    RegisteredFace face;
    if (!file.loadFileAsData(face.data) || face.data.getSize() == 0) {
        cpost("Couldn't read font file %s\n", path.toRawUTF8());
        return -1;
    }
    if (freetype_reads(face.data))
        face.typeface = juce::Typeface::createSystemTypefaceFor(face.data.getData(), face.data.getSize());
    if (!face.typeface || face.typeface->getName().isEmpty()) {
        cpost("Couldn't load font file %s\n", path.toRawUTF8());
        return -1;
    }
    face.family = face.typeface->getName();
    face.style = face.typeface->getStyle();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        if (!r.files.insert(path).second) return 0;
        r.faces.push_back(std::move(face));
        r.mapped.clear();
        r.drawn.clear();
    }
    static std::once_flag release_at_quit;
    std::call_once(release_at_quit, [] { quittask_install(kiv::as_method(&release_registered_faces), nullptr); });
    // Fonts of this family made before came from elsewhere: ask again.
    juce::Typeface::clearTypefaceCache();
    return 1;
}

long jfont_register_folder(const char *folder) {
    if (!folder || !folder[0] || !juce::File::isAbsolutePath(kiv::utf8_string(folder))) return 0;
    const juce::File dir(kiv::utf8_string(folder));
    if (!dir.isDirectory()) return 0;
    cpost("Adding custom fonts from folder: %s\n", folder);
    long added = 0;
    for (const auto &file : dir.findChildFiles(juce::File::findFiles, false, "*.otf;*.ttf;*.OTF;*.TTF"))
        if (jfont_register_file(file) > 0) ++added;
    return added;
}

namespace {

// The folder of a path id as a native absolute name; empty when it has none.
std::string native_folder(short path) {
    char buffer[PATH_SYSPATH_MAX] = {};
    if (!path || path_toabsolutesystempath(path, "", buffer) != 0) return {};
    return buffer;
}

}  // namespace

KIV_API void fonts_register_packagefonts(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        short fonts = 0;
        if (short resources = path_getsupportpath(); resources && path_getpath(resources, "fonts", &fonts) == 0 && fonts)
            jfont_register_folder(native_folder(fonts).c_str());
        if (linklist *l = packages_createsubpathlist("fonts", 0)) {
            for (long i = 0, n = linklist_getsize(l); i < n; ++i)
                jfont_register_folder(native_folder(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i)))).c_str());
            object_free(l);
        }
    });
}

KIV_API jfont *jfont_create(const char *family, long slant, long weight, double size) {
    auto *f = new jfont;
    f->font = jfont_make(family, slant, weight, size);
    return f;
}

KIV_API jfont *jfont_create_from_kivfont(short number, short size) {
    symbol *name = fontinfo_getname((uint16_t)number);
    const char *family = name && name->name[0] ? name->name : "Courier";
    return jfont_create(family, 0, 0, (double)size);
}

KIV_API jfont *jfont_reference(jfont *font) {
    if (font) ++font->refcount;
    return font;
}

KIV_API void jfont_destroy(jfont *font) {
    if (font && --font->refcount <= 0) delete font;
}

KIV_API long jfont_isequalto(jfont *font, jfont *other) {
    return (font && other && (font == other || font->font == other->font)) ? 1 : 0;
}

KIV_API symbol *jfont_get_family(jfont *font) {
    return font ? gensym(font->font.getTypefaceName().toRawUTF8()) : gensym("");
}

KIV_API void jfont_set_family(jfont *font, symbol *family) {
    if (!font || !family) return;
    juce::String style = font->font.getTypefaceStyle();
    const juce::String real = jfont_map_family(utf8(family->name), &style);
    const float height = font->font.getHeight();
    const bool underline = font->font.isUnderlined();
    juce::Font f(real, style, height);
    f.setUnderline(underline);
    use_registered_typeface(f);
    font->font = f;
}

KIV_API double jfont_get_font_size(jfont *font) { return font ? get_point_size(font->font) : 0; }

KIV_API void jfont_set_font_size(jfont *font, double size) {
    if (font) set_point_size(font->font, size);
}

KIV_API long jfont_get_weight(jfont *font) {
    return font && font->font.getTypefaceStyle().contains("Bold") ? 1 : 0;
}

KIV_API void jfont_set_weight(jfont *font, long weight) {
    if (font) font->font.setBold(weight == 1);
}

KIV_API long jfont_get_slant(jfont *font) {
    if (!font) return 0;
    const juce::String style = font->font.getTypefaceStyle();
    return style.contains("Italic") || style.contains("Oblique") ? 1 : 0;
}

KIV_API void jfont_set_slant(jfont *font, long slant) {
    if (font) font->font.setItalic(slant == 1);
}

KIV_API long jfont_get_underline(jfont *font) { return font && font->font.isUnderlined() ? 1 : 0; }

KIV_API void jfont_set_underline(jfont *font, long underline) {
    if (font) font->font.setUnderline((underline & 0xFF) != 0);
}

KIV_API void jfont_get_em_dimensions(jfont *font, double *width, double *height) {
    if (!font) return;
    auto typeface = font->font.getTypefacePtr();
    if (!typeface) return;
    const double h = font->font.getHeight();
    if (height) *height = h;
    if (width) *width = h * typeface->getStringWidth("M");
}

KIV_API void jfont_extents(jfont *font, t_jgraphics_font_extents *extents) {
    if (!font || !extents) return;
    extents->ascent = font->font.getAscent();
    extents->height = font->font.getHeight();
    extents->descent = extents->height - extents->ascent;
    extents->max_x_advance = 0;
    extents->max_y_advance = 0;
}

KIV_API double jfont_get_heighttocharheightratio(jfont *font) {
    if (!font || !font->font.getTypefacePtr()) return 1.0;
    return 1.0 / point_factor(font->font);
}

KIV_API void jfont_text_measure(jfont *font, const char *text, double *width, double *height) {
    if (!font) return;
    if (height) *height = font->font.getHeight();
    if (width && text) *width = font->font.getStringWidthFloat(utf8(text));
}

KIV_API void jfont_text_measuretext_wrapped(jfont *font, const char *text, double wrapwidth, long includewhitespace,
                                            double *width, double *height, long *numlines) {
    if (!font) return;
    jtextlayout *layout = jtextlayout_create();
    jtextlayout_set(layout, text, font, 0, 0, wrapwidth, 100, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, 0);
    jtextlayout_measuretext(layout, 0, -1, includewhitespace, width, height, numlines);
    jtextlayout_destroy(layout);
}

KIV_API void jfont_ellipsifytext(jfont *font, char *buffer, long size, double maxwidth) {
    if (!font || !buffer || size <= 0) return;
    const juce::String text = kiv::utf8_string(buffer, (int)strnlen(buffer, (size_t)size));
    if (font->font.getStringWidthFloat(text) < maxwidth) return;
    const juce::String ellipsis = juce::String::charToString((juce::juce_wchar)0x2026);
    const float ellipsis_width = font->font.getStringWidthFloat(ellipsis);
    // Prefix widths from one layout of the text: the offset of glyph k is the width of the first k characters.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font->font.getGlyphPositions(text, glyphs, offsets);
    const int n = text.length();
    const bool one_glyph_per_char = offsets.size() == n + 1;
    for (int k = n - 1; k >= 0; --k) {
        const float prefix = one_glyph_per_char ? offsets[k] : font->font.getStringWidthFloat(text.substring(0, k));
        if (ellipsis_width + prefix > maxwidth) continue;
        const juce::String result = text.substring(0, k) + ellipsis;
        const char *bytes = result.toRawUTF8();
        size_t length = std::strlen(bytes);
        // Cut to the buffer, never inside a character.
        if (length > (size_t)size - 1) {
            length = (size_t)size - 1;
            while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) --length;
        }
        std::memcpy(buffer, bytes, length);
        buffer[length] = '\0';
        return;
    }
}

KIV_API kiv_err jfont_getfontlist(long *count, symbol ***list) {
    if (!count || !list) return -1;
    std::vector<symbol *> entries;
    for (const auto &family : juce::Font::findAllTypefaceNames())
        for (const auto &style : juce::Font::findAllTypefaceStyles(family))
            entries.push_back(gensym((style == "Regular" ? family : family + " " + style).toRawUTF8()));
    if (entries.empty()) {
        *count = 0;
        *list = nullptr;
        return -1;
    }
    auto *block = static_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * entries.size()));
    if (!block) return -1;
    std::memcpy(block, entries.data(), sizeof(symbol *) * entries.size());
    *count = (long)entries.size();
    *list = block;
    return 0;
}

// ---- exported: text calls of a drawing context ----

KIV_API void jgraphics_select_font_face(jgraphics *g, const char *family, long slant, long weight) {
    if (!g) return;
    g->state->font.font = jfont_make(family, slant, weight, get_point_size(g->state->font.font));
}

KIV_API void jgraphics_select_jfont(jgraphics *g, jfont *font) {
    if (g && font) g->state->font.font = font->font;
}

KIV_API void jgraphics_set_font_size(jgraphics *g, double size) {
    if (g) jfont_set_font_size(&g->state->font, size);
}

KIV_API void jgraphics_set_underline(jgraphics *g, long underline) {
    if (g) jfont_set_underline(&g->state->font, underline);
}

KIV_API void jgraphics_font_extents(jgraphics *g, t_jgraphics_font_extents *extents) {
    if (g) jfont_extents(&g->state->font, extents);
}

KIV_API void jgraphics_text_measure(jgraphics *g, const char *text, double *width, double *height) {
    if (g) jfont_text_measure(&g->state->font, text, width, height);
}

KIV_API void jgraphics_text_measuretext_wrapped(jgraphics *g, const char *text, double wrapwidth,
                                                long includewhitespace, double *width, double *height,
                                                long *numlines) {
    if (g) jfont_text_measuretext_wrapped(&g->state->font, text, wrapwidth, includewhitespace, width, height, numlines);
}

static void text_at_current_point(jgraphics *g, const char *text, bool draw) {
    if (!g || !text) return;
    double x = 0, y = 0;
    jgraphics_get_current_point(g, &x, &y);
    juce::GlyphArrangement glyphs;
    jfont_layout_line(glyphs, g->state->font.font, text, (float)x, (float)y);
    if (draw) {
        if (juce::Graphics *target = jgraphics_target(g)) {
            jgraphics_apply_source(g, *target, 1.0);
            glyphs.draw(*target, jgraphics_drawing_transform(g));
        }
    } else {
        juce::Path outline;
        glyphs.createPath(outline);
        g->path.addPath(outline, g->state->user);
    }
    const float advance = glyphs.getBoundingBox(0, -1, true).getWidth();
    jgraphics_move_to(g, x + advance, y);
}

KIV_API void jgraphics_show_text(jgraphics *g, const char *text) { text_at_current_point(g, text, true); }

KIV_API void jgraphics_text_path(jgraphics *g, const char *text) { text_at_current_point(g, text, false); }

KIV_API double jgraphics_getfontscale(void) { return font_scale; }

KIV_API long jgraphics_system_canantialiastexttotransparentbg(void) { return 1; }

// ---- exported: fonts of boxes ----

static long box_fontface(void *box) {
    static symbol *const s_fontface = gensym("fontface");
    return box ? (long)(object_attr_getlong(box, s_fontface) & 0xFF) : 0;
}

KIV_API long jbox_get_font_weight(void *box) {
    const long face = box_fontface(box);
    return face == 1 || face == 3 ? 1 : 0;
}

KIV_API long jbox_get_font_slant(void *box) {
    const long face = box_fontface(box);
    return face == 2 || face == 3 ? 1 : 0;
}

KIV_API void jbox_fontface_to_weight_slant(void *box, long *weight, long *slant) {
    const long face = box_fontface(box);
    if (weight) *weight = face == 1 || face == 3 ? 1 : 0;
    if (slant) *slant = face == 2 || face == 3 ? 1 : 0;
}

KIV_API jfont *jbox_createfont(void *box) {
    if (!box) return nullptr;
    auto &services = kiv::services();
    symbol *name = services.boxes.jbox_get_fontname(box);
    // A box without a font name uses the interface font.
    if (!name || !name->name[0]) name = services.app.systemfont_getname();
    long weight = 0, slant = 0;
    jbox_fontface_to_weight_slant(box, &weight, &slant);
    return jfont_create(name ? name->name : nullptr, slant, weight, services.boxes.jbox_get_fontsize(box));
}
