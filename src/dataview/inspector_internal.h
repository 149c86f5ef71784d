// The records of the inspector box and its rows, shared by its source files.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "dataview/dataview.h"
#include "kiv/inspector.h"
#include "kiv/jbox.h"

struct dictionary;

// The symbol of a literal name, looked up once per place it is written: the
// rows read a dozen names per attribute, and a look-up hashes the text.
#define ISYM(lit) ([]() -> symbol * { static symbol *const s_ = gensym(lit); return s_; }())

namespace kiv {

struct t_inspector;
struct attr_keys;

// One row: one attribute name over a list of objects.
struct attreditor {
    object_header header;
    void *attr;  // the attribute of the first object when the row was made, or null
    t_inspector *inspector;
    objectlist *objects;  // the inspector's list; not owned
    symbol *name;
    symbol *dragrole;
    atom *revert_values;
    symbol *file_style;
    // The first object's "label" (or the name), "category" and "order",
    // read once when the row is made: the tabs filter, group and sort on them.
    symbol *label;
    symbol *category;
    long order;
    int32_t revert_count;
    char has_prototype;
    char shown;
    char inner;
    char boxattr;
    char basic;
};

struct inspector_section {
    jdataview_section *section = nullptr;
    char used = 0;
};

// Section records kept by category, walked in ascending byte order of the
// category names (not of the symbols' addresses).
struct symbol_name_less {
    bool operator()(const symbol *a, const symbol *b) const {
        return std::strcmp(a ? a->name : "", b ? b->name : "") < 0;
    }
};
using inspector_sections = std::map<symbol *, inspector_section, symbol_name_less>;

struct t_inspector {
    jbox box;
    jrgba brgba, frgba, selected_rgba;
    jdataview *dv;
    objectlist *inspectees;
    objectlist *inner_objects;
    std::vector<attreditor *> *rows;  // in the order they were made
    double name_width, name_minwidth, name_maxwidth;
    double attrname_width, attrname_minwidth, attrname_maxwidth;
    double value_width, value_minwidth, value_maxwidth;
    double rowheight;
    char autosize, boxtarget, attrvisible, cluelookupattr, showsaveable;
    int32_t untitled_count;
    symbol *clueclass;
    char objtype, modal;
    int32_t top_inset, bottom_inset;
    char savelasttab, changing;
    void *controller;
    void *change_listener;
    symbol *current_tab;
    inspector_sections *sections;
    symbol *filter_text;
    int64_t menu_time;
    dictionary *disclosure_state;
    std::vector<atom> *inspectee_atoms;  // the `inspectees` attribute's value
    jdataview_sortinfo *sortinfo;        // the data view's sort record, once told
};

// Files of the inspector.
attreditor *attreditor_new(t_inspector *x, objectlist *objects, symbol *name, char inner);
attreditor *inspector_findrow(t_inspector *x, symbol *name);
void inspector_droprow(t_inspector *x, attreditor *row);
void inspector_buildsections(t_inspector *x);
// The Basic tab's fallback, given the rows in row order.
void inspector_basicfallback(t_inspector *x, const std::vector<attreditor *> &order);
long inspector_name_sort(void *a, void *b);
// The rows in the order of the row comparison (stable for equal rows).
std::vector<attreditor *> inspector_rows_inorder(t_inspector *x);
bool inspector_rowshown(t_inspector *x, attreditor *row);
void inspector_beginchange(t_inspector *x, attreditor *row);
void inspector_setvalue(t_inspector *x, attreditor *row, long argc, atom *argv);
void inspector_endchange(t_inspector *x);
void inspector_renameattr(t_inspector *x, attreditor *row, long argc, atom *argv);
void attreditor_dropaction(attreditor *row, void *target, void *view);
void inspector_tabs_init();
void inspector_recent_init();
void inspector_prefs_define();
// Sets the row's label, category and order from the keys of its attribute.
void inspector_row_readkeys(attreditor *row, const attr_keys &keys);
symbol *inspector_row_getcategory(attreditor *row);
// Row filters of the common tab (tab 1), given out by "getcommontabfiltermethod":
// box attributes shared by every object except those few that say nothing of
// the look (the inspector controller's), and colour attributes (a single
// inspector's default). 1 keeps the row.
long inspector_rowfilter_boxcommon(void *row);
long inspector_rowfilter_colour(void *row);
// The first value of an attribute's attribute, read without a block for it; false when it has none.
bool inspector_attrattr_first(void *attr, symbol *aa, atom *out);

// The attributes of an attribute that the rows and the visibility test read
// (and the parameter windows, for whether a parameter attribute applies).
enum attrkey : int { key_alias, key_invisible, key_dynamicattr, key_jboxattr, key_basic, key_label, key_category,
                     key_order, key_disabled, key_inspector, key_count };
struct attr_keys {
    uint32_t has = 0;  // bit k: the attribute has key k
    atom first[key_count];
    // The first value of key k, as inspector_attrattr_first reads it; false when there is none.
    bool get(attrkey k, atom *out) const {
        if (!(has & (1u << k))) return false;
        *out = first[k];
        return true;
    }
    long number(attrkey k) const;
    // A non-empty symbol read of the first value (as object_attr_getsym reads it), else null.
    symbol *sym(attrkey k) const;
};
// Reads the keys of an attribute (null: none). What an attribute of the
// kernel's own kinds holds in plain records is kept per attribute until an
// attribute's attribute changes anywhere or the attribute is freed: building
// rows reads the same class attributes over and over.
void inspector_attrkeys(void *attr, attr_keys *out);
class_record *attreditor_class();

}  // namespace kiv
