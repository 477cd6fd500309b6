// Document layout records: the settings stream (page layout, default
// styles, fonts, tab stops), the style stream, headers and footers.
#ifndef ICH6_FILTER_LAYOUT_H
#define ICH6_FILTER_LAYOUT_H

#include "../ich6.h"
#include "format/lengths.h"

namespace ich6 {

// The walk shared by the settings stream and the style stream of one
// document: a 4-byte stream header, then records of a 16-bit tag and a
// 32-bit length that counts the 6-byte record header. For each record the
// reader says how many leading body bytes it needs (kStepOverRecord: none,
// and no handle call); those are read into the work buffer and handed to
// handle (got may be short when the file ends), the rest of the body is
// stepped over. The walk never goes past the directory entry's length and
// ends at a record length below 6 (output routine 20 (9)); a record longer
// than what remains is reported the same way and cut at the stream's end.
constexpr uint32_t kStepOverRecord = 0xFFFFFFFFu;
struct LayoutRecordReader {
    uint32_t (*want)(void* ctx, uint16_t tag, uint32_t bodyLen);
    void (*handle)(void* ctx, uint16_t tag, const uint8_t* body, uint32_t got, StreamData& sd);
    void* ctx;
};
void WalkLayoutRecords(const DocState& doc, uint16_t type, const LayoutRecordReader& reader, StreamData& sd);

void ReadDocumentSettings(DocState& doc, uint16_t objectIndex, StreamData& sd);
void ReadStyleStream(DocState& doc, StreamData& sd);

// Opens a style definition (routines 51, 49, 90); the caller makes the
// property calls and closes it with EndStyleDefinition (routine 50).
void BeginStyleDefinition(uint32_t key, uint32_t kind, uint32_t baseKey, StreamData& sd);
void EndStyleDefinition(StreamData& sd);

// Headers and footers of the main document.
enum HeaderFooterKind : uint32_t { kHeader = 0, kFooter = 1 };
void EmitPageLineBlock(uint32_t placement, StreamData& sd);  // 0 header, 1 footer
void EmitHeaderFooterItems(uint32_t selector, uint32_t kind, StreamData& sd);
void OpenHeaderFooterBlock(uint32_t selector, uint32_t kind, uint32_t item, StreamData& sd);
void EmitStoredText(uint32_t mode, const uint8_t* text, uint32_t fieldSize, const uint8_t* attrEntry, StreamData& sd);

}  // namespace ich6

#endif  // ICH6_FILTER_LAYOUT_H
