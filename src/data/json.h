// Internal side of the JSON reader and writer: the two records, their class
// initialiser for the start-up, and the calls the writer and the YAML hook
// make into the dictionary class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/types.h"

// One level of the reader's stack: the values gathered for the object, key,
// pair or array being read. Its atoms array is kept from parse to parse of
// the same level and grows by doubling.
struct json_stack_entry {
    int32_t mode;      // one of kiv::json_mode
    int32_t count;     // atoms held
    int32_t capacity;  // atoms the array has room for
    atom *atoms;
};

struct jsonreader {
    object_header header;
    const char *text;      // the text of the last parse (not owned)
    int32_t length;        // bytes to read
    int32_t position;      // the byte being examined, or where the parse stopped
    int32_t state;         // machine state 0..29, or the action code a parse stopped on after a number
    symbol *key;           // the key most recently closed by a colon
    json_stack_entry *stack;  // stack[0] is the root; the top is stack[depth - 1]
    int32_t depth;            // entries in use
    int32_t stack_capacity;
    int32_t nesting;          // objects and arrays open
    int64_t result;           // 0, or the negative code of the last parse
    int64_t line;             // from 1
    int64_t column;           // see the reader for its exact rule
    int32_t final_mode;       // mode of the top entry when the last parse stopped, -1 for none
    char *token;              // the current string or number
    int32_t token_length;
    int32_t token_capacity;
    int32_t escaped;          // the current string held a \u escape
    int32_t too_deep;         // the last parse stopped at the nesting limit
    int32_t no_memory;        // the last parse stopped because memory ran out
    uint32_t escape_code;     // the code point of the \u escape being read
    uint32_t pending_high;    // a high surrogate just written, waiting for its low half
    int32_t pending_end;      // token length just after that surrogate's stand-in
    // Entries whose string values, and the strings of whose array values, are
    // read as symbols rather than string objects (not owned; none by default).
    const struct json_symbol_key *symbol_keys;
    int32_t symbol_key_count;
    void *key_cache;  // the symbols of key texts, kept from parse to parse when asked for (owned)
};

// An entry under key in a dictionary that is itself the value of the key
// within (as "id" in the dictionary under "box").
struct json_symbol_key {
    symbol *within;
    symbol *key;
};

struct jsonwriter {
    object_header header;
    int32_t depth;           // indentation level
    sysmem_handle *output;   // the zero-terminated text; its length is the room for text
    int64_t text_length;     // bytes written (offset of the terminating zero)
    int32_t first_done;      // the first entry of the dictionary being written is out
    int8_t detached;         // freeing the writer leaves the output to the caller
    int8_t failed;           // the output could not grow; later text is dropped
    int8_t too_deep;         // a container nested deeper than a reader accepts was written as null
                             // (1; 2 once that was posted, when the text was handed out)
};

namespace kiv {

// Modes of the reader's stack entries (names in json_mode_name).
enum json_mode : int32_t {
    json_mode_unknown = 0,
    json_mode_done = 1,
    json_mode_dictionary = 2,
    json_mode_key = 3,
    json_mode_dictvalue = 5,
    json_mode_array = 9,
};
const char *json_mode_name(int32_t mode);

// Registers "jsonreader" and "jsonwriter" in "nobox". Idempotent; belongs to
// the runtime's first start-up stage, and the constructors call it too.
void json_classinit();

// The writer's float text: "%0.15f" (fixed point, 15 decimals, never an
// exponent) with the trailing zeros after the first decimal cut, for a finite
// value; answers its length (at most JSON_FLOAT_TEXT_MAX bytes, no terminator).
constexpr size_t JSON_FLOAT_TEXT_MAX = 400;
size_t json_format_float(double v, char *out);
// Its two ways: integer arithmetic for the values it covers (integers below
// 2^64, and values below about 18446 in magnitude, exactly or rounded to 15
// decimals; 0 for any other), and the general formatter for every finite value.
size_t json_format_float_exact(double v, char *out);
size_t json_format_float_general(double v, char *out);

// For tests: with false, this thread's parses take every byte through the
// reader's state machine, so that its shortcuts can be checked against it.
void jsonreader_use_shortcuts(bool on);

// Keeps the symbols of the key texts read from one parse to the next, for a
// reader that reads many documents of one kind (most keys are then found
// without the symbol table, and a parse starts with no cache to clear). The
// cache goes with the reader, or when this is turned off.
void jsonreader_keep_keys(jsonreader *x, bool on);

// Reads the string values of these entries, and the strings directly inside
// their array values, as symbols from the next parse on: a loader that interns
// them anyway then keeps no string object for them while it holds the
// document. The table is not copied (it must outlive the reader's parses); a
// count of 0 turns this off.
void jsonreader_set_symbol_keys(jsonreader *x, const json_symbol_key *keys, int32_t count);

// Called as each object element of a watched array is complete: the arrays
// that are the values of the keys `keys` in the dictionary that is the value
// of `outer` in the document's top dictionary (as "boxes" and "lines" of
// "patcher"). index is the number of elements its array holds so far;
// text[from] is the element's opening brace and text[to] its closing one.
// standalone is true when a parse of those bytes alone makes the same value
// (the document's size gave none of its dictionaries a size hint of its own).
// Answering true, the hook takes the element (it then owns it, and the array
// does not get it); false leaves it to the array. The parse goes on either way.
using json_element_hook = bool (*)(void *owner, symbol *key, int32_t index, atom *element, int64_t from, int64_t to,
                                   bool standalone);
// Watches those arrays in the next parses of x on this thread (fn null: none).
// The keys must outlive those parses (not copied).
void jsonreader_set_element_hook(jsonreader *x, symbol *outer, symbol *const *keys, int32_t count,
                                 json_element_hook fn, void *owner);

// The reader's error text for the last parse, bounded to size bytes.
void jsonreader_errorstring_sized(jsonreader *x, const char *text, char *buffer, size_t size);

}  // namespace kiv
