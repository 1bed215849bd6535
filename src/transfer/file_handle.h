// One open file of the operating system for StdFileAccess: POSIX descriptors
// in file_handle_posix.cpp, Win32 handles on UTF-16 paths in
// file_handle_win32.cpp. Paths are UTF-8. Only regular files are opened: a
// folder, a FIFO, a device or a named pipe is refused before it is opened,
// so a reader never blocks on something that is not a file. Every failure
// throws std::system_error whose message names the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qiv {

class FileHandle {
public:
    // An existing regular file, for reading.
    static FileHandle openForReading(const std::string& path);
    // Replaces the regular file at `path`, or creates it, with the `size`
    // bytes, whole or not at all: they go to a new file beside it (a name
    // starting with "." and the target's name on POSIX, the target's name
    // and ".tmp" on Windows), are flushed to the disk, and that file is
    // renamed over `path`; on POSIX the folder is flushed afterwards, so the
    // new name survives a crash too. A failure before the rename removes the
    // new file and leaves `path` as it was; a process killed at any point
    // leaves the old file or the new one, never a part (and at most a stray
    // temporary file). `ownerOnly`: mode 0600 instead of 0644 before the
    // umask (POSIX). Something other than a regular file at `path` is refused
    // and left as it is; a symbolic link is followed, and its target
    // replaced.
    static void replaceWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                             bool ownerOnly = false);

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&&) = delete;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // Closes the file if close() was not called.
    ~FileHandle();

    // Up to `most` bytes into `into`; 0 at the end of the file.
    std::size_t read(std::uint8_t* into, std::size_t most);
    // All `size` bytes.
    void write(const std::uint8_t* bytes, std::size_t size);
    // Flushes the written bytes to the disk.
    void flush();
    // Closes now; throws when closing fails (a write may not have reached the file).
    void close();

private:
    FileHandle(std::intptr_t native, std::string path) : native_(native), path_(std::move(path)) {}

    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_ = kClosed;  // a descriptor, or a HANDLE on Windows
    std::string path_;
};

}  // namespace qiv
