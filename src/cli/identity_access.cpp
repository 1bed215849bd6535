#include "cli/identity_access.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "cli/console.h"
#include "identity/desktop_key_store.h"

namespace qiv::cli {

namespace {

// Longer lines are cut here; the passphrase rule refuses them anyway.
// Three more bytes leave room for a UTF-8 byte order mark before the first.
constexpr std::size_t kLineLimit = ProductionIdentity::kMaxPassphraseBytes + 1 + 3;

bool startsWith(const SecretBytes& line, std::initializer_list<std::uint8_t> prefix) {
    return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.secretData());
}

}  // namespace

PassphraseReader::PassphraseReader(const Arguments& arguments) {
    const std::optional<std::string> text = arguments.option(kPassphraseFdOption);
    if (!text) return;
    int fd = -1;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), fd);
    // The whole text must be a non-negative number: "3x" stops at the "x", "-1" parses but is
    // below zero, and "+3" or an empty value does not parse.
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
    const bool first = !readAny_;
    readAny_ = true;
    if (!first) return std::move(*line);
    // Windows editors start a text file with a byte order mark. Before UTF-8
    // it stands for nothing; UTF-16 text (either byte order) is not the
    // passphrase's UTF-8 bytes, and would only fail later as a wrong passphrase.
    if (startsWith(*line, {0xFF, 0xFE}) || startsWith(*line, {0xFE, 0xFF})) {
        throw UsageError("The passphrase on descriptor " + std::to_string(fd) +
                         " is UTF-16 text: save the passphrase file as UTF-8 without BOM.");
    }
    if (startsWith(*line, {0xEF, 0xBB, 0xBF})) return SecretBytes(line->secretData() + 3, line->size() - 3);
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
        // The session refers to the store, so the store is created first; as the later member, the
        // session is also destroyed first.
        session_ = std::make_unique<ProductionIdentitySession>(*store_, settings);
    } catch (const std::exception&) {
        refuseCurrentIdentityFailure();
    }
}

// Defined here, where DesktopKeyStore is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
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
