// A folder given as a FILE: every Ichitaro 5/6 document below it, found by
// its signature whatever its name, with its path below the folder, so that
// a batch rebuilds the folder's tree under the output folder.
#ifndef ICH6_TOOLS_FOLDER_WALK_H
#define ICH6_TOOLS_FOLDER_WALK_H

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/output_names.h"

namespace ich6::tools {

struct FolderContents {
    // In name order, folder by folder. Includes version 4 documents (they
    // are refused with their own message) and files that cannot be opened
    // (the conversion says why), so that no document is passed over
    // silently.
    std::vector<NamedInput> documents;
    std::vector<std::string> others;  // files of any other kind, and links to folders not followed
    std::vector<std::pair<std::string, std::string>> unreadable;  // folder, why it cannot be listed
};

// Walks root recursively. Symbolic links to folders are followed only with
// followLinks (each folder once); folders in `skip` (device and inode, such
// as the output folder) are left out, as are special files.
FolderContents WalkFolder(const std::string& root, bool followLinks, const std::set<std::pair<dev_t, ino_t>>& skip);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_FOLDER_WALK_H
