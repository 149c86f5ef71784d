#include "app/filedialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/kivmessages.h"
#include "app/maintenance.h"
#include "app/preferences.h"
#include "data/dictholder.h"
#include "files/filetypes_internal.h"
#include "kiv/binbuf.h"
#include "kiv/filetypes.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/xmltree.h"
#include "os/testanswer.h"
#include "os/utf8string.h"

namespace kiv {

namespace {

constexpr uint32_t kText = fourcc("TEXT");
constexpr uint32_t kKivb = fourcc("kivb");

// ---- process-wide dialog state (main thread) --------------------------------------------------------
struct DialogState {
    uint32_t key = 0;
    uint32_t savetype = 0;
    short savepath = 0;
    short openpath = 0;
    std::string saveprompt, openprompt, savemessage, openmessage;
};
DialogState g_state;

struct dialogpath_entry {
    uint32_t key;
    short path;
    uint8_t nosave;
};
std::vector<dialogpath_entry> g_paths;

std::string fourcc_text(uint32_t type) {
    char t[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return t;
}

// A dialog's title is set for the one dialog that follows: each dialog takes
// the text and clears it, so that a later dialog that sets none shows its
// own caption rather than the title of the dialog before it.
std::string take(std::string &text) {
    std::string out;
    out.swap(text);
    return out;
}

std::string folder_name(short path) {
    if (!path) return {};
    char name[PATH_NAME_MAX];
    name[0] = 0;
    if (path_toabsolutesystempath(path, "", name) != 0) return {};
    std::string s = name;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// ---- the JUCE chooser --------------------------------------------------------------------------------

// The caption of a dialog given no title: what the system's own dialogs say.
juce::String dialog_title(const FileDialogRequest &rq) {
    if (!rq.title.empty()) return kiv::utf8_string(rq.title.c_str());
    switch (rq.kind) {
        case FileDialogRequest::save_file: return "Save As";
        case FileDialogRequest::choose_folder: return "Choose a Folder";
        case FileDialogRequest::choose_several: return rq.folders ? "Choose a Folder" : "Open";
        case FileDialogRequest::open_file: break;
    }
    return "Open";
}

// The browser's file name field (its one text field of its own), or null.
juce::TextEditor *name_field(juce::FileBrowserComponent &browser) {
    for (juce::Component *c : browser.getChildren())
        if (auto *field = dynamic_cast<juce::TextEditor *>(c)) return field;
    return nullptr;
}

// The dialog box: once it shows, the keyboard focus is in the file name field
// with its text selected, so that what the user types replaces the name. When
// the window is activated again with the focus nowhere inside it, the field
// takes it again.
class ChooserDialog : public juce::FileChooserDialogBox, private juce::Timer {
public:
    ChooserDialog(const juce::String &title, juce::FileBrowserComponent &b, bool warn)
        : juce::FileChooserDialogBox(title, {}, b, warn, b.findColour(juce::AlertWindow::backgroundColourId)),
          browser(b) {
        if (juce::TextEditor *field = name_field(browser)) field->setExplicitFocusOrder(1);
    }
    void activeWindowStatusChanged() override {
        juce::FileChooserDialogBox::activeWindowStatusChanged();
        juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
        if (isActiveWindow() && !(focused && isParentOf(focused))) focusNameField();
    }
    void visibilityChanged() override {
        juce::FileChooserDialogBox::visibilityChanged();
        if (!isShowing()) return;
        focusNameField();
        // Once more after the window is mapped: the window system may give
        // the focus to the window only then.
        // The window system may give a new window the keyboard only once it
        // is mapped, or not at all (no window manager, or one that leaves a
        // frameless window alone): the dialog takes it itself, as the
        // program's front window, asking again for a moment until it has it.
        tries = 0;
        startTimer(50);
    }
    ~ChooserDialog() override { stopTimer(); }

private:
    void timerCallback() override {
        juce::ComponentPeer *peer = isShowing() ? getPeer() : nullptr;
        if (!peer || ++tries > 40) {
            stopTimer();
            return;
        }
        if (!peer->isFocused()) {
            peer->grabFocus();
            held = 0;
            return;
        }
        // The window system's focus event can come after the window has the
        // focus, and hands the keyboard to the component that had it before:
        // the field takes it again until it has kept it for a few rounds.
        juce::TextEditor *field = name_field(browser);
        if (field && field->hasKeyboardFocus(false)) {
            if (++held >= 4) stopTimer();
            return;
        }
        held = 0;
        focusNameField();
    }
    void focusNameField() {
        juce::TextEditor *field = name_field(browser);
        if (!field || !field->isShowing() || field->isReadOnly()) return;
        if (!field->hasKeyboardFocus(false)) field->grabKeyboardFocus();
        if (!named) field->selectAll();
        named = true;
    }
    juce::FileBrowserComponent &browser;
    bool named = false;  // the name was selected once: later typing is the user's
    int tries = 0;       // asks for the keyboard so far
    int held = 0;        // rounds the field has kept the keyboard
};

// A dialog choosing several files takes a typed name as the others do: its
// name field stays editable while at most one file is selected in the list
// (the browser reads the chosen file from the field), and becomes the list's
// read-only summary while several are (the browser reads them from the list).
// The dialog box listens to the browser before this does, and the browser
// calls its newest listener first: the field is switched before the dialog
// box decides whether its OK button is enabled.
class SeveralFilesField : public juce::FileBrowserListener {
public:
    explicit SeveralFilesField(juce::FileBrowserComponent &b) : browser(b) {
        if (juce::TextEditor *field = name_field(browser)) field->setReadOnly(false);
        browser.addListener(this);
    }
    ~SeveralFilesField() override { browser.removeListener(this); }
    void selectionChanged() override {
        juce::DirectoryContentsDisplayComponent *list = browser.getDisplayComponent();
        juce::TextEditor *field = name_field(browser);
        if (list && field) field->setReadOnly(list->getNumSelectedFiles() > 1);
    }
    void fileClicked(const juce::File &, const juce::MouseEvent &) override {}
    void fileDoubleClicked(const juce::File &) override {}
    void browserRootChanged(const juce::File &) override {}

private:
    juce::FileBrowserComponent &browser;
};

bool juce_choose(const FileDialogRequest &rq, std::vector<std::string> *chosen) {
    if (!juce::MessageManager::getInstanceWithoutCreating() ||
        juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return false;
    juce::File start = rq.start_folder.empty() ? juce::File() : juce::File(kiv::utf8_string(rq.start_folder.c_str()));
    if (rq.kind == FileDialogRequest::save_file && !rq.proposed_name.empty())
        start = (start == juce::File() ? juce::File::getCurrentWorkingDirectory() : start)
                    .getChildFile(kiv::utf8_string(rq.proposed_name.c_str()));
    std::string pattern = "*";
    if (rq.filter_index >= 1 && size_t(rq.filter_index) <= rq.filters.size())
        pattern = rq.filters[size_t(rq.filter_index - 1)].pattern;
    if (pattern == "*.*") pattern = "*";
    using B = juce::FileBrowserComponent;
    int flags = B::openMode | B::canSelectFiles;
    switch (rq.kind) {
        case FileDialogRequest::open_file: break;
        case FileDialogRequest::save_file: flags = B::saveMode | B::canSelectFiles | B::warnAboutOverwriting; break;
        case FileDialogRequest::choose_folder: flags = B::openMode | B::canSelectDirectories; break;
        case FileDialogRequest::choose_several:
            flags = rq.folders ? B::openMode | B::canSelectDirectories
                               : B::openMode | B::canSelectFiles | (rq.several ? B::canSelectMultipleItems : 0);
            break;
    }
    const bool files = (flags & B::canSelectFiles) != 0, folders = (flags & B::canSelectDirectories) != 0;
    juce::WildcardFileFilter filter(files ? kiv::utf8_string(pattern.c_str()) : juce::String(),
                                    folders ? "*" : juce::String(), {});
    juce::Component::SafePointer<juce::Component> focused(juce::Component::getCurrentlyFocusedComponent());
    B browser(flags, start, &filter, nullptr);
    ChooserDialog box(dialog_title(rq), browser, (flags & B::warnAboutOverwriting) != 0);
    std::unique_ptr<SeveralFilesField> several;
    if ((flags & B::canSelectMultipleItems) != 0) several = std::make_unique<SeveralFilesField>(browser);
    // Return after a typed path of an existing file opens it at once (the
    // browser alone only shows its folder and keeps the name for another
    // Return).
    juce::TextEditor *field = name_field(browser);
    if (field && (flags & B::saveMode) == 0 && field->onReturnKey) {
        field->onReturnKey = [field, &browser, &box, browse = field->onReturnKey] {
            const bool typedpath = field->getText().containsChar(juce::File::getSeparatorChar());
            browse();
            if (typedpath && !field->isReadOnly() && browser.currentFileIsValid() && box.isCurrentlyModal())
                box.exitModalState(1);
        };
    }
    const bool ok = box.show();
    // The keyboard focus goes back where it was before the dialog.
    if (focused && focused->isShowing()) focused->grabKeyboardFocus();
    if (!ok) return false;
    for (int i = 0; i < browser.getNumSelectedFiles(); ++i)
        chosen->push_back(browser.getSelectedFile(i).getFullPathName().toStdString());
    return !chosen->empty();
}

FileDialogHooks g_hooks{juce_choose};

// Asks the test-answer queue, then the chooser. The process's current
// directory is kept across the dialog.
bool ask(const FileDialogRequest &rq, std::vector<std::string> *chosen) {
    std::string answer;
    if (os::testanswer_take_path(&answer)) {
        if (answer.empty()) return false;
        chosen->push_back(answer);
        if (rq.kind == FileDialogRequest::choose_several && rq.several)
            while (os::testanswer_take_path(&answer) && !answer.empty()) chosen->push_back(answer);
        return true;
    }
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    bool ok = g_hooks.choose(rq, chosen);
    if (!ec) std::filesystem::current_path(cwd, ec);
    return ok && !chosen->empty();
}

void copy_name(char *dst, const char *src) { std::snprintf(dst, PATH_NAME_MAX, "%s", src ? src : ""); }

// The data layer's and the XML layer's dialog seams.
short dictholder_open(char *name, long size, short *path, uint32_t *type) {
    char leaf[PATH_NAME_MAX];
    short err = open_dialog(leaf, path, type, nullptr, 0);
    if (err == 0 && name && size > 0) std::snprintf(name, size_t(size), "%s", leaf);
    return err;
}
short dictholder_save(char *name, long size, short *path, uint32_t *type, const uint32_t *types, long ntypes,
                      const char *prompt) {
    char leaf[PATH_NAME_MAX];
    copy_name(leaf, name);
    if (prompt) saveas_promptset(prompt);
    short err = saveasdialog_extended(leaf, path, type, types, short(ntypes));
    if (err == 0 && name && size > 0) std::snprintf(name, size_t(size), "%s", leaf);
    return err;
}
short xml_open(char *name, short *path, uint32_t *type, const uint32_t *types, short ntypes) {
    return open_dialog(name, path, type, ntypes > 0 ? types : nullptr, ntypes > 0 ? ntypes : 0);
}

void setdialogpath_message(symbol *key, symbol *folder) {
    if (key && folder) dialogpaths_setfromname(key, folder->name);
}

}  // namespace

FileDialogHooks &filedialog_hooks() { return g_hooks; }
void filedialog_hooks_reset() { g_hooks = FileDialogHooks{juce_choose}; }

std::vector<DialogFilter> filedialog_filters(const uint32_t *types, long count, bool open, uint32_t preselected,
                                             long *index) {
    std::vector<DialogFilter> out;
    out.push_back({"All Files (*.*)", "*.*"});
    if (!types || count < 0) count = 0;
    // Every type's suffixes, in list order.
    std::vector<std::vector<std::string>> suffixes;
    suffixes.resize(size_t(count));
    for (long i = 0; i < count; i++)
        for (const fileformat_suffixrow &row : fileformat_suffixesoftype(types[i]))
            if (row.suffix && row.suffix->name[0]) suffixes[size_t(i)].push_back(row.suffix->name);
    bool alldocs = open && count > 1;
    if (alldocs) {
        std::string text = "All Documents (*", pattern;
        bool first = true;
        for (const auto &list : suffixes)
            for (const std::string &s : list) {
                text += (first ? "" : ", ") + s;
                pattern += (first ? "*" : ";*") + s;
                first = false;
            }
        out.push_back({text + ")", pattern});
    }
    long chosen = alldocs ? 2 : 1;
    for (long i = 0; i < count; i++) {
        const auto &list = suffixes[size_t(i)];
        if (list.empty()) continue;
        symbol *description = fileformat_typedescription(types[i]);
        std::string text = description ? std::string(description->name) : fourcc_text(types[i]) + " Files";
        text += " (*";
        std::string pattern;
        for (size_t k = 0; k < list.size(); k++) {
            text += (k ? ", *" : "") + list[k];
            pattern += (k ? ";*" : "*") + list[k];
        }
        out.push_back({text + ")", pattern});
        if (preselected && types[i] == preselected) chosen = long(out.size());
    }
    if (index) *index = chosen;
    return out;
}

short dialogpaths_lookup(uint32_t key) {
    for (const dialogpath_entry &e : g_paths)
        if (e.key == key) return e.path;
    return 0;
}

void dialogpaths_init() {
    gensym("dialog_setkey")->thing = reinterpret_cast<void *>(&dialog_setkey);
    kivmessage_hooks().setdialogpath = &setdialogpath_message;
    dictholder_seams().open_dialog = &dictholder_open;
    dictholder_seams().save_dialog = &dictholder_save;
    xmltree_hooks().open_dialog = &xml_open;
    xmltree_hooks().saveasdialog_extended = &saveasdialog_extended;
    g_paths.clear();
    textpreferences_read("kivdialogpaths.txt", 0, 0);
}

void dialogpaths_write() {
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0) return;
    binbuf *b = textpreferences_open();
    for (const dialogpath_entry &e : g_paths) {
        if (e.nosave) continue;
        std::string name = folder_name(e.path);
        if (name.empty()) continue;
        std::string key = fourcc_text(e.key);
        size_t space = key.find(' ');
        if (space != std::string::npos) key.resize(space);
        textpreferences_add(b, "sss", gensym("setdialogpath"), gensym(key.c_str()), gensym(name.c_str()));
    }
    if (short err = textpreferences_close(b, "kivdialogpaths.txt", folder))
        error("error %d writing %s", int(err), "kivdialogpaths.txt");
}

void filedialogs_reset_for_tests() {
    g_state = DialogState{};
    g_paths.clear();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void dialog_setkey(uint32_t key) { g_state.key = key; }
KIV_API void saveas_setselectedtype(uint32_t type) { g_state.savetype = type; }
KIV_API void saveasdialog_pathset(short path, short force) {
    if (force || kiv_switches().setdlgtofilepath) g_state.savepath = path;
}
KIV_API void saveas_promptset(const char *text) { g_state.saveprompt = text ? text : ""; }
KIV_API void open_promptset(const char *text) { g_state.openprompt = text ? text : ""; }
KIV_API void saveas_messageset(const char *text) { g_state.savemessage = text ? text : ""; }
KIV_API void open_messageset(const char *text) { g_state.openmessage = text ? text : ""; }
KIV_API void saveas_autoextension(char) {}

KIV_API void typelist_make(uint32_t *types, long flags, short *count) {
    short n = 0;
    auto add = [&](uint32_t t) { types[n++] = t; };
    if (flags & 2) add(fourcc("kv64"));
    if (flags & 1)
        for (uint32_t t : {fourcc("JSON"), kKivb, kText, fourcc("ZomX"), fourcc("kPrj"), fourcc("kZip"),
                           fourcc("kLsn"), fourcc("kPak")})
            add(t);
    if (flags & 4) add(fourcc("kv@c"));
    if (flags & 8) add(fourcc("akvd"));
    if (flags & 16) add(fourcc("kv@s"));
    if (flags & 32) {
        add(fourcc("gDSP"));
        add(fourcc("gNBL"));
    }
    if (flags & 64) add(fourcc("kSnp"));
    if (count) *count = n;
}

KIV_API short open_dialog(char *name, short *path, uint32_t *type, const uint32_t *typelist, short numtypes) {
    if (dialog_suppressed()) {
        g_state.openprompt.clear();
        return 1;
    }
    if (numtypes < 0 || !typelist) numtypes = 0;
    if (g_state.key && !g_state.openpath) g_state.openpath = dialogpaths_lookup(g_state.key);
    FileDialogRequest rq{FileDialogRequest::open_file, take(g_state.openprompt), folder_name(g_state.openpath), {}, {},
                         1, false, false};
    g_state.openpath = 0;
    rq.filters = filedialog_filters(typelist, numtypes, true, 0, &rq.filter_index);
    std::vector<std::string> chosen;
    uint32_t key = g_state.key;
    g_state.key = 0;
    if (!ask(rq, &chosen)) return 1;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    short folder = 0;
    if (path_frompathname(chosen[0].c_str(), &folder, leaf) != 0 || !leaf[0]) {
        post("Error in file open dialog!");
        return 1;
    }
    uint32_t t = 0;
    if (numtypes > 0)
        fileformat_gettype(leaf, folder, &t, typelist, numtypes, 1);
    else
        fileformat_typeofsuffix(leaf, &t);
    if (name) copy_name(name, leaf);
    if (path) *path = folder;
    if (type) *type = t;
    if (key) dialogpaths_set(key, folder);
    return 0;
}

KIV_API short saveasdialog_extended(char *name, short *path, uint32_t *type, const uint32_t *typelist,
                                    short numtypes) {
    if (dialog_suppressed()) {
        g_state.saveprompt.clear();
        return 1;
    }
    static const uint32_t text_only[1] = {kText};
    bool notypes = !typelist || numtypes <= 0;
    if (notypes) {
        typelist = text_only;
        numtypes = 1;
    }
    uint32_t preselected = g_state.savetype;
    g_state.savetype = 0;
    if (!preselected) preselected = type && *type ? *type : typelist[0];
    short start = g_state.savepath;
    if (!start && g_state.key) start = dialogpaths_lookup(g_state.key);
    g_state.savepath = 0;
    FileDialogRequest rq{FileDialogRequest::save_file, take(g_state.saveprompt), folder_name(start), {}, {}, 1, false,
                         false};
    rq.filters = filedialog_filters(typelist, numtypes, false, preselected, &rq.filter_index);
    std::string proposed = name ? name : "";
    if (proposed.size() > 511) proposed.resize(511);
    rq.proposed_name = proposed;
    // The default extension: the suffix the file-type table gives for the name and the list.
    char defext[FILEFORMAT_SUFFIX_MAX];
    defext[0] = 0;
    fileformat_typesuffix(proposed.c_str(), defext, typelist, numtypes);
    if (!defext[0]) {
        symbol *s = nullptr;
        fileformat_typetosuffixsym(preselected, &s);
        if (s && s->name[0]) std::snprintf(defext, sizeof defext, "%s", s->name);
    }
    uint32_t key = g_state.key;
    g_state.key = 0;
    std::vector<std::string> chosen;
    if (!ask(rq, &chosen)) return 1;
    std::string full = chosen[0];
    // A name typed without a suffix gets the default extension.
    char suffix[FILEFORMAT_SUFFIX_MAX];
    std::string leafpart = full.substr(full.find_last_of('/') == std::string::npos ? 0 : full.find_last_of('/') + 1);
    if (fileformat_suffix(leafpart.c_str(), suffix) == 0 && defext[0]) full += defext;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    short folder = 0;
    if (path_frompotentialpathname(full.c_str(), &folder, leaf) != 0 || !leaf[0]) {
        post("Error in save dialog!");
        return 1;
    }
    if (name) copy_name(name, leaf);
    if (path) *path = folder;
    if (!notypes && type) {
        uint32_t t = 0;
        if (fileformat_typeofsuffix(leaf, &t) && t) *type = t;
    }
    if (key) dialogpaths_set(key, folder);
    return 0;
}

KIV_API short saveas_dialog(char *name, short *path, short *binaryflag) {
    if (!binaryflag) return saveasdialog_extended(name, path, nullptr, nullptr, 0);
    const uint32_t types[2] = {kKivb, kText};
    uint32_t type = *binaryflag ? kKivb : kText;
    short err = saveasdialog_extended(name, path, &type, types, 2);
    if (err == 0) *binaryflag = type == kKivb ? 2 : 0;
    return err;
}

KIV_API short getfolder(short *path) {
    if (dialog_suppressed()) {
        g_state.openprompt.clear();
        return 1;
    }
    if (path) *path = 0;
    FileDialogRequest rq{FileDialogRequest::choose_folder, take(g_state.openprompt), {}, {}, {}, 1, false, true};
    std::vector<std::string> chosen;
    if (!ask(rq, &chosen)) return -1;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    short folder = 0;
    if (path_frompathname(chosen[0].c_str(), &folder, leaf) != 0 || leaf[0]) return -1;
    if (path) *path = folder;
    return 0;
}

KIV_API long filedialog_shownative(linklist **list, long flags) {
    if (list) *list = nullptr;
    if (!list) return -1;
    bool folders = (flags & 32) != 0;
    FileDialogRequest rq{FileDialogRequest::choose_several, take(g_state.openprompt), {}, {}, {}, 1, (flags & 2) != 0,
                         folders};
    if (!folders) rq.filters = {{"All Documents (*.*)", "*.*"}};
    std::vector<std::string> chosen;
    if (!ask(rq, &chosen)) return -1;
    linklist *out = linklist_new();
    if (!out) return -1;
    linklist_flags(out, ownflag_memory);
    for (const std::string &full : chosen) {
        char conformed[PATH_NAME_MAX], folder[PATH_NAME_MAX], leaf[PATH_NAME_MAX];
        if (path_nameconform(full.c_str(), conformed, 3, 1) != 0) continue;
        path_splitnames(conformed, folder, leaf);
        short id = 0;
        char none[PATH_NAME_MAX];
        none[0] = 0;
        if (path_frompathname(folder, &id, none) != 0 || !id) continue;
        auto *item = static_cast<filedialog_item *>(sysmem_newptrclear(sizeof(filedialog_item)));
        if (!item) continue;
        item->path = id;
        std::snprintf(item->name, sizeof item->name, "%.513s", leaf);
        path_iteminfo info{};
        if (path_extendedfileinfo(item->name, id, &info, nullptr, 0, 1) == 0) item->type = info.type;
        linklist_append(out, item);
    }
    if (linklist_getsize(out) == 0) {
        object_free(out);
        return -1;
    }
    *list = out;
    return 0;
}

KIV_API void dialogpaths_set(uint32_t key, short path) {
    for (dialogpath_entry &e : g_paths)
        if (e.key == key) {
            e.path = path;
            e.nosave = 0;
            return;
        }
    g_paths.push_back({key, path, 0});
}

KIV_API short dialogpaths_setfromname(symbol *key, const char *folder) {
    if (!key || !key->name[0] || !folder || !folder[0]) return -1;
    char leaf[PATH_NAME_MAX];
    leaf[0] = 0;
    short id = 0;
    short err = path_frompathname(folder, &id, leaf);
    if (err) return err;
    if (leaf[0] || !id) return -1;  // a file, not a folder
    dialogpaths_set(symbol_tofourcc(key), id);
    return 0;
}

}  // extern "C"
