/*
 * Turns each output-routine call into one line of text: the routine's id, its name, then its
 * arguments as name=value. Each override fills a LineBuilder, rendering its arguments with the
 * helpers at the top, and passes the finished string to the virtual Line(), which TraceSink
 * implements by writing to its stdio stream. Ids and names are literals in each override, so those
 * that NameOf repeats for null blocks must stay the same in both places. Nothing is kept between
 * calls except TraceSink's flag for a failed write.
 */
#include "host/trace_sink.h"

#include <charconv>
#include <initializer_list>

namespace ich6::host {

namespace {

// Numbers never go through the locale: decimal for counts, lengths,
// positions and plain values; 0x + eight upper-case hex digits for keys,
// tags, character set ids, colours and bit patterns; 0x + at least four
// hex digits for character codes.
std::string Dec(uint32_t v) {
    // A uint32_t needs at most ten decimal digits, so the conversion cannot run out of room and
    // its error code is not looked at. The value is unsigned: a word with all bits set prints as
    // 4294967295, not -1.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the string is built from the range up to r.ptr.
    return std::string(buf, r.ptr);
}

// The digits argument is a minimum width, never a cut: Hex(0x1AF, 8) gives 0x000001AF, while
// Hex(0x12345, 4) keeps all five digits.
std::string Hex(uint32_t v, int digits) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string s(buf, r.ptr);
    // to_chars produces lower-case hex letters, and the trace format wants upper case. The 0x
    // prefix is added afterwards and so keeps its small x.
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    // The comparison has to come before the subtraction, which is unsigned and would wrap for a
    // number already longer than digits. For 0x41 with four digits, two zeros go in front and the
    // result is 0x0041.
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return "0x" + s;
}

std::string Hex8(uint32_t v) { return Hex(v, 8); }
std::string Code(uint32_t v) { return Hex(v, 4); }

// "id Name" then " name=value" per argument.
class LineBuilder {
public:
    LineBuilder(uint32_t id, const char* name) : s_(Dec(id)) {
        s_ += ' ';
        s_ += name;
    }
    // The value arrives already rendered and is appended without quoting or escaping. Returning
    // the builder lets calls chain, and their order is the order of the arguments in the line.
    LineBuilder& Arg(const char* name, const std::string& value) {
        s_ += ' ';
        s_ += name;
        s_ += '=';
        s_ += value;
        return *this;
    }
    // The reference points into the builder. In a chained expression the temporary builder lives
    // until the enclosing Line() call has returned, so no copy is needed.
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// A null pointer gives null whatever the count, which keeps it distinct from an empty array,
// printed as []. Two codes 0x41 and 0x8140 give [0x0041 0x8140].
std::string Codes(const uint16_t* codes, uint32_t count) {
    if (codes == nullptr) return "null";
    std::string s = "[";
    // Bounds both the reads and the line length: with a count of 1025, the first 1024 codes are
    // printed, then the dots. Callers print the full count as an argument of its own, so the cut
    // does not hide it.
    const uint32_t n = count < TraceFormatter::kMaxCodes ? count : TraceFormatter::kMaxCodes;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0) s += ' ';
        s += Code(codes[i]);
    }
    if (n < count) s += n > 0 ? " ..." : "...";
    s += ']';
    return s;
}

struct Field {
    const char* name;
    std::string value;
};

// Prints every field, zeros included, in the order the caller lists them, so reordering an
// initializer list changes the trace format.
std::string Fields(std::initializer_list<Field> fields) {
    std::string s = "{";
    bool first = true;
    for (const auto& f : fields) {
        if (!first) s += ' ';
        first = false;
        s += f.name;
        s += '=';
        s += f.value;
    }
    s += '}';
    return s;
}

// Blocks of unnamed fields: only the non-zero ones, as index=decimal.
template <size_t N>
std::string Sparse(const uint32_t (&field)[N]) {
    // The result for {0, 7, 0, 12} is {1=7 3=12}, and for a block of zeros {}. An index that does
    // not appear therefore stands for a zero, and no information is lost.
    std::string s = "{";
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
        // Skipped before first is touched, so the first printed entry gets no leading space even
        // when index 0 is zero.
        if (field[i] == 0) continue;
        if (!first) s += ' ';
        first = false;
        s += Dec(static_cast<uint32_t>(i));
        s += '=';
        s += Dec(field[i]);
    }
    s += '}';
    return s;
}

// Names for NullBlock, covering the routines whose methods take their block by reference. Open,
// StyleName and Font take pointers and print null themselves, so they need no entry.
const char* NameOf(uint32_t id) {
    switch (id) {
        case 4: return "TabStop";
        case 75: return "ObjectDescription";
        case 76: return "HeaderFooterBlock";
        case 77: return "PageRecord";
        case 80: return "DivisionOpen";
        case 81: return "DivisionPart";
        default: return "Routine";
    }
}

}  // namespace

void TraceFormatter::Char(uint32_t code) { Line(LineBuilder(1, "Char").Arg("code", Code(code)).str()); }

void TraceFormatter::Special(uint32_t n) { Line(LineBuilder(2, "Special").Arg("n", Dec(n)).str()); }

void TraceFormatter::Value(uint32_t v) { Line(LineBuilder(3, "Value").Arg("value", Dec(v)).str()); }

void TraceFormatter::TabStop(const Ich6TabStop& t) {
    Line(LineBuilder(4, "TabStop")
             .Arg("tab", Fields({{"kind", Hex8(t.kind)},
                                 {"zero1", Dec(t.zero1)},
                                 {"zero2", Dec(t.zero2)},
                                 {"position", Dec(t.position)}}))
             .str());
}

uint32_t TraceFormatter::Mark(uint32_t mark, uint32_t zero) {
    // Written before MarkAnswer is asked, so a derived class can change the answer without
    // changing the line. The answer itself is not traced.
    Line(LineBuilder(5, "Mark").Arg("mark", Dec(mark)).Arg("zero", Dec(zero)).str());
    return MarkAnswer(mark, zero);
}

void TraceFormatter::SectionStart(uint32_t a, uint32_t b, uint32_t c) {
    Line(LineBuilder(18, "SectionStart").Arg("a", Dec(a)).Arg("b", Dec(b)).Arg("c", Dec(c)).str());
}

void TraceFormatter::Inconsistency(uint32_t what) {
    Line(LineBuilder(20, "Inconsistency").Arg("what", Dec(what)).str());
}

void TraceFormatter::SelectFont(uint32_t key) { Line(LineBuilder(31, "SelectFont").Arg("key", Hex8(key)).str()); }

void TraceFormatter::Open(uint32_t tag, uint32_t key, const void* block) {
    LineBuilder b(49, "Open");
    b.Arg("tag", Hex8(tag)).Arg("key", Hex8(key));
    if (block == nullptr) {
        b.Arg("block", "null");
    } else {
        // The only block routine 49 carries is the style descriptor.
        const auto& d = *static_cast<const Ich6StyleDescriptor*>(block);
        // The descriptor's own key is printed as well as the key argument, so a difference between
        // the two stays visible.
        b.Arg("block", Fields({{"size", Dec(d.size)},
                               {"key", Hex8(d.key)},
                               {"kind", Dec(d.kind)},
                               {"zero1", Dec(d.zero1)},
                               {"zero2", Dec(d.zero2)},
                               {"baseKey", Hex8(d.baseKey)},
                               {"none", Hex8(d.none)}}));
    }
    Line(b.str());
}

void TraceFormatter::Close(uint32_t tag, uint32_t key) {
    Line(LineBuilder(50, "Close").Arg("tag", Hex8(tag)).Arg("key", Hex8(key)).str());
}

// A non-null tail must point to at least three words, since tail[0] to tail[2] are read without a
// length to check against.
void TraceFormatter::StyleName(const uint16_t* name, uint32_t charSet, uint32_t length,
                               const uint32_t* tail) {
    LineBuilder b(51, "StyleName");
    b.Arg("name", Codes(name, length)).Arg("charSet", Hex8(charSet)).Arg("length", Dec(length));
    // The tail is the last three fields of the style descriptor.
    if (tail == nullptr)
        b.Arg("tail", "null");
    else
        b.Arg("tail", Fields({{"zero2", Dec(tail[0])}, {"baseKey", Hex8(tail[1])}, {"none", Hex8(tail[2])}}));
    Line(b.str());
}

void TraceFormatter::HeaderFooterValues(uint32_t zero, uint32_t counter, uint32_t number) {
    Line(LineBuilder(73, "HeaderFooterValues")
             .Arg("zero", Dec(zero))
             .Arg("counter", Dec(counter))
             .Arg("number", Dec(number))
             .str());
}

void TraceFormatter::ObjectAnchor(uint32_t one, uint32_t key) {
    Line(LineBuilder(74, "ObjectAnchor").Arg("one", Dec(one)).Arg("key", Hex8(key)).str());
}

void TraceFormatter::ObjectDescription(uint32_t zero, uint32_t index, const Ich6ObjectDescription& d) {
    Line(LineBuilder(75, "ObjectDescription")
             .Arg("zero", Dec(zero))
             .Arg("index", Dec(index))
             .Arg("description", Sparse(d.field))
             .str());
}

void TraceFormatter::HeaderFooterBlock(uint32_t type, uint32_t number, const Ich6HeaderFooterInfo& info) {
    Line(LineBuilder(76, "HeaderFooterBlock")
             .Arg("type", Dec(type))
             .Arg("number", Dec(number))
             .Arg("info", Sparse(info.field))
             .str());
}

void TraceFormatter::PageRecord(uint32_t one, const Ich6PageRecord& r, uint32_t zero) {
    Line(LineBuilder(77, "PageRecord").Arg("one", Dec(one)).Arg("record", Sparse(r.field)).Arg("zero", Dec(zero)).str());
}

void TraceFormatter::DivisionOpened() { Line(LineBuilder(78, "DivisionOpened").str()); }

void TraceFormatter::DivisionClose() { Line(LineBuilder(79, "DivisionClose").str()); }

void TraceFormatter::DivisionOpen(const Ich6DivisionSpec& s) {
    // fixed22 is printed as its raw 32 bits without scaling: 4194304 appears as 0x00400000.
    Line(LineBuilder(80, "DivisionOpen")
             .Arg("spec", Fields({{"fixed22", Hex8(s.fixed22)},
                                  {"zero1", Dec(s.zero1)},
                                  {"parts", Dec(s.parts)},
                                  {"distance", Dec(s.distance)},
                                  {"zero2", Dec(s.zero2)}}))
             .str());
}

void TraceFormatter::DivisionPart(const Ich6DivisionEntry& e) {
    Line(LineBuilder(81, "DivisionPart")
             .Arg("entry", Fields({{"one", Dec(e.one)},
                                   {"zero1", Dec(e.zero1)},
                                   {"zero2", Dec(e.zero2)},
                                   {"zero3", Dec(e.zero3)}}))
             .str());
}

void TraceFormatter::DivisionPartsEnd() { Line(LineBuilder(82, "DivisionPartsEnd").str()); }

void TraceFormatter::Colour(uint32_t which, uint32_t colour) {
    Line(LineBuilder(88, "Colour").Arg("which", Dec(which)).Arg("colour", Hex8(colour)).str());
}

void TraceFormatter::StyleSetup(uint32_t one, uint32_t zero) {
    Line(LineBuilder(89, "StyleSetup").Arg("one", Dec(one)).Arg("zero", Dec(zero)).str());
}

void TraceFormatter::CharSet(uint32_t id) { Line(LineBuilder(90, "CharSet").Arg("charSet", Hex8(id)).str()); }

void TraceFormatter::ParagraphValues(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
    Line(LineBuilder(99, "ParagraphValues").Arg("code", Dec(code)).Arg("a", Dec(a)).Arg("b", Dec(b)).Arg("c", Dec(c)).str());
}

void TraceFormatter::Font(uint32_t key, uint32_t flags, const uint16_t* codes, uint32_t count,
                          uint32_t charSet) {
    Line(LineBuilder(104, "Font")
             .Arg("key", Hex8(key))
             .Arg("flags", Hex8(flags))
             .Arg("codes", Codes(codes, count))
             .Arg("count", Dec(count))
             .Arg("charSet", Hex8(charSet))
             .str());
}

void TraceFormatter::SelectStyle(uint32_t key) { Line(LineBuilder(138, "SelectStyle").Arg("key", Hex8(key)).str()); }

void TraceFormatter::StyleCode(uint32_t code, uint32_t key, uint32_t two) {
    Line(LineBuilder(139, "StyleCode").Arg("code", Dec(code)).Arg("key", Hex8(key)).Arg("two", Dec(two)).str());
}

void TraceFormatter::Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t zero) {
    // The label is class, which as a C++ keyword could not be the parameter's name. Readers of the
    // trace see class=, not cls=.
    Line(LineBuilder(141, "Property").Arg("class", Dec(cls)).Arg("a", Dec(a)).Arg("b", Dec(b)).Arg("zero", Dec(zero)).str());
}

void TraceFormatter::Section(uint32_t what) { Line(LineBuilder(142, "Section").Arg("what", Dec(what)).str()); }

// Stands in for the method of that id when its block pointer is null, as a reference could not
// carry it. The call's other arguments do not reach this point, so the line is just 77 PageRecord
// block=null, for example.
void TraceFormatter::NullBlock(uint32_t id) { Line(LineBuilder(id, NameOf(id)).Arg("block", "null").str()); }

void TraceSink::Line(const std::string& line) {
    // The newline is attempted only if the whole text went out. After a failure ok_ stays false
    // for good, though later lines are still tried. The stream is not closed here and remains the
    // caller's.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fputc('\n', out_) == EOF) ok_ = false;
}

}  // namespace ich6::host
