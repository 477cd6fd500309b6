/*
 * Builds a Document from recipe text, one directive per line. The parser keeps a stack of frames,
 * one for each open brace; directives act on the top frame, and a closing brace hands what was
 * gathered to the frame below. Each line is offered to the directive groups in a fixed order until
 * one accepts it. Small helpers turn words into range-checked numbers, bytes and options and throw
 * Fail on bad input. The line loop catches that, notes the line and goes on, so one RecipeError at
 * the end reports the problems together and no partial document is returned.
 */
#include "writer/recipe.h"

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "writer/settings_records.h"
#include "writer/style_records.h"

namespace ich6::writer {

// Wraps a single problem in a list, leaving its line text empty.
RecipeError::RecipeError(int line, const std::string& message) : RecipeError({Problem{line, "", message}}) {}

// The list must not be empty, since at(0) would throw std::out_of_range. The base is built before
// problems_, so the message is read before the list is moved away.
RecipeError::RecipeError(std::vector<Problem> problems)
    : WriterError("line " + std::to_string(problems.at(0).line) + ": " + problems.at(0).message),
      problems_(std::move(problems)) {}

namespace {

// Carries a message without a line number, because the helpers that throw it don't know the line;
// Run adds it. It has no base class, so it needs its own catch clause.
struct Fail {
    std::string message;
};

// Runs of spaces and tabs count as one separator, so no word is ever empty, and a blank line gives
// an empty list.
std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8. A value of -1 wraps to the
// largest 64-bit number and is then refused as too large.
uint64_t Number(const std::string& w, uint64_t max = 0xFFFFFFFFu) {
    if (w.empty()) throw Fail{"a number is missing"};
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(w, &used, 0);
    } catch (...) {
        // Values past 64 bits end here too, since std::stoull throws for them as it does for text
        // that is no number.
        throw Fail{"'" + w + "' is not a number"};
    }
    // std::stoull stops at the first character it can't use, so 12x would pass as 12 without this
    // test.
    if (used != w.size()) throw Fail{"'" + w + "' is not a number"};
    if (v > max) throw Fail{"'" + w + "' is too large (at most " + std::to_string(max) + ")"};
    return v;
}

uint8_t Byte(const std::string& w) { return static_cast<uint8_t>(Number(w, 0xFF)); }
uint16_t Word16(const std::string& w) { return static_cast<uint16_t>(Number(w, 0xFFFF)); }
uint32_t Word32(const std::string& w) { return static_cast<uint32_t>(Number(w)); }

// The words are joined before pairing, so digits may be grouped freely: "8 2a0" gives the bytes 82
// and a0. No words give no bytes.
Bytes Hex(const std::vector<std::string>& words, size_t from) {
    std::string digits;
    for (size_t i = from; i < words.size(); ++i) digits += words[i];
    if (digits.size() % 2) throw Fail{"hex bytes need two digits each"};
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // Both characters are tested first because std::stoul would take a sign, reading "+1" as
        // 1. The cast matters because std::isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            throw Fail{"'" + digits.substr(i, 2) + "' is not a hex byte"};
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// key=value options after the directive; bare words are flags.
struct Options {
    // When a key is given twice, the later value replaces the earlier one.
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;

    // The default start of 1 steps over the directive word; callers pass 0 or 2 when the options
    // begin elsewhere.
    explicit Options(const std::vector<std::string>& words, size_t from = 1) {
        for (size_t i = from; i < words.size(); ++i) {
            // The split is at the first '=', so a value may itself contain that sign.
            auto eq = words[i].find('=');
            if (eq == std::string::npos)
                flags.push_back(words[i]);
            else
                values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
    }
    bool Flag(const std::string& f) const {
        for (const auto& x : flags)
            if (x == f) return true;
        return false;
    }
    std::optional<std::string> Get(const std::string& k) const {
        auto it = values.find(k);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    // Get and Flag return nothing for a name that was not given, so a misspelt option would pass
    // unnoticed without this check. Keys are checked before flags, and in map order, so the one
    // reported need not be the first on the line.
    void Only(std::initializer_list<const char*> keys, std::initializer_list<const char*> allowed_flags = {}) const {
        for (const auto& [k, v] : values) {
            bool ok = false;
            for (const char* a : keys) ok = ok || k == a;
            if (!ok) throw Fail{"unknown option '" + k + "'"};
        }
        for (const auto& f : flags) {
            bool ok = false;
            for (const char* a : allowed_flags) ok = ok || f == a;
            if (!ok) throw Fail{"unknown word '" + f + "'"};
        }
    }
};

// Empty items are kept so that callers can count positions: "1,2,3," has four items, and the last
// then fails as a missing number. An empty string gives one empty item.
std::vector<std::string> List(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// The \s escape lets a space into arguments that are split into words, and into the start or end
// of a text.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'n')
            out += '\n';
        else if (c == 's')
            out += ' ';
        else if (c == '\\')
            out += '\\';
        else
            throw Fail{std::string("unknown escape \\") + c};
    }
    return out;
}

// One open brace: what the lines inside build, and what to do at "}".
struct Frame {
    // kDiscard: the braces of a bad line; what they hold is read and dropped.
    enum Kind { kDocument, kBlock, kBlockContent, kSecondary, kEmbed, kDiscard } kind;
    // Null for blocks and secondary text, which have no settings of their own. This pointer and
    // the next refer either to the root document or to the owned objects below.
    Document* doc = nullptr;      // document the lines configure
    TextBuilder* text = nullptr;  // text the text directives extend
    // Held on the heap so that doc and text stay valid when the frame moves, as it does when the
    // stack grows or the frame is popped.
    std::unique_ptr<Document> owned_doc;
    std::unique_ptr<TextBuilder> owned_text;
    BlockSpec block;
    BlockContentSpec content;
    uint16_t kind_field = 1;  // object kind for embed
};

// Meant for a single Run, because neither the stack nor the line counter is reset afterwards.
class Parser {
public:
    // The bottom frame points at the local root and at its text, so root must stay in place until
    // the last line has been handled.
    Document Run(std::string_view recipe) {
        Document root;
        frames_.push_back(Frame{Frame::kDocument, &root, &root.text(), nullptr, nullptr, {}, {}, 1});
        std::istringstream in{std::string(recipe)};
        std::string line;
        std::vector<RecipeError::Problem> problems;
        while (std::getline(in, line)) {
            ++line_no_;
            // std::getline drops only the newline, so recipes with CR LF line ends still carry the
            // CR here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Compared after a failure to tell whether the line had changed the stack before it
            // threw.
            const size_t depth = frames_.size();
            std::string message;
            try {
                Line(line);
            } catch (const Fail& f) {
                message = f.message;
            } catch (const WriterError& e) {
                // Builders called by a directive throw WriterError, and those messages are
                // reported against the line just like the parser's own.
                message = e.what();
            }
            // An empty message stands for success, so whatever is thrown must carry some text to
            // be counted.
            if (message.empty()) continue;
            const size_t start = line.find_first_not_of(" \t");
            problems.push_back({line_no_, start == std::string::npos ? "" : line.substr(start), message});
            const std::vector<std::string> w = Words(line);
            // A bad line that ends in '{' still has a '}' further down. Without a frame to match
            // it, that brace would close the surrounding one and set off a string of false
            // problems. A text line is left out because its brace is plain text.
            if (frames_.size() == depth && !w.empty() && w.back() == "{" && w.front() != "text") {
                Frame f{Frame::kDiscard, nullptr, nullptr, std::make_unique<Document>(), nullptr, {}, {}, 1};
                f.doc = f.owned_doc.get();
                f.text = &f.doc->text();
                // Pushed directly and not through Open, so that a line refused for its depth also
                // gets its match. The lines inside are parsed as usual and their own problems
                // reported, but they build a document that is thrown away.
                frames_.push_back(std::move(f));
            }
        }
        // However many braces remain open, this adds one problem, placed at the last line read.
        if (frames_.size() != 1) problems.push_back({line_no_, "", "a '{' is not closed"});
        if (!problems.empty()) throw RecipeError(std::move(problems));
        return root;
    }

private:
    Frame& Top() { return frames_.back(); }
    Document& Doc() {
        // Searches from the innermost frame outwards, so inside an embed the embedded document is
        // found before the one around it.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
            if (it->doc) return *it->doc;
        throw Fail{"no document"};
    }
    // Every frame is given a text when it is made, so no null test is needed.
    TextBuilder& Text() { return *Top().text; }
    // A discard frame counts as a document, so settings inside a bad embed are not reported a
    // second time for being misplaced.
    void NeedDocument(const std::string& what) {
        if (Top().kind != Frame::kDocument && Top().kind != Frame::kEmbed && Top().kind != Frame::kDiscard)
            throw Fail{"'" + what + "' belongs to a document, not inside a block or secondary text"};
    }

    void Line(const std::string& raw) {
        // Leading blanks are dropped, so lines inside braces can be indented without changing
        // their meaning.
        size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos || raw[start] == '#') return;
        std::string line = raw.substr(start);
        // The directive word ends at the first space, and rest keeps everything after that one
        // space: "text  a" with two spaces yields " a".
        size_t sp = line.find(' ');
        std::string cmd = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        // Handled before the line is split, because splitting would lose runs of spaces and take a
        // final '{' for an opening brace.
        if (cmd == "text") return void(Text().Text(Unescape(rest)));
        std::vector<std::string> w = Words(line);
        bool opens = !w.empty() && w.back() == "{";
        // The brace is removed here so that argument counts and option checks don't see it.
        if (opens) w.pop_back();
        if (cmd == "}") return Close();
        if (TextDirective(cmd, w, opens)) return;
        // Comes after the text directives because blocks also open braces. Other text directives
        // decline a line with a brace and so end up at this message.
        if (opens && cmd != "embed" && cmd != "secondary") throw Fail{"'" + cmd + "' takes no '{'"};
        if (LayoutDirective(cmd, w)) return;
        if (SettingsDirective(cmd, w, rest)) return;
        if (StyleDirective(cmd, w, opens)) return;
        if (HostileDirective(cmd, w)) return;
        throw Fail{"unknown directive '" + cmd + "'"};
    }

    void Close() {
        if (frames_.size() == 1) throw Fail{"'}' without '{'"};
        // The frame is popped first, so that Text() and Doc() below mean the parent. The local f
        // keeps the finished inner text or document alive while the parent takes it in.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.kind) {
            case Frame::kBlock: Text().Block(f.block, *f.owned_text); break;
            case Frame::kBlockContent: Text().BlockContent(f.content, *f.owned_text); break;
            case Frame::kSecondary: Doc().SecondaryText(*f.owned_text); break;
            case Frame::kEmbed: Doc().Embed(*f.owned_doc, f.kind_field); break;
            case Frame::kDocument: break;
            case Frame::kDiscard: break;
        }
    }

    void Open(Frame f) {
        // The root frame is counted too, so 64 braces can be open at once and the 65th is refused.
        if (frames_.size() > 64) throw Fail{"braces nested too deep"};
        frames_.push_back(std::move(f));
    }

    // Returns false for a word it doesn't know, which lets Line try the next group. An argument
    // error throws instead, so no other group sees that line.
    bool TextDirective(const std::string& cmd, const std::vector<std::string>& w, bool opens) {
        // Gives the missing-argument error one form that names the directive. It returns a
        // reference into w, so nothing is copied.
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= w.size()) throw Fail{"'" + cmd + "' needs more arguments"};
            return w[i];
        };
        if (cmd != "block" && cmd != "block-content" && opens) return false;
        // Byte strings go through Hex from word 1, so they may be spaced freely. For break, just
        // the first character of the argument counts, and 'A' is used when there is none.
        if (cmd == "sjis")
            Text().Sjis(Hex(w, 1));
        else if (cmd == "char")
            Text().Char(Word16(arg(1)));
        else if (cmd == "break")
            Text().Break(w.size() > 1 ? arg(1).at(0) : 'A');
        else if (cmd == "tab")
            Text().Tab();
        else if (cmd == "control")
            Text().Control(Byte(arg(1)));
        else if (cmd == "ruled")
            Text().RuledLine(Byte(arg(1)));
        else if (cmd == "extended")
            Text().Extended(Byte(arg(1)), Byte(arg(2)));
        else if (cmd == "font-override")
            Text().FontOverride(Word16(arg(1)));
        else if (cmd == "char-attr")
            Text().CharAttribute(Byte(arg(1)), Byte(arg(2)));
        else if (cmd == "attr")
            Text().Attr(Word32(arg(1)));
        else if (cmd == "raw")
            Text().Raw(Hex(w, 1));
        else if (cmd == "runs") {
            // The list is completed before SetRuns is called, so one bad item leaves the text's
            // runs untouched. For example, "runs 0x10:4 0:8" gives value 16 for length 4, then
            // value 0 for length 8.
            std::vector<AttributeRun> runs;
            for (size_t i = 1; i < w.size(); ++i) {
                auto c = w[i].find(':');
                if (c == std::string::npos) throw Fail{"runs are VALUE:LENGTH"};
                runs.push_back({Word32(w[i].substr(0, c)), Word32(w[i].substr(c + 1))});
            }
            Text().SetRuns(runs);
        } else if (cmd == "paragraph")
            Text().Paragraph(Paragraph(w));
        else if (cmd == "block") {
            Options o(w);
            // Checked before any value is read, so a wrong option is reported ahead of a wrong
            // number.
            o.Only({"width", "kind", "options", "object", "extra", "total", "flags"}, {"long", "no-content"});
            BlockSpec b;
            // no-content also turns on the long header, so there is no need to write both words.
            b.long_header = o.Flag("long") || o.Flag("no-content");
            b.no_content = o.Flag("no-content");
            // Options that are absent leave the defaults of BlockSpec in place.
            if (auto v = o.Get("width")) b.width = Word16(*v);
            if (auto v = o.Get("kind")) b.kind = Word16(*v);
            if (auto v = o.Get("options")) b.options = Word32(*v);
            if (auto v = o.Get("object")) b.object = Word16(*v);
            if (auto v = o.Get("extra")) b.extra = Hex({*v}, 0);
            if (auto v = o.Get("total")) b.total = Word16(*v);
            if (auto v = o.Get("flags")) b.more_flags = Byte(*v);
            // Without a brace the block is complete and is added at once. With one, the
            // specification waits in the frame and reaches the parent's text only at the closing
            // brace.
            if (!opens) {
                Text().Block(b);
            } else {
                Frame f{Frame::kBlock, nullptr, nullptr, nullptr, std::make_unique<TextBuilder>(), b, {}, 1};
                f.text = f.owned_text.get();
                Open(std::move(f));
            }
        } else if (cmd == "block-content") {
            Options o(w);
            // Unlike block, this accepts no bare words.
            o.Only({"width", "kind", "options", "total"});
            BlockContentSpec c;
            if (auto v = o.Get("width")) c.width = Word16(*v);
            if (auto v = o.Get("kind")) c.kind = Word16(*v);
            if (auto v = o.Get("options")) c.options = Word32(*v);
            if (auto v = o.Get("total")) c.total = Word16(*v);
            if (!opens) {
                Text().BlockContent(c);
            } else {
                // The specification goes into the content slot, which is the one Close reads for
                // this kind of frame.
                Frame f{Frame::kBlockContent, nullptr, nullptr, nullptr, std::make_unique<TextBuilder>(), {}, c, 1};
                f.text = f.owned_text.get();
                Open(std::move(f));
            }
        } else {
            return false;
        }
        return true;
    }

    ParagraphRecord Paragraph(const std::vector<std::string>& w) {
        ParagraphRecord p;
        std::string joined;
        // Words are joined with single spaces and cut again at semicolons, so spacing around a
        // semicolon is free: "style 3;fixed" and "style 3 ; fixed" give the same two items.
        for (size_t i = 1; i < w.size(); ++i) joined += (i > 1 ? " " : "") + w[i];
        std::vector<std::string> items;
        std::string cur;
        for (char c : joined) {
            if (c == ';') {
                items.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The last item has no semicolon after it, so it is added here.
        items.push_back(cur);
        for (const std::string& item : items) {
            std::vector<std::string> a = Words(item);
            // Empty items are passed over, which allows a final semicolon or a paragraph with no
            // items.
            if (a.empty()) continue;
            auto at = [&](size_t i) -> const std::string& {
                if (i >= a.size()) throw Fail{"paragraph item '" + a[0] + "' needs more arguments"};
                return a[i];
            };
            // Items are applied in the order written. In item and tail, the bytes take up the rest
            // of that item.
            if (a[0] == "style")
                p.Style(Byte(at(1)));
            else if (a[0] == "division")
                p.Division(Byte(at(1)), Byte(at(2)));
            else if (a[0] == "spacing")
                p.Spacing(Word16(at(1)));
            else if (a[0] == "indent")
                p.Indent(Byte(at(1)), Byte(at(2)));
            else if (a[0] == "indent-c")
                p.IndentC(Byte(at(1)));
            else if (a[0] == "fixed")
                p.Fixed();
            else if (a[0] == "align")
                p.Align(Byte(at(1)));
            else if (a[0] == "item")
                p.Item(Byte(at(1)), Hex(a, 2));
            else if (a[0] == "length")
                p.Length(Byte(at(1)));
            else if (a[0] == "tail")
                p.Tail(Hex(a, 1));
            else
                throw Fail{"unknown paragraph item '" + a[0] + "'"};
        }
        return p;
    }

    bool LayoutDirective(const std::string& cmd, const std::vector<std::string>& w) {
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= w.size()) throw Fail{"'" + cmd + "' needs more arguments"};
            return w[i];
        };
        // Keep this table and the branches below in step. A name missing here never reaches its
        // branch, and a name without a branch would be accepted and do nothing.
        static const char* kLayout[] = {"version",   "block-size", "template", "document",    "index",        "lists",
                                        "directory", "text-start", "no-guard", "object-gaps", "objects-first"};
        bool known = false;
        for (const char* k : kLayout) known = known || cmd == k;
        if (!known) return false;
        // Runs once the name is known to belong to this group and before anything is changed.
        NeedDocument(cmd);
        Layout& L = Doc().layout();
        if (cmd == "version")
            L.version = Word16(arg(1));
        else if (cmd == "block-size")
            L.block_size = Word16(arg(1));
        else if (cmd == "template")
            L.is_template = true;
        else if (cmd == "document")
            L.is_template = false;
        else if (cmd == "index") {
            // The form "at" appends, so several such lines add up, while "every" and "gap"
            // overwrite the earlier value.
            if (arg(1) == "every")
                L.index.every = Word32(arg(2));
            else if (arg(1) == "at")
                for (size_t i = 2; i < w.size(); ++i) L.index.at.push_back(Word32(w[i]));
            else if (arg(1) == "gap")
                L.index.gap = Word16(arg(2));
            else
                throw Fail{"index takes 'every N', 'at B...' or 'gap N'"};
        } else if (cmd == "lists") {
            if (arg(1) == "after-text")
                L.lists = ListPlacement::kAfterText;
            else if (arg(1) == "interleaved")
                L.lists = ListPlacement::kInterleaved;
            else
                throw Fail{"lists takes 'after-text' or 'interleaved'"};
        } else if (cmd == "directory") {
            if (arg(1) == "count")
                L.dir_count = Word16(arg(2));
            else if (arg(1) == "continued") {
                // The size of the first part is optional; without it, first_part_entries is left
                // as it was.
                L.continued_directory = true;
                if (w.size() > 2) L.first_part_entries = Word16(w[2]);
            } else
                throw Fail{"directory takes 'count N' or 'continued [FIRST]'"};
        } else if (cmd == "text-start")
            L.text_start_block = Word32(arg(1));
        else if (cmd == "no-guard")
            L.guard_records = false;
        else if (cmd == "object-gaps")
            L.object_gaps = true;
        else if (cmd == "objects-first")
            L.objects_first = true;
        return true;
    }

    // Exactly four are required, as the result is a fixed array with no mark for an unset place.
    static std::array<uint16_t, 4> Fonts(const std::string& s) {
        std::vector<std::string> f = List(s);
        if (f.size() != 4) throw Fail{"fonts are four numbers: a,b,c,d"};
        return {Word16(f[0]), Word16(f[1]), Word16(f[2]), Word16(f[3])};
    }

    // Takes the raw remainder as well as the words, because header, footer and page-line texts may
    // contain spaces that splitting would lose.
    bool SettingsDirective(const std::string& cmd, const std::vector<std::string>& w, const std::string& rest) {
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= w.size()) throw Fail{"'" + cmd + "' needs more arguments"};
            return w[i];
        };
        static const char* kSettings[] = {"settings",        "page-layout", "default-style",      "fonts",
                                          "tab-stops",       "page-line",   "page-line-distance", "header-settings",
                                          "footer-settings", "header-text", "footer-text",        "text-attr",
                                          "page-record",     "record"};
        bool known = false;
        for (const char* k : kSettings) known = known || cmd == k;
        if (!known) return false;
        NeedDocument(cmd);
        Document& d = Doc();
        RecordStream& s = d.settings();
        if (cmd == "settings") {
            if (arg(1) == "clear")
                s.Clear();
            else if (arg(1) == "none")
                d.NoSettings();
            else
                throw Fail{"settings takes 'clear' or 'none'"};
        } else if (cmd == "page-layout") {
            PageLayout p;
            // Each of the six values is stored 40 times as large. The limit keeps the product
            // within 16 bits: 1638 * 40 is 65520, while 1639 * 40 would be 65560.
            for (size_t i = 0; i < 6; ++i) p.values[i] = static_cast<uint16_t>(Number(arg(i + 1), 1638) * 40);
            s.Set(kTagPageLayout, p.Encode());
        } else if (cmd == "default-style") {
            Options o(w);
            o.Only({"code103", "code14", "code9", "distance1", "distance2", "fonts"});
            // Starts from the defaults on each line, so options from an earlier default-style line
            // are not carried over. The header-text and text-attr branches do read back what is
            // there.
            DefaultStyle ds;
            if (auto v = o.Get("code103")) ds.code103 = Word16(*v);
            if (auto v = o.Get("code14")) ds.code14 = Word16(*v);
            if (auto v = o.Get("code9")) ds.code9 = Word16(*v);
            if (auto v = o.Get("distance1")) ds.distance1 = Word16(*v);
            if (auto v = o.Get("distance2")) ds.distance2 = Word16(*v);
            if (auto v = o.Get("fonts")) ds.fonts = Fonts(*v);
            s.Set(kTagDefaultStyle, ds.Encode());
        } else if (cmd == "fonts") {
            FontList fl;
            // Removes whatever list FontList starts with, so that the record names just the fonts
            // on this line.
            fl.fonts.clear();
            for (size_t i = 1; i < w.size(); ++i) {
                auto eq = w[i].find('=');
                if (eq == std::string::npos) throw Fail{"fonts are NUMBER=NAME"};
                // Each font is one word, so a space in a name is written \s: "1=A\sB" is number 1
                // with the name "A B".
                fl.fonts.push_back({Word16(w[i].substr(0, eq)), FontName(Unescape(w[i].substr(eq + 1)))});
            }
            s.Set(kTagFontList, fl.Encode());
        } else if (cmd == "tab-stops") {
            TabStops t;
            for (size_t i = 1; i < w.size(); ++i) {
                // Searching backwards from position 0 makes this a pure prefix test. The count may
                // stand anywhere among the increments, and 6 is the length of "count=".
                if (w[i].rfind("count=", 0) == 0)
                    t.count = static_cast<int>(Number(w[i].substr(6), 255));
                else
                    t.increments.push_back(Byte(w[i]));
            }
            s.Set(kTagTabStops, t.Encode());
        } else if (cmd == "page-line") {
            PageLine p;
            // Everything after "text=" belongs to the text, so flags must come before it. In
            // "flags=1 text=a flags=2" the text is "a flags=2".
            auto tpos = rest.find("text=");
            std::string head = tpos == std::string::npos ? rest : rest.substr(0, tpos);
            // Starts at word 0 because rest no longer holds the directive.
            Options o(Words(head), 0);
            o.Only({"flags"});
            if (auto v = o.Get("flags")) p.flags = Byte(*v);
            if (tpos != std::string::npos) p.text = FontName(Unescape(rest.substr(tpos + 5)));
            s.Set(kTagPageLine, p.Encode());
        } else if (cmd == "page-line-distance") {
            s.Set(kTagPageLineDistance, PageLineDistance{Word16(arg(1))}.Encode());
        } else if (cmd == "header-settings" || cmd == "footer-settings") {
            Options o(w);
            o.Only({"distance", "flags"});
            HeaderFooterSettings h;
            if (auto v = o.Get("distance")) h.distance = Word16(*v);
            if (auto v = o.Get("flags")) {
                // The list counts as one option value, so it must be written without spaces.
                std::vector<std::string> f = List(*v);
                if (f.size() != 4) throw Fail{"flags are four bytes: a,b,c,d"};
                for (size_t i = 0; i < 4; ++i) h.item_flags[i] = Byte(f[i]);
            }
            s.Set(cmd == "header-settings" ? kTagHeaderSettings : kTagFooterSettings, h.Encode());
        } else if (cmd == "header-text" || cmd == "footer-text") {
            uint16_t tag = cmd == "header-text" ? kTagHeaderText : kTagFooterText;
            size_t item = Number(arg(1), 3);
            HeaderFooterTexts t;
            // A line sets one of four items, but the record is written whole, so the others are
            // first read back from their 51-byte slots; item 1 occupies bytes 51 to 101.
            if (const Record* r = s.Find(tag))
                for (size_t i = 0; i < 4; ++i) {
                    // Trailing zeros are taken off so that the padding of a slot doesn't become
                    // part of its text.
                    Bytes b(r->body.begin() + 51 * i, r->body.begin() + 51 * i + 51);
                    while (!b.empty() && b.back() == 0) b.pop_back();
                    t.texts[i] = b;
                }
            // Here rest is the item number, a space and the text, which is taken as written. With
            // no second part, the item is set from an empty string.
            auto sp = rest.find(' ');
            t.texts[item] = FontName(Unescape(sp == std::string::npos ? "" : rest.substr(sp + 1)));
            s.Set(tag, t.Encode());
        } else if (cmd == "text-attr") {
            size_t entry = Number(arg(1), 8);
            // Word 1 is the entry number, so the options start at word 2.
            Options o(w, 2);
            o.Only({"fonts", "size"});
            TextAttrs a;
            // As with header texts, earlier lines are read back so that setting one entry keeps
            // the fonts and sizes of the other eight.
            if (const Record* r = s.Find(kTagTextAttr))
                for (size_t i = 0; i < 9; ++i) {
                    // Entries are 24 bytes long, with four 16-bit fonts from byte 4 and the size
                    // at byte 22. For entry 2, the second font is at 48 + 4 + 2 = 54 and the size
                    // at 70.
                    for (size_t c = 0; c < 4; ++c) a.entries[i].fonts[c] = GetU16(r->body, 24 * i + 4 + 2 * c);
                    a.entries[i].size_field = GetU16(r->body, 24 * i + 22);
                }
            if (auto v = o.Get("fonts")) a.entries[entry].fonts = Fonts(*v);
            if (auto v = o.Get("size")) a.entries[entry].size_field = Word16(*v);
            s.Set(kTagTextAttr, a.Encode());
        } else if (cmd == "page-record") {
            s.Set(kTagPageRecord, PageRecord{Byte(arg(1))}.Encode());
        } else if (cmd == "record") {
            s.Add(RawRecord(w));
        }
        return true;
    }

    // Shared by record and style-record, so the message takes the directive's name from the first
    // word.
    Record RawRecord(const std::vector<std::string>& w) {
        if (w.size() < 2) throw Fail{"'" + w[0] + "' needs a tag"};
        Record r;
        r.tag = Word16(w[1]);
        std::vector<std::string> hex;
        for (size_t i = 2; i < w.size(); ++i) {
            // Sets the length field apart from the body: "record 5 length=9 01 02" has a length of
            // 9 and a body of two bytes. The option may stand between hex words, which are joined
            // across it.
            if (w[i].rfind("length=", 0) == 0)
                r.length = Word32(w[i].substr(7));
            else
                hex.push_back(w[i]);
        }
        r.body = Hex(hex, 0);
        return r;
    }

    // There is no table of names here, so each branch checks for a document itself, after its name
    // has matched.
    bool StyleDirective(const std::string& cmd, const std::vector<std::string>& w, bool opens) {
        if (cmd == "style") {
            NeedDocument(cmd);
            Options o(w);
            o.Only({"spacing-selector", "spacing-length", "indent", "align", "code103", "code9", "flag-8-4",
                    "flag-8-12", "colour", "flags", "fonts"});
            StyleEntry e;
            if (auto v = o.Get("spacing-selector")) e.spacing_selector = Word16(*v);
            if (auto v = o.Get("spacing-length")) e.spacing_length = Word16(*v);
            if (auto v = o.Get("indent")) {
                // The three bytes come as one option, so an indent can't be given in part.
                std::vector<std::string> f = List(*v);
                if (f.size() != 3) throw Fail{"indent is three bytes: a,b,c"};
                e.indent_a = Byte(f[0]);
                e.indent_b = Byte(f[1]);
                e.indent_c = Byte(f[2]);
            }
            if (auto v = o.Get("align")) e.align_selector = Byte(*v);
            if (auto v = o.Get("code103")) e.code103 = Byte(*v);
            if (auto v = o.Get("code9")) e.code9 = Word16(*v);
            if (auto v = o.Get("flag-8-4")) e.flag_8_4 = Byte(*v);
            if (auto v = o.Get("flag-8-12")) e.flag_8_12 = Byte(*v);
            if (auto v = o.Get("colour")) e.colour = Byte(*v);
            if (auto v = o.Get("flags")) e.flag_bits = Byte(*v);
            if (auto v = o.Get("fonts")) e.fonts = Fonts(*v);
            Doc().AddStyle(e);
        } else if (cmd == "style-stream") {
            NeedDocument(cmd);
            // The returned stream is not used; this directive consists of the call alone.
            Doc().styles();
        } else if (cmd == "style-record") {
            NeedDocument(cmd);
            Doc().styles().Add(RawRecord(w));
        } else if (cmd == "object-entry") {
            NeedDocument(cmd);
            // The count includes the directive word, so exactly three arguments are accepted.
            if (w.size() != 4) throw Fail{"object-entry KIND OFFSET LENGTH"};
            Doc().AddObjectListEntry({Word16(w[1]), Word32(w[2]), Word32(w[3])});
        } else if (cmd == "secondary") {
            NeedDocument(cmd);
            if (!opens) throw Fail{"secondary takes a '{'"};
            // The frame has no document, so settings or layout lines between these braces are
            // refused by NeedDocument.
            Frame f{Frame::kSecondary, nullptr, nullptr, nullptr, std::make_unique<TextBuilder>(), {}, {}, 1};
            f.text = f.owned_text.get();
            Open(std::move(f));
        } else if (cmd == "embed") {
            NeedDocument(cmd);
            if (!opens) throw Fail{"embed takes a '{'"};
            Options o(w);
            o.Only({"kind"});
            Frame f{Frame::kEmbed, nullptr, nullptr, std::make_unique<Document>(), nullptr, {}, {}, 1};
            if (auto v = o.Get("kind")) f.kind_field = Word16(*v);
            // Both pointers lead into the new document, so layout, settings and text lines inside
            // the braces shape the embedded document and leave the outer one alone.
            f.doc = f.owned_doc.get();
            f.text = &f.doc->text();
            Open(std::move(f));
        } else {
            return false;
        }
        return true;
    }

    // Stores overrides in the layout and writes nothing itself. Numbers are checked for their
    // width but not for whether they make sense in the file.
    bool HostileDirective(const std::string& cmd, const std::vector<std::string>& w) {
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= w.size()) throw Fail{"'" + cmd + "' needs more arguments"};
            return w[i];
        };
        static const char* kHostile[] = {"truncate",
                                         "loop-index-chain",
                                         "unterminated-chain-tables",
                                         "text-header",
                                         "text-length",
                                         "patch",
                                         "header",
                                         "entry"};
        bool known = false;
        for (const char* k : kHostile) known = known || cmd == k;
        if (!known) return false;
        NeedDocument(cmd);
        Layout& L = Doc().layout();
        Hostile& h = L.hostile;
        if (cmd == "truncate")
            h.truncate_to = Word32(arg(1));
        else if (cmd == "loop-index-chain")
            h.loop_index_chain = true;
        else if (cmd == "unterminated-chain-tables")
            h.unterminated_chain_tables = true;
        else if (cmd == "text-header")
            h.text_header = Word32(arg(1));
        else if (cmd == "text-length")
            h.text_length_field = Word32(arg(1));
        else if (cmd == "patch")
            h.patches.push_back({Word32(arg(1)), Hex(w, 2)});
        else if (cmd == "header") {
            Options o(w);
            o.Only({"version", "type", "data-offset", "dir-count", "block-size", "cont-block"});
            // Header fields are set one by one, so several header lines combine, and a field not
            // named keeps its earlier state.
            if (auto v = o.Get("version")) L.header.version = Word16(*v);
            if (auto v = o.Get("type")) L.header.type_byte = Byte(*v);
            if (auto v = o.Get("data-offset")) L.header.data_offset = Word16(*v);
            if (auto v = o.Get("dir-count")) L.header.dir_count = Word16(*v);
            if (auto v = o.Get("block-size")) L.header.block_size = Word16(*v);
            if (auto v = o.Get("cont-block")) L.header.cont_block = Word16(*v);
        } else if (cmd == "entry") {
            Options o(w);
            o.Only({"id", "type", "attribute", "start", "length"}, {"cont"});
            // A new entry is made for each line, with the defaults of ExtraEntry for options not
            // given, and is appended after those already there.
            ExtraEntry e;
            if (auto v = o.Get("id")) e.id = Word16(*v);
            if (auto v = o.Get("type")) e.type = Word16(*v);
            if (auto v = o.Get("attribute")) e.attribute = Word16(*v);
            if (auto v = o.Get("start")) e.start_block = Word32(*v);
            if (auto v = o.Get("length")) e.length = Word32(*v);
            e.in_continuation = o.Flag("cont");
            h.extra_entries.push_back(e);
        }
        return true;
    }

    // The root document stays at the bottom and is never popped, so Top() is valid throughout Run.
    std::vector<Frame> frames_;
    // Raised before a line is handled, so the first line is 1; blank lines and comments count as
    // well.
    int line_no_ = 0;
};

}  // namespace

// Makes a new Parser for each call, so calls share no state. Throws RecipeError when any line
// failed or a brace was left open.
Document ParseRecipe(std::string_view recipe) { return Parser().Run(recipe); }

}  // namespace ich6::writer
