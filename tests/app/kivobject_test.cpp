// The global object: its message table (every selector once, with its
// argument types and its `undocumented` mark), the reply convention of the
// queries, the placeholder bound to "nbl", and its attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "appfixture.h"
#include "kernel/qelem.h"
#include "kiv/kiv.h"
#include "patcher/loading.h"
#include "support/atoms.h"
#include "support/kivdouble.h"
#include "support/support.h"

namespace {

using kiv::test::AppTest;

// The application object's messages: selector, arguments, `undocumented`.
struct Row {
    // The selector as text. The tests turn it into a symbol with gensym, so it has to match the
    // registered spelling exactly, dots and underscores included, as in "db.object_addinternal".
    const char *name;
    // Read by codes_of(). Either one of the whole descriptions "none", "atoms", "atoms, result"
    // and "C call", or a comma-separated list of the words long, float, symbol, optional long and
    // optional symbol. Another spelling makes codes_of() throw, which fails the test.
    const char *args;
    // Kept as text because there are three cases: "0" and "1" are values of the attribute, while
    // "none" means that the selector has no such attribute at all. The mark test builds the same
    // three texts from the class.
    const char *undoc;
};
// Expected state of the class, compared by both table tests. The order of the rows does not
// matter, since each row is looked up by name, but their number does: the first test demands
// exactly 348. A new message therefore needs a row here and a new count there, and its three
// fields must agree with the registration.
const Row kTable[] = {
    {"debug", "optional long", "0"},
    {"set", "float", "1"},
    {"v2", "none", "1"},
    {"kiv", "atoms", "1"},
    {"nbl", "atoms", "1"},
    {"dsp", "atoms", "1"},
    {"int", "long", "1"},
    {"stop", "optional long", "1"},
    {"goto", "long, long, long", "1"},
    {"preempt", "long", "0"},
    {"lockoverdrive", "C call", "1"},
    {"unlockoverdrive", "C call", "1"},
    {"checkpreempt", "symbol", "0"},
    {"quitnow", "atoms", "1"},
    {"quit", "atoms", "0"},
    {"clean", "none", "0"},
    {"write", "long", "1"},
    {"start", "none", "1"},
    {"granularity", "long", "1"},
    {"interval", "float", "0"},
    {"sendinterval", "symbol", "0"},
    {"takedump", "none", "1"},
    {"enabledspstatus", "none", "1"},
    {"setcontext", "long", "1"},
    {"usecontext", "long", "1"},
    {"seteventinterval", "long", "0"},
    {"geteventinterval", "symbol", "0"},
    {"setslop", "float", "0"},
    {"getslop", "symbol", "0"},
    {"setpollthrottle", "long", "0"},
    {"getpollthrottle", "symbol", "0"},
    {"setqueuethrottle", "long", "0"},
    {"getqueuethrottle", "symbol", "0"},
    {"setsysqelemthrottle", "long", "0"},
    {"getsysqelemthrottle", "symbol", "0"},
    {"timerstats", "none", "1"},
    {"refreshrate", "float", "0"},
    {"getrefreshrate", "symbol", "0"},
    {"enablerefresh", "long", "0"},
    {"getenablerefresh", "symbol", "0"},
    {"within_freeobject", "C call", "1"},
    {"loadbangsuspend", "atoms, result", "1"},
    {"loadbangresume", "atoms, result", "1"},
    {"dspstatus", "atoms", "none"},
    {"counter", "none", "1"},
    {"reset", "none", "1"},
    {"size", "none", "0"},
    {"getversion", "symbol", "0"},
    {"paths", "none", "0"},
    {"externs", "none", "0"},
    {"modifiers", "long", "1"},
    {"system", "atoms", "0"},
    {"getsystem", "symbol", "0"},
    {"getarch", "symbol", "0"},
    {"runtime", "atoms", "0"},
    {"getruntime", "symbol", "0"},
    {"printsymvalue", "symbol", "1"},
    {"notypeinfo", "long", "0"},
    {"printproperty", "symbol, symbol", "1"},
    {"crash", "none", "1"},
    {"debugbreak", "none", "1"},
    {"dumpxpcolls", "long", "1"},
    {"test2floats", "float, float", "1"},
    {"test3floats", "float, float, float", "1"},
    {"test4floats", "float, float, float, float", "1"},
    {"test5floats", "float, float, float, float, float", "1"},
    {"sendrecentlist", "symbol", "1"},
    {"sendrecentprojectlist", "symbol", "1"},
    {"getpattr_separator", "C call", "1"},
    {"testdialog", "symbol, symbol", "1"},
    {"sendattr", "symbol, symbol", "1"},
    {"copysupportinfotoclipboard", "none", "1"},
    {"pupdate", "long, long", "0"},
    {"hidemenubar", "none", "0"},
    {"showmenubar", "none", "0"},
    {"kivinwmenu", "long", "0"},
    {"midi", "atoms", "0"},
    {"setkivwindowsize", "long, long, long, long", "1"},
    {"clearkivwindow", "none", "1"},
    {"setfinderwindowsize", "long, long, long, long", "1"},
    {"setcollwindowsize", "long, long, long, long", "1"},
    {"launchbrowser", "atoms", "0"},
    {"htmlref", "atoms", "0"},
    {"launch_browser", "atoms", "1"},
    {"html_ref", "atoms", "1"},
    {"hidecursor", "none", "0"},
    {"showcursor", "none", "0"},
    {"movecursor", "optional long, optional long", "1"},
    {"openfile", "symbol, symbol, optional long", "0"},
    {"openfilefront", "symbol, symbol, optional long", "1"},
    {"tinge", "atoms", "1"},
    {"showtinge", "atoms", "1"},
    {"notify", "C call", "1"},
    {"exportimage", "atoms", "1"},
    {"closefile", "symbol", "0"},
    {"setfloatkivwindow", "long", "1"},
    {"getfloatkivwindow", "symbol", "1"},
    {"setmirrortoconsole", "long", "1"},
    {"getmirrortoconsole", "symbol", "1"},
    {"sendtonamed", "atoms", "none"},
    {"kivpat_to_kivsnip", "atoms", "1"},
    {"boxcolor", "long, long, long, long, long", "1"},
    {"getboxcolor", "long, symbol", "1"},
    {"refresh", "none", "0"},
    {"updateclippings", "none", "1"},
    {"favoritefont", "symbol", "1"},
    {"setcolor", "atoms", "1"},
    {"setdefaultstylecolor", "atoms", "1"},
    {"resetdefaultstyle", "atoms", "1"},
    {"savetheme", "atoms", "1"},
    {"loadtheme", "atoms", "1"},
    {"objectfile", "symbol, symbol, optional symbol, optional symbol", "0"},
    {"definesubstitution", "atoms", "1"},
    {"fileformat", "atoms", "0"},
    {"setoption", "atoms", "1"},
    {"setdefaultpatcherwidth", "long", "0"},
    {"getdefaultpatcherwidth", "symbol", "0"},
    {"setdefaultpatcherheight", "long", "0"},
    {"getdefaultpatcherheight", "symbol", "0"},
    {"setencrypt", "symbol, optional symbol", "1"},
    {"portenforce", "long", "1"},
    {"buildcollective", "symbol, optional symbol", "0"},
    {"lowprioritycollectives", "long", "1"},
    {"autoboxedit", "long", "1"},
    {"autoboxedit_patching", "long", "1"},
    {"selecttextonclick_patching", "long", "1"},
    {"getautoboxedit", "symbol", "1"},
    {"getautoboxedit_patching", "symbol", "1"},
    {"getselecttextonclick_patching", "symbol", "1"},
    {"importfontscale", "float", "1"},
    {"getimportfontscale", "symbol", "1"},
    {"useslowbutcompletesearching", "long", "1"},
    {"sortpatcherdictonsave", "long", "1"},
    {"setdlgtofilepath", "long", "1"},
    {"getsetdlgtofilepath", "symbol", "1"},
    {"setdialogpath", "symbol, symbol", "1"},
    {"enablepathcache", "long", "0"},
    {"getenablepathcache", "symbol", "0"},
    {"updatepath", "symbol", "1"},
    {"formats", "none", "1"},
    {"debugrepaints", "long", "1"},
    {"coalescerepaintrectangles", "long", "1"},
    {"triggerrepaintsfrommainthread", "long", "1"},
    {"setdefaultscrollbarwidth", "long", "1"},
    {"setpbs", "symbol", "1"},
    {"getpbs", "C call", "1"},
    {"jargon", "atoms", "1"},
    {"definejargon", "atoms", "1"},
    {"killjargon", "none", "1"},
    {"debugipc", "long", "1"},
    {"safemode", "long", "1"},
    {"setscrollmultiplier", "float", "1"},
    {"addobjecttocategory", "symbol, symbol", "1"},
    {"setbadgeforcategory", "symbol, symbol", "1"},
    {"startuptour", "atoms", "1"},
    {"forcestartuptour", "atoms", "1"},
    {"reference", "atoms", "1"},
    {"startkivserver", "atoms", "1"},
    {"stopkivserver", "none", "1"},
    {"handleremotesend", "atoms", "1"},
    {"refgen", "atoms", "1"},
    {"ref_generate", "atoms", "1"},
    {"setrefgensourcepath", "optional symbol", "1"},
    {"setrefgendestinationpath", "optional symbol", "1"},
    {"setrefgentestpath", "optional symbol", "1"},
    {"invalidaterefcache", "none", "1"},
    {"openrefbar", "symbol", "1"},
    {"installvideoengine", "atoms", "1"},
    {"installglengine", "atoms", "1"},
    {"glengine", "atoms", "none"},
    {"getglengine", "symbol", "none"},
    {"defaultglcontext", "atoms", "none"},
    {"makeakvd", "atoms", "1"},
    {"openakvd", "atoms", "1"},
    {"checkpatcherversion", "C call", "1"},
    {"hidesubs", "atoms", "1"},
    {"kivwindow", "atoms", "1"},
    {"magnifier", "atoms", "1"},
    {"window", "atoms, result", "1"},
    {"subwindow", "atoms, result", "1"},
    {"subwindow2", "atoms, result", "1"},
    {"closeall", "atoms", "1"},
    {"cascade", "atoms", "1"},
    {"tilehorizontally", "atoms", "1"},
    {"tilevertically", "atoms", "1"},
    {"minimizeall", "atoms", "1"},
    {"restoreall", "atoms", "1"},
    {"bringalltofront", "atoms", "1"},
    {"showclue", "atoms", "1"},
    {"definecommand", "atoms", "1"},
    {"lookupcommand", "atoms, result", "1"},
    {"definecommandinstructions", "atoms", "1"},
    {"lookupcommandinstructions", "atoms, result", "1"},
    {"showdoc", "atoms", "1"},
    {"opendoc", "atoms", "1"},
    {"openweb", "atoms", "1"},
    {"showunibrowser", "atoms", "1"},
    {"openunibrowser", "atoms", "1"},
    {"docintro", "atoms", "1"},
    {"docnew", "atoms", "1"},
    {"doctesting", "atoms", "1"},
    {"doclive", "atoms", "1"},
    {"shortcuts", "atoms", "1"},
    {"keycommands", "atoms", "1"},
    {"kivindex", "atoms", "1"},
    {"qrvindex", "atoms", "1"},
    {"nblindex", "atoms", "1"},
    {"supportpage", "atoms", "1"},
    {"communitypage", "atoms", "1"},
    {"extra", "atoms, result", "1"},
    {"extrapackage", "atoms, result", "1"},
    {"extrabyname", "atoms", "1"},
    {"example", "atoms, result", "1"},
    {"examplebyname", "atoms", "1"},
    {"listrecent", "C call", "1"},
    {"listrecentprojects", "C call", "1"},
    {"listtemplates", "C call", "1"},
    {"listcolors", "C call", "1"},
    {"listfonts", "C call", "1"},
    {"listeditors", "C call", "1"},
    {"listwindows", "C call", "1"},
    {"listextras", "C call", "1"},
    {"listextras_packages", "C call", "1"},
    {"listexamples", "C call", "1"},
    {"listclippings_box", "C call", "1"},
    {"listclippings_dsp.zom", "C call", "1"},
    {"listclippings_nbl.zom", "C call", "1"},
    {"dbupdated", "C call", "1"},
    {"updatecommand", "C call", "1"},
    {"updatemenu", "C call", "1"},
    {"refreshmenu", "C call", "1"},
    {"newpatcher", "atoms", "1"},
    {"newjpatcher", "atoms", "1"},
    {"newproj", "atoms", "1"},
    {"newtable", "atoms", "1"},
    {"newtimeline", "atoms", "1"},
    {"template", "atoms", "1"},
    {"templatebyname", "atoms", "1"},
    {"runtime_newtext", "atoms", "1"},
    {"newtext", "atoms", "1"},
    {"about", "atoms", "1"},
    {"newfromclipboard", "atoms", "1"},
    {"open", "atoms", "1"},
    {"openastext", "atoms", "1"},
    {"jopen", "atoms", "1"},
    {"openrecent", "atoms", "1"},
    {"recentbyname", "atoms", "1"},
    {"openrecentproject", "atoms", "1"},
    {"recentprojectbyname", "atoms", "1"},
    {"midisetup", "atoms", "1"},
    {"install", "atoms", "1"},
    {"stopscheduler", "atoms", "1"},
    {"resume", "atoms", "1"},
    {"optionsdirty", "none", "1"},
    {"editor", "atoms", "1"},
    {"traceenable", "atoms", "1"},
    {"tracedisable", "atoms", "1"},
    {"tracestep", "atoms", "1"},
    {"tracecontinue", "atoms", "1"},
    {"traceabort", "atoms", "1"},
    {"tracepause", "atoms", "1"},
    {"traceautostep", "long", "1"},
    {"snaptogrid", "long", "1"},
    {"preferences", "atoms", "1"},
    {"debugpanel", "atoms", "1"},
    {"editcolors", "atoms", "1"},
    {"filepreferences", "atoms", "1"},
    {"defaults", "atoms", "1"},
    {"showwelcomescreen", "atoms", "1"},
    {"checkforupdates", "atoms", "1"},
    {"relaunchkiv", "none", "1"},
    {"openhelp", "symbol, optional symbol", "1"},
    {"reportnonfactoryexternals", "none", "1"},
    {"db.filter", "atoms", "1"},
    {"db.flushorphans", "atoms", "1"},
    {"db.object_addinternal", "atoms", "1"},
    {"db.addvirtual", "atoms", "1"},
    {"db.object_typed", "atoms", "1"},
    {"db.addobjectmetadata", "atoms", "1"},
    {"db.addmetadata", "atoms", "1"},
    {"db.updatemetadata", "atoms", "1"},
    {"db.exportmetadata", "atoms", "1"},
    {"db.importmetadata", "atoms", "1"},
    {"db.log", "atoms", "1"},
    {"db.dump", "atoms", "1"},
    {"db.search", "atoms", "1"},
    {"reveal", "symbol", "1"},
    {"defaultgen", "atoms", "1"},
    {"mempagealign", "optional long", "1"},
    {"mempagetest", "none", "1"},
    {"membench", "none", "1"},
    {"showstylemap", "long", "1"},
    {"editmenustatus", "none", "1"},
    {"testing_dialogsuppress", "optional long", "1"},
    {"addfiletosearchpath", "symbol", "1"},
    {"removefilefromsearchpath", "symbol", "1"},
    {"testschedulepurge", "none", "1"},
    {"vstscan_getprogress", "C call", "none"},
    {"vstscan_gettooltip", "C call", "none"},
    {"shortcut", "atoms", "1"},
    {"settranslation", "optional symbol", "1"},
    {"dumppathcache", "none", "0"},
    {"pathtest", "optional symbol, optional long", "1"},
    {"sendapppath", "symbol", "0"},
    {"setsearchpath", "atoms", "1"},
    {"setsearchpath_nonrecursive", "atoms", "1"},
    {"sethelppath", "optional symbol", "1"},
    {"setactionpath", "optional symbol", "1"},
    {"recentfile", "symbol, symbol, optional long", "1"},
    {"recentproject", "symbol, symbol, optional long", "1"},
    {"definesniffer", "atoms", "1"},
    {"definekind", "atoms", "1"},
    {"dumpkinds", "none", "1"},
    {"fontmap", "symbol, symbol", "1"},
    {"genericfontmap", "symbol, symbol", "1"},
    {"savefontmap", "symbol, symbol", "1"},
    {"genericsavefontmap", "symbol, symbol", "1"},
    {"fontinfo", "long, symbol", "1"},
    {"fontinfomake", "symbol", "1"},
    {"fontinfomakecode", "symbol", "1"},
    {"oblist", "symbol, symbol, optional symbol", "1"},
    {"findertest", "none", "1"},
    {"newobj_border", "atoms", "1"},
    {"listskinfiles", "C call", "1"},
    {"dictionarytosignedtext", "C call", "1"},
    {"signedtexttodictionary", "C call", "1"},
    {"setmaxdeferredpaintrects", "long", "1"},
    {"enablefontfallback", "long", "1"},
    {"midilist", "none", "1"},
    {"listcolorfiles", "C call", "1"},
    {"db.reset", "none", "1"},
    {"newfilebrowser", "atoms", "1"},
    {"db.enable", "long", "1"},
    {"packagebrowser", "atoms", "1"},
    {"userdb.reset", "none", "1"},
    {"userdb.purge", "none", "1"},
    {"exportobjects", "optional symbol", "1"},
    {"showdebugger", "atoms", "1"},
    {"showmatrixprobe", "atoms", "1"},
    {"showwiretaps", "atoms", "1"},
    {"showwatchpoints", "atoms", "1"},
    {"classnamehelpcategory", "symbol, symbol", "1"},
    {"texthelpcategory", "symbol, symbol", "1"},
    {"taghelpcategory", "symbol, symbol", "1"},
    {"generalhelpcategory", "symbol, symbol", "1"},
    {"categoryhelp", "symbol, symbol, symbol", "1"},
    {"showtour", "symbol", "1"},
    {"openlesson", "atoms", "1"},
};

// The argument-type codes of one argument description.
std::vector<int> codes_of(const std::string &args) {
    // Built once, on the first call. The two optional forms have codes of their own, so "optional
    // long" and "long" are different expectations. The keys hold one space between the words, and
    // the text between two commas is matched as a whole.
    static const std::map<std::string, int> words = {
        {"long", atomtype_long},          {"float", atomtype_float},         {"symbol", atomtype_sym},
        {"optional long", atomtype_deflong}, {"optional symbol", atomtype_defsym},
    };
    // An empty list is a real expectation: the caller compares no codes and then demands the
    // terminating 0 right at types[0].
    if (args == "none") return {};
    if (args == "atoms") return {atomtype_gimme};
    // Has to be matched before the split below: the comma would cut it into "atoms" and "result",
    // and neither is a key of the word map.
    if (args == "atoms, result") return {atomtype_gimmeback};
    if (args == "C call") return {atomtype_cant};
    std::vector<int> out;
    std::stringstream in(args);
    std::string word;
    // Splits at commas. "symbol, symbol, optional long" comes out as "symbol", " symbol" and "
    // optional long"; with the leading spaces removed these give atomtype_sym, atomtype_sym and
    // atomtype_deflong, in the order of the arguments.
    while (std::getline(in, word, ',')) {
        while (!word.empty() && word.front() == ' ') word.erase(0, 1);
        // at() throws on an unknown word, so a misspelt row stops the test here and cannot pass as
        // a wrong code.
        out.push_back(words.at(word));
    }
    return out;
}

// Adds nothing to the fixture; it gives these tests a suite name and serves as the base for the
// suite that clears the help-name table.
class KivObjectTest : public AppTest {};

TEST_F(KivObjectTest, EverySelectorIsRegisteredOnceWithItsArgumentTypes) {
    class_record *c = kiv::kivobject_class();
    ASSERT_NE(c, nullptr);
    // Checked first because the loop over the rows sees just what the table holds; a row dropped
    // by mistake would otherwise go unnoticed.
    ASSERT_EQ(sizeof kTable / sizeof kTable[0], 348u);
    // Keyed by symbol pointer: gensym gives the same pointer for the same name, so the selectors
    // stored in the class and those made from the table meet in one key.
    std::map<symbol *, int> seen;
    // Counts the entries between the first and the last, which are left out. With an entrycount of
    // 350 the loop visits 1 to 348. The condition adds 1 to i and does not subtract 1 from the
    // count, so a count of 0 cannot wrap around to a huge bound.
    for (uint32_t i = 1; i + 1 < c->entrycount; i++) seen[c->messlist[i].selector]++;
    for (const Row &row : kTable) {
        symbol *sel = gensym(row.name);
        // A selector that is missing from the class reads as 0 here, since operator[] inserts a
        // zero for a new key; one registered twice reads as 2. Both fail with the name of the row,
        // and the loop goes on.
        EXPECT_EQ(seen[sel], 1) << row.name;
        // Fetched through the lookup by selector and not from the walk above, so the test also
        // shows that the message can be found by name. The ASSERT below ends the test on null,
        // because the type checks read through the pointer.
        messlist_entry *e = class_mess(c, sel);
        ASSERT_NE(e, nullptr) << row.name;
        std::vector<int> want = codes_of(row.args);
        for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(int(e->types[k]), want[k]) << row.name << " arg " << k;
        // The type list ends with 0. Looking just behind the expected codes catches a method that
        // declares more arguments than its row: for "long, long" types[2] has to be 0. A method
        // that declares fewer already fails in the loop above.
        EXPECT_EQ(int(e->types[want.size()]), 0) << row.name;
    }
}

TEST_F(KivObjectTest, UndocumentedMarksFollowTheTable) {
    class_record *c = kiv::kivobject_class();
    // Reduces a selector to the text used in the table. A missing method object and a method
    // object without the attribute both count as "none".
    auto mark = [&](const char *selector) -> std::string {
        void *mo = class_getmethod_object(c, gensym(selector));
        // Asks for the attribute itself first, because the number alone could not tell a mark of 0
        // from no mark. With a null method object the attribute is not asked for.
        if (!mo || !object_attr_get(mo, gensym("undocumented"))) return "none";
        return std::to_string(object_attr_getlong(mo, gensym("undocumented")));
    };
    // Five marks spelled out here independently of kTable, with "0", "1" and "none" each appearing
    // at least once. A wrong edit to one of these rows then shows up as a conflict between the two
    // places.
    EXPECT_EQ(mark("kiv"), "1");
    EXPECT_EQ(mark("nbl"), "1");
    EXPECT_EQ(mark("debug"), "0");
    EXPECT_EQ(mark("quit"), "0");
    EXPECT_EQ(mark("dspstatus"), "none");
    for (const Row &row : kTable) EXPECT_EQ(mark(row.name), row.undoc) << row.name;
}

TEST_F(KivObjectTest, GetruntimeRepliesToABoundReceiverAndIgnoresAnUnboundOne) {
    // The query's argument names the receiver. The same atom serves both calls, so the difference
    // in outcome comes from the binding alone.
    atom r[] = {kiv::test::S("h26_runtime_receiver")};
    // No object bound: nothing happens and nothing is posted.
    typedmess(kiv(), gensym("getruntime"), 1, r);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
    // From here the name has an object bound to it, which records the messages it gets as text. It
    // is a local, so it lasts until the end of the test.
    kiv::test::KivDouble receiver("h26_runtime_receiver");
    typedmess(kiv(), gensym("getruntime"), 1, r);
    // Exactly one reply: the earlier call to the unbound name is not kept and delivered later. The
    // ASSERT also guards the index below.
    ASSERT_EQ(receiver.messages().size(), 1u);
    // The reply is an int message to the receiver, not a return value. The 1 agrees with the
    // isruntime attribute in the attribute test below.
    EXPECT_EQ(receiver.messages()[0], "int 1");
}

TEST_F(KivObjectTest, TheObjectIsBoundToKivAndThePlaceholderToNimbalAndNbl) {
    // The thing field is the object bound to a symbol. Comparing pointers shows that the name
    // leads to this very object and not to another of the same class.
    EXPECT_EQ(gensym("kiv")->thing, kiv());
    void *nbl = gensym("nbl")->thing;
    ASSERT_NE(nbl, nullptr);
    // Two names, one object: whichever name a message is sent to, the same placeholder gets it.
    EXPECT_EQ(gensym("nimbal")->thing, nbl);
    EXPECT_EQ(object_classname(nbl), gensym("nimbaldummy"));
    // Any message reaches it before the matrix/video library is loaded, quietly.
    atom a[] = {kiv::test::L(1)};
    typedmess(nbl, gensym("whatever"), 1, a);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

TEST_F(KivObjectTest, AttributesStartWithTheirConstructionValues) {
    struct Case {
        const char *name;
        double value;
    } const cases[] = {
        {"eventinterval", 2}, {"mixerlatency", 30.0}, {"mixerramptime", 10.0}, {"locked", 1},
        {"openkivzip", 1},    {"scrollbarmode", 2},   {"isruntime", 1},        {"islib", 0},
    };
    // object_attr_getfloat also reads the integer attributes, for example locked as 1.0. The exact
    // comparison works because these small whole numbers have an exact floating-point form.
    for (const Case &c : cases) EXPECT_EQ(object_attr_getfloat(kiv(), gensym(c.name)), c.value) << c.name;
    EXPECT_EQ(object_attr_getsym(kiv(), gensym("kivurlproxy")), gensym(""));
    // activewindow keeps an object and takes anything else as null.
    void *other = gensym("nbl")->thing;
    // The object goes in first so that the later null means something: setting 5 has to clear the
    // stored pointer, not merely leave it alone.
    object_attr_setobj(kiv(), gensym("activewindow"), other);
    EXPECT_EQ(object_attr_getobj(kiv(), gensym("activewindow")), other);
    object_attr_setlong(kiv(), gensym("activewindow"), 5);
    EXPECT_EQ(object_attr_getobj(kiv(), gensym("activewindow")), nullptr);
}

TEST_F(KivObjectTest, RowsWithBodiesElsewhereReachThem) {
    // Plug-in help: a second name makes the deferred call post.
    atom help[] = {kiv::test::S("h26noclass"), kiv::test::S("second")};
    typedmess(kiv(), gensym("openhelp"), 2, help);
    // openhelp defers its work, so its post appears once the queue has run. Without this line the
    // check below would look too early.
    kiv::sched_runqueue();
    // Collecting the posts also empties the list, so the check at the end of the test covers the
    // font and refresh messages alone.
    EXPECT_TRUE(kiv::test::has_post(kiv::test::drain_posts(), "no help file found for h26noclass"));
    // Font numbers go to the data layer's table.
    atom font[] = {kiv::test::L(4321), kiv::test::S("H26 Font")};
    // The row takes a long and a symbol, number first. The result is read back through
    // fontinfo_getname and not through another message, which shows that the entry reached the
    // table behind that function.
    typedmess(kiv(), gensym("fontinfo"), 2, font);
    EXPECT_EQ(fontinfo_getname(4321), gensym("H26 Font"));
    // A row without a body yet answers and does nothing.
    typedmess(kiv(), gensym("refresh"), 0, nullptr);
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// Clearing the help-name table forgets the whole process's entries: its own suite.
class KivRefCacheTest : public KivObjectTest {};

TEST_F(KivRefCacheTest, InvalidaterefcacheForgetsTheHelpNameTable) {
    atom objectfile[] = {kiv::test::S("h91class"), kiv::test::S("h91file")};
    typedmess(kiv(), gensym("objectfile"), 2, objectfile);
    char name[512];
    // A return of 1 means that the class has an entry. Without this step the 0 further down could
    // come from an entry that was never made.
    EXPECT_EQ(nametab_filename(name, gensym("h91class")), 1);
    typedmess(kiv(), gensym("invalidaterefcache"), 0, nullptr);
    // After the clearing the same lookup returns 0 and the buffer holds the class name itself, so
    // name is usable without an entry too: "h91class" stands in for the file name.
    EXPECT_EQ(nametab_filename(name, gensym("h91class")), 0);
    EXPECT_STREQ(name, "h91class");
}

TEST_F(KivObjectTest, DebugSwitchesTheFlagAndPosts) {
    // debug is declared with an optional long. The first call passes 1 and switches on; the second
    // passes nothing, which counts as 0 and switches off, so the flag is off again when the test
    // ends.
    atom on[] = {kiv::test::L(1)};
    typedmess(kiv(), gensym("debug"), 1, on);
    typedmess(kiv(), gensym("debug"), 0, nullptr);
    // The posts are taken once, after both calls, and kept in a variable, since a second drain
    // would no longer contain them.
    auto posts = kiv::test::drain_posts();
    EXPECT_TRUE(kiv::test::has_post(posts, "turning on debugging"));
    EXPECT_TRUE(kiv::test::has_post(posts, "turning off debugging"));
}

}  // namespace
