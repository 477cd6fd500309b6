/*
 * Turns a list of inputs into output paths in three passes. The device and inode of the inputs are
 * gathered first, so that a candidate name is recognised as an input whatever path or link leads
 * to it. Then the first choice for each input is built and looked up, possibly on several threads,
 * with each call writing only its own slots. Last, the calling thread settles clashes in input
 * order, so the result does not depend on thread timing. Nothing is created on disk here.
 */
#include "tools/output_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "tools/parallel_for.h"
#include "tools/standard_input.h"

namespace ich6::tools {

namespace {

std::string BaseName(std::string path) {
    if (path == kStandardInputName) return "stdin";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path such as "/" or ".." leaves no usable file name, so the output gets a fixed one.
    if (base.empty() || base == "." || base == ".." || base == "/") base = "document";
    return base;
}

// "sub/a.jbw" -> "sub/a"; only the last component loses its extension.
std::string Stem(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The dot must lie past the first character of the last component: in "a.b/c" it belongs to
    // the folder, and the name stays whole.
    const size_t dot = name.rfind('.');
    // ".profile" keeps its name; "a.jbw" loses ".jbw".
    if (dot == std::string::npos || dot <= start) return name;
    return name.substr(0, dot);
}

bool IsEmptyFolder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened counts as not empty, so its names are still looked up one by
    // one.
    if (d == nullptr) return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

}  // namespace

std::vector<std::string> AssignOutputNames(const std::vector<NamedInput>& inputs, const std::string& dir,
                                           const std::string& extension, std::vector<char>* plain) {
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    for (const auto& in : inputs) {
        struct stat st {};
        if (in.identified)
            inputFiles.insert({in.device, in.inode});
        else if (::stat(in.path.c_str(), &st) == 0)
            inputFiles.insert({st.st_dev, st.st_ino});
    }
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    // What a name is: an input, and a regular file or nothing.
    struct Look {
        bool input = false, plain = false;
    };
    // In a folder that holds nothing yet (a first run) no name is taken:
    // nothing needs looking at.
    const bool emptyFolder = !dir.empty() && IsEmptyFolder(dir);
    auto look = [&](const std::string& path) {
        struct stat st {};
        Look l;
        if (emptyFolder) {
            l.plain = true;
        } else if (::stat(path.c_str(), &st) == 0) {
            l.input = inputFiles.count({st.st_dev, st.st_ino}) != 0;
            l.plain = S_ISREG(st.st_mode);
        } else {
            // Only ENOENT shows that nothing is there; after another error, such as EACCES, the
            // name may be something else.
            l.plain = errno == ENOENT;
        }
        return l;
    };
    // Each first choice is looked at on several threads; the rest, names
    // with "-2" and on, are rare.
    std::vector<std::string> stems(inputs.size());
    std::vector<Look> first(inputs.size());
    ParallelFor(inputs.size(), [&](size_t i) {
        const NamedInput& in = inputs[i];
        stems[i] = Stem(in.relative.empty() ? BaseName(in.path) : in.relative);
        first[i] = look(prefix + stems[i] + extension);
    });
    std::unordered_set<std::string> taken;
    taken.reserve(inputs.size());
    std::vector<std::string> out;
    out.reserve(inputs.size());
    if (plain != nullptr) plain->assign(inputs.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& stem = stems[i];
        std::string name = stem + extension;
        Look l = first[i];
        // With ".txt", inputs a/x.jbw, b/x.jbw and x-2.jbw give x.txt, x-2.txt and x-2-2.txt: the
        // third finds its first choice taken by the second.
        for (unsigned k = 2; taken.count(name) != 0 || l.input; ++k) {
            name = stem + "-" + std::to_string(k) + extension;
            // A taken name is refused by the loop's condition anyway, so it is not looked up.
            l = taken.count(name) != 0 ? Look{} : look(prefix + name);
        }
        taken.insert(name);
        if (plain != nullptr) (*plain)[i] = l.plain;
        out.push_back(prefix + name);
    }
    return out;
}

std::vector<std::string> AssignOutputNames(const std::vector<std::string>& inputs, const std::string& dir,
                                           const std::string& extension) {
    std::vector<NamedInput> named;
    // The empty relative name selects the last component of the path; identified stays false, so
    // each input is looked up.
    for (const auto& in : inputs) named.push_back({in, ""});
    return AssignOutputNames(named, dir, extension);
}

}  // namespace ich6::tools
