#include "tools/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace ich6::tools {

namespace {

constexpr const char kTempMark[] = ".ich6-tmp-";

int SystemFsync(int fd) { return ::fsync(fd); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }

// The folder part of a path, "." for none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A conversion hands its output over in pieces of 64 KiB
// (conv/ich6conv.cpp): the stream's own buffer, a block of the file's
// size, would copy each once more and split it into several writes.
void Unbuffer(std::FILE* stream) { std::setvbuf(stream, nullptr, _IONBF, 0); }

// Why an output failed: its bytes did not reach the disk, or it did not
// get its name.
std::string WriteError(const std::string& target, int err) {
    return "cannot write " + target + ": " + std::strerror(err);
}
std::string NameError(const std::string& target, int err) {
    return "cannot create " + target + ": " + std::strerror(err);
}

}  // namespace

OutputFile::SystemCalls OutputFile::RealSystemCalls() { return {&SystemFsync, &SystemRename}; }

bool IsTemporaryOutputName(const std::string& name) {
    const size_t mark = name.rfind(kTempMark);
    return !name.empty() && name[0] == '.' && mark != std::string::npos &&
           name.size() == mark + sizeof kTempMark - 1 + 6;
}

bool OutputFile::Create(const std::string& target, std::string* error) {
    Abandon();
    target_ = target;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            if (error) *error = target + " is a folder";
            return false;
        }
        stream_ = std::fopen(target.c_str(), "wbe");
        if (stream_ == nullptr && error) *error = "cannot write " + target + ": " + std::strerror(errno);
        if (stream_ != nullptr) Unbuffer(stream_);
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
        if (error)
            *error = "cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the permissions any
    // newly created file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Held until the file is committed or abandoned (and released by the
    // system when the writer dies): a sweep of the folder leaves a file
    // that is still being written alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    temporary_ = buf.data();
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        ::close(fd);
        Abandon();
        if (error) *error = std::strerror(errno);
        return false;
    }
    Unbuffer(stream_);
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (stream_ == nullptr) {
        if (error) *error = "no output file is open";
        return false;
    }
    // A renamed file must hold its bytes even after a power loss, so they
    // reach the disk before the name does; a terminal or a pipe written
    // directly has nothing to sync.
    bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (flushed && !temporary_.empty()) flushed = calls_.fsync(::fileno(stream_)) == 0;
    const int flushErr = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
        if (error) *error = WriteError(target_, flushed ? errno : flushErr);
        Abandon();
        return false;
    }
    if (temporary_.empty()) return true;  // written directly
    if (calls_.rename(temporary_.c_str(), target_.c_str()) != 0) {
        if (error) *error = NameError(target_, errno);
        Abandon();
        return false;
    }
    temporary_.clear();
    // The new name itself lives in the folder. The file is complete under
    // its name by now, so a folder that cannot be synced fails nothing.
    const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        calls_.fsync(dir);
        ::close(dir);
    }
    return true;
}

void SyncFolderOf(const std::string& target) {
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

int OutputFile::Release(std::string* temporary) {
    int fd = -1;
    if (stream_ != nullptr) {
        if (!temporary_.empty()) fd = ::fcntl(::fileno(stream_), F_DUPFD_CLOEXEC, 0);
        std::fclose(stream_);
        stream_ = nullptr;
    }
    *temporary = std::move(temporary_);
    temporary_.clear();
    return fd;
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

CommitPool::CommitPool(size_t threads, const OutputFile::SystemCalls& calls) : calls_(calls) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create an event descriptor");
    const size_t count = std::max<size_t>(1, threads);
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
    // A thread still starting may hold what a forked child would need.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return started_ == count; });
}

CommitPool::~CommitPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Item* it : queued_) {
            ::unlink(it->temporary.c_str());
            ::close(it->fd);
            it->fd = -1;
        }
        queued_.clear();
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    ::close(wake_);
}

void CommitPool::Add(size_t tag, const std::string& target, const std::string& temporary, int fd) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(Item{tag, target, temporary, fd, State::Queued, false, {}});
        queued_.push_back(&items_.back());
    }
    work_.notify_one();
}

size_t CommitPool::pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

std::vector<CommitPool::Done> CommitPool::Collect() {
    const std::lock_guard<std::mutex> lock(mutex_);
    uint64_t count = 0;
    while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {}
    std::vector<Done> done;
    while (!items_.empty() && items_.front().state == State::Done) {
        done.push_back({items_.front().tag, items_.front().named, std::move(items_.front().error)});
        items_.pop_front();
    }
    return done;
}

void CommitPool::WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] {
        return std::all_of(items_.begin(), items_.end(), [](const Item& it) { return it.state == State::Done; });
    });
}

void CommitPool::PauseForFork() { paused_.lock(); }
void CommitPool::ResumeAfterFork() { paused_.unlock(); }

void CommitPool::CloseInChild() {
    // The lock is this thread's (PauseForFork), and no other thread runs in
    // the child: every descriptor still open is in items_.
    for (const Item& it : items_)
        if (it.fd >= 0) ::close(it.fd);
    ::close(wake_);
}

void CommitPool::Run() {
    // Signals are for the thread that runs the batch.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    done_.notify_all();
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) return;
        Item& it = *queued_.front();
        queued_.pop_front();
        it.state = State::Syncing;
        lock.unlock();
        // The name only once the bytes are on the disk. The descriptor,
        // which holds the file's lock, stays open until the file has its
        // name or is gone, so that no sweep takes it in between.
        // Nothing but system calls out of the lock, so that a fork (which
        // takes the lock) never finds this thread inside the allocator.
        const bool synced = calls_.fsync(it.fd) == 0;
        const int syncErr = errno;
        const bool named = synced && calls_.rename(it.temporary.c_str(), it.target.c_str()) == 0;
        const int nameErr = errno;
        if (!named) ::unlink(it.temporary.c_str());
        lock.lock();
        // Closed under the lock: a fork sees each descriptor either open
        // and in items_ or closed.
        ::close(it.fd);
        it.fd = -1;
        it.named = named;
        if (!synced) it.error = WriteError(it.target, syncErr);
        if (synced && !named) it.error = NameError(it.target, nameErr);
        it.state = State::Done;
        const uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {}
        done_.notify_all();
    }
}

namespace {

// The sweep, of every temporary output in folder or of those whose name
// starts with prefix.
size_t Sweep(const std::string& folder, const std::string& prefix) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!IsTemporaryOutputName(name) || name.rfind(prefix, 0) != 0) continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer that is alive holds the lock; only a regular file left
        // by one that died is removed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(::dirfd(d), name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

}  // namespace

size_t SweepTemporaryOutputs(const std::string& folder) { return Sweep(folder, ""); }

size_t RemoveLeftoversOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return Sweep(FolderOf(target), "." + base + kTempMark);
}

}  // namespace ich6::tools
