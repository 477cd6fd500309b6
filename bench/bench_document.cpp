// ich6_bench_document SIZE DOC SJIS: writes the benchmark document of about
// SIZE bytes (bench_documents.h) to DOC, and the text its main part shows,
// as plain Shift_JIS, to SJIS: characters as they are, a tab for a tab, a
// newline for each paragraph and line break, a space for a control byte.
// That file is what a user holding the text alone would convert. Codes
// that code page 932 does not assign (the filter reports some ruled-line
// characters so) are left out: the converters would stop at them.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "writer/document.h"
#include "writer/shift_jis.h"

namespace {

using namespace ich6::writer;

// Whether code page 932 assigns each double-byte code.
std::vector<bool> AssignedDoubleByteCodes() {
    std::vector<bool> assigned(0x10000, false);
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsSjisLeadByte(static_cast<uint8_t>(lead))) continue;
        for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
            const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
            assigned[code] = SjisCodeToUtf8(code) != "\uFFFD";
        }
    }
    return assigned;
}

Bytes PlainShiftJis(const TextEvents& events) {
    static const std::vector<bool> assigned = AssignedDoubleByteCodes();
    Bytes out;
    out.reserve(events.size() * 2);
    for (const TextEvent& e : events) {
        switch (e.kind) {
            case TextEventKind::kChar:
                if (e.value > 0xFF) {
                    if (e.value > 0xFFFF || !assigned[e.value]) break;
                    out.push_back(static_cast<uint8_t>(e.value >> 8));
                }
                out.push_back(static_cast<uint8_t>(e.value));
                break;
            case TextEventKind::kSpecial: out.push_back(e.value == 1 ? '\t' : '\n'); break;
            case TextEventKind::kBreak: out.push_back('\n'); break;
            default: break;  // extended characters, anchors, frames: no Shift_JIS form
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ich6_bench_document SIZE DOC SJIS\n");
        return 4;
    }
    try {
        const uint64_t size = std::strtoull(argv[1], nullptr, 10);
        Document doc = ich6::bench::MakeBenchDocument(size);
        Built built = doc.Build();
        WriteFileAtomically(argv[2], built.bytes);
        WriteFileAtomically(argv[3], PlainShiftJis(built.events));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ich6_bench_document: %s\n", e.what());
        return 1;
    }
    return 0;
}
