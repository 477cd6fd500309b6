// A filter instance prepared for the text interpreter and its helpers:
// the stream state a text run starts with (main document, Shift_JIS, no
// block level, default styles selected), attribute runs and style fonts set
// up directly, and the expected trace lines written by small builders.
// The instance is closed when the fixture ends, releasing every block the
// test made it hold, before the test's memory check.
#ifndef ICH6_TESTS_SUPPORT_TEXT_FIXTURE_H
#define ICH6_TESTS_SUPPORT_TEXT_FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ich6.h"
#include "support/recorder.h"
#include "support/test_instance.h"

namespace ich6::test {

struct MainRun {
    uint32_t length;
    uint32_t value;
};

struct SecondaryRun {
    uint32_t value;
    uint16_t length;
};

struct InterpretResult {
    int32_t result;
    uint32_t consumed;
};

class TextFixture {
public:
    // One long run with value 0, already applied: plain bytes report only
    // their characters. `file` is what the
    // instance's input stream holds (for list blocks loaded on the way).
    explicit TextFixture(std::vector<uint8_t> file = {});

    StreamData& sd() { return instance_.sd(); }
    SaveData& save() { return instance_.sd().save; }
    DocState& doc() { return MainDoc(instance_.sd()); }
    Recorder& rec() { return instance_.recorder(); }

    // The run-length and attribute value lists of the main text: one block
    // of blockBytes bytes each, a 4-byte header, then the runs; the rest of
    // the block is zero. The first run is current (index 4).
    void SetMainRuns(const std::vector<MainRun>& runs, uint32_t blockBytes = 256);
    // The secondary run table, with SecondaryText set and the positions at
    // the first record. The table is exactly 6 bytes per run.
    void SetSecondaryRuns(const std::vector<SecondaryRun>& runs);
    void AddStyleRow(uint32_t styleKey, uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3);
    void SetFontKeys(const std::vector<uint32_t>& keys);
    // Marks the instance as reading the sub-document of embedded object
    // `index`, with the default styles of that document selected.
    void EnterSubDocument(uint16_t index);

    // Hands `units` followed by nine bytes of look-ahead (0x00) to
    // InterpretText for the main document.
    InterpretResult Interpret(const std::vector<uint8_t>& units);
    // Hands exactly these bytes (no look-ahead added).
    InterpretResult InterpretExact(const std::vector<uint8_t>& bytes);

private:
    TestInstance instance_;
};

// Trace lines as the recorder writes them.
namespace line {
std::string Char(uint32_t code);
std::string Special(uint32_t n);
std::string Mark(uint32_t mark);
std::string Font(uint32_t key);
std::string Colour(uint32_t colour);
std::string CharSet(uint32_t id);
std::string Style(uint32_t key);
std::string StyleCode(uint32_t code, uint32_t key);
std::string Prop(uint32_t cls, uint32_t a, uint32_t b);
}  // namespace line

using Lines = std::vector<std::string>;

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_TEXT_FIXTURE_H
