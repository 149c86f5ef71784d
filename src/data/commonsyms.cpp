// The table of common symbols: the fixed list of names in slot order, and the
// one-time, thread-safe build of the table that holds their interned symbols.
#include "kiv/commonsyms.h"

#include <atomic>
#include <mutex>

#include "data/commonsyms_internal.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// Turns a fixed list of names into one shared table of interned symbols, built the first time it
// is asked for and handed out by pointer from then on. A request first tries the published pointer
// without a lock. If that is null, it takes the build lock, looks again, fills a private block
// slot by slot and publishes it with a single atomic store. A failed build publishes nothing, so
// the caller gets null and a later request starts afresh. The C entry points at the end go through
// this same path, so no initialising call has to come first.
static_assert(sizeof(common_symbols_table) == (COMMON_SYMBOLS_COUNT + 1) * 8,
              "the table is 1455 consecutive 64-bit words");
// Together with the size check above, this ties the table to a flat run of 64-bit words: 1454
// slots plus one word make 1455, or 11640 bytes. Code that reaches a slot by its word position
// depends on that. A build with 4-byte pointers stops here at compile time instead of producing a
// table whose slots sit at other offsets.
static_assert(sizeof(symbol *) == 8 && sizeof(int64_t) == 8, "every word of the table is 64 bits");

namespace kiv {
namespace {

// The names of slots 1 to 1454, in slot order (kNames[n - 1] is slot n). The
// order is part of the API: append nothing, remove nothing, reorder nothing.
// Slot 164 is one space and slot 921 the empty name; "delete", "lines" and
// "insert" each stand in two slots.
const char *const kNames[COMMON_SYMBOLS_COUNT] = {
    // 1-10
    "_preset", "abbrev", "abbrev_rowcomponent", "abbrev_setvalue", "acceptsdrag", "acceptsdrag_locked",
    "acceptsdrag_unlocked", "action", "action_rowcomponent", "action_setvalue",
    // 11-20
    "activate", "active", "activetab", "activetabname", "activewindow", "adapt", "add", "addattr", "addattr_enable",
    "addclient",
    // 21-30
    "addfolder", "addfolderandsave", "addquerydict", "addquerydictfromfile", "addslot", "addtopresentation",
    "addwiretap", "adornments", "alias", "alignboxes",
    // 31-40
    "alignconnections", "alignlines", "all", "allkinds", "allowmod", "alpha", "annotation", "annotation_name",
    "anydate", "anykind",
    // 41-50
    "anything", "append", "append_sql", "appendatoms", "appendtodictionary", "apply", "applyboxprototype",
    "applydeep", "applydeepif", "applyif",
    // 51-60
    "args", "argument", "arguments", "argv", "ascending", "aspect", "assist", "assoc", "atbclick", "atom",
    // 61-70
    "atomarray", "attach", "attr_filter_clip", "attr_get", "attr_getnames", "attr_gettarget", "attr_modified",
    "attr_offset_array", "attr_renamed", "attr_setdisabled",
    // 71-80
    "attr_setinvisible", "attribute", "attributes", "attrname", "audiofile", "audioplugin", "author",
    "autocompletion", "autocompletion_query", "autofixwidth",
    // 81-90
    "autoheightchanged", "autoscroll", "back", "background", "bang", "bbu", "bclear", "bcopy", "bcut",
    "begineditbox",
    // 91-100
    "beginswith", "beginswithorcontains", "bfixwidth", "bfont", "bgcolor", "bgcount", "bghidden", "bglocked",
    "bgmode", "blue",
    // 101-110
    "bogus", "bold", "border", "borderchanged", "bottom_inset", "boundingbox", "bounds", "box", "box1", "box2",
    // 111-120
    "boxalpha", "boxanimatetime", "boxcomponent", "boxcontextitems", "boxcontextmenu", "boxes", "boxlayer",
    "boxnotify", "boxscreenrectchanged", "bpaste",
    // 121-130
    "bpastepic", "bpatcher", "bpatcher_holder", "bpm", "<default>", "<none>", "break", "bredo", "brgba",
    "bringforward",
    // 131-140
    "bringtofront", "bubblesize", "build", "buildcolumns", "bundo", "button", "t31object", "canback",
    "cancopychanged", "candropfiles",
    // 141-150
    "canforward", "canhilite", "canmovebackward", "canmoveforward", "canpastechanged", "canremove", "cansave",
    "canschedule", "canselectchanged", "canvastoscreen",
    // 151-160
    "caption", "catcolors", "category", "category_first", "cell", "cell_clue", "cellclue", "cellenabled",
    "cellschanged", "char",
    // 161-170
    ",", "-", ";", " ", "charset_converter", "checkbox", "choose", "chord", "chuck", "chuckindex",
    // 171-180
    "class", "class_nbl_attribute", "class_nbl_matrix", "class_nbl_namespace", "classname", "classsym", "clear",
    "clearactions", "clearcolumns", "clearitem",
    // 181-190
    "clearslots", "click", "clickaction", "clientcontext", "clipboard", "clipping", "clock", "close", "closebang",
    "clue_cell",
    // 191-200
    "clue_header", "clueclass", "cluelookupattr", "cluename", "clues", "colhead", "coll", "collectfiles",
    "collective", "color",
    // 201-210
    "colorvalue", "columnadded", "columnclue", "columndeleted", "columnheaderclue", "columnminmaxchanged",
    "columnnamechanged", "columns", "columnwidthchanged", "com",
    // 211-220
    "command", "command_enable", "commandgroup", "commands", "comment", "comparison", "comparisons",
    "completeconnection", "connect", "connectcolor",
    // 221-230
    "containersizechange", "contains", "contextmenu", "contextualpaste", "controller", "convert", "copy",
    "copyatoms", "copyjundo", "coremidi",
    // 231-240
    "count", "create_backup", "createbpatcher", "createsubpatcher", "current", "cut", "data", "date_created",
    "date_lastaccessed", "date_modified",
    // 241-250
    "days", "dblclick", "debugwindow_show", "decorator", "default", "default_fontface", "default_fontname",
    "default_fontsize", "default_matrixplcolor", "default_plcolor",
    // 251-260
    "default_query", "default_sigplcolor", "defaultcommand", "defaultfocusbox", "defaultname", "defaultquery",
    "defaults", "defaultvaluechanged", "definearg", "defineargument",
    // 261-270
    "definecomparison", "definefield", "definefolder", "definequantifier", "definequery", "defineslot",
    "definesort", "defrect", "delete", "delete",
    // 271-280
    "deletemetadata", "deletequery", "depthbuffer", "descending", "description", "dest_closing", "destination",
    "destrect", "destroy", "detach",
    // 281-290
    "devicerects", "dictionary", "digest", "dim", "dimlink", "dirty", "disabled", "disablewiretap", "disconnect",
    "do_get_shared_context",
    // 291-300
    "document", "docwindow_docrect", "docwindow_refrect", "docwindow_searchrect", "docwindow_tocrect",
    "docwindow_tutrect", "domain", "done", "donewobj", "dontsave",
    // 301-310
    "doublebuffer", "doubleclick", "doubleclickaction", "doubleclicked", "down", "downcaption", "downicon", "drag",
    "dragactive", "dragdrop",
    // 311-320
    "dragenter", "dragexit", "draggablechanged", "dragmove", "dragrole", "dragtarget", "drawfirstin", "drawinlast",
    "drawsresizer", "dropaction",
    // 321-330
    "dropaction_addapplyprototype", "dropaction_addconnectedmessage", "dropaction_addcustom",
    "dropaction_addcustom_extended", "dropaction_addobjectcreation", "dropaction_addopeninnewwindow",
    "dropaction_addprototypeobjectcreation", "dropfiles", "droprole", "droprole_locked",
    // 331-340
    "droprole_unlocked", "dsp", "dump", "dumpboxes", "dumpout", "duplicate", "edit", "edit_framecolor",
    "editactive", "editbox",
    // 341-350
    "editcell", "editing_bgcolor", "editmetadata", "editonclick", "editor", "elements", "embed", "emptytext",
    "enable", "enable_rowcomponent",
    // 351-360
    "enable_setvalue", "enablehscroll", "enabler", "enablevscroll", "enddrag", "endmoveboxes", "endpoint",
    "endprobe", "endswith", "endtransaction",
    // 361-370
    "enter", "entertext", "enum", "enumindex", "enummsg", "enumtarget", "enumvals", "equalto", "error",
    "eventinterval",
    // 371-380
    "everything", "excludebg", "exec", "execstring", "execstring_safe", "execute", "executefind", "extension",
    "extra", "ezquery",
    // 381-390
    "fadetinge", "fgcolor", "fghidden", "field", "fieldnamebyindex", "fields", "file", "filefolder", "fileformat",
    "filename",
    // 391-400
    "filepath", "filetypemessage", "fileusage", "filter", "filterget", "filterset", "find", "find_enableselectall",
    "findall", "finddoneclicked",
    // 401-410
    "findfirst", "findmaster", "findnextclicked", "findprevclicked", "findreturnkeypressed", "findselectallclicked",
    "findsize", "findtextchanged", "first", "firstline",
    // 411-420
    "firstobject", "firstview", "five", "fixed", "fixwidth", "flags", "flat", "float", "float32", "float64",
    // 421-430
    "floating", "flonum", "flush", "focusgained", "focuslost", "focusonvis", "fold", "folder", "folderdropped",
    "folderpath",
    // 431-440
    "font", "fontchanged", "fontface", "fontfixwidth", "fontinfochanged", "fontname", "fontnamechanged",
    "fontpanel_isclientwindow", "fontpanelfontcolor", "fontpanelfontface",
    // 441-450
    "fontpanelfontname", "fontpanelfontsize", "fontsize", "fontsizechanged", "fonttarget", "forbidclose", "forward",
    "four", "fpic", "free",
    // 451-460
    "freebang", "freekeys", "freepatcherview", "frgb", "frgba", "fromdictionary", "fromgworld", "frommatrix",
    "frommatrix_trunc", "front",
    // 461-470
    "frozen", "frozen_box_attributes", "frozen_object_attributes", "frozen_pendingattrs", "frozen_text", "fsaa",
    "fullname", "fullscreen", "funall", "function",
    // 471-480
    "g_inout_binlet", "g_kiv_newest", "g_kiv_newest_box", "gb", "genframe", "get", "get_nbl_ob", "getargumentlabel",
    "getassoc", "getatoms",
    // 481-490
    "getattrtext", "getbounds", "getboxlayer", "getcaptioninfo", "getcellcolor", "getcelldescription",
    "getcelleditable", "getcellfiletypes", "getcellicon", "getcellindentlevel",
    // 491-500
    "getcellmenu", "getcelltext", "getcelltextlength", "getcellunits", "getcellunitsyms", "getcellvalue",
    "getcolumnnames", "getcomparisonlabel", "getcomponent", "getcontainedcomponent",
    // 501-510
    "getdata", "getdefaultfocuscomponent", "getdefext", "getdeftype", "getdrawparams", "getdst", "getfieldlabel",
    "getfindtext", "getflags", "getfolderpath",
    // 511-520
    "getfonttarget", "getfontview", "getformat", "gethintdelay", "getholder", "getimage", "getindex", "getinfo",
    "getinports", "getinput",
    // 521-530
    "getinputlist", "getioproc", "getkeys", "getlastinsertid", "getlayoutinfo", "getlogical", "getmatrix",
    "getmethod", "getname", "getnamed",
    // 531-540
    "getnamedbox", "getnextrecord", "getnthview", "getobject", "getoffset", "getoutports", "getoutput",
    "getoutputlist", "getprobevalue", "getptr",
    // 541-550
    "getptr_forview", "getquantifierlabel", "getquery", "getquerydict", "getquerynames", "getquerytype", "getrect",
    "getrowcolor", "getrowobject", "getselected",
    // 551-560
    "getsize", "getsort", "getspecial", "getsrc", "getstackbase", "getsyswind", "gettextptr", "gettitle", "gettype",
    "gettypelist",
    // 561-570
    "getunitstext", "getunitsyms", "getvalueof", "getvisiblecanvasrect", "getwind", "getwindowrect", "line_loop",
    "line_strip", "lines", "points",
    // 571-580
    "polygon", "quad_grid", "quad_strip", "quads", "tri_fan", "tri_grid", "tri_strip", "triangles", "global",
    "globalpatchername",
    // 581-590
    "go", "grabfocus", "greaterthan", "green", "grid", "gridonopen", "gridsize", "gridsnap", "gridsnaponopen",
    "group",
    // 591-600
    "grow", "growboth", "growy", "hasclose", "hasdatatype", "hasgrow", "hashorizscroll", "hashtab_entry_free",
    "hashtab_entry_new", "hashtab_free",
    // 601-610
    "hasmenu", "hasminimize", "hastitlebar", "hasvertscroll", "haszoom", "head", "height", "help", "helpfile",
    "helpmenu",
    // 611-620
    "helpname", "hidden", "hiddenconnect", "hide", "hideablechanged", "hidecaption", "hidewindow", "hint",
    "hint_disabled", "hinttrack",
    // 621-630
    "history", "history_entry", "hittest", "holderoptions", "hz", "icon", "id", "identifier", "ignoreclick",
    "image",
    // 631-640
    "imagefile", "imbed", "imprint", "includebg", "index", "info", "init", "inlet", "inletinfo", "inletnum",
    // 641-650
    "inletoutlet", "inletscaleratio", "inputcount", "insert", "insertboxtext", "insert", "insertpatcher",
    "insertsegment", "insetchanged", "insp",
    // 651-660
    "inspectee", "inspectees", "inspector", "inspector_clueclass", "inspector_color", "inspector_customize",
    "inspector_editor", "inspector_fontattr", "inspector_rect", "inspector_tab",
    // 661-670
    "inspector_tabheight", "inspector_title", "inspector_toolbarid", "inspectorchange", "instance_attributes",
    "instanceattr", "int", "int16", "int24", "int32",
    // 671-680
    "int8", "interface", "interp", "interp_arg", "interval", "invalidate", "invalidateallboxlayers",
    "invalidateboxlayer", "invalidatetoolbar", "invis",
    // 681-690
    "invisaction", "invisible", "invlabel", "invmsg", "ioname", "ioproc", "is", "iscolumnvisible", "isfile",
    "isfirstin",
    // 691-700
    "isfolder", "iso-8859-1", "isproto", "isselectedqueryremovable", "isselectionvalid", "issystemquery", "italic",
    "items", "iterate", "javascript",
    // 701-710
    "jbogus", "jbox", "jbox_bytecount", "jbox_instances", "jboxattr", "jdrag", "jed", "jgraphics",
    "nbl_attr_offset", "nbl_attr_offset_array",
    // 711-720
    "nbl_attribute", "nbl_gl_texture", "nbl_linklist", "nbl_matrix", "nbl_mop", "nbl_namespace", "jpatcher",
    "jpatcher_bytecount", "jpatcher_instances", "jpatchercontroller",
    // 721-730
    "jpatcherholder", "jpatchline", "jpg", "jsave", "JSON", "jsonreader", "jsonwriter", "juibogus", "juiobject",
    "jundo_command",
    // 731-740
    "jundo_commandgroup", "jweb_history", "jwind", "kb", "key", "key_backslash", "key_backspace", "key_clear",
    "key_delete", "key_downarrow",
    // 741-750
    "key_end", "key_enter", "key_esc", "key_grave", "key_helpkey", "key_home", "key_insert", "key_leftarrow",
    "key_optionspace", "key_pagedown",
    // 751-760
    "key_pageup", "key_return", "key_rightarrow", "key_spacebar", "key_tab", "key_tilde", "key_uparrow",
    "key_vertbar", "keyaction", "keyfilter",
    // 761-770
    "keyfocuschanged", "keymessage", "kind", "kindenum", "kindis", "kindmenu", "label", "labels", "last",
    "last_access",
    // 771-780
    "lastmessage", "lastmodified", "lastobject", "latency", "lessthan", "linear", "linechanged", "linecontextmenu",
    "linecount", "linenotify",
    // 781-790
    "lines", "lineup", "list", "list_rowcomponent", "list_setvalue", "listboxprototype", "listfiles", "listwindow",
    "loadbang", "local",
    // 791-800
    "lock", "locked", "locked_iocolor", "lockeddragscroll", "lockedpatchercontextmenu", "log", "long", "lookup",
    "lookupcommand", "loop",
    // 801-810
    "macroman", "mainsearchentry", "makearray", "makeview", "margin", "matchdragrole", "matchinspectees", "matrix",
    "matrix_calc", "matrixctrl",
    // 811-820
    "matrixname", "kiv", "kiv_nbl_classex", "kivapplication", "kivclass", "kivdebug", "maxdim", "maximize",
    "kivmessage", "maxplanecount",
    // 821-830
    "kivwindow", "mb", "measuretext", "menu", "menubar", "menus", "menus_runtime", "message", "messages",
    "metadata",
    // 831-840
    "metadatalist", "metadatawindow", "methodall", "methodindex", "methods", "midpoints", "min", "mindim",
    "minimize", "minplanecount",
    // 841-850
    "minus", "mode", "modified", "monitor", "months", "mousedoubleclick", "mousedown", "mousedownonchar",
    "mousedrag", "mousedragdelta",
    // 851-860
    "mouseenter", "mouseleave", "mousemove", "mousescale", "mouseup", "mousewheel", "move", "moveboxes", "moved",
    "moveifoffdisplay",
    // 861-870
    "movelines", "movesegment", "moviedim", "moviefile", "ms", "ms-ansi", "mulaw", "mult", "multiboxcontextmenu",
    "multilinecontextmenu",
    // 871-880
    "mute", "name", "name_changed", "name_rowcomponent", "name_setvalue", "name_textcolor", "name_textstyle",
    "name_width", "nameinspector", "nativewindow",
    // 881-890
    "navkey", "new", "newcopy", "newdefault", "newex", "newfilebrowser", "newfolder", "newlines", "newobj",
    "newobject",
    // 891-900
    "newobjects", "newpatcherview", "newpatchline", "newquery", "next", "nextline", "nextobject", "nextrecord",
    "nextview", "nfilters",
    // 901-910
    "No", "noactivate", "nobox", "noclipse", "noclose", "noedit", "noeval", "nofloat", "nofontpanel", "nogrow",
    // 911-920
    "nomad", "nomenu", "nominimize", "none", "nonomad", "normalheight", "normalwidth", "noscroll", "not",
    "notevalues",
    // 921-930
    "", "notify", "notifyall", "notifyall_delete", "notifyall_new", "notitle", "nozoom", "nth", "number",
    "number_paint",
    // 931-940
    "number_rowcomponent", "number_setvalue", "numfields", "nummidpoints", "numrecords", "numresults",
    "numrowschanged", "numtabs", "numviews", "numwindowviews",
    // 941-950
    "ob_sym", "obex_container", "objargs", "object", "object_id", "objectcount", "objectfilename", "objectlist",
    "objectpalette", "objectview_doubleclick",
    // 951-960
    "objectview_selected", "objptr2index", "objtype", "obtrusiveerror", "offset", "offset_rowcomponent",
    "offset_setvalue", "offsetfrom", "offsetmidpoints", "okclose",
    // 961-970
    "oksize", "one", "onoff", "opaque", "open", "openassoc", "openfile", "openinpresentation", "openquery",
    "openrect",
    // 971-980
    "openweb", "optional", "optionsdirty", "order", "order_by", "orderbefore", "orderfront", "orientation",
    "outlet", "outletnum",
    // 981-990
    "outline", "outmode", "output", "outputcount", "outputmatrix", "outputmode", "overdrive", "owner", "ownervis",
    "p",
    // 991-1000
    "paint", "paintsbackground", "palette_action", "palette_caption", "palette_category", "palette_numerical_order",
    "palette_order", "palette_protocount", "palette_tab_action", "parameter_enable",
    // 1001-1010
    "parent", "parentclass", "parentpatcher", "parse", "parsefile", "paste", "pastefileintoobject", "pastefrom",
    "pastereplace", "patcher",
    // 1011-1020
    "patchercomponent", "patchercontextmenu", "patchereditor", "patchername", "patchernotify", "patcherview",
    "patcherview_instances", "patcherview_invis", "patcherview_notify_locked", "patcherview_notify_presentation",
    // 1021-1030
    "patcherview_vis", "patching_position", "patching_rect", "patching_size", "patchline", "path", "pattrstorage",
    "pclose", "pending", "pic",
    // 1031-1040
    "pictctrl", "plane", "planecount", "planelink", "plugconfig", "plus", "png", "pointer", "popupmenu",
    "portenable",
    // 1041-1050
    "position", "postname", "#B", "#D", "#N", "#P", "#X", "preferences", "preload", "presentation",
    // 1051-1060
    "presentation_linecount", "presentation_position", "presentation_rect", "presentation_size", "preset",
    "preset_data", "preview", "preview_image", "previewheight", "previewimagedata",
    // 1061-1070
    "prevobject", "print", "priority", "prototype", "prototype_binbuf", "prototypename", "psave", "pulsate",
    "pupdate", "quantifier",
    // 1071-1080
    "quantifier_exists", "quantifiers", "quantize", "queries", "query", "query_selected", "querycontroller",
    "queryid", "querylist", "queryname",
    // 1081-1090
    "querypreview", "querysearch", "quickmap", "quit", "quitting", "radial", "range", "rawfind", "rawwindsave",
    "rawwindsaveas",
    // 1091-1100
    "read", "readonly", "realclass", "rebuilding", "recordbyindex", "recreate_invis", "recreate_vis", "rect",
    "rectangle", "rectangular",
    // 1101-1110
    "red", "redostack", "redraw", "redrawcontents", "reference", "reffile", "refinequery", "refresh", "register",
    "remove",
    // 1111-1120
    "removeattr", "removeattr_enable", "removeboxlayer", "removeclient", "removefrompresentation", "removelines",
    "removeobjects", "removesegment", "removeslot", "removewiretap",
    // 1121-1130
    "rename", "renumberslot", "replace", "replaced_args", "reschedule", "reset", "resize", "resizeaction",
    "resized", "resizelimits",
    // 1131-1140
    "resizenotify", "resolve_name", "resolve_raw", "resort", "resource", "respondtoclick", "restore",
    "restrict_dim", "restrict_planecount", "restrict_type",
    // 1141-1150
    "result", "retain", "revealinfinder", "reverse", "rgb", "rgba", "rolename", "rotate", "rounded",
    "rowcolorchanged",
    // 1151-1160
    "rowcomponent", "rowenabled", "rowhead", "rowheightchanged", "safebang", "safeclear", "samples", "save",
    "save2", "saveas",
    // 1161-1170
    "saveboxprototype", "saved_object_attributes", "savefilepath", "savelasttab", "savequery", "saveto",
    "savewindow", "savingdefault", "scale", "script",
    // 1171-1180
    "scrollanimatetime", "scrolloffset", "scrollorigin", "scrollposition", "scrollselectedobjectsintoview",
    "scrollto", "scrollviewtoshow", "search", "searchterm", "searchtext",
    // 1181-1190
    "select", "selectallonedit", "selectbox", "selectcategory", "selectcell", "selectdropped", "selected",
    "selectedboxes", "selectedlines", "selectedrow",
    // 1191-1200
    "selectedrow_contextual", "selfsave", "selmode", "send", "sendbackward", "sendbox", "sendboxmsg",
    "senderclasssym", "sendtoback", "session_usage_count",
    // 1201-1210
    "set", "setall", "setassoc", "setatoms", "setattr", "setboxrect", "setcellunits", "setcellvalue",
    "setcontainedcomponent", "setdata",
    // 1211-1220
    "setdefaults", "setdirty", "seteditboxcaretposition", "seteditboxhighlightedregion", "seteditview", "setfilter",
    "setflags", "setfont", "setglobalcoords", "setinfo",
    // 1221-1230
    "setinfo_ex", "setmethod", "setmidpoint", "setpatcherattr", "setptr", "setrect", "setspecialrow", "settext",
    "setunitsym", "setvalue",
    // 1231-1240
    "setvalueof", "setvaluetext", "setwindowrect", "setwindowsize", "setzorder", "shortcut", "show", "showcaption",
    "showdoc", "showfind",
    // 1241-1250
    "showpreview", "showrecent", "showrow", "showsaveable", "showtarget", "shuffle", "signal", "sinceyesterday",
    "singleinspector", "size",
    // 1251-1260
    "sizeboxes", "slot_definition", "slot_modified", "slots", "smpte", "snaptogrid", "sort", "sortablechanged",
    "sortcolumn", "sortdata",
    // 1261-1270
    "sorted", "sorted_by_column", "source", "spacing", "special", "specialclick", "specialcount", "sql", "sql2",
    "sqlite",
    // 1271-1280
    "sqlite_result", "sqlstring", "sr", "start", "startdrag", "startmoveboxes", "startpoint", "startprobe",
    "starttransaction", "startwindow",
    // 1281-1290
    "state", "sticky_attr", "sticky_method", "stop", "store", "straighten", "straightend", "straightstart",
    "straightthresh", "string",
    // 1291-1300
    "style", "sub", "subpatcher", "surfacebuffer", "svg", "swap", "swatches", "symbol", "sysqelem", "t",
    // 1301-1310
    "tab_bgcolor", "table", "tabledata", "tag", "tags", "tapcontroller_show", "tapwindow", "target", "template",
    "tempo",
    // 1311-1320
    "text", "text_commaseparated", "text_large", "text_onesymbol", "textchanged", "textcolor", "textfield",
    "textfile", "textmargins", "textstyle",
    // 1321-1330
    "thismonth", "thisweek", "threadpriority", "threadsafe", "three", "ticks", "time", "timeobj", "timesigchanged",
    "timeupdate",
    // 1331-1340
    "tinge", "title", "titleassoc", "tobinbuf", "toc", "today", "todictionary", "togworld", "tool", "tool_paint",
    // 1341-1350
    "tool_rowcomponent", "tool_setvalue", "tool_sort", "toolbarheight", "toolbarid", "toolbars", "toolbarvisible",
    "top_inset", "topmost", "toppatcher",
    // 1351-1360
    "topredoname", "topundoname", "trackaction", "transparent", "transport", "traverse", "triangle", "tutorial",
    "two", "twobytecomment",
    // 1361-1370
    "type", "typed_usage_count", "typedwrapper", "typelink", "types", "underline", "understands", "undo",
    "undostack", "unimbed",
    // 1371-1380
    "uninitialized", "unique", "unit", "units", "unlocked_iocolor", "unlockedinteraction", "unset", "up", "update",
    "update_metadata",
    // 1381-1390
    "updatecommand", "updatecontent", "updatefind", "updatelookandfeel", "updatemenu", "updateprototypes",
    "updatequery", "updatequerydict", "updaterect", "url",
    // 1391-1400
    "us-ascii", "usage_count", "usedslotlist", "useellipsis", "useimagebuffer", "usemax", "usemin", "user",
    "usercanget", "usercanset",
    // 1401-1410
    "utf-16", "utf-16be", "utf-16le", "utf-8", "val", "value", "value_endchange", "value_rowcomponent",
    "valuebyindex", "varname",
    // 1411-1420
    "varname_set", "varname_unset", "version", "videofile", "views", "viewspan", "vignette", "vis",
    "visibilitychanged", "visible",
    // 1421-1430
    "visiblecanvasrect", "vol", "vpicture", "vpreset", "wantfree", "wantsreturn", "wantstab", "watch",
    "watchpoint_flags", "watchpoint_id",
    // 1431-1440
    "wclose", "webpage", "weeks", "wind", "window", "windowbounds", "windowrect", "windsave", "wiretap",
    "withinlast",
    // 1441-1450
    "wobjectname", "wordwrap", "workspace", "write", "writedictionary", "xmlfile", "years", "zero", "zoom",
    "zoombox",
    // 1451-1454
    "zoomfactor", "zorder", "zzz", "Sans Serif",
};

// Published only once every slot is filled, so a reader that sees the table
// sees all of it. Built under g_build_lock; read without a lock.
std::atomic<common_symbols_table *> g_table{nullptr};
// Serialises the two operations that change g_table: publishing a new table and forgetting the
// current one. The lock is held for a whole build, and std::mutex is not recursive, so nothing
// called during a build may ask for the common symbols again. The published pointer is still null
// at that point, and the nested request would try to take the lock its own thread already holds.
std::mutex g_build_lock;
// Counts the tables that were built and published, not the requests or the failed attempts. It is
// atomic because it is read without the lock. Forgetting the table does not reset it, so it only
// grows.
std::atomic<int> g_builds{0};

// A new, filled table, or null when the block or one of the symbols could not
// be made (the block is then given back and a later call tries again).
common_symbols_table *build_table() {
    // The block is raw memory of 11640 bytes and no constructor runs on it, so the table type has
    // to stay a plain structure. No initial contents are assumed either: the header store and the
    // loop below write the words the table needs.
    auto *t = static_cast<common_symbols_table *>(sysmem_newptr(sizeof(common_symbols_table)));
    // Nothing has been allocated yet, so there is nothing to give back. The null travels up
    // through the getter, which leaves g_table as it was.
    if (!t) return nullptr;
    // The order of this store and the slot stores does not matter, because the block is known only
    // to this call until the getter publishes it. What matters is that all of them come before
    // that publication.
    t->header = COMMON_SYMBOLS_HEADER;
    // Slots are numbered from 1 while the name array starts at 0, hence the shift by one below.
    // With n = 1 the slot receives kNames[0], "_preset"; with n = 1454 it receives kNames[1453],
    // "Sans Serif". The bound is inclusive, and changing it to a plain less-than would leave the
    // last slot unwritten. Index 0 is not touched by the loop.
    for (int n = 1; n <= COMMON_SYMBOLS_COUNT; ++n) {
        // The array has a fixed size, so a name dropped from the list would still compile: the
        // names after it would move down one slot and the last element would become a null pointer
        // passed in here. A name listed twice is looked up twice, and interning gives both slots
        // the same symbol. Slots 269 and 270, both "delete", are one such pair, so comparing
        // symbols cannot tell the two slots apart.
        symbol *s = gensym(kNames[n - 1]);
        // One missing symbol rejects the whole table, so users of a published table need not test
        // single slots for null. If the lookup fails at n = 100, for example, the 99 slots already
        // filled are discarded with the block, and the next attempt begins again at n = 1.
        if (!s) {
            // Freeing is possible here because no other thread has seen this block. Only the block
            // goes back; the symbols made so far are left alone, since the table merely points at
            // them, and a retry asks for them by name again. This is the one place that frees a
            // table, and it must stay ahead of publication.
            sysmem_freeptr(t);
            return nullptr;
        }
        // A plain store is enough even though other threads will read the slot without a lock. The
        // release store in the getter orders all these writes before the pointer becomes visible.
        t->slot[n] = s;
    }
    // Reached only after all 1454 lookups succeeded. The table is still private at this point;
    // counting and publishing it are left to the getter, which holds the build lock around this
    // call.
    return t;
}

}  // namespace

// Returns the shared table, building it on demand by double-checked locking: an unlocked look,
// then the lock, then a second look before any work. Callers must be ready for null, which means
// that this attempt to build failed, not that later ones will. A non-null result stays allocated
// even if the table is forgotten afterwards, because nothing here frees a published block, and
// callers must not free it themselves.
common_symbols_table *common_symbols_table_get() {
    // The usual path once the table exists, at the cost of one atomic load. Acquire pairs with the
    // release store below: a thread that sees the pointer also sees the header and the slots
    // written before it. With a relaxed load, a processor that reorders memory accesses could hand
    // out the pointer while its slots still read as old memory.
    if (common_symbols_table *t = g_table.load(std::memory_order_acquire)) return t;
    // Taken only when the first look found null. The guard releases the lock on each way out,
    // including the one after a failed build, so threads waiting here can go on to make their own
    // attempt.
    std::lock_guard<std::mutex> guard(g_build_lock);
    // The pointer must be read again, because another thread may have finished a build while this
    // one waited for the lock. Relaxed order is sufficient here: g_table is stored to only under
    // this same mutex, and acquiring the mutex already makes the earlier holder's writes visible.
    common_symbols_table *t = g_table.load(std::memory_order_relaxed);
    // Suppose threads A and B both find null on the first look. A gets the lock and publishes a
    // table; B then enters, finds that pointer and skips the build. Both return the same block and
    // the count stays at 1. Without this test B would build a second table and replace the first,
    // leaving callers with different pointers.
    if (!t) {
        // Runs with the lock held, so other callers that arrive before the first table is
        // published wait for all 1454 lookups. The result goes into a local variable first, which
        // keeps a null or unfinished table away from the unlocked readers.
        t = build_table();
        // After a failed build neither the count nor the pointer changes. The state is then the
        // same as before the call, which is what lets the next caller try again.
        if (t) {
            // Counted before the pointer is published, so a thread that obtains this table and
            // then reads the count finds this build included. Relaxed order is enough for the
            // counter itself, since no other data is reached through it.
            g_builds.fetch_add(1, std::memory_order_relaxed);
            // This has to be the last step of a build. The release order makes the header, the
            // slots and the new count visible to a thread whose acquire load returns this pointer.
            // Moved ahead of the filling, it would expose empty slots to readers that take no
            // lock.
            g_table.store(t, std::memory_order_release);
        }
    }
    // Either the table found on the second look, the one just built, or null when the build
    // failed. The local copy is returned and g_table is not read again, so a concurrent forget
    // cannot turn a successful build into a null result.
    return t;
}

// Reads the counter without the lock and without starting a build. It gives 0 before the first
// successful request and 1 after it, however many requests follow. Forgetting the table and
// requesting it again brings it to 2.
int common_symbols_build_count() { return g_builds.load(std::memory_order_relaxed); }

// Makes the next request build a new table by clearing the published pointer. Each call that drops
// a table leaves its 11640 bytes allocated, so this is not meant for repeated use in a running
// program. The build count is kept, which lets a caller observe the rebuild as an increase of one.
// Pointers obtained earlier still work but refer to a different block from the one handed out
// later.
void common_symbols_forget_for_test() {
    // The old block stays allocated: whoever read it may still hold it.
    std::lock_guard<std::mutex> guard(g_build_lock);
    // Done under the build lock so that it cannot slip into the middle of a build. If one is
    // running, this call waits and then clears the pointer just published. Without the lock, the
    // null could be stored first and then overwritten by the finishing build, and the forget would
    // have no effect. A request that loads this null falls through to the locked path and builds
    // again.
    g_table.store(nullptr, std::memory_order_release);
}

}  // namespace kiv

extern "C" {

// The C form of the getter, with the same result: the shared table, built now if need be, or null
// if that fails. Repeated calls return the same pointer as long as the table is not forgotten in
// between.
common_symbols_table *common_symbols_gettable(void) { return kiv::common_symbols_table_get(); }

// Runs the build ahead of time, so that later requests take the short path without a lock. The
// result is dropped, so a failed build is not reported here; the caller finds out from a null
// returned by common_symbols_gettable, which makes a new attempt of its own. Calling this again
// once the table exists costs one atomic load and changes nothing.
void common_symbols_init(void) { kiv::common_symbols_table_get(); }

}  // extern "C"
