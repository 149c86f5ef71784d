// Inlet and outlet assistance texts. An object's own `assist` writes into a
// buffer of its own (such methods get no size), which is then joined to the
// description prefix with bounds; every other part is built with bounds too
// and cut where it does not fit.
#include "boxes/assist.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/outlet.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"

namespace kiv {

namespace {

// The parts of the default text are kept to the sizes of the fixed buffers
// callers have always assumed.
constexpr size_t k_part_room = 128;

using assist_fn = void (*)(void *object, void *box, long kind, long index, char *s);
using inletinfo_fn = void (*)(void *object, void *box, long index, char *cold);

void put(char *buf, size_t size, const std::string &text) {
    if (!buf || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

// At most room - 1 characters of s (room counts the terminator of the buffers
// these parts were once built in).
std::string cut(std::string s, size_t room) {
    if (s.size() > room - 1) s.resize(room - 1);
    return s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return out;
}

void *answering_object(jbox *b, void *object) {
    if (object) return object;
    return b->object ? b->object : b;
}

std::string description_of(jbox *b) {
    symbol *d = object_attr_getsym(b, gensym("description"));
    return d && d->name[0] ? d->name : "";
}

std::string varname_of(jbox *b) { return b->varname && b->varname->name[0] ? b->varname->name : ""; }

// The label of proxy inlet n (from 1). Kernel inlets carry no label text, so
// there is none to show yet.
std::string inlet_label(jbox *, long) { return ""; }

std::string outlet_type(jbox *b, long n) {
    auto *o = static_cast<outlet_record *>(jbox_getoutlet(b, n));
    return o && o->type && o->type->name[0] ? o->type->name : "";
}

// The messages every box understands for the program's own use (scripting,
// help, the reference, the object query), which no user sends: the list
// names only what the box's own class does.
bool system_message(const char *name) {
    for (const char *n : {"sendbox", "openquery", "message", "help", "reference"})
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

bool skipped_name(const char *name) {
    if (std::strcmp(name, "preset") == 0 || system_message(name)) return true;
    if ((std::strncmp(name, "in", 2) == 0 || std::strncmp(name, "ft", 2) == 0) && name[2] >= '0' && name[2] <= '9')
        return true;
    return false;
}

// "(a,b,c,d...)" from the messages the object's class accepts; "" for none.
std::string message_list(void *object) {
    class_record *c = object ? registry_class_of(object) : nullptr;
    if (!c || !c->messlist) return "";
    if (c->name == gensym("jpatcher") || c->name == gensym("patcher")) return "";
    std::string names;
    int count = 0;
    for (const messlist_entry *e = c->messlist + 1; e->selector; ++e) {
        if (e->types[0] == atomtype_cant) continue;
        const char *name = e->selector->name;
        if (skipped_name(name)) continue;
        if (count) names += ",";
        names += name;
        if (++count == 4) {
            names += "...";
            break;
        }
    }
    if (!count) return "";
    return "(" + cut(names, k_part_room - 2) + ")";
}

std::string default_text(jbox *b, long kind, long index, void *object) {
    const std::string d = description_of(b);
    if (d.empty()) return "";
    const std::string v = varname_of(b);
    const std::string vpart = v.empty() ? "" : "(" + cut(v, k_part_room - 3) + ") ";
    if (kind == ASSIST_INLET && index > 0) {
        const std::string label = inlet_label(b, index);
        const std::string lpart = label.empty() ? "" : "(" + cut(label, k_part_room - 2) + ")";
        return format("%s %sinlet %ld %s", d.c_str(), vpart.c_str(), index + 1, lpart.c_str());
    }
    if (kind == ASSIST_INLET && index == 0) {
        const std::string list = message_list(answering_object(b, object));
        if (list.empty()) return format("%s %sinlet 1", d.c_str(), vpart.c_str());
        return format("%s %sinlet 1 %s", d.c_str(), vpart.c_str(), list.c_str());
    }
    if (kind == ASSIST_OUTLET && index >= 0) {
        const std::string type = outlet_type(b, index);
        const std::string tpart = type.empty() ? "" : "(" + cut(type, k_part_room - 2) + ")";
        return format("%s %soutlet %ld %s", d.c_str(), vpart.c_str(), index + 1, tpart.c_str());
    }
    return "";
}

std::string prefix_text(jbox *b) {
    const std::string d = description_of(b);
    if (d.empty()) return "";
    const std::string v = varname_of(b);
    return v.empty() ? d + ": " : d + " (" + v + "): ";
}

}  // namespace

void box_assist_prefix(jbox *b, char *buf, size_t size) { put(buf, size, b ? prefix_text(b) : ""); }

void box_assist_default(jbox *b, long kind, long index, char *buf, size_t size) {
    put(buf, size, b ? default_text(b, kind, index, nullptr) : "");
}

void box_assist(jbox *b, long kind, long index, char *buf, size_t size, char *cold, void *object) {
    if (cold) *cold = 0;
    if (!b) {
        put(buf, size, "");
        return;
    }
    void *o = answering_object(b, object);
    method fn = o && object_is_valid(o) ? zgetfn(o, gensym("assist")) : nullptr;
    if (!fn) {
        put(buf, size, default_text(b, kind, index, object));
        return;
    }
    // The object writes into a buffer of the room such methods assume, then
    // the prefix and its text are joined within the caller's size.
    char own[k_assist_object_room + 1];
    std::memset(own, 0, sizeof own);
    method_as<assist_fn>(fn)(o, b, kind, index, own);
    own[k_assist_object_room] = 0;
    put(buf, size, prefix_text(b) + own);
    if (kind == ASSIST_INLET && cold) {
        if (method info = zgetfn(o, gensym("inletinfo"))) method_as<inletinfo_fn>(info)(o, b, index, cold);
    }
}

}  // namespace kiv
