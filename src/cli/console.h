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
#include <vector>

#include "protocol/bytes.h"

namespace qiv::cli::console {

// Standard input, output and error carry bytes exactly as written: no line
// end translation, so every answer is the same bytes on every platform.
// Called first thing in main.
void useBinaryStreams();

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
