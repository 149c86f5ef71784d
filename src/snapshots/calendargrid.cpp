// The `calendargrid` box: one month of the activity calendar as a title row
// (month and year between two arrows) over six rows of seven day cells. Days
// with activity are filled, days with a completed lesson in the success
// colour, today is framed. Its `model` answers day states and the menu of a
// pressed day, and opens the item chosen in it.
#include "snapshots/calendargrid.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/dictobj.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpopupmenu.h"
#include "kiv/jrgba.h"
#include "kiv/jtextlayout.h"
#include "kiv/object.h"
#include "kiv/styles.h"
#include "app/preferences.h"
#include "kiv/symbol.h"
#include "kiv/themes.h"
#include "snapshots/calendar.h"
#include "snapshots/calendarwindow.h"

namespace kiv::snapshots {

namespace {

symbol *S(const char *s) { return gensym(s); }

// State of one grid. year and month are the month on show and move with the arrows, while thisyear
// and thismonth are taken once at creation and limit how far forward the arrow goes.
struct t_calendargrid {
    jbox box;
    jrgba bgcolor, color, elementcolor;
    long year, month, thisyear, thismonth;
    // Cell index 0 to 41 while that day's menu is open, -1 otherwise.
    long selectedcell;
    // Written by m_paint and read by m_mouseup, so a click is tested against what was last drawn.
    rect prevarrow, nextarrow;
    // Borrowed, set through the "model" attribute and not freed here. Without a model every day
    // state stays 0.
    void *model;
    // menuclosed is raised when a day menu ends and lowered by a later mouse release. canprev and
    // cannext are worked out in m_paint together with the arrows' places.
    char firstweekday, menuclosed, canprev, cannext;
};

class_record *g_class = nullptr;
// Read only when a grid is created, so a change leaves existing grids as they are.
long g_firstweekday_override = 0;


// Painting and mouse handling both measure through here, so the cell hit is the cell drawn, in
// presentation as in patching mode. A null view reads the patching rect.
void box_size(t_calendargrid *x, void *view, double *w, double *h) {
    rect r{};
    if (view && patcherview_get_presentation(view))
        jbox_get_presentation_rect(&x->box, &r);
    else
        jbox_get_patching_rect(&x->box, &r);
    *w = r.width;
    *h = r.height;
}

// Leaves c as the source colour, so a caller that strokes afterwards has to set its own colour
// again.
void fill_rect(jgraphics *g, const jrgba &c, double x, double y, double w, double h) {
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_rectangle(g, x, y, w, h);
    jgraphics_fill(g);
}

void triangle(jgraphics *g, const jrgba &c, double x1, double y1, double x2, double y2, double x3, double y3) {
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_move_to(g, x1, y1);
    jgraphics_line_to(g, x2, y2);
    jgraphics_line_to(g, x3, y3);
    jgraphics_close_path(g);
    jgraphics_fill(g);
}

// height, when asked for, receives the measured height of the laid out text. It stays untouched if
// no layout can be made, so the caller must give it a starting value.
void text(jgraphics *g, const char *s, jfont *font, double x, double y, double w, double h, const jrgba &c,
          double *height = nullptr) {
    jtextlayout *layout = jtextlayout_create();
    if (!layout) return;
    jtextlayout_set(layout, s, font, x, y, w, h, 36, JGRAPHICS_TEXTLAYOUT_NOWRAP);
    if (height) {
        double tw = 0;
        long lines = 0;
        jtextlayout_measuretext(layout, 0, -1, 1, &tw, height, &lines);
    }
    jtextlayout_settextcolor(layout, &c);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
}

// Besides drawing, this refreshes the arrow rects and the canprev and cannext flags that m_mouseup
// relies on. Code that changes the month must therefore ask for a redraw, or the arrows keep
// acting by the old month.
void *m_paint(t_calendargrid *x, void *view) {
    auto *g = static_cast<jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return nullptr;
    double W = 0, H = 0;
    box_size(x, view, &W, &H);
    // Seven rows, the title and six weeks, by seven columns. A box of 210 by 210 gives r = c = 30.
    const double r = H / 7, c = W / 7;
    const jrgba background = calendar_themecolour("browser_background");
    const jrgba lines = calendar_themecolour("toolbar_enabled_off");
    const jrgba header = calendar_themecolour("inspector_header_background");
    const jrgba headerline = calendar_themecolour("inspector_headerline");
    const jrgba ink = calendar_themecolour("kivwindow_posttext");
    const jrgba disabled = calendar_themecolour("toolbar_disabled_active");
    const jrgba selected = calendar_themecolour("inspector_selectedrow");
    const jrgba activity = calendar_themecolour("calendar_activity");
    const jrgba success = calendar_themecolour("calendar_success");
    fill_rect(g, background, 0, 0, W, H);
    jgraphics_set_source_jrgba(g, &lines);
    jgraphics_set_line_width(g, 1);
    // The vertical lines start at r to stay out of the title row.
    for (int k = 0; k < 7; ++k) {
        jgraphics_move_to(g, k * c, r);
        jgraphics_line_to(g, k * c, H);
    }
    for (int k = 0; k < 7; ++k) {
        jgraphics_move_to(g, 0, k * r);
        jgraphics_line_to(g, W, k * r);
    }
    jgraphics_stroke(g);
    // Filled after the stroke, so it covers the parts of the grid lines that fall in the title
    // row.
    fill_rect(g, header, 0, 0, W, r);
    fill_rect(g, headerline, 0, 0, W, 1);
    symbol *fontname = jbox_get_fontname(&x->box);
    const char *family = fontname && fontname->name[0] ? fontname->name : "Arial";
    jfont *regular = jfont_create(family, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    jfont *bold = jfont_create(family, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 12);
    jfont *big = jfont_create(family, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 14);
    char title[96];
    std::snprintf(title, sizeof title, "%s %ld", calendar_monthname(x->month).c_str(), x->year);
    // Stays 0 if text() cannot make its layout.
    double t = 0;
    text(g, title, big, 0, 0, W, r, ink, &t);
    // The arrows, beside a title area 105 wide.
    const double h = t - 6, y0 = (r - t) / 2 + 3;
    // With r = 30 and a title 16 high, h is 10 and y0 is 10, so the arrows run from 10 to 20,
    // centred in the row. With W = 200 the title area starts at 47.5, which puts the left arrow at
    // 25.5 and the right one at 166.5.
    x->prevarrow = rect{(W - 105) / 2 - 22, y0, 6, h};
    x->nextarrow = rect{(W - 105) / 2 + 105 + 14, y0, 6, h};
    // January 2009 is the earliest month the arrow reaches: February 2009 may still step back,
    // January 2009 may not.
    x->canprev = x->month >= 1 && x->year >= 2009 && !(x->month == 1 && x->year == 2009);
    // Stops at the month the grid was created in. If that is March 2024, December 2023 passes by
    // the year test and February 2024 by the month test, but March 2024 fails both.
    x->cannext = x->year < x->thisyear || (x->month < x->thismonth && x->year <= x->thisyear);
    {
        const rect &p = x->prevarrow, &n = x->nextarrow;
        triangle(g, x->canprev ? lines : disabled, p.x, y0 + h / 2, p.x + 6, y0, p.x + 6, y0 + h);
        triangle(g, x->cannext ? lines : disabled, n.x, y0, n.x + 6, y0 + h / 2, n.x, y0 + h);
    }
    for (long i = 0; i < 42; ++i) {
        // The added r skips the title row: cell 8 is column 1 of the second week and starts at x =
        // c, y = 2r.
        const double cx = double(i % 7) * c, cy = double(i / 7) * r + r;
        const calendargrid_cell cell = calendargrid_cellinfo(x, i);
        const jrgba &number = cell.inmonth ? ink : disabled;
        // The selection colour wins over the state colours. A nonzero state other than 2 takes the
        // activity colour.
        const jrgba &fill = i == x->selectedcell ? selected : cell.state == 2 ? success : activity;
        if (cell.state != 0) {
            // The half pixel inset keeps the fill off the one pixel grid line, which is centred on
            // the cell's edge. The small triangle pointing down appears on the same days that can
            // open a menu in m_mousedown.
            fill_rect(g, fill, cx + 0.5, cy + 0.5, c - 1, c - 1);
            triangle(g, lines, cx + 0.4 * c, cy + 0.75 * c, cx + 0.6 * c, cy + 0.75 * c, cx + 0.5 * c, cy + 0.85 * c);
        }
        char num[16];
        std::snprintf(num, sizeof num, "%ld", cell.day);
        text(g, num, cell.state ? bold : regular, cx, cy, c, c, number);
        if (cell.today) {
            jgraphics_set_source_jrgba(g, &lines);
            jgraphics_set_line_width(g, 2);
            jgraphics_rectangle(g, cx + 1, cy + 1, c - 2, c - 2);
            jgraphics_stroke(g);
        }
    }
    jfont_destroy(regular);
    jfont_destroy(bold);
    jfont_destroy(big);
    return nullptr;
}

// Opens the menu of a pressed day. The model builds the menu, but from then on it belongs to this
// method, which destroys it on each way out.
void *m_mousedown(t_calendargrid *x, void *view, double *pt, long) {
    if (!pt) return nullptr;
    double W = 0, H = 0;
    box_size(x, view, &W, &H);
    // Keeps the divisions below from dividing by zero.
    if (W <= 0 || H <= 0) return nullptr;
    const long row = long(pt[1] / (H / 7)), col = long(pt[0] / (W / 7));
    if (row <= 0 || row > 6 || col < 0 || col > 6) return nullptr;  // the title row acts on release
    // Row 0 is the title, so the first week is row 1. In a box of 210 by 210 a press at x = 100, y
    // = 65 is column 3, row 2, and gives cell 10.
    const long i = col + 7 * row - 7;
    const calendargrid_cell cell = calendargrid_cellinfo(x, i);
    // Days of the neighbouring months carry state 0 in calendargrid_cellinfo, so they open
    // nothing.
    if (cell.state == 0 || !cell.inmonth || !x->model) return nullptr;
    systime_daterecord date{int32_t(x->year), int32_t(x->month), int32_t(cell.day), 0, 0, 0, 0};
    t_jpopupmenu *menu = nullptr;
    // The model answers through the pointer. If it leaves menu null, the day has no menu and the
    // press ends here.
    object_method(x->model, S("calendarmenu"), &date, &menu);
    if (!menu) return nullptr;
    int32_t sx = 0, sy = 0;
    rect br{};
    jbox_get_rect_for_view(&x->box, view, &br);
    // (The coordinates are doubles: the view's conversion is called with its
    // own argument types, not through the pointer-sized message arguments.)
    if (patcherview_canvas_to_screen(view, br.x, br.y, &sx, &sy) != KIV_ERR_NONE) {
        jpopupmenu_destroy(menu);
        return nullptr;
    }
    // The cell in screen coordinates, which the popup call needs. row still counts the title row,
    // so no further offset is added.
    const rect cellrect{double(col) * (W / 7) + sx, double(row) * (H / 7) + sy, W / 7, H / 7};
    // Set and redrawn before the menu opens, so that the day shows as selected while the user
    // chooses.
    x->selectedcell = i;
    jbox_redraw(&x->box);
    const long chosen = jpopupmenu_popup_belowrect(menu, cellrect, -1);
    // 0 means nothing was chosen. The model is tested again because the menu has run since the
    // first test, and the menu is destroyed only after the model has handled the choice.
    if (chosen && x->model) object_method(x->model, S("menuresult"), reinterpret_cast<void *>(intptr_t(chosen)));
    jpopupmenu_destroy(menu);
    x->selectedcell = -1;
    // Nothing is redrawn here. The flag makes m_mouseup ask for the redraw that removes the
    // selection colour.
    x->menuclosed = 1;
    return nullptr;
}

// Widens the arrow by 4 on each side: one 6 wide at x = 25.5 takes clicks from 21.5 up to, but not
// including, 35.5.
bool in_hit_area(const rect &a, double px, double py) {
    return a.x - 4 <= px && px < a.x + a.width + 4 && a.y - 4 <= py && py < a.y + a.height + 4;
}

// Acts on release, by the flags and rects of the last paint. Before the first paint both flags are
// 0, so the arrows do nothing. The two hit areas lie well apart, so one release moves at most one
// month.
void *m_mouseup(t_calendargrid *x, void *, double *pt, long) {
    // A release without a point lands far outside both arrows but can still clear a pending
    // menuclosed.
    const double px = pt ? pt[0] : -1e9, py = pt ? pt[1] : -1e9;
    bool acted = false;
    if (x->canprev && in_hit_area(x->prevarrow, px, py)) {
        // Stepping back from January 2024 gives December 2023. The other arrow wraps the same way.
        if (--x->month < 1) x->month = 12, --x->year;
        jbox_redraw(&x->box);
        acted = true;
    }
    if (x->cannext && in_hit_area(x->nextarrow, px, py)) {
        if (++x->month > 12) x->month = 1, ++x->year;
        jbox_redraw(&x->box);
        acted = true;
    }
    // An arrow has already asked for a redraw, so in that case the flag simply waits for the next
    // release.
    if (!acted && x->menuclosed) {
        x->menuclosed = 0;
        jbox_redraw(&x->box);
    }
    return nullptr;
}

void *m_notify(t_calendargrid *, symbol *, symbol *, void *, void *) { return nullptr; }

// Builds a grid from its saved dictionary and fails without one. The defaults are set before
// attr_dictionary_process, so that attributes in the dictionary override them and are not
// overwritten.
void *calendargrid_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_calendargrid *>(object_alloc(g_class));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 67, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    systime_daterecord today{};
    calendar_today(&today);
    x->year = x->thisyear = today.year;
    x->month = x->thismonth = today.month;
    // A nonzero override wins over the system's setting.
    x->firstweekday = char(g_firstweekday_override ? g_firstweekday_override : sysdateformat_firstweekday());
    x->selectedcell = -1;
    x->menuclosed = 0;
    x->canprev = x->cannext = 0;
    x->model = nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void calendargrid_free(t_calendargrid *x) { jbox_free(&x->box); }

kiv_err colour_set(t_calendargrid *x, void *attr, long ac, atom *av) { return jgraphics_attr_setrgba(x, attr, ac, av); }

}  // namespace

jrgba calendar_themecolour(const char *name) {
    // What a name gives when no theme is loaded: the shipped theme's value.
    static const struct {
        const char *name;
        jrgba colour;
    } fallbacks[] = {{"browser_background", {1, 1, 1, 1}},
                     {"toolbar_enabled_off", {0.3, 0.3, 0.3, 1}},
                     {"inspector_header_background", {0.9, 0.9, 0.9, 1}},
                     {"inspector_headerline", {0.7, 0.7, 0.7, 1}},
                     {"kivwindow_posttext", {0, 0, 0, 1}},
                     {"toolbar_disabled_active", {0.6, 0.6, 0.6, 1}},
                     {"inspector_selectedrow", {0.7, 0.8, 1, 1}},
                     {"calendar_activity", {0.757, 0.843, 0.969, 1}},
                     {"calendar_success", {0.298, 0.702, 0.298, 1}},
                     {"calendar_menu_header", {0.4, 0.4, 0.4, 1}},
                     {"toolbar_active_unique", {0.259, 0.533, 0.878, 1}},
                     {"lesson_step_circle", {0.259, 0.533, 0.878, 1}},
                     {"refbar_stripe2", {0.95, 0.95, 0.95, 1}},
                     {"inspector_background", {1, 1, 1, 1}}};
    double on[4] = {0, 0, 0, 0};
    // The components are used only when the lookup reports success with 0. Otherwise the table
    // below is searched.
    if (jcolor_getcolor(S(name), on, nullptr) == 0) return jrgba{on[0], on[1], on[2], on[3]};
    for (const auto &f : fallbacks)
        if (std::strcmp(f.name, name) == 0) return f.colour;
    // A name that neither the theme nor the table knows gives opaque black.
    return jrgba{0, 0, 0, 1};
}

// Turns a cell index into a date and its state. Painting and pressing share it, so they agree on
// which day a cell is. In-month cells of a grid with a model cost one message each, so a paint
// sends as many as the month has days.
calendargrid_cell calendargrid_cellinfo(void *grid, long i) {
    auto *x = static_cast<t_calendargrid *>(grid);
    calendargrid_cell out{};
    long first = 0, prevlength = 0, length = 0;
    calendar_monthlayout(x->year, x->month, &first, &prevlength, &length);
    long o = first;
    // o is the number of leading cells that belong to the previous month. first counts from Sunday
    // = 0, so with weeks from Monday a month starting on Wednesday goes from 3 to 2, and one
    // starting on Sunday from 0 to 6. Only the value 2 changes the layout.
    if (x->firstweekday == 2) o = first == 0 ? 6 : first - 1;
    long year = x->year, month = x->month, day;
    if (i < o) {
        // With o = 3 and a previous month of 31 days, cells 0 to 2 give 29, 30 and 31.
        day = prevlength - o + 1 + i;
        if (--month < 1) month = 12, --year;
    } else {
        // With o = 3 and a month of 30 days, cell 3 is day 1 and cell 32 is day 30. Cell 33 gives
        // n = 31, which becomes day 1 of the next month.
        const long n = i - o + 1;
        if (n <= length) {
            day = n;
            out.inmonth = true;
        } else {
            day = n - length;
            if (++month > 12) month = 1, ++year;
        }
    }
    out.day = day;
    systime_daterecord today{};
    calendar_today(&today);
    // Compares the whole date, so today is also framed when it shows among the days of a
    // neighbouring month.
    out.today = today.year == year && today.month == month && today.day == day;
    if (out.inmonth && x->model) {
        // Starts at 0, so a model that does not write an answer leaves the day empty.
        long state = 0;
        object_method(x->model, S("getdaystate"), reinterpret_cast<void *>(x->year),
                      reinterpret_cast<void *>(x->month), reinterpret_cast<void *>(day), &state);
        out.state = state;
    }
    return out;
}

// Stores the values as given. The arrows' flags follow at the paint requested here.
void calendargrid_setmonth(void *grid, long year, long month) {
    auto *x = static_cast<t_calendargrid *>(grid);
    x->year = year;
    x->month = month;
    jbox_redraw(&x->box);
}

void calendargrid_getmonth(void *grid, long *year, long *month) {
    auto *x = static_cast<t_calendargrid *>(grid);
    if (year) *year = x->year;
    if (month) *month = x->month;
}

// Asks for no redraw: calendargrid_cellinfo uses the new value at once, the picture only at its
// next paint.
void calendargrid_setfirstweekday(void *grid, long day) { static_cast<t_calendargrid *>(grid)->firstweekday = char(day); }
void calendargrid_overridefirstweekday(long day) { g_firstweekday_override = day; }

// Reports the state of the last paint. After calendargrid_setmonth the flags are those of the
// former month until the grid is painted again.
void calendargrid_arrows(void *grid, rect *prev, rect *next, bool *canprev, bool *cannext) {
    auto *x = static_cast<t_calendargrid *>(grid);
    if (prev) *prev = x->prevarrow;
    if (next) *next = x->nextarrow;
    if (canprev) *canprev = x->canprev;
    if (cannext) *cannext = x->cannext;
}

long calendargrid_selectedcell(void *grid) { return static_cast<t_calendargrid *>(grid)->selectedcell; }

// Repeated calls do nothing once the class exists. It must have run before a grid is made, as
// calendargrid_new allocates from g_class.
void calendargrid_initclass() {
    if (g_class) return;
    class_record *c = class_new("calendargrid", as_method(&calendargrid_new), as_method(&calendargrid_free),
                                long(sizeof(t_calendargrid)), nullptr, atomtype_gimme, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x40000);
    // These handlers take raw pointers, so they are registered as cant and not with typed
    // arguments.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, atomtype_cant, 0); };
    cant(as_method(&m_paint), "paint");
    cant(as_method(&m_mousedown), "mousedown");
    cant(as_method(&m_mouseup), "mouseup");
    cant(as_method(&m_notify), "notify");
    const struct {
        const char *name, *label;
        long offset;
    } colours[] = {{"color", "Event 1 Color", long(offsetof(t_calendargrid, color))},
                   {"elementcolor", "Event 2 Color", long(offsetof(t_calendargrid, elementcolor))},
                   {"bgcolor", "Background Color", long(offsetof(t_calendargrid, bgcolor))}};
    for (const auto &col : colours) {
        // Each attribute covers the four components of one jrgba member, found by its offset, and
        // is written through colour_set.
        class_addattr(c, attr_offset_array_new(col.name, S("float64"), 4, 0, nullptr, as_method(&colour_set), 0,
                                               col.offset));
        class_attr_addattr_parse(c, S(col.name), "paint", S("long"), 0, "1");
        class_attr_addattr_parse(c, S(col.name), "style", S("symbol"), 0, "rgba");
        class_attr_addattr_format(c, S(col.name), "label", S("symbol"), 0, "s", symbol_tr(S(col.label)));
        class_attr_setstyle(c, col.name);
    }
    class_addattr(c, attr_offset_new("model", S("object"), 0, nullptr, nullptr, long(offsetof(t_calendargrid, model))));
    class_attr_addattr_parse(c, S("patching_rect"), "default", S("float64"), 0, "0. 0. 200. 200.");
    class_register(S("box"), c);
    g_class = c;
}

}  // namespace kiv::snapshots
