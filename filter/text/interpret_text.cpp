// InterpretText: walks one buffer of the text stream unit by unit (a
// character, a code or a record), reports each unit through the output
// routines and keeps the block levels and the attribute run position in
// step with the bytes consumed. A unit may start only before the last nine
// bytes of the buffer; those are look-ahead for the unit that starts before
// them.
#include "../routines.h"
#include "text.h"

namespace ich6 {

namespace {

constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kUnicodeCharSet = ICH6_CS_UNICODE;
constexpr uint32_t kDocumentCharSet = ICH6_CS_SHIFT_JIS;
constexpr uint32_t kRunEndCode = 33;
constexpr int kMaxBlockLevel = 3;

// Consecutive runs of length 0 after which the run lists count as used up.
// Lists end in zero entries (the rest of their last block), so a unit that
// runs past the last real run would otherwise ask for runs without end.
constexpr uint32_t kMaxEmptyRuns = 16;
// Run end used once the lists are used up: the last run lasts to the end of
// the buffer.
constexpr uint32_t kOpenRunEnd = 0xFFFFFFFFu;

enum class Outcome { kConsumed, kStopBefore, kStopAfter };

// First bytes of the codes that both the unit path and the stretch of plain
// characters take.
constexpr uint8_t kBreakByte = 0xFE;
constexpr uint8_t kRuledLineByte = 0xFD;
constexpr uint8_t kTabByte = 0x09;
constexpr uint8_t kExtendedCharByte = 0x1C;
constexpr uint32_t kAllClasses = 0xF;  // bits 0..3

// Innermost open block level, or -1. Levels are indexes 0..3; a larger
// value (possible only in a SaveData image put back by the host) is read as
// the deepest level so that no index leaves the four-entry arrays (the
// block record's own TopLevel counts it as none).
int ClampedTopLevel(const BlockLevels& levels) {
    if (levels.BlockTop == kNoBlockLevel) return -1;
    return levels.BlockTop > kMaxBlockLevel ? kMaxBlockLevel : levels.BlockTop;
}

void SubtractFromOpenLevels(BlockLevels& levels, uint32_t length) {
    for (int i = 0; i <= ClampedTopLevel(levels); ++i) {
        levels.BlockRemaining[i] = static_cast<int32_t>(static_cast<uint32_t>(levels.BlockRemaining[i]) - length);
    }
}

// A space of class 0 as block levels report it; the font is selected only
// when the class or a pending override asks for it.
void ReportClassZeroSpace(DocState& doc, StreamData& sd, ClassFontMemo& fonts) {
    if (sd.save.FontClass != 0 || sd.save.FontOverride != 0) SelectClassFont(doc, 0, sd, fonts);
    Out<kRoutineChar>(sd, kSpace);
}

// Closes level t: its pad spaces (a signed 16-bit count), then the level.
void CloseBlockLevel(DocState& doc, int t, StreamData& sd, ClassFontMemo& fonts) {
    SaveData& s = sd.save;
    const int16_t pad = static_cast<int16_t>(s.levels.BlockPad[t]);
    for (int16_t i = 0; i < pad; ++i) ReportClassZeroSpace(doc, sd, fonts);
    s.levels.BlockPad[t] = 0;
    s.levels.BlockTop = t == 0 ? kNoBlockLevel : static_cast<uint16_t>(t - 1);
}

// A break inside a block level becomes two spaces while the level owes
// spaces, nothing otherwise; it never stops the call.
void InLevelBreak(DocState& doc, int t, StreamData& sd, ClassFontMemo& fonts) {
    SaveData& s = sd.save;
    if (s.levels.BlockPad[t] > 0) {
        if (s.FontClass != 0 || s.FontOverride != 0) SelectClassFont(doc, 0, sd, fonts);
        Out<kRoutineChar>(sd, kSpace);
        Out<kRoutineChar>(sd, kSpace);
        s.RunOffset += 2;
    }
    SubtractFromOpenLevels(s.levels, 2);
}

// Moves the run position over a unit of `length` bytes. When the unit ends
// beyond the current run, the runs it reaches into are taken up without
// run-end calls; afterwards RunOffset counts the unit's bytes inside the run
// it ends in, so a later call that takes the run end from the list again
// sees the same boundary.
void AccountRun(DocState& doc, uint32_t length, uint32_t& runLimit, StreamData& sd) {
    SaveData& s = sd.save;
    const uint64_t end = static_cast<uint64_t>(s.RunOffset) + length;
    if (end <= runLimit) {
        s.RunOffset = static_cast<uint32_t>(end);
        return;
    }
    const uint64_t excess = end - runLimit;
    uint64_t taken = 0;
    uint32_t last = 0;
    uint32_t emptyRuns = 0;
    while (taken < excess) {
        last = NextAttributeRun(doc, sd);
        taken += last;
        emptyRuns = last == 0 ? emptyRuns + 1 : 0;
        if (emptyRuns >= kMaxEmptyRuns) break;
    }
    if (taken >= excess) {
        runLimit = last;
        s.RunOffset = static_cast<uint32_t>(last - (taken - excess));
    } else {
        runLimit = kOpenRunEnd;
        s.RunOffset = 0;
    }
}

constexpr uint8_t SingleByteClass(uint8_t b) {
    if (b == 0x20) return 0;
    if (b >= 0x30 && b <= 0x38) return 3;  // "0".."8"; "9" is class 2
    if (b >= 0xA1 && b <= 0xFE) return 1;
    return 2;
}

uint32_t RuledLineCode(uint8_t b1) {
    const uint32_t n = b1 & 0x0F;
    if (b1 == 0x20) return 0x8140;
    if (b1 == 0x80) return 0x8640;
    if (b1 >= 0x81 && b1 <= 0x8F) return 0x8400u + Ich6Init[kRuledLineRow84 + n - 1];
    if (b1 >= 0x21 && b1 <= 0x2F) return Ich6Init[kRuledLineSingle + n - 1];
    return 0;
}

uint16_t ExtendedCharCode(uint8_t selector, uint8_t code) {
    auto key = [](uint8_t s, uint8_t x) { return static_cast<uint16_t>((s << 8) | x); };
    switch (selector) {
        case 0xF5: return LookupExtChar(0, key(selector, code));
        case 0xF6: return LookupExtChar(1, key(selector, code));
        case 0xF7: return LookupExtChar(3, key(selector, code));
        case 0xF8: return LookupExtChar(2, key(selector, code));
        case 0xF9: return LookupExtChar(4, key(selector, code));
        case 0x20: return LookupExtChar(4, key(0xF9, static_cast<uint8_t>(code + 0x50)));
        case 0x2E: return 0x002D;
        default: return 0x3000;
    }
}

// What a first byte starts, for the run of plain characters below: a code
// or record only the unit interpreter takes, one of the codes the stretch
// takes as well, a double-byte character, or a single byte of class 0 to 3
// (a control byte reads as a space, class 0).
enum ByteKind : uint8_t {
    kUnitByte = 0xFF,
    kLeadByte = 0xFE,
    kBreakCode = 0xFD,
    kRuledLineCode = 0xFC,
    kTabCode = 0xFB,
    kExtendedCharCode = 0xFA,
};
constexpr uint8_t kMaxClassKind = 3;

struct ByteKinds {
    uint8_t kind[256];
};

constexpr ByteKinds ClassifyBytes(uint32_t charSetId) {
    ByteKinds k{};
    for (uint32_t b = 0; b < 256; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        switch (byte) {
            case kBreakByte: k.kind[b] = kBreakCode; continue;
            case kRuledLineByte: k.kind[b] = kRuledLineCode; continue;
            case kTabByte: k.kind[b] = kTabCode; continue;
            case kExtendedCharByte: k.kind[b] = kExtendedCharCode; continue;
            case 0x12:
            case 0x11:
            case 0x1E:
            case 0x1F: k.kind[b] = kUnitByte; continue;
            default: break;
        }
        if (b >= 0x80 && OpensDoubleByte(charSetId, byte)) {
            k.kind[b] = kLeadByte;
        } else {
            k.kind[b] = b <= 0x1D ? 0 : SingleByteClass(byte);
        }
    }
    return k;
}

constexpr ByteKinds kShiftJisKinds = ClassifyBytes(ICH6_CS_SHIFT_JIS);
constexpr ByteKinds kGb2312Kinds = ClassifyBytes(ICH6_CS_GB2312);
constexpr ByteKinds kKsc5601Kinds = ClassifyBytes(ICH6_CS_KSC5601);
constexpr ByteKinds kBig5Kinds = ClassifyBytes(ICH6_CS_BIG5);
constexpr ByteKinds kSingleByteKinds = ClassifyBytes(0);

const uint8_t* KindsOf(uint32_t charSetId) {
    switch (charSetId) {
        case ICH6_CS_SHIFT_JIS: return kShiftJisKinds.kind;
        case ICH6_CS_GB2312: return kGb2312Kinds.kind;
        case ICH6_CS_KSC5601: return kKsc5601Kinds.kind;
        case ICH6_CS_BIG5: return kBig5Kinds.kind;
        default: return kSingleByteKinds.kind;
    }
}

// What ended a stretch of plain characters.
enum class Stretch {
    kLimitReached,  // the buffer's limit
    kUnitNext,      // a code, a record or a character that leaves the run
    kEmptyRunNext,  // the run taken at the end of the last one is empty
    kStopped,       // after a break at which the host asked to stop
};

// The codes both paths take: a ruled-line character (always with the font
// of class 0 selected), a tab, an extended character (reported in Unicode).
void RuledLine(DocState& doc, uint8_t b1, StreamData& sd, ClassFontMemo& fonts) {
    SelectClassFont(doc, 0, sd, fonts);
    Out<kRoutineChar>(sd, RuledLineCode(b1));
}

void Tab(StreamData& sd) { Out<kRoutineSpecial>(sd, 1u); }

void ExtendedChar(uint8_t selector, uint8_t code, StreamData& sd) {
    Out<kRoutineCharSet>(sd, kUnicodeCharSet);
    Out<kRoutineChar>(sd, static_cast<uint32_t>(ExtendedCharCode(selector, code)));
    Out<kRoutineCharSet>(sd, kDocumentCharSet);
}

// Stands in for an output routine 1 or 31 the host did not install, so
// that the loop below calls one without asking: a call that does nothing
// reports what no call reports.
void NoRoutine(uint32_t, Ich6Word, Ich6Word) {}

// Plain characters are most of any text. Inside a run, outside block
// levels and with the run's attribute value applied, each is exactly what
// InterpretUnit and the run accounting would make of it; this takes a
// stretch of them at once, with the routine and the positions held in
// locals (the host's routine 1 cannot see them). A run that ends with a
// plain character is ended and the next one taken here, as the unit path
// would at the next unit; so is a break, a tab, a ruled-line or an extended
// character that lies inside the run. Stops before any other code or record,
// before a unit that would leave the run, after taking an empty run, after a
// break at which the host asked to stop, and at the limit.
//
// A character costs one test of its kind, one of its class and one of the
// stop, the nearer of the run's end and the limit; everything else (the
// run's end, the limit, a double-byte character that would cross the stop,
// the one-character attributes of the first character) waits behind the
// stop test. The kinds are a template argument so that the table is a
// constant rather than one more value held across the routine calls.
template <const ByteKinds& Kinds>
Stretch PlainCharacters(DocState& doc, const uint8_t* text, uint32_t& pos, uint32_t limit, uint32_t& runLimit,
                        StreamData& sd, ClassFontMemo& fonts) {
    SaveData& s = sd.save;
    const uint8_t* const kinds = Kinds.kind;
    auto charOut = InstalledRoutine<kRoutineChar>(sd);
    if (charOut == nullptr) charOut = &NoRoutine;
    auto fontOut = InstalledRoutine<kRoutineSelectFont>(sd);
    if (fontOut == nullptr) fontOut = &NoRoutine;
    const Ich6Word user1 = ProcOf(sd).user1;
    const Ich6Word user2 = ProcOf(sd).user2;
    // The classes whose fonts the stretch selects by routine 31 alone (bit
    // c: class c), asked when it starts and again after anything that can
    // change the answer: a selection the other way (it may fill the memo,
    // switch font attributes or clear an override), a code (a break may
    // re-announce the paragraph style, a ruled line selects) and a new run
    // that finds some class not so (the run clears the font attributes,
    // which can only add classes). A change of class is then one bit test
    // and the call.
    uint32_t directClasses = ClassesByRoutineAlone(fonts, s);
    // The class now selected after a change to class cls.
    const auto changeClass = [&](uint8_t cls) -> int32_t {
        if ((directClasses >> cls & 1) != 0) {
            const uint32_t font = fonts.font[cls];
            fontOut(font, user1, user2);
            s.FontClass = cls;
            s.CurrentFont = font;
            return cls;
        }
        SelectClassFontFromMemo(doc, cls, sd, fonts);
        s.FontOverride = 0;
        directClasses = ClassesByRoutineAlone(fonts, s);
        return s.FontClass;
    };
    constexpr uint32_t kOneCharAttributes = kAttrOneChar11 | kAttrOneCharSize;
    // Only a font selection changes the class, and only a code sets an override.
    int32_t fontClass = s.FontOverride != 0 ? -2 : s.FontClass;
    // Where the run ends in the buffer; the run position follows from the
    // character position. Characters never step past it or past the limit.
    uint64_t runEnd = pos + static_cast<uint64_t>(runLimit - s.RunOffset);
    const uint8_t* p = text + pos;
    const uint8_t* stop = text + (runEnd < limit ? runEnd : limit);
    // Only a code sets them, so only the first character of the stretch can
    // find them set: the stop is put right behind it.
    bool oneCharPending = (s.AttrFlags & kOneCharAttributes) != 0;
    if (oneCharPending) stop = p + 1;
    Stretch end = Stretch::kUnitNext;
    for (;;) {
        const uint8_t b = p[0];
        const uint8_t kind = kinds[b];
        if (kind == kLeadByte) [[likely]] {
            if (p + 2 > stop && runEnd - static_cast<uint64_t>(p - text) < 2) [[unlikely]] {
                break;
            }
            if (fontClass != 0) [[unlikely]] {
                fontClass = changeClass(0);
            }
            // Read again rather than held over a font selection: one value
            // fewer to keep in a register across the routine calls.
            const uint32_t code = static_cast<uint32_t>((p[0] << 8) | p[1]);
            p += 2;
            charOut(code, user1, user2);
        } else if (kind <= kMaxClassKind) {
            if (fontClass != kind) fontClass = changeClass(kind);
            const uint8_t single = p[0];
            p += 1;
            charOut(single <= 0x1D ? kSpace : single, user1, user2);  // a control byte reads as a space
        } else if (kind != kUnitByte && !oneCharPending) {
            // A code that lies inside the run: what the unit path does with
            // it, without leaving the stretch. Not the first unit after a
            // one-character attribute, which waits over it.
            const uint32_t n = kind == kTabCode ? 1 : kind == kExtendedCharCode ? 3 : 2;
            if (p + n > stop && runEnd - static_cast<uint64_t>(p - text) < n) break;
            if (kind == kBreakCode) {
                // The unit the stretch meets most. It may re-announce the
                // styles, which asks for the class fonts afresh.
                const bool stopped = BreakCode(p[1], sd);
                p += 2;
                if (stopped) {
                    end = Stretch::kStopped;
                    break;
                }
                fontClass = s.FontOverride != 0 ? -2 : s.FontClass;
                directClasses = ClassesByRoutineAlone(fonts, s);
            } else if (kind == kRuledLineCode) {
                RuledLine(doc, p[1], sd, fonts);
                p += 2;
                fontClass = s.FontOverride != 0 ? -2 : s.FontClass;
                directClasses = ClassesByRoutineAlone(fonts, s);
            } else if (kind == kTabCode) {
                Tab(sd);
                p += 1;
            } else {
                ExtendedChar(p[1], p[2], sd);
                p += 3;
            }
        } else {
            break;
        }
        if (p < stop) [[likely]] {
            continue;
        }
        const uint32_t at = static_cast<uint32_t>(p - text);
        if (oneCharPending) {
            EndOneCharAttributes(sd);
            oneCharPending = false;
            stop = text + (runEnd < limit ? runEnd : limit);
            if (p < stop) continue;
        }
        if (at >= limit) {
            end = Stretch::kLimitReached;
            break;
        }
        s.RunOffset = runLimit;
        s.TextConsumed += at - pos;
        pos = at;
        Out<kRoutineStyleCode>(sd, kRunEndCode, s.CharacterStyle, 2u);
        runLimit = NextAttributeRun(doc, sd);
        if (runLimit <= s.RunOffset) return Stretch::kEmptyRunNext;
        runEnd = at + static_cast<uint64_t>(runLimit - s.RunOffset);
        stop = text + (runEnd < limit ? runEnd : limit);
        oneCharPending = (s.AttrFlags & kOneCharAttributes) != 0;
        if (oneCharPending) stop = p + 1;
        fontClass = s.FontOverride != 0 ? -2 : s.FontClass;
        if (directClasses != kAllClasses) directClasses = ClassesByRoutineAlone(fonts, s);
    }
    const uint32_t at = static_cast<uint32_t>(p - text);
    s.RunOffset = runLimit - static_cast<uint32_t>(runEnd - at);
    s.TextConsumed += at - pos;
    pos = at;
    return end;
}

using StretchTaker = Stretch (*)(DocState&, const uint8_t*, uint32_t&, uint32_t, uint32_t&, StreamData&,
                                 ClassFontMemo&);

StretchTaker StretchTakerOf(uint32_t charSetId) {
    switch (charSetId) {
        case ICH6_CS_SHIFT_JIS: return &PlainCharacters<kShiftJisKinds>;
        case ICH6_CS_GB2312: return &PlainCharacters<kGb2312Kinds>;
        case ICH6_CS_KSC5601: return &PlainCharacters<kKsc5601Kinds>;
        case ICH6_CS_BIG5: return &PlainCharacters<kBig5Kinds>;
        default: return &PlainCharacters<kSingleByteKinds>;
    }
}

void PlainCharacter(DocState& doc, uint32_t code, uint8_t cls, StreamData& sd, ClassFontMemo& fonts) {
    SaveData& s = sd.save;
    if (s.FontClass != cls || s.FontOverride != 0) SelectClassFont(doc, cls, sd, fonts);
    Out<kRoutineChar>(sd, code);
    s.FontOverride = 0;
    EndOneCharAttributes(sd);
}

// A record handler's answer: bytes consumed, or -1 to stop before it. A
// record always moves the position on, so the loop always ends.
Outcome RecordOutcome(int32_t result, uint32_t& length) {
    if (result < 0) return Outcome::kStopBefore;
    length = result == 0 ? 1 : static_cast<uint32_t>(result);
    return Outcome::kConsumed;
}

// Step 4: the unit at pos by its first byte. Sets length for a consumed unit
// (and for a stopping break).
Outcome InterpretUnit(DocState& doc, const uint8_t* text, uint32_t pos, uint32_t bufferLength, uint32_t& length,
                      const uint8_t* kinds, StreamData& sd, ClassFontMemo& fonts) {
    const uint8_t* u = text + pos;
    switch (u[0]) {
        case kRuledLineByte:
            RuledLine(doc, u[1], sd, fonts);
            length = 2;
            return Outcome::kConsumed;
        case kBreakByte: length = 2; return BreakCode(u[1], sd) ? Outcome::kStopAfter : Outcome::kConsumed;
        case 0x12:
            CharAttributeCode(u[1], u[2], sd);
            length = 3;
            return Outcome::kConsumed;
        case 0x11:
            FontOverrideCode(LeU16(u + 1), sd);
            length = 3;
            return Outcome::kConsumed;
        case 0x1E: return RecordOutcome(BlockRecord(doc, text, pos, bufferLength, sd), length);
        case 0x1F: return RecordOutcome(ParagraphRecord(doc, text, pos, bufferLength, sd), length);
        case kTabByte:
            Tab(sd);
            length = 1;
            return Outcome::kConsumed;
        case kExtendedCharByte:
            ExtendedChar(u[1], u[2], sd);
            length = 3;
            return Outcome::kConsumed;
        default: break;
    }
    const uint8_t kind = kinds[u[0]];
    if (kind == kLeadByte) {
        PlainCharacter(doc, static_cast<uint32_t>((u[0] << 8) | u[1]), 0, sd, fonts);
        length = 2;
    } else {
        PlainCharacter(doc, u[0] <= 0x1D ? kSpace : u[0], kind, sd, fonts);  // a control byte reads as a space
        length = 1;
    }
    return Outcome::kConsumed;
}

}  // namespace

int32_t InterpretText(DocState& doc, const uint8_t* text, uint32_t length, uint32_t* consumed, StreamData& sd) {
    ClassFontMemo fonts{};
    return InterpretText(doc, text, length, consumed, sd, fonts);
}

int32_t InterpretText(DocState& doc, const uint8_t* text, uint32_t length, uint32_t* consumed, StreamData& sd,
                      ClassFontMemo& fonts) {
    SaveData& s = sd.save;
    uint32_t runLimit = CurrentRunLength(doc, sd);
    const int32_t limit = static_cast<int32_t>(length - kLookAhead);
    if (length == 0 || limit <= 0) {
        *consumed = 0;
        return 1;
    }

    const uint8_t* kinds = KindsOf(sd.charSetId);
    const StretchTaker plainCharacters = StretchTakerOf(sd.charSetId);

    uint32_t pos = 0;
    for (;;) {
        bool runTaken = false;  // the current run was taken by the stretch, and is empty
        if (s.levels.BlockTop == kNoBlockLevel && s.AttributeApplied != 0 && runLimit > s.RunOffset) {
            const Stretch end = plainCharacters(doc, text, pos, static_cast<uint32_t>(limit), runLimit, sd, fonts);
            if (end == Stretch::kLimitReached) {
                *consumed = pos;
                return 1;
            }
            if (end == Stretch::kStopped) {
                *consumed = pos;
                return 0;
            }
            runTaken = end == Stretch::kEmptyRunNext;
        }
        uint32_t unitLength = 0;
        bool account = true;
        const int t = ClampedTopLevel(s.levels);
        if (t >= 0 && s.levels.BlockRemaining[t] <= 0) {
            CloseBlockLevel(doc, t, sd, fonts);
            account = false;
        } else if (t >= 0 && text[pos] == kBreakByte) {
            InLevelBreak(doc, t, sd, fonts);
            unitLength = 2;
            account = false;
        } else {
            if (runTaken) {
                // Its unit comes next, as after an empty run taken below.
            } else if (runLimit <= s.RunOffset) {
                Out<kRoutineStyleCode>(sd, kRunEndCode, s.CharacterStyle, 2u);
                runLimit = NextAttributeRun(doc, sd);
                // A run with room in it: back to the top, where a plain
                // character is taken as the unit path would take it and
                // anything else comes here again with nothing changed.
                if (runLimit > s.RunOffset) continue;
            } else if (s.AttributeApplied == 0) {
                ApplyAttributeValue(doc, sd);
                s.AttributeApplied = 1;
            }
            const Outcome outcome = InterpretUnit(doc, text, pos, length, unitLength, kinds, sd, fonts);
            if (outcome == Outcome::kStopBefore) {
                *consumed = pos;
                return 1;
            }
            if (outcome == Outcome::kStopAfter) {
                // No block level is open here (a break inside one never stops).
                AccountRun(doc, unitLength, runLimit, sd);
                s.TextConsumed += unitLength;
                *consumed = pos + unitLength;
                return 0;
            }
        }
        if (account) {
            SubtractFromOpenLevels(s.levels, unitLength);
            AccountRun(doc, unitLength, runLimit, sd);
        }
        s.TextConsumed += unitLength;
        pos += unitLength;
        if (static_cast<int32_t>(pos) >= limit) {
            *consumed = pos;
            return 1;
        }
    }
}

}  // namespace ich6
