/*
 * Maps characters to US-layout keys and looks up key presses in accelerator tables. A caller
 * builds a table from entries, installs it as the current one, and passes it to the lookup with a
 * key and modifiers to get a command id. The current table is a single global pointer without
 * locking or ownership, so whoever created a table must also destroy it.
 */
#include "os/accel.h"

namespace kiv::os {
namespace {

AccelTable *g_current = nullptr;

struct CharKey {
    char ch;
    uint16_t vkey;
    uint8_t shift;
};

// The US layout's punctuation keys, unshifted and shifted.
constexpr CharKey kPunctuation[] = {
    {';', 0xBA, 0}, {':', 0xBA, 1}, {'=', 0xBB, 0}, {'+', 0xBB, 1}, {',', 0xBC, 0}, {'<', 0xBC, 1},
    {'-', 0xBD, 0}, {'_', 0xBD, 1}, {'.', 0xBE, 0}, {'>', 0xBE, 1}, {'/', 0xBF, 0}, {'?', 0xBF, 1},
    {'`', 0xC0, 0}, {'~', 0xC0, 1}, {'[', 0xDB, 0}, {'{', 0xDB, 1}, {'\\', 0xDC, 0}, {'|', 0xDC, 1},
    {']', 0xDD, 0}, {'}', 0xDD, 1}, {'\'', 0xDE, 0}, {'"', 0xDE, 1}, {' ', 0x20, 0},
    {')', '0', 1}, {'!', '1', 1}, {'@', '2', 1}, {'#', '3', 1}, {'$', '4', 1}, {'%', '5', 1},
    {'^', '6', 1}, {'&', '7', 1}, {'*', '8', 1}, {'(', '9', 1},
};

}  // namespace

bool accel_vkey_for_char(uint32_t ch, uint16_t *vkey, uint8_t *shiftstate) {
    uint16_t key = 0;
    uint8_t shift = 0;
    if (ch >= 'a' && ch <= 'z') {
        key = uint16_t(ch - 'a' + 'A');
    } else if (ch >= 'A' && ch <= 'Z') {
        key = uint16_t(ch);
        shift = 1;
    } else if (ch >= '0' && ch <= '9') {
        key = uint16_t(ch);
    } else {
        // Characters outside this table leave key at 0, which no table entry uses, so 0 means not
        // found. For example, '%' gives key '5' with shift 1.
        for (const CharKey &k : kPunctuation)
            if (uint32_t(static_cast<unsigned char>(k.ch)) == ch) {
                key = k.vkey;
                shift = k.shift;
                break;
            }
        if (!key) return false;
    }
    // Either output may be null, and on failure neither is written.
    if (vkey) *vkey = key;
    if (shiftstate) *shiftstate = shift;
    return true;
}

AccelTable *accel_table_create(const AccelEntry *entries, long count) {
    auto *t = new AccelTable();
    if (entries && count > 0) t->entries.assign(entries, entries + count);
    return t;
}

void accel_table_destroy(AccelTable *table) {
    // Keeps accelerators_current from returning a deleted table.
    if (g_current == table) g_current = nullptr;
    delete table;
}

uint16_t accel_translate(const AccelTable *table, uint16_t vkey, uint8_t modifiers) {
    if (!table) return 0;
    constexpr uint8_t mask = ACCEL_SHIFT | ACCEL_CONTROL | ACCEL_ALT;
    // Modifiers must match exactly: Ctrl+Shift+S does not trigger an entry for Ctrl+S. The mask
    // drops other bits such as ACCEL_VIRTKEY from the comparison.
    for (const AccelEntry &e : table->entries)
        if (e.key == vkey && (e.flags & mask) == (modifiers & mask)) return e.cmd;
    return 0;
}

void accelerators_install(AccelTable *table) { g_current = table; }
AccelTable *accelerators_current() { return g_current; }

}  // namespace kiv::os
