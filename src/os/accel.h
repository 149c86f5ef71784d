// Keyboard accelerator tables: entries that turn a key (a virtual-key code of
// the fixed US layout, with Shift, Ctrl and Alt) into a command id, and the
// one table the application currently uses. The layer above builds tables from
// its menus and turns the UI library's key presses into virtual keys.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::os {

enum : uint8_t {
    ACCEL_VIRTKEY = 0x01,
    ACCEL_SHIFT = 0x04,
    ACCEL_CONTROL = 0x08,
    ACCEL_ALT = 0x10
};

// Virtual keys used by the tables.
enum : uint16_t {
    VK_DELETE_KEY = 0x2E,
    VK_F1_KEY = 0x70,  // F1; Fn is 0x6F + n
};

struct AccelEntry {
    uint8_t flags = ACCEL_VIRTKEY;  // ACCEL_*
    uint16_t key = 0;               // virtual key
    uint16_t cmd = 0;               // command id
};

struct AccelTable {
    std::vector<AccelEntry> entries;
};

// The virtual key that the US keyboard layout gives for a character, with the
// layout's shift state in shiftstate (bit 0 Shift, bit 1 Ctrl, bit 2 Alt).
// False for a character the layout has no key for.
bool accel_vkey_for_char(uint32_t ch, uint16_t *vkey, uint8_t *shiftstate);

AccelTable *accel_table_create(const AccelEntry *entries, long count);
void accel_table_destroy(AccelTable *table);
// The command id of the first entry for the key and modifiers
// (ACCEL_SHIFT|ACCEL_CONTROL|ACCEL_ALT), 0 when none.
uint16_t accel_translate(const AccelTable *table, uint16_t vkey, uint8_t modifiers);

// The table used by the application's key listeners (null: none). Installing
// a table does not destroy the one it replaces.
void accelerators_install(AccelTable *table);
AccelTable *accelerators_current();

}  // namespace kiv::os
