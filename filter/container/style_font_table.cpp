// The style font table: one row per style, the style key and the font key
// for each of the four character classes.
#include "container/container.h"

namespace ich6 {

namespace {
constexpr uint32_t kRowWords = 5;
constexpr uint32_t kGrowRows = 10;

// The file marks "use the document default" with reserved numbers; the
// default is row 0 of the table.
bool Reserved(uint32_t value, uint16_t special) {
    uint16_t low = static_cast<uint16_t>(value);
    return low == 0xFFFE || low == 0 || low == special;
}
}  // namespace

void AppendStyleFontRow(DocState& doc, uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t key,
                        StreamData& sd) {
    uint32_t& count = sd.save.styleFontCount;
    if (doc.styleFontHandle == 0) {
        Ich6Handle h = SYSNativeAlloc(kGrowRows * kRowWords * 4u);
        if (h == 0) return;
        doc.styleFontHandle = h;
        doc.styleFontRows = static_cast<uint32_t*>(SYSNativeLock(h));
        doc.styleFontCapacity = doc.styleFontRows != nullptr ? kGrowRows : 0;
    } else if (count >= doc.styleFontCapacity) {
        uint32_t capacity = doc.styleFontCapacity + kGrowRows;
        if (capacity > 0xFFFFFFFFu / (kRowWords * 4u)) return;
        SYSNativeUnlock(doc.styleFontHandle);
        Ich6Handle h = SYSNativeReAlloc(doc.styleFontHandle, capacity * kRowWords * 4u);
        if (h != 0) doc.styleFontHandle = h;
        doc.styleFontRows = static_cast<uint32_t*>(SYSNativeLock(doc.styleFontHandle));
        if (h != 0 && doc.styleFontRows != nullptr) doc.styleFontCapacity = capacity;
    }
    // A count restored from elsewhere may lie beyond what the table holds;
    // such a row is dropped rather than written past the block.
    if (doc.styleFontRows == nullptr || count >= doc.styleFontCapacity) return;

    StyleRowsRewritten(doc, count);
    uint32_t* row = doc.styleFontRows + count * kRowWords;
    // In row 0 itself there is no default to fall back on yet; its values
    // are stored as given.
    const uint32_t* base = count > 0 ? doc.styleFontRows : nullptr;
    auto pick = [base](uint32_t v, uint16_t special, int column) {
        return base != nullptr && Reserved(v, special) ? base[column] : v;
    };
    uint32_t v1 = pick(f1, 0x0101, 1);
    uint32_t v2 = pick(f2, 0x0101, 2);
    uint32_t v3 = pick(f3, 0x0F07, 3);
    uint32_t v4 = pick(f4, 0x1F17, 4);
    row[0] = key;
    row[1] = v1;
    row[2] = v2;
    row[3] = v3;
    row[4] = v4;
    ++count;
}

}  // namespace ich6
