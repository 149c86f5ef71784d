// The common part of the MIDI port objects: argument parsing, choosing the
// port at creation (by name, letter, id or offset, or from the outside
// host's plug interface), choosing it later (port message, menus, the `name`
// attribute) and following port changes by letter.
#include "media/midiobject.h"

#include <cstring>

#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "app/preferences.h"
#include "kiv/pluginterface.h"

namespace kiv::midi {

namespace {

// Turns typed-in arguments into a port, a channel and up to two values, and keeps an object's port
// valid afterwards. midiobject_new parses the words and calls the class constructor, which must
// call midiobject_init first; that step uses the outside host's plug interface if there is one,
// else the system ports, and joins input objects to their hub. The port specifier and its letter
// travel past the constructor's parameters in the `thing` fields of two global symbols. Later
// messages change port, letter and id together, and port notifications go through follow, which
// looks for the port again by letter. midiobject_free undoes the hub step.
symbol *S(const char *s) { return gensym(s); }

// Looks at the first two characters, so "#1" and "#12" both match. midiobject_new counts such a
// word as the value 1 instead of refusing it.
bool hash_digit(const atom &a) {
    return a.tag == atomtype_sym && a.value.s->name[0] == '#' && a.value.s->name[1] >= '0' &&
           a.value.s->name[1] <= '9';
}

// A lone "@" does not match and stays a plain argument.
bool is_attr_word(const atom &a) {
    return a.tag == atomtype_sym && a.value.s->name[0] == '@' && a.value.s->name[1] != 0;
}

bool is_single(symbol *classname) { return classname == S("midiin") || classname == S("midiout"); }

// Sets the three fields together so that they agree. A null port clears letter and id but leaves
// savedabbrev, by which follow can still pick the object up later.
void choose(t_midiobject *x, sysmidi_port *p) {
    x->port = p;
    x->abbrev = p ? p->abbrev : 0;
    x->portid = p ? p->id + 1 : 0;
}

// ---- messages ----------------------------------------------------------------------------------------------

void *m_enable(t_midiobject *x, int64_t on) {
    // Reduced to 0 or 1 before it is stored in a uint8_t; a plain cast would turn 256 into 0.
    x->enabled = on ? 1 : 0;
    return nullptr;
}

void select_by(t_midiobject *x, symbol *s) {
    if (x->iface || !s) return;
    long abbrev = 0, found = 0;
    int32_t id = sysmidi_resolveport(s, x->input, &abbrev, &found);
    // A name that resolves to nothing leaves the present port in place.
    if (!found) return;
    x->port = sysmidi_idtoport(id, x->input);
    x->abbrev = int16_t(abbrev);
    x->portid = id + 1;
}

void *m_port(t_midiobject *x, symbol *s) {
    select_by(x, s);
    return nullptr;
}

// The message word itself is taken as the port name, so a name works without `port` before it;
// further arguments are ignored.
void *m_anything(t_midiobject *x, symbol *s, long, atom *) {
    select_by(x, s);
    return nullptr;
}

void *m_dblclick(t_midiobject *x) {
    if (x->iface) return nullptr;
    // The menu works on a copy, so port, letter and id change together in choose, and only when
    // the menu call returns nonzero.
    sysmidi_port *p = x->port;
    if (sysmidi_portmenu(is_single(object_classname(x)) ? 1 : 0, &p, x->input)) choose(x, p);
    return nullptr;
}

void *m_enumerate(t_midiobject *x, long *count, symbol ***items) {
    if (x->iface) return nullptr;
    // m_itemchosen splits its index by the same is_single test, so the two must change together.
    sysmidi_portmenuitems(is_single(object_classname(x)) ? 1 : 0, x->port, x->input, count, items);
    return nullptr;
}

void *m_itemchosen(t_midiobject *x, void *index) {
    // The pointer carries the item number itself, not an address.
    long n = long(reinterpret_cast<intptr_t>(index));
    // Items count from 1. For midiin and midiout item 1 is port 0; for the other classes item 1
    // means no port, item 2 is ignored and item 3 is port 0.
    if (is_single(object_classname(x))) {
        choose(x, sysmidi_indextoport(n - 1, x->input));
    } else if (n == 1) {
        choose(x, nullptr);
    } else if (n >= 3) {
        choose(x, sysmidi_indextoport(n - 3, x->input));
    }
    return nullptr;
}

void follow(t_midiobject *x, sysmidi_port *p) {
    if (!p) return;
    // A port concerns the object if it is the current one, if it has the letter being followed, or
    // if the object has neither letter nor id and the port has the letter given at creation.
    bool concerns = p == x->port || (x->abbrev != 0 && x->abbrev == p->abbrev) ||
                    (x->abbrev == 0 && x->portid == 0 && x->savedabbrev != 0 && x->savedabbrev == p->abbrev);
    if (!concerns) return;
    // Cleared before the iface test: midiobject_hostport asks the host again only while port is
    // null.
    x->port = nullptr;
    if (x->iface) return;
    int16_t letter = x->abbrev ? x->abbrev : x->savedabbrev;
    sysmidi_port *found = nullptr;
    if (letter) {
        for (long i = 0; sysmidi_port *q = sysmidi_indextoport(i, x->input); i++)
            if (q->abbrev == letter) {
                found = q;
                break;
            }
    }
    if (found) {
        x->port = found;
        x->abbrev = letter;
    } else {
        // With no port of that letter the first port stands in. A nonzero abbrev is left alone, so
        // a later notification about a port with that letter brings the object back.
        x->port = sysmidi_indextoport(0, x->input);
    }
    if (x->port) x->portid = x->port->id + 1;
}

void *m_portupdate(t_midiobject *x, sysmidi_port *p, void *) {
    // A change to the object's own port that leaves it the letter the object
    // follows (or when it follows none) keeps the object there: enabling or
    // moving a port must not send its objects to another port.
    if (p && p == x->port && !p->deleted) {
        // If the object's port goes from letter 2 to 3 while the object follows 2, the test fails
        // and follow looks for another port with 2.
        int16_t letter = x->abbrev ? x->abbrev : x->savedabbrev;
        if (letter == 0 || p->abbrev == letter) return nullptr;
    }
    follow(x, p);
    return nullptr;
}
void *m_portdeleted(t_midiobject *x, sysmidi_port *p) {
    // follow can land on p again if p is still listed, hence the comparison after it.
    follow(x, p);
    // A deleted record is freed right after the notification.
    if (x->port == p) choose(x, nullptr);
    return nullptr;
}

kiv_err name_get(t_midiobject *x, void *, long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setsym(*av, x->port ? x->port->name : S(""));
    *ac = 1;
    return KIV_ERR_NONE;
}

kiv_err name_set(t_midiobject *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_NONE;
    const char *text = av[0].tag == atomtype_sym ? av[0].value.s->name : "";
    // Case-sensitive substring search in index order; the first hit wins, and no hit leaves the
    // port unchanged without an error.
    for (long i = 0; sysmidi_port *p = sysmidi_indextoport(i, x->input); i++) {
        if (std::strstr(p->name->name, text)) {
            choose(x, p);
            return KIV_ERR_NONE;
        }
    }
    return KIV_ERR_NONE;
}

}  // namespace

symbol *midiobject_hubname(symbol *classname) {
    const char *n = classname ? classname->name : "";
    bool raw = !std::strcmp(n, "midiin") || !std::strcmp(n, "sysexin") || !std::strcmp(n, "rtin");
    // "midiin" gives "##midiin_midiin##", "notein" gives "##stdin_notein##".
    std::string name = std::string(raw ? "##midiin_" : "##stdin_") + n + "##";
    return gensym(name.c_str());
}

void *midiobject_new(midiobject_ctor ctor, long input, symbol *classname, long argc, atom *argv) {
    (void)input;
    long plain = 0;
    while (plain < argc && !is_attr_word(argv[plain])) plain++;
    long portid = 0, v[2] = {0, 0}, nvalues = 0, abbrev = 0, found = 0, letter = 0;
    symbol *specifier = nullptr;
    long k = 0;
    if (plain > 0 && argv[0].tag == atomtype_sym) {
        if (hash_digit(argv[0])) {
            // With three plain words a leading "#1" stands for the port: "#1 #2 #3" gives port id
            // 1 and the values 1 and 1. With fewer it is the first value.
            if (plain >= 3) {
                portid = 1;
                k = 1;
            }
        } else {
            specifier = argv[0].value.s;
            portid = sysmidi_resolveport(specifier, input, &abbrev, &found);
            const char *t = specifier->name;
            // "c" gives 3, a longer name 0. The letter is kept even when no port resolves, so that
            // follow can match it later.
            if (t[0] >= 'a' && t[0] <= 'z' && !t[1]) letter = t[0] - 'a' + 1;
            k = 1;
        }
    }
    // Counts all plain words after the specifier, though only two are read below. Constructors use
    // it to tell a missing value from a typed 0.
    nvalues = plain - k;
    // Floats are refused here like unknown words; words after the second value are not checked.
    for (long j = 0; j < 2 && k + j < plain; j++) {
        const atom &a = argv[k + j];
        if (a.tag == atomtype_long)
            v[j] = long(a.value.l);
        else if (hash_digit(a))
            v[j] = 1;
        else {
            error("%s: bad argument", classname->name);
            return nullptr;
        }
    }
    symbol *savedname = S("##sysmidi_savedportname##"), *savedabbrev = S("##sysmidi_savedportabbrev##");
    // The old values are put back after the constructor returns, so one creation nested in another
    // does not lose the outer one's.
    void *oldname = savedname->thing, *oldabbrev = savedabbrev->thing;
    savedname->thing = specifier;
    savedabbrev->thing = reinterpret_cast<void *>(intptr_t(letter));
    void *x = ctor(portid, v[0], v[1], nvalues, abbrev, found);
    savedname->thing = oldname;
    savedabbrev->thing = oldabbrev;
    // Attributes come last because they need the finished object; they can override what the plain
    // arguments chose.
    if (x && plain < argc) attr_args_process(x, short(argc - plain), argv + plain);
    return x;
}

void midiobject_init(t_midiobject *x, long portid, long channel, long abbrev, long found, long input) {
    x->iface = nullptr;
    x->port = nullptr;
    x->hub = nullptr;
    x->input = int32_t(input);
    // Valid only while midiobject_new is running the constructor.
    x->savedabbrev = int16_t(reinterpret_cast<intptr_t>(S("##sysmidi_savedportabbrev##")->thing));
    if (void *patcher = S("#P")->thing) {
        void *iface = nullptr;
        // An interface whose context is the system ports is treated as none, so the object opens
        // and uses the system ports itself.
        if (object_obex_lookup(patcher, S(PLUGINTERFACE_OBEX_KEY), &iface) == KIV_ERR_NONE && iface &&
            object_attr_getlong(iface, S("plugcontext")) != PLUGCONTEXT_SYSTEM_PORTS) {
            x->iface = iface;
            object_method(iface, S(input ? "announcemidiin" : "announcemidiout"));
        }
    }
    if (!x->iface) sysmidi_openports();
    if (x->iface) {
        x->channel = int16_t(channel);
        midiobject_hostport(x);
    } else {
        sysmidi_port *candidate = portid ? sysmidi_idtoport(int32_t(portid), input) : sysmidi_offsettoport(0, input);
        long nports = input ? sysmidi_numinports() : sysmidi_numoutports();
        // Without a resolved specifier the port stays null and the channel is kept as typed, for
        // the class to choose a port by.
        if (candidate && found) {
            x->port = candidate;
            x->portid = candidate->id + 1;
            // A valid channel is moved into the port's own block of 16: with offset 16, both 2 and
            // 18 become 18. Channels outside the existing ports become 0.
            if (channel <= 0 || channel > 16 * nports)
                x->channel = 0;
            else
                x->channel = int16_t(((channel - 1) % 16) + candidate->offset + 1);
        } else {
            x->port = nullptr;
            x->channel = int16_t(channel);
        }
    }
    x->abbrev = int16_t(abbrev);
    if (input) {
        x->hub = through_new(midiobject_hubname(object_classname(x)));
        // Kept because midiobject_free must leave the hub with the same scheduler it was joined
        // with.
        x->scheduler = scheduler_fromobject(x);
        if (x->hub) through_add(x->hub, x->scheduler, x);
    }
    x->enabled = 1;
}

void midiobject_free(t_midiobject *x) {
    // Output objects have no hub and stop here; clearing the field below makes a second call do
    // nothing.
    if (!x->hub) return;
    through_remove(x->hub, x->scheduler, x);
    through_release(x->hub);
    x->hub = nullptr;
}

// Called again before sending: a null answer leaves port null, so the next call asks once more.
void midiobject_hostport(t_midiobject *x) {
    if (!x->iface || x->port) return;
    if (x->input && object_attr_getlong(x->iface, S("plugcontext")) == PLUGCONTEXT_SYSTEM_PORTS) return;
    x->port = static_cast<sysmidi_port *>(object_method(x->iface, S(x->input ? "midiinport" : "midioutport")));
}

void midiobject_addmethods(class_record *c, bool input) {
    class_addmethod(c, reinterpret_cast<method>(&m_enable), "enable", atomtype_long, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_port), "port", atomtype_sym, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_anything), "anything", atomtype_gimme, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_dblclick), "dblclick", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_enumerate), "objectspecific_enumerate", atomtype_cant, 0);
    class_addmethod(c, reinterpret_cast<method>(&m_itemchosen), "objectspecific_itemchosen", atomtype_cant, 0);
    // Input and output classes share the handlers but listen under different names, so a class
    // hears of its own direction.
    class_addmethod(c, reinterpret_cast<method>(&m_portupdate), input ? "inportupdate" : "outportupdate", atomtype_cant,
                    0);
    class_addmethod(c, reinterpret_cast<method>(&m_portdeleted), input ? "inportdeleted" : "outportdeleted",
                    atomtype_cant, 0);
    if (void *attr = attribute_new("name", S("symbol"), 0, reinterpret_cast<method>(&name_get),
                                   reinterpret_cast<method>(&name_set))) {
        class_addattr(c, attr);
        symbol *n = S("name");
        class_attr_addattr_format(c, n, "label", S("symbol"), 0, "s", gensym_tr("Port Name"));
        class_attr_addattr_parse(c, n, "style", S("symbol"), 0, "text_onesymbol");
        class_attr_addattr_parse(c, n, "basic", S("long"), 0, "1");
        class_attr_addattr_parse(c, n, "category", S("symbol"), 0, "Behavior");
    }
}

}  // namespace kiv::midi
