// Object defaults: start-up, shutdown and the seams they fill.
#pragma once

namespace kiv {

// Fills the seams through which the kernel, boxes, dictionaries and cords
// reach the object defaults (class attribute registration, the default test,
// the global object's making, a patcher's default cord colours). Runs before
// the patcher classes register, so their attributes are entered too.
void defaults_install();
// Start-up (second stage, slot "object defaults"): the global object, the
// definitions of the "default-definitions" folders and the saved
// "defaults.kivdefaults" of the preferences folder.
void defaults_init();
// Shutdown (quit step "object defaults"): writes "defaults.kivdefaults" with
// the defaults that differ from their factory values, when any was set.
void defaults_writesettings();

// Where the files live. Defaults: the preferences folder (made when asked)
// and the first "default-settings" folder found; tests set their own.
struct DefaultsFolders {
    short (*preferences)(bool create);  // 0 when there is none
    short (*settings)();                 // 0 when there is none
    short (*definitions)();              // the first "default-definitions" folder, 0 when none
};
DefaultsFolders &defaults_folders();
// Clears the "changed since start-up" mark (tests).
void defaults_clearchanged();

}  // namespace kiv
