// The lookups of a document's style font table and FontKeyTable, which the
// text reader makes for every font selection: a scan while the tables are
// short, an index beside them (DocIndexes, made on first need) once they
// are long. The tables keep their order; the index only answers faster.
#include <cstring>

#include "container/container.h"
#include "host/host_io.h"

namespace ich6 {

namespace {

constexpr uint32_t kRowWords = 5;  // style key, four class fonts

// The index block, made when first needed; null if the host refuses it.
DocIndexes* Indexes(FontTables& fonts) {
    if (fonts.indexes != nullptr) return fonts.indexes;
    Ich6Handle h = SYSNativeAlloc(sizeof(DocIndexes));
    if (h == 0) return nullptr;
    auto* x = static_cast<DocIndexes*>(SYSNativeLock(h));
    if (x == nullptr) {
        SYSNativeFree(h);
        return nullptr;
    }
    std::memset(x, 0, sizeof(DocIndexes));
    fonts.indexesHandle = h;
    fonts.indexes = x;
    return x;
}

}  // namespace

uint32_t FindStyleRow(FontTables& fonts, uint32_t rows, uint32_t key) {
    if (fonts.styles.rows == nullptr) return kKeyAbsent;
    DocIndexes* x = rows >= kKeyIndexFrom ? Indexes(fonts) : nullptr;
    return FindKey(x != nullptr ? &x->styleRows : nullptr, fonts.styles.rows, kRowWords, rows, key);
}

bool HoldsFontKey(FontTables& fonts, uint32_t count, uint32_t key) {
    if (fonts.keys.entries == nullptr) return false;
    DocIndexes* x = count >= kKeyIndexFrom ? Indexes(fonts) : nullptr;
    return FindKey(x != nullptr ? &x->fontKeys : nullptr, fonts.keys.entries, 1, count, key) != kKeyAbsent;
}

void StyleRowsRewritten(FontTables& fonts, uint32_t row) {
    if (fonts.indexes != nullptr && row < fonts.indexes->styleRows.indexed) {
        ResetKeyIndex(fonts.indexes->styleRows);
    }
}

void FontKeysRewritten(FontTables& fonts) {
    if (fonts.indexes != nullptr) ResetKeyIndex(fonts.indexes->fontKeys);
}

void ReleaseDocIndexes(FontTables& fonts) {
    if (fonts.indexes != nullptr) {
        ReleaseKeyIndex(fonts.indexes->styleRows);
        ReleaseKeyIndex(fonts.indexes->fontKeys);
    }
    ReleaseBlock(fonts.indexesHandle, fonts.indexes);
}

}  // namespace ich6
