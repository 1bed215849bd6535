// A fixture for tests of the identity session's signing: the seller build's
// session over an in-memory store holding an identity just created under
// sessionPassphrase(), left as creation leaves it (recovery not verified).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "protocol/bytes.h"
#include "protocol/errors.h"
#include "support/fake_key_store.h"
#include "support/order_simulator.h"

namespace qiv::test {

inline SecretBytes sessionPassphrase() {
    std::string text = "correct horse battery staple";
    return SecretBytes::takeString(text);
}

// The message of the StateError a call throws, "ok" when it returns, or the
// FormatError message prefixed with "format: ".
template <class F>
std::string outcome(F&& call) {
    try {
        call();
        return "ok";
    } catch (const StateError& e) {
        return e.what();
    } catch (const FormatError& e) {
        return std::string("format: ") + e.what();
    }
}

class StoredIdentityTest : public testing::Test {
protected:
    void SetUp() override {
        session_.open().get();
        backup_ = session_.create(sessionPassphrase()).get();
    }

    // The stored identity, restored from its backup.
    ProductionIdentity identity() const {
        return ProductionIdentity::restore(backup_, sessionPassphrase(), settings_);
    }
    // Unlocks the session and verifies the identity's recovery.
    void makeReady() {
        session_.unlock(sessionPassphrase()).get();
        session_.verifyRecovery(backup_, sessionPassphrase()).get();
        ASSERT_TRUE(session_.verified());
    }

    const BuildSettings settings_ = sim::testSettings("seller");
    FakeKeyStore store_;
    ProductionIdentitySession session_{store_, settings_};
    std::string backup_;
};

}  // namespace qiv::test
