// Start-up of the lessons: classes, the loader's lesson opener and the global
// object's `openlesson`.
#include "snapshots/lessons/lessoninstall.h"

#include "app/kivmessages.h"
#include "files/filetypes_internal.h"
#include "files/packages.h"
#include "kiv/filetypes.h"
#include "kiv/dictionary.h"
#include "patcher/loading.h"
#include "snapshots/calendar.h"
#include "snapshots/lessons/lesson.h"
#include "snapshots/lessons/lessonbrowser.h"
#include "snapshots/lessons/lessonwindow.h"
#include "views/drawercontroller.h"

namespace kiv::lessons {

void lessons_install() {
    fileformat_init();
    if (fileformat_suffixtotype(gensym(".kivlesson")) == 0)
        fileformat_registersuffix(gensym(".kivlesson"), gensym("kLsn"), 0, gensym("Kiv lesson"), gensym("lesson"));
    lessons_registerclasses();
    lessonbrowser_registerclasses();
    lessonwindow_registerclasses();
    loading_seams().open_lesson = [](const char *name, short path) -> long {
        dictionary *d = nullptr;
        if (dictionary_read(name, path, &d) != KIV_ERR_NONE || !d) {
            object_error(nullptr, "lesson %s: can't open", name);
            return 0;
        }
        return lesson_new(name, path, 1, d) ? 1 : 0;
    };
    kivmessage_hooks().lesson_openbyname = &lesson_openbyname;
    // Progress goes to the activity calendar, and its lesson records open
    // as lessons again.
    lesson_hooks().calendar_addactivity = &snapshots::calendar_addactivity;
    lesson_hooks().calendar_findactivity = &snapshots::calendar_findactivity;
    snapshots::recent_setlessonopener([](const char *name, short path, uint32_t) -> long {
        return loading_seams().open_lesson && loading_seams().open_lesson(name, path) ? 0 : -1;
    });
    package_hooks().lessons_changed = &lessons_rescan_deferred;
    // The drawer's Lessons page: a browser made for the window, shown in the drawer.
    drawer_seams().lessons_view = [](void *view) -> void * {
        void *panel = lessonbrowser_make(gensym(""));
        if (void *browser = lessonbrowser_of(panel)) object_attr_setobj(browser, gensym("ownerpatcherview"), view);
        return panel;
    };
}

}  // namespace kiv::lessons
