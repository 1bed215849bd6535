// The Linux per-user protection: a 256-bit key in the Secret Service, records
// sealed with AES-256-GCM under it.
//
// libsecret is not linked: its few functions are resolved from the shared
// library the first time a key is looked up, so that a program starts without
// loading libsecret and the GIO and GObject libraries below it (the key store
// is first used after the window is shown). Only the header's types and
// constants are used at build time.
#ifndef _WIN32

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "identity/data_protection.h"
#include "protocol/crypto.h"
#include "protocol/errors.h"

namespace qiv {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyAttribute = "purpose";
constexpr const char* kKeyPurpose = "key-store-record-key-v1";
// Binds every sealed record to this use of the key.
constexpr std::string_view kRecordContext = "qiv-key-store-record-v1";

// Keeps the get-or-create of the key in one thread at a time, so that the
// threads of this process never create two keys; also guards the loaded
// libraries below.
std::mutex keyMutex;

// The libsecret functions this protection calls (g_error_free comes from
// GLib, which libsecret itself loads).
struct SecretService {
    decltype(&secret_password_lookup_nonpageable_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_free) freePassword = nullptr;
    decltype(&g_error_free) freeError = nullptr;
};

// The functions of `library`, loaded on the first call for that name (the
// caller holds keyMutex), or nullptr when the library or one of the functions
// is missing; that is said once on standard error, naming the library. The
// library stays loaded for the life of the process: libsecret keeps its
// D-Bus connection and registered types until then.
const SecretService* secretService(const std::string& library) {
    static std::map<std::string, std::optional<SecretService>> loaded;
    const auto found = loaded.find(library);
    if (found != loaded.end()) return found->second ? &*found->second : nullptr;
    std::optional<SecretService>& entry = loaded[library];
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "The Secret Service client library could not be loaded: %s\n", ::dlerror());
        return nullptr;
    }
    SecretService service;
    const auto resolve = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (function == nullptr) {
            std::fprintf(stderr, "The Secret Service client library %s has no function %s.\n",
                         library.c_str(), name);
        }
        return function != nullptr;
    };
    if (!resolve(service.lookup, "secret_password_lookup_nonpageable_sync") ||
        !resolve(service.store, "secret_password_store_sync") ||
        !resolve(service.freePassword, "secret_password_free") ||
        !resolve(service.freeError, "g_error_free")) {
        return nullptr;
    }
    entry = service;
    return &*entry;
}

[[noreturn]] void unavailable() { throw StateError(kProtectionUnavailable); }
[[noreturn]] void damaged() { throw ProtectedDataDamaged(); }

ByteView recordContext() {
    return {reinterpret_cast<const std::uint8_t*>(kRecordContext.data()), kRecordContext.size()};
}

class Schema {
public:
    explicit Schema(const std::string& name) {
        schema_.name = name.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        schema_.attributes[0] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    const SecretSchema* get() const noexcept { return &schema_; }

private:
    SecretSchema schema_{};
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The stored key, or nullopt when the Secret Service holds none. Any failure
// to reach the service, or a malformed stored key, is the protection failure.
std::optional<SecretBytes> lookupKey(const SecretService& service, const Schema& schema) {
    GError* error = nullptr;
    gchar* stored = service.lookup(schema.get(), nullptr, &error, kKeyAttribute, kKeyPurpose, nullptr);
    if (error != nullptr) {
        service.freeError(error);
        if (stored != nullptr) service.freePassword(stored);
        unavailable();
    }
    if (stored == nullptr) return std::nullopt;
    SecretBytes key(kKeySize);
    bool valid = std::strlen(stored) == 2 * kKeySize;
    for (std::size_t i = 0; valid && i < kKeySize; ++i) {
        const int high = hexValue(stored[2 * i]);
        const int low = hexValue(stored[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        if (valid) key.secretData()[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    service.freePassword(stored);  // wipes the stored text
    if (!valid) unavailable();
    return key;
}

void storeKey(const SecretService& service, const Schema& schema, const std::string& label,
              const SecretBytes& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    SecretBytes text(2 * kKeySize + 1);  // hex digits and the terminating zero
    for (std::size_t i = 0; i < kKeySize; ++i) {
        text.secretData()[2 * i] = static_cast<std::uint8_t>(kDigits[key.secretData()[i] >> 4]);
        text.secretData()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[key.secretData()[i] & 0x0f]);
    }
    GError* error = nullptr;
    const gboolean stored = service.store(schema.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          reinterpret_cast<const gchar*>(text.secretData()), nullptr, &error,
                                          kKeyAttribute, kKeyPurpose, nullptr);
    if (error != nullptr) service.freeError(error);
    if (!stored) unavailable();
}

// The key for sealing: the stored one, or a new one stored first. The key is
// read back after storing, so that whichever key the service ended up
// holding (another process may have stored one at the same moment) is the
// one that seals.
SecretBytes keyForSealing(const std::string& library, const Schema& schema, const std::string& label) {
    const std::lock_guard<std::mutex> guard(keyMutex);
    const SecretService* service = secretService(library);
    if (service == nullptr) unavailable();
    if (auto key = lookupKey(*service, schema)) return std::move(*key);
    storeKey(*service, schema, label, crypto::randomSecret(kKeySize));
    if (auto key = lookupKey(*service, schema)) return std::move(*key);
    unavailable();
}

}  // namespace

SecretServiceProtection::SecretServiceProtection(std::string schemaName, std::string label,
                                                 std::string library)
    : schemaName_(std::move(schemaName)), label_(std::move(label)), library_(std::move(library)) {}

Bytes SecretServiceProtection::protect(const SecretBytes& plaintext) {
    if (kNonceSize + plaintext.size() + kTagSize > kProtectedDataLimit) unavailable();
    const Schema schema(schemaName_);
    const SecretBytes key = keyForSealing(library_, schema, label_);
    try {
        Bytes sealed = crypto::randomBytes(kNonceSize);
        append(sealed, crypto::aesGcmSeal(key, sealed, plaintext.secretView(), recordContext()));
        return sealed;
    } catch (const std::exception&) {
        unavailable();
    }
}

SecretBytes SecretServiceProtection::unprotect(ByteView sealed) {
    // No sealed record is this short or this long, whatever the key.
    if (sealed.size() < kNonceSize + kTagSize ||
        sealed.size() - kNonceSize - kTagSize > kProtectedDataLimit) {
        damaged();
    }
    const Schema schema(schemaName_);
    std::optional<SecretBytes> key;
    {
        const std::lock_guard<std::mutex> guard(keyMutex);
        const SecretService* service = secretService(library_);
        if (service == nullptr) unavailable();
        key = lookupKey(*service, schema);
    }
    // Without a key (a locked keyring shows none) nothing is known about
    // the bytes.
    if (!key) unavailable();
    std::optional<SecretBytes> plaintext;
    try {
        plaintext =
            crypto::aesGcmOpen(*key, sealed.first(kNonceSize), sealed.subspan(kNonceSize), recordContext());
    } catch (const std::exception&) {
        unavailable();
    }
    // The key is there and the tag does not match: the bytes are damaged
    // or were sealed under another key.
    if (!plaintext) damaged();
    return std::move(*plaintext);
}

std::shared_ptr<DataProtection> platformDataProtection() {
    return std::make_shared<SecretServiceProtection>();
}

}  // namespace qiv

#endif
