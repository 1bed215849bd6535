// The identity of this user for vellum-cli commands: the real key store (the
// platform folder and data protection the desktop program uses), the identity
// session over it, passphrase entry and the mapping of identity failures to
// refusals. Shared by `identity` and the commands that approve with the
// identity key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/cli.h"
#include "identity/production_session.h"
#include "protocol/bytes.h"
#include "review/step_sentences.h"

namespace qiv {
class DesktopKeyStore;
}

namespace qiv::cli {

// The sentence shown for a failed identity step that is not an IdentityFailure.
inline constexpr const char* kIdentityStepFailed = review::step_text::kIdentityStepFailed;

// The valued option every passphrase-reading command accepts: "--passphrase-fd N"
// reads one passphrase per line (line end removed) from descriptor N.
inline constexpr const char* kPassphraseFdOption = "passphrase-fd";

// The prompt for the recovery passphrase that unlocks the identity.
inline constexpr const char* kPassphrasePrompt = "Recovery passphrase: ";

// Passphrases, one per call: from the descriptor of --passphrase-fd, or else
// typed at the terminal without echo, after a prompt on standard error.
class PassphraseReader {
public:
    explicit PassphraseReader(const Arguments& arguments);
    ~PassphraseReader();
    PassphraseReader(const PassphraseReader&) = delete;
    PassphraseReader& operator=(const PassphraseReader&) = delete;

    // The next passphrase as UTF-8 bytes. UsageError when the descriptor has
    // no further line or no terminal is available. The descriptor's first
    // line may start with a UTF-8 byte order mark, which is dropped; one that
    // starts with a UTF-16 byte order mark is a UsageError.
    SecretBytes next(const std::string& prompt);

private:
    SecretBytes fromDescriptor();
    SecretBytes fromTerminal(const std::string& prompt);

    std::optional<int> fd_;
    bool readAny_ = false;  // a line was read from the descriptor
};

// The real store and the session over it, for the build settings.
class IdentityAccess {
public:
    // Refusal when the store cannot be set up (no local data folder).
    explicit IdentityAccess(const BuildSettings& settings);
    ~IdentityAccess();
    IdentityAccess(const IdentityAccess&) = delete;
    IdentityAccess& operator=(const IdentityAccess&) = delete;

    ProductionIdentitySession& session() { return *session_; }

    // Opens the storage; Refusal on failure.
    void open();
    // Opens the storage and unlocks with the passphrase; Refusal on failure.
    // Afterwards the identity is unlocked, and ready when its recovery was
    // verified on this device before.
    void unlock(SecretBytes passphrase);

private:
    std::unique_ptr<DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
};

// Rethrows the exception being handled as a Refusal: an IdentityFailure with
// its screen text, anything else with kIdentityStepFailed; the original
// message becomes the detail shown with --verbose. Call inside a catch block.
[[noreturn]] void refuseCurrentIdentityFailure();

// The task's result once it is done; its failure as by
// refuseCurrentIdentityFailure.
template <class T>
T awaitIdentity(const IdentityTask<T>& task) {
    try {
        if constexpr (std::is_void_v<T>) {
            task.get();
        } else {
            return task.get();
        }
    } catch (const std::exception&) {
        refuseCurrentIdentityFailure();
    }
}

}  // namespace qiv::cli
