// ich6 text: the document as UTF-8 text.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/converter.h"
#include "tools/text_output.h"

namespace ich6::tools {

namespace {

void PrintTextHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 text [OPTIONS] FILE\n"
                 "       ich6 text [OPTIONS] -o DIR FILE...\n"
                 "\n"
                 "Writes the text of an Ichitaro 5/6 document as UTF-8: the page line, headers\n"
                 "and footers under [header] or [footer], the secondary text under\n"
                 "[secondary text], then [body] and the main text, then each embedded\n"
                 "sub-document under [embedded document N]. Paragraph and line breaks become\n"
                 "newlines, tabs stay tabs, the page number of a page line becomes '#'.\n"
                 "Characters without a Unicode equivalent become U+FFFD and are counted in one\n"
                 "warning; the output is always valid UTF-8.\n"
                 "\n"
                 "With one FILE the text goes to standard output, or to the file given with -o\n"
                 "(unless that names a folder). With several FILEs, -o names a folder (created if\n"
                 "missing) that receives NAME.txt for each FILE; the documents are converted in\n"
                 "parallel, a progress line is shown on a terminal and a summary at the end.\n"
                 "\n"
                 "options:\n"
                 "  --body-only        write the main text alone: no headers, footers, secondary\n"
                 "                     text or embedded sub-documents, no markers\n"
                 "  -o, --output PATH  the output file, or the folder for several FILEs; a file\n"
                 "                     appears only once complete and is never an input\n"
                 "  -j, --jobs N       convert up to N documents at once (default: one per\n"
                 "                     processor)\n"
                 "  --timeout SECONDS  stop a document that takes longer (default 60; 0: never)\n"
                 "  --no-check         do not check the file's signature and directory first;\n"
                 "                     let the filter decide\n"
                 "  --filter PATH      use the filter library at PATH instead of the one beside\n"
                 "                     this program\n"
                 "  -h, --help         show this help\n"
                 "\n"
                 "Each document runs in a process of its own: one that crashes or hangs the\n"
                 "filter is reported and the others are still converted.\n"
                 "\n"
                 "exit status:\n"
                 "  0 success                 5 the filter rejected the document\n"
                 "  1 internal error or crash 6 a version 4 document (not read by ich6)\n"
                 "  2 missing or unreadable   7 truncated or malformed document\n"
                 "    file, a folder, not an  8 several FILEs: at least one failed\n"
                 "    Ichitaro 5/6 document   9 stopped by the time limit\n"
                 "  3 output error\n"
                 "  4 usage error\n");
}

Renderer MakeText(std::FILE* out, const ConvertOptions& options, const std::string&) {
    auto text = std::make_unique<TextOutput>(out, TextOptions{options.bodyOnly});
    TextOutput* raw = text.get();
    return {std::move(text), [raw] { return raw->failed(); }};
}

const OutputFormat kText{"text", ".txt", true, MakeText, PrintTextHelp};

int RunText(const std::vector<std::string>& args) { return RunConverter(kText, args); }

}  // namespace

ICH6_REGISTER_COMMAND(text, "text", "the document as UTF-8 text", RunText);

}  // namespace ich6::tools
