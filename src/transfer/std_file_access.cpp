#include "transfer/std_file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace qiv {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether closing succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

void StdFileAccess::readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                               StreamEnd onEnd) {
    try {
        Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) fail("Cannot open " + path);
        std::vector<std::uint8_t> chunk(kChunkBytes);
        std::size_t total = 0;
        while (total < endBound) {
            const std::size_t want = std::min(kChunkBytes, endBound - total);
            const ssize_t got = ::read(file.get(), chunk.data(), want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail("Cannot read " + path);
            if (got == 0) break;
            total += static_cast<std::size_t>(got);
            if (!onChunk(ByteView(chunk.data(), static_cast<std::size_t>(got)))) return;
        }
    } catch (...) {
        onEnd(std::current_exception());
        return;
    }
    onEnd(nullptr);
}

void StdFileAccess::writeFile(const std::string& path, std::string bytes, WriteDone done) {
    try {
        Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file.get() < 0) fail("Cannot create " + path);
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("Cannot write " + path);
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(file.get()) != 0) fail("Cannot flush " + path);
        if (!file.close()) fail("Cannot close " + path);
    } catch (...) {
        done(std::current_exception());
        return;
    }
    done(nullptr);
}

}  // namespace qiv
