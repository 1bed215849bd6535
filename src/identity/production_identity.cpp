#include "identity/production_identity.h"

#include <array>
#include <optional>
#include <utility>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/production_contract.h"
#include "protocol/shared_order.h"

namespace qiv {

namespace {

struct ProblemText {
    const char* name;
    const char* sentence;
};

// Indexed by IdentityProblem.
constexpr std::array<ProblemText, 9> kProblems{{
    {"passphrase",
     "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps clears this field."},
    {"backup", "Paste the complete encrypted recovery JSON from your saved backup."},
    {"role", "This backup belongs to a different role. Use the matching buyer or seller TEST app."},
    {"origin", "This backup belongs to a different site configuration. Keep it; do not edit its contents."},
    {"format", "The backup format or contents are not valid for this app. Keep the original saved copy."},
    {"decrypt",
     "The backup could not be decrypted. The passphrase may differ or the backup may be damaged. Neither "
     "was changed."},
    {"read", "Secure storage could not be read. Keep the app installed and preserve your backup."},
    {"write",
     "Secure storage could not save the identity. Keep your backup and reopen the app before retrying."},
    {"verifyWrite",
     "The saved identity could not be read back. Keep your backup and reopen the app; do not create another "
     "identity."},
}};

constexpr const char* kCipher = "aes-256-gcm";
constexpr const char* kKdfName = "scrypt";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSealedBytes = kKeyBytes + 16;

[[noreturn]] void invalidBackup() { throw FormatError(ProductionIdentity::kInvalidBackup); }

void checkPassphrase(const SecretBytes& passphrase) {
    if (passphrase.size() < ProductionIdentity::kMinPassphraseBytes ||
        passphrase.size() > ProductionIdentity::kMaxPassphraseBytes) {
        throw IdentityFailure(IdentityProblem::passphrase);
    }
}

// Length in UTF-16 code units; nullopt for text that is not UTF-8.
std::optional<std::size_t> utf16Length(std::string_view text) {
    std::u16string units;
    if (!json::fromUtf8(text, units)) return std::nullopt;
    return units.size();
}

bool withinBackupLength(std::string_view text) {
    const auto length = utf16Length(text);
    return length && *length <= ProductionIdentity::kMaxBackupChars;
}

void requireKeys(const json::Value& object, std::initializer_list<std::string_view> keys) {
    if (!object.isObject() || object.asObject().size() != keys.size()) invalidBackup();
    for (const auto key : keys) {
        if (object.find(key) == nullptr) invalidBackup();
    }
}

void requireString(const json::Value* value, std::string_view expected) {
    if (value == nullptr || !value->isString(expected)) invalidBackup();
}

void requireInteger(const json::Value* value, std::int64_t expected) {
    if (value == nullptr || !value->isInteger() || value->asInteger() != expected) invalidBackup();
}

// Canonical Base64 of exactly `size` bytes.
Bytes requireBase64(const json::Value* value, std::size_t size) {
    if (value == nullptr || !value->isString()) invalidBackup();
    auto bytes = base64Decode(value->asString());
    if (!bytes || bytes->size() != size || base64Encode(*bytes) != value->asString()) invalidBackup();
    return std::move(*bytes);
}

// The associated data: the canonical text of the backup without "sealed".
Bytes associatedData(const json::Value& object) { return toBytes(json::canonicalWithout(object, "sealed")); }

SecretBytes deriveKey(const SecretBytes& passphrase, ByteView salt) {
    return crypto::scrypt(passphrase.secretView(), salt, ProductionIdentity::kScryptN,
                          ProductionIdentity::kScryptR, ProductionIdentity::kScryptP, kKeyBytes);
}

std::string publicKeyHex(const SecretBytes& key) { return hexEncode(crypto::publicKeyOf(key)); }

}  // namespace

const char* identityProblemName(IdentityProblem problem) {
    return kProblems[static_cast<std::size_t>(problem)].name;
}

const char* identityProblemSentence(IdentityProblem problem) {
    return kProblems[static_cast<std::size_t>(problem)].sentence;
}

IdentityFailure::IdentityFailure(IdentityProblem problem, std::string note)
    : std::runtime_error(std::string("Identity check: ") + identityProblemName(problem)),
      problem_(problem),
      note_(std::move(note)) {}

std::string IdentityFailure::screenText(char lineBreak) const {
    std::string text =
        std::string(identityProblemSentence(problem_)) + " [" + identityProblemName(problem_) + "]";
    if (!note_.empty()) text += lineBreak + note_;
    return text;
}

void ProductionIdentity::checkContext(const BuildSettings& settings) {
    if (settings.role != "buyer" && settings.role != "seller" && settings.role != "market") invalidBackup();
    order::origin(settings);
}

ProductionIdentity::ProductionIdentity(SecretBytes key, std::string role, std::string origin)
    : key_(std::move(key)),
      role_(std::move(role)),
      origin_(std::move(origin)),
      publicKey_(publicKeyHex(key_)) {}

ProductionIdentity ProductionIdentity::generate(const BuildSettings& settings) {
    checkContext(settings);
    return ProductionIdentity(crypto::generatePrivateKey(), settings.role, settings.origin);
}

ProductionIdentity ProductionIdentity::fromPrivateKey(SecretBytes key, const BuildSettings& settings) {
    checkContext(settings);
    return ProductionIdentity(std::move(key), settings.role, settings.origin);
}

std::string ProductionIdentity::backup(SecretBytes passphrase) const {
    const Bytes salt = crypto::randomBytes(kSaltBytes);
    const Bytes nonce = crypto::randomBytes(kNonceBytes);
    checkPassphrase(passphrase);

    json::Value object(json::Object{
        {"schema", kBackupSchema},
        {"purpose", kBackupPurpose},
        {"chainProfile", ProductionContractReview::mainnetProfile()},
        {"role", role_},
        {"origin", origin_},
        {"publicKey", publicKey_},
        {"kdf", json::Object{{"name", kKdfName},
                             {"n", static_cast<std::int64_t>(kScryptN)},
                             {"r", static_cast<std::int64_t>(kScryptR)},
                             {"p", static_cast<std::int64_t>(kScryptP)},
                             {"salt", base64Encode(salt)}}},
        {"cipher", kCipher},
        {"nonce", base64Encode(nonce)},
    });
    const SecretBytes aesKey = deriveKey(passphrase, salt);
    passphrase.clear();
    const Bytes sealed = crypto::aesGcmSeal(aesKey, nonce, key_.secretView(), associatedData(object));
    object.set("sealed", base64Encode(sealed));
    return json::compact(object);
}

json::Value ProductionIdentity::inspect(std::string_view text, const BuildSettings& settings) {
    checkContext(settings);
    if (!withinBackupLength(text)) invalidBackup();
    json::Value object = json::parse(text);
    requireKeys(object, {"schema", "purpose", "chainProfile", "role", "origin", "publicKey", "kdf", "cipher",
                         "nonce", "sealed"});
    requireString(object.find("schema"), kBackupSchema);
    requireString(object.find("purpose"), kBackupPurpose);
    requireString(object.find("role"), settings.role);
    requireString(object.find("origin"), settings.origin);
    if (order::digest(*object.find("chainProfile")) !=
        order::digest(ProductionContractReview::mainnetProfile()))
        invalidBackup();
    if (!isPublicKeyText(*object.find("publicKey"))) invalidBackup();
    const json::Value& kdf = *object.find("kdf");
    requireKeys(kdf, {"name", "n", "r", "p", "salt"});
    requireString(kdf.find("name"), kKdfName);
    requireInteger(kdf.find("n"), static_cast<std::int64_t>(kScryptN));
    requireInteger(kdf.find("r"), kScryptR);
    requireInteger(kdf.find("p"), kScryptP);
    requireString(object.find("cipher"), kCipher);
    requireBase64(kdf.find("salt"), kSaltBytes);
    requireBase64(object.find("nonce"), kNonceBytes);
    requireBase64(object.find("sealed"), kSealedBytes);
    return object;
}

namespace {

// The checks of checkRecovery after the passphrase rule.
void checkRecoveryText(std::string_view text, const BuildSettings& settings) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos || !withinBackupLength(text)) {
        throw IdentityFailure(IdentityProblem::backup);
    }
    json::Value object;
    try {
        object = json::parse(text);
    } catch (const std::exception&) {
        throw IdentityFailure(IdentityProblem::backup);
    }
    const json::Value* schema = object.find("schema");
    if (schema == nullptr || !schema->isString(ProductionIdentity::kBackupSchema)) {
        throw IdentityFailure(IdentityProblem::format);
    }
    const json::Value* role = object.find("role");
    if (role == nullptr || !role->isString(settings.role)) throw IdentityFailure(IdentityProblem::role);
    const json::Value* origin = object.find("origin");
    if (origin == nullptr || !origin->isString(settings.origin))
        throw IdentityFailure(IdentityProblem::origin);
    try {
        ProductionIdentity::inspect(text, settings);
    } catch (const std::exception&) {
        throw IdentityFailure(IdentityProblem::format);
    }
}

}  // namespace

void ProductionIdentity::checkRecovery(std::string_view text, SecretBytes passphrase,
                                       const BuildSettings& settings) {
    SecretBytes taken = std::move(passphrase);
    checkPassphrase(taken);
    taken.clear();
    checkRecoveryText(text, settings);
}

ProductionIdentity ProductionIdentity::restore(std::string_view text, SecretBytes passphrase,
                                               const BuildSettings& settings) {
    const SecretBytes taken = std::move(passphrase);
    checkPassphrase(taken);
    checkRecoveryText(text, settings);
    try {
        const json::Value object = inspect(text, settings);
        const json::Value& kdf = *object.find("kdf");
        const Bytes salt = requireBase64(kdf.find("salt"), kSaltBytes);
        const Bytes nonce = requireBase64(object.find("nonce"), kNonceBytes);
        const Bytes sealed = requireBase64(object.find("sealed"), kSealedBytes);
        const SecretBytes aesKey = deriveKey(taken, salt);
        std::optional<SecretBytes> key = crypto::aesGcmOpen(aesKey, nonce, sealed, associatedData(object));
        if (!key || key->size() != kKeyBytes || !crypto::isValidPrivateKey(key->secretView())) {
            throw FormatError(kInvalidBackup);
        }
        ProductionIdentity identity(std::move(*key), settings.role, settings.origin);
        if (identity.publicKey() != object.find("publicKey")->asString()) throw FormatError(kInvalidBackup);
        return identity;
    } catch (const std::exception&) {
        throw IdentityFailure(IdentityProblem::decrypt);
    }
}

}  // namespace qiv
