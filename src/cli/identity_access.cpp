#include "cli/identity_access.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "identity/desktop_key_store.h"

namespace qiv::cli {

namespace {

// Longer lines are cut here; the passphrase rule refuses them anyway.
constexpr std::size_t kLineLimit = ProductionIdentity::kMaxPassphraseBytes + 1;

// One line from the descriptor, byte by byte so nothing after it is
// consumed; nullopt at the end of input before any byte.
std::optional<SecretBytes> readLine(int fd) {
    SecretBytes buffer(kLineLimit);
    std::size_t length = 0;
    bool any = false;
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (byte == '\n') break;
        if (length < kLineLimit) buffer.secretData()[length++] = byte;
        wipe(&byte, 1);
    }
    if (!any) return std::nullopt;
    if (length > 0 && buffer.secretData()[length - 1] == '\r') --length;
    return SecretBytes(buffer.secretData(), length);
}

}  // namespace

PassphraseReader::PassphraseReader(const Arguments& arguments) {
    const std::optional<std::string> text = arguments.option(kPassphraseFdOption);
    if (!text) return;
    int fd = -1;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), fd);
    if (error != std::errc() || end != text->data() + text->size() || fd < 0) {
        throw UsageError("Option --passphrase-fd needs a descriptor number.");
    }
    fd_ = fd;
}

PassphraseReader::~PassphraseReader() = default;

SecretBytes PassphraseReader::next(const std::string& prompt) {
    return fd_ ? fromDescriptor() : fromTerminal(prompt);
}

SecretBytes PassphraseReader::fromDescriptor() {
    std::optional<SecretBytes> line = readLine(*fd_);
    if (!line) throw UsageError("Not enough passphrase lines on descriptor " + std::to_string(*fd_) + ".");
    return std::move(*line);
}

SecretBytes PassphraseReader::fromTerminal(const std::string& prompt) {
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
    std::optional<SecretBytes> line = readLine(tty);
    if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!line) throw UsageError("No passphrase entered.");
    return std::move(*line);
}

IdentityAccess::IdentityAccess(const BuildSettings& settings) {
    try {
        store_ = std::make_unique<DesktopKeyStore>();
        session_ = std::make_unique<ProductionIdentitySession>(*store_, settings);
    } catch (const std::exception&) {
        refuseCurrentIdentityFailure();
    }
}

IdentityAccess::~IdentityAccess() = default;

void IdentityAccess::open() { awaitIdentity(session_->open()); }

void IdentityAccess::unlock(SecretBytes passphrase) {
    open();
    awaitIdentity(session_->unlock(std::move(passphrase)));
}

void refuseCurrentIdentityFailure() {
    try {
        throw;
    } catch (const IdentityFailure& failure) {
        throw Refusal(failure.screenText(), failure.what());
    } catch (const std::exception& e) {
        throw Refusal(kIdentityStepFailed, e.what());
    }
}

}  // namespace qiv::cli
