// The patcher symbol table and the class start-up. The table is written once,
// on the main thread, before anything reads it; readers then take the fields
// without a lock. The class start-up runs each installed class routine once,
// in the fixed order of the slots.
#include "patcher/symbols.h"
#include "boxes/controlleredits.h"
#include "patcher/classfactory.h"
#include "patcher/patchline.h"
#include "patcher/creation.h"
#include "patcher/eventreporter.h"
#include "boxes/bpatcher.h"
#include "boxes/clipboard.h"
#include "boxes/placeholder.h"
#include "boxes/objectbox.h"
#include "boxes/textfieldclass.h"
#include "patcher/loading.h"
#include "browser/browsermodel.h"
#include "browser/fileowners.h"
#include "browser/objectowners.h"
#include "browser/collections.h"
#include "browser/snippets.h"
#include "browser/objectcollections.h"
#include "browser/objectdatabase.h"
#include "browser/resultclasses.h"
#include "objects/colorpanel.h"
#include "app/ipcwrapper.h"
#include "media/audiowrapper.h"
#include "media/pluginwrapper.h"
#include "media/devicechange.h"
#include "media/jsoundfile.h"
#include "snapshots/lessons/lessoninstall.h"
#include "snapshots/snapshotsidebar.h"
#include "projects/projectsave.h"
#include "projects/projectwindow.h"
#include "webview/jweb.h"
#include "webview/kivcefbrowser.h"
#include "snapshots/calendarwindow.h"
#include "snapshots/calendargrid.h"
#include "snapshots/calendarstream.h"
#include "snapshots/calendartoolbar.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "graphics/styles.h"
#include "kiv/atom.h"
#include "kiv/inspector.h"
#include "kiv/qd.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/patcher.h"

namespace kiv {

// The markup box and the layout class (src/objects).
void markup_install();
// These routines are declared here by hand so that g_slots can take their addresses. Each has to
// be defined in this same namespace with no parameters, because both are part of the name the
// linker looks for.
void svgcolor_install();
void closebutton_install();
void rectbar_install();
void clickscreen_install();
void colorpopup_install();
void colorwell_install();
// The Interface Colors editor class (src/app).
void coloreditor_initclass();
void caption_install();
// The chooser box (src/objects).
void chooser_install();
// The preset box, its slot records and the old-format slot data (src/objects).
void preset_initclass();
namespace midi {
// The MIDI file object (src/media).
void jmidifile_initclass();
}  // namespace midi
// The stand-ins for boxes that plug-in libraries normally supply (src/objects/outside).
void outside_boxes_install();
// Unlike its two neighbours, filldemo_initclass has no slot in g_slots. patcher_classes_init calls
// it directly after the slot loop, while mgraphics_initclass sits in the very first slot.
void filldemo_initclass();
void mgraphics_initclass();
void jgraphics_tester_initclass();

namespace params {
// The parameter mapping classes, the "mappings" box and their service entries (src/parameters).
void pmap_classes_init();
}  // namespace params

namespace views {
// The patcher view class and its UI objects (src/views).
void patcherview_classslot();
// The audio toolbar controls (one registration for the three classes).
void toolbar_audio_init();
}  // namespace views

namespace editor {
// The text window "jed" and the "codebox" box (src/editor).
void jed_classslot();
// The watchpoint classes and the watchpoints window (src/editor).
void tapwindow_classslot();
// The operator help popup and the reference sidebar (src/editor).
void helpover_classslot();
// Not the same routine as refbar_initclass, which lives directly in kiv. Each has its own slot,
// and this one runs earlier.
void refbarwindow_classslot();
}  // namespace editor

// The object category list (src/browser).
void obc_classinit();
void querykind_classinit();
void querylist_classinit();
void refbar_initclass();
// The object palette and the empty webtest class (src/browser).
void palettepopup_install();
// The patcher browser (src/browser).
void patcherbrowser_install();
// The classes "dependency" and "dependencylist" and the patcher's own list (src/projects).
void dependencies_init();

// The table model's classes (src/dataview).
void indexmap_classinit();
// The order of these declarations says nothing about the order of the calls. In g_slots,
// samples_classinit runs before indexmap_classinit, and dictview_classslot comes much later.
void jdataview_classinit();
void jdatatree_classslot();
void samples_classinit();
void dictview_classslot();

// The unified browser's panes (src/browser).
void unibrowser_classinit();
// Has no slot of its own. unibrowser_and_search_install calls it right after unibrowser_classinit,
// so both share one slot and one trace entry.
void sidebarsearch_install();

// All fields are null until patcher_symbols_init has run, so code that reads them must not run
// before that.
PatcherSymbols g_psym{};

namespace {

// The position in this list is the index into g_table, so inserting or removing an entry shifts
// all later ones. Repeated texts are kept in place: "free" stands at 11, 18 and 30. The list has
// 213 entries but 200 different texts. The compiler rejects more entries than patcher_symbol_count
// but accepts fewer, which would leave null names at the end for gensym to receive.
const char *const k_names[patcher_symbol_count] = {
    "object", "patcher", "jpatcher", "jpatchline", "patcherview", "juiobject", "patchernotify", "boxnotify",
    "linenotify", "user", "rect", "free", "imbed", "unimbed", "snaptogrid", "invis", "toolbarvisible",
    "newobject", "free", "redraw", "redrawcontents", "textchanged", "grabfocus", "bfixwidth", "inletoutlet",
    "freecontainedview", "rebuildcontainedview", "viewvisibility", "viewvisibilitychanged", "newobject",
    "free", "linechanged", "box", "count", "locked", "firstobject", "lastobject", "firstline", "firstview",
    "title", "name", "filepath", "savefilepath", "filename", "dirty", "bglocked", "bghidden", "fghidden",
    "showcaption", "hidecaption", "font", "bgcolor", "locked_bgcolor", "editing_bgcolor", "gridsize",
    "controller", "kivclass", "parentclass", "parentpatcher", "toppatcher", "scrolloffset", "scrollorigin",
    "wind", "noedit", "collective", "cansave", "newobject", "newdefault", "connect", "hiddenconnect",
    "disconnect", "apply", "applydeep", "applyif", "applydeepif", "remove", "getnamed", "getlogical",
    "bringtofront", "sendtoback", "rect", "unlockedinteraction", "presentation_rect", "patching_rect",
    "position", "presentation_position", "patching_position", "size", "presentation_size", "patching_size",
    "kivclass", "patcher", "hint", "fontname", "fontsize", "fontface", "textcolor", "hidden", "nextobject",
    "prevobject", "varname", "id", "canhilite", "zorder", "color", "background", "ignoreclick", "hide",
    "show", "move", "offset", "respondtoclick", "#PD", "appversion", "major", "minor", "revision",
    "architecture", "x86", "x64", "modernui", "drawfirstin", "outline", "growy", "growboth", "nogrow",
    "drawinlast", "transparent", "mousedragdelta", "textfield", "presentation_rect", "opaque",
    "useimagebuffer", "message", "help", "subpatcher", "understands", "startpoint", "endpoint", "pending",
    "nummidpoints", "midpoints", "box1", "outletnum", "box2", "inletnum", "hidden", "color", "boundingbox",
    "straightthresh", "straightstart", "straightend", "nextline", "visible", "locked", "presentation",
    "zoomfactor", "nextview", "jgraphics", "patcher", "topview", "insertsegment", "removesegment",
    "setmidpoint", "completeconnection", "focusgained", "focuslost", "key", "keyfilter", "mouseenter",
    "mousemove", "mousedown", "mousedrag", "mouseup", "mousedoubleclick", "mousewheel", "mouseleave",
    "dropfiles", "moved", "resized", "vis", "bcut", "bcopy", "bpaste", "bpastepic", "bclear", "bundo",
    "bredo", "owner", "textcolor", "textmargins", "editonclick", "selectallonedit", "noactivate", "readonly",
    "wordwrap", "useellipsis", "autoscroll", "wantsreturn", "wantstab", "underline", "autofixwidth",
    "emptytext", "justification", "red", "green", "blue", "alpha", "rgba", "set", "defaultname",
    "varname_set", "varname_unset"};

// Runs parallel to k_names, with g_table[i] holding the symbol for k_names[i]. Repeated names give
// the same pointer, because gensym returns one symbol per text.
symbol *g_table[patcher_symbol_count] = {};

// Tells the global application object (when there is one) that ".json" files
// are of type JSON.
void jpatcher_init_jsonformat() {
    // The application object is reached through the symbol it is bound to. Without a valid object
    // the function returns quietly, and nothing here tries again later.
    void *app = gensym("kiv")->thing;
    if (!app || !object_is_valid(app)) return;
    atom a[2];
    // The two arguments are the file extension, with its dot, and the type name, in that order.
    atom_setsym(&a[0], gensym(".json"));
    atom_setsym(&a[1], gensym("JSON"));
    typedmess(app, gensym("fileformat"), 2, a);
}

// The patcher class, its seams and the loader's.
void jpatcher_classinit() {
    // Five routines share the "jpatcher" slot, so the trace shows them as one entry, and replacing
    // that slot would drop all five together.
    patcher_object_install();
    patcher_load_install();
    creation_install();
    classfactory_install();
    eventreporter_install();
}

// The collection classes and the snippet service beside them.
void collections_install() {
    // Serves the single slot "collection, collectionlist, collectionmanager". The snippet service
    // therefore has no trace entry under its own name.
    collection_initclasses();
    snippets_install();
}

// The unified browser and the sidebar's search page.
void unibrowser_and_search_install() {
    unibrowser_classinit();
    sidebarsearch_install();
}

// The order of the entries is the order in which the classes are set up. The text is a label for
// lookup and for the trace, and nothing checks it against the classes a routine really registers.
// A null routine keeps a named place that is skipped until patcher_class_slot_install fills it.
// views::toolbar_audio_init stands in three slots and so runs three times in one start-up, which
// means it has to cope with repeated calls.
PatcherClassSlot g_slots[] = {
    {"mgraphics, mgraphics_pattern, mgraphics_path, mgraphics_svg", mgraphics_initclass},
    {"style, inheritab", styles_init},
    {"jpatcher", jpatcher_classinit},
    {"drawing layer start-up", nullptr},
    {"interface toolkit setup", nullptr},
    {"patcherview", views::patcherview_classslot},
    {"jwind", nullptr},
    {"jpatchline", patchline_install},
    {"jpatchercontroller", controller_class_init},
    {"undomanager", undo_classes_init},
    {"jsoundfile", media::jsoundfile_classinit},
    {"interfaces folders", nullptr},
    {"newobj", objectbox_install},
    {"textfield", textfield_install},
    {"inlet", inlet_box_install},
    {"outlet", outlet_box_install},
    {"clipboard", clipboard_install},
    {"kivwindow", nullptr},
    {"jweb", jweb_classinit},
    {"kivcefbrowser", kivcefbrowser_classinit},
    {"qd", qd_initclass},
    {"bpatcher", bpatcher_install},
    {"jpatcherholder", nullptr},
    {"jpopupholder", nullptr},
    {"jgraphics_tester", jgraphics_tester_initclass},
    {"jdatatest", samples_classinit},
    {"indexmap", indexmap_classinit},
    {"jcolumn, jdataview", jdataview_classinit},
    {"jdatatreeitem, jdatatree, jdatatreetest", jdatatree_classslot},
    {"objectlist, inspector, attreditor, inspectorcontroller, singleinspector, symobj", inspector_initclasses},
    {"jdrag, dropaction, dragitem", nullptr},
    {"wiretap, tapdisplay, tapviewer, tapcontroller, history", editor::tapwindow_classslot},
    {"jbogus, juibogus", placeholder_install},
    {"unibrowser, unistyle", unibrowser_and_search_install},
    {"searchterm_token", nullptr},
    {"refbarwindow", editor::refbarwindow_classslot},
    {"snapshotwindow", snapshots::snapshots_install},
    {"jed", editor::jed_classslot},
    {"drawercontroller", nullptr},
    {"preset, preobj, vpreset", preset_initclass},
    {"boxlayer", nullptr},
    {"livewind", nullptr},
    {"jdevicechangedetector", media::jdevicechangedetector_classinit},
    {"dependencylist", dependencies_init},
    {"dependency", patcher_loading_install},
    {"element labels", kivelements_load},
    {"object database start-up", objdata_startup},
    {"querykind", querykind_classinit},
    {"querylist", querylist_classinit},
    {"refbar", refbar_initclass},
    {"obc, obc_objectinfo", obc_classinit},
    {"_parameter_map, mappings, parameter_map_source, parameter_map_source_midi, parameter_map_source_key, parameter_map_global, parameter_map_midievent_outgoing", params::pmap_classes_init},
    {"projectview", projectview_classinit},
    {"jpluginwrapper", media::pluginwrapper_classinit},
    {"jaw_typelist, jaudiowrapper", media::audiowrapper_classinit},
    {"ipcwrapper", ipcwrapper_install},
    {"colorpanel, colorproxy, colorselector", colorpanel_install},
    {"markup", markup_install},
    {"dict.view, dvwindow", dictview_classslot},
    {"helpover, helpoverui", editor::helpover_classslot},
    {"draglist", draglist_install},
    {"toolbarmeterslider", views::toolbar_audio_init},
    {"toolbarsearchbar", nullptr},
    {"toolbartitle", nullptr},
    {"viewzoommenu", nullptr},
    {"patcherbrowser, browserdragger", patcherbrowser_install},
    {"toolbartransport", views::toolbar_audio_init},
    {"toolbarcalendar", snapshots::toolbarcalendar_initclass},
    {"browsermodel", browsermodel_install},
    {"results", results_install},
    {"objects_categoryowner", objects_categoryowner_install},
    {"audio_categoryowner, bbbang", audio_categoryowner_install},
    {"video_categoryowner", video_categoryowner_install},
    {"image_categoryowner", image_categoryowner_install},
    {"snippet_categoryowner", snippet_categoryowner_install},
    {"ploffe_categoryowner", ploffe_categoryowner_install},
    {"wusp_categoryowner", wusp_categoryowner_install},
    {"collections_categoryowner", collections_categoryowner_install},
    {"plugin_categoryowner", plugin_categoryowner_install},
    {"zomdsp_categoryowner", zomdsp_categoryowner_install},
    {"zomnbl_categoryowner", zomnbl_categoryowner_install},
    {"zomop_dsp_categoryowner", zomop_dsp_categoryowner_install},
    {"zomop_nbl_categoryowner", zomop_nbl_categoryowner_install},
    {"playcircle", playcircle_install},
    {"photogrid", photogrid_install},
    {"colorwell", colorwell_install},
    {"favoritesave", favoritesave_install},
    {"projectsave", projectsave_install},
    {"svgcolor", svgcolor_install},
    {"palettepopup, webtest", palettepopup_install},
    {"collection, collectionlist, collectionmanager", collections_install},
    {"lesson, headmaster", lessons::lessons_install},
    {"lessonwindow, scrubber", nullptr},
    {"lessonbrowser, lessonbrowserglobal", nullptr},
    {"closebutton", closebutton_install},
    {"calendargrid, calendarstream", snapshots::calendargrid_initclass},
    {"calendar symbols", snapshots::calendar_classes_install},
    {"calendarstream", snapshots::calendarstream_initclass},
    {"coloreditor", coloreditor_initclass},
    {"colorpopup, clickscreen", colorpopup_install},
    {"objectsearch", objectsearch_install},
    {"objectcollection", objectcollection_initclass},
    {"caption", caption_install},
    {"rectbar", rectbar_install},
    {"toolbarautosavesnapshot", snapshots::toolbarautosavesnapshot_initclass},
    {"toolbarsnapshotmenu", snapshots::toolbarsnapshotmenu_initclass},
    {"toolbaraudiopower", views::toolbar_audio_init},
    {"jpatcher_init_jsonformat", jpatcher_init_jsonformat},
    {"jboxgroup", boxgroup_classinit},
    {"tourguide", lessons::tours_install},
    {"jmidifile", midi::jmidifile_initclass},
    {"chooser, chooserdrag", chooser_install},
};

// Holds the text of the trace, one entry per slot in running order, with " (empty)" added for a
// slot without a routine.
std::vector<std::string> g_trace;
// Points into the strings of g_trace and owns nothing, so it is valid only while g_trace stays
// unchanged.
std::vector<const char *> g_trace_ptrs;

// The once-flag of patcher_classes_init: set before the work starts.
std::atomic<int32_t> g_classes_started{0};

}  // namespace

// Has the same indexing as patcher_symbol_table, so a caller can pair a name with its symbol by
// position. The names are there from the start, the symbols only after patcher_symbols_init.
const char *const *patcher_symbol_names() { return k_names; }
symbol *const *patcher_symbol_table() { return g_table; }

// Gives out the live table, not a copy, so a change made through the pointer changes what start-up
// will run. A caller that doesn't need the length may pass null for count.
PatcherClassSlot *patcher_class_slots(long *count) {
    if (count) *count = long(sizeof g_slots / sizeof g_slots[0]);
    return g_slots;
}

// Puts fn into the slot with this label and returns false for a null or unknown label. A null fn
// is accepted and empties the slot. The routine is only stored, not called, so a true result after
// start-up has passed that slot doesn't mean that it will run.
bool patcher_class_slot_install(const char *name, void (*fn)()) {
    if (!name) return false;
    for (PatcherClassSlot &slot : g_slots) {
        // The whole label has to match, not one of the class names in it. "style" finds nothing,
        // because the slot is called "style, inheritab", and "calendarstream" finds the slot of
        // that exact name, not "calendargrid, calendarstream".
        if (std::strcmp(slot.name, name) == 0) {
            slot.init = fn;
            return true;
        }
    }
    return false;
}

// Until patcher_classes_init has finished, the count is zero and the returned pointer must not be
// read. Afterwards the strings belong to this file and the caller must not free them.
const char *const *patcher_classes_trace(long *count) {
    if (count) *count = long(g_trace_ptrs.size());
    return g_trace_ptrs.data();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Fills both forms of the table, g_table by position and g_psym by field. A second call does no
// harm to earlier readers' pointers, since gensym gives the same symbol for the same text.
KIV_API void patcher_symbols_init(void) {
    // This loop goes by index and keeps the repeats, so g_table[11], g_table[18] and g_table[30]
    // all end up as the symbol "free".
    for (long i = 0; i < patcher_symbol_count; i++) g_table[i] = gensym(k_names[i]);
    // The fields are set by name and not copied from g_table, so the order of k_names doesn't
    // affect them. A new symbol needs an entry in k_names, a field in PatcherSymbols and an
    // assignment here, and forgetting the assignment leaves the field null.
    PatcherSymbols &s = g_psym;
    s.object = gensym("object");
    s.patcher = gensym("patcher");
    s.jpatcher = gensym("jpatcher");
    s.jpatchline = gensym("jpatchline");
    s.patcherview = gensym("patcherview");
    s.juiobject = gensym("juiobject");
    s.patchernotify = gensym("patchernotify");
    s.boxnotify = gensym("boxnotify");
    s.linenotify = gensym("linenotify");
    s.user = gensym("user");
    s.rect = gensym("rect");
    // One field covers all three places of "free" in k_names. The assignments follow the order of
    // that list with later repeats left out, so from here on the position of a field and the index
    // of its name drift apart.
    s.free = gensym("free");
    s.imbed = gensym("imbed");
    s.unimbed = gensym("unimbed");
    s.snaptogrid = gensym("snaptogrid");
    s.invis = gensym("invis");
    s.toolbarvisible = gensym("toolbarvisible");
    // "newobject" stands at 17, 29 and 66 in k_names and is assigned only this once.
    s.newobject = gensym("newobject");
    s.redraw = gensym("redraw");
    s.redrawcontents = gensym("redrawcontents");
    s.textchanged = gensym("textchanged");
    s.grabfocus = gensym("grabfocus");
    s.bfixwidth = gensym("bfixwidth");
    s.inletoutlet = gensym("inletoutlet");
    s.freecontainedview = gensym("freecontainedview");
    s.rebuildcontainedview = gensym("rebuildcontainedview");
    s.viewvisibility = gensym("viewvisibility");
    s.viewvisibilitychanged = gensym("viewvisibilitychanged");
    s.linechanged = gensym("linechanged");
    s.box = gensym("box");
    s.count = gensym("count");
    s.locked = gensym("locked");
    s.firstobject = gensym("firstobject");
    s.lastobject = gensym("lastobject");
    s.firstline = gensym("firstline");
    s.firstview = gensym("firstview");
    s.title = gensym("title");
    s.name = gensym("name");
    s.filepath = gensym("filepath");
    s.savefilepath = gensym("savefilepath");
    s.filename = gensym("filename");
    s.dirty = gensym("dirty");
    s.bglocked = gensym("bglocked");
    s.bghidden = gensym("bghidden");
    s.fghidden = gensym("fghidden");
    s.showcaption = gensym("showcaption");
    s.hidecaption = gensym("hidecaption");
    s.font = gensym("font");
    s.bgcolor = gensym("bgcolor");
    s.locked_bgcolor = gensym("locked_bgcolor");
    s.editing_bgcolor = gensym("editing_bgcolor");
    s.gridsize = gensym("gridsize");
    s.controller = gensym("controller");
    s.kivclass = gensym("kivclass");
    s.parentclass = gensym("parentclass");
    s.parentpatcher = gensym("parentpatcher");
    s.toppatcher = gensym("toppatcher");
    s.scrolloffset = gensym("scrolloffset");
    s.scrollorigin = gensym("scrollorigin");
    s.wind = gensym("wind");
    s.noedit = gensym("noedit");
    s.collective = gensym("collective");
    s.cansave = gensym("cansave");
    // The 64th assignment but index 67 in k_names, because one repeat of "newobject" and two of
    // "free" come before it, and another "newobject" stands directly in front of it. Don't work
    // out an index by counting fields.
    s.newdefault = gensym("newdefault");
    s.connect = gensym("connect");
    s.hiddenconnect = gensym("hiddenconnect");
    s.disconnect = gensym("disconnect");
    s.apply = gensym("apply");
    s.applydeep = gensym("applydeep");
    s.applyif = gensym("applyif");
    s.applydeepif = gensym("applydeepif");
    s.remove = gensym("remove");
    s.getnamed = gensym("getnamed");
    s.getlogical = gensym("getlogical");
    s.bringtofront = gensym("bringtofront");
    s.sendtoback = gensym("sendtoback");
    s.unlockedinteraction = gensym("unlockedinteraction");
    s.presentation_rect = gensym("presentation_rect");
    s.patching_rect = gensym("patching_rect");
    s.position = gensym("position");
    s.presentation_position = gensym("presentation_position");
    s.patching_position = gensym("patching_position");
    s.size = gensym("size");
    s.presentation_size = gensym("presentation_size");
    s.patching_size = gensym("patching_size");
    s.hint = gensym("hint");
    s.fontname = gensym("fontname");
    s.fontsize = gensym("fontsize");
    s.fontface = gensym("fontface");
    s.textcolor = gensym("textcolor");
    // Shared by both places of "hidden" in k_names, 97 and 146. The same holds for color below, at
    // 104 and 147.
    s.hidden = gensym("hidden");
    s.nextobject = gensym("nextobject");
    s.prevobject = gensym("prevobject");
    s.varname = gensym("varname");
    s.id = gensym("id");
    s.canhilite = gensym("canhilite");
    s.zorder = gensym("zorder");
    s.color = gensym("color");
    s.background = gensym("background");
    s.ignoreclick = gensym("ignoreclick");
    s.hide = gensym("hide");
    s.show = gensym("show");
    s.move = gensym("move");
    s.offset = gensym("offset");
    s.respondtoclick = gensym("respondtoclick");
    // The one field whose name differs from its text, since "#" can't be part of a C++ identifier.
    s.hash_pd = gensym("#PD");
    s.appversion = gensym("appversion");
    s.major = gensym("major");
    s.minor = gensym("minor");
    s.revision = gensym("revision");
    s.architecture = gensym("architecture");
    s.x86 = gensym("x86");
    s.x64 = gensym("x64");
    s.modernui = gensym("modernui");
    s.drawfirstin = gensym("drawfirstin");
    s.outline = gensym("outline");
    s.growy = gensym("growy");
    s.growboth = gensym("growboth");
    s.nogrow = gensym("nogrow");
    s.drawinlast = gensym("drawinlast");
    s.transparent = gensym("transparent");
    s.mousedragdelta = gensym("mousedragdelta");
    s.textfield = gensym("textfield");
    s.opaque = gensym("opaque");
    s.useimagebuffer = gensym("useimagebuffer");
    s.message = gensym("message");
    s.help = gensym("help");
    s.subpatcher = gensym("subpatcher");
    s.understands = gensym("understands");
    s.startpoint = gensym("startpoint");
    s.endpoint = gensym("endpoint");
    s.pending = gensym("pending");
    s.nummidpoints = gensym("nummidpoints");
    s.midpoints = gensym("midpoints");
    s.box1 = gensym("box1");
    s.outletnum = gensym("outletnum");
    s.box2 = gensym("box2");
    s.inletnum = gensym("inletnum");
    // In k_names this entry follows the second "hidden" and the second "color", which is why the
    // list and the fields part by two more places here.
    s.boundingbox = gensym("boundingbox");
    s.straightthresh = gensym("straightthresh");
    s.straightstart = gensym("straightstart");
    s.straightend = gensym("straightend");
    s.nextline = gensym("nextline");
    s.visible = gensym("visible");
    s.presentation = gensym("presentation");
    s.zoomfactor = gensym("zoomfactor");
    s.nextview = gensym("nextview");
    s.jgraphics = gensym("jgraphics");
    s.topview = gensym("topview");
    s.insertsegment = gensym("insertsegment");
    s.removesegment = gensym("removesegment");
    s.setmidpoint = gensym("setmidpoint");
    s.completeconnection = gensym("completeconnection");
    s.focusgained = gensym("focusgained");
    s.focuslost = gensym("focuslost");
    s.key = gensym("key");
    s.keyfilter = gensym("keyfilter");
    s.mouseenter = gensym("mouseenter");
    s.mousemove = gensym("mousemove");
    s.mousedown = gensym("mousedown");
    s.mousedrag = gensym("mousedrag");
    s.mouseup = gensym("mouseup");
    s.mousedoubleclick = gensym("mousedoubleclick");
    s.mousewheel = gensym("mousewheel");
    s.mouseleave = gensym("mouseleave");
    s.dropfiles = gensym("dropfiles");
    s.moved = gensym("moved");
    s.resized = gensym("resized");
    s.vis = gensym("vis");
    s.bcut = gensym("bcut");
    s.bcopy = gensym("bcopy");
    s.bpaste = gensym("bpaste");
    s.bpastepic = gensym("bpastepic");
    s.bclear = gensym("bclear");
    s.bundo = gensym("bundo");
    s.bredo = gensym("bredo");
    s.owner = gensym("owner");
    // k_names has a second "textcolor" just before this entry, the last repeat in the list. From
    // here to the end a field's position is 13 less than its index: this one is 177 against 190,
    // counted from zero.
    s.textmargins = gensym("textmargins");
    s.editonclick = gensym("editonclick");
    s.selectallonedit = gensym("selectallonedit");
    s.noactivate = gensym("noactivate");
    s.readonly = gensym("readonly");
    s.wordwrap = gensym("wordwrap");
    s.useellipsis = gensym("useellipsis");
    s.autoscroll = gensym("autoscroll");
    s.wantsreturn = gensym("wantsreturn");
    s.wantstab = gensym("wantstab");
    s.underline = gensym("underline");
    s.autofixwidth = gensym("autofixwidth");
    s.emptytext = gensym("emptytext");
    s.justification = gensym("justification");
    s.red = gensym("red");
    s.green = gensym("green");
    s.blue = gensym("blue");
    s.alpha = gensym("alpha");
    s.rgba = gensym("rgba");
    s.set = gensym("set");
    s.defaultname = gensym("defaultname");
    s.varname_set = gensym("varname_set");
    s.varname_unset = gensym("varname_unset");
}

// Runs the whole class start-up: symbols first, then the seams, the slots in table order, and
// finally two routines outside the table. The trace pointers are published at the very end.
KIV_API void patcher_classes_init(void) {
    int32_t expected = 0;
    // Only the call that changes the flag from 0 to 1 goes on. A later call, or one made from
    // inside a slot routine, returns at once, so returning from here doesn't prove that start-up
    // has finished. The flag is never reset.
    if (!g_classes_started.compare_exchange_strong(expected, 1)) return;
    // Has to come before the slots, so that a class routine can already use the fields of g_psym.
    patcher_symbols_init();
    patcher_seams_install();
    g_trace.clear();
    for (PatcherClassSlot &slot : g_slots) {
        // Recorded before the routine is called, so while a slot is running the last entry of
        // g_trace names it.
        g_trace.push_back(std::string(slot.name) + (slot.init ? "" : " (empty)"));
        // The routine is read when its turn comes. A slot routine can therefore still fill or
        // replace a later slot through patcher_class_slot_install, but a change to a slot already
        // passed has no effect.
        if (slot.init) slot.init();
    }
    // This call and the next one are not slots, so they don't show up in the trace and can't be
    // replaced by label.
    filldemo_initclass();
    // Last, so that a class any slot registered keeps its name.
    outside_boxes_install();
    g_trace_ptrs.clear();
    // The pointers are taken only after the last push_back. A growing vector moves its strings,
    // and a short string keeps its characters inside the object, so pointers collected during the
    // loop could be left dangling.
    for (const std::string &t : g_trace) g_trace_ptrs.push_back(t.c_str());
}

}  // extern "C"
