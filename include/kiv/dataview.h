/* Data views: the table model. A jdataview owns columns, sections of rows and
   display settings but no cell contents: a client object answers the cell
   messages ("getcelltext", "getcellvalue", ...). Every change reaches each
   attached view as a named notification; the three repaint calls work from
   any thread. Rows are opaque pointer-sized references chosen by the client. */
#ifndef KIV_DATAVIEW_H
#define KIV_DATAVIEW_H

#include "kiv/jrgba.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* These four types are only named here, so callers can hold pointers to them but cannot allocate,
   size or copy them. Everything about their contents goes through the functions below, which
   leaves their layout free to change without touching the callers. */
typedef struct jdataview jdataview;
typedef struct jcolumn jcolumn;
typedef struct indexmap indexmap;
typedef struct jdataview_section jdataview_section;

/* The address of a cell in a notification: valid only during the call. */
typedef struct jdataview_celladdress {
    int32_t row;                 /* row number within its section, -1: every row */
    /* Both numbers use -1 as a wildcard, so one record can name a cell, a row or a column. Row 3
       with column 7 is a single cell, row 3 with column -1 is that row across the table, and row
       -1 with column 7 is the whole column whose id is 7. Test for -1 before using either number
       as an index. */
    int32_t column;              /* column id, -1: every column */
    /* Rows are numbered within a section, so the row number means nothing without this pointer. */
    jdataview_section *section;  /* the row's section */
    int32_t flag;                /* enable flag ("cellenabled", "rowenabled") */
} jdataview_celladdress;

/* The process-wide record of the last sort, handed to "sortdata". */
typedef struct jdataview_sortinfo {
    /* There is one such record for the whole process, so a later sort replaces what an earlier one
       left, even when another data view was sorted. A client that needs the details after
       "sortdata" returns should copy the fields instead of keeping a pointer to the record. */
    jcolumn *column;
    char direction; /* 1 ascending, 0 descending */
    void *client;
    jdataview *dataview;
} jdataview_sortinfo;

/* ---- the data view ---- */
KIV_API jdataview *jdataview_new(void);
/* The client is an untyped pointer, so the compiler cannot check that the object answers the cell
   messages. The table holds no cell contents of its own, so what the cells show depends on this
   object. */
KIV_API void jdataview_setclient(jdataview *dv, void *client);
KIV_API void *jdataview_getclient(jdataview *dv);

/* Views: made by the on-screen table for a patcher view. */
KIV_API void jdataview_patchervis(jdataview *dv, void *patcherview, void *box);
/* The patcher view pointer is what tells several views of one data view apart. The pointer given
   to jdataview_patchervis is therefore the one to pass here and to the other calls that take a
   view. */
KIV_API long jdataview_patcherinvis(jdataview *dv, void *patcherview);
KIV_API void jdataview_obscuring(jdataview *dv, void *patcherview);
KIV_API void jdataview_repaintforview(jdataview *dv, void *patcherview);
/* The on-screen table (a UI component) of a patcher view, or of the first
   view when patcherview is null; null when there is none. */
KIV_API void *jdataview_getview(jdataview *dv, void *patcherview);

/* Settings that notify. */
KIV_API void jdataview_setheight(jdataview *dv, long height);
KIV_API long jdataview_getheight(jdataview *dv);
KIV_API void jdataview_setfontname(jdataview *dv, symbol *name);
KIV_API symbol *jdataview_getfontname(jdataview *dv);
KIV_API void jdataview_setfontsize(jdataview *dv, double size);
KIV_API double jdataview_getfontsize(jdataview *dv);
KIV_API void jdataview_setcolumnheaderheight(jdataview *dv, double height);
KIV_API double jdataview_getcolumnheaderheight(jdataview *dv);
/* Colours travel by pointer in both directions: the setters take the address of a jrgba, and the
   getters fill one that the caller provides, so the argument must point to real storage. */
KIV_API void jdataview_setrowcolor1(jdataview *dv, jrgba *c);
KIV_API void jdataview_getrowcolor1(jdataview *dv, jrgba *c);
KIV_API void jdataview_setrowcolor2(jdataview *dv, jrgba *c);
KIV_API void jdataview_getrowcolor2(jdataview *dv, jrgba *c);
KIV_API void jdataview_setselectcolor(jdataview *dv, jrgba *c);
KIV_API void jdataview_getselectcolor(jdataview *dv, jrgba *c);
KIV_API void jdataview_setcustomselectcolor(jdataview *dv, long way);
KIV_API long jdataview_getcustomselectcolor(jdataview *dv);
KIV_API void jdataview_setbordercolor(jdataview *dv, jrgba *c);
/* The border colour only when it was set: 1 and the colour, else 0. */
KIV_API long jdataview_getbordercolor(jdataview *dv, jrgba *c);
KIV_API void jdataview_setborderthickness(jdataview *dv, long thickness);
KIV_API long jdataview_getborderthickness(jdataview *dv);
KIV_API void jdataview_setkeyfocusable(jdataview *dv, long way);
KIV_API long jdataview_getkeyfocusable(jdataview *dv);
KIV_API void jdataview_setcancopy(jdataview *dv, long way);
KIV_API long jdataview_getcancopy(jdataview *dv);
KIV_API void jdataview_setcanpaste(jdataview *dv, long way);
KIV_API long jdataview_getcanpaste(jdataview *dv);
KIV_API long jdataview_getcanselect(jdataview *dv);
/* Settings without a notification; those returning long answer the stored flag. */
KIV_API long jdataview_setusegradient(jdataview *dv, long way);
KIV_API long jdataview_getusegradient(jdataview *dv);
KIV_API long jdataview_setusesystemfont(jdataview *dv, long way);
KIV_API long jdataview_getusesystemfont(jdataview *dv);
KIV_API long jdataview_setusecharheightfont(jdataview *dv, long way);
KIV_API long jdataview_getusecharheightfont(jdataview *dv);
/* This group sends no notification, so views already on screen are not told of the change. Follow
   it with a repaint call where the new setting should show at once. */
KIV_API void jdataview_setdrawgrid(jdataview *dv, long way);
KIV_API long jdataview_getdrawgrid(jdataview *dv);
KIV_API long jdataview_setdragenabled(jdataview *dv, long way);
KIV_API long jdataview_getdragenabled(jdataview *dv);
KIV_API long jdataview_setautosizeright(jdataview *dv, long way);
KIV_API long jdataview_getautosizeright(jdataview *dv);
KIV_API long jdataview_setautosizebottom(jdataview *dv, long way);
KIV_API long jdataview_getautosizebottom(jdataview *dv);
KIV_API long jdataview_setautosizerightcolumn(jdataview *dv, long way);
KIV_API long jdataview_getautosizerightcolumn(jdataview *dv);
KIV_API void jdataview_setcolumnheadercluemsg(jdataview *dv, symbol *msg);
KIV_API symbol *jdataview_getcolumnheadercluemsg(jdataview *dv);
KIV_API void jdataview_setinset(jdataview *dv, long inset);
/* The setter takes a single inset, but it is read back as two values, so both pointers need a long
   to write to. */
KIV_API void jdataview_getinset(jdataview *dv, long *x, long *y);
/* This takes the column object and not its name; a caller that has only the name can get the
   object from jdataview_getnamedcolumn. */
KIV_API void jdataview_setsearchcolumn(jdataview *dv, jcolumn *c);
KIV_API void jdataview_seteditcolumn(jdataview *dv, jcolumn *c);
KIV_API void jdataview_setdeletekeydeletes(jdataview *dv, long way);
KIV_API long jdataview_getdeletekeydeletes(jdataview *dv);

/* ---- repaints: any thread ---- */
KIV_API void jdataview_redrawcell(jdataview *dv, symbol *columnname, void *rowref);
/* A row is given by the client's own reference and not by its number, so a posting thread needs no
   knowledge of sections or of the current sort order. */
KIV_API void jdataview_redrawrow(jdataview *dv, void *rowref);
KIV_API void jdataview_redrawcolumn(jdataview *dv, symbol *columnname);

/* ---- columns ---- */
KIV_API jcolumn *jdataview_addcolumn(jdataview *dv, symbol *name, symbol *before);
KIV_API jcolumn *jdataview_addcolumn_hidden(jdataview *dv, symbol *name, symbol *before);
/* Takes the column object, while jdataview_colname_delete does the same job from a name. Do not go
   on using a column pointer after its column has been deleted. */
KIV_API void jdataview_deletecolumn(jdataview *dv, jcolumn *c);
KIV_API void jdataview_colname_delete(jdataview *dv, symbol *name);
KIV_API void jdataview_movecolumn(jdataview *dv, jcolumn *c, long position);
KIV_API jcolumn *jdataview_getnamedcolumn(jdataview *dv, symbol *name);
/* A column can be addressed by name, by id or by position. The id is what jdataview_celladdress
   carries in its column field; the position is what jdataview_getnthcolumn and
   jdataview_getcolumnindex work with. Ids and positions are both plain longs, so the compiler
   accepts one in place of the other: convert through the column object, for example
   jdataview_getcolumnbyid and then jdataview_getcolumnindex. */
KIV_API long jdataview_colname2id(jdataview *dv, symbol *name);
KIV_API symbol *jdataview_id2colname(jdataview *dv, long id);
KIV_API jcolumn *jdataview_getcolumnbyid(jdataview *dv, long id);
KIV_API long jdataview_getnumcolumns(jdataview *dv);
KIV_API jcolumn *jdataview_getnthcolumn(jdataview *dv, long n);
KIV_API long jdataview_getcolumnindex(jdataview *dv, jcolumn *c);
KIV_API long jdataview_colname_getvisible(jdataview *dv, symbol *name);
KIV_API void jdataview_colname_setvisible(jdataview *dv, symbol *name, long way);

KIV_API void jcolumn_setlabel(jcolumn *c, symbol *label);
KIV_API symbol *jcolumn_getlabel(jcolumn *c);
KIV_API void jcolumn_setwidth(jcolumn *c, long width);
KIV_API long jcolumn_getwidth(jcolumn *c);
KIV_API void jcolumn_setmaxwidth(jcolumn *c, long width);
KIV_API long jcolumn_getmaxwidth(jcolumn *c);
KIV_API void jcolumn_setminwidth(jcolumn *c, long width);
KIV_API long jcolumn_getminwidth(jcolumn *c);
KIV_API long jcolumn_setvisible(jcolumn *c, long way);
KIV_API long jcolumn_getvisible(jcolumn *c);
KIV_API long jcolumn_setsortable(jcolumn *c, long way);
KIV_API long jcolumn_getsortable(jcolumn *c);
KIV_API long jcolumn_setdraggable(jcolumn *c, long way);
KIV_API long jcolumn_getdraggable(jcolumn *c);
KIV_API long jcolumn_sethideable(jcolumn *c, long way);
KIV_API long jcolumn_gethideable(jcolumn *c);
KIV_API long jcolumn_setnumeric(jcolumn *c, long way);
KIV_API long jcolumn_getnumeric(jcolumn *c);
/* The setter takes a message symbol but the getter answers a long, so treat the getter as a
   question about the column and not as a way to read the message back. */
KIV_API long jcolumn_setcheckbox(jcolumn *c, symbol *msg);
KIV_API long jcolumn_getcheckbox(jcolumn *c);
KIV_API void jcolumn_setinitiallysorted(jcolumn *c, long way);
KIV_API long jcolumn_getinitiallysorted(jcolumn *c);
KIV_API void jcolumn_setcustomsort(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcustomsort(jcolumn *c);
KIV_API void jcolumn_setoverridesort(jcolumn *c, long way);
KIV_API long jcolumn_getoverridesort(jcolumn *c);
KIV_API void jcolumn_setcasesensitive(jcolumn *c, long way);
KIV_API long jcolumn_getcasesensitive(jcolumn *c);
KIV_API void jcolumn_setcustompaint(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcustompaint(jcolumn *c);
/* One call takes all three messages. To change just one of them, read the others with
   jcolumn_getvaluemsg, jcolumn_getbeginchangemsg and jcolumn_getendchangemsg and pass them in
   again. */
KIV_API void jcolumn_setvaluemsg(jcolumn *c, symbol *msg, symbol *beginmsg, symbol *endmsg);
KIV_API symbol *jcolumn_getvaluemsg(jcolumn *c);
KIV_API symbol *jcolumn_getbeginchangemsg(jcolumn *c);
KIV_API symbol *jcolumn_getendchangemsg(jcolumn *c);
KIV_API void jcolumn_setrowcomponentmsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getrowcomponentmsg(jcolumn *c);
KIV_API void jcolumn_setcellcluemsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcellcluemsg(jcolumn *c);
KIV_API void jcolumn_setcelltextcolormsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcelltextcolormsg(jcolumn *c);
KIV_API void jcolumn_setcelltextstylemsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcelltextstylemsg(jcolumn *c);
/* The menu message and the choice message are set together but read by two separate getters, so a
   caller changing one should hand back the current value of the other. */
KIV_API void jcolumn_setcellmenumsg(jcolumn *c, symbol *msg, symbol *choicemsg);
KIV_API symbol *jcolumn_getcellmenumsg(jcolumn *c);
KIV_API symbol *jcolumn_getcellmenuchoicemsg(jcolumn *c);
KIV_API void jcolumn_setindentspacing(jcolumn *c, double spacing);
KIV_API double jcolumn_getindentspacing(jcolumn *c);
/* The reference is an untyped pointer: whoever reads it back must know which type was stored and
   cast it accordingly. */
KIV_API void jcolumn_setreference(jcolumn *c, void *ref);
KIV_API void *jcolumn_getreference(jcolumn *c);
KIV_API void jcolumn_setname(jcolumn *c, symbol *name);
KIV_API void jcolumn_setdataview(jcolumn *c, jdataview *dv);
KIV_API void jcolumn_setinsertbefore(jcolumn *c, symbol *name);
KIV_API void jcolumn_setinfobutton(jcolumn *c, long way);
KIV_API long jcolumn_getinfobutton(jcolumn *c);
KIV_API void jcolumn_setcellclickmsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcellclickmsg(jcolumn *c);
/* Messages called directly on the client as the mouse enters, moves within
   and leaves a cell of the column: (column name, row reference, pointer to
   the mouse's x and y in the cell). */
KIV_API void jcolumn_setcellentermsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcellentermsg(jcolumn *c);
KIV_API void jcolumn_setcellmovemsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcellmovemsg(jcolumn *c);
KIV_API void jcolumn_setcellleavemsg(jcolumn *c, symbol *msg);
KIV_API symbol *jcolumn_getcellleavemsg(jcolumn *c);
KIV_API long jcolumn_getautosize(jcolumn *c);
KIV_API symbol *jcolumn_getname(jcolumn *c);
KIV_API long jcolumn_getid(jcolumn *c);
KIV_API symbol *jcolumn_getinsertbefore(jcolumn *c);
KIV_API jdataview *jcolumn_getdataview(jcolumn *c);
KIV_API long jcolumn_getsortdirection(jcolumn *c);
KIV_API void jcolumn_update(jcolumn *c, symbol *msg);

/* ---- sections and rows ---- */
KIV_API jdataview_section *jdataview_newsection(jdataview *dv, const char *name, void *clientdata, void *icon,
                                               char open, char headervisible);
KIV_API long jdataview_numsections(jdataview *dv);
KIV_API jdataview_section *jdataview_getnthsection(jdataview *dv, long index);
KIV_API jdataview_section *jdataview_getdefaultsection(jdataview *dv);
/* Removes every section but the default one, with their rows. */
KIV_API void jdataview_deletesections(jdataview *dv);
/* The name goes in as a C string when the section is made but comes out as a symbol, so read its
   text through the symbol and do not treat the result as a char pointer. */
KIV_API symbol *jdataview_section_getname(jdataview_section *s);
KIV_API void *jdataview_section_geticon(jdataview_section *s);
KIV_API void *jdataview_section_getclientdata(jdataview_section *s);
KIV_API long jdataview_section_isopen(jdataview_section *s);
/* Unlike jdataview_section_isopen, this also needs the data view, which must be the one that owns
   the section. */
KIV_API void jdataview_section_setopen(jdataview *dv, jdataview_section *s, long way);
KIV_API long jdataview_section_headervisible(jdataview_section *s);
KIV_API long jdataview_section_setheadervisible(jdataview_section *s, long way);
KIV_API long jdataview_section_getnumrows(jdataview_section *s);
KIV_API void *jdataview_section_getnthrow(jdataview_section *s, long index);
/* The number of rows is written to *count, since the returned array of references does not show
   where it ends. */
KIV_API void **jdataview_section_getallrows(jdataview *dv, jdataview_section *s, long *count);
/* The openness data is passed without a length, here and in jdataview_getsectionopenness, so
   neither signature protects against a block that does not fit the sections. */
KIV_API void jdataview_setsectionopenness(jdataview *dv, char *bytes);
KIV_API void jdataview_getsectionopenness(jdataview *dv, char **out);

/* The row reference is the row's identity: the same pointer value must be given later to select,
   redraw or delete the row. A different pointer to equal data names a different row. The client
   sees these references again in the cell messages, so what they stand for must stay valid as long
   as the row is in the table. */
KIV_API void jdataview_addrow(jdataview *dv, void *rowref);
KIV_API void jdataview_addrows(jdataview *dv, long count, void **rowrefs);
KIV_API void jdataview_addrowtosection(jdataview *dv, jdataview_section *s, void *rowref);
KIV_API void jdataview_addrowstosection(jdataview *dv, jdataview_section *s, long count, void **rowrefs);
KIV_API void jdataview_insertrow(jdataview *dv, long index, void *rowref);
/* The index counts within the given section, in the same way as for jdataview_section_getnthrow. */
KIV_API void jdataview_section_insertrow(jdataview *dv, jdataview_section *s, long index, void *rowref);
KIV_API void jdataview_deleterow(jdataview *dv, void *rowref);
KIV_API void jdataview_deleterowfromsection(jdataview *dv, jdataview_section *s, void *rowref);
KIV_API void jdataview_deleterows(jdataview *dv, long count, void **rowrefs);
KIV_API void jdataview_deleterowsfromsection(jdataview *dv, jdataview_section *s, long count, void **rowrefs);
/* There is no count here, so the number of rows has to be found from the array itself. For an
   ordinary C array whose length the caller knows, use jdataview_deleterows. */
KIV_API void jdataview_deleterowarray(jdataview *dv, void **rowrefs);
KIV_API void jdataview_clear(jdataview *dv);
KIV_API void jdataview_removeallrows(jdataview *dv);
KIV_API long jdataview_getnumrows(jdataview *dv);
/* The array comes back without its length, unlike that of jdataview_section_getallrows.
   jdataview_getnumrows gives the number, and the two calls agree only if no row is added or
   removed between them. */
KIV_API void **jdataview_getallrows(jdataview *dv);
/* The section is handed out with the number because rows are numbered per section: a row number 2
   can exist in two sections at once, and only the pair identifies the row. */
KIV_API long jdataview_row2id(jdataview *dv, void *rowref, jdataview_section **section);

/* ---- the row store ---- */
KIV_API indexmap *indexmap_new(void);
/* Pairs with indexmap_new. The map's keys are plain pointers, the same kind of value as the row
   references. */
KIV_API void indexmap_free(indexmap *x);
KIV_API void indexmap_append(indexmap *x, void *key);
KIV_API void indexmap_insert(indexmap *x, long index, void *key);
KIV_API long indexmap_remove(indexmap *x, void *key);
KIV_API long indexmap_removemany(indexmap *x, long count, void **keys);
KIV_API void indexmap_markindex(indexmap *x, long index);
KIV_API void indexmap_clear(indexmap *x);
/* The position is delivered through the index pointer and the returned long is a separate answer,
   so do not use the return value as the position. indexmap_getkey goes the other way, from
   position to key. */
KIV_API long indexmap_getindex(indexmap *x, void *key, long *index);
KIV_API void *indexmap_getkey(indexmap *x, long index);
/* This is the bound for a loop over indexmap_getkey; the capacity reported by indexmap_getcapacity
   is not a number of stored keys. */
KIV_API long indexmap_getcount(indexmap *x);
KIV_API long indexmap_getcapacity(indexmap *x);
/* cmp(a, b) answers nonzero when a comes first. */
KIV_API void indexmap_sort(indexmap *x, long (*cmp)(void *a, void *b));

/* ---- cells, selection and editing ---- */
KIV_API void jdataview_selectcell(jdataview *dv, symbol *columnname, void *rowref);
/* Selects in the one given view, whereas jdataview_selectcell names no view. The same split runs
   through the selected-row calls below, where the "forview" forms take the patcher view. */
KIV_API void jdataview_selectcellinview(jdataview *dv, void *patcherview, symbol *columnname, void *rowref);
KIV_API void jdataview_editcell(jdataview *dv, symbol *columnname, void *rowref);
KIV_API void jdataview_enablecell(jdataview *dv, symbol *columnname, void *rowref, long way);
KIV_API void jdataview_enablerow(jdataview *dv, void *rowref, long way);
KIV_API void jdataview_showrow(jdataview *dv, void *rowref);
/* Translates a column name and a row reference into the numeric form that notifications use,
   writing it into the caller's record. The numbers describe the table as it is now: inserting,
   deleting or sorting rows can make a kept address point to another row. */
KIV_API void jdataview_getcelladdress(jdataview *dv, symbol *columnname, void *rowref, jdataview_celladdress *out);
KIV_API void jdataview_forcecellvisible(jdataview *dv, symbol *columnname, void *rowref);
KIV_API void jdataview_scrolltosection(jdataview *dv, jdataview_section *s);
KIV_API void jdataview_scrolltotop(jdataview *dv);
/* The returned array carries no count; jdataview_selectedrowcount supplies it, and should be read
   before the selection can change. */
KIV_API void **jdataview_getselectedrows(jdataview *dv);
KIV_API void **jdataview_getselectedrowsforview(jdataview *dv, void *patcherview);
KIV_API long jdataview_selectedrowcount(jdataview *dv);
KIV_API long jdataview_selectedrowcountforview(jdataview *dv, void *patcherview);
KIV_API long jdataview_hasselectedrows(jdataview *dv);
KIV_API void jdataview_deleteselectedrows(jdataview *dv);
KIV_API void jdataview_deleteselectedrowsforview(jdataview *dv, void *patcherview);
/* The rows are passed without a count, as in jdataview_deleterowarray, so the array must be of a
   kind whose length can be found from the array itself. */
KIV_API void jdataview_applytorows(jdataview *dv, symbol *msg, long percolumn, void **rows);
KIV_API void jdataview_applytoselectedrows(jdataview *dv, symbol *msg, long percolumn);
KIV_API void jdataview_gettextinrows(jdataview *dv, void **rows, const char *separator, char **out);
/* The variable arguments of these three calls are not checked by the compiler. Small integers
   arrive as int and a float arrives as double, so cast each argument to the exact type expected, a
   null pointer included. */
KIV_API long jdataview_cellcopy(jdataview *dv, ...);
KIV_API long jdataview_cellcut(jdataview *dv, ...);
KIV_API long jdataview_cellpaste(jdataview *dv, ...);
KIV_API long jdataview_iscelltextselected(jdataview *dv, long way);

/* ---- scrolling ---- */
KIV_API long jdataview_gethorizscrollvalues(jdataview *dv, double *min, double *max, double *start, double *size);
KIV_API long jdataview_getvertscrollvalues(jdataview *dv, double *min, double *max, double *start, double *size);
/* Only the start and the size can be set. The minimum and maximum reported by
   jdataview_gethorizscrollvalues have no parameter here. */
KIV_API void jdataview_sethorizscrollvalues(jdataview *dv, double start, double size);
KIV_API void jdataview_setvertscrollvalues(jdataview *dv, double start, double size);
/* The vertical flag comes first, although the horizontal calls come first above. Both are longs,
   so swapped arguments compile without complaint. */
KIV_API long jdataview_setscrollvisible(jdataview *dv, long vertical, long horizontal);

/* ---- sorting, type-to-find and column widths ---- */
KIV_API void jdataview_sort(jdataview *dv, symbol *columnname, long direction);
KIV_API void jdataview_sortcolumn(jdataview *dv, symbol *columnname, long direction);
KIV_API void jdataview_resort(jdataview *dv);
KIV_API long jdataview_getsortcolumn(jdataview *dv);
/* The dictionary is handed out through a pointer to a pointer, while jdataview_restorecolumnwidths
   takes the dictionary pointer itself. */
KIV_API void jdataview_savecolumnwidths(jdataview *dv, struct dictionary **out);
KIV_API void jdataview_restorecolumnwidths(jdataview *dv, struct dictionary *d);

/* ---- box helper ---- */
KIV_API long jdataview_containersizechange(void *box, double width, double height, double *newwidth,
                                           double *newheight, long right, long bottom);

KIV_END_DECLS

#endif
