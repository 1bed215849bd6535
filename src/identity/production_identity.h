// The signer's long-lived identity: one secp256k1 private key bound to the
// build role and the market origin, and its only persistent form, the
// encrypted recovery backup "qiv-production-recovery-v1".
//
// The backup is a JSON object with exactly ten members, written compact in
// this order: schema, purpose, chainProfile, role, origin, publicKey, kdf
// (name, n, r, p, salt), cipher, nonce, sealed. The private key is sealed with
// AES-256-GCM under scrypt(passphrase, salt, N = 32768, r = 8, p = 1); the
// associated data is the canonical text of the backup without "sealed", so
// spacing and member order of a pasted backup do not matter while every value
// outside "sealed" is authenticated.
//
// Everything here is a pure computation on values. `backup` and `restore`
// each cost one scrypt derivation (about 32 MiB and 100 ms) and must not run
// on a user-interface thread.
//
// Passphrases are the UTF-8 bytes of the text, 16 to 1024 bytes; they are
// taken by value and wiped before the call returns, also on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/bytes.h"
#include "protocol/json.h"

namespace qiv {

// The failure kinds of identity work; the one failure whose sentence a screen
// shows to the user.
enum class IdentityProblem {
    passphrase,
    backup,
    role,
    origin,
    format,
    decrypt,
    read,
    write,
    verifyWrite,
};

// "passphrase", "backup", ... "verifyWrite".
const char* identityProblemName(IdentityProblem problem);
// The sentence a screen shows for the problem.
const char* identityProblemSentence(IdentityProblem problem);

// The failure carrying an IdentityProblem. what() is "Identity check: " and
// the problem's name; screenText() is what screens and the CLI show. A note,
// when given, says what the user can do about this occurrence (which folder
// to fix, that a save may have completed after all).
class IdentityFailure : public std::runtime_error {
public:
    explicit IdentityFailure(IdentityProblem problem, std::string note = {});
    IdentityProblem problem() const noexcept { return problem_; }
    const std::string& note() const noexcept { return note_; }
    // The problem's sentence, " [", its name and "]"; then the note, if any,
    // after `lineBreak`.
    std::string screenText(char lineBreak = '\n') const;

private:
    IdentityProblem problem_;
    std::string note_;
};

class ProductionIdentity {
public:
    inline static constexpr const char* kBackupSchema = "qiv-production-recovery-v1";
    inline static constexpr const char* kBackupPurpose = "production-escrow-identity";
    inline static constexpr const char* kInvalidBackup =
        "Production recovery data is invalid or does not match.";
    inline static constexpr std::uint64_t kScryptN = 32768;
    inline static constexpr std::uint32_t kScryptR = 8;
    inline static constexpr std::uint32_t kScryptP = 1;
    inline static constexpr std::size_t kMaxBackupChars = 4096;  // UTF-16 code units
    inline static constexpr std::size_t kMinPassphraseBytes = 16;
    inline static constexpr std::size_t kMaxPassphraseBytes = 1024;

    // The identity context: the role is "buyer", "seller" or "market"
    // (else FormatError kInvalidBackup) and the origin a bare https origin
    // (else FormatError "Production contract review mismatch.").
    static void checkContext(const BuildSettings& settings);

    // A new random key with the settings' role and origin. FormatError when
    // the identity context does not hold.
    static ProductionIdentity generate(const BuildSettings& settings);
    // The identity of a given 32-byte key (a key made elsewhere, such as a
    // fixed practice key), with the same checks as generate.
    static ProductionIdentity fromPrivateKey(SecretBytes key, const BuildSettings& settings);

    // The identity's backup text, sealed under the passphrase with a fresh
    // salt and nonce. IdentityFailure(passphrase) for a passphrase out of range.
    std::string backup(SecretBytes passphrase) const;

    // The decoded backup object after every format check, or FormatError
    // "Production recovery data is invalid or does not match." (the JSON
    // reader's error for a text that is not JSON). Decrypts nothing.
    static json::Value inspect(std::string_view text, const BuildSettings& settings);

    // Every check that needs no key derivation, in the order passphrase,
    // backup (empty, too long, not JSON), format (not an object of this
    // schema), role, origin, format (inspect); the first failing one throws
    // its IdentityFailure.
    static void checkRecovery(std::string_view text, SecretBytes passphrase, const BuildSettings& settings);

    // The identity sealed in the text: checkRecovery's failure unchanged, any
    // later failure (wrong passphrase, tampered fields, a public key that
    // does not belong to the sealed key) IdentityFailure(decrypt).
    static ProductionIdentity restore(std::string_view text, SecretBytes passphrase,
                                      const BuildSettings& settings);

    const std::string& role() const { return role_; }
    const std::string& origin() const { return origin_; }
    // 66 lowercase hex digits of the compressed public key.
    const std::string& publicKey() const { return publicKey_; }
    // The 32-byte private key; the one accessor through which it is reached.
    const SecretBytes& privateKey() const { return key_; }

private:
    ProductionIdentity(SecretBytes key, std::string role, std::string origin);

    SecretBytes key_;
    std::string role_;
    std::string origin_;
    std::string publicKey_;
};

}  // namespace qiv
