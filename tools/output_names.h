// Names of the output files of a batch conversion: each input's name with
// its extension replaced, inside the output folder, one per input, never
// the same twice and never the path of an input.
#ifndef ICH6_TOOLS_OUTPUT_NAMES_H
#define ICH6_TOOLS_OUTPUT_NAMES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace ich6::tools {

// An input and the name its output takes inside the folder: the input's
// last component for a FILE given by name, its path below the folder given
// for one found by walking a folder ("sub/report.jbw").
struct NamedInput {
    std::string path;
    std::string relative;  // empty: the last component of path
    // The file's identity where the caller has looked already (a batch
    // may name tens of thousands); otherwise it is looked up here.
    bool identified = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// extension includes its dot (".txt"). A name already given, or one that
// is an input file itself, gets "-2", "-3", ... before the extension.
// Relative names keep their folders; nothing leaves dir.
// *plain, when given, says of each output whether its name was found to be
// a regular file or nothing at all (1), or could be something else (0).
std::vector<std::string> AssignOutputNames(const std::vector<NamedInput>& inputs, const std::string& dir,
                                           const std::string& extension, std::vector<char>* plain = nullptr);
std::vector<std::string> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                           const std::string& extension);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_OUTPUT_NAMES_H
