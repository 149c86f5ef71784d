// The parameters window of a hub with 5,000 records: opening it to its first
// paint (the window made with its toolbar, its 5,000 rows added, the table
// laid out and the window painted into an image, then closed) against a data view filled with
// the same rows and columns by a minimal client that answers the same cells
// (texts, values and kinds of cell) from tables, shown in a window of its own
// on the same display, as large as the window's table, and painted the same
// way (aim: the window within 1.5 times it). Then "param_valuechanged" told
// to the open window's table for all 5,000 records in one pass (it redraws
// the two value columns) against redrawing those two cells of every row
// directly (jdataview_redrawcell), each followed by the queued repaints it
// caused and one paint of the table (aim: within 1.2 times it). Needs a display.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dataview/client.h"
#include "dataview/dataview.h"
#include "dataview/viewcomponent.h"
#include "kernel/class_internal.h"
#include "kernel/qelem.h"
#include "kiv/atom.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dataview.h"
#include "kiv/dictionary.h"
#include "files/search_internal.h"
#include "jucepatch/xprops.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/paramobject.h"
#include "parameters/paramwindow.h"
#include "patcher/model.h"
#include "views/canvas/patchercomponent.h"
#include "views/patcherview.h"
#include "paramdial.h"

// Round trips to the X server: every Xlib call that waits for a reply (a
// query, XSync) goes through _XReply, which libX11 calls through its own
// symbol table, so this definition (the program's symbols are exported) sees
// each and hands it to Xlib's.
namespace {
std::atomic<unsigned long> g_round_trips{0};
}
extern "C" __attribute__((visibility("default"))) int _XReply(void *display, void *reply, int extra, int discard) {
    using reply_fn = int (*)(void *, void *, int, int);
    static const auto xlib = reinterpret_cast<reply_fn>(dlsym(RTLD_NEXT, "_XReply"));
    g_round_trips.fetch_add(1, std::memory_order_relaxed);
    return xlib != nullptr ? xlib(display, reply, extra, discard) : 0;
}

namespace {

using kiv::bench::Dial;
using kiv::bench::dial_free;
using kiv::bench::dial_get;
using kiv::bench::dial_set;

using kiv::DataViewComponent;
using kiv::params::param_hub;
using kiv::params::param_object;

constexpr long kRecords = 5000;

symbol *S(const char *s) { return gensym(s); }

class_record *g_dial = nullptr;

void *dial_new(symbol *, long argc, atom *argv) {
    dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Dial *>(object_alloc(g_dial));
    if (!x) return nullptr;
    if (jbox_new(&x->box, 0, argc, argv) != KIV_ERR_NONE) {
        freeobject(x);
        return nullptr;
    }
    x->box.object = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void flush() {
    while (kiv::sched_queuecount() > 0) kiv::sched_runqueue();
}

DataViewComponent *find_table(juce::Component &c) {
    if (auto *t = dynamic_cast<DataViewComponent *>(&c)) return t;
    for (auto *child : c.getChildren())
        if (auto *t = find_table(*child)) return t;
    return nullptr;
}

// A bare X server has not interned the window-manager atoms the UI library
// only looks up; intern them as a window manager would (the connection stays open).
void prime_x_atoms() {
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto intern = reinterpret_cast<unsigned long (*)(void *, const char *, int)>(dlsym(lib, "XInternAtom"));
    static void *display = nullptr;
    if (open && intern && !display && (display = open(nullptr)))
        for (const char *name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                 "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_PID",
                                 "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                 "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE",
                                 "_NET_WM_ACTION_CLOSE"})
            intern(display, name, 0);
}

// The program's own interface (toolbars, their icons, the theme's colours)
// from the resources folder beside the benchmark, so the window shows its
// toolbar and colours as it does in the program.
bool load_interface() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    std::string resources(exe);
    resources = resources.substr(0, resources.rfind('/')) + "/resources";
    atom where;
    atom_setsym(&where, gensym(resources.c_str()));
    kiv::path_message_setsearchpath(1, &where, true);
    short folder = 0;
    char leaf[512];
    if (path_frompathname((resources + "/interfaces/kivinterface.json").c_str(), &folder, leaf) != 0) return false;
    return jmenu_interface_fromfile(leaf, folder) == 0;
}

// The patcher of 5,000 parameter dials and its hub, made once. The window's
// layout file goes to a folder of the benchmark's own, removed at exit.
struct Records {
    jpatcher *patcher = nullptr;
    param_hub *hub = nullptr;
    std::vector<param_object *> list;
    bool interface_loaded = false;
    std::string folder;  // the benchmark's own preferences folder, removed at exit

    ~Records() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    Records() {
        prime_x_atoms();
        static auto *gui = new juce::ScopedJuceInitialiser_GUI;
        (void)gui;
        // As the program does at start: the windows' state properties are read
        // from the server once and then as their changes are told.
        kiv::xprops_install();
        char made[] = "/tmp/kivbench-paramwindow-XXXXXX";
        if (::mkdtemp(made)) {
            folder = made;
            ::setenv("XDG_CONFIG_HOME", made, 1);
        }
        interface_loaded = load_interface();
        kiv::params::parameters_install();
        param_object_initclass();
        patcher_classes_init();
        jwind_classinit();
        kiv::params::param_hub_window_reset();
        g_dial = class_new("pwbenchdial", reinterpret_cast<method>(&dial_new), reinterpret_cast<method>(&dial_free),
                           long(sizeof(Dial)), nullptr, atomtype_gimme, 0);
        g_dial->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(g_dial, 0);
        class_addmethod(g_dial, reinterpret_cast<method>(&dial_get), "getvalueof", atomtype_cant, 0);
        class_addmethod(g_dial, reinterpret_cast<method>(&dial_set), "setvalueof", atomtype_cant, 0);
        class_register(gensym("box"), g_dial);
        std::string text = R"({"patcher":{"rect":[0,0,800,600],"boxes":[)";
        for (long i = 0; i < kRecords; ++i) {
            if (i) text += ",";
            text += R"({"box":{"id":"d)" + std::to_string(i) + R"(","kivclass":"pwbenchdial","patching_rect":[)" +
                    std::to_string(10 + (i % 50) * 30) + "," + std::to_string(10 + (i / 50) * 30) +
                    R"(,20,20],"parameter_enable":1,"saved_attribute_attributes":{"valueof":{"parameter_longname":"P)" +
                    std::to_string(i) + R"(","parameter_type":0,"parameter_mmin":0,"parameter_mmax":127}}}})";
        }
        text += "]}}";
        patcher = static_cast<jpatcher *>(
            jpatcher_load_frombuffer(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr));
        hub = kiv::params::param_hub_getforpatcher(patcher, true);
        if (hub) {
            kiv::params::param_hub_ensure_tables(hub);
            list = kiv::params::param_hub_list(hub);
        }
    }
};

Records &records() {
    static Records r;
    return r;
}

bool have_display(benchmark::State &state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("needs a display (xvfb-run -a)");
    return false;
}

// ---- the window ----

struct Window {
    void *window = nullptr;
    juce::Component *top = nullptr;
    DataViewComponent *table = nullptr;
    jdataview *dv = nullptr;

    __attribute__((noinline)) explicit Window(param_hub *hub) {
        object_method(hub, S("show_window"));
        window = kiv::params::param_hub_window_of(hub);
        if (!window) return;
        auto *view = static_cast<t_patcherview *>(object_method(window, S("getpatcherview")));
        top = view && view->canvas ? view->canvas->getTopLevelComponent() : nullptr;
        void *box = nullptr;
        object_method(window, S("getviewer"), &box);
        dv = kiv::params::param_hub_windata_dataview(box);
        flush();
        table = top ? find_table(*top) : nullptr;
        if (table) table->getTable()->updateContent();
    }
    void close() {
        // Closing the window frees its patcher: the window object goes with it.
        auto *view = window ? static_cast<t_patcherview *>(object_method(window, S("getpatcherview"))) : nullptr;
        if (view && view->patcher) object_free(view->patcher);
        DataViewComponent::deleteDisposed();
        flush();
    }
};

__attribute__((noinline)) void paint(juce::Component &c, juce::Image &image) {
    if (image.getWidth() != c.getWidth() || image.getHeight() != c.getHeight())
        image = juce::Image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
}

void BM_ParamWindowOpenToFirstPaint(benchmark::State &state) {
    if (!have_display(state)) return;
    Records &r = records();
    if (long(r.list.size()) != kRecords) {
        state.SkipWithError("the hub does not list the records");
        return;
    }
    if (!r.interface_loaded) {
        state.SkipWithError("the program's interface (resources/interfaces beside the benchmark) was not read");
        return;
    }
    juce::Image image;
    long rows = 0, iterations = 0;
    double made_ms = 0, paint_ms = 0;
    unsigned long round_trips = 0;
    for (auto _ : state) {
        const unsigned long trips0 = g_round_trips.load();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        Window w(r.hub);
        if (!w.top || !w.table) {
            state.SkipWithError("no window or no table");
            break;
        }
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        paint(*w.top, image);
        made_ms += t1 - t0;
        paint_ms += juce::Time::getMillisecondCounterHiRes() - t1;
        round_trips += g_round_trips.load() - trips0;
        iterations++;
        rows = w.dv ? jdataview_getnumrows(w.dv) : 0;
        state.PauseTiming();
        w.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    // The share of the window made with its rows and the share of its paint.
    state.counters["made_ms"] = made_ms / double(iterations ? iterations : 1);
    state.counters["paint_ms"] = paint_ms / double(iterations ? iterations : 1);
    // Round trips to the X server per open, to the first paint.
    state.counters["round_trips"] = double(round_trips) / double(iterations ? iterations : 1);
}
BENCHMARK(BM_ParamWindowOpenToFirstPaint)->Unit(benchmark::kMillisecond);

// ---- the minimal client: the window's cells, read once ----

// It answers what the window's table answers for its shown cells: each cell's
// text and value, and each column's kind of cell (a menu, a text field, a
// check box), from tables read once from the window. Its view sits in a
// window of its own on the same display, as large as the window's table, so
// both sides build, lay out and paint the same cells on screen.

struct Client {
    object_header ob;
};

struct Cells {
    std::vector<symbol *> columns;
    std::vector<long> widths;
    std::vector<int32_t> kinds, options;         // [column]: the row component
    std::vector<std::vector<std::string>> texts;  // [column][row]
    std::vector<std::vector<atom>> values;        // [column][row]: the first value atom
    int width = 0, height = 0;                    // the window table's size
};
Cells g_cells;

long column_of(symbol *col) {
    for (size_t c = 0; c < g_cells.columns.size(); ++c)
        if (g_cells.columns[c] == col) return long(c);
    return -1;
}

// Rows are 1-based indices into the tables.
long row_of(void *row) { return long(intptr_t(row)) - 1; }

void *c_getcelltext(Client *, symbol *col, void *row, char *buf, long size) {
    const long c = column_of(col), i = row_of(row);
    if (c >= 0 && i >= 0 && size_t(i) < g_cells.texts[size_t(c)].size())
        std::snprintf(buf, size_t(size), "%s", g_cells.texts[size_t(c)][size_t(i)].c_str());
    return nullptr;
}

void *c_getcellvalue(Client *, symbol *col, void *row, long *count, atom *argv) {
    const long c = column_of(col), i = row_of(row);
    if (!count || !argv || *count <= 0) return nullptr;
    if (c >= 0 && i >= 0 && size_t(i) < g_cells.values[size_t(c)].size()) {
        argv[0] = g_cells.values[size_t(c)][size_t(i)];
        *count = 1;
    } else {
        *count = 0;
    }
    return nullptr;
}

void *c_rowcomponent(Client *, symbol *col, void *, int32_t *kind, int32_t *options, void **) {
    const long c = column_of(col);
    if (c < 0) return nullptr;
    if (kind) *kind = g_cells.kinds[size_t(c)];
    if (options) *options = g_cells.options[size_t(c)];
    return nullptr;
}

symbol *rowcomponent_msg() { return S("bench_rowcomponent"); }

void *client() {
    static class_record *c = [] {
        class_record *k = class_new("bench_pwclient", nullptr, nullptr, long(sizeof(Client)), nullptr, 0);
        class_addmethod(k, kiv::as_method(&c_getcelltext), "getcelltext", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_getcellvalue), "getcellvalue", atomtype_cant, 0);
        class_addmethod(k, kiv::as_method(&c_rowcomponent), rowcomponent_msg()->name, atomtype_cant, 0);
        return k;
    }();
    static void *x = object_alloc(c);
    return x;
}

bool read_cells() {
    if (!g_cells.columns.empty()) return true;
    Records &r = records();
    Window w(r.hub);
    if (!w.dv || !w.table) return false;
    const long n = jdataview_getnumcolumns(w.dv);
    for (long i = 0; i < n; ++i) {
        jcolumn *c = jdataview_getnthcolumn(w.dv, i);
        if (!c || !jcolumn_getvisible(c)) continue;
        g_cells.columns.push_back(jcolumn_getname(c));
        // The width the window shows (its columns are fitted to the window),
        // so that both sides show the same part of every cell's text.
        const int id = int(jdataview_colname2id(w.dv, jcolumn_getname(c)));
        const int shown = w.table->getTable()->getHeader().getColumnWidth(id);
        g_cells.widths.push_back(shown > 0 ? shown : jcolumn_getwidth(c));
        int32_t kind = 0, options = 0;
        void *extra = nullptr;
        kiv::dataview_client_rowcomponent(w.dv, c, r.list.front(), &kind, &options, &extra);
        g_cells.kinds.push_back(kind);
        g_cells.options.push_back(options);
        std::vector<std::string> texts;
        std::vector<atom> values;
        for (param_object *rec : r.list) {
            char buf[512] = "";
            kiv::dataview_client_celltext(w.dv, jcolumn_getname(c), rec, buf, sizeof buf);
            texts.emplace_back(buf);
            atom v[8];
            atom_setlong(&v[0], 0);
            kiv::dataview_client_cellvalue(w.dv, jcolumn_getname(c), rec, 8, v);
            values.push_back(v[0]);
        }
        g_cells.texts.push_back(std::move(texts));
        g_cells.values.push_back(std::move(values));
    }
    g_cells.width = w.table->getWidth();
    g_cells.height = w.table->getHeight();
    w.close();
    return !g_cells.columns.empty();
}

struct Plain {
    jdataview *dv = nullptr;
    DataViewComponent *view = nullptr;
    std::unique_ptr<juce::Component> window;  // on the desktop, holding the view
    std::vector<void *> refs;

    Plain() {
        for (long i = 1; i <= kRecords; ++i) refs.push_back(reinterpret_cast<void *>(intptr_t(i)));
    }
    __attribute__((noinline)) void open() {
        dv = jdataview_new();
        jdataview_setclient(dv, client());
        for (size_t c = 0; c < g_cells.columns.size(); ++c)
            if (jcolumn *col = jdataview_addcolumn(dv, g_cells.columns[c], nullptr)) {
                jcolumn_setwidth(col, g_cells.widths[c]);
                if (g_cells.kinds[c]) jcolumn_setrowcomponentmsg(col, rowcomponent_msg());
            }
        jdataview_patchervis(dv, nullptr, nullptr);
        view = static_cast<DataViewComponent *>(static_cast<juce::Component *>(jdataview_getview(dv, nullptr)));
        window = std::make_unique<juce::Component>();
        window->setSize(g_cells.width, g_cells.height);
        view->setBounds(0, 0, g_cells.width, g_cells.height);
        window->addAndMakeVisible(view);
        // Filled, then shown, as the window is.
        jdataview_addrowstosection(dv, jdataview_getdefaultsection(dv), long(refs.size()), refs.data());
        window->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
        window->setVisible(true);
        flush();
        view->getTable()->updateContent();
    }
    void close() {
        window->removeChildComponent(view);
        window.reset();
        object_free(dv);
        delete view;
        dv = nullptr;
        view = nullptr;
        flush();
    }
};

void BM_MinimalClientDataViewToFirstPaint(benchmark::State &state) {
    if (!have_display(state)) return;
    if (!read_cells()) {
        state.SkipWithError("the window's cells could not be read");
        return;
    }
    Plain p;
    juce::Image image;
    long iterations = 0;
    double made_ms = 0, paint_ms = 0;
    unsigned long round_trips = 0;
    for (auto _ : state) {
        const unsigned long trips0 = g_round_trips.load();
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        p.open();
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        paint(*p.window, image);
        made_ms += t1 - t0;
        paint_ms += juce::Time::getMillisecondCounterHiRes() - t1;
        round_trips += g_round_trips.load() - trips0;
        iterations++;
        state.PauseTiming();
        p.close();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(kRecords);
    state.counters["columns"] = double(g_cells.columns.size());
    // The same shares as the window's, side by side.
    state.counters["made_ms"] = made_ms / double(iterations ? iterations : 1);
    state.counters["paint_ms"] = paint_ms / double(iterations ? iterations : 1);
    state.counters["round_trips"] = double(round_trips) / double(iterations ? iterations : 1);
}
BENCHMARK(BM_MinimalClientDataViewToFirstPaint)->Unit(benchmark::kMillisecond);

// ---- value changes: the window's notification against the direct redraws ----

void BM_ParamValueChangedAll(benchmark::State &state) {
    if (!have_display(state)) return;
    Records &r = records();
    Window w(r.hub);
    if (!w.table || !w.dv) {
        state.SkipWithError("no window");
        return;
    }
    juce::Image image;
    paint(*w.table, image);
    for (auto _ : state) {
        // What the hub's value task tells its listeners after a pass of changes.
        object_notify(r.hub, S("param_valuechanged"), reinterpret_cast<void *>(1));
        flush();
        paint(*w.table, image);
    }
    w.close();
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ParamValueChangedAll)->Unit(benchmark::kMicrosecond);

void BM_RedrawTwoCellsEachDirectly(benchmark::State &state) {
    if (!have_display(state)) return;
    Records &r = records();
    Window w(r.hub);
    if (!w.table || !w.dv) {
        state.SkipWithError("no window");
        return;
    }
    symbol *live = S("parameter_liveval"), *max = S("parameter_maxval");
    juce::Image image;
    paint(*w.table, image);
    for (auto _ : state) {
        for (param_object *rec : r.list) {
            jdataview_redrawcell(w.dv, live, rec);
            jdataview_redrawcell(w.dv, max, rec);
        }
        flush();
        paint(*w.table, image);
    }
    w.close();
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RedrawTwoCellsEachDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace
