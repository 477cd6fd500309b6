/*
 * Sorts what lies below a folder into documents, other files and folders that cannot be listed.
 * Walker::Folder lists one folder and passes each name to Entry, which classifies it and calls
 * Folder again for a subfolder. All levels share one set of visited folders and one result.
 */
#include "tools/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/container_summary.h"

namespace ich6::tools {

namespace {

// True for the signature of the family (versions 4 to 6) and for a file
// that cannot be read to tell.
bool LooksLikeDocument(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    uint8_t head[0x14];
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until 20 are in or the
    // file ends. A shorter file is judged on the bytes it has.
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return ReadSignature(head, got) != Signature::NotDocument;
}

class Walker {
public:
    Walker(bool follow, const std::set<std::pair<dev_t, ino_t>>& skip) : follow_(follow), seen_(skip) {}

    void Folder(const std::string& path, const std::string& relative) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            out.unreadable.emplace_back(path, std::strerror(errno));
            return;
        }
        // The set starts out as the skip list, so one insertion catches both cases.
        if (!seen_.insert({st.st_dev, st.st_ino}).second) return;  // a loop of links, or a skipped folder
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) {
            out.unreadable.emplace_back(path, std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        }
        ::closedir(d);
        // readdir gives no useful order, so sorting makes runs repeatable. The names are gathered
        // and the folder closed before descending, so a deep tree does not hold a descriptor open
        // per level.
        std::sort(names.begin(), names.end());
        const std::string prefix = path.back() == '/' ? path : path + "/";
        for (const auto& name : names) Entry(prefix + name, relative.empty() ? name : relative + "/" + name);
    }

    FolderContents out;

private:
    void Entry(const std::string& path, const std::string& relative) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;  // gone since it was listed
        const bool link = S_ISLNK(st.st_mode);
        // For a link this overwrites st with the target's data, which the tests below then use. A
        // link to a regular file is therefore considered whatever follow_ says.
        if (link && ::stat(path.c_str(), &st) != 0) {
            out.others.push_back(path);  // a dangling link
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (link && !follow_) {
                out.others.push_back(path);
                return;
            }
            Folder(path, relative);
        } else if (S_ISREG(st.st_mode) && LooksLikeDocument(path)) {
            out.documents.push_back({path, relative});
        } else {
            out.others.push_back(path);
        }
    }

    bool follow_;
    std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

FolderContents WalkFolder(const std::string& root, bool followLinks, const std::set<std::pair<dev_t, ino_t>>& skip) {
    Walker w(followLinks, skip);
    // The empty relative path keeps the root out of the results' names: "in/a/b" below the root
    // "in" is recorded as "a/b".
    w.Folder(root, "");
    return std::move(w.out);
}

}  // namespace ich6::tools
