/* QuickDraw-style drawing for old plug-ins: a pen, fore and back colours in
   16-bit channels, integer rectangles, frame and paint calls, and polygons and
   regions recorded as paths, all drawn through a jgraphics context. */
#ifndef KIV_QD_H
#define KIV_QD_H

#include "kiv/jgraphics.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"

KIV_BEGIN_DECLS

typedef struct qd_RGBColor {
    /* Three channels from 0 to 65535, with no place for alpha: a jrgba converted to this record
       and back cannot keep its own. */
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} qd_RGBColor;

/* The vertical edge comes first in each pair, unlike the argument order of qd_SetRect: left 10,
   top 20, right 110, bottom 70 is written as the initialiser {20, 10, 70, 110}. */
typedef struct qd_Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} qd_Rect;

typedef struct qd_TPoint {
    double x;
    double y;
} qd_TPoint;

/* The drawing state (a kernel object of class "qd"). */
typedef struct qd_state {
    /* Being first, the header shares its address with the state, so one pointer serves as both. */
    object_header header;
    double penx, peny;
    /* The state only borrows the context, so the caller must keep it alive for as long as the
       state draws. */
    jgraphics *g;               /* drawn into; not owned */
    jrgba fore;
    jrgba back;
    double penwidth, penheight;
    /* One field holds the mode, so a polygon and a region cannot be recorded at the same time. */
    int16_t mode;               /* 0 drawing, 1 recording a polygon, 2 a region */
    int64_t words1[2];          /* plug-in data: copied, cleared by qd_initialize */
    int64_t word2;              /* cleared by qd_initialize and qd_ClosePoly, not copied */
    /* These outlive qd_initialize, so a state that is used again still carries the values of its
       earlier use. */
    int16_t shorts[3];          /* copied, never cleared */
    /* After qd_initialize, {1, 2, 3, 4} reads {0, 0, 0, 4}. */
    int64_t words3[4];          /* copied; the first three cleared by qd_initialize */
} qd_state;

KIV_API qd_state *qd_new(jgraphics *g);
KIV_API void qd_initialize(qd_state *q, jgraphics *g);
/* Not a whole-struct copy: word2 is left out, so a plug-in that needs it must carry it over
   itself. */
KIV_API void qd_copystate(qd_state *dst, const qd_state *src);

KIV_API void qd_RGBForeColor(qd_state *q, const qd_RGBColor *c);
KIV_API void qd_RGBBackColor(qd_state *q, const qd_RGBColor *c);
KIV_API void qd_GetForeColor(qd_state *q, qd_RGBColor *c);
KIV_API void qd_GetBackColor(qd_state *q, qd_RGBColor *c);
KIV_API void qd_SetForeJColor(qd_state *q, const jrgba *c);
KIV_API void qd_SetBackJColor(qd_state *q, const jrgba *c);
KIV_API void qd_GetForeJColor(qd_state *q, jrgba *c);
KIV_API void qd_GetBackJColor(qd_state *q, jrgba *c);
KIV_API void qd_White(qd_state *q);
KIV_API void qd_Black(qd_state *q);
KIV_API void qd_BoxcolorIndexForeColor(qd_state *q, int16_t index);
KIV_API void qd_RGBColorToJRGBA(const qd_RGBColor *c, jrgba *out);
KIV_API void qd_JRGBAToRGBColor(const jrgba *c, qd_RGBColor *out);

KIV_API void qd_MoveTo(qd_state *q, double x, double y);
KIV_API void qd_Move(qd_state *q, double dx, double dy);
KIV_API void qd_LineTo(qd_state *q, double x, double y);
KIV_API void qd_Line(qd_state *q, double dx, double dy);
KIV_API void qd_LineSegment(qd_state *q, double x1, double y1, double x2, double y2);
KIV_API void qd_PenSize(qd_state *q, double width, double height);
KIV_API void qd_PenNormal(qd_state *q);
KIV_API void qd_GetPenLoc(qd_state *q, double *x, double *y);

KIV_API void qd_FrameRect(qd_state *q, const qd_Rect *r);
KIV_API void qd_PaintRect(qd_state *q, const qd_Rect *r);
/* Takes a rect directly, which spares the caller the narrowing to 16-bit edges in qd_TRectToRect. */
KIV_API void qd_PaintTRect(qd_state *q, const rect *r);
KIV_API void qd_EraseRect(qd_state *q, const qd_Rect *r);
KIV_API void qd_FrameOval(qd_state *q, const qd_Rect *r);
KIV_API void qd_PaintOval(qd_state *q, const qd_Rect *r);
KIV_API void qd_FrameRoundRect(qd_state *q, const qd_Rect *r, int16_t ovalwidth, int16_t ovalheight);
KIV_API void qd_PaintRoundRect(qd_state *q, const qd_Rect *r, int16_t ovalwidth, int16_t ovalheight);
/* As in QuickDraw, arc is an extent and not an end angle: start 90 with arc 45 ends at 135. */
KIV_API void qd_FrameArc(qd_state *q, const qd_Rect *r, double start, double arc);
KIV_API void qd_PaintArc(qd_state *q, const qd_Rect *r, double start, double arc);

/* Opens a recording that qd_ClosePoly ends; what is drawn between the two goes into the path that
   call returns. */
KIV_API void qd_OpenPoly(qd_state *q);
KIV_API void qd_OpenRgn(qd_state *q);
/* Also clears word2, so plug-in data kept there must be read before the polygon is closed. */
KIV_API jgraphics_path *qd_ClosePoly(qd_state *q);
KIV_API jgraphics_path *qd_CloseRgn(qd_state *q);
KIV_API void qd_KillPoly(qd_state *q, jgraphics_path *p);
KIV_API void qd_DisposeRgn(qd_state *q, jgraphics_path *p);
KIV_API void qd_FramePoly(qd_state *q, jgraphics_path *p);
KIV_API void qd_FrameRgn(qd_state *q, jgraphics_path *p);
KIV_API void qd_PaintPoly(qd_state *q, jgraphics_path *p);
KIV_API void qd_PaintRgn(qd_state *q, jgraphics_path *p);

/* Neither pixel call takes a qd_state, so the pen and the fore and back colours play no part in
   them. */
KIV_API void qd_GetCPixel(jgraphics_surface *s, double x, double y, qd_RGBColor *c);
KIV_API void qd_SetCPixel(jgraphics_surface *s, int16_t x, int16_t y, const qd_RGBColor *c);

KIV_API void qd_SetRect(qd_Rect *r, int16_t left, int16_t top, int16_t right, int16_t bottom);
KIV_API void qd_OffsetRect(qd_Rect *r, int16_t dh, int16_t dv);
/* As in QuickDraw, positive amounts shrink the rectangle from both sides: edges 0 and 100 inset by
   10 become 10 and 90, a width of 80. */
KIV_API void qd_InsetRect(qd_Rect *r, int16_t dh, int16_t dv);
KIV_API void qd_RectToTRect(const qd_Rect *r, rect *out);
/* The result has 16-bit edges, so coordinates outside -32768 to 32767 cannot be represented in it. */
KIV_API void qd_TRectToRect(const rect *r, qd_Rect *out);
KIV_API void qd_TRectToRectZero(const rect *r, qd_Rect *out);
KIV_API void qd_OffsetTRect(rect *r, double dx, double dy);
KIV_API void qd_InsetTRect(rect *r, double dx, double dy);
KIV_API long qd_TPtInTRect(const qd_TPoint *pt, const rect *r);
KIV_API long qd_EqualTRect(const rect *a, const rect *b);

/* Registers the "qd" class (patcher class set-up). */
KIV_API void qd_initclass(void);

KIV_END_DECLS

#endif
