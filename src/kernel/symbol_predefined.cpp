// The predefined symbols: records in static storage that exist before the
// kernel starts, found through the predefined index without any chain walk.
#include "kernel/symbol_internal.h"

namespace kiv {

// Each entry becomes a record whose name points straight at a string literal, so nothing is
// allocated or copied and constinit can have the array ready before any static initialiser calls
// gensym. The literals lack the 8-byte padding of pooled names; find_predefined can still compare
// them by words because it checks the stored length first. All 533 places must be filled: a
// shorter list would compile but leave records with a null name, on which table_init calls strlen.
// A repeated text would take a second index slot that no look-up reaches, since probing stops at
// the first match.
#define S(text) symbol{text, nullptr, nullptr}

// The order is fixed: it begins with the kernel's own names and the patcher
// file markers and ends with the one-letter names and the empty text; between
// them stand the common message selectors, the keywords of the old text
// patcher format and, together, the names of this program's own box classes
// (kPredefinedClassFirst, kPredefinedClassCount).
constinit symbol g_predefined_symbols[kPredefinedSymbolCount] = {
    S("kiv"), S("new"), S("#N"), S("#P"), S("#T"), S("#K"), S("#L"), S("#X"), S("#B"), S("#C"), S("#I"),
    S("int"), S("float"), S("bang"), S("list"), S("anything"), S("symbol"), S("set"), S("in1"), S("in2"),
    S("ft1"), S("assist"), S("dblclick"), S("update"), S("monitor"), S("in3"), S("in4"), S("in5"), S("in6"),
    S("in7"), S("in8"), S("in9"), S("ft2"), S("ft3"), S("ft4"), S("ft5"), S("ft6"), S("ft7"), S("ft8"),
    S("ft9"), S("loadbang"), S("notify"), S("free"), S("clear"), S("dump"), S("read"), S("write"), S("open"),
    S("close"), S("info"), S("stop"), S("start"), S("next"), S("prev"), S("reset"), S("append"), S("prepend"),
    S("insert"), S("delete"), S("remove"), S("get"), S("getattr"), S("setattr"), S("name"), S("value"),
    S("count"), S("size"), S("length"), S("mousedown"), S("mouseup"), S("mousedrag"), S("mousemove"),
    S("mouseenter"), S("mouseleave"), S("mousewheel"), S("key"), S("keyup"), S("keyfilter"), S("paint"),
    S("psave"), S("save"), S("saveto"), S("savestate"), S("load"), S("loadmess"), S("zoom"), S("enable"),
    S("disable"), S("mute"), S("pause"), S("resume"), S("loop"), S("speed"), S("rate"), S("time"), S("tempo"),
    S("tick"), S("interval"), S("delay"), S("quantize"), S("min"), S("max"), S("range"), S("scale"),
    S("offset"), S("step"), S("jump"), S("goto"), S("up"), S("down"), S("send"), S("receive"), S("forward"),
    S("port"), S("channel"), S("note"), S("pitch"), S("velocity"), S("control"), S("program"), S("bend"),
    S("touch"), S("raw"), S("sysex"), S("timeout"), S("signal"), S("dsp"), S("dsp64"), S("perform"),
    S("dspstate"), S("in"), S("out"), S("text"), S("string"), S("sym"), S("long"), S("double"), S("char"),
    S("object"), S("bangbang"), S("clock"), S("qelem"), S("outlet"), S("inlet"), S("proxy"), S("owner"),
    S("parent"), S("box"), S("patcher"), S("dictionary"), S("atomarray"), S("linklist"), S("hashtab"),
    S("binbuf"), S("atombuf"), S("attribute"), S("attr_get"), S("attr_set"), S("attr_offset"),
    S("attr_offset_array"), S("method"), S("messlist"), S("class"), S("nobox"), S("getname"), S("getvalue"),
    S("setvalue"), S("inletinfo"), S("outletinfo"), S("fileusage"), S("filetype"), S("title"), S("readany"),
    S("writeany"), S("referto"), S("wind"), S("wclose"), S("vis"), S("front"), S("back"), S("bringtofront"),
    S("sendtoback"), S("select"), S("deselect"), S("focus"), S("blur"), S("redraw"), S("refresh"),
    S("invalidate"), S("drag"), S("drop"), S("copy"), S("paste"), S("cut"), S("undo"), S("redo"), S("find"),
    S("replace"), S("sort"), S("reverse"), S("rotate"), S("shuffle"), S("swap"), S("clone"), S("lock"),
    S("unlock"), S("print"), S("post"), S("error"), S("warning"), S("verbose"), S("debug"), S("quiet"),
    S("help"), S("quit"), S("exit"), S("ok"), S("cancel"), S("yes"), S("no"), S("on"), S("off"), S("true"),
    S("false"), S("none"), S("all"), S("any"), S("other"), S("default"), S("mode"), S("type"), S("kind"),
    S("flags"), S("priority"), S("state"), S("status"), S("width"), S("height"), S("left"), S("top"),
    S("right"), S("bottom"), S("x"), S("y"), S("z"), S("w"), S("r"), S("g"), S("rgb"), S("rgba"), S("color"),
    S("bgcolor"), S("textcolor"), S("border"), S("rounded"), S("font"), S("fontname"), S("fontsize"),
    S("fontface"), S("bold"), S("italic"), S("plain"), S("underline"), S("outline"), S("justify"), S("margin"),
    S("spacing"), S("begin"), S("end"), S("first"), S("last"), S("head"), S("tail"), S("middle"), S("nth"),
    S("lookup"), S("store"), S("recall"), S("fetch"), S("slot"), S("index"), S("vpatcher"), S("vtable"),
    S("newobj"), S("newex"), S("message"), S("comment"), S("button"), S("toggle"), S("slider"), S("number"),
    S("flonum"), S("connect"), S("fasten"), S("pop"), S("hidden"), S("hide"), S("ignore"), S("background"),
    S("setfont"), S("objectname"), S("varname"), S("user"), S("vpreset"), S("frgb"), S("brgb"), S("rgb2"),
    S("rgb3"), S("oval"), S("panel"), S("setsize"), S("wsize"), S("location"), S("savewindow"), S("noedit"),
    S("toolbar"), S("defrect"), S("hslider"), S("uslider"), S("dial"), S("led"), S("colorpanel"), S("umenu"),
    S("helpover"), S("fpic"), S("attreditor"), S("multislider"), S("tapdisplay"), S("deviceviewer"), S("incdec"), S("matrixctrl"),
    S("rslider"), S("pictctrl"), S("radiogroup"), S("textedit"), S("kivviewerbox"), S("jbogus"), S("bogus"),
    S("obj"), S("msg"), S("ext"), S("externals"), S("embed"), S("outlettype"), S("inlettype"),
    S("presentation"), S("presentation_rect"), S("patching_rect"), S("kivclass"), S("boxes"), S("lines"),
    S("patchline"), S("source"), S("destination"), S("numinlets"), S("numoutlets"), S("fontlabel"),
    S("abstraction"), S("subpatcher"), S("pcontrol"), S("thispatcher"), S("bpatcher"), S("args"),
    S("arguments"), S("object_clone"), S("updatecommand"), S("createcomponent"), S("filechanged"), S("getsize"),
    S("setname"), S("getvalueof"), S("appendtodictionary"), S("disconnect"), S("execute"), S("getindex"),
    S("settext"), S("show"), S("setvalueof"), S("settitle"), S("mousedoubleclick"), S("pupdate"), S("jsave"),
    S("helpname"), S("gate"), S("switch"), S("route"), S("pack"), S("unpack"), S("trigger"), S("t"), S("i"),
    S("random"), S("accum"), S("change"), S("bag"), S("midiin"), S("midiout"), S("notein"), S("noteout"),
    S("ctlin"), S("ctlout"), S("pgmin"), S("pgmout"), S("bendin"), S("bendout"), S("touchin"), S("touchout"),
    S("sysexin"), S("midiparse"), S("midiformat"), S("stripnote"), S("seq"), S("follow"), S("expr"), S("if"),
    S("abs"), S("+"), S("-"), S("*"), S("/"), S("%"), S("=="), S("!="), S(">"), S("<"), S(">="), S("<="),
    S("&&"), S("||"), S("&"), S("|"), S("<<"), S(">>"), S("grab"), S("s"), S("v"), S("closebang"),
    S("freebang"), S("dac~"), S("snapshot~"), S("active"), S("attrui"), S("bbbang"), S("browsersearchfield"),
    S("calendargrid"), S("calendarstream"), S("calendarwindow"), S("chooser"), S("clickscreen"),
    S("closebutton"), S("codebox"), S("colorselector"), S("colorwell"), S("dict"), S("dict.view"),
    S("dictionaryview"), S("dvwindow"), S("eventreporter"), S("fcb"), S("filldemo"), S("fpviewer"), S("fswap"),
    S("helpoverui"), S("imovie"), S("inspector"), S("jdatatest"), S("jdatatreetest"), S("jgraphics_tester"),
    S("juibogus"), S("jweb"), S("lessondescui"), S("lessonlist"), S("live.button"), S("live.line"),
    S("mappings"), S("markup"), S("menubar"), S("messfilt"), S("movie"), S("nbl.movie"), S("nbl.movie~"),
    S("node.script"), S("obc"), S("onecopy"), S("palettepopup"), S("param.api"), S("param_banks_windata"),
    S("param_hub_windata"), S("parameter_map_windata"), S("patcherbrowser"), S("photogrid"), S("playcircle"),
    S("polyin"), S("polyout"), S("preset"), S("projectview"), S("pvar"), S("querylist"), S("rectbar"),
    S("refbar"), S("results"), S("routepass"), S("rtin"), S("saveastemplatewindow"), S("savebang"),
    S("scrubber"), S("sel"), S("setclock"), S("sfplay~"), S("snapshotlistview"), S("svgcolor"), S("sw2"),
    S("sw3"), S("sw4"), S("sw5"), S("tab"), S("tapviewer"), S("textbutton"), S("themecolor"),
    S("toolbarsnapshotmenu"), S("tourbutton"), S("tourguide"), S("tourlistener"), S("tourmask"),
    S("tourpatcher"), S("webtest"), S("a"), S("b"), S("c"), S("d"), S("e"), S("f"), S("")
};

#undef S

// Membership is decided by address alone: neither the name nor any other field of the record is
// read, so the answer needs no lock and does not depend on table_init having run. This works
// because the predefined records stay in this one array, while insert takes its records from
// separately allocated blocks. The two kinds do not overlap in name either: intern asks
// find_predefined before it looks at or adds to the created names, so gensym("bang") yields the
// record in this array and a text absent from it yields one outside.
bool symbol_is_predefined(const symbol *s) {
    // The range is half open and counted in records, not bytes: index 0 (the first entry, "kiv")
    // and index 532 (the last, the empty text) are inside, while the address one past the end,
    // index 533, is outside. The upper bound comes from the same constant that sizes the array, so
    // both change together. Only the bounds are tested, so the caller must pass a pointer to the
    // start of a record; an address in the middle of one would pass as well.
    return s >= g_predefined_symbols && s < g_predefined_symbols + kPredefinedSymbolCount;
}

}  // namespace kiv
