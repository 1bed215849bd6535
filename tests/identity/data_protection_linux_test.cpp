// The Secret Service protection against a real Secret Service (the test
// script runs the tests in a D-Bus session with an unlocked gnome-keyring).
// Without a reachable Secret Service these tests fail: there is no fallback to
// test instead.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "identity/data_protection.h"
#include "identity/desktop_key_store.h"
#include "protocol/errors.h"

namespace qiv {
namespace {

constexpr const char* kKeyAttribute = "purpose";
constexpr const char* kKeyPurpose = "key-store-record-key-v1";

// The protection's failure; `damaged` tells whether it must say that the
// bytes themselves were refused (ProtectedDataDamaged) or must not.
void expectUnavailable(const std::function<void()>& action, bool damaged = false) {
    try {
        action();
        ADD_FAILURE() << "no failure";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), kProtectionUnavailable);
        EXPECT_EQ(dynamic_cast<const ProtectedDataDamaged*>(&error) != nullptr, damaged);
    }
}

void expectDamaged(const std::function<void()>& action) { expectUnavailable(action, true); }

// A schema (and so a keyring item) of each test's own, removed afterwards.
class TestKey {
public:
    TestKey() {
        std::random_device random;
        name_ = "org.qivmarket.Signer.Test.Protection" + std::to_string(::getpid()) + "x" +
                std::to_string(random());
        schema_.name = name_.c_str();
        schema_.attributes[0] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    ~TestKey() { forget(); }

    const std::string& name() const { return name_; }
    SecretServiceProtection protection() const {
        return SecretServiceProtection(name_, "QIV Signer test key");
    }

    // The stored key text, or empty when there is none. Fails the test when
    // the Secret Service cannot be reached.
    std::string stored() const {
        GError* error = nullptr;
        gchar* text =
            secret_password_lookup_sync(&schema_, nullptr, &error, kKeyAttribute, kKeyPurpose, nullptr);
        if (error != nullptr) {
            ADD_FAILURE() << "Secret Service unreachable: " << error->message;
            g_error_free(error);
        }
        std::string result = text != nullptr ? text : "";
        secret_password_free(text);
        return result;
    }
    void forget() const {
        secret_password_clear_sync(&schema_, nullptr, nullptr, kKeyAttribute, kKeyPurpose, nullptr);
    }

private:
    std::string name_;
    SecretSchema schema_{};
};

SecretBytes secret(const std::string& text) { return SecretBytes(toBytes(text)); }

TEST(SecretServiceProtectionTest, TheFirstProtectCreatesTheKeyThatLaterInstancesUse) {
    const TestKey key;
    ASSERT_EQ(key.stored(), "");
    expectUnavailable([&] { key.protection().unprotect(Bytes(40, 0x11)); });
    EXPECT_EQ(key.stored(), "") << "unprotect must never create a key";

    const std::string text = "record text \xe2\x9c\x93";
    const Bytes sealed = key.protection().protect(secret(text));
    const std::string created = key.stored();
    EXPECT_EQ(created.size(), 64u);
    EXPECT_EQ(sealed.size(), 12 + text.size() + 16);  // nonce, ciphertext, tag

    const Bytes again = key.protection().protect(secret(text));
    EXPECT_EQ(key.stored(), created) << "an existing key is reused";
    EXPECT_NE(again, sealed) << "every record has a fresh nonce";
    EXPECT_EQ(key.protection().unprotect(sealed), secret(text));
    EXPECT_EQ(key.protection().unprotect(again), secret(text));
}

TEST(SecretServiceProtectionTest, TamperedRecordsAreRefused) {
    const TestKey key;
    const Bytes sealed = key.protection().protect(secret("a record worth keeping"));
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"nonce", [](Bytes& b) { b[0] ^= 0x01; }},
        {"ciphertext", [](Bytes& b) { b[12] ^= 0x80; }},
        {"tag", [](Bytes& b) { b.back() ^= 0x01; }},
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"extended", [](Bytes& b) { b.push_back(0); }},
        {"nonce and tag only", [](Bytes& b) { b.resize(28); }},
        {"too short", [](Bytes& b) { b.resize(27); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed = sealed;
        c.change(changed);
        expectDamaged([&] { key.protection().unprotect(changed); });
    }
}

TEST(SecretServiceProtectionTest, OnlyTheKeyThatSealedARecordOpensIt) {
    const TestKey first, second;
    const Bytes sealed = first.protection().protect(secret("sealed under the first key"));
    second.protection().protect(secret("gives the second schema a key of its own"));
    ASSERT_NE(second.stored(), "");
    expectDamaged([&] { second.protection().unprotect(sealed); });

    // A lost key leaves its records unreadable, and is not silently replaced;
    // without a key nothing is known about the bytes.
    first.forget();
    expectUnavailable([&] { first.protection().unprotect(sealed); });
    EXPECT_EQ(first.stored(), "");
}

TEST(SecretServiceProtectionTest, OutputsOverTheLimitAreRefused) {
    const TestKey key;
    const std::size_t largest = kProtectedDataLimit - 12 - 16;
    EXPECT_EQ(key.protection().protect(SecretBytes(largest)).size(), kProtectedDataLimit);
    expectUnavailable([&] { key.protection().protect(SecretBytes(largest + 1)); });
}

// Without the libsecret library (or with a library lacking its functions)
// both operations fail as without a Secret Service, and nothing is created.
TEST(SecretServiceProtectionTest, WithoutTheLibraryNothingIsProtected) {
    const TestKey key;
    for (const char* library : {"libqiv-no-such-library.so.0", "libz.so.1"}) {
        SCOPED_TRACE(library);
        SecretServiceProtection protection(key.name(), "QIV Signer test key", library);
        expectUnavailable([&] { protection.protect(secret("never sealed")); });
        expectUnavailable([&] { protection.unprotect(Bytes(40, 0x11)); });
    }
    EXPECT_EQ(key.stored(), "");
    // The library of the default name still serves the same key afterwards.
    EXPECT_EQ(key.protection().unprotect(key.protection().protect(secret("sealed"))), secret("sealed"));
}

// Without a Secret Service nothing is protected and the store writes nothing.
// Runs in a fresh process, since libsecret keeps its connection for the life
// of the process.
TEST(SecretServiceProtectionTest, WithoutASecretServiceTheStoreWritesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qiv-no-bus", 1);
            ::unsetenv("DISPLAY");
            const std::string base =
                (std::filesystem::temp_directory_path() / ("qiv-no-bus-" + std::to_string(::getpid())))
                    .string();
            DesktopKeyStore store(
                std::make_shared<SecretServiceProtection>("org.qivmarket.Signer.Test.NoBus"), base);
            int code = 1;
            try {
                store.write(std::string("qiv_production_identity_v1_") + std::string(64, 'a'), "record");
            } catch (const StateError& error) {
                code = std::string(error.what()) == kProtectionUnavailable ? 0 : 2;
            }
            // Only the lock file, taken before protecting, may exist.
            for (const auto& entry : std::filesystem::directory_iterator(store.folder())) {
                if (entry.path().filename() != "write.lock") code = 3;
            }
            std::filesystem::remove_all(base);
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qiv
