// A stand-in for the console's viewer box in tests of the event list and its
// model: a kernel object with the attributes and messages the model asks of its
// owner, answering colours from a palette of plain, easily told colours and
// recording the messages it gets. Also helpers that list posts in the console.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "console/content.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/consolemodel.h"

namespace kiv::test {

// The header comes first so that a pointer to the struct is also a pointer to a kernel object. The
// memory comes from object_alloc and is merely cast, so no constructor runs; that is why the
// vector of messages is held by pointer instead of as a member.
struct ConsoleOwner {
    object_header ob;
    symbol *fontname;
    double fontsize;
    double bgcolor[4];
    double selectionbg[4];
    char focused;
    // Set by the test once the model exists, because the model's constructor already needs the
    // owner. Until then kind_of answers 0.
    KivWindowEventViewerModel *model;
    ConsolePalette *palette;
    // Belongs to the test and receives the messages in the order they arrive. With a null pointer
    // note drops them.
    std::vector<std::string> *heard;
    void *menu_post;
    // The object of the last tinge message, null when the message carried none.
    void *tinged;
};

inline ConsolePalette test_palette() {
    // The empty braces zero every field, so a colour not set below is fully transparent black.
    ConsolePalette p{};
    auto c = [](double r, double g, double b) { return jrgba{r, g, b, 1}; };
    p.bgcolor = c(1, 1, 1);
    p.stripe2 = c(0.9, 0.9, 0.9);
    p.errorbg1 = c(1, 0.8, 0.8);
    p.errorbg2 = c(0.8, 0.6, 0.6);
    p.warnbg1 = c(1, 1, 0.6);
    p.warnbg2 = c(0.8, 0.8, 0.4);
    p.selectionbg = c(0.2, 0.4, 1);
    p.posttext = c(0, 0, 0);
    p.postobject = c(0.2, 0.2, 0.2);
    p.errortext = c(0.6, 0, 0);
    p.warntext = c(0.6, 0.4, 0);
    p.bugtext = c(0.4, 0, 0.6);
    p.hilitetext = c(0, 0.6, 0);
    return p;
}

namespace owner_detail {
// A missing model and a row without a post both give kind 0. The empty stripes below the last post
// get their colours this way: no kind, but still a row number whose parity picks the stripe.
inline int kind_of(ConsoleOwner *x, long row) {
    const kivwindow_post *p = x->model ? x->model->postAt(int(row)) : nullptr;
    return p ? p->kind : 0;
}
// The colour goes back through out and the returned pointer carries nothing, as in the other two
// colour methods.
inline void *background(ConsoleOwner *x, long row, jrgba *out) {
    *out = x->palette->background(kind_of(x, row), int(row));
    return nullptr;
}
inline void *textcolor(ConsoleOwner *x, long row, jrgba *out) {
    *out = x->palette->text(kind_of(x, row));
    return nullptr;
}
inline void *name_textcolor(ConsoleOwner *x, long row, jrgba *name, jrgba *hilite) {
    *name = x->palette->name(kind_of(x, row));
    *hilite = x->palette->hilitetext;
    return nullptr;
}
inline void *note(ConsoleOwner *x, const std::string &what) {
    if (x->heard) x->heard->push_back(what);
    return nullptr;
}
inline void *selectionchanged(ConsoleOwner *x) { return note(x, "selectionchanged"); }
inline void *rowdoubleclicked(ConsoleOwner *x, long row) { return note(x, "rowdoubleclicked " + std::to_string(row)); }
// The post's address is kept so that a test can compare it with the one in the console; the
// position of the click is dropped.
inline void *contextmenu(ConsoleOwner *x, void *post, long, long) {
    x->menu_post = post;
    return note(x, "contextmenu");
}
inline void *tinge(ConsoleOwner *x, void *object) {
    x->tinged = object;
    return note(x, "tinge");
}
}  // namespace owner_detail

inline class_record *console_owner_class() {
    static class_record *c = [] {
        using namespace owner_detail;
        class_record *k = class_new("consoletest_owner", nullptr, nullptr, sizeof(ConsoleOwner), nullptr, 0);
        // as_method removes the function's type, so the compiler no longer compares it with what
        // the sender passes. A changed parameter list above has to match the model's calls by
        // hand.
        class_addmethod(k, as_method(&background), "background", atomtype_cant, 0);
        class_addmethod(k, as_method(&textcolor), "textcolor", atomtype_cant, 0);
        class_addmethod(k, as_method(&name_textcolor), "name_textcolor", atomtype_cant, 0);
        class_addmethod(k, as_method(&selectionchanged), "selectionchanged", atomtype_cant, 0);
        class_addmethod(k, as_method(&rowdoubleclicked), "rowdoubleclicked", atomtype_cant, 0);
        class_addmethod(k, as_method(&contextmenu), "contextmenu", atomtype_cant, 0);
        class_addmethod(k, as_method(&tinge), "tinge", atomtype_cant, 0);
        // The attributes read the struct's fields by their offset. A test can therefore write
        // owner->focused directly and the next attribute read sees the new value.
        class_addattr(k, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(ConsoleOwner, fontname))));
        class_addattr(k, attr_offset_new("fontsize", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(ConsoleOwner, fontsize))));
        // The count of 4 has to match the field's array size, because the attribute knows nothing
        // but an offset and a count.
        class_addattr(k, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(ConsoleOwner, bgcolor))));
        class_addattr(k, attr_offset_array_new("selectionbg", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(ConsoleOwner, selectionbg))));
        class_addattr(k, attr_offset_new("focused", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(ConsoleOwner, focused))));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// An owner with the test palette (kept alive by the caller).
inline ConsoleOwner *new_console_owner(ConsolePalette *palette, std::vector<std::string> *heard) {
    auto *x = static_cast<ConsoleOwner *>(object_alloc(console_owner_class()));
    x->fontname = gensym("DejaVu Sans");
    x->fontsize = 12;
    for (int i = 0; i < 4; i++) {
        // Treats the colour as four doubles in a row starting at red, which depends on jrgba
        // keeping red, green, blue and alpha next to each other in that order.
        x->bgcolor[i] = (&palette->bgcolor.red)[i];
        x->selectionbg[i] = (&palette->selectionbg.red)[i];
    }
    // Starts focused, so selections are drawn at full strength until a test clears the field.
    x->focused = 1;
    x->palette = palette;
    x->heard = heard;
    return x;
}

// Lists a post in the console directly (as a flush would).
inline kivwindow_post *list_post(void *object, int kind, const char *text, int value = 0, const char *name = nullptr) {
    kivwindow_post *p = kivwindow_post_new(object, kind, 7, text, value, nullptr);
    // Setting the name afterwards lets a post show a poster's name without any object behind it.
    if (name) p->name = gensym(name);
    // The post goes straight into the content and nobody is told. A test has to rebuild its model,
    // or send the content object an "add" notification, before it can count on the new row.
    kivwindow_addpost(kivwindow_initclass(), p);
    return p;
}

}  // namespace kiv::test
