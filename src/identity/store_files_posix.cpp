// POSIX file operations of the key store: flock for the write lock, fsync of
// file and folder, and a rename that never replaces (renameat2 with
// RENAME_NOREPLACE, or link + unlink where the file system lacks it). Every
// file is opened with O_NOFOLLOW, so a link in place of a store file fails
// with ELOOP instead of reaching the link's target, and with O_NONBLOCK, so a
// FIFO or device swapped in after an lstat cannot hold the open; the open
// descriptor is then checked with fstat and anything but a regular file (a
// folder for flushFolder) fails with EINVAL before a byte is read or
// written.
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "identity/store_files.h"

namespace qiv {
namespace {

// The default for `error` is evaluated at the call, so errno is read before the message strings
// are built. Call this directly after the failing system call, with nothing between that could
// change errno.
[[noreturn]] void fail(const char* what, const std::string& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and reports the error a close can carry for written data.
    int close() noexcept {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Opens `path` without following a link and without waiting for a FIFO's
// other end, and fails unless the descriptor is of the type `wanted`
// (S_IFREG or S_IFDIR).
Descriptor openOrFail(const std::string& path, int flags, const char* what, mode_t wanted = S_IFREG) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(what, path);
    Descriptor descriptor(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(what, path);
    if ((info.st_mode & S_IFMT) != wanted) fail(what, path, EINVAL);
    return descriptor;
}

void flushOrFail(const Descriptor& fd, const char* what, const std::string& path) {
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) fail(what, path);
    }
}

// "a/b" gives "a", "a" gives "." and "/a" gives "/". Both "." and "/" are their own parent, which
// is what ends the recursion in createFolders.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

class PosixLock final : public FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}
    ~PosixLock() override { ::close(fd_); }  // closing releases the flock

private:
    int fd_;
};

class PosixStoreFiles final : public StoreFiles {
public:
    PathInfo inspect(const std::string& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            // ENOTDIR means that an earlier part of the path is not a folder, so nothing can exist
            // here. The empty result stands for `missing` with size 0.
            if (errno == ENOENT || errno == ENOTDIR) return {};
            fail("Cannot inspect", path);
        }
        if (!S_ISREG(info.st_mode)) return {PathKind::other, 0};
        return {PathKind::regular, static_cast<std::uint64_t>(info.st_size)};
    }

    bool exists(const std::string& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) return true;
        if (errno == ENOENT || errno == ENOTDIR) return false;
        fail("Cannot inspect", path);
    }

    Bytes readFile(const std::string& path, std::size_t limit) override {
        Descriptor fd = openOrFail(path, O_RDONLY, "Cannot open");
        Bytes bytes(limit);
        std::size_t filled = 0;
        while (filled < limit) {
            const ssize_t count = ::read(fd.get(), bytes.data() + filled, limit - filled);
            if (count < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read", path);
            }
            // Zero is the end of the file. With a limit of 100 and a file of 40 bytes, the buffer
            // shrinks from 100 to 40. A result of exactly `limit` bytes does not tell whether more
            // follows.
            if (count == 0) break;
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
        return bytes;
    }

    FolderState inspectFolder(const std::string& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return FolderState::missing;
            fail("Cannot inspect", path);
        }
        // Mode 0755 passes because it has neither write bit; 0775 has the group's and is unsafe.
        // As lstat was used, a link to a folder fails the S_ISDIR test.
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return FolderState::unsafe;
        return FolderState::owned;
    }

    void createFolders(const std::string& path) override {
        if (::mkdir(path.c_str(), 0700) == 0) return;
        // For "/x/y/z" with only "/x" present, the first mkdir gives ENOENT, the recursion creates
        // "/x/y", and the second mkdir creates "z". EEXIST from either mkdir is accepted below if
        // a folder is there.
        if (errno == ENOENT && parentOf(path) != path) {
            createFolders(parentOf(path));
            if (::mkdir(path.c_str(), 0700) == 0) return;
        }
        if (errno != EEXIST) fail("Cannot create folder", path);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) fail("Cannot inspect", path);
        if (!S_ISDIR(info.st_mode)) fail("Cannot create folder", path, ENOTDIR);
    }

    void flushFolder(const std::string& path) override {
        const Descriptor fd = openOrFail(path, O_RDONLY | O_DIRECTORY, "Cannot open folder", S_IFDIR);
        flushOrFail(fd, "Cannot flush folder", path);
    }

    void remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) fail("Cannot remove", path);
    }

    std::unique_ptr<FileLock> lockExclusive(const std::string& path) override {
        Descriptor fd = openOrFail(path, O_WRONLY | O_APPEND | O_CREAT, "Cannot open lock file");
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) fail("Cannot lock", path);
        }
        // release() leaves -1 behind, so the Descriptor's destructor does not close the file and
        // drop the lock that PosixLock now holds.
        return std::make_unique<PosixLock>(fd.release());
    }

    void writeDurably(const std::string& path, ByteView bytes) override {
        // Truncated only once the descriptor is known to be a regular file.
        Descriptor fd = openOrFail(path, O_WRONLY | O_CREAT, "Cannot create");
        if (::ftruncate(fd.get(), 0) != 0) fail("Cannot create", path);
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0) {
                if (errno == EINTR) continue;
                fail("Cannot write", path);
            }
            written += static_cast<std::size_t>(count);
        }
        flushOrFail(fd, "Cannot flush", path);
        if (fd.close() != 0) fail("Cannot close", path);
    }

    void flushFile(const std::string& path) override {
        // Opened for writing: fsync through a read-only descriptor is not
        // guaranteed to report write-back errors everywhere.
        Descriptor fd = openOrFail(path, O_WRONLY, "Cannot open");
        flushOrFail(fd, "Cannot flush", path);
        if (fd.close() != 0) fail("Cannot close", path);
    }

    void renameNoReplace(const std::string& from, const std::string& to) override {
        bool renamed = false;
#ifdef __linux__
        // The flag makes the check and the rename one atomic step. The three errors tested below
        // mean that the kernel or file system lacks it and lead to the fallback; others, such as
        // EEXIST for a taken name, throw.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            renamed = true;
        } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            fail("Cannot rename", from);
        }
#endif
        if (!renamed) {
            // link refuses an existing target, so nothing is ever replaced.
            if (::link(from.c_str(), to.c_str()) != 0) fail("Cannot rename", from);
            // Until this unlink both names lead to the same file, so stopping in between loses no
            // data.
            if (::unlink(from.c_str()) != 0) fail("Cannot remove", from);
        }
    }
};

}  // namespace

std::optional<std::string> environmentText(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::shared_ptr<StoreFiles> platformStoreFiles() {
    // Created at the first call; the language makes this initialisation run once even with several
    // threads.
    static const std::shared_ptr<StoreFiles> files = std::make_shared<PosixStoreFiles>();
    return files;
}

}  // namespace qiv

#endif
