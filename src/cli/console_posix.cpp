// POSIX: the streams are bytes already, argv is the command line, and the
// prompt goes to /dev/tty with ECHO turned off (ECHONL on, so the user's
// Enter still moves the cursor) and the saved terminal settings put back.
#ifndef _WIN32

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/cli.h"
#include "cli/console.h"

namespace qiv::cli::console {

void useBinaryStreams() {}

std::vector<std::string> commandWords(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool readByte(int fd, std::uint8_t& byte) {
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

std::optional<SecretBytes> readHidden(const std::string& prompt, std::size_t limit) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) throw UsageError("No terminal for the passphrase; use --passphrase-fd N.");
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] const ssize_t shown = ::write(tty, prompt.data(), prompt.size());
    std::optional<SecretBytes> line =
        readLine([tty](std::uint8_t& byte) { return readByte(tty, byte); }, limit);
    if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return line;
}

}  // namespace qiv::cli::console

#endif
