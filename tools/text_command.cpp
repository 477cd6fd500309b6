// ich6 text: the document as UTF-8 text.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/batch_runner.h"

namespace ich6::tools {

namespace {

// The whole text is the fprintf format string, so a percent sign added to it has to be doubled.
// The stream is a parameter, so the caller decides where the help goes.
void PrintTextHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 text [OPTIONS] FILE\n"
                 "       ich6 text [OPTIONS] -o DIR FILE|FOLDER...\n"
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
                 "(unless that names a folder). With several FILEs or a folder, -o names a folder\n"
                 "(created if missing) that receives NAME.txt for each document; the documents\n"
                 "are converted in parallel, a progress line is shown on a terminal and a summary\n"
                 "at the end.\n"
                 "\n"
                 "options:\n"
                 "  --body-only        write the main text alone: no headers, footers, secondary\n"
                 "                     text or embedded sub-documents, no markers\n");
}

// The command in the form RunConverter takes it: its name, the suffix of the files it writes, its
// output format and its help. The suffix has to agree with the NAME.txt that the help promises.
const OutputFormat kText{"text", ".txt", true, ICH6CONV_FORMAT_TEXT, PrintTextHelp};

// Parses nothing itself: the arguments go to RunConverter untouched, and its result is the exit
// status.
int RunText(const std::vector<std::string>& args) { return RunConverter(kText, args); }

}  // namespace

// RunText has internal linkage, so it is handed over here, in the file that defines it; without
// this line nothing would refer to it.
ICH6_REGISTER_COMMAND(text, "text", "the document as UTF-8 text", RunText);

}  // namespace ich6::tools
