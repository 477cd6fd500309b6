#include "tools/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/interruption.h"

namespace ich6::tools {

namespace {

// The stored copy, open for the life of the process and inherited by its
// children under the same number.
int g_copy = -1;

// A file without a name in the temporary folder.
int CreateNamelessFile(std::string* error) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Folders whose file system cannot make nameless files: a named one,
    // unlinked at once.
    std::string pattern = dir + "/.ich6-stdin-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot store standard input in " + dir + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

bool TakeStandardInput(const std::vector<std::string>& files, std::string* error) {
    if (g_copy >= 0 || std::find(files.begin(), files.end(), kStandardInputName) == files.end()) return true;
    if (::isatty(STDIN_FILENO)) {
        *error = "standard input is a terminal; pipe or redirect a document into it";
        return false;
    }
    const int fd = CreateNamelessFile(error);
    if (fd < 0) return false;
    char buf[1 << 16];
    for (;;) {
        // A signal that came just before a blocking read must still end
        // it: the watch's descriptor wakes the wait.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptionDescriptor(), POLLIN, 0}};
        if (InterruptingSignal() == 0 && ::poll(fds, 2, -1) < 0 && errno != EINTR) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (InterruptingSignal() != 0) {
            *error = "interrupted while reading standard input";
            ::close(fd);
            return false;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR && InterruptingSignal() == 0) continue;
            *error = errno == EINTR ? "interrupted while reading standard input"
                                    : std::string("cannot read standard input: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR && InterruptingSignal() == 0) continue;
            if (w <= 0) {
                *error = std::string("cannot store standard input: ") + std::strerror(errno);
                ::close(fd);
                return false;
            }
            done += w;
        }
    }
    g_copy = fd;
    return true;
}

std::string OpenablePath(const std::string& file) {
    if (file != kStandardInputName || g_copy < 0) return file;
    // The descriptor's own entry opens the file although it has no name.
    return "/proc/self/fd/" + std::to_string(g_copy);
}

}  // namespace ich6::tools
