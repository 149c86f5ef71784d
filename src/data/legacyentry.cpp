// Entry points kept for old plug-in libraries: most post that they are no
// longer supported and answer a fixed failure; stdinletinfo and movecursor
// still do their small jobs.
#include "data/legacyentry.h"

#include "kiv/legacyentry.h"
#include "kiv/post.h"

namespace kiv {
namespace {

// Keeps exported functions callable for plug-ins while most do no work: they take no arguments,
// post a message or stay silent, and return a constant where a result is expected. movecursor is
// the exception that reaches other code, unpacking a point and passing it through movecursor_hook.
// That hook starts at the empty function here, so calls made before a real one is installed do
// nothing.
void move_nowhere(int, int) {}

}  // namespace

// movecursor calls this without a null check, so it must always point to a function.
void (*movecursor_hook)(int x, int y) = move_nowhere;

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void appbuilder_keyword(void) {}
KIV_API void appbuilder_register(void) {}
KIV_API void assist_string(void) { error("%s", "assist_string: function no longer supported"); }

// For inlet 0 the flag is left untouched, so the caller's initial value stands.
KIV_API void stdinletinfo(void *, void *, long inlet, char *flag) {
    if (inlet != 0 && flag) *flag = 1;
}

// The high half is horizontal and the low half vertical, each a signed 16-bit number: 0x0064FFF6
// becomes x = 100, y = -10.
KIV_API void movecursor(int32_t point) {
    auto packed = static_cast<uint32_t>(point);
    int vertical = static_cast<int16_t>(packed & 0xFFFFu);
    int horizontal = static_cast<int16_t>(packed >> 16);
    movecursor_hook(horizontal, vertical);
}

KIV_API void wind_setcursor(short kind) {
    static const char *const names[] = {"arrowcursor",  "waitcursor",     "editcursor",    "handcursor",
                                        "crosscursor",  "pencilcursor",   "blankcursor",   "fourgrowcursor",
                                        "twogrowcursor", "diaggrowcursor"};
    // Kinds count from 1 while the table counts from 0, so 1 names "arrowcursor" and 10
    // "diaggrowcursor". The bound must match the table's length.
    if (kind < 1 || kind > 10) return;
    post_bug("%s: not supported", names[kind - 1]);
}

KIV_API void plug_setloopfun(void) { post_bug("%s", "plug_setloopfun: no longer supported in kiv 5."); }
KIV_API void drawstr(void) { post_bug("%s", "drawstr: no longer supported"); }
KIV_API void GWorldFromPict(void) { post_bug("%s", "GWorldFromPict: no longer supported"); }
KIV_API void CopyFromGWorld(void) { post_bug("%s", "CopyFromGWorld: no longer supported on windows"); }
KIV_API void finder_addclass(void) {}

// The old QuickTime-era calls: each posts its name and answers its failure.
#define KIV_UNSUPPORTED(type, name, result)                           \
    KIV_API type name(void) {                                         \
        post_bug("%s", #name ": unsupported in this version");       \
        return result;                                                \
    }

// The third argument is what the caller gets back, and it differs by function: -1 here, null for
// qti_extra_new, 0 for the two flags calls. This line posts "handle2tempfile: unsupported in this
// version".
KIV_UNSUPPORTED(long, handle2tempfile, -1)
KIV_UNSUPPORTED(void *, qti_extra_new, nullptr)
KIV_UNSUPPORTED(long, qti_extra_flags_set, 0)
KIV_UNSUPPORTED(long, qti_extra_flags_get, 0)
KIV_UNSUPPORTED(long, qti_extra_time_set, -1)
KIV_UNSUPPORTED(long, qti_extra_time_get, -1)
KIV_UNSUPPORTED(long, qti_extra_scalemode_set, -1)
KIV_UNSUPPORTED(long, qti_extra_scalemode_get, -1)
KIV_UNSUPPORTED(long, qti_extra_rect_set, -1)
KIV_UNSUPPORTED(long, qti_extra_rect_get, -1)
KIV_UNSUPPORTED(long, qti_extra_pixelformat_set, -1)
KIV_UNSUPPORTED(long, qti_extra_pixelformat_get, -1)
KIV_UNSUPPORTED(long, qti_extra_matrix_set, -1)
KIV_UNSUPPORTED(long, qti_extra_matrix_get, -1)
KIV_UNSUPPORTED(long, qtimage_getrect, -1)
KIV_UNSUPPORTED(long, qtimage_open, -1)
#undef KIV_UNSUPPORTED

KIV_API void qti_extra_free(void) { post_bug("%s", "qti_extra_free: unsupported in this version"); }

// Returns null after the error, so the caller gets no object.
KIV_API void *patchbox(void) {
    error("%s", "patchbox: no longer supported!");
    return nullptr;
}
KIV_API void *ed_new(void) {
    error("%s", "ed_new: no longer supported");
    return nullptr;
}
KIV_API void ed_settext(void) { error("%s", "ed_settext: no longer supported"); }
KIV_API void ed_vis(void) { error("%s", "ed_vis: no longer supported"); }

}  // extern "C"
