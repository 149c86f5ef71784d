// Start-up of the MIDI part of the runtime: the built-in driver classes, the
// preference-line reader, the port layer, the MIDI object classes, and the
// port listing the global object's `midilist` and `midiout`'s `info` post.
#include "media/midisetup.h"
#include "kiv/linklist.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "media/midiobject.h"
#include "media/sysmidi.h"

namespace kiv::midi {

void midimme_initclass();
void midiprefs_init();
void midiparse_classes_init();

void sysmidi_startup() {
    midimme_initclass();
    midiprefs_init();
    sysmidi_init();
    midisetup_install();
}

void midi_objects_init() {
    midiin_classes_init();
    midiout_classes_init();
    midiparse_classes_init();
}

namespace {
void post_ports(long input) {
    long k = 0;
    sysmidi_iterate(
        +[](sysmidi_port *p, void *arg) {
            long &k = *static_cast<long *>(arg);
            auto *d = static_cast<sysmidi_driver *>(p->driver);
            char letter = p->abbrev >= 1 && p->abbrev <= 26 ? char('a' + p->abbrev - 1) : '-';
            post(" %ld -- %s (%s) %c %ld %ld %ld", ++k, p->name->name, d && d->name ? d->name->name : "", letter,
                 long(p->refnum), long(p->id), long(p->offset));
        },
        &k, input);
}
}  // namespace

void post_port_list() {
    t_sysmidi *l = layer();
    if (!l || !l->drivers || linklist_getsize(l->drivers) < 1) return;
    post("input ports");
    post_ports(1);
    post("output ports");
    post_ports(0);
}

}  // namespace kiv::midi
