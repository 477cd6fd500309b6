/*
 * Builds the filter library's path from the environment or from the folder of the binary that
 * asks.
 */
#include "tools/filter_location.h"

#include <sys/stat.h>

#include <cstdlib>

namespace ich6::tools {

namespace {

bool IsFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/ich6" the slash is at 0 and substr would give an empty string, so the root is returned
    // by name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FindFilter(const std::string& dir, FilterSeenFrom from) {
    // Returned without a look at the disk, so a wrong value does not fall through to the other
    // places.
    if (const char* env = std::getenv("ICH6_FILTER"); env != nullptr && *env != '\0') return env;
    const std::string name = ICH6_DEFAULT_FILTER_NAME;
    const std::string beside = dir + "/" + name;
    if (IsFile(beside)) return beside;
    // The install layout, relative to the bin and lib folders.
    return dir + "/" + (from == FilterSeenFrom::Executable ? ICH6_FILTER_DIR_FROM_BIN : ICH6_FILTER_DIR_FROM_LIB) +
           "/" + name;
}

}  // namespace ich6::tools
