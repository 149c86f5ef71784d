// A process that edits a patcher and is then killed, for the crash-recovery
// tests: it opens the patcher file it is given in a window, moves box "a" to
// x 40, saves, moves it to 70 and 90 (one undo entry each), lets the main
// queue write the undo log and the recovery file, prints "ready" and waits to
// be killed. The recovery folder follows XDG_CONFIG_HOME as in the program.
//
//   views_program PATCHERFILE
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kernel/scheduler.h"
#include "runtime/startup.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "kiv/path.h"
#include "patcher/boxqueries.h"
#include "patcher/loading.h"
#include "patcher/model.h"

namespace {

// The box class the view tests' patcher files use.
struct vbox {
    jbox box;
    void *outlets[2];
};
class_record *g_vbox = nullptr;

void *vbox_new(symbol *, long argc, atom *argv) {
    auto *x = static_cast<vbox *>(object_alloc(g_vbox));
    if (!x) return nullptr;
    if (jbox_new(&x->box, JBOX_DRAWFIRSTIN, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    for (auto &o : x->outlets) o = outlet_append(x, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}
void vbox_free(vbox *x) { jbox_free(&x->box); }

// A bare X server (no window manager) has not interned the window-manager
// atoms the UI library looks up; intern them as a window manager would.
void prime_x_atoms() {
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    using OpenFn = void *(*)(const char *);
    using InternFn = unsigned long (*)(void *, const char *, int);
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<InternFn>(dlsym(lib, "XInternAtom"));
    static void *display = nullptr;  // kept open: the server keeps the atoms while a client lives
    if (open && intern && (display = open(nullptr)))
        for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                 "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
            intern(display, name, 0);
}

double g_now = 1e7;

void move(jpatcher *p, double x) {
    atom av[7];
    atom_setsym(&av[0], gensym("patching_rect"));
    atom_setlong(&av[1], 1);
    atom_setobj(&av[2], jpatcher_getboxbyid(p, gensym("a")));
    atom_setfloat(&av[3], x);
    atom_setfloat(&av[4], 10);
    atom_setfloat(&av[5], 50);
    atom_setfloat(&av[6], 20);
    typedmess(p->controller, gensym("setboxrect"), 7, av);
    // Each move is an entry of its own: the next begins long after.
    g_now += 1000;
    kiv::systimer_settime(g_now);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    kiv::kernel_start();
    prime_x_atoms();
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase * { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    patcher_classes_init();
    jwind_classinit();
    g_vbox = class_new("vbox", kiv::as_method(&vbox_new), kiv::as_method(&vbox_free), long(sizeof(vbox)), nullptr,
                       atomtype_gimme, 0);
    g_vbox->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_vbox, JBOX_INIT_COLOR);
    class_register(gensym("box"), g_vbox);
    kiv::systimer_settime(g_now);

    short path = 0;
    char leaf[512] = "";
    if (path_frompathname(argv[1], &path, leaf) != 0) return 3;
    auto *p = static_cast<jpatcher *>(fileload(leaf, path));
    if (!p) return 4;
    object_method(p, gensym("vis"));
    move(p, 40);
    if (jpatcher_saveto(p, nullptr, leaf, path) != KIV_ERR_NONE) return 5;
    move(p, 70);
    move(p, 90);
    // The log is written in one pass, the recovery file in the next.
    for (int i = 0; i < 3; i++) kiv::sched_runqueue();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
