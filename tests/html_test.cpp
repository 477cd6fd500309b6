// The HTML output: what each kind of document content becomes in the page,
// that everything from the document is escaped, and that the page is well
// formed (balanced elements, no block inside a paragraph, valid UTF-8).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "hostkit/listener.h"
#include "tools/html_output.h"

namespace {

using ich6::host::Listener;

// Renders the calls fed to a listener into a page.
// Everything written to a temporary file, which is closed.
std::string ReadBackAndClose(std::FILE* f) {
    std::string out;
    // The stream stands at its end after the page was written, and C also requires a repositioning
    // call between writing and reading the same stream.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // Closing a std::tmpfile() stream also deletes its file, so the text in out is the only copy
    // left.
    std::fclose(f);
    return out;
}

// Each call builds its own output and listener, so nothing carries over from one rendering to the
// next. The feed only has to make the listener calls; Finish() is called here.
std::string Render(const std::function<void(Listener&)>& feed, const std::string& title = "doc.jbw") {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    {
        // The output must outlive the listener that writes to it, so it is declared first and
        // destroyed last. The braces end both before the file is read back and closed.
        ich6::tools::HtmlOutput html(f, {title});
        Listener listener(html);
        feed(listener);
        listener.Finish();
        // Asked only after Finish(), so that an error in what is written at the end counts too.
        EXPECT_FALSE(html.failed());
    }
    return ReadBackAndClose(f);
}

// Feeds one code per byte. Going through unsigned char keeps bytes from 0x80 up positive; as a
// signed char they would turn into huge codes. Two-byte characters are not paired here, so callers
// pass single-byte text.
void Chars(Listener& l, const std::string& bytes) {
    for (unsigned char c : bytes) l.Char(c);
}

// Checks the shape of the sequences: a lead byte gives the length, and the right number of
// continuation bytes must follow. An empty string is valid.
bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xE3 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x82, or 0xFF, fits no pattern and gives 0, which is refused
        // below along with a sequence that runs past the end.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A structural check of our own markup: every element closed in order, void
// elements unclosed, nothing block-level inside a paragraph, no stray '<' or
// '>' in text, and the <style> element not ended early.
std::string StructureProblem(const std::string& html) {
    // Elements that have no end tag and so never go on the stack of open elements. An element of
    // this kind that the output starts to use must be added here, or it is reported as never
    // closed.
    static const std::set<std::string> kVoid = {"meta", "br"};
    static const std::set<std::string> kBlock = {"p", "div", "section", "header", "footer", "main", "aside"};
    std::vector<std::string> open;
    size_t i = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the whole page.
    if (html.rfind("<!DOCTYPE html>\n", 0) != 0) return "no doctype";
    i = html.find('\n') + 1;
    while (i < html.size()) {
        const size_t lt = html.find('<', i);
        // The text up to the next tag, or to the end of the page when no tag is left. Text after
        // the last tag is therefore checked as well before the loop ends.
        const std::string text = html.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        if (text.find('>') != std::string::npos) return "a '>' in text: " + text;
        if (lt == std::string::npos) break;
        const size_t gt = html.find('>', lt);
        if (gt == std::string::npos) return "an unterminated tag";
        const std::string tag = html.substr(lt + 1, gt - lt - 1);
        const bool closing = !tag.empty() && tag[0] == '/';
        // The search for the end of the name starts at 1 so that the slash of an end tag is not
        // taken for it: "p class=p1" gives "p", "/p" gives "p" and "br/" gives "br".
        std::string name = tag.substr(closing ? 1 : 0, tag.find_first_of(" /", 1) - (closing ? 1 : 0));
        // An unescaped '<' in text swallows the next real tag: "a < b<p>" is read as the tag "
        // b<p", whose name still holds a '<'.
        if (name.empty() || name.find('<') != std::string::npos) return "a '<' in text";
        i = gt + 1;
        if (closing) {
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
            open.pop_back();
            continue;
        }
        // Looks through all open elements, not just the innermost, so a div in a span in a
        // paragraph is found too.
        if (kBlock.count(name) != 0)
            for (const auto& o : open)
                if (o == "p") return "<" + name + "> inside <p>";
        if (kVoid.count(name) != 0) continue;
        // The content of these two is not markup, so it is skipped up to the end tag; a '>' in it
        // is no fault, while a '<' is still reported.
        if (name == "style" || name == "title") {
            const size_t end = html.find("</" + name + ">", i);
            if (end == std::string::npos) return "<" + name + "> not closed";
            const std::string raw = html.substr(i, end - i);
            if (raw.find('<') != std::string::npos) return "a '<' inside <" + name + ">";
            // The 3 counts "</" and ">": "</style>" is 5 + 3 = 8 characters. The end tag is passed
            // over here because the start tag was not pushed.
            i = end + name.size() + 3;
            continue;
        }
        open.push_back(name);
    }
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return "";
}

// The page with every paragraph class and run element replaced by the rule
// it stands for (<p style="RULE">, <span style="RULE">), so that cases state
// what a reader gets, not how the classes are numbered. A class without a
// rule is marked UNDEFINED.
std::string Resolved(const std::string& html) {
    const size_t headEnd = html.find("</head>");
    const std::string head = html.substr(0, headEnd);
    std::map<std::string, std::string> rules;
    // Matches a rule at the start of a line, either a paragraph class (.p1{...}) or a run element
    // (c-1{...}). The captured rule stops at the first '}', so a brace within a quoted font name
    // cuts it short; the case with such a name finds its text in the head, which is returned
    // unchanged.
    static const std::regex kRule(R"(\n\.?((?:p|c-)[0-9a-z]+)\{([^}]*)\})");
    for (std::sregex_iterator it(head.begin(), head.end(), kRule), end; it != end; ++it) rules[(*it)[1]] = (*it)[2];
    const auto rule = [&](const std::string& name) {
        const auto it = rules.find(name);
        // The test of the cases searches for this word, so a class or run element used without a
        // rule fails there.
        return it == rules.end() ? std::string("UNDEFINED") : it->second;
    };
    std::string body = html.substr(headEnd == std::string::npos ? 0 : headEnd), out;
    // Group 1 is set for a paragraph with a class, group 2 for the start of a run element, and
    // neither for its end. A plain <p> does not match and stays as it is.
    static const std::regex kRef(R"(<p class=(p[0-9a-z]+)>|<(c-[0-9a-z]+)>|</c-[0-9a-z]+>)");
    size_t at = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), kRef), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Copies what lies between the previous match and this one; the return statement adds what
        // follows the last.
        out += body.substr(at, static_cast<size_t>(m.position()) - at);
        if (m[1].matched) {
            out += "<p style=\"" + rule(m[1]) + "\">";
        } else if (m[2].matched) {
            out += "<span style=\"" + rule(m[2]) + "\">";
        } else {
            out += "</span>";
        }
        at = static_cast<size_t>(m.position() + m.length());
    }
    return head + out + body.substr(at);
}

// The slot that takes the distance depends on the kind: 8 for a header, 16 for a footer. The
// remaining fields stay zero through the empty braces.
Ich6HeaderFooterInfo BlockInfo(bool header, uint32_t distance) {
    Ich6HeaderFooterInfo info{};
    info.field[0] = header ? 8 : 4;
    info.field[header ? 8 : 16] = distance;
    return info;
}

// Announces the block before its text is opened, with a number one higher than the counter of the
// text: counter 0 goes with 1. No paragraph mark is fed; Close() has to end the paragraph.
void HeaderFooter(Listener& l, bool header, uint32_t counter, const std::string& text) {
    l.HeaderFooterBlock(header ? 14 : 22, counter + 1, BlockInfo(header, 566));
    l.Open(ICH6_TAG_HEADFOOT, counter, nullptr);
    // In the expected pages the value 2 comes out as right alignment and 3 as centred.
    l.Property(12, header ? 2 : 3, 0, 0);
    Chars(l, text);
    l.Close(ICH6_TAG_HEADFOOT, counter);
}

// Both lists are searched in the page after Resolved(), so paragraph formats are written as <p
// style="..."> and runs as <span style="...">.
struct Case {
    const char* name;
    std::function<void(Listener&)> feed;
    std::vector<std::string> expected;  // each must appear in the page
    std::vector<std::string> absent;    // none may appear
};

// The two lists differ in use: SERIF holds only the fallback families, so a case writes the
// document's own font name in front of it, while GOTHIC already begins with that name.
#define SERIF "\"Noto Serif CJK JP\",\"Hiragino Mincho ProN\",\"Yu Mincho\",\"IPAexMincho\",serif"
#define GOTHIC "\"ＭＳ ゴシック\",\"Noto Sans CJK JP\",\"Hiragino Sans\",\"Yu Gothic\",\"IPAexGothic\",sans-serif"

// Built once, on the first call. The cases do not depend on their order, since each is rendered
// with a fresh listener.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"markup in the text is escaped",
         [](Listener& l) {
             Chars(l, "<b>&\"'</b>");
             l.Mark(2, 0);
         },
         {"<p>&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt;</p>"},
         {"<b>"}},
        {"a font name cannot end its CSS string, rule or the style element",
         [](Listener& l) {
             // The quote would end the CSS string, the brace the rule and the tag the style
             // element. The quote and angle brackets must come out as hex escapes, whose closing
             // space keeps a following letter from being read as another hex digit. The brace may
             // stay, as it ends nothing inside a string that is still open.
             const std::string evil = "\"}</style><script>";
             std::vector<uint16_t> codes(evil.begin(), evil.end());
             l.Font(9, 0x1000, codes.data(), static_cast<uint32_t>(codes.size()), ICH6_CS_SHIFT_JIS);
             l.SelectFont(9);
             Chars(l, "x");
             l.Mark(2, 0);
         },
         {"font-family:\"\\22 }\\3c /style\\3e \\3c script\\3e \",\"Noto Serif CJK JP\","},
         {"<script>"}},
        {"empty paragraphs keep their line; spaces and tabs are kept",
         [](Listener& l) {
             Chars(l, "a  b");
             l.Special(1);
             Chars(l, "c");
             l.Mark(1, 0);
             // A second mark with no text before it makes the empty paragraph, which needs a <br>
             // to keep its height.
             l.Mark(1, 0);
             Chars(l, "d");
             l.Mark(2, 0);
         },
         {"<p>a  b\tc</p>\n<p><br></p>\n<p>d</p>", "white-space:pre-wrap"},
         {}},
        {"paragraph alignment, indents and line spacing",
         [](Listener& l) {
             l.Property(12, 3, 0, 0);
             // The first-line indent is relative to the left margin: 6 - 5 gives 1em here, and 2 -
             // 4 gives -2em for the last paragraph.
             l.ParagraphValues(104, 5, 3, 6);
             // With 0x203 the value is in twentieths of a point, 566 / 20 = 28.3pt; with 0x205 the
             // 60 further down becomes the factor 1.6.
             l.Property(14, 0x203, 566, 0);
             Chars(l, "a");
             l.Mark(1, 0);
             // Paragraph b is expected without the margins and the 28.3pt of the one before, so
             // those values must end with their paragraph.
             l.Property(12, 2, 0, 0);
             l.Property(14, 0x205, 60, 0);
             Chars(l, "b");
             l.Mark(1, 0);
             l.Property(12, 1, 0, 0);
             l.ParagraphValues(104, 4, 0, 2);
             Chars(l, "c");
             l.Mark(2, 0);
         },
         {"<p style=\"text-align:center;margin-left:5em;margin-right:3em;text-indent:1em;line-height:28.3pt;\">a</p>",
          "<p style=\"text-align:right;line-height:1.6;\">b</p>",
          "<p style=\"text-align:left;margin-left:4em;text-indent:-2em;\">c</p>"},
         {}},
        {"character attributes, colours, fonts and sizes",
         [](Listener& l) {
             const uint16_t name[] = {0x826C, 0x8272, 0x0020, 0x8353, 0x8356, 0x8362, 0x834E};  // ＭＳ ゴシック
             l.Font(0x2078, 0x1000, name, 7, ICH6_CS_SHIFT_JIS);
             l.SelectFont(0x2078);
             l.Property(8, 2, 1, 0);
             l.Property(8, 3, 1, 0);
             Chars(l, "B");
             // Takes bold and italic off again but leaves the font: the next run is expected with
             // the same family and neither attribute.
             l.StyleCode(33, 0xFFFF, 2);
             // The lowest byte is red, so 0x0000FF becomes #ff0000.
             l.Colour(0, 0x0000FF);
             l.Property(8, 4, 1, 0);
             l.Property(8, 12, 1, 0);
             Chars(l, "U");
             l.StyleCode(33, 0xFFFF, 2);
             l.Property(8, 11, 1, 0);
             // Sizes are in twentieths of a point: 368 / 20 = 18.4pt.
             l.Property(9, 368, 0, 0);
             Chars(l, "E");
             l.Mark(2, 0);
         },
         {"<p><span style=\"font-family:" GOTHIC ";font-weight:bold;font-style:italic;\">B</span>"
          "<span style=\"font-family:" GOTHIC ";text-decoration-line:underline line-through;color:#ff0000;\">U</span>"
          "<span style=\"font-family:" GOTHIC ";font-size:18.4pt;-webkit-text-emphasis:filled sesame;"
          "text-emphasis:filled sesame;\">E</span></p>"},
         {}},
        {"runs of the same look share one element, wherever their formats differ",
         [](Listener& l) {
             const uint16_t name[] = {'A'};
             l.Font(1, 0x1000, name, 1, ICH6_CS_SHIFT_JIS);
             l.Font(2, 0x1000, name, 1, ICH6_CS_SHIFT_JIS);  // another key, the same face
             l.SelectFont(1);
             Chars(l, "one");
             l.SelectFont(2);
             Chars(l, "two");
             l.Property(8, 2, 1, 0);
             Chars(l, "bold");
             l.Property(8, 2, 0, 0);
             l.SelectFont(1);
             Chars(l, "three");
             l.Mark(2, 0);
         },
         {"<p><span style=\"font-family:\"A\"," SERIF ";\">onetwo</span><span style=\"font-family:\"A\"," SERIF
          ";font-weight:bold;\">bold</span><span style=\"font-family:\"A\"," SERIF ";\">three</span></p>"},
         {}},
        {"styles become the rules of their paragraphs, over the base style",
         [](Listener& l) {
             // Style 0 is the base: its line height, 334 / 20 = 16.7pt, also shows in the
             // paragraph of style 3, which does not set one. The size under 0xFFFF, 209 / 20 =
             // 10.45pt, goes to the whole sheet instead of to a paragraph.
             for (uint32_t key : {0u, 0xFFFFu, 3u}) {
                 l.Open(ICH6_TAG_STYLE, key, nullptr);
                 if (key == 0) l.Property(14, 0x202, 334, 0);
                 if (key == 0xFFFF) l.Property(9, 209, 0, 0);
                 if (key == 3) {
                     l.Property(12, 3, 0, 0);
                     l.Property(8, 2, 1, 0);
                 }
                 l.Close(ICH6_TAG_STYLE, 0xFFFFFFFFu);
             }
             l.SelectStyle(0);
             Chars(l, "plain");
             l.Mark(1, 0);
             l.SelectStyle(3);
             Chars(l, "styled");
             l.Mark(2, 0);
         },
         {".ich6-sheet{font-size:10.45pt;}", "<p style=\"line-height:16.7pt;\">plain</p>",
          "<p style=\"line-height:16.7pt;text-align:center;font-weight:bold;\">styled</p>"},
         {}},
        {"the page size and margins make the sheet and the printed page; tab stops its tab size",
         [](Listener& l) {
             // The height comes first, while CSS wants the width first: 16837 / 20 = 841.85pt high
             // and 11905 / 20 = 595.25pt wide.
             l.Property(34, 16837, 11905, 0);
             // Left, then right: 85pt and 56.7pt. The next call gives top and bottom, 70.85pt and
             // 113.4pt, and CSS lists the four as top, right, bottom, left.
             l.Property(37, 1700, 1134, 0);
             l.Property(20, 1417, 2268, 0);
             l.Property(21, 0, 0, 0);
             // Stops at 7, 15, 23, 31 and 39 lie 8 apart, which is where the expected tab-size of
             // 8ch comes from.
             for (uint32_t p = 7; p < 40; p += 8) l.TabStop(Ich6TabStop{0x501, 0, 0, p});
             l.Property(23, 0, 0, 0);
             l.Mark(2, 0);
         },
         {"@page{size:595.25pt 841.85pt;margin:70.85pt 56.7pt 113.4pt 85pt;}", "width:595.25pt;min-height:841.85pt;",
          "padding:70.85pt 56.7pt 113.4pt 85pt;", "tab-size:8ch"},
         {}},
        {"headers on top, footers at the foot, the page number marked, the secondary text aside; printed, "
         "each in the page margin of its alignment with the page counted",
         [](Listener& l) {
             HeaderFooter(l, true, 0, "Head");
             l.HeaderFooterBlock(22, 4, BlockInfo(false, 1020));
             l.Open(ICH6_TAG_HEADFOOT, 1, nullptr);
             Chars(l, "- ");
             // The page number has two forms: a marked "#" on screen, and counter(page) between
             // the two strings in the printed margin box.
             l.Special(8);
             Chars(l, " -");
             l.Close(ICH6_TAG_HEADFOOT, 1);
             // The text between this mark and the next is the secondary text, which goes into the
             // aside and not into the body.
             l.Mark(9, 0);
             Chars(l, "memo");
             l.Mark(9, 0);
             Chars(l, "body");
             l.Mark(2, 0);
         },
         {"<header class=\"ich6-headers\">\n<div class=\"ich6-header\" data-block=\"14\">\n<p "
          "style=\"text-align:right;\">"
          "Head</p>\n</div>\n</header>\n<aside class=\"ich6-secondary\">\n<p>memo</p>\n</aside>\n"
          "<main class=\"ich6-body\">\n<p>body</p>\n</main>\n<footer class=\"ich6-footers\">\n"
          "<div class=\"ich6-footer\" data-block=\"22\">\n<p>- <span class=\"ich6-page-number\">#</span> -</p>",
          "@page{@bottom-left{content:\"- \" counter(page) \" -\";", "@top-right{content:\"Head\";", "@media print{",
          ".ich6-headers,.ich6-footers{display:none}"},
         {"@page :left", "@page :right"}},
        {"printed, a header goes on the pages its block names, and several of one place share their box",
         [](Listener& l) {
             // Type 12 must print on right-hand pages, 10 on left-hand pages and 14 on both. The
             // two blocks of type 14 have the same place, so their texts are joined in one content
             // value with spaces between.
             const std::pair<uint32_t, const char*> blocks[] = {{12, "odd"}, {10, "even"}, {14, "all"}, {14, "too"}};
             uint32_t counter = 0;
             for (const auto& [type, text] : blocks) {
                 l.HeaderFooterBlock(type, counter + 1, BlockInfo(true, 566));
                 l.Open(ICH6_TAG_HEADFOOT, counter, nullptr);
                 l.Property(12, 3, 0, 0);
                 Chars(l, text);
                 // Becomes a line break, written \0a in the CSS string; the quote fed after it
                 // becomes \22.
                 l.Special(4);
                 Chars(l, "x\"");
                 // The counter moves on only after Close() has been given the value that Open()
                 // had.
                 l.Close(ICH6_TAG_HEADFOOT, counter++);
             }
             l.Mark(9, 0);
             l.Mark(9, 0);
             Chars(l, "body");
             l.Mark(2, 0);
         },
         {"@page :right{@top-center{content:\"odd\\0a x\\22 \";",
          "@page :left{@top-center{content:\"even\\0a x\\22 \";",
          "@page{@top-center{content:\"all\\0a x\\22 \" \"  \" \"too\\0a x\\22 \";white-space:pre-wrap;"},
         {}},
        {"a sub-document stands at its anchor, one never anchored after the body; frames stand in their paragraph",
         [](Listener& l) {
             // The sub-documents arrive before the body and have to be kept until their anchor.
             // Index 0 answers to object 1 and gets the id embedded-1; index 1 is never anchored
             // and so follows the end of main.
             for (uint32_t index : {0u, 1u}) {
                 l.Open(ICH6_TAG_SUBDOC, index, nullptr);
                 Chars(l, index == 0 ? "first" : "second");
                 l.Mark(1, 0);
                 l.Close(ICH6_TAG_SUBDOC, index);
             }
             l.Mark(9, 0);
             Chars(l, "a");
             // The anchor cuts the paragraph in two, since a section may not stand inside a <p>.
             l.ObjectAnchor(1, ICH6_KEY_OBJECT(1));
             Chars(l, "b");
             // The same tag as a header or footer, but with an object key, makes a frame.
             l.Open(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(5), nullptr);
             Chars(l, "in frame");
             l.Close(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(5));
             Chars(l, "c");
             // No sub-document belongs to object 9, so a placeholder is left within the paragraph.
             l.ObjectAnchor(1, ICH6_KEY_OBJECT(9));
             l.Mark(1, 0);
             l.Mark(2, 0);
         },
         {"<p>a</p>\n<section class=\"ich6-embedded\" id=\"embedded-1\">\n<div class=\"ich6-label\">embedded document 1"
          "</div>\n<p>first</p>\n</section>\n<p>b</p>\n<div class=\"ich6-frame\" data-object=\"5\">\n<p>in frame</p>\n"
          "</div>\n<p>c<span class=\"ich6-object\">[object 9]</span></p>\n</main>\n"
          "<section class=\"ich6-embedded\" id=\"embedded-2\">"},
         {}},
        {"a paragraph cut by frames has its own format on every piece, whatever the paragraph before had",
         [](Listener& l) {
             l.Mark(9, 0);
             l.Property(12, 3, 0, 0);
             Chars(l, "x");
             l.Mark(1, 0);
             // In the round for "c" the alignment comes only after the frame and the last text,
             // yet the piece before the frame must be centred too. The pieces therefore cannot be
             // written before the paragraph mark. The round for "a" shows that the centring of "x"
             // does not leak into a plain paragraph.
             for (const char* text : {"a", "c"}) {
                 Chars(l, text);
                 l.Open(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(5), nullptr);
                 Chars(l, "in frame");
                 l.Close(ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(5));
                 Chars(l, "b");
                 // The second of them is centred, the first plain.
                 if (*text == 'c') l.Property(12, 3, 0, 0);
                 l.Mark(1, 0);
             }
             l.Mark(2, 0);
         },
         {"<p style=\"text-align:center;\">x</p>\n<p>a</p>\n<div class=\"ich6-frame\" data-object=\"5\">\n<p>in "
          "frame</p>\n</div>\n<p>b</p>\n<p style=\"text-align:center;\">c</p>\n<div class=\"ich6-frame\" "
          "data-object=\"5\">\n<p>in frame</p>\n</div>\n<p style=\"text-align:center;\">b</p>\n</main>"},
         {}},
        {"a division into columns",
         [](Listener& l) {
             Chars(l, "before");
             l.Mark(1, 0);
             // Two columns with a gap of 1417 / 20 = 70.85pt. In the next case the gap is 0 and no
             // column-gap is expected.
             l.DivisionOpen(Ich6DivisionSpec{0x22, 0, 2, 1417, 0});
             l.DivisionOpened();
             Chars(l, "in columns");
             l.Mark(1, 0);
             l.DivisionClose();
             Chars(l, "after");
             l.Mark(2, 0);
         },
         {"<p>before</p>\n<div class=\"ich6-columns\" style=\"column-count:2;column-gap:70.85pt\">\n<p>in columns</p>\n"
          "</div>\n<p>after</p>"},
         {}},
        {"a division still open at the end is closed",
         [](Listener& l) {
             l.DivisionOpen(Ich6DivisionSpec{0x22, 0, 3, 0, 0});
             Chars(l, "x");
             l.Mark(2, 0);
         },
         {"<div class=\"ich6-columns\" style=\"column-count:3\">\n<p>x</p>\n</div>\n</main>"},
         {}},
    };
    return cases;
}

TEST(HtmlOutput, RendersEachKindOfContent) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The raw page is kept for the structure and UTF-8 checks. The resolved one is only for
        // comparing: it puts font names with double quotes into double-quoted attributes, so it is
        // not proper markup.
        const std::string raw = Render(c.feed);
        const std::string html = Resolved(raw);
        EXPECT_EQ(html.find("UNDEFINED"), std::string::npos) << html;
        for (const auto& e : c.expected) EXPECT_NE(html.find(e), std::string::npos) << "missing: " << e << "\n" << html;
        for (const auto& a : c.absent) EXPECT_EQ(html.find(a), std::string::npos) << "present: " << a;
        EXPECT_EQ(StructureProblem(raw), "") << raw;
        EXPECT_TRUE(IsValidUtf8(raw));
    }
}

// A long body is held in a temporary file until the end, when the head
// can name every format: it comes back whole and in order, the format first
// met at its end has its rule in the one style element of the head, and
// nothing is left in the temporary folder. Without a usable temporary
// folder the body is held in memory instead, with the same page.
TEST(HtmlOutput, HoldsALongBodyUntilTheHeadIsWritten) {
    const auto render = [](const std::filesystem::path& tmp) {
        const char* old = std::getenv("TMPDIR");
        // Copied at once, because setenv() may invalidate the string getenv() returned. Afterwards
        // the old pointer is only compared with null, to tell an unset variable from an empty one.
        const std::string saved = old != nullptr ? old : "";
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const std::string page = Render([](Listener& l) {
            l.Mark(2, 0);  // the body: nothing is held back by the listener
            for (int i = 0; i < 60000; ++i) {
                Chars(l, "paragraph " + std::to_string(i));
                l.Mark(1, 0);
            }
            l.Property(8, 2, 1, 0);
            Chars(l, "bold");
            l.Mark(1, 0);
        });
        if (old != nullptr)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        return page;
    };
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path tmp = fs::temp_directory_path() / ("ich6-html-test-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const std::string out = render(tmp);
    // Has to come before the folder is removed, and shows that the temporary file is gone once the
    // page is done.
    EXPECT_TRUE(fs::is_empty(tmp));
    fs::remove_all(tmp);
    // The 60000 paragraphs take about 23 bytes each, some 1.37 million in all, against a limit of
    // 1048576. Fewer or shorter paragraphs could fall below it and no longer test the file.
    EXPECT_GT(out.size(), size_t{1} << 20);  // more than is held in memory
    EXPECT_EQ(StructureProblem(out), "");
    const std::string resolved = Resolved(out);
    EXPECT_NE(resolved.find("<p>paragraph 0</p>\n<p>paragraph 1</p>\n"), std::string::npos);
    EXPECT_NE(resolved.find("<p>paragraph 59999</p>\n<p><span style=\"font-weight:bold;\">bold</span></p>\n</main>"),
              std::string::npos);
    size_t styles = 0;
    for (size_t at = out.find("<style"); at != std::string::npos; at = out.find("<style", at + 1)) ++styles;
    EXPECT_EQ(styles, 1u);
    // The parent folder was removed above, so this path cannot exist and no file can be created in
    // it.
    EXPECT_EQ(render(tmp / "missing"), out);
}

// Runs of every length up to three words, with each markup character at
// each place, among letters, Japanese characters and the bytes next to the
// markup characters ('=', '?', digits, space) that a quick test of a word
// may take for them: each run comes out as a plain escaping byte by byte
// gives it.
TEST(HtmlOutput, EscapesMarkupAtEveryPlaceOfARun) {
    // 'J' stands for a Japanese character, three bytes in UTF-8.
    const std::string fill = "aJ9=?Z ~J0";
    std::vector<std::string> runs;
    // Lengths count characters of fill. A J takes three bytes in the page, so the longest plain
    // run, with five of them, is 24 + 5 * 2 = 34 bytes there.
    for (size_t len = 1; len <= 24; ++len) {
        std::string plain;
        for (size_t i = 0; i < len; ++i) plain += fill[i % fill.size()];
        runs.push_back(plain);
        for (size_t at = 0; at < len; ++at)
            for (const char c : std::string("<>&\"'")) {
                std::string run = plain;
                // Replaces a character instead of inserting one, so the run keeps its length and
                // the markup character visits each position in turn.
                run[at] = c;
                runs.push_back(run);
            }
    }
    const auto utf8 = [](const std::string& run) {
        std::string s;
        for (const char c : run) s += c == 'J' ? std::string("\xE3\x81\x82") : std::string(1, c);
        return s;
    };
    // The plain reference to compare with. Working on bytes is enough, since the bytes of a
    // Japanese character in UTF-8 are all 0x80 or above and cannot equal a markup character.
    const auto escaped = [](const std::string& s) {
        std::string out;
        for (const char c : s) {
            switch (c) {
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                default: out += c;
            }
        }
        return out;
    };
    const std::string html = Render([&](Listener& l) {
        l.Mark(2, 0);
        for (const std::string& run : runs) {
            // 0x82A0 is the Shift JIS code, passed as a single value, of the character that utf8()
            // writes as E3 81 82. The two must be changed together.
            for (const char c : run) l.Char(c == 'J' ? 0x82A0u : static_cast<unsigned char>(c));
            l.Mark(1, 0);
        }
    });
    size_t at = html.find("<main");
    for (const std::string& run : runs) {
        const std::string want = "<p>" + escaped(utf8(run)) + "</p>\n";
        const size_t found = html.find(want, at);
        // Must stop the test: going on would compute the next start from npos. Each search begins
        // where the last match ended, so the order of the runs is checked as well.
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << want;
        at = found + want.size();
    }
    EXPECT_EQ(StructureProblem(html), "");
}

TEST(HtmlOutput, TitleIsEscapedAndValidUtf8) {
    // 0xFF can occur nowhere in UTF-8 and must become U+FFFD, the bytes EF BF BD. The dot after it
    // also ends the hex escape in the literal; a hex digit in its place would be taken as part of
    // the number.
    const std::string html = Render([](Listener& l) { l.Mark(2, 0); }, "a<b>&\xFF.jbw");
    EXPECT_NE(html.find("<title>a&lt;b&gt;&amp;\xEF\xBF\xBD.jbw</title>"), std::string::npos) << html;
    EXPECT_EQ(StructureProblem(html), "");
}

TEST(HtmlOutput, ReportsAFailedWrite) {
    // This Linux device can be opened, but writes to it fail for lack of space. Because stdio
    // buffers, the error may show only when the buffer is flushed, so failed() is asked after
    // Finish().
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    ich6::tools::HtmlOutput html(full, {"x"});
    Listener listener(html);
    listener.Char('a');
    listener.Finish();
    EXPECT_TRUE(html.failed());
    std::fclose(full);
}

// The checker itself must notice the faults it looks for.
TEST(HtmlOutput, StructureCheckFindsFaults) {
    const std::string head = "<!DOCTYPE html>\n<html>";
    // In turn: a block in a paragraph, an end tag that meets an open <p>, a bare '>' in text, and
    // a second </style> that meets an open <b>. The last line is sound markup, so a checker that
    // complained about everything would fail too.
    EXPECT_NE(StructureProblem(head + "<p><div></div></p></html>"), "");
    EXPECT_NE(StructureProblem(head + "<p>a</html>"), "");
    EXPECT_NE(StructureProblem(head + "<p>a > b</p></html>"), "");
    EXPECT_NE(StructureProblem(head + "<style>a</style><b></style></html>"), "");
    EXPECT_EQ(StructureProblem(head + "<p>a<br>b</p></html>"), "");
}

}  // namespace
