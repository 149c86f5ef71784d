// Text content and files of the text window object.
#include "editor/jedfiles.h"

#include <cstring>
#include <string>

#include "app/filedialogs.h"
#include "data/charset_internal.h"
#include "editor/codeeditor.h"
#include "editor/jed.h"
#include "files/filetypes_internal.h"
#include "kernel/binbuf.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/jwind.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "patcher/loading.h"

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "os/utf8string.h"

namespace kiv::editor {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The text in UTF-8 from the encoding (guessed when null): true with the text
// (*out points at the given text when it was UTF-8 already, else at *store),
// false with the conversion's result in *err.
bool to_utf8(const char *text, long len, symbol *encoding, std::string *store, const char **out, long *outlen,
             long *err) {
    if (!encoding) encoding = charset_isvalidutf8(text, len, nullptr) ? S("utf-8") : S("macroman");
    if (encoding == S("utf-8") || encoding == S("utf8")) {
        *out = text;
        *outlen = len;
        return true;
    }
    char *converted = nullptr;
    long n = 0;
    const kiv_err e = charset_convert(encoding, text, len, S("utf-8"), &converted, &n);
    if (!converted) {
        *err = e ? long(e) : -1;
        return false;
    }
    store->assign(converted, size_t(n));
    sysmem_freeptr(converted);
    *out = store->c_str();
    *outlen = long(store->size());
    *err = e;
    return true;
}

}  // namespace

long jed_decodetext(void *owner, const char *text, long len, symbol *encoding, juce::String *out) {
    std::string store;
    const char *utf8 = nullptr;
    long n = 0, err = 0;
    if (!to_utf8(text, len, encoding, &store, &utf8, &n, &err)) return err;
    // The plain ASCII start needs no check: the editor's own check begins after it.
    const long plain = long(ascii_prefix(utf8, size_t(n)));
    if (!juce::CharPointer_UTF8::isValidString(utf8 + plain, int(n - plain))) {
        object_error(owner, "invalid text data, could not display in editor window");
        return err ? err : -1;
    }
    *out = kiv::utf8_string(utf8, int(n));
    return 0;
}

long jed_settext_sized(t_jed *x, const char *text, long len, symbol *encoding) {
    JedTextEditor *e = jed_editor(x);
    if (!x || !e || !text) return -1;
    juce::String decoded;
    if (const long err = jed_decodetext(x->owner, text, len, encoding, &decoded)) return err;
    e->replaceText(decoded, true);
    x->dirty = 0;
    return 0;
}

long jed_settext(t_jed *x, const char *text, symbol *encoding) {
    return jed_settext_sized(x, text, text ? long(std::strlen(text)) : 0, encoding);
}

long jed_inserttext(t_jed *x, const char *text, symbol *encoding) {
    JedTextEditor *e = jed_editor(x);
    if (!x || !e || !text) return -1;
    std::string store;
    const char *utf8 = nullptr;
    long n = 0, err = 0;
    if (!to_utf8(text, long(std::strlen(text)), encoding ? encoding : S("utf-8"), &store, &utf8, &n, &err)) return -1;
    if (!e->editor().isReadOnly()) e->editor().insertTextAtCaret(kiv::utf8_string(utf8, int(n)));
    return 0;
}

long jed_gettext(t_jed *x, char **out) {
    JedTextEditor *e = jed_editor(x);
    if (!x || !e || !out) return -1;
    const juce::String text = e->wholeText();
    const size_t n = text.getNumBytesAsUTF8();
    char *block = static_cast<char *>(sysmem_newptrclear(n + 1));
    if (!block) return -1;
    std::memcpy(block, text.toRawUTF8(), n);
    *out = block;
    return 0;
}

void jed_normalize(t_jed *x) {
    if (JedTextEditor *e = jed_editor(x)) jed_normalize_editor(*e);
}

void jed_normalize_editor(JedTextEditor &editor) {
    // Works on the UTF-8 bytes: CR and LF are single bytes that never occur
    // inside a multi-byte character, and one pass keeps a long text linear.
    const juce::String text = editor.wholeText();
    const char *p = text.toRawUTF8();
    const size_t n = text.getNumBytesAsUTF8();
    std::string result;
    result.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '\r') {
            result.push_back(p[i]);
        } else if (i + 1 >= n || p[i + 1] != '\n') {
            result.push_back('\n');
        }
    }
    // A lone CR becomes one LF, so the length alone does not tell whether
    // anything changed: compare the bytes.
    if (result.size() != n || std::memcmp(result.data(), p, n) != 0)
        editor.document.replaceAllContent(kiv::utf8_string(result));
    editor.moveCaret(0);
}

long jed_saveto(t_jed *x, const char *name, short path) {
    JedTextEditor *e = jed_editor(x);
    if (!x || !e || !name || !*name) return -1;
    if (std::strchr(name, '/') || std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
        object_error(nullptr, "%s: error %d creating file", name, -1);
        return -1;
    }
    const juce::String text = e->wholeText();
    const size_t n = text.getNumBytesAsUTF8();
    sysmem_handle *h = sysmem_newhandle(n + 1);
    if (!h) {
        object_error(nullptr, "%s: error allocating memory to write file", name);
        return -1;
    }
    std::memcpy(h->data, text.toRawUTF8(), n + 1);
    h->length = int64_t(n);
    bool saved = false;
    if (method m = x->owner && object_is_valid(x->owner) ? object_getmethod(x->owner, S("edsave")) : nullptr) {
        saved = method_as<long (*)(void *, sysmem_handle *, long, const char *, short)>(m)(
                    x->owner, h, long(n), name, path) != 0;
    }
    bool failed = false;
    if (!saved) {
        const char *step = "creating";
        const short err = write_text_replacing(name, path, h, &step);
        if (err) {
            failed = true;
            if (std::strcmp(step, "creating") == 0)
                object_error(nullptr, "%s: error %d creating file", name, -1);
            else
                object_error(nullptr, "%s: error %d writing file", name, int(err));
        }
    }
    sysmem_freehandle(h);
    // A failed save keeps the old name, so the window never claims a file it did not write.
    if (failed) return -1;
    jed_remember_rect(x, gensym(name));
    object_method(x, S("filename"), const_cast<char *>(name), reinterpret_cast<void *>(intptr_t(path)));
    x->dirty = 0;
    object_attr_setchar(x, S("dirty"), 0);
    e->markSaved();
    if (x->owner && object_is_valid(x->owner))
        object_method(x->owner, S("eddidsave"), const_cast<char *>(name), reinterpret_cast<void *>(intptr_t(path)));
    jed_resyntax(x);
    return 0;
}

namespace {

long m_settext(t_jed *x, const char *text, symbol *encoding) { return jed_settext(x, text, encoding); }
long m_inserttext(t_jed *x, const char *text, symbol *encoding) { return jed_inserttext(x, text, encoding); }
long m_gettext(t_jed *x, char **out) { return jed_gettext(x, out); }
void m_normalize(t_jed *x) { jed_normalize(x); }
long m_saveto(t_jed *x, const char *name, short path) { return jed_saveto(x, name, path); }

}  // namespace

void jedfiles_addmethods(class_record *c) {
    auto cant = [c](auto fn, const char *name) {
        class_addmethod(c, as_method(fn), name, atomtype_cant, 0);
    };
    cant(&m_settext, "settext");
    cant(&m_inserttext, "inserttext");
    cant(&m_gettext, "gettext");
    cant(&m_normalize, "normalize");
    cant(&m_saveto, "saveto");
}

// ---- opening ----------------------------------------------------------------------------------------

namespace {

// True when the file's first 4096 bytes hold a NUL byte or many control
// characters other than white space (texts in other encodings than UTF-8
// stay text: they are converted when read).
bool holds_binary_data(const char *name, short path) {
    sysfile *f = nullptr;
    if (path_opensysfile(name, path, &f, 1) != 0 || !f) return false;
    unsigned char buf[4096];
    int64_t got = sizeof buf;
    const bool read = sysfile_read(f, &got, buf) == 0;
    sysfile_close(f);
    if (!read || got <= 0) return false;
    int64_t control = 0;
    for (int64_t i = 0; i < got; ++i) {
        const unsigned char c = buf[i];
        if (c == 0) return true;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) ++control;
    }
    return control * 20 > got;
}

}  // namespace

long jed_openfile(const char *name, short path, t_jed **made) {
    if (made) *made = nullptr;
    if (!name) return -1;
    uint32_t type = 0;
    path_getfiletype(name, path, &type);
    const bool binary = type == type_code("kivb");
    sysmem_handle *h = nullptr;
    long size = 0;
    if (!binary) {
        // A file of binary data is no text to edit: say so rather than fail
        // to read it.
        if (holds_binary_data(name, path)) {
            object_error(nullptr, "%s: can't open: not a text file (it holds binary data)", name);
            return -1;
        }
        // (readtohandle posts why it failed.)
        if (readtohandle(name, path, &h, &size) != 0 || !h) return -1;
    } else {
        binbuf *b = binbuf_new();
        if (!b || binbuf_read(b, name, path, 1) != 0) {
            object_error(nullptr, "%s: read failed error %d", name, int(errno ? errno : -1));
            if (b) object_free(b);
            return -1;
        }
        h = sysmem_newhandle(0);
        if (!h || binbuf_totext(b, h, &size) != 0) {
            object_error(nullptr, "Out of memory");
            if (h) sysmem_freehandle(h);
            object_free(b);
            return -1;
        }
        object_free(b);
    }
    // The text is decoded first and the window built holding it: the editor
    // then lays it out once instead of again for a text set after it was built.
    const char *data = h->data ? h->data : "";
    const long length = std::max<long>(0, size);
    const bool valid = charset_isvalidutf8(data, length, nullptr) != 0;
    juce::String decoded;
    const long result = jed_decodetext(nullptr, data, length, valid ? S("utf-8") : S("macroman"), &decoded);
    sysmem_freehandle(h);
    t_jed *x = jed_new_for(nullptr, 1, name, result == 0 ? &decoded : nullptr);
    if (!x) return -1;
    // A binary patcher keeps its name only under a plain text suffix: saving
    // writes text, which must never replace the binary file under its own name.
    uint32_t suffixtype = 0;
    const bool suffixed = fileformat_typeofsuffix(name, &suffixtype) != 0;
    if (binary && suffixed && (!fileformat_suffixistext(name) || suffixtype == type_code("kivb"))) {
        object_attr_setsym(x, S("title"), jwind_nextuntitled());
    } else {
        object_method(x, S("filename"), const_cast<char *>(name), reinterpret_cast<void *>(intptr_t(path)));
    }
    jed_resyntax(x);
    // Listeners of the dirty state hear that the new text is unchanged.
    if (result == 0) object_attr_setchar(x, S("dirty"), 0);
    if (made) *made = x;
    object_method(x, S("openwindow"));
    return result;
}

void *jed_opentext(const char *text, long size) {
    t_jed *x = jed_new(nullptr, 0);
    if (!x) return nullptr;
    jed_settext_sized(x, text ? text : "", text ? std::max<long>(0, size) : 0, S("utf-8"));
    return x;
}

void jed_opendialog() {
    static const uint32_t types[] = {type_code("JSON"), type_code("kivb"), type_code("TEXT"), type_code("ZomX"),
                                     type_code("kPrj"), type_code("kZip"), type_code("kLsn"), type_code("kPak")};
    char name[PATH_NAME_MAX] = {};
    short path = 0;
    uint32_t type = 0;
    dialog_setkey(type_code("otxt"));
    if (open_dialog(name, &path, &type, types, short(sizeof types / sizeof types[0])) != 0) return;
    jed_openfile(name, path, nullptr);
}

}  // namespace kiv::editor
