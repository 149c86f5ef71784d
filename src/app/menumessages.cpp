// The `kiv` object's side of the command system's enabling protocol:
// "updatemenu" brings a menu up to date for the window it opens for, and
// "updatecommand" answers for the commands addressed to the kiv object. A
// command whose message has no body in the kiv object yet is disabled, so no
// menu item or shortcut of the interface definitions ever does nothing.
#include "kernel/trace.h"
#include <cstdint>
#include <string>
#include <string_view>

#include "app/appcommands.h"
#include "app/kivmessages.h"
#include "app/preferences.h"
#include "kernel/scheduler.h"
#include "kiv/jwind.h"
#include "files/packages.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "os/menu.h"
#include "shell/enumerate.h"

namespace kiv {

namespace {

void *answer(long value) { return reinterpret_cast<void *>(intptr_t(value)); }

bool answers(void *x, const char *selector) { return x && !object_isnogood(x) && zgetfn(x, gensym(selector)); }

// The window a menu opens for: the one a popup or command acts for, else the
// application's active window.
void *menu_target(void *kiv) {
    if (void *w = jmenu_get_commandtarget()) return w;
    void *w = nullptr;
    if (kiv) w = object_attr_getobj(kiv, gensym("activewindow"));
    return w && !object_isnogood(w) ? w : nullptr;
}

// "updatemenu" (native menu): the commands addressed to windows follow the
// target window, "close" follows whether it can close, and the menu object
// refreshes its items for the object the window answers for.
void *kiv_updatemenu(void *kiv, sysmenu *native) {
    void *assoc = nullptr;
    if (!safemode()) {
        symbol *window = gensym("window"), *owner = gensym("owner");
        void *target = menu_target(kiv);
        if (target && object_classname(target) == gensym("jwind")) {
            jmenu_command_enableall_fortarget(window, 1);
        } else {
            jmenu_command_enableall_fortarget(owner, 0);
            jmenu_command_enableall_fortarget(window, 0);
        }
        if (target) {
            if (answers(target, "getassoc")) assoc = object_method(target, gensym("getassoc"));
            if (answers(target, "canclose"))
                jmenu_command_enable(gensym("close"), object_method(target, gensym("canclose")) != nullptr);
        }
    }
    void *menu = native ? os::menu_getdata(native) : nullptr;
    if (menu) {
        // A patcher's context menu refills its paste sub-menu once after the
        // file database changed.
        for (const char *kind : {"box", "dsp.zom", "nbl.zom"}) {
            std::string name = std::string("patchercontextmenu_") + kind;
            if (jmenu_lookup(gensym(name.c_str())) == menu && clippings_take_rebuild(kind)) {
                std::string command = std::string("pastefrom_") + kind;
                jmenu_command_invalidate(gensym(command.c_str()), nullptr, kiv);
            }
        }
    }
    if (!safemode()) {
        void *target = menu_target(kiv);
        // "selectwindow" is for any window but the front one.
        if (target && object_classname(target) == gensym("jwind"))
            jmenu_command_enable(gensym("selectwindow"), jwind_findwindowabove(target) != nullptr);
    }
    if (answers(menu, "update")) object_method(menu, gensym("update"), assoc);
    // The Window menu lists the windows as they are now (its items stay when
    // the list did not change).
    if (menu && (jmenu_lookup(gensym("windowmenu")) == menu || jmenu_lookup(gensym("windowsubmenu")) == menu))
        shell::command_refill(gensym("window"));
    void *probe = gensym("__nbl_matrix_probe_receive")->thing;
    jmenu_command_setstate(gensym("showmatrixprobe"), probe ? 1 : 0);
    return nullptr;
}

// "updatecommand" (command, state out): 0 for a command the kiv object
// cannot perform yet; otherwise the command's tick follows an attribute of
// the same name holding one number, and the menu system keeps its own
// enabled state (-1).
void *kiv_updatecommand(void *kiv, symbol *command, long *) {
    if (!command) return answer(0);
    // The reference command: whether the active window can show a reference.
    if (std::string_view(command->name) == "reference") return answer(kiv_reference_enable(command) ? 1 : 0);
    if (!kivobject_handles(command)) return answer(0);
    const std::string_view c = command->name;
    if (c == "stopscheduler") return answer(!app_options().disableschedstop && sched_stopcount() == 0 ? 1 : 0);
    if (c == "resume") return answer(sched_stopcount() != 0 ? 1 : 0);
    if (c == "tracestep" || c == "tracecontinue" || c == "traceabort") return answer(trace_inbreak.load() ? 1 : 0);
    if (c == "traceenable") return answer(trace_enabled.load() ? 0 : 1);
    if (c == "tracedisable") return answer(trace_enabled.load() ? 1 : 0);
    if (c == "tracepause") return answer(0);
    if (c == "removeallwiretaps") {
        // The number of watchpoints: none disables the command.
        void *shower = gensym("tapcontroller_show")->thing;
        return answer(shower && object_is_valid(shower) && object_method(shower, gensym("count")) ? 1 : 0);
    }
    if (c == "newproj") return answer(1);
    if (c == "forcestartuptour") return answer(startuptour_found() ? 1 : 0);
    if (c == "openrecent" || c == "openrecentproject" || c == "subwindow" || c == "subwindow2")
        jmenu_command_invalidate(command, nullptr, nullptr);
    long count = 0;
    atom *value = nullptr;
    if (kiv && object_attr_get(kiv, command) &&
        object_attr_getvalueof(kiv, command, &count, &value) == KIV_ERR_NONE && count == 1 &&
        value[0].tag == atomtype_long)
        jmenu_command_setstate(command, long(value[0].value.l));
    if (value) sysmem_freeptr(value);
    return answer(-1);
}

// "refreshmenu" (command): the menus that hold the command are built again.
void *kiv_refreshmenu(void *, symbol *command) {
    if (command) jmenu_command_invalidate(command, nullptr, nullptr);
    return nullptr;
}

}  // namespace

method menumessages_handler(const char *name) {
    if (!name) return nullptr;
    if (std::string_view(name) == "updatemenu") return as_method(&kiv_updatemenu);
    if (std::string_view(name) == "updatecommand") return as_method(&kiv_updatecommand);
    if (std::string_view(name) == "refreshmenu") return as_method(&kiv_refreshmenu);
    return nullptr;
}

}  // namespace kiv

KIV_API void *kiv_getactivewindow(void) {
    void *k = kiv::kivobject_get();
    void *w = k ? object_attr_getobj(k, gensym("activewindow")) : nullptr;
    return w && !object_isnogood(w) ? w : nullptr;
}

KIV_API void *kiv_getactivenonfloatingwindow(void) {
    void *k = kiv::kivobject_get();
    void *w = k ? object_attr_getobj(k, gensym("activenonfloatingwindow")) : nullptr;
    return w && !object_isnogood(w) ? w : nullptr;
}
