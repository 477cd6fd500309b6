// Where the filter library is found when nobody names it: $ICH6_FILTER,
// then beside the program or library asking (a build tree, where everything
// lies in one folder), then where the install rules put it relative to that
// program or library. A tree moved as a whole keeps working.
#ifndef ICH6_TOOLS_FILTER_LOCATION_H
#define ICH6_TOOLS_FILTER_LOCATION_H

#include <string>

namespace ich6::tools {

enum class FilterSeenFrom {
    Executable,  // dir is the folder of the running program (the bin folder)
    Library,     // dir is the folder of the conversion library (the lib folder)
};

// The path of the filter library for a binary in dir: the first candidate
// that exists, or the installed location when none does (so that the error
// names where it was expected).
std::string FindFilter(const std::string& dir, FilterSeenFrom from);

// The folder of a path ("/a/b/c" -> "/a/b"; "c" -> ".").
std::string FolderOf(const std::string& path);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_FILTER_LOCATION_H
