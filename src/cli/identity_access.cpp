#include "cli/identity_access.h"

#include <charconv>

#include "cli/console.h"
#include "identity/desktop_key_store.h"

namespace qiv::cli {

namespace {

// Longer lines are cut here; the passphrase rule refuses them anyway.
constexpr std::size_t kLineLimit = ProductionIdentity::kMaxPassphraseBytes + 1;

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
    const int fd = *fd_;
    // Byte by byte, so nothing after the line is consumed.
    std::optional<SecretBytes> line =
        console::readLine([fd](std::uint8_t& byte) { return console::readByte(fd, byte); }, kLineLimit);
    if (!line) throw UsageError("Not enough passphrase lines on descriptor " + std::to_string(fd) + ".");
    return std::move(*line);
}

SecretBytes PassphraseReader::fromTerminal(const std::string& prompt) {
    std::optional<SecretBytes> line = console::readHidden(prompt, kLineLimit);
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
        throw Refusal(failure.screenText(' '), failure.what());
    } catch (const std::exception& e) {
        throw Refusal(kIdentityStepFailed, e.what());
    }
}

}  // namespace qiv::cli
