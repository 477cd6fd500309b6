/*
 * Puts an instance's document buffers, saved positions and flags straight into the state a test
 * wants, then runs InterpretText on the test's bytes. The main and the secondary run setters write
 * the same saved indexes, run offset and applied flag, so whichever ran last decides where reading
 * starts. The constructor already installs one main run, and a test calls a setter only to replace
 * it. The builders at the end produce the expected trace text.
 */
#include "support/text_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "container/container.h"
#include "hostkit/memory/host_memory.h"
#include "text/text.h"

namespace ich6::test {

namespace {

// Lowest byte first whatever the host's byte order: 100000 (0x000186A0) is stored as A0 86 01 00.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies to the start of the buffer. Success is judged by the buffer's pointer and size after the
// grow call, so a refused allocation throws before the copy.
void FillBuffer(HostBuffer& buffer, const std::vector<uint8_t>& bytes) {
    GrowHostBuffer(buffer, static_cast<uint32_t>(bytes.size()));
    if (buffer.ptr == nullptr || buffer.size < bytes.size()) throw std::runtime_error("buffer not grown");
    std::memcpy(buffer.ptr, bytes.data(), bytes.size());
}

// `digits` is a minimum width, padded with zeros: Hex(0x61, 4) gives 0x0061. Eight digits, the
// prefix and the terminator take 11 of the 16 bytes.
std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

TextFixture::TextFixture(std::vector<uint8_t> file) : instance_(std::move(file)) {
    StreamData& s = sd();
    s.charSetId = ICH6_CS_SHIFT_JIS;
    s.save.TextConsumed = 4;
    s.save.BlockTop = kNoBlockLevel;
    s.save.ParagraphStyle = 0;
    s.save.CharacterStyle = 0xFFFF;
    s.save.FontClass = -1;
    SetMainRuns({{100000, 0}});
    // Has to follow SetMainRuns, which clears this flag.
    s.save.AttributeApplied = 1;
}

// Run i has its length and its value at the same offset, 4 + 4 * i, of two separate blocks. The
// default 256 bytes hold (256 - 4) / 4 = 63 runs; more throw before either document buffer is
// touched.
void TextFixture::SetMainRuns(const std::vector<MainRun>& runs, uint32_t blockBytes) {
    std::vector<uint8_t> lengths(blockBytes, 0);
    std::vector<uint8_t> values(blockBytes, 0);
    if (4 + runs.size() * 4 > blockBytes) throw std::invalid_argument("runs do not fit the block");
    for (size_t i = 0; i < runs.size(); ++i) {
        PutLe32(lengths.data() + 4 + i * 4, runs[i].length);
        PutLe32(values.data() + 4 + i * 4, runs[i].value);
    }
    DocState& d = doc();
    FillBuffer(d.runLengthBuffer, lengths);
    FillBuffer(d.attrValueBuffer, values);
    SaveData& s = save();
    s.RunLengthIndex = 4;
    s.AttrValueIndex = 4;
    // The fill counts the whole block, zero padding included, not just the runs. The field has 16
    // bits, so blockBytes must stay below 65536.
    s.RunLengthFill = static_cast<uint16_t>(blockBytes);
    s.AttrValueFill = static_cast<uint16_t>(blockBytes);
    s.RunOffset = 0;
    s.AttributeApplied = 0;
}

// Here value and length share one record: four bytes of value, then two of length, both low byte
// first.
void TextFixture::SetSecondaryRuns(const std::vector<SecondaryRun>& runs) {
    std::vector<uint8_t> table(runs.size() * 6);
    for (size_t i = 0; i < runs.size(); ++i) {
        PutLe32(table.data() + i * 6, runs[i].value);
        table[i * 6 + 4] = static_cast<uint8_t>(runs[i].length);
        table[i * 6 + 5] = static_cast<uint8_t>(runs[i].length >> 8);
    }
    StreamData& s = sd();
    // With no runs the buffer stays as it was, and the zero length alone marks the table empty.
    if (!table.empty()) FillBuffer(s.secondaryRuns.buffer, table);
    s.secondaryRuns.length = static_cast<uint32_t>(table.size());
    s.save.StreamFlags |= kSecondaryText;
    // Both indexes point into the first record: its length is at offset 4, its value at 0.
    s.save.RunLengthIndex = 4;
    s.save.AttrValueIndex = 0;
    s.save.RunOffset = 0;
    s.save.AttributeApplied = 0;
}

void TextFixture::AddStyleRow(uint32_t styleKey, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3) {
    AppendStyleFontRow(doc(), f0, f1, f2, f3, styleKey, sd());
}

// The first call allocates room for 64 keys and later calls reuse it. Each call overwrites from
// the start, and the count hides older keys beyond the new ones.
void TextFixture::SetFontKeys(const std::vector<uint32_t>& keys) {
    DocState& d = doc();
    if (d.fontKeyHandle == 0) {
        d.fontKeyHandle = SYSNativeAlloc(64 * 4);
        if (d.fontKeyHandle == 0) throw std::runtime_error("font key table refused");
        d.fontKeys = static_cast<uint32_t*>(SYSNativeLock(d.fontKeyHandle));
        d.fontKeyCapacity = 64;
    }
    if (keys.size() > d.fontKeyCapacity) throw std::invalid_argument("too many font keys");
    for (size_t i = 0; i < keys.size(); ++i) d.fontKeys[i] = keys[i];
    d.fontKeyCount = static_cast<uint16_t>(keys.size());
}

// The flag and index are stored before KeyBase is called on the same stream data. For object 2,
// the default keys expected by the text pump test are 0x80020000 and 0x8002FFFF.
void TextFixture::EnterSubDocument(uint16_t index) {
    SaveData& s = save();
    s.StreamFlags |= kInSubDocument;
    s.objectIndex = index;
    s.ParagraphStyle = KeyBase(sd());
    s.CharacterStyle = KeyBase(sd()) + 0xFFFF;
}

// The nine zeros are part of the size passed on, so `consumed` is measured against the longer
// input.
InterpretResult TextFixture::Interpret(const std::vector<uint8_t>& units) {
    std::vector<uint8_t> bytes = units;
    bytes.insert(bytes.end(), 9, 0x00);
    return InterpretExact(bytes);
}

InterpretResult TextFixture::InterpretExact(const std::vector<uint8_t>& bytes) {
    // A recognisable start value: if the call never writes `consumed`, the test sees this instead
    // of a plausible count.
    uint32_t consumed = 0xDEADBEEF;
    const int32_t r = InterpretText(doc(), bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed, sd());
    instance_.RethrowIfFailed();
    return {r, consumed};
}

namespace line {
// Each line starts with the routine number that tests filter on; Char(0x61) gives "1 Char
// code=0x0061".
std::string Char(uint32_t code) { return "1 Char code=" + Hex(code, 4); }
std::string Special(uint32_t n) { return "2 Special n=" + std::to_string(n); }
std::string Mark(uint32_t mark) { return "5 Mark mark=" + std::to_string(mark) + " zero=0"; }
std::string Font(uint32_t key) { return "31 SelectFont key=" + Hex(key, 8); }
std::string Colour(uint32_t colour) { return "88 Colour which=0 colour=" + Hex(colour, 8); }
std::string CharSet(uint32_t id) { return "90 CharSet charSet=" + Hex(id, 8); }
std::string Style(uint32_t key) { return "138 SelectStyle key=" + Hex(key, 8); }
// The code is written in decimal and the key as eight hex digits, so a comparison of whole lines
// depends on both formats.
std::string StyleCode(uint32_t code, uint32_t key) {
    return "139 StyleCode code=" + std::to_string(code) + " key=" + Hex(key, 8) + " two=2";
}
std::string Prop(uint32_t cls, uint32_t a, uint32_t b) {
    return "141 Property class=" + std::to_string(cls) + " a=" + std::to_string(a) + " b=" + std::to_string(b) +
           " zero=0";
}
}  // namespace line

}  // namespace ich6::test
