// The MIDI port layer: the `sysmidi` object bound to "#SM", its port lists,
// the time-stamped packet ring that drivers fill from their own threads and
// the main scheduler drains, the port messages, and the hand-off to the
// scheduler's MIDI dispatch. Drivers are built into the program.
#include "media/sysmidi.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/loader.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/scheduler.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/filetypes.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/qelem.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "os/os.h"
#include "patcher/patcherqueries.h"

namespace kiv::midi {

namespace {

// Connects MIDI drivers with the scheduler and with the patchers. A driver registers its ports,
// then queues input with sysmidi_enqbigpacket, which writes a header and the bytes to the ring
// under RingLock and wakes the timer. The scheduler fetches packets with takepacket through the
// MidiSeams table that sysmidi_init fills. Messages to the object look a port up, change its
// record or pass the request to its driver, and many then notify the patchers. Shared state is
// reached through layer(), which is null before sysmidi_init and after sysmidi_free, so callers
// must check it.
constexpr int32_t kRingStart = 8192;
constexpr long kHeaderSize = 24;

std::atomic<t_sysmidi *> g_layer{nullptr};
// The next id that sysmidi_uniqueid hands out. It starts at 1, so a zeroed id matches no port
// numbered from here.
std::atomic<int32_t> g_nextid{1};
// The number of output ports whose mapping is on. Code that changes an output's mapping, or
// removes such a port, must adjust it too.
std::atomic<int32_t> g_mappedoutputs{0};
std::atomic<sysmidi_mapping_fn> g_mapping{nullptr};
class_record *g_class = nullptr;
SetupHooks g_setup;

symbol *S(const char *s) { return gensym(s); }

bool is_input(symbol *direction) { return direction == S("innum"); }

linklist *ports_of(t_sysmidi *x, long input) { return x ? (input ? x->inports : x->outports) : nullptr; }

// Copies the list into a vector, so a caller can loop over it while the list itself changes. The
// copy holds pointers, not records, so it does not keep a port alive. Ports marked deleted are
// still in it, and callers that must not see them check the mark themselves.
std::vector<sysmidi_port *> port_list(long input) {
    std::vector<sysmidi_port *> out;
    linklist *l = ports_of(layer(), input);
    if (!l) return out;
    long n = linklist_getsize(l);
    for (long i = 0; i < n; i++)
        if (auto *p = static_cast<sysmidi_port *>(linklist_getindex(l, i))) out.push_back(p);
    return out;
}

std::vector<void *> driver_list() {
    std::vector<void *> out;
    t_sysmidi *x = layer();
    if (!x || !x->drivers) return out;
    long n = linklist_getsize(x->drivers);
    for (long i = 0; i < n; i++)
        if (void *d = linklist_getindex(x->drivers, i)) out.push_back(d);
    return out;
}

bool has_drivers() {
    t_sysmidi *x = layer();
    return x && x->drivers && linklist_getsize(x->drivers) > 0;
}

sysmidi_driver *driver_of(sysmidi_port *p) { return p ? static_cast<sysmidi_driver *>(p->driver) : nullptr; }

// ---- the ring ---------------------------------------------------------------------------------------------

// The lock shared with the main scheduler's clock list.
struct RingLock {
    kiv::os::critsec *c = nullptr;
    RingLock() {
        scheduler *m = main_scheduler();
        if (m && m->clocklock) {
            c = m->clocklock;
            kiv::os::critsec_enter(c);
        } else {
            critical_enter(nullptr);
        }
    }
    ~RingLock() {
        if (c)
            kiv::os::critsec_exit(c);
        else
            critical_exit(nullptr);
    }
};

// Counts the queued bytes. A negative difference means that the writer has wrapped: with size
// 8192, read 8000 and write 100, the result is -7900 + 8192 = 292. Equal positions mean empty, so
// the ring may hold at most size - 1 bytes.
long fill_of(const t_sysmidi *x) {
    long f = long(x->write.load(std::memory_order_acquire)) - long(x->read.load(std::memory_order_acquire));
    return f < 0 ? f + x->size : f;
}

// Does not check for room: the caller holds RingLock and has made sure that n bytes fit. A run
// that crosses the end is split in two. With size 8192 and w at 8190, a 24-byte header puts 2
// bytes at the end and 22 at the start, and write becomes 22.
void ring_put(t_sysmidi *x, const void *src, long n) {
    long w = x->write.load(std::memory_order_relaxed);
    long first = std::min(n, long(x->size) - w);
    std::memcpy(x->ringdata + w, src, size_t(first));
    if (n > first) std::memcpy(x->ringdata, static_cast<const uint8_t *>(src) + first, size_t(n - first));
    // The position moves after the copy, so seam_input_pending, which takes no lock, does not see
    // bytes that are not yet in place.
    x->write.exchange(int32_t((w + n) % x->size), std::memory_order_acq_rel);
}

// The mirror of ring_put, with the same split at the end. The caller holds RingLock and asks for
// no more than fill_of reports, since nothing here stops the read position from passing the write
// position.
void ring_get(t_sysmidi *x, void *dst, long n) {
    long r = x->read.load(std::memory_order_relaxed);
    long first = std::min(n, long(x->size) - r);
    std::memcpy(dst, x->ringdata + r, size_t(first));
    if (n > first) std::memcpy(static_cast<uint8_t *>(dst) + first, x->ringdata, size_t(n - first));
    x->read.exchange(int32_t((r + n) % x->size), std::memory_order_acq_rel);
}

// Doubles the capacity until the free space holds need bytes; the queued
// bytes move in order to the start of the new block. False when out of memory.
bool ring_grow(t_sysmidi *x, long need) {
    long fill = fill_of(x);
    long capacity = x->size;
    // One byte stays free, because a completely full ring would have equal positions and look
    // empty. With 8192 bytes of which 8000 are queued, 191 are usable, so a need of 300 doubles
    // the ring to 16384.
    while (capacity - fill - 1 < need) {
        if (capacity > (1L << 30)) return false;
        capacity *= 2;
    }
    if (capacity == x->size) return true;
    auto *data = static_cast<uint8_t *>(sysmem_newptrclear(uint64_t(capacity)));
    // Nothing has been changed at this point, so a failed allocation leaves the old ring and its
    // packets intact.
    if (!data) return false;
    long r = x->read.load(std::memory_order_relaxed);
    long first = std::min(fill, long(x->size) - r);
    std::memcpy(data, x->ringdata + r, size_t(first));
    if (fill > first) std::memcpy(data + first, x->ringdata, size_t(fill - first));
    sysmem_freeptr(x->ringdata);
    x->ringdata = data;
    x->size = int32_t(capacity);
    // The queued bytes now start at offset 0, so both positions must be reset together with the
    // size. The caller holds RingLock, which keeps other threads from seeing the new block with
    // the old positions.
    x->read.exchange(0, std::memory_order_acq_rel);
    x->write.exchange(int32_t(fill), std::memory_order_acq_rel);
    return true;
}

// The header: the port's id (not its address, so that packets of a port
// deleted meanwhile are recognised and dropped), flags, count and time.
struct PacketHeader {
    int64_t port;
    uint8_t flags;
    uint8_t unused[3];
    int32_t count;
    double time;
};
// The header is copied to and from the ring as raw bytes of kHeaderSize, so the struct must have
// exactly that size.
static_assert(sizeof(PacketHeader) == kHeaderSize);

// Skips ports marked deleted as well as those already gone, so that no packet is handed on for a
// port that is being removed.
sysmidi_port *input_port_by_id(int32_t id) {
    for (sysmidi_port *p : port_list(1))
        if (p->id == id && !p->deleted) return p;
    return nullptr;
}

// Takes one packet out (the scheduler's poll pass); skips packets of ports
// that no longer exist. 0 when one was taken, -1 when none waits.
long takepacket(midi_packet *out) {
    t_sysmidi *x = layer();
    if (!x || !out) return -1;
    for (;;) {
        // Taken anew on each turn of the loop and released by every continue and return, so a long
        // run of dropped packets does not hold the drivers off throughout.
        RingLock lock;
        if (fill_of(x) == 0) return -1;
        PacketHeader h;
        ring_get(x, &h, kHeaderSize);
        if (h.count < 0) {
            if (g_kernel_debug.load()) post("MIDI packet header contains bad length %ld", long(h.count));
            // The rest of the ring cannot be framed any more.
            x->read.exchange(x->write.load(std::memory_order_acquire), std::memory_order_acq_rel);
            return -1;
        }
        // Flag 0x80 asks for the time of taking: the driver's time is replaced by the scheduler's
        // current one, or by 0 when there is no scheduler.
        if (h.flags & 0x80) {
            scheduler *s = scheduler_get();
            double now = 0;
            if (s) scheduler_gettime(s, &now);
            h.time = now;
        }
        // Limits the length to what is really queued, so the read position cannot run past the
        // write position.
        long count = std::min<long>(h.count, fill_of(x));
        uint8_t *bytes = out->inline_bytes;
        bool owned = false;
        // Up to 16 bytes go into the packet's own buffer. Longer data, such as a system exclusive
        // message, gets a heap block, and owned records that it has to be freed.
        if (count > 16) {
            bytes = static_cast<uint8_t *>(sysmem_newptr(uint64_t(count)));
            owned = bytes != nullptr;
        }
        if (!bytes) {  // out of memory: the packet is dropped
            // Steps over the data without copying it, so that the next turn begins at a header
            // again.
            x->read.exchange(int32_t((x->read.load() + count) % x->size), std::memory_order_acq_rel);
            continue;
        }
        ring_get(x, bytes, count);
        // The bytes were taken out before this lookup, so a packet without a port is dropped whole
        // and the ring stays framed.
        sysmidi_port *port = input_port_by_id(int32_t(h.port));
        if (!port) {
            if (owned) sysmem_freeptr(bytes);
            continue;
        }
        if (g_kernel_debug.load()) post("got data %ld bytes port %ld", long(count), long(port->id));
        // Tells the driver that one of its packets has left the ring. The call runs while RingLock
        // is still held.
        if (sysmidi_driver *d = driver_of(port); d && d->consumed_fn) d->consumed_fn(d, port);
        out->port = port;
        out->flags = h.flags;
        out->length = count;
        out->time = h.time;
        out->bytes = bytes;
        out->owned = owned;
        return 0;
    }
}

bool seam_has_input_ports() { return has_drivers(); }
// A quick test without the lock. Its answer can be out of date at once, which does no harm because
// takepacket tests again under the lock.
bool seam_input_pending() {
    t_sysmidi *x = layer();
    return x && x->read.load(std::memory_order_acquire) != x->write.load(std::memory_order_acquire);
}
midi_port_fields *seam_port_fields(void *port) {
    auto *p = static_cast<sysmidi_port *>(port);
    if (!p) return nullptr;
    // Copied at each request, so a changed offset takes effect the next time the fields are
    // fetched.
    p->parse.channeloffset = p->offset;
    return &p->parse;
}

// ---- notification ---------------------------------------------------------------------------------------

struct NotifyRecord {
    sysmidi_port *port;
    long input;
    symbol *selector;
    bool update;
};

// Called for each object that the patcher iteration reaches. Objects without a method for the
// selector are passed over. Update selectors carry the port and its direction, the others the port
// alone. It returns 0 in every case, also for objects it skips.
long notify_object(void *arg, void *obj) {
    auto *r = static_cast<NotifyRecord *>(arg);
    if (!obj || !object_is_valid(obj)) return 0;
    if (!zgetfn(obj, r->selector)) return 0;
    if (r->update)
        object_method(obj, r->selector, r->port, reinterpret_cast<void *>(intptr_t(r->input)));
    else
        object_method(obj, r->selector, r->port);
    return 0;
}

long notify_patcher(void *patcher, void *arg) {
    jpatcher_iterate(patcher, &notify_object, arg, 2, nullptr);
    return 0;
}

void update(sysmidi_port *p, long input) {
    sysmidi_notifypatchers(p, input, S(input ? "inportupdate" : "outportupdate"));
}

// ---- messages ------------------------------------------------------------------------------------------------

sysmidi_port *indexed(symbol *direction, long index) { return sysmidi_indextoport(index, is_input(direction) ? 1 : 0); }

// Gives a port its letter as a number, 1 for a. A letter already used in the same direction is
// refused silently, which includes the port's own present letter. 0 takes the letter away and may
// be shared by many ports.
void set_abbrev(sysmidi_port *p, long input, long letter) {
    if (!p) return;
    if (letter != 0)
        for (sysmidi_port *q : port_list(input))
            if (q->abbrev == letter) return;
    p->abbrev = int16_t(letter);
    update(p, input);
}

void set_offset(sysmidi_port *p, long input, long offset) {
    if (!p) return;
    p->offset = int16_t(offset);
    update(p, input);
}

void *m_notify(t_sysmidi *x, symbol *, symbol *msg, void *, void *) {
    if (msg == S("driverchanged")) object_notify(x, S("sysmidi_changed"), nullptr);
    return nullptr;
}

// Numbers the ports of each direction afresh in list order: the first gets abbreviation 1 and
// offset 0, the third abbreviation 3 and offset 32. The steps of 16 give each port its own block
// of 16 channels. Patchers are not notified one port at a time; the setup hook's refresh is called
// once at the end.
void *m_autosetup(t_sysmidi *) {
    for (long input = 1; input >= 0; input--) {
        long k = 0;
        for (sysmidi_port *p : port_list(input)) {
            p->abbrev = int16_t(k + 1);
            p->offset = int16_t(16 * k);
            k++;
        }
    }
    if (g_setup.refresh) g_setup.refresh();
    return nullptr;
}

void *m_revert(t_sysmidi *) {
    post("sysmidi: revert");
    return nullptr;
}

void *m_systemsetup(t_sysmidi *) {
    for (void *d : driver_list()) object_method(d, S("setupdialog"));
    return nullptr;
}

void *m_nothing(t_sysmidi *) { return nullptr; }

void open_window(void *) {
    if (g_setup.open) g_setup.open();
}
void *m_open(t_sysmidi *x) {
    defer_low(x, reinterpret_cast<method>(&open_window), nullptr, 0, nullptr);
    return nullptr;
}

void *m_abbrev(t_sysmidi *, symbol *dir, int64_t index, int64_t letter) {
    if (!has_drivers()) return nullptr;
    set_abbrev(indexed(dir, long(index)), is_input(dir), long(letter));
    return nullptr;
}
void *m_offset(t_sysmidi *, symbol *dir, int64_t index, int64_t offset) {
    if (!has_drivers()) return nullptr;
    set_offset(indexed(dir, long(index)), is_input(dir), long(offset));
    return nullptr;
}
void *m_portabbrev(t_sysmidi *, symbol *dir, symbol *name, int64_t letter) {
    if (!has_drivers()) return nullptr;
    set_abbrev(sysmidi_nametoport(name, is_input(dir)), is_input(dir), long(letter));
    return nullptr;
}
void *m_portoffset(t_sysmidi *, symbol *dir, symbol *name, int64_t offset) {
    if (!has_drivers()) return nullptr;
    set_offset(sysmidi_nametoport(name, is_input(dir)), is_input(dir), long(offset));
    return nullptr;
}

// The field already has its new value when the driver is told, so the old one is passed along for
// the driver to compare.
void enable_port(sysmidi_port *p, bool on) {
    long previous = p->enabled;
    p->enabled = on ? 1 : 0;
    if (p->driver) object_method(p->driver, S("portenable"), p, reinterpret_cast<void *>(intptr_t(previous)));
}

void *m_portenable(t_sysmidi *, symbol *name, int64_t on, int64_t output) {
    if (!has_drivers()) return nullptr;
    // The message names the output side, while the lookups take an input flag, so the value is
    // turned round: 0 selects an input port.
    long input = output ? 0 : 1;
    sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) return nullptr;
    enable_port(p, on != 0);
    update(p, input);
    return nullptr;
}

void *m_mappingenable(t_sysmidi *, symbol *name, int64_t on, int64_t output) {
    if (!has_drivers()) return nullptr;
    long input = output ? 0 : 1;
    sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) return nullptr;
    uint8_t flag = on ? 1 : 0;
    // Only a real change of an output counts, so switching mapping on twice adds 1, not 2. Inputs
    // are not counted.
    if (!input && flag != p->mapping) g_mappedoutputs.fetch_add(flag ? 1 : -1);
    p->mapping = flag;
    update(p, input);
    return nullptr;
}

void *m_enable(t_sysmidi *, int64_t index, int64_t on) {
    if (!has_drivers()) return nullptr;
    if (sysmidi_port *p = sysmidi_indextoport(long(index), 1)) enable_port(p, on != 0);
    return nullptr;
}
void *m_outenable(t_sysmidi *, int64_t index, int64_t on) {
    if (!has_drivers()) return nullptr;
    if (sysmidi_port *p = sysmidi_indextoport(long(index), 0)) enable_port(p, on != 0);
    return nullptr;
}

void *m_driverselect(t_sysmidi *, symbol *, long, atom *) { return nullptr; }

// Driver names match without regard to case, unlike port names, which are compared as symbols.
void *find_driver(symbol *name) {
    for (void *d : driver_list()) {
        symbol *n = static_cast<sysmidi_driver *>(d)->name;
        if (n && strcasecmp(n->name, name->name) == 0) return d;
    }
    return nullptr;
}

// After a true result the caller may read argv[0] as a symbol. Later arguments are not checked
// here.
bool check_args(symbol *s, long argc, atom *argv) {
    if (argc < 1 || !argv) {
        error("sysmidi: %s: missing arguments", s->name);
        return false;
    }
    if (argv[0].tag != atomtype_sym) {
        error("sysmidi: %s: bad arguments", s->name);
        return false;
    }
    return true;
}

// Serves both createinport and createoutport; the selector s decides the direction and is also the
// message sent on to the driver. The port is not made here: the driver gets all the arguments and
// is expected to register it. A name already used in that direction is refused first.
void *m_createport(t_sysmidi *, symbol *s, long argc, atom *argv) {
    if (!check_args(s, argc, argv)) return nullptr;
    long input = s == S("createinport") ? 1 : 0;
    symbol *name = argv[0].value.s;
    if (sysmidi_nametoport(name, input)) {
        error("sysmidi: %s: port %s already exists", s->name, name->name);
        return nullptr;
    }
    // The driver's name is optional. If the second argument is absent or is not a symbol, the
    // default driver is asked.
    symbol *dname = argc > 1 && argv[1].tag == atomtype_sym ? argv[1].value.s : S("midi_mme");
    void *d = find_driver(dname);
    if (!d) {
        error("sysmidi: %s: no driver %s", s->name, dname->name);
        return nullptr;
    }
    if (!zgetfn(d, s)) {
        error("sysmidi: %s: %s does not support dynamic port creation", s->name,
              static_cast<sysmidi_driver *>(d)->name->name);
        return nullptr;
    }
    typedmess(d, s, short(argc), argv);
    return nullptr;
}

void *m_deleteport(t_sysmidi *, symbol *s, long argc, atom *argv) {
    if (!check_args(s, argc, argv)) return nullptr;
    long input = s == S("deleteinport") ? 1 : 0;
    symbol *name = argv[0].value.s;
    sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, name->name);
        return nullptr;
    }
    if (!p->driver || !zgetfn(p->driver, s)) {
        error("sysmidi: %s: driver doesn't delete ports", s->name);
        return nullptr;
    }
    // The driver replies through this variable. It starts at 0, so a driver that leaves it alone
    // has refused, and the port stays.
    int16_t answer = 0;
    object_method(p->driver, s, p, reinterpret_cast<void *>(intptr_t(input)), &answer);
    if (answer) {
        // Marking comes first, since sysmidi_deletemarked removes whatever is marked in that
        // direction. It frees the record, so p must not be used after it.
        p->deleted = 1;
        sysmidi_deletemarked(input);
    } else {
        error("sysmidi: %s: port %s cannot be deleted", s->name, name->name);
    }
    return nullptr;
}

// "createport" lines of the preference file (ports that are persistent and
// dynamic): the port is made again by its driver, unless it exists.
void *m_createport_line(t_sysmidi *x, symbol *dir, symbol *name) {
    if (!dir || !name || name == S("")) return nullptr;
    long input = is_input(dir);
    if (sysmidi_nametoport(name, input)) return nullptr;
    // The driver asked is the one bound to #MD at the time of the call, not one named in the line.
    void *d = S("#MD")->thing;
    if (!d || !object_is_valid(d)) return nullptr;
    symbol *sel = S(input ? "createinport" : "createoutport");
    if (!zgetfn(d, sel)) return nullptr;
    atom a[2];
    atom_setsym(&a[0], name);
    atom_setsym(&a[1], static_cast<sysmidi_driver *>(d)->name);
    typedmess(d, sel, 2, a);
    (void)x;
    return nullptr;
}

struct Forward {
    symbol *s;
    long argc;
    atom argv[64];
};

// Reaches each driver that both accepts the selector and has a method for it; the others get
// nothing, and no error is posted.
void forward_now(void *, symbol *s, short argc, atom *argv) {
    for (void *d : driver_list())
        if (driver_accepts(d, s) && zgetfn(d, s)) typedmess(d, s, argc, argv);
}

// Sends the rest of the message to the drivers: the first argument becomes the selector and is
// removed from the list, so "driver foo 1 2" arrives as foo with 1 and 2. Ports are opened first
// if that has not happened yet. Away from the main thread the sending is deferred, so drivers may
// get it after this method has returned.
void *m_driver(t_sysmidi *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv) return nullptr;
    if (argv[0].tag != atomtype_sym) {
        error("sysmidi_driver: bad message");
        return nullptr;
    }
    sysmidi_openports();
    symbol *s = argv[0].value.s;
    if (systhread_ismainthread())
        forward_now(x, s, short(argc - 1), argv + 1);
    else
        defer(x, reinterpret_cast<method>(&forward_now), s, short(argc - 1), argv + 1);
    return nullptr;
}

// Answers with an infolist message of eight atoms, whose order receivers depend on: port name,
// driver name, id, abbreviation, offset, enabled, dynamic, mapping. An unknown port posts an
// error; a receiver symbol with no valid object bound to it is ignored quietly.
void portinfo(symbol *s, long input, symbol *name, symbol *receiver) {
    sysmidi_port *p = sysmidi_nametoport(name, input);
    if (!p) {
        error("sysmidi: %s: no port %s", s->name, name->name);
        return;
    }
    void *r = receiver ? receiver->thing : nullptr;
    if (!r || !object_is_valid(r)) return;
    atom a[8];
    sysmidi_driver *d = driver_of(p);
    atom_setsym(&a[0], p->name);
    atom_setsym(&a[1], d && d->name ? d->name : S(""));
    atom_setlong(&a[2], p->id);
    atom_setlong(&a[3], p->abbrev);
    atom_setlong(&a[4], p->offset);
    atom_setlong(&a[5], p->enabled);
    atom_setlong(&a[6], p->dynamic);
    atom_setlong(&a[7], p->mapping);
    typedmess(r, S("infolist"), 8, a);
}
void *m_inportinfo(t_sysmidi *, symbol *name, symbol *receiver) {
    portinfo(S("inportinfo"), 1, name, receiver);
    return nullptr;
}
void *m_outportinfo(t_sysmidi *, symbol *name, symbol *receiver) {
    portinfo(S("outportinfo"), 0, name, receiver);
    return nullptr;
}

void *m_getinports(t_sysmidi *x) { return x->inports; }
void *m_getoutports(t_sysmidi *x) { return x->outports; }

void *m_adddriver(t_sysmidi *x, symbol *, void *driver) {
    if (!driver) return nullptr;
    object_method(driver, S("setup"), x);
    // The driver joins the list before its preferences are read, because the port messages do
    // nothing while has_drivers() is false.
    linklist_append(x->drivers, driver);
    x->hadrivers = 1;
    sysmidi_readprefs(driver);
    return nullptr;
}

void sysmidi_freefn(t_sysmidi *x) {
    t_sysmidi *expected = x;
    // Cleared first, and only if it still points to this object. From here on layer() is null, so
    // calls that drivers make into this layer while being freed return early.
    g_layer.compare_exchange_strong(expected, nullptr);
    if (S("#SM")->thing == x) S("#SM")->thing = nullptr;
    if (x->drivers) {
        // Uses driver_list_of(x), because driver_list() goes through layer() and would now be
        // empty. Drivers are freed while the port records still exist.
        for (void *d : driver_list_of(x)) object_free(d);
    }
    for (linklist *l : {x->inports, x->outports}) {
        if (!l) continue;
        while (linklist_getsize(l) > 0) {
            void *p = linklist_getindex(l, 0);
            // The list does not own its records, so each one is taken out and freed by hand before
            // the list goes.
            linklist_chuckindex(l, 0);
            sysmem_freeptr(p);
        }
        object_free(l);
    }
    if (x->drivers) object_free(x->drivers);
    if (x->ringdata) sysmem_freeptr(x->ringdata);
    x->ringdata = nullptr;
}

template <typename F, typename... T>
void add(class_record *c, F fn, const char *sel, T... types) {
    // The argument types form a variable list that ends at the 0 added here, so callers must not
    // add their own.
    class_addmethod(c, reinterpret_cast<method>(fn), sel, int(types)..., 0);
}

// Builds and registers the class on the first call and returns the same record afterwards.
// Selectors that share a method, such as createinport and createoutport, are told apart inside it
// by the selector it receives.
class_record *sysmidi_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("sysmidi", nullptr, reinterpret_cast<method>(&sysmidi_freefn),
                                    long(sizeof(t_sysmidi)), nullptr, 0);
        add(c, &m_notify, "notify", atomtype_cant);
        add(c, &m_autosetup, "autosetup");
        add(c, &m_revert, "revert");
        add(c, &m_systemsetup, "systemsetup");
        add(c, &m_nothing, "pclose", atomtype_cant);
        add(c, &m_open, "open");
        add(c, &m_abbrev, "abbrev", atomtype_sym, atomtype_long, atomtype_long);
        add(c, &m_offset, "offset", atomtype_sym, atomtype_long, atomtype_long);
        add(c, &m_portabbrev, "portabbrev", atomtype_sym, atomtype_sym, atomtype_long);
        add(c, &m_portoffset, "portoffset", atomtype_sym, atomtype_sym, atomtype_long);
        add(c, &m_portenable, "portenable", atomtype_sym, atomtype_long, atomtype_deflong);
        add(c, &m_mappingenable, "mappingenable", atomtype_sym, atomtype_long, atomtype_deflong);
        add(c, &m_enable, "enable", atomtype_long, atomtype_long);
        add(c, &m_outenable, "outenable", atomtype_long, atomtype_long);
        add(c, &m_driverselect, "driverselect", atomtype_gimme);
        add(c, &m_createport, "createinport", atomtype_gimme);
        add(c, &m_createport, "createoutport", atomtype_gimme);
        add(c, &m_deleteport, "deleteinport", atomtype_gimme);
        add(c, &m_deleteport, "deleteoutport", atomtype_gimme);
        add(c, &m_createport_line, "createport", atomtype_sym, atomtype_sym);
        add(c, &m_driver, "driver", atomtype_gimme);
        add(c, &m_inportinfo, "inportinfo", atomtype_sym, atomtype_sym);
        add(c, &m_outportinfo, "outportinfo", atomtype_sym, atomtype_sym);
        add(c, &m_getinports, "getinports", atomtype_cant);
        add(c, &m_getoutports, "getoutports", atomtype_cant);
        add(c, &m_adddriver, "adddriver", atomtype_cant);
        class_register(S("nobox"), c);
        g_class = c;
    });
    return g_class;
}

// Makes the driver object of a class and installs it when it says it is
// usable; a class that makes no driver, or an unusable one, leaves nothing.
void install_driver(t_sysmidi *x, symbol *name) {
    // The layer is bound to #SM_DI only while the driver object is being made, so a driver's
    // constructor can find it there.
    S("#SM_DI")->thing = x;
    void *d = object_new_typed(S("nobox"), name, 0, nullptr);
    S("#SM_DI")->thing = nullptr;
    if (!d) return;
    // An object without this method is not taken for a driver. It is freed before anything is read
    // through the sysmidi_driver layout.
    if (!zgetfn(d, S("mididriverinfo"))) {
        object_free(d);
        return;
    }
    object_method(d, S("mididriverinfo"));
    // Read after the mididriverinfo message, so a driver can set the field while it handles that
    // message.
    if (!static_cast<sysmidi_driver *>(d)->usable) {
        object_free(d);
        return;
    }
    m_adddriver(x, name, d);
}

void load_builtin_drivers(t_sysmidi *x) {
    for (const std::string &name : builtin_drivers()) install_driver(x, S(name.c_str()));
}

// Gives the folder's id, or 0 if the parent is 0, the name is not found or it is not a folder.
// Because 0 goes in and comes out, calls can be nested, as mididrivers_folder does for
// support/mididrivers.
short subfolder(short path, const char *name) {
    short id = 0;
    if (!path || path_getpath(path, name, &id) != 0 || !path_isfolder(path, name, 0)) return 0;
    return id;
}

bool inside_packages(short folder) {
    for (short root : packages_roots())
        if (path_isinside(folder, root)) return true;
    return false;
}

constexpr uint32_t kLibraryType = (uint32_t('k') << 24) | (uint32_t('v') << 16) | (uint32_t('6') << 8) | uint32_t('4');

// Loads every driver library of the folder (its plug-in library files, in
// the folder's order): the library is entered, then its driver is made by
// the file's name less its suffix.
void load_folder_drivers(t_sysmidi *x, short folder) {
    void *it = path_openfolder(folder);
    if (!it) return;
    uint32_t type = 0;
    char leaf[PATH_NAME_MAX];
    while (path_foldernextfile(it, &type, leaf, 1)) {
        if (type != kLibraryType) continue;
        char base[PATH_NAME_MAX];
        std::snprintf(base, sizeof base, "%s", leaf);
        fileformat_stripsuffix(base, &kLibraryType, 1);
        symbol *name = S(base);
        // A class that is already loaded is not loaded again, but a driver object is still made
        // from it. A library that fails to load is skipped, and the loop goes on with the next
        // file.
        if (!class_getifloaded(S("nobox"), name)) {
            char abs[PATH_NAME_MAX] = "";
            if (path_toabsolutesystempath(folder, leaf, abs) != 0 || loader_loadexternal(abs, name) != 0) continue;
        }
        install_driver(x, name);
    }
    path_closefolder(it);
}

}  // namespace

// The first match wins: the resources folder, the application folder, support inside the resources
// folder, then the search path. If the folder found on the search path lies inside a package, the
// result is 0 and no further entry is tried.
short mididrivers_folder() {
    PathSeams &seams = path_seams();
    const short res = seams.resources_folder ? seams.resources_folder() : 0;
    const short app = seams.app_folder ? seams.app_folder() : 0;
    if (short id = subfolder(res, "mididrivers")) return id;
    if (short id = subfolder(app, "mididrivers")) return id;
    if (short id = subfolder(subfolder(res, "support"), "mididrivers")) return id;
    short found = 0;
    if (pathlist_finditem(*pathlist_search(), "mididrivers", &found) == 0)
        if (short id = subfolder(found, "mididrivers"); id && !inside_packages(id)) return id;
    return 0;
}

// ---- start-up and shutdown -----------------------------------------------------------------------------------

std::vector<std::string> &builtin_drivers() {
    static std::vector<std::string> names{"midi_mme"};
    return names;
}

SetupHooks &setup_hooks() { return g_setup; }

t_sysmidi *layer() { return g_layer.load(std::memory_order_acquire); }

// Asks the driver whether it wants a selector. A driver without a driver_accepts method counts as
// refusing everything.
bool driver_accepts(void *driver, symbol *selector) {
    if (!driver || !selector || !zgetfn(driver, S("driver_accepts"))) return false;
    return object_method(driver, S("driver_accepts"), selector) != nullptr;
}

void sysmidi_init() {
    // A second call does nothing while the layer exists. After sysmidi_free it builds a new one.
    if (layer()) return;
    for (const char *s : {"#SM", "#MD", "#SM_DI", "mididriverinfo", "innum", "createinport"}) (void)S(s);
    class_record *c = sysmidi_class();
    auto *x = static_cast<t_sysmidi *>(object_alloc(c));
    if (!x) return;
    x->size = kRingStart;
    // The atomics are constructed in place, because object_alloc hands out memory without running
    // C++ constructors.
    new (&x->read) std::atomic<int32_t>(0);
    new (&x->write) std::atomic<int32_t>(0);
    x->ringdata = static_cast<uint8_t *>(sysmem_newptrclear(kRingStart));
    x->inchannels = x->outchannels = 16;
    x->drivers = linklist_new();
    x->inports = linklist_new();
    x->outports = linklist_new();
    // Not owned, because sysmidi_freefn frees drivers and ports itself; owning lists would free
    // them a second time.
    linklist_flags(x->drivers, ownflag_notowned);
    linklist_flags(x->inports, ownflag_notowned);
    linklist_flags(x->outports, ownflag_notowned);
    x->portsopened = 0;
    object_register_unique(S("nobox"), S("sysmidi"), x);
    // Freed with the kernel's other objects at exit (after the shutdown wrote the files).
    static std::once_flag exit_task;
    std::call_once(exit_task, [] {
        quittask_install(reinterpret_cast<method>(+[](void *) { sysmidi_free(); }), nullptr);
    });
    S("#SM")->thing = x;
    // Published before any driver is loaded, because sysmidi_createport and has_drivers() reach
    // the lists through layer() and would otherwise find nothing.
    g_layer.store(x, std::memory_order_release);

    MidiSeams &m = midi_seams();
    m.has_input_ports = &seam_has_input_ports;
    m.input_pending = &seam_input_pending;
    m.takepacket = &takepacket;
    m.port_fields = &seam_port_fields;
    m.shutdown = &sysmidi_shutdown;
    midiin_init();

    // Drivers are native code: they load from the program's own folders or a
    // folder the user put on the search path, never from a package's.
    if (short folder = mididrivers_folder()) load_folder_drivers(x, folder);
    // Without any, the program's own default driver.
    if (!has_drivers()) load_builtin_drivers(x);
    // The layer stays in place without drivers, with the 16 channels set above for each direction.
    if (!has_drivers()) {
        error("No midi driver folder or default driver");
        return;
    }
    // Now that the drivers have registered their ports, each counts for 16 channels: three inputs
    // give 48.
    x->inchannels = int16_t(16 * linklist_getsize(x->inports));
    x->outchannels = int16_t(16 * linklist_getsize(x->outports));
}

// Saves the preferences of every driver before stopping the first one, so that saving does not
// depend on what a stopped driver still knows. The layer and its ports remain until sysmidi_free.
void sysmidi_shutdown() {
    t_sysmidi *x = layer();
    if (!x) return;
    for (void *d : driver_list()) sysmidi_saveprefs(d, x);
    for (void *d : driver_list()) object_method(d, S("stop"));
}

void sysmidi_free() {
    if (t_sysmidi *x = layer()) {
        // Under the global critical section: no scheduler pass dispatches meanwhile.
        critical_enter(nullptr);
        // Runs sysmidi_freefn, which clears g_layer itself; the store below covers the remaining
        // cases.
        object_free(x);
        critical_exit(nullptr);
    }
    g_layer.store(nullptr, std::memory_order_release);
    g_mappedoutputs.store(0);
}

std::vector<void *> driver_list_of(t_sysmidi *x) {
    std::vector<void *> out;
    if (!x || !x->drivers) return out;
    long n = linklist_getsize(x->drivers);
    for (long i = 0; i < n; i++)
        if (void *d = linklist_getindex(x->drivers, i)) out.push_back(d);
    return out;
}

// Takes the lock, since ring_grow changes both positions and the size and a reading in the middle
// of that would be wrong.
long ring_fill() {
    t_sysmidi *x = layer();
    if (!x) return 0;
    RingLock lock;
    return fill_of(x);
}

long ring_capacity() {
    t_sysmidi *x = layer();
    return x ? x->size : 0;
}

}  // namespace kiv::midi

using namespace kiv::midi;

// ---- exported ------------------------------------------------------------------------------------------------

extern "C" {

KIV_API void *sysmidi_getinstance(void) { return layer(); }

// Ids count upwards, so a later port does not get the id of a deleted one. takepacket relies on
// this to drop packets whose port is gone.
KIV_API int32_t sysmidi_uniqueid(void) { return g_nextid.fetch_add(1); }

// Registers a port for a driver and returns its record, or null without a layer or memory. The id
// should come from sysmidi_uniqueid. The record starts zeroed, so it has no abbreviation, offset 0
// and no driver data. Neither a duplicate name nor a duplicate id is checked here, and patchers
// are not told.
KIV_API sysmidi_port *sysmidi_createport(int32_t id, int32_t refnum, symbol *name, void *driver, long input,
                                         long flags) {
    t_sysmidi *x = layer();
    if (!x) return nullptr;
    auto *p = static_cast<sysmidi_port *>(sysmem_newptrclear(sizeof(sysmidi_port)));
    if (!p) return nullptr;
    p->name = name ? name : gensym("");
    p->driver = driver;
    p->refnum = refnum;
    p->id = id;
    p->enabled = (flags & SYSMIDI_ENABLED) ? 1 : 0;
    p->dynamic = (flags & SYSMIDI_DYNAMIC) ? 1 : 0;
    p->persistent = (flags & SYSMIDI_PERSISTENT) ? 1 : 0;
    // Outputs start with mapping off, which is why g_mappedoutputs needs no change here.
    p->mapping = input ? 1 : 0;
    linklist_append(input ? x->inports : x->outports, p);
    return p;
}

// Compares symbol pointers, which works because gensym returns the same symbol for the same text.
// If names repeat, the first port in the list is found.
KIV_API sysmidi_port *sysmidi_nametoport(symbol *name, long input) {
    for (sysmidi_port *p : port_list(input))
        if (p->name == name) return p;
    return nullptr;
}

KIV_API sysmidi_port *sysmidi_idtoport(int32_t id, long input) {
    for (sysmidi_port *p : port_list(input))
        if (p->id == id) return p;
    return nullptr;
}

KIV_API sysmidi_port *sysmidi_data1toport(void *data, long input) {
    for (sysmidi_port *p : port_list(input))
        if (p->driverdata == data) return p;
    return nullptr;
}

// Null for a negative index or one past the end.
KIV_API symbol *sysmidi_indextoname(long index, long input) {
    std::vector<sysmidi_port *> l = port_list(input);
    return index >= 0 && size_t(index) < l.size() ? l[size_t(index)]->name : nullptr;
}

// Answers 1 while there is no layer, and the real count, possibly 0, once there is one.
KIV_API int32_t sysmidi_numinports(void) { return layer() ? int32_t(port_list(1).size()) : 1; }
KIV_API int32_t sysmidi_numoutports(void) { return layer() ? int32_t(port_list(0).size()) : 1; }

// Walks a copy of the list, so fn may add or remove ports. It must not free a port that is still
// to be visited.
KIV_API void sysmidi_iterate(void (*fn)(sysmidi_port *, void *), void *arg, long input) {
    if (!fn) return;
    for (sysmidi_port *p : port_list(input)) fn(p, arg);
}

// Removes the marked ports one at a time and searches again after each, because the notification
// runs other objects' code that may change the list.
KIV_API void sysmidi_deletemarked(long input) {
    t_sysmidi *x = layer();
    if (!x) return;
    linklist *l = ports_of(x, input);
    for (;;) {
        sysmidi_port *marked = nullptr;
        for (sysmidi_port *p : port_list(input))
            if (p->deleted) {
                marked = p;
                break;
            }
        if (!marked) return;
        // Out of the list before the patchers hear of it, so lookups no longer find the port,
        // while its record is still valid for the objects being notified.
        linklist_chuckobject(l, marked);
        sysmidi_notifypatchers(marked, input, gensym(input ? "inportdeleted" : "outportdeleted"));
        if (!input && marked->mapping) g_mappedoutputs.fetch_sub(1);
        // Under the global critical section, which a scheduler pass holds
        // while it dispatches, so no pass still uses the record.
        critical_enter(nullptr);
        sysmem_freeptr(marked);
        critical_exit(nullptr);
    }
}

// Called by drivers from their own threads with a live port. Input for a disabled port is dropped
// without a message, as is a packet the ring cannot grow to hold. A nonzero stamp means that the
// packet takes the time when it is fetched instead of the time given.
KIV_API void sysmidi_enqbigpacket(sysmidi_port *port, const uint8_t *bytes, double time, long count, long stamp) {
    t_sysmidi *x = layer();
    if (!x || !port || !port->enabled || count < 0 || (count > 0 && !bytes)) return;
    // Leaves room for the header, so that the sum of count and kHeaderSize still fits in 32 bits.
    if (count > INT32_MAX - 64) return;
    PacketHeader h{};
    h.port = port->id;
    h.flags = stamp ? 0x80 : 0;
    h.count = int32_t(count);
    h.time = time;
    {
        RingLock lock;
        long need = count + kHeaderSize;
        // Room for header and data is secured together before anything is written, so half a
        // packet cannot be left behind. A 3-byte message needs 27 bytes.
        if (x->size - fill_of(x) - 1 < need && !ring_grow(x, need)) return;
        ring_put(x, &h, kHeaderSize);
        if (count > 0) ring_put(x, bytes, count);
    }
    // The timer sleeps between clocks: a tick now hands the packet on.
    kiv::systimer_wake_now();
}

// Counts only ports not marked deleted: with A, a marked B and C, index 1 gives C. A negative
// index finds nothing.
KIV_API sysmidi_port *sysmidi_indextoport(long index, long input) {
    long k = 0;
    for (sysmidi_port *p : port_list(input)) {
        if (p->deleted) continue;
        if (k++ == index) return p;
    }
    return nullptr;
}

// The inverse of sysmidi_indextoport, with the same counting. A null port asks for the number of
// live ports instead; a port that is marked or not in the list gives -1.
KIV_API long sysmidi_portindex(sysmidi_port *port, long input) {
    long k = 0;
    for (sysmidi_port *p : port_list(input)) {
        if (p->deleted) continue;
        if (port && p == port) return k;
        k++;
    }
    return port ? -1 : k;
}

// Asking for 0 finds the first port without a letter, so callers that mean a real letter must rule
// 0 out themselves.
KIV_API sysmidi_port *sysmidi_abbrevtoport(long abbrev, long input) {
    for (sysmidi_port *p : port_list(input))
        if (p->abbrev == abbrev) return p;
    return nullptr;
}

KIV_API sysmidi_port *sysmidi_offsettoport(long offset, long input) {
    for (sysmidi_port *p : port_list(input))
        if (p->offset == offset) return p;
    return nullptr;
}

// An unknown id gives 0, which cannot be told apart from a port whose offset is 0.
KIV_API long sysmidi_idtooffset(int32_t id, long input) {
    sysmidi_port *p = sysmidi_idtoport(id, input);
    return p ? p->offset : 0;
}

// Turns what a user typed into a port id. A full name is tried first, then a single character as
// an abbreviation: "b" is 98 - 96 = 2. If neither fits, the first port in the list is used with
// found left at 0 and abbrev untouched. -1 means that there are no ports at all.
KIV_API int32_t sysmidi_resolveport(symbol *s, long input, long *abbrev, long *found) {
    if (found) *found = 0;
    if (s) {
        if (sysmidi_port *p = sysmidi_nametoport(s, input)) {
            if (abbrev) *abbrev = p->abbrev;
            if (found) *found = 1;
            return p->id;
        }
        if (s->name[0] && !s->name[1]) {
            long letter = long(static_cast<unsigned char>(s->name[0])) - 96;
            if (sysmidi_port *p = sysmidi_abbrevtoport(letter, input); p && letter != 0) {
                if (abbrev) *abbrev = letter;
                if (found) *found = 1;
                return p->id;
            }
        }
    }
    std::vector<sysmidi_port *> l = port_list(input);
    return l.empty() ? -1 : l.front()->id;
}

// A disabled port gets a new symbol with a suffix, so this result must not be used to look the
// port up by name. Text beyond 511 characters is cut off.
KIV_API symbol *sysmidi_portdisplayname(sysmidi_port *port) {
    if (!port) return nullptr;
    if (port->enabled) return port->name;
    char text[512];
    std::snprintf(text, sizeof text, "%s (disabled)", port->name->name);
    return gensym(text);
}

KIV_API void sysmidi_openports(void) {
    t_sysmidi *x = layer();
    if (!x || x->portsopened) return;
    // Set before the drivers are called, so a driver that comes back here while opening does not
    // start a second round.
    x->portsopened = 1;
    for (void *d : driver_list()) object_method(d, gensym("openports"));
}

// Passes the output straight to the driver's function; a port whose driver has none swallows it.
KIV_API void sysmidi_portwrite(sysmidi_port *port, long kind, long b0, long b1, long b2) {
    if (!layer() || !port) return;
    sysmidi_driver *d = driver_of(port);
    if (d && d->output_fn) d->output_fn(d, port, kind, b0, b1, b2);
}

KIV_API void sysmidi_notifypatchers(sysmidi_port *port, long input, symbol *selector) {
    if (!selector) return;
    // The record lives on the stack, so the patcher walk has to finish before this function
    // returns.
    NotifyRecord r{port, input, selector,
                   selector == gensym("inportupdate") || selector == gensym("outportupdate")};
    patcher_eachdo(&notify_patcher, &r);
}

KIV_API int32_t sysmidi_mappedoutputs(void) { return g_mappedoutputs.load(); }

KIV_API void sysmidi_setmappinghandler(sysmidi_mapping_fn fn) { g_mapping.store(fn); }

}  // extern "C"

namespace kiv::midi {
sysmidi_mapping_fn mapping_handler() { return g_mapping.load(); }
}  // namespace kiv::midi
