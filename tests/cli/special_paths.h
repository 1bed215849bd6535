// Paths for the file-argument tests of vellum-cli: UTF-8 text to and from
// std::filesystem::path (its narrow string functions use the ANSI code page on
// Windows, which cannot name most of these folders), folder names beyond
// ASCII, and objects at a path that are not regular files.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qiv::test {

inline std::filesystem::path fromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A Latin letter outside Latin-1, Cyrillic, CJK, and an emoji (a surrogate
// pair in UTF-16).
inline const std::vector<std::string> kScriptFolderNames = {
    "\xc5\x81", "\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0",
    "\xe6\xbc\xa2\xe5\xad\x97", "\xf0\x9f\x94\x92"};

// {what, path} of objects that are not regular files, made in `dir`: a
// folder everywhere; a FIFO with no writer and an endless device on POSIX;
// the NUL device on Windows.
inline std::vector<std::pair<std::string, std::string>> nonRegularFiles(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> found;
    std::filesystem::create_directories(dir / "folder");
    found.emplace_back("folder", utf8(dir / "folder"));
#ifdef _WIN32
    found.emplace_back("device", "NUL");
#else
    const std::filesystem::path fifo = dir / "fifo";
    std::filesystem::remove(fifo);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    found.emplace_back("fifo", fifo.string());
    found.emplace_back("device", "/dev/zero");
#endif
    return found;
}

}  // namespace qiv::test
