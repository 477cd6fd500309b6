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

#include "tools/filter_location.h"

namespace ich6::tools {

namespace {

constexpr const char kTempMark[] = ".ich6-tmp-";

int SystemFsync(int fd) { return ::fsync(fd); }
int SystemRename(const char* from, const char* to) { return ::rename(from, to); }
int SystemSyncfs(int fd) { return ::syncfs(fd); }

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

OutputFile::SystemCalls OutputFile::RealSystemCalls() { return {&SystemFsync, &SystemRename, &SystemSyncfs}; }

bool IsTemporaryOutputName(const std::string& name) {
    const size_t mark = name.rfind(kTempMark);
    return !name.empty() && name[0] == '.' && mark != std::string::npos &&
           name.size() == mark + sizeof kTempMark - 1 + 6;
}

bool OutputFile::Create(const std::string& target, std::string* error, bool targetLookedAt) {
    Abandon();
    target_ = target;
    struct stat st {};
    if (!targetLookedAt && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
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
    // Two at least: one syncs a group's folders while the next group's
    // bytes are synced.
    const size_t count = std::max<size_t>(2, threads);
    threadCount_ = count;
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
    gather_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (const FileSystem& f : fileSystems_) ::close(f.fd);
    ::close(wake_);
}

void CommitPool::ExpectOutput(const std::string& target) {
    std::string folder = FolderOf(target);
    if (folder == lastExpected_) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    lastExpected_ = std::move(folder);
    if (fd < 0) return;  // its outputs are then synced one by one
    struct stat st {};
    const std::lock_guard<std::mutex> lock(mutex_);
    if (::fstat(fd, &st) != 0 || std::any_of(fileSystems_.begin(), fileSystems_.end(),
                                             [&](const FileSystem& f) { return f.device == st.st_dev; })) {
        ::close(fd);
        return;
    }
    fileSystems_.push_back({st.st_dev, fd});
}

void CommitPool::Add(size_t tag, const std::string& target, const std::string& temporary, int fd) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Item& it = items_.emplace_back();
        it.tag = tag;
        it.target = target;
        it.temporary = temporary;
        it.folder = FolderOf(target);
        it.fd = fd;
        it.device = st.st_dev;
        it.byItself = !known;
        it.added = std::chrono::steady_clock::now();
        queued_.push_back(&it);
        if (queued_.size() == kLargestGroup) gather_.notify_one();
        // A thread leading a group takes this one in, or the leader's end
        // wakes one to lead the next: waking another for each output would
        // cost more than its sync.
        if (leading_) return;
    }
    work_.notify_one();
}

void CommitPool::ExpectMore(bool more) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (more_ && !more) gather_.notify_one();
    more_ = more;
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
    more_ = false;
    gather_.notify_one();
    done_.wait(lock, [this] {
        return std::all_of(items_.begin(), items_.end(), [](const Item& it) { return it.state == State::Done; });
    });
}

void CommitPool::PauseForFork() { paused_.lock(); }
void CommitPool::ResumeAfterFork() { paused_.unlock(); }

void CommitPool::CloseInChild() {
    // The lock is this thread's (PauseForFork), and no other thread runs in
    // the child: every descriptor still open is in items_ or fileSystems_.
    for (const Item& it : items_)
        if (it.fd >= 0) ::close(it.fd);
    for (const FileSystem& f : fileSystems_) ::close(f.fd);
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
        work_.wait(lock, [this] { return !byItself_.empty() || (!leading_ && !queued_.empty()) || stopping_; });
        if (!byItself_.empty()) {
            SyncOneFile(lock);
        } else if (!leading_ && !queued_.empty()) {
            leading_ = true;
            CommitGroup(lock);
        } else if (stopping_) {
            // The thread leading a group, if any, syncs what is left of it.
            return;
        }
    }
}

void CommitPool::SyncOneFile(std::unique_lock<std::mutex>& lock) {
    Item& it = *byItself_.front();
    byItself_.pop_front();
    // Nothing but system calls out of the lock, so that a fork (which
    // takes the lock) never finds this thread inside the allocator.
    lock.unlock();
    const int err = calls_.fsync(it.fd) == 0 ? 0 : errno;
    lock.lock();
    it.syncErr = err;
    if (--unsyncedOfGroup_ == 0) done_.notify_all();
}

void CommitPool::CommitGroup(std::unique_lock<std::mutex>& lock) {
    // What needs memory is done here, under the lock; out of it only
    // system calls, so that a fork never finds this thread inside the
    // allocator.
    std::vector<Item*> group;
    gather_.wait_until(lock, queued_.front()->added + kGatherFor,
                       [this] { return stopping_ || !more_ || queued_.size() >= kLargestGroup; });
    while (!queued_.empty() && group.size() < kLargestGroup) {
        group.push_back(queued_.front());
        queued_.pop_front();
        group.back()->state = State::Grouped;
    }
    // The file systems to syncfs, copied: ExpectOutput may add to the
    // list while this thread is out of the lock.
    std::vector<FileSystem> shared;
    for (Item* it : group) {
        const auto on = [&](const FileSystem& f) { return f.device == it->device; };
        const auto f = std::find_if(fileSystems_.begin(), fileSystems_.end(), on);
        if (group.size() < kSmallestSharedSync || f == fileSystems_.end()) it->byItself = true;
        if (!it->byItself && std::none_of(shared.begin(), shared.end(), on)) shared.push_back(*f);
    }
    std::vector<const std::string*> folders;  // each once
    for (const Item* it : group)
        if (std::none_of(folders.begin(), folders.end(), [&](const std::string* f) { return *f == it->folder; }))
            folders.push_back(&it->folder);
    // The bytes. A syncfs that fails leaves no telling which file's bytes
    // did not make it: each of its files is then synced by itself, whose
    // error is reported to that file alone.
    for (const FileSystem& f : shared) {
        lock.unlock();
        const bool synced = calls_.syncfs(f.fd) == 0;
        lock.lock();
        for (Item* it : group)
            if (!it->byItself && it->device == f.device) {
                if (synced)
                    it->syncErr = 0;
                else
                    it->byItself = true;
            }
    }
    for (Item* it : group)
        if (it->byItself) {
            byItself_.push_back(it);
            ++unsyncedOfGroup_;
        }
    // This thread syncs one of them; a waking thread costs more than a
    // sync where there is nothing to write, so no more are woken than
    // there are files left.
    for (size_t i = 1; i < byItself_.size() && i < threadCount_; ++i) work_.notify_one();
    while (!byItself_.empty()) SyncOneFile(lock);
    done_.wait(lock, [this] { return unsyncedOfGroup_ == 0; });
    // The names, only once the bytes are on the disk. Each descriptor,
    // which holds its file's lock, stays open until the file has its name
    // or is gone, so that no sweep takes it in between.
    lock.unlock();
    for (Item* it : group) {
        if (it->syncErr == 0) it->nameErr = calls_.rename(it->temporary.c_str(), it->target.c_str()) == 0 ? 0 : errno;
        if (it->syncErr != 0 || it->nameErr != 0) ::unlink(it->temporary.c_str());
    }
    lock.lock();
    // The next group's bytes are synced while this one's folders are.
    leading_ = false;
    work_.notify_one();
    lock.unlock();
    for (const std::string* folder : folders) {
        const int dir = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            // The files are complete under their names by now, so a folder
            // that cannot be synced fails nothing.
            calls_.fsync(dir);
            ::close(dir);
        }
    }
    lock.lock();
    for (Item* it : group) {
        // Closed under the lock: a fork sees each descriptor either open
        // and in items_ or closed.
        ::close(it->fd);
        it->fd = -1;
        it->named = it->syncErr == 0 && it->nameErr == 0;
        if (it->syncErr != 0) it->error = WriteError(it->target, it->syncErr);
        if (it->syncErr == 0 && it->nameErr != 0) it->error = NameError(it->target, it->nameErr);
        it->state = State::Done;
    }
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {}
    done_.notify_all();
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
