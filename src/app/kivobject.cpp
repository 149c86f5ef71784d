// The global application object: one instance of the class "kiv", bound to
// the symbol "kiv", whose attributes hold application state and whose
// message table answers every application-wide message. Handlers of
// messages served by later parts of the application answer 0 and do nothing
// until those parts exist; the box colour, font-map, font-number and object
// list messages go to the data layer.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "dataview/filepreferences.h"
#include "app/standalone.h"
#include "app/alerts.h"
#include "app/application.h"
#include "app/appcommands.h"
#include "app/coloreditor.h"
#include "app/sysabout.h"
#include "app/appmessages.h"
#include "app/devicemessages.h"
#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "browser/filedb.h"
#include "console/content.h"
#include "data/data_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/jrgba.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "platform/finder.h"
#include "shell/dialogs.h"
#include "views/viewsettings.h"

namespace kiv {

namespace {

// The instance layout of the class. The header comes first because object_alloc hands back a plain
// object pointer that is cast to this struct. Most of the fields after it are exposed as
// attributes through their byte offsets, so a field may move freely, but a change of its type has
// to go along with the type name given in declare_attributes.
struct t_kiv {
    object_header header;
    // A borrowed pointer: activewindow_set stores the object it is handed or null, and the class
    // is created without a free function, so nothing here releases it.
    void *activewindow;
    void *activenonfloatingwindow;
    int32_t eventinterval;
    symbol *fontpanelfontname;
    double fontpanelfontsize;
    double mixerlatency;
    double mixerramptime;
    // Red, green, blue and alpha in that order, stored as four doubles side by side because the
    // attribute is declared as an array of four starting at this offset.
    double fontpanelfontcolor[4];
    int32_t locked;
    uint8_t fontpanelfontface;
    uint8_t mixerparallel;
    uint8_t mixerasyncmode;
    uint8_t mixergbitmode;
    uint8_t openkivzip;
    uint8_t scrollbarmode;
    uint8_t arrowkeysscrollpatcher;
    uint8_t nativefontpanel;
    uint8_t quitting;
    uint8_t isruntime;
    uint8_t islib;
    symbol *kivurlproxy;
    symbol *servermode;
    uint8_t disablevirtualmidisources;
    uint8_t disablevirtualmididestinations;
};

// The object that stands behind the symbols "nimbal" and "nbl". It gives messages sent to those
// names a valid target that accepts any selector and answers null.
struct t_nimbaldummy {
    object_header header;
    int32_t field;
};

// Null until kiv_classinit has run. kiv_new allocates from it, so the class has to be stored here
// before the first instance is made.
class_record *g_class = nullptr;
class_record *g_nimbal_class = nullptr;
// Set once, inside the call_once of kivobject_init, and not cleared afterwards in this file. It
// stays null when the class or the instance could not be made.
t_kiv *g_kiv = nullptr;

// Interned symbols are unique for each text, so two calls with equal text give the same pointer.
// The comparisons of selectors and the symbol set in kivobject_handles depend on that.
symbol *S(const char *s) { return gensym(s); }

// ---- the message table ---------------------------------------------------------------------
// Argument letters: l long, f float, s symbol, L optional long, S optional
// symbol, g atoms, b atoms with a result, c called from code only; "" none.
// undoc: the method's `undocumented` attribute (-1: none). last: added after
// the sticky mark is cleared.
struct MessageRow {
    // Serves both as the selector that is registered and as the key handler_for searches with
    // strcmp, so it must be spelled exactly as in the handler table or group that serves it.
    const char *name;
    // One letter for each argument, in order, and it has to agree with the parameters of the
    // handler, which the compiler cannot check. add_message reads at most seven letters.
    const char *args;
    // In the first pass 0 overwrites the sticky mark, while 1 needs no work because the mark
    // already gives it. In the second pass only 1 has an effect, and -1 leaves the method without
    // the attribute.
    int undoc;
    bool last;
};

// Every row becomes a method of the class, with or without a real handler, so the object
// understands the name either way. A handler whose name has no row here is never looked up and so
// never reached. The position of a row matters only within its pass: rows flagged last are
// registered after all the others, wherever they stand.
const MessageRow kMessages[] = {
    {"debug", "L", 0, false},
    {"set", "f", 1, false},
    {"v2", "", 1, false},
    {"kiv", "g", 1, false},
    {"nbl", "g", 1, false},
    {"dsp", "g", 1, false},
    {"int", "l", 1, false},
    {"stop", "L", 1, false},
    {"goto", "lll", 1, false},
    {"preempt", "l", 0, false},
    {"lockoverdrive", "c", 1, false},
    {"unlockoverdrive", "c", 1, false},
    {"checkpreempt", "s", 0, false},
    {"quitnow", "g", 1, false},
    {"quit", "g", 0, false},
    {"clean", "", 0, false},
    {"write", "l", 1, false},
    {"start", "", 1, false},
    {"granularity", "l", 1, false},
    {"interval", "f", 0, false},
    {"sendinterval", "s", 0, false},
    {"takedump", "", 1, false},
    {"enabledspstatus", "", 1, false},
    {"setcontext", "l", 1, false},
    {"usecontext", "l", 1, false},
    {"seteventinterval", "l", 0, false},
    {"geteventinterval", "s", 0, false},
    {"setslop", "f", 0, false},
    {"getslop", "s", 0, false},
    {"setpollthrottle", "l", 0, false},
    {"getpollthrottle", "s", 0, false},
    {"setqueuethrottle", "l", 0, false},
    {"getqueuethrottle", "s", 0, false},
    {"setsysqelemthrottle", "l", 0, false},
    {"getsysqelemthrottle", "s", 0, false},
    {"timerstats", "", 1, false},
    {"refreshrate", "f", 0, false},
    {"getrefreshrate", "s", 0, false},
    {"enablerefresh", "l", 0, false},
    {"getenablerefresh", "s", 0, false},
    {"within_freeobject", "c", 1, false},
    {"loadbangsuspend", "b", 1, false},
    {"loadbangresume", "b", 1, false},
    {"dspstatus", "g", -1, true},
    {"counter", "", 1, false},
    {"reset", "", 1, false},
    {"size", "", 0, false},
    {"getversion", "s", 0, false},
    {"paths", "", 0, false},
    {"externs", "", 0, false},
    {"modifiers", "l", 1, false},
    {"system", "g", 0, false},
    {"getsystem", "s", 0, false},
    {"getarch", "s", 0, false},
    {"runtime", "g", 0, false},
    {"getruntime", "s", 0, false},
    {"printsymvalue", "s", 1, false},
    {"notypeinfo", "l", 0, false},
    {"printproperty", "ss", 1, false},
    {"crash", "", 1, false},
    {"debugbreak", "", 1, false},
    {"dumpxpcolls", "l", 1, false},
    {"test2floats", "ff", 1, false},
    {"test3floats", "fff", 1, false},
    {"test4floats", "ffff", 1, false},
    {"test5floats", "fffff", 1, false},
    {"sendrecentlist", "s", 1, false},
    {"sendrecentprojectlist", "s", 1, false},
    {"getpattr_separator", "c", 1, false},
    {"testdialog", "ss", 1, false},
    {"sendattr", "ss", 1, false},
    {"copysupportinfotoclipboard", "", 1, true},
    {"pupdate", "ll", 0, false},
    {"hidemenubar", "", 0, false},
    {"showmenubar", "", 0, false},
    {"kivinwmenu", "l", 0, false},
    {"midi", "g", 0, false},
    {"setkivwindowsize", "llll", 1, false},
    {"clearkivwindow", "", 1, false},
    {"setfinderwindowsize", "llll", 1, false},
    {"setcollwindowsize", "llll", 1, false},
    {"launchbrowser", "g", 0, false},
    {"htmlref", "g", 0, false},
    {"launch_browser", "g", 1, false},
    {"html_ref", "g", 1, false},
    {"hidecursor", "", 0, false},
    {"showcursor", "", 0, false},
    {"movecursor", "LL", 1, false},
    {"openfile", "ssL", 0, false},
    {"openfilefront", "ssL", 1, false},
    {"tinge", "g", 1, false},
    {"showtinge", "g", 1, false},
    {"notify", "c", 1, false},
    {"exportimage", "g", 1, false},
    {"closefile", "s", 0, false},
    {"setfloatkivwindow", "l", 1, false},
    {"getfloatkivwindow", "s", 1, false},
    {"setmirrortoconsole", "l", 1, false},
    {"getmirrortoconsole", "s", 1, false},
    {"sendtonamed", "g", -1, true},
    {"kivpat_to_kivsnip", "g", 1, true},
    {"boxcolor", "lllll", 1, false},
    {"getboxcolor", "ls", 1, false},
    {"refresh", "", 0, false},
    {"updateclippings", "", 1, false},
    {"favoritefont", "s", 1, false},
    {"setcolor", "g", 1, true},
    {"setdefaultstylecolor", "g", 1, true},
    {"resetdefaultstyle", "g", 1, true},
    {"savetheme", "g", 1, true},
    {"loadtheme", "g", 1, true},
    {"objectfile", "ssSS", 0, false},
    {"definesubstitution", "g", 1, false},
    {"fileformat", "g", 0, false},
    {"setoption", "g", 1, false},
    {"setdefaultpatcherwidth", "l", 0, false},
    {"getdefaultpatcherwidth", "s", 0, false},
    {"setdefaultpatcherheight", "l", 0, false},
    {"getdefaultpatcherheight", "s", 0, false},
    {"setencrypt", "sS", 1, false},
    {"portenforce", "l", 1, false},
    {"buildcollective", "sS", 0, false},
    {"lowprioritycollectives", "l", 1, false},
    {"autoboxedit", "l", 1, false},
    {"autoboxedit_patching", "l", 1, false},
    {"selecttextonclick_patching", "l", 1, false},
    {"getautoboxedit", "s", 1, false},
    {"getautoboxedit_patching", "s", 1, false},
    {"getselecttextonclick_patching", "s", 1, false},
    {"importfontscale", "f", 1, false},
    {"getimportfontscale", "s", 1, false},
    {"useslowbutcompletesearching", "l", 1, false},
    {"sortpatcherdictonsave", "l", 1, false},
    {"setdlgtofilepath", "l", 1, false},
    {"getsetdlgtofilepath", "s", 1, false},
    {"setdialogpath", "ss", 1, false},
    {"enablepathcache", "l", 0, false},
    {"getenablepathcache", "s", 0, false},
    {"updatepath", "s", 1, false},
    {"formats", "", 1, false},
    {"debugrepaints", "l", 1, false},
    {"coalescerepaintrectangles", "l", 1, false},
    {"triggerrepaintsfrommainthread", "l", 1, false},
    {"setdefaultscrollbarwidth", "l", 1, false},
    {"setpbs", "s", 1, false},
    {"getpbs", "c", 1, false},
    {"jargon", "g", 1, false},
    {"definejargon", "g", 1, false},
    {"killjargon", "", 1, false},
    {"debugipc", "l", 1, false},
    {"safemode", "l", 1, false},
    {"setscrollmultiplier", "f", 1, false},
    {"addobjecttocategory", "ss", 1, false},
    {"setbadgeforcategory", "ss", 1, false},
    {"startuptour", "g", 1, false},
    {"forcestartuptour", "g", 1, false},
    {"reference", "g", 1, false},
    {"startkivserver", "g", 1, false},
    {"stopkivserver", "", 1, false},
    {"handleremotesend", "g", 1, false},
    {"refgen", "g", 1, false},
    {"ref_generate", "g", 1, false},
    {"setrefgensourcepath", "S", 1, false},
    {"setrefgendestinationpath", "S", 1, false},
    {"setrefgentestpath", "S", 1, false},
    {"invalidaterefcache", "", 1, false},
    {"openrefbar", "s", 1, false},
    {"installvideoengine", "g", 1, true},
    {"installglengine", "g", 1, true},
    {"glengine", "g", -1, true},
    {"getglengine", "s", -1, true},
    {"defaultglcontext", "g", -1, true},
    {"makeakvd", "g", 1, false},
    {"openakvd", "g", 1, false},
    {"checkpatcherversion", "c", 1, false},
    {"hidesubs", "g", 1, false},
    {"kivwindow", "g", 1, false},
    {"magnifier", "g", 1, false},
    {"window", "b", 1, false},
    {"subwindow", "b", 1, false},
    {"subwindow2", "b", 1, false},
    {"closeall", "g", 1, false},
    {"cascade", "g", 1, false},
    {"tilehorizontally", "g", 1, false},
    {"tilevertically", "g", 1, false},
    {"minimizeall", "g", 1, false},
    {"restoreall", "g", 1, false},
    {"bringalltofront", "g", 1, false},
    {"showclue", "g", 1, false},
    {"definecommand", "g", 1, false},
    {"lookupcommand", "b", 1, false},
    {"definecommandinstructions", "g", 1, false},
    {"lookupcommandinstructions", "b", 1, false},
    {"showdoc", "g", 1, false},
    {"opendoc", "g", 1, false},
    {"openweb", "g", 1, false},
    {"showunibrowser", "g", 1, false},
    {"openunibrowser", "g", 1, false},
    {"docintro", "g", 1, false},
    {"docnew", "g", 1, false},
    {"doctesting", "g", 1, false},
    {"doclive", "g", 1, false},
    {"shortcuts", "g", 1, false},
    {"keycommands", "g", 1, false},
    {"kivindex", "g", 1, false},
    {"qrvindex", "g", 1, false},
    {"nblindex", "g", 1, false},
    {"supportpage", "g", 1, false},
    {"communitypage", "g", 1, false},
    {"extra", "b", 1, false},
    {"extrapackage", "b", 1, false},
    {"extrabyname", "g", 1, false},
    {"example", "b", 1, false},
    {"examplebyname", "g", 1, false},
    {"listrecent", "c", 1, false},
    {"listrecentprojects", "c", 1, false},
    {"listtemplates", "c", 1, false},
    {"listcolors", "c", 1, false},
    {"listfonts", "c", 1, false},
    {"listeditors", "c", 1, false},
    {"listwindows", "c", 1, false},
    {"listextras", "c", 1, false},
    {"listextras_packages", "c", 1, false},
    {"listexamples", "c", 1, false},
    {"listclippings_box", "c", 1, false},
    {"listclippings_dsp.zom", "c", 1, false},
    {"listclippings_nbl.zom", "c", 1, false},
    {"dbupdated", "c", 1, false},
    {"updatecommand", "c", 1, false},
    {"updatemenu", "c", 1, false},
    {"refreshmenu", "c", 1, false},
    {"newpatcher", "g", 1, false},
    {"newjpatcher", "g", 1, false},
    {"newproj", "g", 1, false},
    {"browser_objects", "g", 1, false},
    {"browser_audio", "g", 1, false},
    {"browser_images", "g", 1, false},
    {"browser_video", "g", 1, false},
    {"browser_snippet", "g", 1, false},
    {"browser_plugin", "g", 1, false},
    {"browsecollections", "g", 1, false},
    {"newtable", "g", 1, false},
    {"newtimeline", "g", 1, false},
    {"template", "g", 1, false},
    {"templatebyname", "g", 1, false},
    {"runtime_newtext", "g", 1, false},
    {"newtext", "g", 1, false},
    {"about", "g", 1, false},
    {"newfromclipboard", "g", 1, false},
    {"open", "g", 1, false},
    {"openastext", "g", 1, false},
    {"jopen", "g", 1, false},
    {"openrecent", "g", 1, false},
    {"recentbyname", "g", 1, false},
    {"openrecentproject", "g", 1, false},
    {"recentprojectbyname", "g", 1, false},
    {"midisetup", "g", 1, false},
    {"install", "g", 1, false},
    {"stopscheduler", "g", 1, false},
    {"resume", "g", 1, false},
    {"optionsdirty", "", 1, false},
    {"editor", "g", 1, false},
    {"traceenable", "g", 1, false},
    {"tracedisable", "g", 1, false},
    {"tracestep", "g", 1, false},
    {"tracecontinue", "g", 1, false},
    {"traceabort", "g", 1, false},
    {"tracepause", "g", 1, false},
    {"traceautostep", "l", 1, false},
    {"snaptogrid", "l", 1, false},
    {"preferences", "g", 1, false},
    {"debugpanel", "g", 1, false},
    {"editcolors", "g", 1, false},
    {"filepreferences", "g", 1, false},
    {"defaults", "g", 1, false},
    {"showwelcomescreen", "g", 1, false},
    {"checkforupdates", "g", 1, false},
    {"relaunchkiv", "", 1, false},
    {"openhelp", "sS", 1, false},
    {"reportnonfactoryexternals", "", 1, false},
    {"db.filter", "g", 1, false},
    {"db.flushorphans", "g", 1, false},
    {"db.object_addinternal", "g", 1, false},
    {"db.addvirtual", "g", 1, false},
    {"db.object_typed", "g", 1, false},
    {"db.addobjectmetadata", "g", 1, false},
    {"db.addmetadata", "g", 1, false},
    {"db.updatemetadata", "g", 1, false},
    {"db.exportmetadata", "g", 1, false},
    {"db.importmetadata", "g", 1, false},
    {"db.log", "g", 1, false},
    {"db.dump", "g", 1, false},
    {"db.search", "g", 1, false},
    {"reveal", "s", 1, false},
    {"defaultgen", "g", 1, false},
    {"mempagealign", "L", 1, false},
    {"mempagetest", "", 1, false},
    {"membench", "", 1, false},
    {"showstylemap", "l", 1, false},
    {"editmenustatus", "", 1, false},
    {"testing_dialogsuppress", "L", 1, true},
    {"addfiletosearchpath", "s", 1, true},
    {"removefilefromsearchpath", "s", 1, true},
    {"testschedulepurge", "", 1, true},
    {"vstscan_getprogress", "c", -1, true},
    {"vstscan_gettooltip", "c", -1, true},
    {"shortcut", "g", 1, false},
    {"settranslation", "S", 1, false},
    {"dumppathcache", "", 0, false},
    {"pathtest", "SL", 1, false},
    {"sendapppath", "s", 0, false},
    {"setsearchpath", "g", 1, false},
    {"setsearchpath_nonrecursive", "g", 1, false},
    {"sethelppath", "S", 1, false},
    {"setactionpath", "S", 1, false},
    {"recentfile", "ssL", 1, false},
    {"recentproject", "ssL", 1, false},
    {"definesniffer", "g", 1, false},
    {"definekind", "g", 1, false},
    {"dumpkinds", "", 1, false},
    {"fontmap", "ss", 1, false},
    {"genericfontmap", "ss", 1, false},
    {"savefontmap", "ss", 1, false},
    {"genericsavefontmap", "ss", 1, false},
    {"fontinfo", "ls", 1, false},
    {"fontinfomake", "s", 1, false},
    {"fontinfomakecode", "s", 1, false},
    {"oblist", "ssS", 1, false},
    {"findertest", "", 1, false},
    {"newobj_border", "g", 1, false},
    {"listskinfiles", "c", 1, false},
    {"dictionarytosignedtext", "c", 1, false},
    {"signedtexttodictionary", "c", 1, false},
    {"setmaxdeferredpaintrects", "l", 1, true},
    {"enablefontfallback", "l", 1, true},
    {"midilist", "", 1, false},
    {"listcolorfiles", "c", 1, false},
    {"db.reset", "", 1, false},
    {"newfilebrowser", "g", 1, false},
    {"db.enable", "l", 1, false},
    {"packagebrowser", "g", 1, false},
    {"userdb.reset", "", 1, false},
    {"userdb.purge", "", 1, false},
    {"exportobjects", "S", 1, false},
    {"showdebugger", "g", 1, false},
    {"showmatrixprobe", "g", 1, false},
    {"showwiretaps", "g", 1, false},
    {"showwatchpoints", "g", 1, false},
    {"removeallwiretaps", "g", 1, false},
    {"classnamehelpcategory", "ss", 1, false},
    {"texthelpcategory", "ss", 1, false},
    {"taghelpcategory", "ss", 1, false},
    {"generalhelpcategory", "ss", 1, false},
    {"categoryhelp", "sss", 1, false},
    {"showtour", "s", 1, false},
    {"openlesson", "g", 1, false},
};

// ---- replies of the queries -------------------------------------------------------------------
// The object bound to the receiver symbol gets one message, when it
// understands it; nothing happens otherwise.
void *receiver_for(symbol *r, symbol *selector) {
    // Looked up on the first call and kept, which is sound because an interned symbol keeps its
    // address.
    static symbol *const anything = S("anything");
    // The symbol may be null, may have nothing bound to it, or may still point to an object that
    // is gone. The tests run in that order so that each pointer is checked before it is used.
    if (!r || !r->thing || !object_is_valid(r->thing)) return nullptr;
    // An object with an "anything" method counts as understanding the selector, since that method
    // catches messages that have no entry of their own.
    if (!object_getmethod(r->thing, selector) && !object_getmethod(r->thing, anything)) return nullptr;
    return r->thing;
}

// Sends "int" with the value to whatever is bound to r. For example, "getruntime foo" arrives here
// with r = foo and v = 1, and the object bound to foo receives "int 1". A null symbol, an unbound
// one or an invalid object ends the call without a reply.
void reply_int(symbol *r, int64_t v) {
    static symbol *const sel = S("int");
    void *x = r ? r->thing : nullptr;
    if (!x || !object_is_valid(x)) return;
    atom a;
    atom_setlong(&a, v);
    // The class's own typed entry is called at once; anything else goes the long way.
    if (messlist_entry *e = object_mess_valid(x, sel);
        e && e->selector == sel && e->fn && e->types[0] != atomtype_cant) {
        // Taken only for an entry whose selector is really "int", not a catch-all, and whose first
        // type is not atomtype_cant. A method of that type expects plain C arguments, so it must
        // not be handed an atom list here.
        typedmess_call(x, e, sel, 1, &a);
        return;
    }
    // Reached when the object has no directly callable "int" entry. receiver_for checks the
    // binding again and also accepts an "anything" method, so such an object still gets its reply.
    if (void *x = receiver_for(r, sel)) typedmess(x, sel, 1, &a);
}

// ---- handlers -----------------------------------------------------------------------------------
void *none_handler() { return nullptr; }

// "clearkivwindow": empties the console (moved to the main thread when sent from another).
void *kiv_clearkivwindow() {
    kivwindow_clearall();
    return nullptr;
}

// Any nonzero number switches debugging on. The flag is global to the kernel and not a field of
// the instance, which is why the receiver goes unused.
void *kiv_debug(t_kiv *, long on) {
    g_kernel_debug = on != 0;
    post(on ? "turning on debugging" : "turning off debugging");
    return nullptr;
}

// Replies with the constant 1 and does not read the isruntime field. kiv_new sets that field to 1
// as well, so the two agree at first, but a later change of the attribute does not change this
// reply.
void *kiv_getruntime(t_kiv *, symbol *r) {
    reply_int(r, 1);
    return nullptr;
}

void *kiv_settranslation(t_kiv *, symbol *name) {
    translation_select(name);
    return nullptr;
}

}  // namespace

// The start-up tour's file, when the search path has it.
bool startuptour_found() {
    // The search gets a local buffer of its own to work on instead of the literal. snprintf keeps
    // the copy within PATH_NAME_MAX and always ends it with a zero byte.
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", "kiv_startuptour.kivtour");
    short path = 0;
    uint32_t type = 0;
    // A return of 0 means the file was found. The folder and type the search fills in are dropped,
    // because only the yes or no matters to the caller.
    return locatefile_search(name, &path, &type, nullptr, 0, 0) == 0;
}

namespace {

// Tours: a `tourguide` made from the tour file, started with bang.
void *show_tour(symbol *name) {
    // The class test comes before the object is made, so in a program where no `tourguide` is
    // registered a tour request ends quietly here instead of trying to create one. A null or empty
    // name ends the same way.
    if (!name || !*name->name || !class_findbyname(S("box"), S("tourguide"))) return nullptr;
    atom a;
    atom_setsym(&a, name);
    void *guide = object_new_typed(S("box"), S("tourguide"), 1, &a);
    // The guide starts working on the bang, not on creation. Its pointer is not kept, so two
    // requests make two guides.
    if (guide) object_method(guide, S("bang"));
    return nullptr;
}

void *kiv_showtour(t_kiv *, symbol *name) { return show_tour(name); }

// The preference is tested first, so the search path is walked only when the user wants the tour.
// Both tests must pass before show_tour is called.
void *kiv_startuptour(t_kiv *, symbol *, long, atom *) {
    // Sent at every start: without the tour's file there is nothing to show and nothing to say.
    if (preferences_getchar(S("startuptour")) && startuptour_found()) show_tour(S("kiv_startuptour.kivtour"));
    return nullptr;
}

// Skips the preference and the file test of the start-up variant and goes straight to show_tour,
// so the tour appears even when the user has turned it off.
void *kiv_forcestartuptour(t_kiv *, symbol *, long, atom *) { return show_tour(S("kiv_startuptour.kivtour")); }

void *kiv_openlesson(t_kiv *, symbol *, long argc, atom *argv) {
    // An untyped argument list can hold any kind of atom, so the tag is checked before the symbol
    // member of the value is read. The hook is tested as well, because it may not have been
    // installed; the message then does nothing.
    if (argc > 0 && argv[0].tag == atomtype_sym && kivmessage_hooks().lesson_openbyname)
        kivmessage_hooks().lesson_openbyname(argv[0].value.s);
    return nullptr;
}

// Takes five typed numbers and packs them again into an atom list, the form boxcolor_message
// reads. The order must stay index, red, green, blue, save.
void *kiv_boxcolor(t_kiv *, long index, long red, long green, long blue, long save) {
    atom a[5];
    atom_setlong(&a[0], index);
    atom_setlong(&a[1], red);
    atom_setlong(&a[2], green);
    atom_setlong(&a[3], blue);
    // A box colour file being read never writes itself back.
    atom_setlong(&a[4], textpreferences_reading() ? 0 : save);
    // Sending "boxcolor 3 255 0 0 1" passes the list 3 255 0 0 1 on as it is. The same message met
    // while a preference file is being read passes 3 255 0 0 0, so the colour takes effect without
    // a request to save.
    boxcolor_message(5, a);
    return nullptr;
}

// This and the next three handlers differ in two choices only. The plain forms call fontmap_set
// and the save forms call fontmap_addsave, and the last argument is true for the two generic
// names.
void *kiv_fontmap(t_kiv *, symbol *name, symbol *substitute) {
    fontmap_set(name, substitute, false);
    return nullptr;
}
void *kiv_genericfontmap(t_kiv *, symbol *name, symbol *substitute) {
    fontmap_set(name, substitute, true);
    return nullptr;
}
void *kiv_savefontmap(t_kiv *, symbol *name, symbol *substitute) {
    fontmap_addsave(name, substitute, false);
    return nullptr;
}
void *kiv_genericsavefontmap(t_kiv *, symbol *name, symbol *substitute) {
    fontmap_addsave(name, substitute, true);
    return nullptr;
}
void *kiv_fontinfo(t_kiv *, long number, symbol *name) {
    fontinfo_store(number, name);
    return nullptr;
}
// The category comes first and the class name second. The optional third symbol is accepted so
// that messages carrying it still match the row "ssS", but it is not used.
void *kiv_oblist(t_kiv *, symbol *category, symbol *classname, symbol *) {
    finder_addtocategory(category, classname);
    return nullptr;
}
void *kiv_findertest(t_kiv *) {
    finder_post();
    return nullptr;
}

// Plug-in libraries and help (the loader's side of the application).
void *kiv_openhelp_message(t_kiv *, symbol *classname, symbol *second) {
    kiv_openhelp(classname, second);
    return nullptr;
}
void *kiv_relaunch_message(t_kiv *) {
    kiv_relaunch();
    return nullptr;
}
void *kiv_reportnonfactory_message(t_kiv *) {
    kiv_reportnonfactoryexternals();
    return nullptr;
}

// The view classes' painting settings.
void *kiv_setmaxdeferredpaintrects(t_kiv *, long n) {
    // The number is passed on as it came, with no range check on this side.
    kiv::views::patcherview_setmaxdeferredpaintrects(n);
    return nullptr;
}
void *kiv_enablefontfallback(t_kiv *, long flag) {
    kiv::views::patcherview_enablefontfallback(flag);
    return nullptr;
}

// "kivwindow": opens the console window and keeps it open at the next start.
void *kiv_kivwindow(t_kiv *, symbol *, long, atom *) {
    // The option is set before the hook is looked at, so the wish to have the console at start-up
    // is recorded even when no console can be opened now.
    app_options().kivatstartup = 1;
    if (auto open = application_hooks().console_open) open();
    return nullptr;
}

// The text windows of the File menu.
void *kiv_about(t_kiv *, symbol *, long, atom *) {
    sysabout_open();
    return nullptr;
}

// Serves both "newtext" and "runtime_newtext". Like the other window messages it calls through a
// hook, so the text editor need not be linked to this code, and without the hook the message has
// no effect.
void *kiv_newtext(t_kiv *, symbol *, long, atom *) {
    if (auto fn = kivmessage_hooks().text_new) fn();
    return nullptr;
}
void *kiv_openastext(t_kiv *, symbol *, long, atom *) {
    if (auto fn = kivmessage_hooks().text_opendialog) fn();
    return nullptr;
}

void *kiv_preferences(t_kiv *, symbol *, long, atom *) {
    if (auto fn = kivmessage_hooks().preferences_open) fn();
    return nullptr;
}

// The File Preferences window of the program's own search-path slots (one, made when first asked for).
void *kiv_filepreferences(t_kiv *, symbol *, long, atom *) {
    // Kept between calls so that a second request brings up the same window. The window can be
    // freed elsewhere in the meantime, so the pointer is tested on each call and dropped when it
    // is no longer valid.
    static void *window = nullptr;
    if (window && !object_is_valid(window)) window = nullptr;
    if (!window) window = filepreferences_new(nullptr);
    // When the window could not be made the pointer is still null, nothing is opened, and the next
    // request tries again.
    if (window) filepreferences_open(window, nullptr);
    return nullptr;
}

// "setsearchpath" and "setsearchpath_nonrecursive": a folder into a
// search-path slot (the lines that restore the user's slots at start-up).
void *kiv_setsearchpath(t_kiv *, symbol *, long argc, atom *argv) {
    // The last argument is the only difference between the two messages: true for the recursive
    // form, false for the other. The atoms are passed on unread, so path_message_setsearchpath
    // deals with missing or wrong arguments.
    path_message_setsearchpath(argc, argv, true);
    return nullptr;
}
void *kiv_setsearchpath_nonrecursive(t_kiv *, symbol *, long argc, atom *argv) {
    path_message_setsearchpath(argc, argv, false);
    return nullptr;
}

// Pairs a message name with a function whose real signature has been cast away. The parameters
// after the receiver must match the argument letters of the row in kMessages: "boxcolor" has
// "lllll" and so takes five longs, and a "g" row takes a symbol, a count and an atom pointer.
struct Handler {
    const char *name;
    method fn;
};

// Searched before the handler groups, so an entry here wins over one of the same name in a group.
// One function may serve several names, as kiv_newtext does.
const Handler kHandlers[] = {
    {"debug", as_method(&kiv_debug)},
    {"shortcut", as_method(&standalone_shortcut)},
    {"clearkivwindow", as_method(&kiv_clearkivwindow)},
    {"kivwindow", as_method(&kiv_kivwindow)},
    {"newtext", as_method(&kiv_newtext)},
    {"about", as_method(&kiv_about)},
    {"preferences", as_method(&kiv_preferences)},
    {"filepreferences", as_method(&kiv_filepreferences)},
    {"setsearchpath", as_method(&kiv_setsearchpath)},
    {"setsearchpath_nonrecursive", as_method(&kiv_setsearchpath_nonrecursive)},
    {"runtime_newtext", as_method(&kiv_newtext)},
    {"openastext", as_method(&kiv_openastext)},
    {"getruntime", as_method(&kiv_getruntime)},
    {"settranslation", as_method(&kiv_settranslation)},
    {"showtour", as_method(&kiv_showtour)},
    {"startuptour", as_method(&kiv_startuptour)},
    {"forcestartuptour", as_method(&kiv_forcestartuptour)},
    {"openlesson", as_method(&kiv_openlesson)},
    {"boxcolor", as_method(&kiv_boxcolor)},
    {"fontmap", as_method(&kiv_fontmap)},
    {"genericfontmap", as_method(&kiv_genericfontmap)},
    {"savefontmap", as_method(&kiv_savefontmap)},
    {"genericsavefontmap", as_method(&kiv_genericsavefontmap)},
    {"fontinfo", as_method(&kiv_fontinfo)},
    {"oblist", as_method(&kiv_oblist)},
    {"findertest", as_method(&kiv_findertest)},
    {"openhelp", as_method(&kiv_openhelp_message)},
    {"relaunchkiv", as_method(&kiv_relaunch_message)},
    {"reportnonfactoryexternals", as_method(&kiv_reportnonfactory_message)},
    {"setmaxdeferredpaintrects", as_method(&kiv_setmaxdeferredpaintrects)},
    {"enablefontfallback", as_method(&kiv_enablefontfallback)},
};

// Gives the function for a message name and never returns null. The local table is tried first and
// then each group in turn, and the first one that knows the name decides. If two groups knew the
// same name, the order of the calls would choose between them.
method handler_for(const char *name) {
    for (const Handler &h : kHandlers)
        if (std::strcmp(h.name, name) == 0) return h.fn;
    // The scheduler, option and information groups live in files of their own.
    if (method m = schedmessages_handler(name)) return m;
    if (method m = optionmessages_handler(name)) return m;
    if (method m = servermessages_handler(name)) return m;
    if (method m = infomessages_handler(name)) return m;
    if (method m = maintenance_handler(name)) return m;
    if (method m = thememessages_handler(name)) return m;
    if (method m = devicemessages_handler(name)) return m;
    if (method m = menumessages_handler(name)) return m;
    if (method m = keycommands_handler(name)) return m;
    if (method m = windowcommands_handler(name)) return m;
    if (method m = appcommands_handler(name)) return m;
    if (method m = documents_handler(name)) return m;
    if (method m = docpages_handler(name)) return m;
    if (method m = menulists_handler(name)) return m;
    if (method m = templates_handler(name)) return m;
    if (method m = coloreditor_handler(name)) return m;
    if (method m = kiv::filedb_kivhandler(name)) return m;
    // Its address is also the sign for "not served": kivobject_handles compares against it. A
    // handler that is meant to count as served but does nothing therefore has to be a function of
    // its own.
    return as_method(&none_handler);
}

// Turns the letters of a row into the type list of class_addmethod. For "ssL" the array becomes
// symbol, symbol, optional long, followed by zeros.
void add_message(class_record *c, const MessageRow &row) {
    // Starts as all zeros, so the slots after the last letter already read as the end of the list.
    // The loop stops at seven types, the number of slots passed on below.
    long t[8] = {0};
    int n = 0;
    for (const char *p = row.args; *p && n < 7; ++p) {
        switch (*p) {
            case 'l': t[n++] = atomtype_long; break;
            case 'f': t[n++] = atomtype_float; break;
            case 's': t[n++] = atomtype_sym; break;
            case 'L': t[n++] = atomtype_deflong; break;
            case 'S': t[n++] = atomtype_defsym; break;
            // The whole argument list goes to the handler as a count and an array, with no
            // checking of types, so these handlers test the atoms themselves.
            case 'g': t[n++] = atomtype_gimme; break;
            case 'b': t[n++] = atomtype_gimmeback; break;
            case 'c': t[n++] = atomtype_cant; break;
            default: break;
        }
    }
    // The final zero ends the variable argument list even when all seven slots are filled. A
    // shorter row ends earlier, at its first unused slot.
    class_addmethod(c, handler_for(row.name), row.name, t[0], t[1], t[2], t[3], t[4], t[5], t[6], 0L);
}

// Writes the mark on the object that describes the method, not on the class. The message must
// already have been added, since an unknown selector has no such object and the call then does
// nothing.
void set_undocumented(class_record *c, const char *selector, long value) {
    void *mo = class_getmethod_object(c, S(selector));
    if (!mo) return;
    atom a;
    atom_setlong(&a, value);
    // Methods added while the sticky mark is on already carry the attribute, so its value is
    // overwritten in place. Those added after the mark is cleared have none and get a new one
    // below.
    if (object_attr_get(mo, S("undocumented"))) {
        object_attr_setvalueof(mo, S("undocumented"), 1, &a);
        return;
    }
    // Once added, the attribute belongs to the method object. It is freed here only when adding it
    // failed.
    if (void *attr = attribute_new_atoms("undocumented", S("long"), 0, 1, &a))
        if (object_addattr(mo, attr) != KIV_ERR_NONE) object_free(attr);
}

// ---- attributes ---------------------------------------------------------------------------------
kiv_err activewindow_set(t_kiv *x, void *, long count, atom *atoms) {
    // An empty list, or a first atom that is not an object, clears the field to null instead of
    // leaving the old window in place.
    x->activewindow = count > 0 && atoms && atoms[0].tag == atomtype_obj ? atoms[0].value.o : nullptr;
    return KIV_ERR_NONE;
}

// Declares one attribute backed by a field of t_kiv and marks it invisible. Without a setter the
// value is written straight to the offset, so the type name must describe the field found there.
void add_offset_attr(class_record *c, const char *name, const char *type, long flags, size_t offset,
                     method setter = nullptr) {
    if (void *attr = attr_offset_new(name, S(type), flags, nullptr, setter, long(offset))) {
        if (class_addattr(c, attr) != KIV_ERR_NONE) {
            // The class did not take the attribute over, so it is still owned here and has to be
            // freed. Returning at once also avoids marking an attribute the class does not have.
            object_free(attr);
            return;
        }
        class_attr_addattr_parse(c, S(name), "invisible", S("long"), 0, "1");
    }
}

// Runs before the instance exists, so the "default" texts only describe the attributes and change
// no field. The starting values of the fields come from kiv_new. An attribute has to be added
// before further properties can be attached to it by name.
void declare_attributes(class_record *c) {
    add_offset_attr(c, "activewindow", "object", 0x200, offsetof(t_kiv, activewindow), as_method(&activewindow_set));
    add_offset_attr(c, "activenonfloatingwindow", "object", 0x200, offsetof(t_kiv, activenonfloatingwindow));
    add_offset_attr(c, "fontpanelfontname", "symbol", 0, offsetof(t_kiv, fontpanelfontname));
    class_attr_addattr_parse(c, S("fontpanelfontname"), "default", S("symbol"), 0, "Arial");
    add_offset_attr(c, "fontpanelfontsize", "float64", 0, offsetof(t_kiv, fontpanelfontsize));
    class_attr_addattr_parse(c, S("fontpanelfontsize"), "default", S("symbol"), 0, "12");
    add_offset_attr(c, "fontpanelfontface", "char", 0, offsetof(t_kiv, fontpanelfontface));
    class_attr_addattr_parse(c, S("fontpanelfontface"), "default", S("symbol"), 0, "0");
    // Declared by hand because add_offset_attr handles single values only. The count of 4 must
    // equal the length of the field, and the invisible mark that the helper would have set is
    // added separately.
    if (void *attr = attr_offset_array_new("fontpanelfontcolor", S("float64"), 4, 0, nullptr,
                                           as_method(&jgraphics_attr_setrgba), 0,
                                           long(offsetof(t_kiv, fontpanelfontcolor)))) {
        if (class_addattr(c, attr) == KIV_ERR_NONE) {
            class_attr_addattr_parse(c, S("fontpanelfontcolor"), "invisible", S("long"), 0, "1");
            class_attr_addattr_parse(c, S("fontpanelfontcolor"), "paint", S("long"), 0, "1");
            // Opaque black: three zero components and an alpha of 1. kiv_new sets all four
            // components to 0, so the two differ until a colour is set.
            class_attr_addattr_parse(c, S("fontpanelfontcolor"), "default", S("symbol"), 0, "0. 0. 0. 1.");
        } else {
            object_free(attr);
        }
    }
    add_offset_attr(c, "quitting", "char", 0, offsetof(t_kiv, quitting));
    class_attr_addattr_parse(c, S("quitting"), "default", S("symbol"), 0, "0");
    add_offset_attr(c, "eventinterval", "long", 0, offsetof(t_kiv, eventinterval));
    add_offset_attr(c, "mixerlatency", "float64", 0, offsetof(t_kiv, mixerlatency));
    add_offset_attr(c, "mixerramptime", "float64", 0, offsetof(t_kiv, mixerramptime));
    add_offset_attr(c, "mixerparallel", "char", 0, offsetof(t_kiv, mixerparallel));
    add_offset_attr(c, "mixerasyncmode", "char", 0, offsetof(t_kiv, mixerasyncmode));
    add_offset_attr(c, "mixergbitmode", "char", 0, offsetof(t_kiv, mixergbitmode));
    add_offset_attr(c, "openkivzip", "char", 0, offsetof(t_kiv, openkivzip));
    add_offset_attr(c, "scrollbarmode", "char", 0, offsetof(t_kiv, scrollbarmode));
    add_offset_attr(c, "arrowkeysscrollpatcher", "char", 0, offsetof(t_kiv, arrowkeysscrollpatcher));
    add_offset_attr(c, "nativefontpanel", "char", 0, offsetof(t_kiv, nativefontpanel));
    add_offset_attr(c, "kivurlproxy", "symbol", 0, offsetof(t_kiv, kivurlproxy));
    add_offset_attr(c, "isruntime", "char", 0, offsetof(t_kiv, isruntime));
    add_offset_attr(c, "islib", "char", 0, offsetof(t_kiv, islib));
    add_offset_attr(c, "locked", "long", 0, offsetof(t_kiv, locked));
    add_offset_attr(c, "disablevirtualmidisources", "char", 0, offsetof(t_kiv, disablevirtualmidisources));
    // These two MIDI switches are the only attributes here marked as documented. They still carry
    // the invisible mark from add_offset_attr.
    class_attr_addattr_parse(c, S("disablevirtualmidisources"), "documented", S("long"), 0, "1");
    add_offset_attr(c, "disablevirtualmididestinations", "char", 0,
                    offsetof(t_kiv, disablevirtualmididestinations));
    class_attr_addattr_parse(c, S("disablevirtualmididestinations"), "documented", S("long"), 0, "1");
}

// Sets every field after the header itself, so nothing depends on what object_alloc leaves in the
// memory. A new field should get its starting value here too. Null is returned when the allocation
// fails, and kivobject_init tests for it.
void *kiv_new() {
    auto *x = static_cast<t_kiv *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->activewindow = nullptr;
    x->activenonfloatingwindow = nullptr;
    x->eventinterval = 2;
    x->fontpanelfontname = nullptr;
    x->fontpanelfontsize = 0;
    x->mixerlatency = 30.0;
    x->mixerramptime = 10.0;
    for (double &v : x->fontpanelfontcolor) v = 0;
    x->locked = 1;
    x->fontpanelfontface = 0;
    x->mixerparallel = x->mixerasyncmode = x->mixergbitmode = 0;
    x->openkivzip = 1;
    x->scrollbarmode = 2;
    x->arrowkeysscrollpatcher = x->nativefontpanel = x->quitting = 0;
    x->isruntime = 1;
    x->islib = 0;
    x->kivurlproxy = S("");
    x->servermode = S("production");
    x->disablevirtualmidisources = x->disablevirtualmididestinations = 0;
    return x;
}

void *nimbaldummy_new() {
    void *bound = S("nimbal")->thing;
    // Hands back the object already bound to "nimbal" when it is alive and of this class, so
    // asking for another instance gives the same one. If the symbol is unbound or holds something
    // else, a new object is made, and binding it is left to the caller.
    if (bound && object_is_valid(bound) && object_class(bound) == g_nimbal_class) return bound;
    auto *x = static_cast<t_nimbaldummy *>(object_alloc(g_nimbal_class));
    if (x) x->field = 0;
    return x;
}

void *nimbaldummy_anything(t_nimbaldummy *, symbol *, long, atom *) { return nullptr; }

// Builds both classes. The "kiv" messages are added in two passes, one with the sticky
// "undocumented" mark in force and one after it is cleared, so the mark reaches only the first
// group. Each class is registered once its methods and attributes are in place.
void kiv_classinit() {
    class_record *c = class_new("kiv", as_method(&kiv_new), nullptr, long(sizeof(t_kiv)), nullptr, atomtype_cant, 0);
    if (!c) return;
    g_class = c;
    atom one;
    atom_setlong(&one, 1);
    // On success the class keeps the setting and applies it to the methods added from now on. On
    // failure it is still owned here and is freed.
    if (void *setting = attribute_new_atoms("undocumented", S("long"), 0, 1, &one))
        if (class_sticky(c, S("sticky_method"), S("undocumented"), setting) != KIV_ERR_NONE) object_free(setting);
    for (const MessageRow &row : kMessages) {
        if (row.last) continue;
        add_message(c, row);
        // The method has just received the sticky value 1, so a row meant to be documented is set
        // back to 0. "quit" goes this way, while "quitnow" keeps the 1.
        if (row.undoc == 0) set_undocumented(c, row.name, 0);
        if (!std::strcmp(row.name, "lockoverdrive") || !std::strcmp(row.name, "unlockoverdrive"))
            set_undocumented(c, row.name, 1);
    }
    // Has to stand between the two loops. Earlier, the remaining rows of the first pass would lose
    // the mark; later, rows with -1 such as "dspstatus" would receive an attribute they are meant
    // to lack.
    class_sticky_clear(c, S("sticky_method"), S("undocumented"));
    for (const MessageRow &row : kMessages) {
        if (!row.last) continue;
        add_message(c, row);
        // No sticky mark is left, so a row that wants the attribute gets it explicitly: "setcolor"
        // does, "sendtonamed" does not.
        if (row.undoc == 1) set_undocumented(c, row.name, 1);
    }
    declare_attributes(c);
    appprefs_declare(c);
    // The class goes into "nobox", apart from the "box" name space in which show_tour looks for
    // its guide class.
    class_register(S("nobox"), c);

    g_nimbal_class = class_new("nimbaldummy", as_method(&nimbaldummy_new), nullptr, long(sizeof(t_nimbaldummy)),
                               nullptr, 0);
    if (g_nimbal_class) {
        // The single catch-all method is enough for the class: whatever the selector,
        // nimbaldummy_anything runs and returns null.
        class_addmethod(g_nimbal_class, as_method(&nimbaldummy_anything), "anything", atomtype_gimme, 0);
        class_register(S("nobox"), g_nimbal_class);
    }
}

}  // namespace

// Builds the application object on the first call and returns it on every call; threads that
// arrive meanwhile wait until it is done. A failed attempt counts as the one run, so null is then
// returned for good. Code called from inside the block must use kivobject_get, because entering
// the same once_flag again would not return.
void *kivobject_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        prefsfolder_init();
        // Must come before kiv_new, which allocates from the class made here. The test that
        // follows ends the setup when the class could not be created.
        kiv_classinit();
        if (!g_class) return;
        g_kiv = static_cast<t_kiv *>(kiv_new());
        if (!g_kiv) return;
        // The registration uses a generated name, so it does not depend on the symbol "kiv".
        // Messages reach the object through the binding made on the next line.
        object_register(S("nobox"), symbol_unique(), g_kiv);
        S("kiv")->thing = g_kiv;
        // From here on the object exists and is bound to its symbol, so the setup steps below can
        // find it by name or through kivobject_get.
        preferences_applydefaults();
        kivmessages_init();
        appcommands_init();
        alerts_init();
        shell::dialogs_init();  // "name+password" symbols, the text dialog
        workspace_classinit();   // the desktop's file browser and editors
        if (g_nimbal_class) {
            // One object serves both names. The first call finds nothing of this class bound to
            // "nimbal" and allocates; if that fails, both symbols are left with null.
            void *dummy = nimbaldummy_new();
            S("nimbal")->thing = dummy;
            S("nbl")->thing = dummy;
        }
    });
    return g_kiv;
}

// Unlike kivobject_init this never creates anything: it returns null until the object has been
// made.
void *kivobject_get() { return g_kiv; }

class_record *kivobject_class() { return g_class; }

// Tells whether a message does real work. The answer is false for a null selector, for a name
// missing from the table, and also for a row that is registered but falls back to none_handler.
// "debug" gives true, as it has an entry in kHandlers.
bool kivobject_handles(symbol *selector) {
    // The table is fixed: each message is looked up once, by its symbol.
    static const std::unordered_set<symbol *> handled = [] {
        // Filled on the first call and fixed from then on, and the language makes sure that only
        // one thread does it. Later questions cost one hash lookup instead of a walk through the
        // handler groups with string comparisons.
        std::unordered_set<symbol *> s;
        for (const MessageRow &row : kMessages)
            if (handler_for(row.name) != as_method(&none_handler)) s.insert(gensym(row.name));
        return s;
    }();
    return selector && handled.count(selector) != 0;
}

}  // namespace kiv
