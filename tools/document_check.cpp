/*
 * Decides whether a file may go on to conversion, first from what the file system says and then
 * from a summary of its container. The three-argument CheckDocument stats, opens and reads the
 * file, and CheckContainer judges the summary without touching the file again. The first check
 * that fails ends the sequence, so the order of the checks decides which reason the user sees.
 */
#include "tools/document_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/command.h"
#include "tools/standard_input.h"

namespace ich6::tools {

namespace {

CheckedDocument Fail(int status, std::string reason) {
    CheckedDocument c;
    c.status = status;
    c.reason = std::move(reason);
    return c;
}

CheckedDocument Unreadable(std::string reason) {
    CheckedDocument c = Fail(kExitBadInput, std::move(reason));
    c.unreadable = true;
    return c;
}

std::string ErrnoReason(int err) {
    switch (err) {
        case ENOENT: return "no such file";
        case EACCES: return "permission denied";
        default: return std::strerror(err);
    }
}

}  // namespace

CheckedDocument CheckDocument(const std::string& file, bool checkContent) {
    int fd = -1;
    CheckedDocument c = CheckDocument(file, checkContent, &fd);
    if (fd >= 0) ::close(fd);
    return c;
}

CheckedDocument CheckDocument(const std::string& file, bool checkContent, int* kept) {
    *kept = -1;
    const std::string path = OpenablePath(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Unreadable(ErrnoReason(errno));
    if (S_ISDIR(st.st_mode)) return Fail(kExitBadInput, "is a directory, not a document");
    // Tested before the open because opening a FIFO for reading would block until a writer
    // appeared.
    if (!S_ISREG(st.st_mode)) return Fail(kExitBadInput, "is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unreadable("cannot be opened: " + ErrnoReason(errno));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } open{fd};
    CheckedDocument c = CheckContainer(ReadContainerSummary(fd, static_cast<uint64_t>(st.st_size)), checkContent);
    // The swap hands over the descriptor and leaves -1 in the guard, so its destructor closes
    // nothing. After a failed check *kept stays -1 and the guard closes the file.
    if (c.status == kExitOk) std::swap(*kept, open.fd);
    return c;
}

CheckedDocument CheckContainer(ContainerSummary summary, bool checkContent) {
    CheckedDocument c;
    c.summary = std::move(summary);
    if (!checkContent) return c;
    // Comes before the signature test so that an empty file gets its own reason.
    if (c.summary.fileSize == 0) return Fail(kExitBadInput, "is empty, not an Ichitaro 5/6 document");
    switch (c.summary.signature) {
        case Signature::NotDocument:
            return Fail(kExitBadInput, "not an Ichitaro 5/6 document (no \"DOC\" signature with version word 2 or 3)");
        case Signature::OldVersion:
            return Fail(kExitOldVersion,
                        "an Ichitaro version 4 document (version word 1), which ich6 does not read; "
                        "it reads versions 5 and 6");
        case Signature::Document: break;
    }
    if (!c.summary.damage.empty()) {
        // This failure keeps the summary for the caller; the refusals above return an empty one.
        CheckedDocument d = Fail(kExitDamaged, "truncated or malformed: " + c.summary.damage);
        d.summary = c.summary;
        return d;
    }
    return c;
}

}  // namespace ich6::tools
