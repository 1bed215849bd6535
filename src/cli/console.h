// The operating system side of vellum-cli: its command line, its standard
// streams, passphrase descriptors and the hidden passphrase prompt. One
// implementation per platform (console_posix.cpp, console_win32.cpp); the
// line assembly shared by both is in console.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"

namespace qiv::cli::console {

// Standard input, output and error carry bytes exactly as written: no line
// end translation, so every answer is the same bytes on every platform.
// On Windows, an output stream (std::cout, std::cerr) whose standard handle
// is a console is written to it as UTF-16 text (WriteConsoleW), so that the
// console shows every character as written whatever its code page;
// redirected to a file or a pipe it stays the same UTF-8 bytes as on Linux.
// Called first thing in main.
void useBinaryStreams();

// The length of the longest start of `utf8` that does not end inside a
// multi-byte sequence: all of it, unless its last one to three bytes begin a
// sequence that needs more bytes than follow. The console writer converts
// that much and keeps the rest for its next write, so a character split
// between two writes is still shown whole.
std::size_t wholeSequencesLength(std::string_view utf8);

// The words of the command line after the program path, as UTF-8. On
// Windows they are read from the UTF-16 command line, not from the ANSI
// `argv`. Throws UsageError when an element is not valid Unicode.
std::vector<std::string> commandWords(int argc, char** argv);

// The next byte of descriptor `fd` (a C runtime descriptor on Windows, as
// numbered by the parent that handed it on); false at the end of input or
// when `fd` cannot be read.
bool readByte(int fd, std::uint8_t& byte);

// Shows `prompt` on the terminal (the console on Windows) and reads one line
// typed without echo; echo is restored on every path. nullopt when nothing
// was typed before the end of input. UsageError "No terminal for the
// passphrase; use --passphrase-fd N." when there is no terminal.
std::optional<SecretBytes> readHidden(const std::string& prompt, std::size_t limit);

// One line from `next` (called until it yields '\n' or false), at most
// `limit` bytes kept, a final '\r' removed; nullopt when `next` ended before
// any byte. Every byte read is wiped from the reader's copy.
std::optional<SecretBytes> readLine(const std::function<bool(std::uint8_t&)>& next, std::size_t limit);

}  // namespace qiv::cli::console
