// The clipboard: the UI library's system clipboard as the backend of the
// platform layer's clipboard, the exported text and bitmap functions, and the
// class "clipboard" whose messages convert between the clipboard and
// dictionaries, message buffers and texts. Everything here runs on the main
// thread, which owns the clipboard; the two caches key on the clipboard's
// sequence number, so repeated questions about unchanged content read
// nothing.
#include "boxes/clipboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>

#include "app/kivmessages.h"
#include "data/dictobj.h"
#include "graphics/graphics.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/clipboard.h"
#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kiv.h"
#include "os/clipboard.h"
#include "patcher/loadbang.h"
#include "os/utf8string.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

using P = void *;
// Gives handlers of differing signatures the one pointer type that class_addmethod takes. The
// signature is lost on the way, so whoever sends a message must pass the arguments its handler
// declares.
template <typename F>
method M(F f) {
    return as_method(f);
}
// Handlers answer with a pointer-sized word, so a number goes through intptr_t first and -1 keeps
// its value when the caller casts it back.
P as_result(long v) { return reinterpret_cast<P>(intptr_t(v)); }

// Null until clipboard_install has registered the class. It guards against a second registration
// and tells clipboard_new what to allocate.
class_record *g_class = nullptr;

// ---- the UI library's clipboard as the backend -----------------------------------------------------
bool juce_set_text(const char *utf8, size_t length) {
    // A null text becomes an empty string of length 0, so the pointer is not read.
    juce::SystemClipboard::copyTextToClipboard(kiv::utf8_string(utf8 ? utf8 : "", utf8 ? int(length) : 0));
    // Reading asks the display who owns the clipboard: that round trip sends
    // the ownership at once instead of with the next event that wakes the loop.
    juce::SystemClipboard::getTextFromClipboard();
    return true;
}
// Reports success even for an empty string: on this path an empty clipboard reads as an empty
// text, not as a failure.
bool juce_get_text(std::string &utf8) {
    utf8 = juce::SystemClipboard::getTextFromClipboard().toStdString();
    return true;
}
bool juce_has_bitmap() { return false; }  // the UI library offers text only
bool juce_get_bitmap(os::ClipboardBitmap &) { return false; }
// Stays at namespace scope because clipboard_install hands out its address, which has to remain
// valid after that call returns.
const os::ClipboardBackend k_juce_backend{juce_set_text, juce_get_text, juce_has_bitmap, juce_get_bitmap,
                                          os::x11_clipboard_owner_changes};

// ---- text helpers ------------------------------------------------------------------------------------
bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Stops at the length or at a null byte, whichever comes first. With "  #P" and length 4 it
// returns the "#"; with three blanks and length 3 it returns text + 3. Callers read the character
// there, so the text needs a terminator.
const char *first_nonspace(const char *text, long length) {
    long i = 0;
    while (i < length && text[i] && ascii_space(static_cast<unsigned char>(text[i]))) ++i;
    return text + i;
}

// The comparison ends at a null byte in p, so a text shorter than the prefix is simply unequal and
// nothing is read beyond its end.
bool starts(const char *p, const char *prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

// Reads the clipboard text into a new handle (null when it cannot be read).
sysmem_handle *read_text(long *length = nullptr) {
    // Starts at size 0 because clipboard_gettext resizes it to the text plus a terminator. The
    // caller owns the returned handle and must free it; the length given back leaves the
    // terminator out.
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return nullptr;
    if (clipboard_gettext(length, h) != 0) {
        sysmem_freehandle(h);
        return nullptr;
    }
    return h;
}

// One answer together with the sequence number it was computed for. The valid flag marks a cache
// that has not been filled, since both 0 as a sequence and 0 as a value can be genuine.
struct Cache {
    bool valid = false;
    uint64_t sequence = 0;
    long value = 0;
};
// Two caches, because the questions are asked separately and need different parsing; asking for
// the data types does not trigger the object count.
Cache g_datatypes, g_objectcount;
// Number of untitled text windows opened so far. It is raised before use, so the first title is
// "Untitled1".
long g_untitled_text = 0;

// Builds the bit set: the bitmap bit stands by itself, the text bit is set as soon as a text can
// be read, and at most one kind bit joins it. A text starting with "#P" gives CLIPBOARD_TEXT |
// CLIPBOARD_OLDPATCHER; plain prose gives CLIPBOARD_TEXT alone.
long compute_datatypes() {
    long bits = os::clipboard_has_bitmap() ? CLIPBOARD_BITMAP : 0;
    long length = 0;
    sysmem_handle *h = read_text(&length);
    if (!h) return bits;
    bits |= CLIPBOARD_TEXT;
    // Old patcher text is tested first here (the text kind tests it last).
    const char *p = first_nonspace(h->data, length);
    // The order shows when a text starts with "#P" and also contains a compressed block: here it
    // counts as old patcher text, while clipboard_textkind calls it CLIPBOARD_PATCHER.
    if (starts(p, "kiv v2;") || starts(p, "#P") || starts(p, "#N"))
        bits |= CLIPBOARD_OLDPATCHER;
    else if (const long kind = clipboard_textkind(h->data, length); kind != CLIPBOARD_OTHERTEXT)
        bits |= kind;
    sysmem_freehandle(h);
    return bits;
}

// Answers 0, 1 or 2, where 2 stands for two or more; counting stops there. Text that is of neither
// patcher kind, or that cannot be read, gives 0.
long compute_objectcount() {
    long length = 0;
    sysmem_handle *h = read_text(&length);
    if (!h) return 0;
    const char *text = h->data;
    long count = 0;
    switch (clipboard_textkind(text, length)) {
    case CLIPBOARD_PATCHER: {
        // Matched literally, including the space before the colon, so text spaced differently is
        // not counted.
        static const char key[] = "\"box\" :";
        const char *box = std::strstr(text, key);
        const char *open = box ? std::strchr(box, '{') : nullptr;
        const char *end = open ? json_findobjectend(open) : nullptr;
        // The second search starts at the end of the first box's braces. A box can hold a patcher
        // with boxes of its own, and those inner keys must not make one copied box look like two.
        if (end) count = std::strstr(end, key) ? 2 : 1;
        break;
    }
    case CLIPBOARD_OLDPATCHER: {
        static const char phrase[] = "window clipboard copycount";
        if (const char *p = std::strstr(text, phrase)) {
            // sizeof counts the terminator, hence the - 1: digits now points just behind the
            // phrase.
            const char *digits = p + sizeof phrase - 1;
            if (*digits) ++digits;  // the one separating character
            // With "copycount 5;" the space is skipped, strtol reads 5 and the clamp makes it 2; a
            // text without digits there gives 0. The break below leaves the switch, so a stated
            // count replaces the scan of "#P" statements and the handle is still freed.
            count = std::min(2L, std::max(0L, std::strtol(digits, nullptr, 10)));
            break;
        }
        // Words that follow "#P" in statements that do not stand for a box, each with its leading
        // space because the comparison starts right after "#P".
        static const char *const statements[] = {" window setfont", " connect", " pop", " fasten", " objectname",
                                                 " window linecount"};
        // Without a stated count, the "#P" statements are counted: "#P newex ...;#P connect ...;"
        // gives 1, as the second is in the list above. The scan stops once it has found two.
        for (const char *p = std::strstr(text, "#P"); p && count < 2; p = std::strstr(p + 2, "#P")) {
            const char *after = p + 2;
            bool other = false;
            // The comparison is cut to what is left of the text, so a statement broken off at the
            // end, such as "#P con", still matches " connect" and is not counted. A bare "#P" at
            // the very end compares zero characters and is left out too.
            for (const char *s : statements)
                if (std::strncmp(after, s, std::min(std::strlen(s), std::strlen(after))) == 0) other = true;
            if (!other) ++count;
        }
        break;
    }
    default:
        break;
    }
    sysmem_freehandle(h);
    return count;
}

// Returns the stored answer while the sequence number is unchanged and computes a new one
// otherwise.
long cached(Cache &c, long (*compute)()) {
    // Read before computing: should the clipboard change meanwhile, the answer is stored under the
    // older number and the next question computes again.
    const uint64_t sequence = os::clipboard_sequence();
    if (c.valid && c.sequence == sequence) return c.value;
    c.value = compute();
    c.sequence = sequence;
    c.valid = true;
    return c.value;
}

}  // namespace

// Shares its cache with the "datatypes", "hasdatatype" and "newfrom" handlers, so a menu update
// and a message cost one read between them.
long clipboard_datatypes_cached() { return cached(g_datatypes, compute_datatypes); }

namespace {

// ---- messages ----------------------------------------------------------------------------------------
P m_datatypes(P) { return as_result(clipboard_datatypes_cached()); }
P m_objectcount(P) { return as_result(cached(g_objectcount, compute_objectcount)); }
// One shared bit is enough: a mask of CLIPBOARD_TEXT | CLIPBOARD_BITMAP answers 1 when there is
// text but no bitmap.
P m_hasdatatype(P, long mask) { return as_result((cached(g_datatypes, compute_datatypes) & mask) != 0 ? 1 : 0); }
P m_clear(P) { return as_result(0); }

// Parses the clipboard text into b. On entry a nonzero *flag asks for a patcher window to be
// wrapped around text without the version header; on return *flag tells whether the clipboard text
// itself had that header. Without a binbuf or a readable text the answer is -1 and *flag is left
// as it was.
P m_tobinbuf(P, binbuf *b, short *flag) {
    if (!b) return as_result(-1);
    sysmem_handle *h = read_text();
    if (!h) return as_result(-1);
    // Decided before the wrapping below adds a header, so the flag handed back describes what was
    // on the clipboard.
    const bool versioned = std::strstr(h->data, "kiv v2;") != nullptr;
    if (flag && *flag && !versioned) {
        char header[128];
        std::snprintf(header, sizeof header, "kiv v2;\r#N vpatcher %d %d %d %d;\r", 100, 100, 700, 500);
        const long textlength = long(std::strlen(h->data));
        // Cuts the terminator off, so that the closing statement is appended directly to the text
        // and not behind a null byte. The 8 below is the length of "#P pop;\r".
        sysmem_resizehandle(h, uint64_t(textlength));
        sysmem_ptrbeforehand(header, h, std::strlen(header));
        sysmem_ptrandhand("#P pop;\r", h, 8);
    }
    if (flag) *flag = versioned ? 1 : 0;
    // After the wrapping the handle may have no terminator, so the search for one is bounded by
    // the handle's size.
    const long length = long(strnlen(h->data, size_t(h->length)));
    // The old patcher text keeps its quotes; the mode is put back for the caller.
    const long previous = readatom_setmode(1);
    binbuf_text(b, h, length);
    readatom_setmode(previous);
    sysmem_freehandle(h);
    return as_result(0);
}

// Replaces the clipboard text with the binbuf's text form. If the conversion fails the clipboard
// keeps its content; the returned null does not tell the two cases apart.
P m_frombinbuf(P, binbuf *b) {
    if (!b) return nullptr;
    sysmem_handle *h = sysmem_newhandle(0);
    long size = 0;
    if (h && binbuf_totext(b, h, &size) == 0) {
        // Locked while its data pointer is in use by the call below.
        sysmem_lockhandle(h, 1);
        clipboard_settext(h->data, size);
        sysmem_lockhandle(h, 0);
    }
    sysmem_freehandle(h);
    return nullptr;
}

// Posts a heading and then the reader's description of the failure. The reader must still exist,
// so m_todictionary calls this before freeing it.
void post_json_error(P x, jsonreader *r, const char *text) {
    char error[JSONREADER_ERRORSTRING_SIZE] = "";
    if (r) jsonreader_errorstring(r, text, error);
    object_error(x, "clipboard JSON conversion");
    // Passed as an argument to "%s" because the description may quote clipboard text, whose
    // percent signs must not act as a format.
    object_error(x, "%s", error);
}

// Parses the clipboard text, inflating it first if compressed, and hands the dictionary over
// through *d, which the caller then holds. *d is cleared first and stays null on failure. The
// result is 0, the parser's own error code, or -1 for unreadable or empty text or a value that is
// not a dictionary.
P m_todictionary(P x, dictionary **d) {
    if (!d) return as_result(-1);
    *d = nullptr;
    long length = 0;
    sysmem_handle *h = read_text(&length);
    if (!h) return as_result(-1);
    sysmem_nullterminatehandle(h);
    // Points at whichever handle is to be parsed. If no handle can be made for the inflated text,
    // it stays on the original.
    sysmem_handle *text = h;
    sysmem_handle *inflated = nullptr;
    if (compression_iscompressedjson(h->data, length)) {
        inflated = sysmem_newhandle(0);
        if (inflated) {
            compression_decompressjson(h->data, length, inflated);  // a damaged text fails to parse below
            sysmem_nullterminatehandle(inflated);
            text = inflated;
        }
    }
    long result = -1;
    jsonreader *r = jsonreader_new();
    if (r) {
        const char *json = text->data;
        atom value;
        atom_setlong(&value, 0);
        // Tag 0 stands for no value. atom_setlong has just set a real tag, so it is cleared again;
        // if the parser succeeds and the tag is still 0, the text held nothing to parse.
        value.tag = 0;
        const long err = long(jsonreader_parse(r, json, long(strnlen(json, size_t(text->length))), &value));
        if (err != 0) {
            post_json_error(x, r, json);
            result = err;
        } else if (value.tag == 0) {
            post_json_error(x, r, json);  // no text at all
        } else if (atom_gettype(&value) == atomtype_obj && atom_getobj(&value) &&
                   object_classname(atom_getobj(&value)) == gensym("dictionary")) {
            *d = kiv::atom_dictionary(&value);
            result = 0;
        } else if (atom_gettype(&value) == atomtype_obj && atom_getobj(&value)) {
            // A parsed object of another class has no taker, so it is freed here and the result
            // stays -1.
            object_free(atom_getobj(&value));
        }
        object_free(r);
    }
    sysmem_freehandle(inflated);
    sysmem_freehandle(h);
    return as_result(result);
}

// Writes d as JSON text to the clipboard, in compressed form if compress is nonzero. The clipboard
// is left alone when the writer fails, and the writer's error code is the result.
P m_fromdictionary_compress(P, dictionary *d, long compress) {
    jsonwriter *w = jsonwriter_new();
    if (!w) return as_result(-1);
    sysmem_handle *out = nullptr;
    long err = long(jsonwriter_writedictionary(w, d));
    if (err == 0) err = long(jsonwriter_getoutput(w, &out));
    if (err == 0 && out && out->data) {
        const long length = long(strnlen(out->data, size_t(out->length)));
        // Trims the handle to the text and its terminator; length itself excludes the terminator.
        sysmem_resizehandle(out, uint64_t(length) + 1);
        if (compress) {
            sysmem_handle *c = sysmem_newhandle(0);
            // The compressor makes its handle a little larger than the text, so the length for the
            // clipboard is measured up to the terminator.
            if (c && compression_compressjson(out->data, length, c) == 0)
                clipboard_settext(c->data, long(std::strlen(c->data)));
            sysmem_freehandle(c);
        } else {
            clipboard_settext(out->data, length);
        }
    }
    object_free(w);
    return as_result(err);
}
P m_fromdictionary(P x, dictionary *d) { return m_fromdictionary_compress(x, d, 0); }

// Copies the text stored behind the "copytext" phrase of an old patcher into the caller's handle.
// If the text is of another kind, or the phrase or the closing "#E" is absent, the handle keeps
// its content.
P m_getcopytext(P, sysmem_handle *result) {
    if (!result) return nullptr;
    long length = 0;
    sysmem_handle *h = read_text(&length);
    if (!h) return nullptr;
    const char *text = h->data;
    static const char phrase[] = "window clipboard copytext";
    const char *p = clipboard_textkind(text, length) == CLIPBOARD_OLDPATCHER ? std::strstr(text, phrase) : nullptr;
    // The phrase has 25 characters and one separator follows it, hence 26. The length test keeps
    // the pointer within the text or on its terminator.
    const char *start = p && std::strlen(p) >= 26 ? p + 26 : nullptr;
    const char *e = start ? std::strstr(start, "#E") : nullptr;
    if (e && e > start) {
        // For copytext "a b" #E, start is on the opening quote and stop on the space before "#E".
        // Stepping start forward and stop back drops the quotes and leaves the three characters a
        // b.
        const char *stop = e - 1;  // the character before "#E" separates
        if (start < stop && *start == '"') ++start;
        if (stop > start && stop[-1] == '"') --stop;
        const size_t n = size_t(std::max<ptrdiff_t>(0, stop - start));
        // Room for the n characters and a terminator; if the resize fails nothing is copied.
        if (sysmem_resizehandle(result, n + 1) == 0) {
            sysmem_lockhandle(result, 1);
            std::memcpy(result->data, start, n);
            result->data[n] = 0;
            sysmem_lockhandle(result, 0);
        }
    }
    sysmem_freehandle(h);
    return nullptr;
}

P m_getdatasize(P, long type) {
    if (type == CLIPBOARD_BITMAP) return as_result(0);
    sysmem_handle *h = read_text();
    sysmem_freehandle(h);
    return as_result(0);
}

// The type decides what where points to: a surface pointer for CLIPBOARD_BITMAP, otherwise a
// handle that receives the text. The caller must pass the matching kind, as the cast cannot check
// it.
P m_getdata(P, P where, long type) {
    if (type == CLIPBOARD_BITMAP) return as_result(clipboard_getbitmap(static_cast<jgraphics_surface **>(where)));
    return as_result(clipboard_gettext(nullptr, static_cast<sysmem_handle *>(where)));
}

// Bitmaps are refused with -1. Other types are stored as text of size bytes, and a size of 0 or
// less stores an empty text.
P m_setdata(P, long size, long type, const char *text) {
    if (type == CLIPBOARD_BITMAP) return as_result(-1);
    clipboard_settext(text, size);
    return as_result(0);
}

P m_getimage(P, jgraphics_surface **s) { return as_result(clipboard_getbitmap(s)); }

// Text put on the clipboard by the kiv object (support information).
P m_settext(P, const char *text) {
    if (text) clipboard_settext(text, long(std::strlen(text)));
    return nullptr;
}

// Validity is asked before the class name, so a freed pointer is not examined further. The class
// test also turns away an object of another class that has since taken the same address.
bool live_patcher(void *p) { return p && object_is_valid(p) && object_classname(p) == gensym("jpatcher"); }

// Opens a new window with the clipboard's content: a patcher for either patcher kind, otherwise a
// text editor for text. The patcher kinds come first because their texts carry the text bit too.
P m_newfrom(P x) {
    // Emptied here and again after loadbang_sendtree, so that entries from earlier work or from
    // this paste are not left behind.
    loadbang_clearqueue();
    const long types = cached(g_datatypes, compute_datatypes);
    if (types & (CLIPBOARD_OLDPATCHER | CLIPBOARD_PATCHER)) {
        void *p = object_new(gensym("nobox"), gensym("jpatcher"));
        if (!p) return nullptr;
        if (void *controller = jpatcher_get_controller(p)) {
            // The transaction makes the whole paste one undo entry with this name.
            object_method(controller, gensym("begintransaction"), gensym("New From Clipboard"));
            atom a;
            atom_setlong(&a, 83);
            object_method_typed(controller, gensym("paste"), 1, &a, nullptr);
            object_method(controller, gensym("endtransaction"), gensym("New From Clipboard"));
        }
        // The paste may have freed the patcher: only a patcher still registered is touched.
        if (live_patcher(p)) {
            object_attr_setsym(p, gensym("name"), jwind_nextuntitled());
            object_attr_setchar(p, gensym("locked"), 0);
            object_method(p, gensym("vis"));
            loadbang_sendtree(p);
            loadbang_clearqueue();
            // Set last, after the other attributes and the load bangs, so that none of those steps
            // has the final say on the new patcher's dirty state.
            object_attr_setchar(p, gensym("dirty"), 1);
        }
        return nullptr;
    }
    if (types & CLIPBOARD_TEXT) {
        // The seam is empty by default, and then nothing is opened.
        void *w = clipboard_seams().jed_new ? clipboard_seams().jed_new() : nullptr;
        if (!w) return nullptr;
        char title[64];
        // The number is taken once a window exists, so a failed attempt does not use one up.
        std::snprintf(title, sizeof title, "%s%ld", "Untitled", ++g_untitled_text);
        object_attr_setsym(w, gensym("title"), gensym(title));
        // Setting the title runs the window's own code, which may close it, so the pointer is
        // checked again before the paste.
        if (object_is_valid(w))
            object_method(w, gensym("paste"));
        else
            object_warn(x, "method %s called on invalid object", "paste");
    }
    return nullptr;
}

// An instance is a bare object header: the class keeps its state in the caches above, which leaves
// clipboard_free nothing to release.
P clipboard_new() { return object_alloc(g_class); }
void clipboard_free(P) {}

// The dictionary syntax's reading of a headless compressed text.
char *decompress_headless(const char *text) {
    if (!text) return nullptr;
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return nullptr;
    char *out = nullptr;
    // A result that inflates to an empty text counts as a failure and gives null.
    if (compression_decompressjson_headless(text, long(std::strlen(text)), h) == 0 && h->data && h->data[0]) {
        const size_t n = strnlen(h->data, size_t(h->length));
        // Copied out of the handle into a plain pointer with a terminator; the caller owns it and
        // releases it as sysmem memory.
        out = static_cast<char *>(sysmem_newptr(n + 1));
        if (out) {
            std::memcpy(out, h->data, n);
            out[n] = 0;
        }
    }
    sysmem_freehandle(h);
    return out;
}

void kiv_settext(void *, const char *text) {
    if (text) clipboard_settext(text, long(std::strlen(text)));
}

}  // namespace

// Created on first use, so other start-up code can fill in the seam regardless of the order in
// which files are initialised.
ClipboardSeams &clipboard_seams() {
    static ClipboardSeams seams{nullptr};
    return seams;
}

// The tests run from specific to general, and the first match wins: a JSON text with both "boxes"
// and "attributes" is a patcher. The compressed marker is looked for throughout the text, so words
// in front of it do no harm. The text must be null-terminated, because strstr does not heed the
// length.
long clipboard_textkind(const char *text, long length) {
    if (!text) return CLIPBOARD_OTHERTEXT;
    const char *p = first_nonspace(text, length);
    if (*p == '{' && std::strstr(text, "\"boxes\"")) return CLIPBOARD_PATCHER;
    if (compression_iscompressedjson(text, length)) return CLIPBOARD_PATCHER;
    if (*p == '{' && std::strstr(text, "\"attributes\"")) return CLIPBOARD_ATTRIBUTES;
    if (starts(p, "kiv v2;") || starts(p, "#P") || starts(p, "#N")) return CLIPBOARD_OLDPATCHER;
    return CLIPBOARD_OTHERTEXT;
}

void clipboard_install() {
    if (!g_class) {
        class_record *c =
            class_new("clipboard", M(&clipboard_new), M(&clipboard_free), long(sizeof(object_header)), nullptr, 0);
        if (!c) return;
        // Used for messages whose handlers take raw pointers, such as a binbuf or a handle,
        // instead of atoms.
        const short K = atomtype_cant;
        class_addmethod(c, M(&m_newfrom), "newfrom", 0);
        class_addmethod(c, M(&m_objectcount), "objectcount", 0);
        class_addmethod(c, M(&m_tobinbuf), "tobinbuf", K, 0);
        class_addmethod(c, M(&m_frombinbuf), "frombinbuf", K, 0);
        class_addmethod(c, M(&m_todictionary), "todictionary", K, 0);
        class_addmethod(c, M(&m_fromdictionary), "fromdictionary", K, 0);
        class_addmethod(c, M(&m_fromdictionary_compress), "fromdictionary_compress", K, 0);
        class_addmethod(c, M(&m_getcopytext), "getcopytext", K, 0);
        class_addmethod(c, M(&m_clear), "clear", K, 0);
        class_addmethod(c, M(&m_hasdatatype), "hasdatatype", K, 0);
        class_addmethod(c, M(&m_datatypes), "datatypes", K, 0);
        class_addmethod(c, M(&m_getdatasize), "getdatasize", K, 0);
        class_addmethod(c, M(&m_getdata), "getdata", K, 0);
        class_addmethod(c, M(&m_setdata), "setdata", K, 0);
        class_addmethod(c, M(&m_getimage), "getimage", K, 0);
        class_addmethod(c, M(&m_settext), "settext", K, 0);
        class_register(gensym("nobox"), c);
        g_class = c;
    }
    // Outside the guard above: a repeated call stores the same three pointers again, which changes
    // nothing.
    os::clipboard_set_backend(&k_juce_backend);
    dictobj_seams().decompressjson_headless = &decompress_headless;
    kivmessage_hooks().clipboard_settext = &kiv_settext;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// A null text or a length of 0 or less stores an empty text instead of failing.
kiv_err clipboard_settext(const char *text, long length) {
    return os::clipboard_set_text(text, text && length > 0 ? size_t(length) : 0) == 0 ? 0 : -1;
}

// Fills h with the text and a terminator. *length excludes the terminator, and length may be null,
// as m_getdata passes it. If the clipboard cannot be read, h is not touched.
kiv_err clipboard_gettext(long *length, sysmem_handle *h) {
    if (!h) return -1;
    std::string text;
    if (!os::clipboard_get_text(text)) return -1;
    if (sysmem_resizehandle(h, text.size() + 1) != 0) return -1;
    std::memcpy(h->data, text.data(), text.size());
    h->data[text.size()] = 0;
    if (length) *length = long(text.size());
    return 0;
}

// With a null surface this merely asks whether there is a bitmap: 0 for yes, -1 for no.
kiv_err clipboard_getbitmap(jgraphics_surface **surface) {
    if (!os::clipboard_has_bitmap()) return -1;
    if (!surface) return 0;
    os::ClipboardBitmap bitmap;
    if (!os::clipboard_get_bitmap(bitmap)) return -1;
    // A width or height below 1 is raised to 1, so there is a valid image even for an empty
    // bitmap; it starts out cleared to transparent.
    juce::Image image(juce::Image::ARGB, std::max(bitmap.width, 1), std::max(bitmap.height, 1), true);
    if (bitmap.width > 0 && bitmap.height > 0) {
        // The pixels are stored row by row without padding: in a bitmap 10 wide, the pixel at x 2,
        // y 1 has index 12. The inner scope ends the write access before the image is given to the
        // surface.
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                data.setPixelColour(x, y, juce::Colour(bitmap.argb[size_t(y) * size_t(bitmap.width) + size_t(x)]));
    }
    *surface = jgraphics_surface_new(image);
    return 0;
}

long clipboard_getdatatypes(void) {
    // What a clipboard object's "datatypes" answers (the object holds no
    // state), without making one: menus ask this on every update.
    return clipboard_datatypes_cached();
}

}  // extern "C"
