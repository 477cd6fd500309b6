// The trace line of every routine, reached through the host's routine thunks
// exactly as the filter calls them. These lines are the documented format
// (docs/trace-format.md) every golden test relies on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostkit/routine_thunks.h"
#include "support/recorder.h"

namespace {

using ich6::host::RoutineContext;
using ich6::host::RoutineThunk;
using ich6::test::Recorder;

// Holds what one routine call needs: the recorder that collects trace lines and the context
// object, whose addresses travel as the last two arguments of the calls below. A fresh Env per
// test means that rec.lines() starts empty, so a case can compare the complete list. The words are
// plain addresses, so the Env has to outlive the calls and must not be moved between taking u1()
// and using it.
struct Env {
    Recorder rec;
    RoutineContext ctx;
    Ich6Word u1() { return reinterpret_cast<Ich6Word>(&rec); }
    Ich6Word u2() { return reinterpret_cast<Ich6Word>(&ctx); }
};

// Turns the untyped thunk of a routine into a function pointer with that routine's own parameter
// list. The id is a template argument, so the compiler checks each call against
// Ich6RoutineType<Id>; the cast itself is unchecked, so that type has to describe the thunk's real
// signature. RoutineThunk can return null for an id that is not known, so use this for known ids.
template <int Id>
typename Ich6RoutineType<Id>::type Fn() {
    return reinterpret_cast<typename Ich6RoutineType<Id>::type>(RoutineThunk(Id));
}

// One row of the table: the call to make and the complete line it must leave. The name becomes the
// suffix of the test's name, so it has to be unique in the table and made of letters and digits.
struct LineCase {
    const char* name;
    std::function<void(Env&)> call;
    const char* line;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const Ich6TabStop kTab{0x501, 0, 0, 1200};
// The members appear in the openStyle line in this order. The styleName case passes the address of
// zero2, so its tail shows the last three members of the same object: zero2=0, baseKey=0x80020000
// and none=0xFFFFFFFF.
const Ich6StyleDescriptor kStyle{28, 0x80020003, 1, 0, 0, 0x80020000, 0xFFFFFFFF};
const Ich6DivisionSpec kSpec{0x22, 0, 2, 567, 0};
const Ich6DivisionEntry kEntry{1, 0, 0, 0};
const uint16_t kSpaceName[] = {0x0020};
// The fontEmpty case passes this same array with a count of 0 and expects codes=[], so it is the
// count and not the pointer that decides what is listed.
const uint16_t kFontCodes[] = {0x826C, 0x0041};

// The braces zero every field first. The expected line names fields 0, 2 and 46, the ones set
// here, so a field left with garbage would show up as an extra entry.
Ich6ObjectDescription Description() {
    Ich6ObjectDescription d{};
    d.field[0] = 4;
    d.field[2] = 33;
    d.field[46] = 7;
    return d;
}
// Field 7 pins the number format: all bits set must print as the unsigned 4294967295, not as -1.
Ich6PageRecord Page() {
    Ich6PageRecord r{};
    r.field[4] = 8;
    r.field[7] = 0xFFFFFFFF;
    return r;
}

// Codes print with at least four hex digits (0x41 gives 0x0041, 0x1F600 keeps five), keys and tags
// with eight, counts in decimal. A null block is not uniform: ObjectDescription then drops its
// other arguments and prints block=null, while Open still prints its tag and key.
const LineCase kLines[] = {
    {"char", [](Env& e) { Fn<1>()(0x82A0, e.u1(), e.u2()); }, "1 Char code=0x82A0"},
    {"charSingleByte", [](Env& e) { Fn<1>()(0x41, e.u1(), e.u2()); }, "1 Char code=0x0041"},
    {"charWide", [](Env& e) { Fn<1>()(0x1F600, e.u1(), e.u2()); }, "1 Char code=0x1F600"},
    {"special", [](Env& e) { Fn<2>()(1, e.u1(), e.u2()); }, "2 Special n=1"},
    {"value", [](Env& e) { Fn<3>()(4294967295u, e.u1(), e.u2()); }, "3 Value value=4294967295"},
    {"tab", [](Env& e) { Fn<4>()(&kTab, e.u1(), e.u2()); },
     "4 TabStop tab={kind=0x00000501 zero1=0 zero2=0 position=1200}"},
    {"tabNull", [](Env& e) { Fn<4>()(nullptr, e.u1(), e.u2()); }, "4 TabStop block=null"},
    {"mark", [](Env& e) { Fn<5>()(9, 0, e.u1(), e.u2()); }, "5 Mark mark=9 zero=0"},
    {"sectionStart", [](Env& e) { Fn<18>()(0, 0, 0, e.u1(), e.u2()); }, "18 SectionStart a=0 b=0 c=0"},
    {"inconsistency", [](Env& e) { Fn<20>()(9, e.u1(), e.u2()); }, "20 Inconsistency what=9"},
    {"selectFont", [](Env& e) { Fn<31>()(0x2078, e.u1(), e.u2()); }, "31 SelectFont key=0x00002078"},
    {"openStyle", [](Env& e) { Fn<49>()(0xA008001C, 0x80020003, &kStyle, e.u1(), e.u2()); },
     "49 Open tag=0xA008001C key=0x80020003 block={size=28 key=0x80020003 kind=1 zero1=0 zero2=0 "
     "baseKey=0x80020000 none=0xFFFFFFFF}"},
    {"openSubDocument", [](Env& e) { Fn<49>()(0xA0090000, 2, nullptr, e.u1(), e.u2()); },
     "49 Open tag=0xA0090000 key=0x00000002 block=null"},
    {"close", [](Env& e) { Fn<50>()(0xA00A0000, 0xA0000001, e.u1(), e.u2()); },
     "50 Close tag=0xA00A0000 key=0xA0000001"},
    {"styleName", [](Env& e) { Fn<51>()(kSpaceName, 0x13A40000, 1, &kStyle.zero2, e.u1(), e.u2()); },
     "51 StyleName name=[0x0020] charSet=0x13A40000 length=1 tail={zero2=0 baseKey=0x80020000 none=0xFFFFFFFF}"},
    {"styleNameNull", [](Env& e) { Fn<51>()(nullptr, 0x13A40000, 0, nullptr, e.u1(), e.u2()); },
     "51 StyleName name=null charSet=0x13A40000 length=0 tail=null"},
    {"headerFooterValues", [](Env& e) { Fn<73>()(0, 3, 5, e.u1(), e.u2()); },
     "73 HeaderFooterValues zero=0 counter=3 number=5"},
    {"anchor", [](Env& e) { Fn<74>()(1, 0xA0000001, e.u1(), e.u2()); }, "74 ObjectAnchor one=1 key=0xA0000001"},
    {"objectDescription",
     [](Env& e) {
         const auto d = Description();
         Fn<75>()(0, 2, &d, e.u1(), e.u2());
     },
     "75 ObjectDescription zero=0 index=2 description={0=4 2=33 46=7}"},
    {"objectDescriptionNull", [](Env& e) { Fn<75>()(0, 2, nullptr, e.u1(), e.u2()); },
     "75 ObjectDescription block=null"},
    {"headerFooterBlockEmpty",
     [](Env& e) {
         const Ich6HeaderFooterInfo info{};
         Fn<76>()(12, 2, &info, e.u1(), e.u2());
     },
     "76 HeaderFooterBlock type=12 number=2 info={}"},
    {"pageRecord",
     [](Env& e) {
         const auto r = Page();
         Fn<77>()(1, &r, 0, e.u1(), e.u2());
     },
     "77 PageRecord one=1 record={4=8 7=4294967295} zero=0"},
    {"divisionOpened", [](Env& e) { Fn<78>()(e.u1(), e.u2()); }, "78 DivisionOpened"},
    {"divisionClose", [](Env& e) { Fn<79>()(e.u1(), e.u2()); }, "79 DivisionClose"},
    {"divisionOpen", [](Env& e) { Fn<80>()(&kSpec, e.u1(), e.u2()); },
     "80 DivisionOpen spec={fixed22=0x00000022 zero1=0 parts=2 distance=567 zero2=0}"},
    {"divisionPart", [](Env& e) { Fn<81>()(&kEntry, e.u1(), e.u2()); },
     "81 DivisionPart entry={one=1 zero1=0 zero2=0 zero3=0}"},
    {"divisionPartsEnd", [](Env& e) { Fn<82>()(e.u1(), e.u2()); }, "82 DivisionPartsEnd"},
    {"colour", [](Env& e) { Fn<88>()(1, 0xFF00, e.u1(), e.u2()); }, "88 Colour which=1 colour=0x0000FF00"},
    {"styleSetup", [](Env& e) { Fn<89>()(1, 0, e.u1(), e.u2()); }, "89 StyleSetup one=1 zero=0"},
    {"charSet", [](Env& e) { Fn<90>()(0x14B00000, e.u1(), e.u2()); }, "90 CharSet charSet=0x14B00000"},
    {"paragraphValues", [](Env& e) { Fn<99>()(104, 1, 2, 3, e.u1(), e.u2()); },
     "99 ParagraphValues code=104 a=1 b=2 c=3"},
    {"font", [](Env& e) { Fn<104>()(0x2078, 0x1000, kFontCodes, 2, 0x13A40000, e.u1(), e.u2()); },
     "104 Font key=0x00002078 flags=0x00001000 codes=[0x826C 0x0041] count=2 charSet=0x13A40000"},
    {"fontEmpty", [](Env& e) { Fn<104>()(0, 0x1000, kFontCodes, 0, 0x13A40000, e.u1(), e.u2()); },
     "104 Font key=0x00000000 flags=0x00001000 codes=[] count=0 charSet=0x13A40000"},
    {"selectStyle", [](Env& e) { Fn<138>()(0xFFFF, e.u1(), e.u2()); }, "138 SelectStyle key=0x0000FFFF"},
    {"styleCode", [](Env& e) { Fn<139>()(23, 0, 2, e.u1(), e.u2()); }, "139 StyleCode code=23 key=0x00000000 two=2"},
    {"property", [](Env& e) { Fn<141>()(9, 200, 0, 0, e.u1(), e.u2()); }, "141 Property class=9 a=200 b=0 zero=0"},
    {"section", [](Env& e) { Fn<142>()(129, e.u1(), e.u2()); }, "142 Section what=129"},
};

class TraceLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TraceLineTest, Formats) {
    Env e;
    GetParam().call(e);
    // Comparing the whole vector also fails a routine that writes a second line or none.
    EXPECT_EQ(e.rec.lines(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Routines, TraceLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceLines, EveryKnownIdHasAThunkAndNoOtherDoes) {
    for (uint32_t id = 0; id <= 148; ++id) {
        bool known = false;
        // The thunk table and the id list are checked both ways: a known id without a thunk fails,
        // and so does a thunk for an id that is not listed.
        for (uint32_t k : ich6::host::KnownRoutineIds()) known |= k == id;
        EXPECT_EQ(RoutineThunk(id) != nullptr, known) << "id " << id;
    }
}

TEST(TraceLines, LongCodeArraysAreCut) {
    Env e;
    // Five codes over the limit make 1029, so the limit is 1024. The list must end in "..." while
    // length still reports the uncut 1029.
    std::vector<uint16_t> name(Recorder::kMaxCodes + 5, 0x41);
    Fn<51>()(name.data(), 0x13A40000, static_cast<uint32_t>(name.size()), nullptr, e.u1(), e.u2());
    ASSERT_EQ(e.rec.lines().size(), 1u);
    const std::string& l = e.rec.lines()[0];
    EXPECT_NE(l.find("0x0041 ...] charSet="), std::string::npos);
    EXPECT_NE(l.find("length=1029"), std::string::npos);
}

TEST(TraceLines, RecorderStopPolicyAnswersOnlyTheBreakMark) {
    Env e;
    // The policy is asked with the zero-based number of the break mark. Here the first mark=1 call
    // is number 0 and gets 0, the mark=9 call takes no number, the second mark=1 call is number 1
    // and gets 1, and the third is number 2. That leaves three breaks but four lines of routine 5.
    e.rec.SetStopPolicy([](uint64_t i) { return i == 1; });
    EXPECT_EQ(Fn<5>()(1, 0, e.u1(), e.u2()), 0u);
    EXPECT_EQ(Fn<5>()(9, 0, e.u1(), e.u2()), 0u);  // not a break mark
    EXPECT_EQ(Fn<5>()(1, 0, e.u1(), e.u2()), 1u);
    EXPECT_EQ(Fn<5>()(1, 0, e.u1(), e.u2()), 0u);
    EXPECT_EQ(e.rec.breaks(), 3u);
    EXPECT_EQ(e.rec.Only({5}).size(), 4u);
    EXPECT_TRUE(e.rec.Only({1}).empty());
}

}  // namespace
