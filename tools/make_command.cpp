// ich6 make: builds a document from a recipe (docs/recipe-format.md) or from
// a seed, with our own writer.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "tools/command.h"
#include "writer/document.h"
#include "writer/random_document.h"
#include "writer/recipe.h"

namespace ich6::tools {

namespace {

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 make RECIPE -o FILE\n"
                 "       ich6 make --random SEED --size BYTES [--version 2|3] [--block-size 512|1024|2048]\n"
                 "                 [--plain] -o FILE\n"
                 "\n"
                 "Builds an Ichitaro 5/6 document with ich6's own writer.\n"
                 "\n"
                 "  RECIPE           a text file of directives, one per line (see docs/recipe-format.md);\n"
                 "                   '-' reads the recipe from standard input\n"
                 "  -o, --output F   the document to write (written to a temporary name, then renamed)\n"
                 "  --random SEED    a random document instead of a recipe; the same seed and options\n"
                 "                   always give the same bytes\n"
                 "  --size BYTES     approximate text size of the random document (suffixes k, m)\n"
                 "  --version V      format version of the random document (default: chosen by the seed)\n"
                 "  --block-size B   block size of the random document (default: chosen by the seed)\n"
                 "  --plain          random text of characters and breaks only\n"
                 "\n"
                 "Every line of a recipe that cannot be understood is reported, as\n"
                 "RECIPE:LINE: 'the line as written': what is wrong.\n"
                 "\n"
                 "exit status: 0 written, 2 recipe unreadable or invalid, 3 output not written, 4 usage\n");
}

// Accepts decimal digits with an optional k or m suffix in either case: "64k" leaves the digits
// "64" and the multiplier 1024, which gives 65536. *out is written only on success.
bool ParseSize(const std::string& s, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t mult = 1;
    std::string digits = s;
    char last = s.back();
    if (last == 'k' || last == 'K')
        mult = 1024, digits.pop_back();
    else if (last == 'm' || last == 'M')
        mult = 1024 * 1024, digits.pop_back();
    // A bare "k" leaves no digits and is refused. The digit check has to come first because
    // std::stoull alone would take leading blanks, a sign or trailing letters.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    try {
        *out = std::stoull(digits) * mult;
    } catch (...) {
        // std::stoull throws when the digits do not fit in 64 bits, which makes the argument
        // invalid rather than an internal error.
        return false;
    }
    return true;
}

// Returns the status as well as printing, so that RunMake can report and leave in one statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "ich6 make: %s\nRun 'ich6 make --help' for usage.\n", message.c_str());
    return kExitUsage;
}

// Works in three stages: parse and cross-check the options, build the whole document in memory,
// then write it. Since the output is touched only in the last stage, a bad option or recipe leaves
// an existing output file as it was.
int RunMake(const std::vector<std::string>& args) {
    std::string recipe_path, output;
    bool random = false, plain = false;
    uint64_t seed = 0, size = 0;
    bool have_size = false;
    writer::RandomOptions ro;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves the loop index past it, so the
        // value is not parsed as an option itself. With nothing left it throws, and the catch at
        // the end of the loop body turns that into a usage error.
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= args.size()) throw std::invalid_argument(std::string(what) + " needs a value");
            return args[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                PrintHelp(stdout);
                return kExitOk;
            } else if (a == "-o" || a == "--output") {
                output = value("-o");
            } else if (a == "--random") {
                random = true;
                // The seed shares the size parser, so a suffix works here too: "--random 1k" is
                // seed 1024.
                if (!ParseSize(value("--random"), &seed)) return Usage("--random needs a number");
            } else if (a == "--size") {
                if (!ParseSize(value("--size"), &size)) return Usage("--size needs a number of bytes");
                have_size = true;
            } else if (a == "--version") {
                std::string v = value("--version");
                if (v != "2" && v != "3") return Usage("--version is 2 or 3");
                // std::stoi cannot fail here, since only "2" and "3" get past the check above.
                ro.version = static_cast<uint16_t>(std::stoi(v));
            } else if (a == "--block-size") {
                std::string v = value("--block-size");
                if (v != "512" && v != "1024" && v != "2048") return Usage("--block-size is 512, 1024 or 2048");
                ro.block_size = static_cast<uint16_t>(std::stoi(v));
            } else if (a == "--plain") {
                plain = true;
            } else if (!a.empty() && a[0] == '-' && a != "-") {
                // A lone "-" is not an option; it falls through and becomes the recipe path, which
                // later selects standard input.
                return Usage("unknown option '" + a + "'");
            } else if (recipe_path.empty()) {
                recipe_path = a;
            } else {
                return Usage("more than one recipe given");
            }
        } catch (const std::invalid_argument& e) {
            return Usage(e.what());
        }
    }
    if (output.empty()) return Usage("no output file (-o FILE)");
    // Both sides are equal in exactly the two wrong cases: --random together with a recipe, and
    // neither of them.
    if (random == !recipe_path.empty()) return Usage("give either a RECIPE or --random SEED");
    // A nonzero version or block size counts as given. The size needs its own flag, because
    // "--size 0" is a valid request that the value alone would not show.
    if (!random && (have_size || ro.version || ro.block_size || plain))
        return Usage("--size, --version, --block-size and --plain go with --random");

    writer::Bytes bytes;
    try {
        if (random) {
            ro.seed = seed;
            // Without --size the random document aims at 8192 bytes of text.
            ro.approx_size = have_size ? size : 8192;
            if (plain) ro.grammar = false;
            bytes = writer::MakeRandomDocument(ro).document.BuildBytes();
        } else {
            std::string text;
            if (recipe_path == "-") {
                // Through stdio: the standard streams of <iostream> would be
                // built at every start of the command, whatever it runs.
                char buf[1 << 16];
                // Appends exactly the bytes each read returned and stops at the first read of
                // none, so input of any length and with zero bytes in it arrives whole.
                for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) text.append(buf, n);
            } else {
                // Binary mode and a copy of the stream buffer hand the recipe to the parser byte
                // for byte, line ends included.
                std::ifstream in(recipe_path, std::ios::binary);
                if (!in) {
                    std::fprintf(stderr, "ich6 make: cannot read %s\n", recipe_path.c_str());
                    return kExitBadInput;
                }
                std::ostringstream ss;
                ss << in.rdbuf();
                text = ss.str();
            }
            bytes = writer::ParseRecipe(text).BuildBytes();
        }
    } catch (const writer::RecipeError& e) {
        // Every bad line at once, each with the words that are wrong, so a
        // recipe is fixed in one pass.
        for (const auto& p : e.problems()) {
            std::string directive = p.directive;
            // Keeps the message short: 57 bytes and three dots make the limit of 60.
            if (directive.size() > 60) directive = directive.substr(0, 57) + "...";
            // A problem without a directive is printed without the empty quotes.
            const std::string quoted = directive.empty() ? "" : "'" + directive + "': ";
            std::fprintf(stderr, "ich6 make: %s:%d: %s%s\n", recipe_path.c_str(), p.line, quoted.c_str(),
                         p.message.c_str());
        }
        return kExitBadInput;
    } catch (const writer::WriterError& e) {
        std::fprintf(stderr, "ich6 make: %s\n", e.what());
        return kExitBadInput;
    }
    // Writing has its own try block because the writer throws the same WriterError for both
    // stages: a failure while building means bad input, one here means the output was not written.
    try {
        writer::WriteFileAtomically(output, bytes);
    } catch (const writer::WriterError& e) {
        std::fprintf(stderr, "ich6 make: %s\n", e.what());
        return kExitOutput;
    }
    return kExitOk;
}

}  // namespace

// The second argument is the word main compares with the command line, the third the summary shown
// in the usage text.
ICH6_REGISTER_COMMAND(make, "make", "build a document from a recipe or a seed (our own writer)", RunMake);

}  // namespace ich6::tools
