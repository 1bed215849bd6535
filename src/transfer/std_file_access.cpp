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
            // The request shrinks near the bound: with 20,000 bytes allowed, the reads ask for at
            // most 16,384 and then 3,616.
            const std::size_t got = file.read(chunk.data(), std::min(kChunkBytes, endBound - total));
            if (got == 0) break;
            total += got;
            // A handler that returns false ends the read without onEnd being called.
            if (!onChunk(ByteView(chunk.data(), got))) return;
        }
    } catch (...) {
        onEnd(std::current_exception());
        return;
    }
    // Outside the try, so an exception from onEnd cannot make it run twice.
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

}  // namespace qiv
