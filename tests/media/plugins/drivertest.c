/* A MIDI driver library for the port layer's tests. Its driver says it is
   usable, calls itself "drivertest" and, when installed, makes the input port
   "Driver In" and the output port "Driver Out"; what it is asked to send it
   keeps as the last output. */
#include "kiv/kiv.h"
#include "kiv/sysmidi.h"

typedef struct drivertest {
    sysmidi_driver d;
} drivertest;

static class_record *drivertest_class;

long drivertest_lastoutput;

static void drivertest_output(void *driver, sysmidi_port *port, long kind, long b0, long b1, long b2) {
    (void)driver;
    (void)port;
    drivertest_lastoutput = (kind << 24) | (b0 << 16) | (b1 << 8) | b2;
}

static void *drivertest_new(void) {
    drivertest *x = (drivertest *)object_alloc(drivertest_class);
    if (!x) return 0;
    x->d.name = gensym("drivertest");
    x->d.usable = 0;
    x->d.output_fn = drivertest_output;
    x->d.consumed_fn = 0;
    return x;
}

static void *drivertest_info(drivertest *x) {
    x->d.usable = 1;
    return 0;
}

static void *drivertest_setup(drivertest *x, void *layer) {
    (void)layer;
    sysmidi_createport(sysmidi_uniqueid(), 1, gensym("Driver In"), x, 1, SYSMIDI_ENABLED);
    sysmidi_createport(sysmidi_uniqueid(), 2, gensym("Driver Out"), x, 0, SYSMIDI_ENABLED);
    return 0;
}

static void *drivertest_nothing(drivertest *x) {
    (void)x;
    return 0;
}

void ext_main(void *module) {
    class_record *c;
    (void)module;
    c = class_new("drivertest", (method)drivertest_new, 0, (long)sizeof(drivertest), 0, 0);
    class_addmethod(c, (method)drivertest_info, "mididriverinfo", atomtype_cant, 0);
    class_addmethod(c, (method)drivertest_setup, "setup", atomtype_cant, 0);
    class_addmethod(c, (method)drivertest_nothing, "portenable", atomtype_cant, 0);
    class_addmethod(c, (method)drivertest_nothing, "openports", atomtype_cant, 0);
    class_addmethod(c, (method)drivertest_nothing, "stop", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    drivertest_class = c;
}
