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
DocIndexes* Indexes(DocState& doc) {
    if (doc.fonts.indexes != nullptr) return doc.fonts.indexes;
    Ich6Handle h = SYSNativeAlloc(sizeof(DocIndexes));
    if (h == 0) return nullptr;
    auto* x = static_cast<DocIndexes*>(SYSNativeLock(h));
    if (x == nullptr) {
        SYSNativeFree(h);
        return nullptr;
    }
    std::memset(x, 0, sizeof(DocIndexes));
    doc.fonts.indexesHandle = h;
    doc.fonts.indexes = x;
    return x;
}

}  // namespace

uint32_t FindStyleRow(DocState& doc, uint32_t rows, uint32_t key) {
    if (doc.fonts.styles.rows == nullptr) return kKeyAbsent;
    DocIndexes* x = rows >= kKeyIndexFrom ? Indexes(doc) : nullptr;
    return FindKey(x != nullptr ? &x->styleRows : nullptr, doc.fonts.styles.rows, kRowWords, rows, key);
}

bool HoldsFontKey(DocState& doc, uint32_t count, uint32_t key) {
    if (doc.fonts.keys.entries == nullptr) return false;
    DocIndexes* x = count >= kKeyIndexFrom ? Indexes(doc) : nullptr;
    return FindKey(x != nullptr ? &x->fontKeys : nullptr, doc.fonts.keys.entries, 1, count, key) != kKeyAbsent;
}

void StyleRowsRewritten(DocState& doc, uint32_t row) {
    if (doc.fonts.indexes != nullptr && row < doc.fonts.indexes->styleRows.indexed) {
        ResetKeyIndex(doc.fonts.indexes->styleRows);
    }
}

void FontKeysRewritten(DocState& doc) {
    if (doc.fonts.indexes != nullptr) ResetKeyIndex(doc.fonts.indexes->fontKeys);
}

void ReleaseDocIndexes(DocState& doc) {
    if (doc.fonts.indexes != nullptr) {
        ReleaseKeyIndex(doc.fonts.indexes->styleRows);
        ReleaseKeyIndex(doc.fonts.indexes->fontKeys);
    }
    ReleaseBlock(doc.fonts.indexesHandle, doc.fonts.indexes);
}

}  // namespace ich6
