// Property: for random writer documents of both versions and every block
// size, with index and list blocks inside the text, the main text the
// filter reports is exactly the text the writer put in: read straight
// through, with a stop at every break, and with the reading position copied
// out and back between every two read calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "text/text.h"
#include "writer/random_document.h"

namespace {

using ich6::writer::TextEvent;
using ich6::writer::TextEventKind;
using ich6::writer::TextEvents;

uint32_t Field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::stoul(line.substr(at + name.size() + 2), nullptr, 0));
}

int Id(const std::string& line) { return std::stoi(line); }

// The events of the main text: everything after the last stage mark, less
// the object descriptions and the end of the document.
TextEvents MainTextEvents(const std::vector<std::string>& lines) {
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Id(lines[i]) == 5 && Field(lines[i], "mark") == 9) start = i + 1;
    }
    TextEvents out;
    bool unicode = false;
    for (size_t i = start; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        switch (Id(l)) {
            case 1: {
                const uint32_t code = Field(l, "code");
                if (unicode) {
                    out.push_back({TextEventKind::kExtended, code});
                } else {
                    out.push_back({TextEventKind::kChar, code});
                }
                break;
            }
            case 2: out.push_back({TextEventKind::kSpecial, Field(l, "n")}); break;
            case 5: {
                const uint32_t mark = Field(l, "mark");
                const bool description = i + 1 < lines.size() && Id(lines[i + 1]) == 75;
                if (mark == 1 && !description) out.push_back({TextEventKind::kBreak, 'A'});
                if (mark == 21) out.push_back({TextEventKind::kBreak, 'C'});
                break;
            }
            case 49:
                if (Field(l, "tag") == ICH6_TAG_HEADFOOT && ICH6_KEY_IS_OBJECT(Field(l, "key"))) {
                    out.push_back({TextEventKind::kFrame, ICH6_OBJECT_OF_KEY(Field(l, "key"))});
                }
                break;
            case 74: out.push_back({TextEventKind::kAnchor, ICH6_OBJECT_OF_KEY(Field(l, "key"))}); break;
            case 90: unicode = Field(l, "charSet") == ICH6_CS_UNICODE; break;
            default: break;
        }
    }
    return out;
}

// The writer's expectation in the same terms: break letters D to G report
// as A does; extended characters as the code point the tables give.
TextEvents Expected(const TextEvents& written) {
    TextEvents out;
    for (TextEvent e : written) {
        if (e.kind == TextEventKind::kBreak && e.value != 'C') e.value = 'A';
        if (e.kind == TextEventKind::kExtended) {
            const uint32_t s = e.value >> 8, x = e.value & 0xFF;
            uint32_t cp = 0x3000;
            switch (s) {
                case 0xF5: cp = ich6::LookupExtChar(0, static_cast<uint16_t>(e.value)); break;
                case 0xF6: cp = ich6::LookupExtChar(1, static_cast<uint16_t>(e.value)); break;
                case 0xF7: cp = ich6::LookupExtChar(3, static_cast<uint16_t>(e.value)); break;
                case 0xF8: cp = ich6::LookupExtChar(2, static_cast<uint16_t>(e.value)); break;
                case 0xF9: cp = ich6::LookupExtChar(4, static_cast<uint16_t>(e.value)); break;
                case 0x20: cp = ich6::LookupExtChar(4, static_cast<uint16_t>(0xF900 | ((x + 0x50) & 0xFF))); break;
                case 0x2E: cp = 0x2D; break;
                default: break;
            }
            e.value = cp;
        }
        out.push_back(e);
    }
    return out;
}

struct Mode {
    const char* name;
    bool stopAtEveryBreak;
    bool roundTrip;
};

class RandomText : public ::testing::TestWithParam<Mode> {};

TEST_P(RandomText, FilterReportsWhatTheWriterPutIn) {
    const Mode mode = GetParam();
    int checked = 0;
    for (uint64_t seed = 1; seed <= 36; ++seed) {
        ich6::writer::RandomOptions o;
        o.seed = seed;
        o.approx_size = 3000 + (seed % 5) * 2500;
        o.version = static_cast<uint16_t>(seed % 2 == 0 ? 2 : 3);
        o.block_size = static_cast<uint16_t>(512u << (seed % 3));
        ich6::writer::Built built;
        try {
            built = ich6::writer::MakeRandomDocument(o).document.Build();
        } catch (const std::exception&) {
            continue;  // the writer could not lay this seed out; others cover the layout
        }
        ich6::host::BufferStream stream(built.bytes);
        ich6::test::Recorder recorder;
        ich6::host::DriverOptions options;
        if (mode.stopAtEveryBreak) options.stopAtBreak = [](uint64_t) { return true; };
        options.roundTripSaveData = mode.roundTrip;
        options.maxReadCalls = 100000;
        const auto result = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
        ASSERT_EQ(result.openResult, 0u) << "seed " << seed;
        ASSERT_TRUE(result.ended) << "seed " << seed;
        const TextEvents got = MainTextEvents(recorder.lines());
        const TextEvents want = Expected(built.events);
        ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " v" << *o.version << " bs " << *o.block_size
                                           << "\n got: " << ich6::writer::Describe(got).substr(0, 400)
                                           << "\nwant: " << ich6::writer::Describe(want).substr(0, 400);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << "seed " << seed << " event " << i;
        }
        ++checked;
    }
    EXPECT_GE(checked, 24) << "too few random documents could be built";
}

INSTANTIATE_TEST_SUITE_P(Modes, RandomText,
                         ::testing::Values(Mode{"Straight", false, false}, Mode{"StopAtEveryBreak", true, false},
                                           Mode{"StopAndRoundTrip", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
