/*
 * Turns each routine call into one line of text. A macro over the routine list writes the
 * TraceFormatter methods; each builds its line in a LineBuilder, and the Format overload for an
 * argument's kind decides how its value looks. The finished line goes to Line, which TraceSink
 * implements by writing to a stdio stream. The text of a line depends only on its own call, while
 * a failed write is remembered in ok_.
 */
#include "hostkit/trace_sink.h"

#include <charconv>
#include <initializer_list>
#include <tuple>

namespace ich6::host {

namespace {

// Numbers never go through the locale: decimal for counts, lengths,
// positions and plain values; 0x + eight upper-case hex digits for keys,
// tags, character set ids, colours and bit patterns; 0x + at least four
// hex digits for character codes.
std::string Dec(uint32_t v) {
    // The largest value, 4294967295, takes ten characters, so to_chars cannot run out of room and
    // its error code needs no check.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Hex(uint32_t v, int digits) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string s(buf, r.ptr);
    // to_chars writes the digits a to f in lower case; the prefix is added afterwards, so its x
    // stays small.
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    // The width is a minimum: with digits 4, 0x1F becomes 0x001F, while 0x12345 keeps its five
    // digits.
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
    LineBuilder& Arg(const char* name, const std::string& value) {
        s_ += ' ';
        s_ += name;
        s_ += '=';
        s_ += value;
        return *this;
    }
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

// Codes 0x41 and 0x42 give [0x0041 0x0042], and a count of 0 gives []. Past kMaxCodes the rest is
// neither read nor shown, only marked by dots. A null pointer prints as null whatever the count.
std::string Codes(const uint16_t* codes, uint32_t count) {
    if (codes == nullptr) return "null";
    std::string s = "[";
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
    // The fields 0, 5, 0, 7 give {1=5 3=7}, and a block of zeros gives {}. N comes from the
    // array's type, so the loop follows the block's declared size.
    std::string s = "{";
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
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

// Each kind of argument as the trace shows it; `all` holds every argument
// of the call, for codes whose number is another argument.
// clang-format off
template <typename All> std::string Format(routine_kind::Dec, uint32_t v, const All&) { return Dec(v); }
// Dec, Hex and Code all take a uint32_t, so the tag type alone picks the overload: 65 prints as
// 65, 0x00000041 or 0x0041.
template <typename All> std::string Format(routine_kind::Hex, uint32_t v, const All&) { return Hex8(v); }
template <typename All> std::string Format(routine_kind::Code, uint32_t v, const All&) { return Code(v); }
// clang-format on
template <int N, typename All>
std::string Format(routine_kind::Codes<N>, const uint16_t* codes, const All& all) {
    // N numbers the arguments from one and the tuple counts from zero, so Codes<2> takes its count
    // from a2, at index 1.
    return Codes(codes, std::get<N - 1>(all));
}
// The tail is the last three fields of the style descriptor.
template <typename All>
std::string Format(routine_kind::Tail, const uint32_t* tail, const All&) {
    if (tail == nullptr) return "null";
    return Fields({{"zero2", Dec(tail[0])}, {"baseKey", Hex8(tail[1])}, {"none", Hex8(tail[2])}});
}
// The only block routine 49 carries is the style descriptor.
template <typename All>
std::string Format(routine_kind::StyleBlock, const void* block, const All&) {
    if (block == nullptr) return "null";
    // The size field is printed but does not limit what is read, so the pointer must lead to a
    // complete Ich6StyleDescriptor.
    const auto& d = *static_cast<const Ich6StyleDescriptor*>(block);
    return Fields({{"size", Dec(d.size)},
                   {"key", Hex8(d.key)},
                   {"kind", Dec(d.kind)},
                   {"zero1", Dec(d.zero1)},
                   {"zero2", Dec(d.zero2)},
                   {"baseKey", Hex8(d.baseKey)},
                   {"none", Hex8(d.none)}});
}
template <typename All>
std::string Format(routine_kind::TabStop, const Ich6TabStop& t, const All&) {
    return Fields(
        {{"kind", Hex8(t.kind)}, {"zero1", Dec(t.zero1)}, {"zero2", Dec(t.zero2)}, {"position", Dec(t.position)}});
}
template <typename All>
std::string Format(routine_kind::DivisionSpec, const Ich6DivisionSpec& s, const All&) {
    return Fields({{"fixed22", Hex8(s.fixed22)},
                   {"zero1", Dec(s.zero1)},
                   {"parts", Dec(s.parts)},
                   {"distance", Dec(s.distance)},
                   {"zero2", Dec(s.zero2)}});
}
template <typename All>
std::string Format(routine_kind::DivisionEntry, const Ich6DivisionEntry& e, const All&) {
    return Fields({{"one", Dec(e.one)}, {"zero1", Dec(e.zero1)}, {"zero2", Dec(e.zero2)}, {"zero3", Dec(e.zero3)}});
}
template <typename Block, typename All>
std::string Format(routine_kind::Required<Block>, const Block& b, const All&) {
    // Serves any block type whose uint32_t array is called field. The block arrives as a
    // reference, so there is no null case here; that one is reported through NullBlock.
    return Sparse(b.field);
}

const char* NameOf(uint32_t id) {
    // NullBlock receives only an id, so the name is looked up here. The cases come from the
    // routine list, and two entries with the same id would not compile.
    switch (id) {
#define ICH6_ROUTINE(id, Name, result, n, ...) \
    case id: return #Name;
        ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
        default: return "Routine";
    }
}

}  // namespace

// "id Name", then " label=value" per argument.
#define ICH6_TRACE_ARG_(arg, a) b.Arg(ICH6_LABEL(arg), Format(ICH6_KIND(arg){}, a, all));
#define ICH6_TRACE_RETURN_VOID
// Expanded after the call to Line, so the mark is in the trace before its answer is worked out.
#define ICH6_TRACE_RETURN_ANSWER return MarkAnswer(a1, a2);
// The names b and all are used inside ICH6_TRACE_ARG_ and must match it. The tuple holds
// references to the parameters, not copies, so it must not outlive the call; it goes unused when a
// routine has no arguments.
#define ICH6_ROUTINE(id, Name, result, n, ...)                                                   \
    ICH6_SINK_RESULT_##result TraceFormatter::Name(ICH6_SINK_PARAMS(n, __VA_ARGS__)) {           \
        [[maybe_unused]] const auto all = std::forward_as_tuple(ICH6_ARG_NAMES(n, __VA_ARGS__)); \
        LineBuilder b(id, #Name);                                                                \
        ICH6_EACH_ARG(ICH6_TRACE_ARG_, n, __VA_ARGS__)                                           \
        Line(b.str());                                                                           \
        ICH6_TRACE_RETURN_##result                                                               \
    }
ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
#undef ICH6_TRACE_RETURN_ANSWER
#undef ICH6_TRACE_RETURN_VOID
#undef ICH6_TRACE_ARG_

void TraceFormatter::NullBlock(uint32_t id) { Line(LineBuilder(id, NameOf(id)).Arg("block", "null").str()); }

// The newline is added here, so callers pass the line without one. If the text is written short,
// the newline is not attempted. ok_ is only ever cleared here, so one failure outlasts later
// successful writes.
void TraceSink::Line(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fputc('\n', out_) == EOF) ok_ = false;
}

}  // namespace ich6::host
