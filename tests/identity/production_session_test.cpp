/*
 * Exercises the identity session through its asynchronous operations and checks results, stored
 * records and state flags. Each operation hands back a task that outcome turns into "ok" or a
 * failure text, so tests compare strings. The main fixture passes the session a step hook that
 * leads into a gate. A test arms the gate, starts an operation, waits until the worker is held,
 * acts, and then releases it. Further tests run the session on the desktop store in a temporary
 * folder and destroy a session while operations are in flight.
 */
#include "identity/production_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "identity/desktop_key_store.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "protocol/shared_order.h"
#include "support/fake_key_store.h"
#include "support/memory_protection.h"
#include "support/task_outcome.h"

namespace qiv {
namespace {

using Operation = ProductionIdentitySession::Operation;
using Session = ProductionIdentitySession;

// The role and origin are repeated as literals in the expected namespace, enrollment and signing
// guard texts below, so a change here has to be made there too.
const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const std::string kPassphrase = "correct horse battery staple";

// The parameter is taken by value, so takeString works on a copy and kPassphrase keeps its text
// for the next call.
SecretBytes secret(std::string text) { return SecretBytes::takeString(text); }
SecretBytes pass() { return secret(kPassphrase); }

using test::outcome;

// Waits up to 50 ms and reports whether the task is still unfinished. A task that is truly blocked
// times out on a slow machine as well, so a true result does not depend on speed, while a finished
// task returns at once.
template <class T>
bool stillRunning(const IdentityTask<T>& task) {
    return task.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

// Holds the first worker that reaches the armed (operation, step) until
// released, so a test can act while an operation is at a known point.
class Gate {
public:
    // Arm the gate before starting the operation, because a worker that has already passed the
    // step is not caught. One arming catches one worker.
    void arm(Operation operation, int step) {
        std::lock_guard<std::mutex> guard(mutex_);
        operation_ = operation;
        step_ = step;
        armed_ = true;
    }
    // Runs on the worker thread through the session's step hook, and returns at once for steps
    // that are not armed.
    void at(Operation operation, int step) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!armed_ || operation != operation_ || step != step_) return;
        // Disarming before the wait lets a later worker pass the same step, such as the second
        // create queued behind a held one.
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        // The wait gives up the mutex, without which awaitHeld and release could not get in.
        changed_.wait(guard, [this] { return !held_; });
    }
    // Blocks without a time limit, so arming a step that the operation does not reach hangs the
    // test instead of failing it.
    void awaitHeld() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return held_; });
    }
    // Call this after awaitHeld. A release that comes before the worker arrives is lost, because
    // at() then sets held_ to true and waits for another release.
    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Carries both signals, held and released, so each waiter tests held_ in its own predicate.
    std::condition_variable changed_;
    Operation operation_ = Operation::open;
    int step_ = 0;
    bool armed_ = false;
    bool held_ = false;
};

// Exposes the signing entry points' guard.
class SessionProbe : public Session {
public:
    using Session::Session;
    using Session::withReadyIdentity;
};

// Two identities and their backups for the whole suite (each backup costs a
// scrypt derivation), a fresh store and session per test.
class ProductionSessionTest : public testing::Test {
protected:
    // The generated identities are temporaries and just their backup texts are kept. Tests get the
    // keys back by unlocking or restoring with the same passphrase.
    static void SetUpTestSuite() {
        backupA_ = new std::string(ProductionIdentity::generate(kSettings).backup(pass()));
        backupB_ = new std::string(ProductionIdentity::generate(kSettings).backup(pass()));
    }
    static void TearDownTestSuite() {
        delete backupA_;
        delete backupB_;
    }

    // The result of find is dereferenced unchecked, so the text must be a JSON object with a
    // publicKey. The returned string is built before the parsed temporary is destroyed.
    static std::string publicKeyOf(const std::string& backup) {
        return json::parse(backup).find("publicKey")->asString();
    }

    std::string ns() const { return session_.identityNamespace(); }
    std::string recoveryNs() const { return session_.recoveryNamespace(); }

    // Stores the record first so that open finds it. The fatal assertion in here leaves just this
    // helper, so after a failed open the calling test still runs on.
    void openWithRecord(const std::string& record) {
        store_.put(ns(), record);
        ASSERT_EQ(outcome(session_.open()), "ok");
    }

    static inline std::string* backupA_ = nullptr;
    static inline std::string* backupB_ = nullptr;

    // The gate and the store are declared before the session and are therefore destroyed after it.
    // Workers that the session's destructor waits for can still reach both.
    Gate gate_;
    test::FakeKeyStore store_;
    // The hook captures the fixture and is called on worker threads, which is why the gate does
    // its own locking.
    SessionProbe session_{store_, kSettings, [this](Operation op, int step) { gate_.at(op, step); }};
};

TEST_F(ProductionSessionTest, NamespacesDependOnRoleOriginAndChainOnly) {
    // The expected name is rebuilt from role, origin and chain profile. The other two settings are
    // not part of the digested text, so changing them must leave the namespace as it is.
    EXPECT_EQ(ns(), "qiv_production_identity_v1_" +
                        order::digest(
                            json::parse(R"({"role":"seller","origin":"https://qiv.example","chain":)" +
                                        json::compact(ProductionContractReview::mainnetProfile()) + "}")));
    EXPECT_EQ(recoveryNs(), ns() + "_recovery_check_v1");
    BuildSettings buyer = kSettings;
    buyer.role = "buyer";
    test::FakeKeyStore other;
    EXPECT_NE(Session(other, buyer).identityNamespace(), ns());
}

// Follows a new identity from an empty store to ready. Creating saves but does not unlock,
// unlocking gives the public key but no enrollment, and the recovery check opens enrollment and
// leaves a marker that later unlocks rely on.
TEST_F(ProductionSessionTest, CreatedIdentityIsReadyOnlyAfterOneRecoveryCheck) {
    ASSERT_EQ(outcome(session_.open()), "ok");
    EXPECT_TRUE(session_.opened());
    EXPECT_FALSE(session_.saved());

    const IdentityTask<std::string> created = session_.create(pass());
    ASSERT_EQ(outcome(created), "ok");
    const std::string backup = created.get();
    // The caller receives exactly the text that was stored, which makes the later comparisons with
    // the backup byte for byte.
    EXPECT_EQ(store_.get(ns()), backup);
    EXPECT_TRUE(session_.saved());
    EXPECT_FALSE(session_.unlocked());
    // With a record present, create is refused instead of replacing the saved identity.
    EXPECT_EQ(outcome(session_.create(pass())), Session::kCreateNeedsEmpty);

    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    EXPECT_TRUE(session_.unlocked());
    EXPECT_FALSE(session_.verified());
    EXPECT_EQ(session_.publicKey(), publicKeyOf(backup));
    EXPECT_THROW(session_.enrollment(), StateError);
    // Unlocking alone must not leave a marker, or the next unlock would count as verified without
    // a recovery check.
    EXPECT_FALSE(store_.get(recoveryNs()));

    ASSERT_EQ(outcome(session_.verifyRecovery(backup, pass())), "ok");
    EXPECT_TRUE(session_.verified());
    const std::string enrollment = json::compact(session_.enrollment());
    // Comparing the compact text fixes the order of the fields as well as their values.
    EXPECT_EQ(enrollment, R"({"schema":"qiv-production-enrollment-v1","chainProfile":)" +
                              json::compact(ProductionContractReview::mainnetProfile()) +
                              R"(,"origin":"https://qiv.example","role":"seller","publicKey":")" +
                              publicKeyOf(backup) + R"(","recoveryVerifiedLocally":true})");
    const std::optional<std::string> marker = store_.get(recoveryNs());
    ASSERT_TRUE(marker);
    const json::Value body = *json::parse(*marker).find("body");
    // The marker binds namespace, public key and backup hash together. The hash is taken over the
    // parsed backup, not over its raw text.
    EXPECT_EQ(json::compact(body), R"({"schema":"qiv-local-recovery-check-v1",)"
                                   R"("purpose":"remember-local-backup-check-not-payment","namespace":")" +
                                       ns() + R"(","publicKey":")" + publicKeyOf(backup) +
                                       R"(","backupHash":")" + order::digest(json::parse(backup)) + "\"}");

    // A second check rewrites the byte-identical marker.
    ASSERT_EQ(outcome(session_.verifyRecovery(backup, pass())), "ok");
    EXPECT_EQ(store_.get(recoveryNs()), marker);

    session_.lock();
    EXPECT_FALSE(session_.unlocked());
    EXPECT_FALSE(session_.publicKey());
    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    // No recovery check was made since the lock, so the verified state here comes from the stored
    // marker.
    EXPECT_TRUE(session_.verified());
    EXPECT_EQ(outcome(session_.exportBackup()), "ok");
    EXPECT_EQ(session_.exportBackup().get(), backup);
}

TEST_F(ProductionSessionTest, RestoredIdentityIsReadyAndUnlocksReadyThroughTheMarker) {
    // Same JSON as the suite's backup but with other whitespace, which shows whether the session
    // keeps the text it was given or writes its own form.
    const std::string spaced = "  " + json::indented(json::parse(*backupA_)) + "\n";
    ASSERT_EQ(outcome(session_.open()), "ok");
    ASSERT_EQ(outcome(session_.restoreEmpty(spaced, pass())), "ok");
    EXPECT_TRUE(session_.verified());
    EXPECT_EQ(store_.get(ns()), spaced);
    // Restoring is refused once a record exists, even when the backup holds the same identity.
    EXPECT_EQ(outcome(session_.restoreEmpty(*backupA_, pass())), Session::kImportNeedsEmpty);

    session_.lock();
    EXPECT_EQ(outcome(session_.exportBackup()), Session::kUnlockBeforeExport);
    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    EXPECT_TRUE(session_.verified());
    EXPECT_EQ(session_.publicKey(), publicKeyOf(*backupA_));
    // Export returns the restored text with its whitespace, not a re-encoded form.
    EXPECT_EQ(session_.exportBackup().get(), spaced);
}

TEST_F(ProductionSessionTest, SigningGuardRefusesUnlessReady) {
    // Calls the guard with a refusal text and a callback that reports what it was handed. On
    // refusal the text comes back as the message of a StateError.
    const auto guarded = [this] {
        return session_.withReadyIdentity("refused", [](const SecretBytes& key, const std::string& publicKey,
                                                        const BuildSettings& settings) {
            return std::to_string(key.size()) + " " + publicKey + " " + settings.role;
        });
    };
    openWithRecord(*backupA_);
    // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                guarded();
            } catch (const StateError& e) {
                EXPECT_STREQ(e.what(), "refused");
                throw;
            }
        },
        StateError);
    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    ASSERT_FALSE(session_.verified());
    // Being unlocked is not enough. Without a marker the guard refuses just as it does while
    // locked.
    EXPECT_THROW(guarded(), StateError);

    // A marker written by this identity makes it ready.
    test::FakeKeyStore otherStore;
    Session other(otherStore, kSettings);
    ASSERT_EQ(outcome(other.open()), "ok");
    ASSERT_EQ(outcome(other.restoreEmpty(*backupA_, pass())), "ok");
    // Both sessions use the same settings, so the marker has the same name in both stores and can
    // be copied across.
    store_.put(recoveryNs(), *otherStore.get(recoveryNs()));
    // The session is already unlocked here. Unlocking again makes it take notice of the marker
    // that has just appeared.
    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    // The callback sees a 32-byte key, the public key from the backup and the configured role.
    EXPECT_EQ(guarded(), "32 " + publicKeyOf(*backupA_) + " seller");
}

// A lock at any checkpoint of unlock cancels it; nothing becomes unlocked,
// and the call itself returned while its worker was held.
TEST_F(ProductionSessionTest, LockAtEveryCheckpointCancelsUnlock) {
    openWithRecord(*backupA_);
    // The same session is used for each step, so the loop also shows that a cancelled unlock does
    // not block the next one.
    for (const int step : {3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(step);
        gate_.arm(Operation::unlock, step);
        const IdentityTask<void> task = session_.unlock(pass());
        gate_.awaitHeld();
        // Locking while the worker is held makes the order certain. If the gate were released
        // first, the unlock could finish before the lock.
        session_.lock();
        gate_.release();
        EXPECT_EQ(outcome(task), Session::kCancelled);
        EXPECT_FALSE(session_.unlocked());
        EXPECT_FALSE(session_.publicKey());
    }
}

TEST_F(ProductionSessionTest, UnlockCancelsQueuedAndRunningCreateAndRunsAfterThem) {
    ASSERT_EQ(outcome(session_.open()), "ok");
    std::mutex orderMutex;
    std::condition_variable orderChanged;
    std::vector<std::string> order;
    // Builds a completion callback that records its name. The generic parameter fits both result
    // types, and the name is copied because the callback outlives this call. The other captures
    // are references to locals of the test.
    const auto note = [&](std::string name) {
        return [&, name](const auto&) {
            std::lock_guard<std::mutex> guard(orderMutex);
            order.push_back(name);
            orderChanged.notify_all();
        };
    };
    gate_.arm(Operation::create, 2);
    const IdentityTask<std::string> running = session_.create(pass(), note("running"));
    gate_.awaitHeld();
    const IdentityTask<std::string> queued = session_.create(pass(), note("queued"));
    const IdentityTask<void> unlock = session_.unlock(pass(), note("unlock"));
    // The gate holds just the first create, so what keeps these two waiting is the queue.
    EXPECT_TRUE(stillRunning(queued));
    EXPECT_TRUE(stillRunning(unlock));
    gate_.release();
    EXPECT_EQ(outcome(running), Session::kCancelled);
    EXPECT_EQ(outcome(queued), Session::kCancelled);
    // The unlock itself is not cancelled. It runs last and finds no identity, because neither
    // create got as far as storing one.
    EXPECT_EQ(outcome(unlock), Session::kNoIdentity);
    {
        std::unique_lock<std::mutex> guard(orderMutex);
        // Waits for the three notes instead of assuming that a finished task has already run its
        // callback.
        orderChanged.wait(guard, [&] { return order.size() == 3; });
        EXPECT_EQ(order, (std::vector<std::string>{"running", "queued", "unlock"}));
    }
    EXPECT_FALSE(store_.get(ns()));
    // Zero writes rules out a record that was stored and then removed again.
    EXPECT_EQ(store_.writes(), 0);
}

TEST_F(ProductionSessionTest, SerialisationIsSharedBySessionsOfOneConfiguration) {
    openWithRecord(*backupA_);
    test::FakeKeyStore otherStore;
    // This session has its own store and no step hook, so neither the gate nor shared storage can
    // be what delays its unlock.
    Session other(otherStore, kSettings);
    ASSERT_EQ(outcome(other.open()), "ok");
    gate_.arm(Operation::unlock, 3);
    const IdentityTask<void> first = session_.unlock(pass());
    gate_.awaitHeld();
    const IdentityTask<void> second = other.unlock(pass());
    EXPECT_TRUE(stillRunning(second));
    // The lock reaches just the session it is called on. The second unlock goes on and fails for
    // its own reason, an empty store.
    session_.lock();
    gate_.release();
    EXPECT_EQ(outcome(first), Session::kCancelled);
    EXPECT_EQ(outcome(second), Session::kNoIdentity);
}

TEST_F(ProductionSessionTest, LockCancelsOpen) {
    gate_.arm(Operation::open, 5);
    const IdentityTask<void> task = session_.open();
    gate_.awaitHeld();
    session_.lock();
    gate_.release();
    // A cancelled open reports the general open failure, unlike unlock and create, which report
    // kCancelled.
    EXPECT_EQ(outcome(task), Session::kOpenFailed);
    EXPECT_FALSE(session_.opened());
}

TEST_F(ProductionSessionTest, RecoveryOfAnotherIdentityFailsAndStaysLocked) {
    openWithRecord(*backupA_);
    // The passphrase fits backup B, so the refusal comes from the identity differing from the
    // stored one. No marker may be written then.
    EXPECT_EQ(outcome(session_.verifyRecovery(*backupB_, pass())), Session::kRecoveryMismatch);
    EXPECT_FALSE(session_.unlocked());
    EXPECT_FALSE(store_.get(recoveryNs()));
}

TEST_F(ProductionSessionTest, MarkerOfAnotherIdentityIsNeverReplaced) {
    test::FakeKeyStore otherStore;
    Session other(otherStore, kSettings);
    ASSERT_EQ(outcome(other.open()), "ok");
    ASSERT_EQ(outcome(other.restoreEmpty(*backupB_, pass())), "ok");
    const std::string foreignMarker = *otherStore.get(recoveryNs());

    store_.put(recoveryNs(), foreignMarker);
    openWithRecord(*backupA_);
    ASSERT_EQ(outcome(session_.unlock(pass())), "ok");
    // A marker of another identity does not stop the unlock, it just does not count as a recovery
    // check.
    EXPECT_FALSE(session_.verified());
    EXPECT_EQ(outcome(session_.verifyRecovery(*backupA_, pass())), "identity:write");
    // The failed marker write also locks the session that was unlocked before the check.
    EXPECT_FALSE(session_.unlocked());
    EXPECT_EQ(store_.get(recoveryNs()), foreignMarker);
}

TEST_F(ProductionSessionTest, StoreFailuresBecomeIdentityProblems) {
    store_.beforeRead = [](const std::string&) { throw std::runtime_error("disk"); };
    // The store's own message, "disk", does not come through. The caller sees which kind of access
    // failed.
    EXPECT_EQ(outcome(session_.open()), "identity:read");
    EXPECT_FALSE(session_.opened());
    store_.beforeRead = nullptr;

    // Valid JSON that is no identity record. The read succeeds, so the failure is that of open and
    // not a read problem.
    store_.put(ns(), "{}");
    EXPECT_EQ(outcome(session_.open()), Session::kOpenFailed);
    EXPECT_FALSE(session_.opened());
}

TEST_F(ProductionSessionTest, CreateWriteFailureLeavesStorageEmpty) {
    ASSERT_EQ(outcome(session_.open()), "ok");
    store_.beforeWrite = [](const std::string&, const std::string&) { throw std::runtime_error("full"); };
    EXPECT_EQ(outcome(session_.create(pass())), "identity:write");
    EXPECT_FALSE(session_.saved());
    EXPECT_FALSE(store_.get(ns()));
}

TEST_F(ProductionSessionTest, RecordThatDoesNotReadBackIsReportedAndStaysSaved) {
    ASSERT_EQ(outcome(session_.open()), "ok");
    // Does nothing until a write has been counted, then swaps in backup B just before the record
    // is read. The read after the write thus returns another text than was written.
    store_.beforeRead = [this](const std::string& name) {
        if (store_.writes() > 0 && name == ns()) store_.put(name, *backupB_);
    };
    EXPECT_EQ(outcome(session_.restoreEmpty(*backupA_, pass())), "identity:verifyWrite");
    // A record is in the store even though it is not the expected one, so the session must not
    // claim to be empty.
    EXPECT_TRUE(session_.saved());
    EXPECT_FALSE(session_.unlocked());
}

TEST_F(ProductionSessionTest, RecordChangedDuringUnlockIsRefused) {
    openWithRecord(*backupA_);
    gate_.arm(Operation::unlock, 5);
    const IdentityTask<void> task = session_.unlock(pass());
    gate_.awaitHeld();
    // Replaces the record while the unlock is under way. The unlock must notice that the stored
    // text is no longer the one it started from.
    store_.put(ns(), *backupB_);
    gate_.release();
    EXPECT_EQ(outcome(task), Session::kChangedDuringUnlock);
    EXPECT_FALSE(session_.unlocked());
}

// Leftover pending files of the real store, beside the record or the marker.
class ProductionSessionFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        const std::filesystem::path name =
            std::filesystem::temp_directory_path() /
            ("qiv-session-" + std::to_string(random()) + "-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a name collision
        // fails the test instead of sharing files.
        ASSERT_TRUE(std::filesystem::create_directory(name));
        base_ = name.generic_string();
        store_ = std::make_unique<DesktopKeyStore>(std::make_shared<test::MemoryProtection>(), base_);
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    void leavePending(const std::string& storageNamespace) {
        // The stream is a temporary that closes at the end of the statement, so the partial file
        // is on disk before the store is used again.
        std::ofstream(store_->folder() + "/" + storageNamespace + ".dpapi.pending") << "partial";
    }

    std::string base_;
    std::unique_ptr<DesktopKeyStore> store_;
};

// A partly written pending file is removed when the store is next used; a
// pending object the store keeps (not a file it wrote) fails reads of its
// namespace, which for the marker only forgets the check.
TEST_F(ProductionSessionFilesTest, PendingFilesAreResolvedOrForgetTheCheck) {
    Session session(*store_, kSettings);
    const std::string backup = ProductionIdentity::generate(kSettings).backup(pass());
    // Written straight to the store, so there is a record but no marker from a recovery check.
    store_->write(session.identityNamespace(), backup);
    const std::string markerPending = store_->folder() + "/" + session.recoveryNamespace() + ".dpapi.pending";

    leavePending(session.recoveryNamespace());
    ASSERT_EQ(outcome(session.open()), "ok");
    EXPECT_EQ(outcome(session.unlock(pass())), "ok");
    EXPECT_FALSE(session.verified());
    EXPECT_FALSE(std::filesystem::exists(markerPending));

    // A directory in place of the pending file stands for an object the store did not write. The
    // unlock still succeeds and the check counts as not made.
    std::filesystem::create_directory(markerPending);
    EXPECT_EQ(outcome(session.unlock(pass())), "ok");
    EXPECT_FALSE(session.verified());

    leavePending(session.identityNamespace());
    EXPECT_EQ(outcome(session.open()), "ok");
    EXPECT_TRUE(session.saved());
    std::filesystem::create_directory(store_->folder() + "/" + session.identityNamespace() +
                                      ".dpapi.pending");
    // The same obstacle beside the identity record is fatal to open, since without that record
    // there is nothing to fall back on.
    EXPECT_EQ(outcome(session.open()), "identity:read");
    EXPECT_FALSE(session.opened());
}

// Sets `flag` when the calling thread exits, a while after its last task
// (as OpenSSL's per-thread clean-up runs then). The MinGW thread library lets
// a join return before the thread's C++ thread-local destructors have run, so
// there the marker would outlive the test's frame: the thread-exit check is
// made only where join waits for them.
void noteThreadExit([[maybe_unused]] std::atomic<bool>& flag) {
#ifndef _WIN32
    struct Exit {
        std::atomic<bool>* flag = nullptr;
        ~Exit() {
            if (flag == nullptr) return;
            // The delay widens the gap between callback and thread exit, so a destructor that did
            // not wait for the exit would find the flag still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            *flag = true;
        }
    };
    // Constructed when a thread first passes here and destroyed as that thread exits.
    thread_local Exit exit;
    exit.flag = &flag;
#endif
}

// Ending a session with operations in flight: a create inside its record
// write and an unlock queued behind it (which cancels the create). The
// destructor returns only after the write has completed (the record is
// stored), both have ended (the create cancelled at the checkpoint after the
// write, the unlock at its first), their completions have run and their
// threads have exited.
TEST(ProductionSessionEndTest, DestructorJoinsTheOperationsInFlight) {
    test::FakeKeyStore store;
    auto session = std::make_unique<Session>(store, kSettings);
    ASSERT_EQ(outcome(session->open()), "ok");

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> writing;
    bool writeMayEnd = false;
    // Runs on the worker inside the store's write, publishes the text and blocks until the test
    // lets it end. Once writeMayEnd is set, later writes pass straight through.
    store.beforeWrite = [&](const std::string&, const std::string& text) {
        std::unique_lock<std::mutex> guard(mutex);
        writing = text;
        changed.notify_all();
        changed.wait(guard, [&] { return writeMayEnd; });
    };
    std::atomic<bool> createDone{false}, unlockDone{false}, createExited{false}, unlockExited{false};
    const IdentityTask<std::string> created = session->create(pass(), [&](const auto&) {
        createDone = true;
        noteThreadExit(createExited);
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The unlock is started after the write has begun, so it meets a create that is past the
        // point of not writing.
        changed.wait(guard, [&] { return writing.has_value(); });
    }
    const IdentityTask<void> unlocked = session->unlock(pass(), [&](const auto&) {
        unlockDone = true;
        noteThreadExit(unlockExited);
    });

    // The raw pointer is needed because reset clears the unique_ptr before it runs the destructor.
    // The session stays in existence while its write is held, so polling through this pointer is
    // valid until writeMayEnd is set.
    Session* const ending = session.get();
    const std::uint64_t before = ending->generation();
    std::atomic<bool> destroyed{false};
    std::thread ender([&] {
        session.reset();
        destroyed = true;
    });
    // The destructor has locked and now waits for the write.
    while (ending->generation() == before) std::this_thread::yield();
    EXPECT_TRUE(stillRunning(created));
    EXPECT_FALSE(destroyed);
    {
        std::lock_guard<std::mutex> guard(mutex);
        writeMayEnd = true;
        changed.notify_all();
    }
    ender.join();

    // No waiting here: after the join, the flags must already be set by virtue of the destructor
    // having returned.
    EXPECT_TRUE(createDone);
    EXPECT_TRUE(unlockDone);
#ifndef _WIN32
    EXPECT_TRUE(createExited);
    EXPECT_TRUE(unlockExited);
#endif
    EXPECT_EQ(outcome(created), Session::kCancelled);
    EXPECT_EQ(outcome(unlocked), Session::kCancelled);
    // The temporary session serves to work out the namespace. The record matches the text seen in
    // the write although the create was reported as cancelled.
    EXPECT_EQ(store.get(Session(store, kSettings).identityNamespace()), writing);
}

}  // namespace
}  // namespace qiv
