// Windows file operations of the key store: LockFileEx for the write lock,
// FlushFileBuffers, and MoveFileExW without MOVEFILE_REPLACE_EXISTING, so the
// final rename never replaces a file. Paths are UTF-8 and converted to UTF-16
// for the wide API.
//
// Reparse points (symbolic links, junctions, mount points) are never
// followed: every store file is opened with FILE_FLAG_OPEN_REPARSE_POINT, so
// the handle is the link itself, and a handle whose attributes show a reparse
// point is refused before anything is read or written through it. Folders
// are created with the default security, which below %LOCALAPPDATA% is the
// user's own.
#ifdef _WIN32

#include <windows.h>

#include <system_error>

#include "identity/store_files.h"

namespace qiv {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), std::string(what) + " " + path);
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) fail("Invalid path", text);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length, nullptr, nullptr);
    return result;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the object at `path` itself, never the target of a reparse point.
HANDLE openObject(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(wide(path).c_str(), access, share, nullptr, disposition,
                       flags | FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens a store file for `access` and refuses it, with the error a link
// gives on POSIX, when it is a reparse point or not a file on the disk.
Handle openStoreFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                     const char* what) {
    Handle file(openObject(path, access, share, disposition));
    if (!file.valid()) fail(what, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) fail(what, path);
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK) {
        fail(what, path, ERROR_CANT_ACCESS_FILE);
    }
    return file;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class WindowsLock final : public FileLock {
public:
    explicit WindowsLock(HANDLE handle) : handle_(handle) {}
    ~WindowsLock() override {
        OVERLAPPED whole{};
        UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(handle_);
    }

private:
    HANDLE handle_;
};

class WindowsStoreFiles final : public StoreFiles {
public:
    PathInfo inspect(const std::string& path) override {
        Handle file(
            openObject(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        if (!file.valid()) {
            const DWORD error = GetLastError();
            if (isMissing(error)) return {};
            fail("Cannot inspect", path, error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) fail("Cannot inspect", path);
        if ((info.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            GetFileType(file.get()) != FILE_TYPE_DISK) {
            return {PathKind::other, 0};
        }
        return {PathKind::regular,
                (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
    }

    bool exists(const std::string& path) override {
        if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD error = GetLastError();
        if (isMissing(error)) return false;
        fail("Cannot inspect", path, error);
    }

    Bytes readFile(const std::string& path, std::size_t limit) override {
        const Handle file = openStoreFile(path, GENERIC_READ, kShareAll, OPEN_EXISTING, "Cannot open");
        Bytes bytes(limit);
        std::size_t filled = 0;
        while (filled < limit) {
            DWORD count = 0;
            if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(limit - filled), &count,
                          nullptr)) {
                fail("Cannot read", path);
            }
            if (count == 0) break;
            filled += count;
        }
        bytes.resize(filled);
        return bytes;
    }

    FolderState inspectFolder(const std::string& path) override {
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (isMissing(error)) return FolderState::missing;
            fail("Cannot inspect", path, error);
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return FolderState::unsafe;
        return FolderState::owned;
    }

    void createFolders(const std::string& path) override {
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) return;
        DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND && !parentOf(path).empty()) {
            createFolders(parentOf(path));
            if (CreateDirectoryW(wide(path).c_str(), nullptr)) return;
            error = GetLastError();
        }
        if (error != ERROR_ALREADY_EXISTS) fail("Cannot create folder", path, error);
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) fail("Cannot inspect", path);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail("Cannot create folder", path, ERROR_DIRECTORY);
    }

    std::unique_ptr<FileLock> lockExclusive(const std::string& path) override {
        // LockFileEx needs read or write access; appending alone is not enough.
        Handle file = openStoreFile(path, GENERIC_READ | FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS,
                                    "Cannot open lock file");
        OVERLAPPED whole{};
        if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
            fail("Cannot lock", path);
        return std::make_unique<WindowsLock>(file.release());
    }

    void writeDurably(const std::string& path, ByteView bytes) override {
        // Opened without truncation, so a refused reparse point stays as it
        // was; the file is cut to nothing only once it is known to be a file.
        Handle file = openStoreFile(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, "Cannot create");
        if (!SetEndOfFile(file.get())) fail("Cannot create", path);
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD count = 0;
            if (!WriteFile(file.get(), bytes.data() + written, static_cast<DWORD>(bytes.size() - written),
                           &count, nullptr)) {
                fail("Cannot write", path);
            }
            written += count;
        }
        if (!FlushFileBuffers(file.get())) fail("Cannot flush", path);
        if (!CloseHandle(file.release())) fail("Cannot close", path);
    }

    void flushFile(const std::string& path) override {
        const Handle file = openStoreFile(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, "Cannot open");
        if (!FlushFileBuffers(file.get())) fail("Cannot flush", path);
    }

    void renameNoReplace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails if `to` exists;
        // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
        if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
            fail("Cannot rename", from);
    }

    void flushFolder(const std::string&) override {
        // Nothing to do: the one change of entries whose durability matters,
        // the final rename, is written through by MOVEFILE_WRITE_THROUGH. (A
        // removed pending file that comes back after a crash is resolved
        // again when the store is next used.)
    }

    void remove(const std::string& path) override {
        // DeleteFileW removes a link itself, never its target.
        if (!DeleteFileW(wide(path).c_str())) fail("Cannot remove", path);
    }
};

}  // namespace

std::optional<std::string> environmentText(const char* name) {
    const std::wstring wideName = wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    std::string text = narrow(value);
    if (text.empty()) return std::nullopt;
    return text;
}

std::shared_ptr<StoreFiles> platformStoreFiles() {
    static const std::shared_ptr<StoreFiles> files = std::make_shared<WindowsStoreFiles>();
    return files;
}

}  // namespace qiv

#endif
