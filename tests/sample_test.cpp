// The bundled sample is made by the document writer: its recipe must still
// produce it byte for byte, and it must read as the text the recipe holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "hostkit/driver.h"
#include "hostkit/listener.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "tools/text_output.h"
#include "writer/recipe.h"

namespace {

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened gives an
// empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kRecipe = std::string(ICH6_SOURCE_DIR) + "/examples/sample.recipe";
const std::string kSample = std::string(ICH6_SOURCE_DIR) + "/examples/sample.jbw";

TEST(BundledSample, WriterStillMakesItByteForByte) {
    const std::string recipe = Slurp(kRecipe);
    const std::string committed = Slurp(kSample);
    // A missing file reads as empty, so both inputs are checked before the recipe is built and
    // compared.
    ASSERT_FALSE(recipe.empty());
    ASSERT_FALSE(committed.empty());
    const auto built = ich6::writer::ParseRecipe(recipe).Build();
    const std::string made(built.bytes.begin(), built.bytes.end());
    EXPECT_EQ(made.size(), committed.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the rebuild hint and not two binary
    // strings; the sizes are reported separately above.
    EXPECT_TRUE(made == committed) << "examples/sample.jbw differs from what its recipe makes; "
                                      "rebuild it with: ich6 make examples/sample.recipe -o examples/sample.jbw";
}

TEST(BundledSample, ReadsAsReadableJapanese) {
    const std::string bytes = Slurp(kSample);
    ich6::host::BufferStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    ASSERT_NE(out, nullptr);
    {
        // The inner scope destroys the listener and the text output while the FILE they write to
        // is still open.
        ich6::tools::TextOutput text(out, {});
        ich6::host::Listener listener(text);
        const auto result = ich6::host::Drive(ich6::test::LinkedFilterApi(), stream.host(), listener);
        listener.Finish();
        EXPECT_EQ(result.openResult, 0u);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(listener.unconvertible(), 0u);
    }
    // open_memstream guarantees buf and len only after a flush or close, so the text is copied
    // after this call. The buffer then belongs to the caller and is released with free.
    std::fclose(out);
    const std::string got(buf, len);
    std::free(buf);
    // Each piece is searched for on its own, so neither the order of the pieces nor the text
    // between them is checked.
    for (const char* line : {"[header]\n文書管理室 御中\n", "[footer]\n- # -\n", "[body]\n一太郎の文書を読む\n\n",
                             "漢字とひらがな、カタカナ、ﾊﾝｶｸｶﾅ、ASCII 0123456789 が混ざります。\n", "番号\t①②③\tⅠⅡⅢ\n",
                             "┌──┐ 罫線\n", "拡張文字: ™µ①é\n", "\n以上\n"}) {
        EXPECT_NE(got.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << got;
    }
}

}  // namespace
