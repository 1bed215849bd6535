#include "transfer/std_file_access.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "transfer/file_handle.h"

namespace qiv {

void StdFileAccess::readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                               StreamEnd onEnd) {
    try {
        FileHandle file = FileHandle::openForReading(path);
        std::vector<std::uint8_t> chunk(kChunkBytes);
        std::size_t total = 0;
        while (total < endBound) {
            const std::size_t got = file.read(chunk.data(), std::min(kChunkBytes, endBound - total));
            if (got == 0) break;
            total += got;
            if (!onChunk(ByteView(chunk.data(), got))) return;
        }
    } catch (...) {
        onEnd(std::current_exception());
        return;
    }
    onEnd(nullptr);
}

void StdFileAccess::writeFile(const std::string& path, std::string bytes, WriteDone done) {
    try {
        FileHandle::replaceWhole(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (...) {
        done(std::current_exception());
        return;
    }
    done(nullptr);
}

std::string StdFileAccess::readAll(const std::string& path) {
    std::string text;
    std::exception_ptr failure;
    StdFileAccess().readStream(
        path, static_cast<std::size_t>(-1),
        [&text](ByteView chunk) {
            text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        },
        [&failure](std::exception_ptr error) { failure = std::move(error); });
    if (failure) std::rethrow_exception(failure);
    return text;
}

}  // namespace qiv
