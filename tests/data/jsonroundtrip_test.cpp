// Large documents: reading a patcher-shaped JSON text of about 5 MB and
// writing it back gives the same bytes, and reading that again gives the same
// dictionary; the table sizes large texts give their dictionaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/json.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"
#include "kiv/string.h"
#include "support/support.h"

namespace {

// The comparisons further down test keys and class names with ==, which relies on gensym giving
// the same pointer for the same name.
symbol *K(const char *name) { return gensym(name); }

// A small deterministic generator, so that the document is the same on every run.
struct Lcg {
    // The start value is fixed and make_patcher creates its own generator, so the document depends
    // only on the size asked for and on the order of the draws. Adding, removing or moving a draw
    // changes the values that follow it.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 31 bits of the state, a value from 0 to 2147483647. The low bits of a
        // generator modulo 2^64 repeat after short periods, so they are dropped.
        return uint32_t(state >> 33);
    }
    // Gives 0 to n - 1; n must not be 0, as it is the divisor.
    uint32_t below(uint32_t n) { return next() % n; }
};

atom long_atom(int64_t v) {
    atom a{};
    atom_setlong(&a, v);
    return a;
}
atom float_atom(double v) {
    atom a{};
    atom_setfloat(&a, v);
    return a;
}
// The atom carries a newly made string object. The builders pass such atoms on to a dictionary and
// do not free them themselves.
atom text_atom(const char *text) {
    atom a{};
    atom_setobj(&a, string_new(text));
    return a;
}

// Texts with what the writer escapes and the reader maps to special atoms.
const char *const kTexts[] = {
    "cycle~ 440",
    "route \"quoted\" back\\slash",
    "tab\there, line\nfeed, return\r",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
    "",
    ";",
    ",",
    "$1",
    "$2-name",
    "p $1 $2",
    "{not: [an, object]}",
};

// Builds one box and hands it to the caller, who must put it in a dictionary or free it. The
// number of draws varies from box to box, since the outlet types, the text and the optional value
// depend on earlier draws.
dictionary *make_box(Lcg &rng, size_t i) {
    dictionary *box = dictionary_new();
    char text[96];
    std::snprintf(text, sizeof text, "obj-%zu", i + 1);
    dictionary_appendstring(box, K("id"), text);
    dictionary_appendstring(box, K("kivclass"), i % 3 ? "newobj" : "message");
    dictionary_appendlong(box, K("numinlets"), int64_t(rng.below(4)));
    dictionary_appendlong(box, K("numoutlets"), int64_t(rng.below(3)));
    const char *const type_names[3] = {"signal", "", "bang"};
    atom types[3];
    // From 1 to 3, so the list has at least one element and stays within types. Elements past this
    // count are left unset and are not passed on.
    const long outlets = long(1 + rng.below(3));
    for (long k = 0; k < outlets; k++) types[k] = text_atom(type_names[k]);
    dictionary_appendatoms(box, K("outlettype"), outlets, types);
    // Steps of 1/2, 1/4 and an offset of 1/8 are exact in binary and need at most three decimals,
    // so the text holds them without rounding: a draw of 3 gives 15.0 + 1.5 = 16.5. The elements
    // of a braced list are evaluated left to right, which keeps the order of the draws fixed.
    atom rect[4] = {float_atom(15.0 + double(rng.below(2000)) * 0.5), float_atom(20.0 + double(rng.below(900)) * 0.25),
                    float_atom(double(rng.below(300)) + 0.125), float_atom(22.0)};
    dictionary_appendatoms(box, K("patching_rect"), 4, rect);
    dictionary_appendstring(box, K("text"), kTexts[rng.below(sizeof kTexts / sizeof kTexts[0])]);
    // Draws 0 to 2 add one more kind of value; 3 and 4 fall to the default and leave the box
    // plain.
    switch (rng.below(5)) {
    case 0: {  // a nested dictionary of attributes
        dictionary *saved = dictionary_new();
        // Eighths are exact in binary. A draw of 0 gives -0.0, whose sign the comparison of the
        // texts sees but == on doubles does not.
        dictionary_appendfloat(saved, K("gain"), -double(rng.below(1000)) / 8.0);
        // The largest draw, 2147483647, gives about -8.59e18, which still fits in 64 signed bits.
        // The product is far beyond the 53 bits a double can hold, so a reader going through
        // double would be noticed.
        dictionary_appendlong(saved, K("big"), int64_t(rng.next()) * -4000000007LL);
        const atom nothing{};
        dictionary_appendatom(saved, K("nothing"), &nothing);
        dictionary_appenddictionary(saved, K("empty"), dictionary_new());
        dictionary_appenddictionary(box, K("saved_attribute_attributes"), saved);
        break;
    }
    case 1: {  // a list of numbers of both kinds
        atom values[8];
        // Odd places hold integers from -50000 to 49999, even ones floats in sixteenths. A float
        // such as 2.0 must keep its decimal point in the text, or it would come back as an integer
        // and change kind.
        for (int k = 0; k < 8; k++)
            values[k] = k % 2 ? long_atom(int64_t(rng.below(100000)) - 50000) : float_atom(double(rng.below(64)) / 16.0);
        dictionary_appendatoms(box, K("list"), 8, values);
        break;
    }
    case 2: {  // arrays holding arrays and dictionaries, and an empty array
        atom inner[2] = {long_atom(1), long_atom(2)};
        atom outer[3];
        atom_setobj(&outer[0], atomarray_new(2, inner));
        dictionary *d = dictionary_new();
        dictionary_appendstring(d, K("name"), "inside");
        atom_setobj(&outer[1], d);
        atom_setobj(&outer[2], atomarray_new(0, nullptr));
        atomarray *arr = atomarray_new(3, outer);
        // Without this flag an atomarray holds its elements without owning them, and the inner
        // arrays and the dictionary would stay allocated after the document is freed.
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        dictionary_appendatomarray(box, K("nested"), arr);
        break;
    }
    default:
        break;
    }
    return box;
}

// A patcher of boxes and patch cords with about bytes of JSON text.
dictionary *make_patcher(size_t bytes) {
    Lcg rng;
    dictionary *patcher = dictionary_new();
    dictionary_appendlong(patcher, K("fileversion"), 1);
    dictionary *version = dictionary_new();
    dictionary_appendlong(version, K("major"), 8);
    dictionary_appendlong(version, K("minor"), 6);
    dictionary_appendstring(version, K("architecture"), "x64");
    dictionary_appenddictionary(patcher, K("appversion"), version);
    atom rect[4] = {float_atom(100.0), float_atom(87.5), float_atom(1200.0), float_atom(800.0)};
    dictionary_appendatoms(patcher, K("rect"), 4, rect);
    dictionary_appendstring(patcher, K("default_fontname"), "Arial");
    dictionary_appendfloat(patcher, K("default_fontsize"), 12.0);

    // Takes about 560 bytes of text for a box with its cord: 5242880 / 560 + 1 gives 9363 of each.
    // The added 1 keeps the count above zero, which below(count) needs. If boxes grow or shrink,
    // adjust the divisor so that the size checks in the test still hold.
    const size_t count = bytes / 560 + 1;
    std::vector<atom> boxes(count), lines(count);
    // Each pass draws for a box and then for its cord. Splitting this into two loops would give
    // another document.
    for (size_t i = 0; i < count; i++) {
        dictionary *wrap = dictionary_new();
        dictionary_appenddictionary(wrap, K("box"), make_box(rng, i));
        atom_setobj(&boxes[i], wrap);

        dictionary *line = dictionary_new();
        char id[32];
        std::snprintf(id, sizeof id, "obj-%zu", i + 1);
        atom source[2] = {text_atom(id), long_atom(int64_t(rng.below(2)))};
        dictionary_appendatoms(line, K("source"), 2, source);
        // Picks one of the ids obj-1 to obj-count, possibly the box the cord starts from. The
        // buffer is reused here, which relies on the source string having kept its own copy of the
        // id.
        std::snprintf(id, sizeof id, "obj-%zu", size_t(rng.below(uint32_t(count))) + 1);
        atom destination[2] = {text_atom(id), long_atom(0)};
        dictionary_appendatoms(line, K("destination"), 2, destination);
        dictionary *lwrap = dictionary_new();
        dictionary_appenddictionary(lwrap, K("patchline"), line);
        atom_setobj(&lines[i], lwrap);
    }
    dictionary_appendatoms(patcher, K("boxes"), long(count), boxes.data());
    dictionary_appendatoms(patcher, K("lines"), long(count), lines.data());
    dictionary *top = dictionary_new();
    dictionary_appenddictionary(top, K("patcher"), patcher);
    return top;
}

std::string write_text(dictionary *d) {
    jsonwriter *w = jsonwriter_new();
    EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
    sysmem_handle *h = nullptr;
    EXPECT_EQ(jsonwriter_getoutput(w, &h), 0);
    // The length covers the terminator, so one byte is taken off. The text is copied before the
    // writer is freed, because an output that was not detached belongs to the writer.
    std::string text(h->data, size_t(h->length - 1));
    object_free(w);
    return text;
}

// Returns a dictionary the caller must free, or null after a failed parse, which is also recorded
// as a test failure. The final check looks at the tag alone, so the text must have an object, not
// an array, at its top level.
dictionary *read_text(const std::string &text) {
    jsonreader *r = jsonreader_new();
    atom a{};
    long result = jsonreader_parse(r, text.data(), long(text.size()), &a);
    if (result != 0) {
        // The message is fetched while the reader still exists, as it comes from the reader's
        // state after the failed parse.
        char message[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(r, text.data(), message);
        ADD_FAILURE() << message;
    }
    object_free(r);
    return result == 0 && a.tag == atomtype_obj ? static_cast<dictionary *>(a.value.o) : nullptr;
}

// Deep equality of two values as the reader builds them; where is the path,
// for the failure message.
bool same_atom(const atom &a, const atom &b, const std::string &where);

// The pointers belong to the dictionary and are good only while it lives unchanged. The lambda
// captures nothing, so that it can be passed as a plain function pointer; the vector reaches it
// through arg.
std::vector<dictionary_entry *> entries_of(dictionary *d) {
    std::vector<dictionary_entry *> out;
    dictionary_funall(
        d, [](dictionary_entry *e, void *arg) { static_cast<std::vector<dictionary_entry *> *>(arg)->push_back(e); },
        &out);
    return out;
}

// Compares entries by position, so the same keys in another order count as different. The first
// difference ends the walk and the callers above just pass false on, which leaves one failure
// message per comparison.
bool same_dictionary(dictionary *a, dictionary *b, const std::string &where) {
    std::vector<dictionary_entry *> ea = entries_of(a), eb = entries_of(b);
    // Equal sizes are needed before the loop, which indexes both lists with i.
    if (ea.size() != eb.size()) {
        ADD_FAILURE() << where << ": " << ea.size() << " keys against " << eb.size();
        return false;
    }
    for (size_t i = 0; i < ea.size(); i++) {
        std::string at = where + "/" + (ea[i]->key ? ea[i]->key->name : "?");
        if (ea[i]->key != eb[i]->key) {
            ADD_FAILURE() << at << ": key " << i << " differs";
            return false;
        }
        if (!same_atom(ea[i]->value, eb[i]->value, at)) return false;
    }
    return true;
}

// Within the switch, a return means the answer is settled, while a break leads to the "values
// differ" failure at the end. Nested values extend the path, as in "/patcher/boxes[3]/box/text".
bool same_atom(const atom &a, const atom &b, const std::string &where) {
    // With equal tags, the switch on a.tag reads the matching member of the value in both atoms.
    if (a.tag != b.tag) {
        ADD_FAILURE() << where << ": kinds " << a.tag << " and " << b.tag;
        return false;
    }
    switch (a.tag) {
    case atomtype_long:
    case atomtype_dollar:
        if (a.value.l == b.value.l) return true;
        break;
    case atomtype_float:
        if (a.value.f == b.value.f) return true;
        break;
    case atomtype_sym:
    case atomtype_dollsym:
        if (a.value.s == b.value.s) return true;
        break;
    case atomtype_obj: {
        symbol *ca = object_classname(a.value.o), *cb = object_classname(b.value.o);
        // The casts below are chosen by the class of a alone, so both classes must be the same
        // first.
        if (ca != cb) break;
        if (ca == K("dictionary"))
            return same_dictionary(static_cast<dictionary *>(a.value.o), static_cast<dictionary *>(b.value.o), where);
        if (ca == K("string")) {
            // Making one side a std::string compares the characters; two bare pointers would
            // compare addresses.
            if (std::string(string_getptr(static_cast<string *>(a.value.o))) ==
                string_getptr(static_cast<string *>(b.value.o)))
                return true;
            break;
        }
        if (ca == K("atomarray")) {
            long na = 0, nb = 0;
            atom *va = nullptr, *vb = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(a.value.o), &na, &va);
            atomarray_getatoms(static_cast<atomarray *>(b.value.o), &nb, &vb);
            // The loop runs to na over both arrays, so the lengths must agree first.
            if (na != nb) break;
            for (long i = 0; i < na; i++)
                if (!same_atom(va[i], vb[i], where + "[" + std::to_string(i) + "]")) return false;
            return true;
        }
        break;
    }
    default:
        return true;  // nothing, semicolon, comma: the kind is the value
    }
    ADD_FAILURE() << where << ": values differ";
    return false;
}

// The dictionaries compared at the end are both read from text. The built one is not compared,
// because it holds texts such as "$1" as string objects, while the reader turns them into special
// atoms.
TEST(JsonRoundTripTest, FiveMegabytePatcherReadsAndWritesBackUnchanged) {
    kiv::json_classinit();
    dictionary *built = make_patcher(5u << 20);
    const std::string text = write_text(built);
    object_free(built);
    // Bounds of 4 and 7 MB around the 5 MB asked for show when the estimate of bytes per box no
    // longer fits.
    ASSERT_GT(text.size(), 4u << 20);
    ASSERT_LT(text.size(), 7u << 20);

    dictionary *first = read_text(text);
    ASSERT_NE(first, nullptr);
    const std::string again = write_text(first);
    // Must stop the test on a difference: std::mismatch below gets no end for again and would run
    // past it if it were shorter.
    ASSERT_EQ(again.size(), text.size());
    // Testing the result of == keeps a failure from printing both texts of several megabytes; the
    // offset of the first difference is shown instead.
    EXPECT_TRUE(again == text) << "the text written back differs at byte "
                               << std::mismatch(text.begin(), text.end(), again.begin()).first - text.begin();

    dictionary *second = read_text(again);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(same_dictionary(first, second, ""));
    object_free(first);
    object_free(second);
    // Neither the writes nor the reads may have posted a message, such as a warning about a float
    // out of range.
    EXPECT_TRUE(kiv::test::drain_posts().empty());
}

// In a text of 250000 bytes or more, a dictionary of many keys gets the slot
// count of a larger table, by its number of keys, wherever it stands: deep
// nesting elsewhere and braces inside strings change nothing.
TEST(JsonRoundTripTest, LargeTextsSizeDictionariesByTheirKeys) {
    kiv::json_classinit();
    // Gives an object of n distinct keys: keys(2, "a") is {"a0" : 1,"a1" : 1}.
    auto keys = [](int n, const char *prefix) {
        std::string t = "{";
        for (int i = 0; i < n; i++) t += std::string(i ? ",\"" : "\"") + prefix + std::to_string(i) + "\" : 1";
        return t + "}";
    };
    // Eleven arrays around small dictionaries: the brackets go deep, but the dictionaries are
    // nested just four levels.
    const std::string deep = "{\"d\" : " + std::string(11, '[') + "{\"x\" : {\"y\" : {}}}" + std::string(11, ']') + "}";
    // Twelve dictionaries, each but the last holding the next, for depth made of dictionaries
    // alone.
    const std::string nested_deep = "{\"n\" : {\"a\" : {\"b\" : {\"c\" : {\"d\" : {\"e\" : {\"f\" : {\"g\" : {\"h\" : "
                                    "{\"i\" : {\"j\" : {}}}}}}}}}}}}";
    // The padding alone is longer than 250000 bytes, so each case is a large text whatever else it
    // holds.
    const std::string pad = "\"pad\" : \"" + std::string(300000, 'p') + "\"";
    // The rows expect 113 slots for 600 keys, also when the dictionary comes after the deep or
    // brace-filled part, and 557 for 12000 keys.
    struct Case {
        const char *name;
        std::string text;
        int32_t first_slots, second_slots;  // of "first" and "second"
    } const cases[] = {
        {"both sized", "{" + pad + ", \"first\" : " + keys(600, "a") + ", \"second\" : " + keys(12000, "b") + "}", 113, 557},
        {"deep inside", "{" + pad + ", \"first\" : " + keys(600, "a") + ", \"x\" : " + nested_deep + ", \"second\" : " +
                            keys(600, "b") + "}",
         113, 113},
        {"deep between", "[{" + pad + ", \"first\" : " + keys(600, "a") + "}, " + nested_deep + ", {\"second\" : " +
                             keys(600, "b") + "}]",
         113, 113},
        {"arrays do not count", "{" + pad + ", \"x\" : " + deep + ", \"first\" : " + keys(600, "a") + ", \"second\" : " +
                                    keys(600, "b") + "}",
         113, 113},
        {"braces in strings count", "{" + pad + ", \"first\" : " + keys(600, "a") + ", \"s\" : \"" +
                                        std::string(11, '{') + std::string(11, '}') + "\", \"second\" : " + keys(600, "b") + "}",
         113, 113},
    };
    // The dictionary under key in the top-level object, or in one of the
    // objects of a top-level array.
    auto slots_of = [](const atom &root, symbol *key) -> int64_t {
        std::vector<dictionary *> places;
        if (object_classname(root.value.o) == K("dictionary")) {
            places.push_back(static_cast<dictionary *>(root.value.o));
        } else {
            long n = 0;
            atom *items = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(root.value.o), &n, &items);
            // Elements of a top-level array are cast unchecked, so a case with an array root must
            // hold nothing but objects.
            for (long i = 0; i < n; i++) places.push_back(static_cast<dictionary *>(items[i].value.o));
        }
        for (dictionary *d : places) {
            void *found = nullptr;
            if (dictionary_getdictionary(d, key, &found) == 0 && found)
                return int32_t(kiv::dictionary_slotcount(static_cast<dictionary *>(found)));
        }
        // No case expects -1, so a missing key shows up as a failed comparison.
        return -1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.text.size(), 250000u);
        jsonreader *r = jsonreader_new();
        atom root{};
        ASSERT_EQ(jsonreader_parse(r, c.text.data(), long(c.text.size()), &root), 0);
        object_free(r);
        // slots_of reads root as an object without looking at its tag, so this has to stop the
        // test first.
        ASSERT_EQ(root.tag, atomtype_obj);
        EXPECT_EQ(slots_of(root, K("first")), c.first_slots);
        EXPECT_EQ(slots_of(root, K("second")), c.second_slots);
        // Frees the whole tree, after the last lookup: the dictionaries that slots_of finds belong
        // to it.
        object_free(root.value.o);
    }
}

}  // namespace
