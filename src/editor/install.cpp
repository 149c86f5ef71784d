// Start-up of the text windows: the classes and the seams they fill.
#include "app/kivmessages.h"
#include "boxes/clipboard.h"
#include "data/dictholder.h"
#include "editor/jed.h"
#include "patcher/loading.h"

namespace kiv::editor {

namespace {

void *open_file(const char *name, short path) {
    t_jed *x = nullptr;
    jed_openfile(name, path, &x);
    return x;
}

void *editor_for(void *owner) { return jed_new(owner, 1); }

void new_text() { jed_newtext(); }

// New From Clipboard's window for plain text: shown, titled by the clipboard.
void *clipboard_window() { return jed_new(nullptr, 0); }

}  // namespace

void jed_classslot() {
    jed_classinit();
    loading_seams().jed_openfile = &open_file;
    loading_seams().jed_showtext = &jed_opentext;
    dictholder_seams().editor_new = &editor_for;
    kivmessage_hooks().text_new = &new_text;
    kivmessage_hooks().text_opendialog = &jed_opendialog;
    clipboard_seams().jed_new = &clipboard_window;
}

}  // namespace kiv::editor
