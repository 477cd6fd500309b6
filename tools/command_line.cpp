/*
 * Turns an argument list into a ConvertOptions and a list of files, for whichever command the
 * CommandSyntax describes. One left-to-right pass tests each argument against the options in a
 * fixed order, and what matches none of them is either refused or kept as a file. Checks that need
 * the whole list, and the default number of jobs, come after the pass. Reading standard input is a
 * separate, later step that works on the finished file list.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cstdlib>

#include "tools/child_pool.h"
#include "tools/command.h"
#include "tools/document_conversion.h"
#include "tools/interruption.h"
#include "tools/standard_input.h"

namespace ich6::tools {

// The cap of 12 characters keeps whole * 1000 far inside 64 bits. "2.5" gives whole 2 and frac
// 500, so 2500 ms; *out is written only on success.
bool ParseSeconds(const std::string& s, std::chrono::milliseconds* out) {
    if (s.empty() || s.size() > 12) return false;
    uint64_t whole = 0, frac = 0, scale = 1000;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    // Without leading digits only a fraction such as ".5" passes; a lone "." is refused here, and
    // "5." below.
    if (i == 0 && (s.size() < 2 || s[0] != '.')) return false;
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            // Digits past the third are still checked but add nothing: "1.2345" gives 1234 ms.
            if (scale > 1) {
                scale /= 10;
                frac += static_cast<uint64_t>(s[i] - '0') * scale;
            }
        }
    }
    *out = std::chrono::milliseconds(static_cast<int64_t>(whole * 1000 + frac));
    return true;
}

// On an error return, options and files may already hold what came before the bad argument. A
// repeated option overwrites its earlier value.
int ParseCommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args, ConvertOptions* options,
                     std::vector<std::string>* files) {
    const std::string me = std::string("ich6 ") + syntax.command;
    auto usage = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s; run '%s --help'\n", me.c_str(), why.c_str(), me.c_str());
        return kExitUsage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool missing = false;
        // "NAME VALUE" or "NAME=VALUE"; *missing when the value is not there.
        auto value = [&](const char* name, std::string* v) {
            const std::string eq = std::string(name) + "=";
            if (a.rfind(eq, 0) == 0) {
                *v = a.substr(eq.size());
                return true;
            }
            if (a != name) return false;
            // Still claims the argument, so that the caller's branch reports the missing value
            // instead of it ending as an unknown option.
            if (i + 1 >= args.size()) {
                missing = true;
                return true;
            }
            *v = args[++i];
            return true;
        };
        const auto own =
            std::find_if(syntax.switches.begin(), syntax.switches.end(), [&](const auto& s) { return a == s.first; });
        std::string v;
        if (a == "--help" || a == "-h") {
            syntax.help(stdout);
            return kExitOk;
        } else if (TakeFilterOption(args, i, &options->filterPath, &missing)) {
            if (missing) return usage("--filter needs a path");
        } else if (a == "--no-check") {
            options->check = false;
        } else if (own != syntax.switches.end()) {
            options->*(own->second) = true;
        } else if (value("--timeout", &v)) {
            if (missing || !ParseSeconds(v, &options->timeout)) return usage("--timeout needs a number of seconds");
        } else if (syntax.batchOptions && a == "--skip-existing") {
            options->skipExisting = true;
        } else if (syntax.batchOptions && a == "--follow") {
            options->followLinks = true;
        } else if (syntax.batchOptions && value("--manifest", &v)) {
            if (missing || v.empty()) return usage("--manifest needs a path");
            options->manifest = v;
        } else if (syntax.batchOptions && (value("-o", &v) || value("--output", &v))) {
            if (missing || v.empty()) return usage(a + " needs a path");
            options->output = v;
        } else if (syntax.batchOptions && (value("--jobs", &v) || value("-j", &v))) {
            char* end = nullptr;
            const unsigned long n = missing ? 0 : std::strtoul(v.c_str(), &end, 10);
            // missing is tested first because end is still null then. A number too large for
            // strtoul comes back as ULONG_MAX and fails the upper bound.
            if (missing || v.empty() || *end != '\0' || n == 0 || n > 1024)
                return usage("--jobs needs a number from 1 to 1024");
            options->jobs = static_cast<unsigned>(n);
        } else if (a == "--") {
            // Everything after "--" is a file, even if it starts with a dash.
            files->insert(files->end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            // A lone "-" also lands here, since the test above wants more than one character.
            files->push_back(a);
        }
    }
    if (files->empty()) return usage("no FILE given");
    if (syntax.standardInputOnce && std::count(files->begin(), files->end(), kStandardInputName) > 1)
        return usage("standard input ('-') can be read only once");
    // 0 can only mean that --jobs was not given, as the option itself refuses 0.
    if (syntax.batchOptions && options->jobs == 0) options->jobs = UsableProcessors();
    return -1;
}

int TakeStandardInputOf(const char* command, const std::vector<std::string>& files) {
    std::string error;
    if (TakeStandardInput(files, &error)) return -1;
    std::fprintf(stderr, "ich6 %s: %s: %s\n", command, kStandardInputName, error.c_str());
    // A signal that cut the reading short decides the status; any other failure counts as bad
    // input.
    return InterruptingSignal() != 0 ? InterruptedStatus(InterruptingSignal()) : kExitBadInput;
}

}  // namespace ich6::tools
