// The file operations of the key store, one implementation per platform
// (store_files_posix.cpp, store_files_win32.cpp). Paths are UTF-8 with
// forward slashes. Every failure of the operating system throws
// std::system_error carrying the system's error code.
//
// No operation follows a symbolic link (or, on Windows, any reparse point)
// in the last part of a path: a link is reported as `other` by inspect and is
// refused by every open, so no record, pending file or lock file is ever read,
// written or created through one. No open waits for anything: a FIFO or a
// device in place of a store file (also one swapped in after inspect) is
// refused by the open, never read or written.
//
// The interface exists so that tests can wrap the platform operations and
// make any step fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace qiv {

enum class PathKind { missing, regular, other };

struct PathInfo {
    PathKind kind = PathKind::missing;
    std::uint64_t size = 0;  // for regular files
};

// What a folder is fit for. `unsafe`: not a folder, a link, or (on POSIX)
// owned by another user or writable by its group or by others.
enum class FolderState { missing, owned, unsafe };

// An exclusive lock on a lock file; released (and the file closed) when
// destroyed.
class FileLock {
public:
    virtual ~FileLock() = default;
};

class StoreFiles {
public:
    virtual ~StoreFiles() = default;

    // The type of the object at `path`, not following links: a link (also a
    // dangling one) is `other`.
    virtual PathInfo inspect(const std::string& path) = 0;
    // True when any directory entry exists at `path` (a dangling link too).
    virtual bool exists(const std::string& path) = 0;
    // Up to `limit` bytes from the start of the regular file at `path`.
    virtual Bytes readFile(const std::string& path, std::size_t limit) = 0;
    // Whether the folder at `path` exists and belongs to this user alone.
    virtual FolderState inspectFolder(const std::string& path) = 0;
    // Creates the folder and any missing parents, each one readable and
    // writable by this user only; an existing folder is left as it is.
    virtual void createFolders(const std::string& path) = 0;
    // Opens `path` for appending (creating it if missing) and blocks until
    // it holds an exclusive lock on the whole file.
    virtual std::unique_ptr<FileLock> lockExclusive(const std::string& path) = 0;
    // Creates or truncates `path`, writes `bytes` and flushes them to the disk.
    virtual void writeDurably(const std::string& path, ByteView bytes) = 0;
    // Flushes the data of the existing regular file at `path` to the disk.
    virtual void flushFile(const std::string& path) = 0;
    // Renames `from` to `to`, failing if anything exists at `to`.
    virtual void renameNoReplace(const std::string& from, const std::string& to) = 0;
    // Flushes the folder's entries (names created, renamed or removed in it)
    // to the disk.
    virtual void flushFolder(const std::string& path) = 0;
    // Removes the file (or link: never its target) at `path`.
    virtual void remove(const std::string& path) = 0;
};

// The value of an environment variable as UTF-8; nullopt when it is unset or
// empty.
std::optional<std::string> environmentText(const char* name);

// The operations of this platform. Stateless; one instance serves everyone.
std::shared_ptr<StoreFiles> platformStoreFiles();

}  // namespace qiv
