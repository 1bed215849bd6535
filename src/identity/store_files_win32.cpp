// Windows file operations of the key store: LockFileEx for the write lock,
// FlushFileBuffers, and MoveFileExW without MOVEFILE_REPLACE_EXISTING, so the
// final rename never replaces a file. Paths are UTF-8 and converted to UTF-16
// for the wide API.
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
        // Opening the object follows links to their target.
        Handle file(CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.valid()) {
            const DWORD error = GetLastError();
            if (isMissing(error)) return {};
            fail("Cannot inspect", path, error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) fail("Cannot inspect", path);
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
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
        Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) fail("Cannot open", path);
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
        Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) fail("Cannot open lock file", path);
        OVERLAPPED whole{};
        if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
            fail("Cannot lock", path);
        return std::make_unique<WindowsLock>(file.release());
    }

    void writeDurably(const std::string& path, ByteView bytes) override {
        Handle file(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) fail("Cannot create", path);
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

    void renameNoReplace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails if `to` exists;
        // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
        if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
            fail("Cannot rename", from);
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
