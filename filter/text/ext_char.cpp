// LookupExtChar: converts a character of the word processor's extension
// area to Unicode through the five tables held in Ich6Init.
#include "text.h"

namespace ich6 {

namespace {

constexpr uint16_t kIdeographicSpace = 0x3000;  // stands for any code without a mapping

struct ExtTable {
    uint16_t offset;  // in Ich6Init
    uint16_t entries;
};

// Table number -> where its entries lie (see ich6_init.cpp for the layout).
constexpr ExtTable kTables[5] = {{114, 33}, {246, 74}, {542, 77}, {850, 79}, {1166, 18}};

}  // namespace

uint16_t LookupExtChar(uint32_t table, uint16_t key) {
    const uint32_t number = table & 0xFF;
    if (number > 4) return kIdeographicSpace;
    const ExtTable& t = kTables[number];
    // First match wins; the code's first byte is not checked against the
    // table, so a code of another table is simply not found.
    for (uint32_t i = 0; i < t.entries; ++i) {
        const uint8_t* entry = Ich6Init + t.offset + i * 4;
        if (LeU16(entry) == key) return LeU16(entry + 2);
    }
    return kIdeographicSpace;
}

}  // namespace ich6
