// Names of the output files of a batch conversion: each input's own name
// with its extension replaced, inside the output folder, one per input,
// never the same twice and never the path of an input.
#ifndef ICH6_TOOLS_OUTPUT_NAMES_H
#define ICH6_TOOLS_OUTPUT_NAMES_H

#include <string>
#include <vector>

namespace ich6::tools {

// extension includes its dot (".txt"). Only the last component of each
// input takes part, so every name lies directly inside dir; a name already
// given, or one that is an input file itself, gets "-2", "-3", ... before
// the extension.
std::vector<std::string> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                           const std::string& extension);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_OUTPUT_NAMES_H
