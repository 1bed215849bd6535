// POSIX files of StdFileAccess. The type check comes twice: stat() refuses a
// non-regular path before anything is opened, and the descriptor, opened with
// O_NONBLOCK so that a FIFO put there in between cannot block the open, is
// checked again with fstat() before its first read or write.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "transfer/file_handle.h"

namespace qiv {
namespace {

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void notRegular(const std::string& path) {
    fail("Cannot open " + path + " (not a regular file)", EINVAL);
}

// Opens `path` with `flags` and returns the descriptor once it is known to be
// a regular file, in blocking mode.
int openRegular(const std::string& path, int flags, mode_t mode) {
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) {
        if (!S_ISREG(before.st_mode)) notRegular(path);
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        fail("Cannot open " + path);
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("Cannot open " + path);
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const int status = regular ? ::fcntl(fd, F_GETFL) : -1;
    if (!regular || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        if (!regular) notRegular(path);
        fail("Cannot open " + path, error);
    }
    return fd;
}

int fd(std::intptr_t native) { return static_cast<int>(native); }

// The path a replacement writes to: `path` itself, or the target of the
// symbolic link there.
std::string replacedPath(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr) fail("Cannot open " + path);
    std::string resolved(target);
    std::free(target);
    return resolved;
}

// A new file beside `target`, created exclusively with `mode`.
std::pair<int, std::string> createBeside(const std::string& target, mode_t mode) {
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
        std::string temporary = (slash == std::string::npos ? "" : folder) + "." + name + suffix;
        int created = -1;
        do {
            created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (created < 0 && errno == EINTR);
        if (created >= 0) return {created, std::move(temporary)};
        if (errno != EEXIST || attempt == 100) fail("Cannot create a file beside " + target);
    }
}

void flushFolderOf(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) fail("Cannot open folder " + folder);
    const int flushed = ::fsync(opened);
    const int error = errno;
    ::close(opened);
    if (flushed != 0) fail("Cannot flush folder " + folder, error);
}

}  // namespace

void FileHandle::replaceWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                              bool ownerOnly) {
    const std::string target = replacedPath(path);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) notRegular(path);
    } else if (errno != ENOENT) {
        fail("Cannot open " + path);
    }
    auto [created, temporary] = createBeside(target, ownerOnly ? 0600 : 0644);
    try {
        FileHandle file(created, temporary);
        file.write(bytes, size);
        file.flush();
        file.close();
        if (::rename(temporary.c_str(), target.c_str()) != 0) fail("Cannot replace " + path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    flushFolderOf(target);
}

FileHandle FileHandle::openForReading(const std::string& path) {
    return FileHandle(openRegular(path, O_RDONLY, 0), path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), path_(std::move(other.path_)) {}

FileHandle::~FileHandle() {
    if (native_ != kClosed) ::close(fd(native_));
}

std::size_t FileHandle::read(std::uint8_t* into, std::size_t most) {
    for (;;) {
        const ssize_t got = ::read(fd(native_), into, most);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail("Cannot read " + path_);
    }
}

void FileHandle::write(const std::uint8_t* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd(native_), bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("Cannot write " + path_);
        written += static_cast<std::size_t>(n);
    }
}

void FileHandle::flush() {
    if (::fsync(fd(native_)) != 0) fail("Cannot flush " + path_);
}

void FileHandle::close() {
    const int closing = fd(std::exchange(native_, kClosed));
    if (::close(closing) != 0) fail("Cannot close " + path_);
}

}  // namespace qiv

#endif
