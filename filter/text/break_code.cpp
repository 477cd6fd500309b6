// BreakCode (0xFE, letter), met outside block levels. Breaks A and D..G ask
// the host whether to stop; B and C report a special character and a mark.
// A break that does not stop re-announces the styles, so the next plain
// character selects its font afresh.
#include "../routines.h"
#include "text.h"

namespace ich6 {

namespace {

constexpr uint32_t kMarkBreak = 1;  // answer 1 asks the interpreter to stop
constexpr uint32_t kMarkBreakC = 21;

void ReannounceStyles(StreamData& sd) {
    SaveData& s = sd.save;
    Out<kRoutineSelectStyle>(sd, s.ParagraphStyle);
    Out<kRoutineSelectStyle>(sd, s.CharacterStyle);
    s.FontClass = -1;
    s.CurrentFont = 0;
}

}  // namespace

bool BreakCode(uint8_t letter, StreamData& sd) {
    switch (letter) {
        case 'A':
        case 'D':
        case 'E':
        case 'F':
        case 'G': {
            const uint32_t answer = Mark(sd, kMarkBreak);
            if ((answer & 0xFFFF) == 1) {
                // A sub-document is always read to its end in one call, so
                // there the answer only drops the re-announcement.
                return !InSubDocument(sd);
            }
            sd.save.ParagraphStyle = KeyBase(sd);
            ReannounceStyles(sd);
            return false;
        }
        case 'B': Out<kRoutineSpecial>(sd, 4u); return false;
        case 'C':
            Mark(sd, kMarkBreakC);  // the answer does not matter here
            ReannounceStyles(sd);
            return false;
        default: return false;
    }
}

}  // namespace ich6
