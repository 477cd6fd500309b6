// The text output gathers the body into writes of a fixed size: whatever
// the sizes of the pieces, around that size and across it, the output is
// their text in order, with a part that ends inside the body written where
// it ended; and a failed write is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/text_output.h"

namespace {

using ich6::host::CharFormat;
using ich6::host::ParaFormat;
using ich6::host::PartKind;
using ich6::tools::TextOutput;

// A piece of n bytes that differs from its neighbours.
std::string Piece(size_t index, size_t n) { return std::string(n, static_cast<char>('a' + index % 26)); }

TEST(TextOutput, WritesPiecesOfAnySizeInOrder) {
    constexpr size_t kWrite = 64 * 1024;
    struct Case {
        const char* name;
        std::vector<size_t> pieces;
        size_t headerAfter;  // a header part ends after this many pieces (none: past the end)
    };
    const Case cases[] = {
        {"one byte", {1}, 9},
        {"up to the end of the buffer, then one byte", {kWrite - 1, 1, 1}, 9},
        {"exactly the buffer", {kWrite, 1}, 9},
        {"one past the buffer", {kWrite + 1}, 9},
        {"across the end", {kWrite - 1, 2, kWrite}, 9},
        {"several buffers at once", {3 * kWrite + 5, 7}, 9},
        {"many small pieces", std::vector<size_t>(2000, 100), 9999},
        {"a header ends at the end of the buffer", {kWrite - 4, 10}, 1},
        {"a header ends in the middle", {100, kWrite}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;  // nothing came before the body: no label for it
        char* buf = nullptr;
        size_t len = 0;
        std::FILE* out = open_memstream(&buf, &len);
        ASSERT_NE(out, nullptr);
        {
            TextOutput text(out, {});
            text.BeginPart(PartKind::Body, 0, nullptr);
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                const std::string p = Piece(i, c.pieces[i]);
                text.Text(p, CharFormat{});
                expected += p;
                if (i + 1 == c.headerAfter) {
                    ich6::host::HeaderFooterBlock hf;
                    hf.type = 14;
                    text.BeginPart(PartKind::HeaderFooter, 1, &hf);
                    text.Text("head", CharFormat{});
                    text.Tab();
                    text.Text("line", CharFormat{});
                    text.EndPart(PartKind::HeaderFooter, 1);
                    expected += "[header]\nhead\tline\n\n";
                }
            }
            text.ParagraphBreak(ParaFormat{});
            expected += "\n";
            text.EndPart(PartKind::Body, 0);
            text.EndDocument();
            EXPECT_FALSE(text.failed());
        }
        std::fclose(out);
        const std::string got(buf, len);
        std::free(buf);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

TEST(TextOutput, ReportsAFailedWrite) {
    for (size_t n : {size_t{1}, size_t{200000}}) {
        SCOPED_TRACE(n);
        std::FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) GTEST_SKIP() << "no /dev/full";
        std::setvbuf(full, nullptr, _IONBF, 0);
        TextOutput text(full, {});
        text.BeginPart(PartKind::Body, 0, nullptr);
        text.Text(std::string(n, 'x'), CharFormat{});
        text.EndPart(PartKind::Body, 0);
        text.EndDocument();
        EXPECT_TRUE(text.failed());
        std::fclose(full);
    }
}

}  // namespace
