// Font information: the legacy font numbers of old patchers and their names in
// both directions, and the font map of name substitutions. Used from the main
// thread only.
#include "kiv/fontinfo.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/data_internal.h"
#include "kiv/symbol.h"

namespace kiv {
namespace {

// A row holds a plain literal so that the table can be constexpr; make_tables turns each name into
// a symbol when it fills the maps.
struct font_row {
    int number;
    const char *name;
};

// The built-in table, filled in order; a later row replaces an earlier one under the same key.
constexpr font_row kFontRows[] = {
    {0, "Arial"},
    {1, "Arial"},
    {2, "Times New Roman"},
    {3, "Arial"},
    {4, "Courier New"},
    {5, "Times New Roman"},
    {6, "Times New Roman"},
    {7, "Times New Roman"},
    {8, "Times New Roman"},
    {9, "Times New Roman"},
    {10, "Arial"},
    {11, "Wingdings"},
    {12, "Baskerville Old Face"},
    {13, "Arial"},
    {14, "Arial"},
    {15, "Arial"},
    {16, "Arial"},
    {17, "Arial"},
    {18, "Arial"},
    {19, "Arial"},
    {20, "Times New Roman"},
    {21, "Arial"},
    {22, "Courier New"},
    {23, "Symbol"},
    {24, "Wingdings"},
    {25, "Arial"},
    {26, "Arial"},
    {27, "Arial"},
    {28, "Arial"},
    {29, "Arial"},
    {30, "Arial"},
    {31, "Arial"},
    {32, "Arial"},
    {33, "Arial"},
    {34, "Arial"},
    {35, "Arial"},
    {36, "Arial"},
    {37, "Arial"},
    {38, "Arial"},
    {39, "Arial"},
    {40, "Arial"},
    {41, "Arial"},
    {42, "Arial"},
    {43, "Arial"},
    {44, "Arial"},
    {45, "Arial"},
    {46, "Arial"},
    {47, "Arial"},
    {48, "Arial"},
    {49, "Arial"},
    {50, "Arial"},
    {51, "Arial"},
    {52, "Arial"},
    {53, "Arial"},
    {54, "Arial"},
    {55, "Arial"},
    {56, "Arial"},
    {57, "Arial"},
    {58, "Arial"},
    {59, "Arial"},
    {60, "Arial"},
    {61, "Arial"},
    {62, "Arial"},
    {63, "Arial"},
    {64, "Arial"},
    {65, "Arial"},
    {66, "Arial"},
    {67, "Arial"},
    {68, "Arial"},
    {69, "Arial"},
    {70, "Arial"},
    {71, "Arial"},
    {72, "Arial"},
    {73, "Arial"},
    {74, "Arial"},
    {75, "Arial"},
    {76, "Arial"},
    {77, "Arial"},
    {78, "Arial"},
    {79, "Arial"},
    {80, "Arial"},
    {81, "Arial"},
    {82, "Arial"},
    {83, "Arial"},
    {84, "Arial"},
    {85, "Arial"},
    {86, "Arial"},
    {87, "Arial"},
    {88, "Arial"},
    {89, "Arial"},
    {90, "Arial"},
    {91, "Arial"},
    {92, "Arial"},
    {93, "Arial"},
    {94, "Arial"},
    {95, "Arial"},
    {96, "Arial"},
    {97, "Arial"},
    {98, "Arial"},
    {99, "Arial"},
    {100, "Arial"},
    {101, "Arial"},
    {102, "Arial"},
    {103, "Arial"},
    {104, "Arial"},
    {105, "Arial"},
    {106, "Arial"},
    {107, "Arial"},
    {108, "Arial"},
    {109, "Arial"},
    {110, "Arial"},
    {111, "Arial"},
    {112, "Arial"},
    {113, "Arial"},
    {114, "Arial"},
    {115, "Arial"},
    {116, "Arial"},
    {117, "Arial"},
    {118, "Arial"},
    {119, "Arial"},
    {120, "Arial"},
    {121, "Arial"},
    {122, "Arial"},
    {123, "Arial"},
    {124, "Arial"},
    {125, "Arial"},
    {126, "Arial"},
    {127, "Arial"},
    {128, "MS Serif"},
    {129, "Baskerville Old Face"},
    {130, "MS Serif"},
    {131, "MS Sans Serif"},
    {132, "MS Sans Serif"},
    {133, "MS Sans Serif"},
    {134, "Courier"},
    {135, "Modern"},
    {136, "Roman"},
    {137, "Script"},
    {138, "Terminal"},
    {139, "Arial"},
    {140, "Times New Roman"},
    {141, "Courier New"},
    {142, "@Arial Unicode MS"},
    {143, "@MS Mincho"},
    {144, "ADMUI3Lg"},
    {145, "ADMUI3Sm"},
    {146, "Agency FB"},
    {147, "Algerian"},
    {148, "Arial Black"},
    {149, "Arial Narrow"},
    {150, "Arial Rounded MT Bold"},
    {151, "Arial Unicode MS"},
    {152, "Baskerville Old Face"},
    {153, "Bauhaus 93"},
    {154, "Bell MT"},
    {155, "Berlin Sans FB"},
    {156, "Berlin Sans FB Demi"},
    {157, "Bernard MT Condensed"},
    {158, "Blackadder ITC"},
    {159, "Bodoni MT"},
    {160, "Bodoni MT Black"},
    {161, "Bodoni MT Condensed"},
    {162, "Bodoni MT Poster Compressed"},
    {163, "Book Antiqua"},
    {164, "Bookman Old Style"},
    {165, "Bookshelf Symbol 7"},
    {166, "Bradley Hand ITC"},
    {167, "Britannic Bold"},
    {168, "Broadway"},
    {169, "Brush Script MT"},
    {170, "Calibri"},
    {171, "Californian FB"},
    {172, "Calisto MT"},
    {173, "Cambria"},
    {174, "Cambria Math"},
    {175, "Candara"},
    {176, "Castellar"},
    {177, "Centaur"},
    {178, "Century"},
    {179, "Century Gothic"},
    {180, "Century Schoolbook"},
    {181, "Chiller"},
    {182, "Colonna MT"},
    {183, "Comic Sans MS"},
    {184, "Consolas"},
    {185, "Constantia"},
    {186, "Cooper Black"},
    {187, "Copperplate Gothic Bold"},
    {188, "Copperplate Gothic Light"},
    {189, "Corbel"},
    {190, "Curlz MT"},
    {191, "Edwardian Script ITC"},
    {192, "Elephant"},
    {193, "Engravers MT"},
    {194, "Eras Bold ITC"},
    {195, "Eras Demi ITC"},
    {196, "Eras Light ITC"},
    {197, "Eras Medium ITC"},
    {198, "Estrangelo Edessa"},
    {199, "Felix Titling"},
    {200, "Fixedsys"},
    {201, "Footlight MT Light"},
    {202, "Forte"},
    {203, "Franklin Gothic Book"},
    {204, "Franklin Gothic Demi"},
    {205, "Franklin Gothic Demi Cond"},
    {206, "Franklin Gothic Heavy"},
    {207, "Franklin Gothic Medium"},
    {208, "Franklin Gothic Medium Cond"},
    {209, "Freestyle Script"},
    {210, "French Script MT"},
    {211, "Garamond"},
    {212, "Gautami"},
    {213, "Georgia"},
    {214, "Gigi"},
    {215, "Gill Sans MT"},
    {216, "Gill Sans MT Condensed"},
    {217, "Gill Sans MT Ext Condensed Bold"},
    {218, "Gill Sans Ultra Bold"},
    {219, "Gill Sans Ultra Bold Condensed"},
    {220, "Gloucester MT Extra Condensed"},
    {221, "Goudy Old Style"},
    {222, "Goudy Stout"},
    {223, "Haettenschweiler"},
    {224, "Harlow Solid Italic"},
    {225, "Harrington"},
    {226, "High Tower Text"},
    {227, "Impact"},
    {228, "Imprint MT Shadow"},
    {229, "Informal Roman"},
    {230, "Jokerman"},
    {231, "Juice ITC"},
    {232, "Kartika"},
    {233, "Kristen ITC"},
    {234, "Kunstler Script"},
    {235, "Latha"},
    {236, "Lucida Bright"},
    {237, "Lucida Calligraphy"},
    {238, "Lucida Console"},
    {239, "Lucida Fax"},
    {240, "Lucida Handwriting"},
    {241, "Lucida Sans"},
    {242, "Lucida Sans Typewriter"},
    {243, "Lucida Sans Unicode"},
    {244, "Magneto"},
    {245, "Maiandra GD"},
    {246, "Mangal"},
    {247, "Marlett"},
    {248, "Matura MT Script Capitals"},
    {249, "Microsoft Sans Serif"},
    {250, "Mistral"},
    {251, "Modern No. 20"},
    {252, "Monotype Corsiva"},
    {253, "MS Mincho"},
    {254, "MS Outlook"},
    {255, "MS Reference Sans Serif"},
    {256, "MS Reference Specialty"},
    {257, "MT Extra"},
    {258, "MV Boli"},
    {259, "Myriad Condensed Web"},
    {260, "Myriad Web"},
    {261, "Myriad Web Pro"},
    {262, "Myriad Web Pro Condensed"},
    {263, "Niagara Engraved"},
    {264, "Niagara Solid"},
    {265, "OCR A Extended"},
    {266, "Old English Text MT"},
    {267, "Onyx"},
    {268, "Palace Script MT"},
    {269, "Palatino Linotype"},
    {270, "Papyrus"},
    {271, "Parchment"},
    {272, "Perpetua"},
    {273, "Perpetua Titling MT"},
    {274, "Playbill"},
    {275, "Poor Richard"},
    {276, "Pristina"},
    {277, "Raavi"},
    {278, "Rage Italic"},
    {279, "Ravie"},
    {280, "Rockwell"},
    {281, "Rockwell Condensed"},
    {282, "Rockwell Extra Bold"},
    {283, "Script MT Bold"},
    {284, "Segoe UI"},
    {285, "Showcard Gothic"},
    {286, "Shruti"},
    {287, "Small Fonts"},
    {288, "Snap ITC"},
    {289, "Stencil"},
    {290, "Sydnie"},
    {291, "Sylfaen"},
    {292, "System"},
    {293, "Tahoma"},
    {294, "Tempus Sans ITC"},
    {295, "Trebuchet MS"},
    {296, "Tunga"},
    {297, "Tw Cen MT"},
    {298, "Tw Cen MT Condensed"},
    {299, "Tw Cen MT Condensed Extra Bold"},
    {300, "Verdana"},
    {301, "Viner Hand ITC"},
    {302, "VisualUI"},
    {303, "Vivaldi"},
    {304, "Vladimir Script"},
    {305, "Vrinda"},
    {306, "Webdings"},
    {307, "Wide Latin"},
    {308, "Wingdings 2"},
    {309, "Wingdings 3"},
    {310, "WST_Czec"},
    {311, "WST_Engl"},
    {312, "WST_Fren"},
    {313, "WST_Germ"},
    {314, "WST_Ital"},
    {315, "WST_Span"},
    {12077, "Arial Black"},
};
// Rows 0 to 315 are 316 entries and 12077 is one more, which makes 317. A row added or dropped by
// accident stops the build here.
static_assert(sizeof kFontRows / sizeof kFontRows[0] == 317, "the legacy font table has 317 rows");

// The same record is copied into both maps, so a lookup from either side has the symbol and the
// number at hand. The symbol keeps the spelling as stored, while the key of g_by_name is lowered.
struct font_record {
    symbol *name;
    long number;
};

// Set once by make_tables and not cleared again. While it is false, fontinfo_getnumber and
// fontinfo_getname answer their fallbacks and do not build the tables themselves.
bool g_tables_made = false;
// One record per number; storing a number again replaces its name.
std::unordered_map<long, font_record> g_by_number;
// One record per lowered name, although many numbers share a name, so the last number stored wins.
// After the built-in rows "Arial" gives 139, "Times New Roman" 140 and "Arial Black" 12077, not
// 148.
std::unordered_map<std::string, font_record> g_by_name;

// One substitution: name is the font asked for and substitute the one to use in its place.
// fontmap_set and fontmap_addsave refuse nulls, so both symbols are set in every record.
struct fontmap_record {
    symbol *name;
    symbol *substitute;
    bool generic;  // kept, read by nothing
};
bool g_fontmap_made = false;
// Holds at most one record per name, since fontmap_set overwrites an existing one. It is searched
// from the front by symbol pointer.
std::vector<fontmap_record> g_fontmap;
std::vector<fontmap_record> g_fontmap_save;  // kept, read by nothing

// Lowers A-Z only, as the table keys are made.
std::string fontinfo_lowername(const char *name) {
    // A null name becomes the empty key instead of reaching the std::string constructor, which
    // must not be given null.
    std::string s(name ? name : "");
    // Bytes outside A-Z stay as they are, whatever the locale, so UTF-8 sequences survive;
    // accented capitals are therefore told apart from their small forms.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Writes both directions but removes nothing under an old name. After 5 is stored as Foo, number 5
// gives Foo while "Times New Roman" still gives 140. Had the number been the last one of its old
// name, that name would go on giving it. The name must not be null, as its text is read here.
void store(long number, symbol *name) {
    font_record r{name, number};
    g_by_number[number] = r;
    g_by_name[fontinfo_lowername(name->name)] = r;
}

// Fills the maps on the first call and returns at once on later ones, so a second call cannot put
// built-in rows back over entries stored since.
void make_tables() {
    if (g_tables_made) return;
    g_tables_made = true;
    // Table order matters: a repeated name leaves its last number in g_by_name, so moving the row
    // of 139 before that of 127 would change what "Arial" gives.
    for (const font_row &row : kFontRows) store(row.number, gensym(row.name));
}

}  // namespace

void fontinfo_init() { make_tables(); }

// Adds or replaces one font at run time. A null name is ignored.
void fontinfo_store(long number, symbol *name) {
    if (!name) return;
    // The built-in rows must go in first. Were they filled later, they would overwrite this entry
    // wherever its number or lowered name matches one of theirs.
    make_tables();
    store(number, name);
}

void fontmap_initlists() { g_fontmap_made = true; }

// Maps name to substitute, replacing an earlier mapping of the same name. If either symbol is null
// the map stays as it is.
void fontmap_set(symbol *name, symbol *substitute, bool generic) {
    if (!name || !substitute) return;
    fontmap_initlists();
    // Names are compared as symbols, not as text, so unlike the font tables the map tells upper
    // and lower case apart.
    for (fontmap_record &r : g_fontmap)
        if (r.name == name) {
            // Only the substitute changes; the record keeps its place and the generic flag from
            // when it was first added.
            r.substitute = substitute;
            return;
        }
    g_fontmap.push_back({name, substitute, generic});
}

// Unlike fontmap_set this appends without a search, so the same name may stand in the list more
// than once.
void fontmap_addsave(symbol *name, symbol *substitute, bool generic) {
    if (!name || !substitute) return;
    fontmap_initlists();
    g_fontmap_save.push_back({name, substitute, generic});
}

// Empties both substitution lists, after which fontmap_getmapping gives each name back unchanged.
// The font number tables are left alone.
void fontmap_reset() {
    g_fontmap.clear();
    g_fontmap_save.clear();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Finds the number without regard to A-Z case. 0xFFFF stands for a name not found, a null name or
// tables not made yet, so 65535 cannot serve as a font number of its own.
KIV_API uint16_t fontinfo_getnumber(symbol *name) {
    if (!name || !g_tables_made) return 0xFFFF;
    auto it = g_by_name.find(fontinfo_lowername(name->name));
    // The stored long is cut to 16 bits: 12077 fits, but a number above 65535 would come back as
    // its remainder modulo 65536.
    return it == g_by_name.end() ? 0xFFFF : uint16_t(it->second.number);
}

// Falls back to Arial for an unknown number, an empty stored name or tables not made yet, so a
// caller needs no not-found case.
KIV_API symbol *fontinfo_getname(uint16_t number) {
    if (g_tables_made) {
        auto it = g_by_number.find(long(number));
        // The text is tested too, because fontinfo_store refuses a null symbol but accepts one
        // with empty text.
        if (it != g_by_number.end() && it->second.name && it->second.name->name[0]) return it->second.name;
    }
    return gensym("Arial");
}

// Sizes pass through unscaled: 12 gives 12.0.
KIV_API double fontinfo_getsize(short size) { return double(size); }

// Follows one step only: with A mapped to B and B to C, A gives B, and a cycle cannot loop.
// Without a mapping the name itself comes back and *mapped is 0; a null name goes this way too,
// since no record has one. mapped may be null when the caller needs only the symbol.
KIV_API symbol *fontmap_getmapping(symbol *name, char *mapped) {
    for (const fontmap_record &r : g_fontmap)
        if (r.name == name) {
            if (mapped) *mapped = 1;
            return r.substitute;
        }
    if (mapped) *mapped = 0;
    return name;
}

}  // extern "C"
