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
    if (doc.indexes != nullptr) return doc.indexes;
    Ich6Handle h = SYSNativeAlloc(sizeof(DocIndexes));
    if (h == 0) return nullptr;
    auto* x = static_cast<DocIndexes*>(SYSNativeLock(h));
    if (x == nullptr) {
        SYSNativeFree(h);
        return nullptr;
    }
    std::memset(x, 0, sizeof(DocIndexes));
    doc.indexesHandle = h;
    doc.indexes = x;
    return x;
}

}  // namespace

uint32_t FindStyleRow(DocState& doc, uint32_t rows, uint32_t key) {
    if (doc.styleFontRows == nullptr) return kKeyAbsent;
    DocIndexes* x = rows >= kKeyIndexFrom ? Indexes(doc) : nullptr;
    return FindKey(x != nullptr ? &x->styleRows : nullptr, doc.styleFontRows, kRowWords, rows, key);
}

bool HoldsFontKey(DocState& doc, uint32_t count, uint32_t key) {
    if (doc.fontKeys == nullptr) return false;
    DocIndexes* x = count >= kKeyIndexFrom ? Indexes(doc) : nullptr;
    return FindKey(x != nullptr ? &x->fontKeys : nullptr, doc.fontKeys, 1, count, key) != kKeyAbsent;
}

void StyleRowsRewritten(DocState& doc, uint32_t row) {
    if (doc.indexes != nullptr && row < doc.indexes->styleRows.indexed) {
        ResetKeyIndex(doc.indexes->styleRows);
    }
}

void FontKeysRewritten(DocState& doc) {
    if (doc.indexes != nullptr) ResetKeyIndex(doc.indexes->fontKeys);
}

void ReleaseDocIndexes(DocState& doc) {
    if (doc.indexes != nullptr) {
        ReleaseKeyIndex(doc.indexes->styleRows);
        ReleaseKeyIndex(doc.indexes->fontKeys);
    }
    ReleaseBlock(doc.indexesHandle, doc.indexes);
}

}  // namespace ich6
