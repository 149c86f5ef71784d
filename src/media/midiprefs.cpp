// The MIDI ports' settings in one text preference file per driver
// ("midi@<driver>.txt"), written at exit and read when the driver is
// installed; and the two port menus MIDI objects offer (the popup shown on a
// double-click and the items of the box's modify menu).
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "media/sysmidi.h"

namespace kiv::midi {

namespace {

// gensym interns its text, so two symbols made from the same characters are the same pointer. That
// is why names and selectors are compared with == below.
symbol *S(const char *s) { return gensym(s); }

constexpr long kMenuId = 19378;

std::string prefs_file(void *driver) {
    auto *d = static_cast<sysmidi_driver *>(driver);
    return std::string("midi@") + (d && d->name ? d->name->name : "") + ".txt";
}

// Writes the lines for one direction's ports. They go out raw with "#SM" as first atom, which is
// the receiver read_line looks up when the file is read back.
void add_port_lines(binbuf *b, void *driver, long input) {
    symbol *dir = S(input ? "innum" : "outnum");
    // The callback is a plain function pointer and can't capture, so what it needs travels through
    // the one void pointer.
    struct Walk {
        binbuf *b;
        void *driver;
        symbol *dir;
        long input;
    } w{b, driver, dir, input};
    sysmidi_iterate(
        +[](sysmidi_port *p, void *arg) {
            auto *w = static_cast<Walk *>(arg);
            // Ports of other drivers belong in those drivers' own files, and ports not marked
            // persistent leave no trace.
            if (p->driver != w->driver || !p->persistent) return;
            // A dynamic port has to be created before the lines that set it up by name, so this
            // line comes first.
            if (p->dynamic) textpreferences_addraw(w->b, "ssss", S("#SM"), S("createport"), w->dir, p->name);
            textpreferences_addraw(w->b, "ssssl", S("#SM"), S("portabbrev"), w->dir, p->name, long(p->abbrev));
            textpreferences_addraw(w->b, "ssssl", S("#SM"), S("portoffset"), w->dir, p->name, long(p->offset));
            // Here the direction is a number at the end, 0 for an input and 1 for an output, and
            // not the "innum" or "outnum" symbol. An enabled output P gives "#SM portenable P 1
            // 1".
            textpreferences_addraw(w->b, "sssll", S("#SM"), S("portenable"), p->name, long(p->enabled),
                                   w->input ? 0L : 1L);
            textpreferences_addraw(w->b, "sssll", S("#SM"), S("mappingenable"), p->name, long(p->mapping),
                                   w->input ? 0L : 1L);
        },
        &w, input);
}

bool is_midi_prefs_file(const char *filename) {
    if (!filename) return false;
    if (!std::strcmp(filename, "kivmidiprefs.txt")) return true;
    size_t n = std::strlen(filename);
    return n > 9 && !std::strncmp(filename, "midi@", 5) && !std::strcmp(filename + n - 4, ".txt");
}

// Lines of a MIDI preference file: the driver-select line for the global
// object, the layer's port lines and the driver's own declared lines. Any
// other line is left to the general reader, which refuses it.
bool read_line(const char *filename, long argc, atom *argv) {
    if (!is_midi_prefs_file(filename) || argc < 2 || argv[0].tag != atomtype_sym || argv[1].tag != atomtype_sym)
        return false;
    symbol *receiver = argv[0].value.s, *sel = argv[1].value.s;
    if (receiver == S("kiv")) {
        if (sel != S("midi") || argc < 3 || argv[2].tag != atomtype_sym || argv[2].value.s != S("driverselect"))
            return false;
        // The three leading atoms are "kiv midi driverselect", so the arguments start at argv + 3.
        // With no object bound to "#SM" the line is still counted as handled.
        if (void *x = S("#SM")->thing) typedmess(x, S("driverselect"), short(argc - 3), argv + 3);
        return true;
    }
    if (receiver == S("#SM")) {
        // Just these five selectors reach the layer from a file. They are the ones add_port_lines
        // writes, so a new kind of port line must be added in both places.
        static const char *const allowed[] = {"createport", "portabbrev", "portoffset", "portenable", "mappingenable"};
        for (const char *a : allowed)
            if (sel == S(a)) {
                if (void *x = S("#SM")->thing) typedmess(x, sel, short(argc - 2), argv + 2);
                return true;
            }
        return false;
    }
    if (receiver == S("#MD")) {
        // "#MD" stands for the driver whose file is being read; sysmidi_readprefs binds it for the
        // length of the read. The driver is asked first whether it takes the selector, and a
        // refused line returns false.
        void *d = S("#MD")->thing;
        if (!d || !driver_accepts(d, sel)) return false;
        typedmess(d, sel, short(argc - 2), argv + 2);
        return true;
    }
    return false;
}

}  // namespace

void midiprefs_init() { textpreferences_setlinereader(&read_line); }

}  // namespace kiv::midi

using namespace kiv::midi;

extern "C" {

// Writes the driver's file: the driver-select line, the inputs, the outputs, then whatever the
// driver adds itself. Returns -1 for a null driver or when no buffer opens, the path error if the
// folder can't be found, and otherwise the result of closing the file.
KIV_API long sysmidi_saveprefs(void *driver, void *sysmidi) {
    (void)sysmidi;
    if (!driver) return -1;
    short folder = 0;
    if (short err = preferences_path(nullptr, 1, &folder)) return err;
    binbuf *b = textpreferences_open();
    if (!b) return -1;
    // The line's third atom, the empty symbol, is written as nothing.
    textpreferences_add(b, "ss", S("midi"), S("driverselect"));
    add_port_lines(b, driver, 1);
    add_port_lines(b, driver, 0);
    // The driver gets the symbol "#MD" to start its lines with, so that read_line hands them back
    // to it on the next read.
    object_method(driver, S("saveprefs"), S("#MD"), b);
    return textpreferences_close(b, prefs_file(driver).c_str(), folder);
}

// The read sends its lines through read_line, which finds the driver through the "#MD" symbol. The
// binding is therefore set before the read and put back after it, so that nested or later users
// see the former value.
KIV_API void sysmidi_readprefs(void *driver) {
    if (!driver) return;
    symbol *md = S("#MD");
    void *saved = md->thing;
    md->thing = driver;
    auto *d = static_cast<sysmidi_driver *>(driver);
    // The older shared file name is tried just for the driver "midi_mme", and just when its own
    // file gave an error.
    if (textpreferences_read(prefs_file(driver).c_str(), 0, 0) != 0 && d->name && !std::strcmp(d->name->name, "midi_mme"))
        textpreferences_read("kivmidiprefs.txt", 0, 0);
    md->thing = saved;
}

// Builds the port items for a box's modify menu. On success the caller receives a new array and
// its length; on an early return neither output is touched. Bit 0 of flags leaves out the "All
// Devices by Channel" entry.
KIV_API void sysmidi_portmenuitems(long flags, sysmidi_port *current, long input, long *count, symbol ***items) {
    if (!count || !items || !layer()) return;
    long nports = sysmidi_portindex(nullptr, input);
    if (sysmidi_indextoname(0, input) == nullptr) return;
    bool single = flags & 1;
    // Up to three entries stand before the ports (separator, "All Devices by Channel", separator),
    // so nports + 4 leaves one zeroed slot at the end.
    auto **list = static_cast<symbol **>(sysmem_newptrclear(sizeof(symbol *) * uint64_t(nports + 4)));
    if (!list) return;
    long n = 0;
    list[n++] = S("-");
    if (!single) {
        symbol *all = gensym_tr("All Devices by Channel");
        // A leading "!" marks the current choice. With no current port, that is the entry for all
        // devices.
        list[n++] = current ? all : gensym((std::string("!") + all->name).c_str());
        list[n++] = S("-");
    }
    for (long i = 0; sysmidi_port *p = sysmidi_indextoport(i, input); i++) {
        std::string text = sysmidi_portdisplayname(p)->name;
        if (p == current) text = "!" + text;
        if (text.size() > 511) text.resize(511);
        list[n++] = gensym(text.c_str());
    }
    *items = list;
    *count = n;
}

// Shows the port popup and returns 1 when something was picked, 0 when not. On 1, *current holds
// the chosen port, or null for "All Devices by Channel"; on 0 it is unchanged.
KIV_API long sysmidi_portmenu(long flags, sysmidi_port **current, long input) {
    if (!layer() || !current || sysmidi_portindex(nullptr, input) <= 0) return 0;
    bool single = flags & 1;
    // One menu serves every call, so it is emptied before it is filled again.
    static sysmenu *menu = nullptr;
    if (!menu) menu = sysmenu_new(kMenuId, "");
    if (!menu) return 0;
    sysmenu_deleteallitems(menu);
    long position = 0;
    if (!single) {
        sysmenu_appendrawitem(menu, str_tr("All Devices by Channel"));
        sysmenu_cmdid_set(menu, ++position, 1);
        sysmenu_appendseparator(menu);
        // The separator takes a position too. The first port then sits at 3 and has command id 3,
        // or 1 in single mode, where nothing precedes it.
        ++position;
    }
    for (long i = 0; sysmidi_port *p = sysmidi_indextoport(i, input); i++) {
        sysmenu_appendrawitem(menu, sysmidi_portdisplayname(p)->name);
        ++position;
        sysmenu_cmdid_set(menu, position, position);
    }
    long index = *current ? sysmidi_portindex(*current, input) : -1;
    // Turns a port index into a menu position: port 2 is item 5 in the full menu and item 3 in
    // single mode. Without a current port item 1 is ticked.
    long marked = index >= 0 ? index + (single ? 1 : 3) : 1;
    sysmenu_checkitem(menu, marked, 1);
    const juce::Point<int> mouse = juce::Desktop::getMousePosition();
    long mx = mouse.x, my = mouse.y;
    long y = my;
    // Moves the popup up by 12 for each port before the current one, so that the ticked item opens
    // near the mouse. In the full menu port 2 gives my - 36; in single mode it gives my - 24.
    if (single)
        y = index >= 0 ? my - 12 * index : my + 12;
    else if (index >= 0)
        y = my - 12 * (index + 1);
    long id = sysmenu_cmdid_popup(menu, mx - 50, y, 0) & 0x7FFF;
    if (id == 0) return 0;
    if (!single && id == 1)
        *current = nullptr;
    else
        *current = sysmidi_indextoport(id - (single ? 1 : 3), input);
    return 1;
}

}  // extern "C"
