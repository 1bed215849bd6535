// Public file access with the operating system's own calls (file_handle.h),
// for vellum-cli and tests: every operation runs to completion inside its call
// and reports to its completion before returning. Paths are UTF-8 (UTF-16
// underneath on Windows). Only regular files are read or written: a folder, a
// FIFO or a device is refused without being opened. Failures of the file
// system reach the completion as std::system_error.
#pragma once

#include <cstddef>
#include <string>

#include "transfer/public_files_platform.h"

namespace qiv {

class StdFileAccess : public PublicFileAccess {
public:
    inline static constexpr std::size_t kChunkBytes = 16384;

    // Reads in chunks of at most kChunkBytes, never past `endBound`.
    void readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                    StreamEnd onEnd) override;
    // Replaces or creates the file whole (FileHandle::replaceWhole, mode 0644
    // before the umask): success is reported once the bytes and the new name
    // are on the disk; a failure, or a kill, leaves the old file as it was.
    void writeFile(const std::string& path, std::string bytes, WriteDone done) override;
};

}  // namespace qiv
