#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ich6::tools {

namespace {
constexpr const char kTempMark[] = ".ich6-tmp-";
}

bool IsTemporaryOutputName(const std::string& name) {
    const size_t mark = name.rfind(kTempMark);
    return !name.empty() && name[0] == '.' && mark != std::string::npos &&
           name.size() == mark + sizeof kTempMark - 1 + 6;
}

bool OutputFile::Create(const std::string& target, std::string* error) {
    Abandon();
    target_ = target;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            if (error) *error = target + " is a folder";
            return false;
        }
        stream_ = std::fopen(target.c_str(), "wbe");
        if (stream_ == nullptr && error) *error = "cannot write " + target + ": " + std::strerror(errno);
        return stream_ != nullptr;
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + base + kTempMark + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the permissions any
    // newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temporary_ = buf.data();
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        Abandon();
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (stream_ == nullptr) {
        if (error) *error = "no output file is open";
        return false;
    }
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int flushErr = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
        if (error) *error = std::string("cannot write ") + target_ + ": " + std::strerror(flushed ? errno : flushErr);
        Abandon();
        return false;
    }
    if (temporary_.empty()) return true;  // written directly
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        if (error) *error = "cannot create " + target_ + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::Abandon() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace ich6::tools
