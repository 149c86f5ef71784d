// The patcher's search (`find`), used by the find bar of its windows: boxes of
// the patcher and of every subpatcher whose class name, text or scripting name
// matches a pattern. Matches in the patcher itself come back as box ids;
// matches further down only as a count per subpatcher (keyed by the
// subpatcher's unique name), so that the find bar can offer to open it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/box.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/textfield.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"

namespace kiv {
namespace {

constexpr long kClassName = 1, kText = 2, kVarname = 4, kMatchCase = 0x10000, kWhole = 0x20000;
constexpr size_t kMaxText = 2047;

void lower_ascii(std::string &s) {
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
}

struct Search {
    std::string pattern;
    long flags;
    jpatcher *root;
    std::vector<jbox *> boxes;
    std::vector<std::pair<jpatcher *, long>> subs;

    bool matches(const char *candidate) const {
        if (!candidate) return false;
        std::string c(candidate, strnlen(candidate, kMaxText));
        if (!(flags & kMatchCase)) lower_ascii(c);
        if (flags & kWhole) return c == pattern;
        return c.find(pattern) != std::string::npos;
    }

    bool box_matches(jbox *b, void *obj) const {
        if ((flags & kClassName) && matches(object_classname(obj)->name)) return true;
        if (flags & kText) {
            // Read without making a field for every box searched.
            if (box_has_textfield(b) && matches(box_fieldtext(b).c_str())) return true;
        }
        if (flags & kVarname) {
            symbol *v = jbox_get_varname(b);
            if (v && v->name[0] && matches(v->name)) return true;
        }
        return false;
    }

    void visit(jpatcher *p, long depth) {
        if (!p || depth > 512) return;
        long here = 0;
        for (void *item : list_items(p->boxes)) {
            jbox *b = as_box(item);
            void *obj = box_object(b);
            if (!obj || !object_is_valid(obj) || !box_matches(b, obj)) continue;
            if (p == root)
                boxes.push_back(b);
            else
                here++;
        }
        if (here) {
            auto it = std::find_if(subs.begin(), subs.end(), [p](const auto &e) { return e.first == p; });
            if (it == subs.end())
                subs.emplace_back(p, here);
            else
                it->second += here;
        }
        for (jpatcher *sub : direct_subpatchers(p))
            if (sub != p) visit(sub, depth + 1);
    }
};

// (text, flags, out count, out box ids, out count, out pairs). The two arrays
// are kernel memory blocks the caller frees.
long find_method(jpatcher *p, const char *text, long flags, long *count, atom **ids, long *subcount,
                 atom **pairs) {
    if (count) *count = 0;
    if (ids) *ids = nullptr;
    if (subcount) *subcount = 0;
    if (pairs) *pairs = nullptr;
    if (!text || !text[0]) return 0;
    Search s;
    s.pattern.assign(text, strnlen(text, kMaxText));
    s.flags = flags;
    s.root = p;
    if (!(flags & kMatchCase)) lower_ascii(s.pattern);
    s.visit(p, 0);
    if (count && ids && !s.boxes.empty()) {
        auto *out = static_cast<atom *>(sysmem_newptrclear(long(s.boxes.size() * sizeof(atom))));
        if (out) {
            for (size_t i = 0; i < s.boxes.size(); i++) atom_setsym(&out[i], object_attr_getsym(s.boxes[i], gensym("id")));
            *ids = out;
            *count = long(s.boxes.size());
        }
    }
    if (subcount && pairs && !s.subs.empty()) {
        auto *out = static_cast<atom *>(sysmem_newptrclear(long(2 * s.subs.size() * sizeof(atom))));
        if (out) {
            for (size_t i = 0; i < s.subs.size(); i++) {
                atom_setsym(&out[2 * i], s.subs[i].first->uniquename);
                atom_setlong(&out[2 * i + 1], s.subs[i].second);
            }
            *pairs = out;
            *subcount = long(s.subs.size());
        }
    }
    return 0;
}

// Box scale: both rectangles of every box, relative to the current scale.
void scale_method(jpatcher *p, double factor) {
    const double f = std::clamp(factor, 1.0, 10.0);
    const double old = p->scale > 0 ? p->scale : 1;
    const double ratio = f / old;
    p->scale = f;
    if (ratio == 1) return;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) continue;
        for (symbol *kind : {gensym("patching_rect"), gensym("presentation_rect")}) {
            rect r{};
            jbox_get_rect_for_sym(b, kind, &r);
            r = rect{r.x * ratio, r.y * ratio, r.width * ratio, r.height * ratio};
            jbox_set_rect_for_sym(b, kind, &r);
        }
    }
}

}  // namespace

void patcher_service_messages_install(class_record *c) {
    class_addmethod(c, as_method(&find_method), "find", atomtype_cant, 0);
    class_addmethod(c, as_method(&scale_method), "scale", atomtype_cant, 0);
}

}  // namespace kiv
