// The colour palettes behind the colour picker popup: one ordered list of
// palette dictionaries built once at start (the three user palettes kept in
// the simple preferences, palette files and patchers of the "palettes"
// folders, "Vuro Colors 1" and "2" and "Style Colors"), addressed by index.
// Main thread only.
#pragma once

struct dictionary;
struct symbol;

namespace kiv {

// Number of swatches of a user palette.
constexpr long kPaletteSwatches = 30;

void palettes_init();
long palettes_count();
// The palette at an index, or null.
dictionary *palettes_get(long index);
// Its "label", else its "filename", else the empty symbol.
symbol *palettes_getname(long index);
// A new array of every palette name (sysmem, freed by the caller); 0 and null when empty.
void palettes_getnames(long *count, symbol ***names);
// The palette's "readonly" entry, 0 when absent.
long palettes_isreadonly(long index);
// Asks for a palette file and appends it; and writes a palette to a file chosen by the user.
void palettes_import();
void palettes_export(long index);
// Stores the colour information of swatch `index` of the swatch grid `swatches`
// (its "getcolorinfo") into the palette; true when a user palette changed.
bool palettes_storecolorinfo(long palette, void *swatches, long index);
// Writes a "colorinfo" of the colour into a swatch of a swatch-form palette.
void palette_setswatchcolor(dictionary *palette, long index, const double *rgba);
// Fills the dictionary as an empty user palette: "label" and 30 empty swatches.
void palette_newuser(dictionary *d, const char *label);
// The user palettes dictionary ({"palettes": [...]}), kept for the run.
dictionary *palettes_user();
// Reads a patcher file as a colour-list palette and appends it; false when it gives none.
bool palettes_readpatcher(const char *filename, short path);
// Forgets the list (tests build it again with palettes_init).
void palettes_reset_for_tests();

}  // namespace kiv
