#include "tools/output_names.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace ich6::tools {

namespace {

std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == ".." || base == "/") base = "document";
    return base;
}

std::string Stem(const std::string& base) {
    const size_t dot = base.rfind('.');
    // ".profile" keeps its name; "a.jbw" loses ".jbw".
    if (dot == std::string::npos || dot == 0) return base;
    return base.substr(0, dot);
}

}  // namespace

std::vector<std::string> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                           const std::string& extension) {
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    for (const auto& in : inputs) {
        struct stat st{};
        if (::stat(in.c_str(), &st) == 0) inputFiles.insert({st.st_dev, st.st_ino});
    }
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    auto isInput = [&](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && inputFiles.count({st.st_dev, st.st_ino}) != 0;
    };
    std::set<std::string> taken;
    std::vector<std::string> out;
    for (const auto& in : inputs) {
        const std::string stem = Stem(BaseName(in));
        std::string name = stem + extension;
        for (unsigned k = 2; taken.count(name) != 0 || isInput(prefix + name); ++k)
            name = stem + "-" + std::to_string(k) + extension;
        taken.insert(name);
        out.push_back(prefix + name);
    }
    return out;
}

}  // namespace ich6::tools
