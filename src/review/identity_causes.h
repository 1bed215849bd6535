// The line beside an identity step's fixed sentence that names the real
// cause when the sentence alone would mislead: two differing passphrases at
// creation (the fixed sentence speaks of a backup that does not exist yet),
// a passphrase too short or too long for a new identity (the fixed sentence
// speaks of the original backup passphrase), a wrong passphrase at unlock
// (the fixed sentence allows a damaged backup), and a store that failed
// because the desktop has no protected storage. The fixed sentence stays as
// it is; other failures have no line.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace qiv::review::identity_text {

// The state failure of a creation whose two passphrases differ.
inline constexpr const char* kPassphrasesDiffer = "Passphrases differ.";

inline constexpr const char* kDifferCause =
    "The two passphrases you typed differ. Type the same new passphrase in both fields. Nothing was created, "
    "and there is no backup yet.";
inline constexpr const char* kEmptyCause =
    "No new passphrase was typed. Choose one of at least 16 UTF-8 bytes and type it in both fields. Nothing "
    "was created, and there is no backup yet.";
inline constexpr const char* kWrongUnlockCause =
    "The passphrase typed does not open the identity saved on this device. Type the passphrase you chose "
    "for it. The saved identity was not changed.";
inline constexpr const char* kNoProtectedStorageCause =
    "This desktop offers no protected storage: no Secret Service (such as GNOME Keyring or KWallet) "
    "answers. Start one, or sign in to a desktop session that has one, then reopen the signer.";
// Shown from start-up, before any passphrase is asked, while no protected
// storage answers.
inline constexpr const char* kNoProtectedStorageNote =
    "Protected storage is not available on this desktop: no Secret Service (such as GNOME Keyring or "
    "KWallet) answers. An identity can be neither saved nor unlocked here until one runs.";

enum class Step { create, unlock, other };

// The cause line of `failure` of `step` ("" for none). `passphraseBytes` is
// the length in UTF-8 bytes of the passphrase typed (creation);
// `protectedStorage` whether the desktop's protected storage answers.
std::string cause(Step step, std::exception_ptr failure, std::size_t passphraseBytes, bool protectedStorage);

}  // namespace qiv::review::identity_text
