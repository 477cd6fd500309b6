// ich6: turns Ichitaro 5/6 documents into text, HTML and a raw trace.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ich6/version.h"
#include "tools/command.h"

namespace ich6::tools {

namespace {
// The list is built on the first call, so registration objects in other source files can add to it
// during static initialization, whose order across files is not fixed.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}
}  // namespace

// Sorts again after each addition, so the usage text lists commands by name whatever order the
// registrations ran in.
CommandRegistration::CommandRegistration(const Command& c) {
    auto& r = Registry();
    r.push_back(c);
    std::sort(r.begin(), r.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
}

const std::vector<Command>& Commands() { return Registry(); }

}  // namespace ich6::tools

namespace {

// The caller picks the stream: requested help goes to stdout, a missing command to stderr. The
// status table is plain text and must be changed together with the kExit constants.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: ich6 COMMAND [OPTIONS] FILE...\n"
                 "\n"
                 "Reads word-processor documents in the Ichitaro 5/6 format.\n"
                 "\n"
                 "commands:\n");
    for (const auto& c : ich6::tools::Commands()) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "Run 'ich6 COMMAND --help' for the options of a command.\n"
                 "\n"
                 "exit status:\n"
                 "  0 success            4 usage error\n"
                 "  1 internal error     5 the filter rejected the document\n"
                 "  2 bad input file     6 version 4 document (not read by this filter)\n"
                 "  3 output error       7 truncated or malformed document\n"
                 "                       8 batch: at least one document failed\n"
                 "                       9 stopped by the time limit (--timeout)\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ich6::tools;
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    // These words are compared before the registry, so a command registered as "help" would never
    // run.
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (name == "--version") {
        std::printf("ich6 %s\n", ICH6_VERSION);
        return kExitOk;
    }
    for (const auto& c : Commands()) {
        if (name == c.name) {
            // Drops the program and command names: "ich6 make r.txt -o d" passes {"r.txt", "-o",
            // "d"}.
            std::vector<std::string> args(argv + 2, argv + argc);
            try {
                return c.run(args);
            } catch (const std::exception& e) {
                // Without this catch, an exception that a command lets through would end the
                // process by std::terminate instead of with a documented status.
                std::fprintf(stderr, "ich6 %s: internal error: %s\n", c.name, e.what());
                return kExitInternal;
            }
        }
    }
    std::fprintf(stderr, "ich6: unknown command '%s'; run 'ich6 --help' for the list\n", name.c_str());
    return kExitUsage;
}
