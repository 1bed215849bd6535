// Win32 files of StdFileAccess on UTF-16 paths (CreateFileW), so a folder
// named in any script opens as named. A path whose attributes say folder or
// device is refused before it is opened; the opened handle must then be a
// disk file (GetFileType), which refuses consoles, named pipes and devices
// reached by name.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "transfer/file_handle.h"

namespace qiv {
namespace {

[[noreturn]] void fail(const std::string& what, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

[[noreturn]] void notRegular(const std::string& path) {
    fail("Cannot open " + path + " (not a regular file)", ERROR_INVALID_PARAMETER);
}

// The UTF-16 form of a UTF-8 path; invalid UTF-8 is refused rather than
// replaced, so no look-alike path is ever opened.
std::wstring widePath(const std::string& path) {
    if (path.empty()) fail("Cannot open an empty path", ERROR_INVALID_NAME);
    const int size = static_cast<int>(path.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (length <= 0) fail("Cannot open " + path + " (not UTF-8)", ERROR_NO_UNICODE_TRANSLATION);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
    return wide;
}

HANDLE handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

std::intptr_t openRegular(const std::string& path, DWORD access, DWORD disposition) {
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) notRegular(path);
    } else if (disposition == OPEN_EXISTING) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            fail("Cannot open " + path, error);
    }
    const DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    HANDLE opened =
        CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) fail("Cannot open " + path);
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        CloseHandle(opened);
        notRegular(path);
    }
    return reinterpret_cast<std::intptr_t>(opened);
}

}  // namespace

FileHandle FileHandle::openForReading(const std::string& path) {
    return FileHandle(openRegular(path, GENERIC_READ, OPEN_EXISTING), path);
}

void FileHandle::replaceWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size, bool) {
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        notRegular(path);
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
        temporary = path + suffix;
        created = CreateFileW(widePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
            fail("Cannot create a file beside " + path);
    }
    const std::wstring wideTemporary = widePath(temporary);
    try {
        FileHandle file(reinterpret_cast<std::intptr_t>(created), temporary);
        file.write(bytes, size);
        file.flush();
        file.close();
        // MOVEFILE_WRITE_THROUGH returns once the new name is on the disk.
        if (!MoveFileExW(wideTemporary.c_str(), wide.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail("Cannot replace " + path);
        }
    } catch (...) {
        DeleteFileW(wideTemporary.c_str());
        throw;
    }
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), path_(std::move(other.path_)) {}

FileHandle::~FileHandle() {
    if (native_ != kClosed) CloseHandle(handle(native_));
}

std::size_t FileHandle::read(std::uint8_t* into, std::size_t most) {
    DWORD got = 0;
    const DWORD want = most > MAXDWORD ? MAXDWORD : static_cast<DWORD>(most);
    if (!ReadFile(handle(native_), into, want, &got, nullptr)) fail("Cannot read " + path_);
    return got;
}

void FileHandle::write(const std::uint8_t* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const std::size_t left = size - written;
        const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(handle(native_), bytes + written, chunk, &n, nullptr)) fail("Cannot write " + path_);
        written += n;
    }
}

void FileHandle::flush() {
    if (!FlushFileBuffers(handle(native_))) fail("Cannot flush " + path_);
}

void FileHandle::close() {
    if (!CloseHandle(handle(std::exchange(native_, kClosed)))) fail("Cannot close " + path_);
}

}  // namespace qiv

#endif
