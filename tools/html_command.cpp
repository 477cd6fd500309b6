// ich6 html: the document as one self-contained HTML page.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command.h"
#include "tools/batch_runner.h"

namespace ich6::tools {

namespace {

// Called through the help pointer in kHtml. The text stops at the "options:" heading because the
// option lines shared by the converting commands are printed after it, so new paragraphs belong
// above that heading.
void PrintHtmlHelp(std::FILE* out) {
    // The text is itself the format string and no arguments follow, so a percent sign added to it
    // must be written twice. Much of it describes work done by the conversion library and
    // RunConverter, and it has to be kept in step with them.
    std::fprintf(out,
                 "usage: ich6 html [OPTIONS] FILE\n"
                 "       ich6 html [OPTIONS] -o DIR FILE|FOLDER...\n"
                 "\n"
                 "Writes an Ichitaro 5/6 document as one self-contained HTML5 page in UTF-8: a\n"
                 "sheet of the document's page size and margins (CSS @page when printed) with\n"
                 "the page line and headers at the top, the secondary text, the body, embedded\n"
                 "sub-documents and frames where the text anchors them, and the footers at the\n"
                 "bottom. Printed, headers and footers stand in the page margins of the pages\n"
                 "they belong on (every page, odd or even pages) with each page's number.\n"
                 "Paragraphs keep their alignment, indents and line spacing; characters keep\n"
                 "their fonts (by the names in the document's font list, then Japanese and\n"
                 "generic fallbacks), sizes, colours, bold, italic, underline, strike-through and\n"
                 "emphasis marks; styles and formats become short CSS classes, all defined in the\n"
                 "page's head. Everything taken from the document is escaped. Characters without\n"
                 "a Unicode equivalent become U+FFFD and are counted in one warning.\n"
                 "\n"
                 "With one FILE the page goes to standard output, or to the file given with -o\n"
                 "(unless that names a folder). With several FILEs or a folder, -o names a folder\n"
                 "(created if missing) that receives NAME.html for each document; the documents\n"
                 "are converted in parallel, a progress line is shown on a terminal and a summary\n"
                 "at the end.\n"
                 "\n"
                 "options:\n");
}

// The page title is the file's base name, the conversion library's default.
const OutputFormat kHtml{"html", ".html", false, ICH6CONV_FORMAT_HTML, PrintHtmlHelp};

// Everything particular to HTML lies in kHtml: the ".html" ending for batch output, the library's
// HTML format, and false for --body-only, which this command does not accept.
int RunHtml(const std::vector<std::string>& args) { return RunConverter(kHtml, args); }

}  // namespace

// The name given here repeats the command field of kHtml, which the diagnostics print, so the two
// must be changed together.
ICH6_REGISTER_COMMAND(html, "html", "the document as one self-contained HTML page", RunHtml);

}  // namespace ich6::tools
