// The one gateway to the identity: whether the protected storage is open and
// holds an identity record, whether the identity is unlocked and whether its
// recovery is verified on this device; the identity's life cycle against the
// key store; and the signing entry points, the only holders of the unlocked
// private key.
//
// Threading. Every asynchronous operation returns at once. It runs on a
// worker thread of its own, which the destructor joins, as blocking code
// (store reads and writes, and the scrypt-bound step, which gets copies of
// its inputs and shares nothing with the session). Its outcome arrives in two ways, use either:
//   - the returned IdentityTask (a std::shared_future): get() waits and
//     rethrows the operation's failure unchanged; never call it on a
//     user-interface thread before the task is ready;
//   - the optional completion, called once on the worker thread with the
//     ready task; a screen marshals it to its own thread (for Qt:
//     QMetaObject::invokeMethod with Qt::QueuedConnection) and calls get()
//     there, which then never blocks. A completion must not wait for another
//     task of the session: the next serialised operation starts only after
//     it has returned.
// The synchronous members (lock, enrollment, publicKey, the state getters and
// the signing entry points) may be called from any thread at any time.
//
// State is guarded by one mutex; the lock counter is atomic. Every lock adds
// 1 to it, drops the identity and clears the verified flag; an operation
// notes the counter when it is called and fails with "Identity operation
// cancelled by locking." at its next checkpoint once the counter moved. The
// final checkpoint and the state change happen together under the mutex, so
// a lock comes either before (the late result is dropped) or after (the lock
// clears it). create, unlock, restoreEmpty and verifyRecovery are
// serialised per identity namespace, process-wide, in the order they were
// called; the completion of one of them has run before the next starts.
//
// Failures: IdentityFailure for the problems of the identity and the store
// (read, write, verifyWrite); StateError with the fixed messages below for
// wrong states, cancellation and changed records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "identity/production_identity.h"
#include "identity/worker_threads.h"
#include "protocol/build_settings.h"
#include "protocol/bytes.h"
#include "protocol/errors.h"
#include "protocol/json.h"

namespace qiv {

class ProductionKeyStore;

template <class T>
using IdentityTask = std::shared_future<T>;
template <class T>
using IdentityCompletion = std::function<void(const IdentityTask<T>&)>;

class ProductionIdentitySession {
public:
    // The operations whose checkpoints a test hook can observe.
    enum class Operation { open, create, unlock, restoreEmpty, verifyRecovery, exportBackup };

    // Called on the worker thread, without any lock of the session held,
    // immediately before each cancellation check of an operation (with the
    // number of the step the check belongs to) and before its background step
    // (with that step's number). Tests block in it to hold an operation at a
    // known point; production code passes none.
    using CheckpointHook = std::function<void(Operation operation, int step)>;

    inline static constexpr const char* kNamespacePrefix = "qiv_production_identity_v1_";
    inline static constexpr const char* kRecoverySuffix = "_recovery_check_v1";
    inline static constexpr const char* kMarkerSchema = "qiv-local-recovery-check-v1";
    inline static constexpr const char* kMarkerPurpose = "remember-local-backup-check-not-payment";
    inline static constexpr const char* kEnrollmentSchema = "qiv-production-enrollment-v1";
    inline static constexpr std::size_t kMaxMarkerChars = 2048;

    inline static constexpr const char* kCancelled = "Identity operation cancelled by locking.";
    inline static constexpr const char* kOpenFailed =
        "Production identity storage could not be opened. No key was created or replaced.";
    inline static constexpr const char* kCreateNeedsEmpty =
        "Open empty production storage before explicitly creating an identity.";
    inline static constexpr const char* kAlreadyExists = "A production identity already exists.";
    inline static constexpr const char* kOpenFirst = "Open production storage first.";
    inline static constexpr const char* kNoIdentity = "No production identity found.";
    inline static constexpr const char* kChangedDuringUnlock = "Stored identity changed during unlock.";
    inline static constexpr const char* kRestoreFirst = "Restore into empty storage explicitly first.";
    inline static constexpr const char* kRecoveryMismatch =
        "Recovery does not match the saved production identity.";
    inline static constexpr const char* kChangedDuringRecovery = "Stored identity changed during recovery.";
    inline static constexpr const char* kImportNeedsEmpty =
        "Recovery import requires explicitly opened empty storage.";
    inline static constexpr const char* kNeverOverwrite = "Recovery never overwrites an existing identity.";
    inline static constexpr const char* kUnlockBeforeExport = "Unlock before exporting the encrypted backup.";
    inline static constexpr const char* kStoredChanged = "Stored identity changed.";
    inline static constexpr const char* kVerifyBeforeEnrollment =
        "Verify production recovery before exporting enrollment.";

    // Lines shown beside an identity problem's sentence, or on their own.
    inline static constexpr const char* kRolledForwardNote =
        "This identity was saved by an earlier create that did not finish, so its backup was never "
        "shown. Unlock it with its passphrase and save its encrypted backup now.";
    inline static constexpr const char* kIdentityMayHaveSaved =
        "The identity may have been saved after all; opening the program again will show it.";
    inline static constexpr const char* kCheckMayHaveSaved =
        "The recovery check may have been saved after all; unlocking again will show it.";
    // What to fix about a store folder refused as not private.
    static std::string privateFolderNote(const std::string& folder);

    // A session over `store` (which must outlive it) for the settings' role,
    // origin and market key: storage not opened, nothing saved, locked,
    // unverified, lock counter 0. Throws FormatError when the identity context
    // does not hold (see ProductionIdentity::generate). Touches no disk.
    ProductionIdentitySession(ProductionKeyStore& store, BuildSettings settings, CheckpointHook hook = {});
    // Locks, then joins the threads of the operations still running: each
    // ends at its next checkpoint, failing as cancelled, and a store write it
    // has begun completes first. Must not run on one of those threads (in a
    // completion).
    ~ProductionIdentitySession();

    ProductionIdentitySession(const ProductionIdentitySession&) = delete;
    ProductionIdentitySession& operator=(const ProductionIdentitySession&) = delete;

    // ---- life cycle (asynchronous) ----

    // Locks, marks storage not opened, then reads and inspects the identity
    // record. Afterwards opened is true and saved tells whether a record exists.
    IdentityTask<void> open(IdentityCompletion<void> done = {});
    // Generates a new identity and stores its backup, sealed under the
    // passphrase; returns the backup text. The new identity stays locked.
    IdentityTask<std::string> create(SecretBytes passphrase, IdentityCompletion<std::string> done = {});
    // Locks, then unseals the stored record; ready when a valid recovery
    // marker of this record and identity exists, else unlocked unverified.
    IdentityTask<void> unlock(SecretBytes passphrase, IdentityCompletion<void> done = {});
    // Stores a backup into empty storage exactly as given, after unsealing
    // it, and remembers the recovery check: ready on success.
    IdentityTask<void> restoreEmpty(std::string backupText, SecretBytes passphrase,
                                    IdentityCompletion<void> done = {});
    // Locks, then unseals the stored record and the given backup with the
    // passphrase; both must hold the same key. Remembers the check: ready.
    IdentityTask<void> verifyRecovery(std::string backupText, SecretBytes passphrase,
                                      IdentityCompletion<void> done = {});
    // The stored record text, byte for byte, while unlocked.
    IdentityTask<std::string> exportBackup(IdentityCompletion<std::string> done = {});

    // ---- synchronous ----

    // Adds 1 to the lock counter, drops the identity, clears verified.
    void lock();
    // {"schema","chainProfile","origin","role","publicKey","recoveryVerifiedLocally"}
    // while ready; StateError kVerifyBeforeEnrollment otherwise.
    json::Value enrollment() const;
    // The unlocked identity's public key (66 hex digits), or none while locked.
    std::optional<std::string> publicKey() const;

    bool opened() const;
    bool saved() const;
    bool unlocked() const;
    bool verified() const;
    // True when a read of this session found the identity record stored by
    // finishing an interrupted write (a create or restore that never
    // reported success), so its backup was never shown; until the backup is
    // exported, or recovery verified or restored, by this session.
    bool rolledForward() const;
    std::uint64_t generation() const { return generation_.load(); }

    const BuildSettings& settings() const { return settings_; }
    // "qiv_production_identity_v1_" and the digest of {role, origin, chain}.
    // Worked out by the first call, from whichever thread, so that creating
    // a session (before the program's first frame) computes no digest.
    const std::string& identityNamespace() const;
    std::string recoveryNamespace() const { return identityNamespace() + kRecoverySuffix; }

    // ---- signing entry points ----
    // Each refuses with a StateError unless the identity is unlocked and its
    // recovery verified, then builds the review again from the texts given
    // and lets it sign with the identity key. Review failures pass unchanged.
    // No state changes.

    // Contract approval. Refusal "Verify production recovery before signing."
    json::Value signReview(const std::string& request, bool confirmed, const std::string& contractHash,
                           std::int64_t nowMs) const;
    // Funding consent. Refusal "Verify production recovery before funding consent."
    json::Value signFunding(const std::string& request, bool confirmed, const std::string& contractHash,
                            const std::string& termsHash, std::int64_t nowMs) const;
    // Payout signature. Refusal "Verify production recovery before payout signing."
    json::Value signSpend(const std::string& request, bool confirmed, const std::string& contractHash,
                          const std::string& termsHash, const std::string& payoutHash) const;
    // Withdrawal signature. Refusal "Verify production recovery before withdrawal."
    json::Value signWithdrawal(const std::string& request, bool confirmed, const std::string& address,
                               const std::string& requestHash, const std::string& feeLimitSats) const;

protected:
    // Runs f(privateKey, publicKeyHex, settings) under the state mutex while
    // the identity is unlocked and recovery verified, and returns its result;
    // otherwise throws StateError(refusalMessage). A lock waits until f is done.
    template <class F>
    auto withReadyIdentity(const char* refusalMessage, F&& f) const {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!identity_ || !verified_) throw StateError(refusalMessage);
        return std::forward<F>(f)(identity_->privateKey(), identity_->publicKey(), settings_);
    }

private:
    class Exclusive;

    // Runs body on a new worker thread; its result or failure completes the task.
    template <class T, class Body>
    IdentityTask<T> start(IdentityCompletion<T> done, Body body);
    // As start, after every operation called earlier for the same namespace
    // (by any session of the process) has finished.
    template <class T, class Body>
    IdentityTask<T> exclusive(IdentityCompletion<T> done, Body body);

    void runOpen(std::uint64_t noted);
    std::string runCreate(SecretBytes passphrase, std::uint64_t noted);
    void runUnlock(SecretBytes passphrase, std::uint64_t noted);
    void runRestoreEmpty(const std::string& backupText, SecretBytes passphrase, std::uint64_t noted);
    void runVerifyRecovery(const std::string& backupText, SecretBytes passphrase, std::uint64_t noted);
    std::string runExportBackup(const std::optional<std::string>& publicKey, std::uint64_t noted);

    void checkpoint(Operation operation, int step, std::uint64_t noted) const;
    void hook(Operation operation, int step) const;
    // Under the mutex: throws kCancelled unless the counter still equals `noted`.
    void requireCurrent(std::uint64_t noted) const;
    // lock() and the counter it left, in one step.
    std::uint64_t lockAndNote();

    std::optional<std::string> readRecord() const;
    std::optional<std::string> readMarker() const;
    // Writes the identity record (failure: IdentityFailure write, with
    // kIdentityMayHaveSaved when the store cannot tell whether it was
    // stored and a read does not settle it), marks it saved and reads it
    // back (IdentityFailure verifyWrite unless equal).
    void writeAndReadBack(const std::string& text);
    // Under the mutex: StateError(message) unless condition() holds.
    template <class Condition>
    void requireState(Condition condition, const char* message) const;
    json::Value markerBody(const std::string& record, const ProductionIdentity& identity) const;
    bool rememberedRecovery(const std::string& record, const ProductionIdentity& identity) const;
    void rememberRecovery(const std::string& record, const ProductionIdentity& identity, Operation operation,
                          int step, std::uint64_t noted) const;

    ProductionKeyStore& store_;
    const BuildSettings settings_;
    // Set once, by identityNamespace().
    mutable std::once_flag namespaceOnce_;
    mutable std::string namespace_;
    const CheckpointHook hook_;

    mutable std::mutex mutex_;
    std::optional<ProductionIdentity> identity_;
    bool opened_ = false;
    bool saved_ = false;
    bool verified_ = false;
    mutable bool rolledForward_ = false;  // set by the const readRecord
    std::atomic<std::uint64_t> generation_{0};

    // The operations' threads; the destructor joins them.
    WorkerThreads threads_;
};

}  // namespace qiv
