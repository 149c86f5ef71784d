// Shared inside the style system's files: what it keeps about attributes it
// made style-aware or fill attributes (the accessors they had before, the
// default accessors, the fill flag and the style mapping), and the seams it
// installs into other layers.
#pragma once

#include <functional>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/types.h"

namespace kiv {

struct AttrInfo {
    method get = nullptr;     // the class's own getter kept by class_attr_setstyle
    method set = nullptr;     // the class's own setter
    method defget = nullptr;  // the attribute's default getter
    method defset = nullptr;  // the attribute's default setter
    bool fill = false;        // a fill attribute
    symbol *stylemap = nullptr;
};

// A copy of what is known about an attribute (all empty when nothing is).
AttrInfo attrinfo_get(void *attr);
void attrinfo_update(void *attr, const std::function<void(AttrInfo &)> &fn);

// The parent a holder of the inherited walk hands on to (`style_getparent`).
long style_holder_parent(void *holder, void *obj, void **next);
// The patcher's style table (made on first use with make).
struct hashtab *style_patchertable(void *patcher, bool make);
// Replaces a table entry, freeing the style it held.
void table_replace(struct hashtab *t, symbol *key, struct style_record *s);

// Installs the box seam (local values), the theme files' style defaults and
// the patcher class hooks. Called by styles_init.
void styles_seams_install();

// Sets an attribute's accessor through its own messages.
void attr_setaccessor(void *attr, bool get, method fn);

// Adds an attribute of attribute (key) holding one long or one symbol to the
// class's attribute attr.
void style_attrattr_long(class_record *c, symbol *attr, const char *key, long v);
void style_attrattr_sym(class_record *c, symbol *attr, const char *key, symbol *v);

}  // namespace kiv
