#include "identity/production_session.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

#include "identity/desktop_key_store.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/production_contract.h"
#include "protocol/shared_order.h"

namespace qiv {

// ---- serialisation per namespace ----

// A ticket in the process-wide first-come-first-served queue of one
// namespace. The ticket is drawn when the operation is called, so the order
// of calls is the order of execution; wait() blocks until every earlier
// ticket of the namespace is finished; the destructor finishes this one.
class ProductionIdentitySession::Exclusive {
public:
    explicit Exclusive(std::string storageNamespace) : namespace_(std::move(storageNamespace)) {
        std::lock_guard<std::mutex> guard(tableMutex());
        // The first caller of an idle namespace creates the entry and draws 0, which equals
        // serving, so it may run at once. A second caller draws 1 and waits until the first ticket
        // is finished.
        ticket_ = table()[namespace_].next++;
    }

    ~Exclusive() {
        std::unique_lock<std::mutex> guard(tableMutex());
        // A ticket dropped without wait() must still take its turn here. Advancing serving early
        // would let a later ticket run beside an operation that is still active.
        waitLocked(guard);
        auto found = table().find(namespace_);
        Queue& queue = found->second;
        ++queue.serving;
        // With tickets 0 and 1 drawn, next is 2: finishing 0 makes serving 1 and keeps the entry,
        // finishing 1 makes it 2 and erases it. The next caller then starts again at 0.
        if (queue.serving == queue.next) table().erase(found);
        // One condition variable serves all namespaces and tickets, so every waiter has to wake
        // and test its own number; waking a single one could pick a thread whose turn has not
        // come.
        turn().notify_all();
    }

    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

    void wait() {
        std::unique_lock<std::mutex> guard(tableMutex());
        waitLocked(guard);
    }

private:
    struct Queue {
        std::uint64_t next = 0;     // the ticket the next caller draws
        std::uint64_t serving = 0;  // the ticket whose operation may run
    };

    static std::mutex& tableMutex() {
        static std::mutex instance;
        return instance;
    }
    static std::condition_variable& turn() {
        static std::condition_variable instance;
        return instance;
    }
    // The serialisation table, shared by every session of the process. An
    // entry lives while a ticket of its namespace is outstanding.
    static std::map<std::string, Queue>& table() {
        static std::map<std::string, Queue> instance;
        return instance;
    }

    void waitLocked(std::unique_lock<std::mutex>& guard) {
        // The lookup never creates an entry, because this object's own unfinished ticket keeps the
        // entry in the table.
        turn().wait(guard, [this] { return table()[namespace_].serving == ticket_; });
    }

    std::string namespace_;
    std::uint64_t ticket_ = 0;
};

// ---- worker threads ----

template <class T, class Body>
IdentityTask<T> ProductionIdentitySession::start(IdentityCompletion<T> done, Body body) {
    // The promise is shared because the thread's callable has to stay copyable or movable as a
    // whole while the future is already handed to the caller.
    auto promise = std::make_shared<std::promise<T>>();
    IdentityTask<T> task = promise->get_future().share();
    // The destructor joins the thread, so the session outlives the body and
    // the completion, and the thread has ended (its exit handlers included)
    // when the destructor returns.
    threads_.start(
        [promise, task, done = std::move(done), body = std::make_unique<Body>(std::move(body))]() mutable {
            // An exception from the body travels through the future to whoever calls get(); it
            // does not leave the thread.
            try {
                if constexpr (std::is_void_v<T>) {
                    (*body)();
                    promise->set_value();
                } else {
                    promise->set_value((*body)());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            body.reset();  // wipes the copied passphrase, finishes the exclusive ticket
            // The task is already settled here, so the completion can call get() without blocking.
            // Other holders of the future may wake before the completion has run.
            if (done) done(task);
            // Releases what the completion captured, which for an exclusive operation includes its
            // reference to the ticket, so the next operation need not wait for the thread object
            // to go away.
            done = nullptr;
        });
    return task;
}

template <class T, class Body>
IdentityTask<T> ProductionIdentitySession::exclusive(IdentityCompletion<T> done, Body body) {
    // Drawn on the calling thread, before the worker starts; drawing it in the worker would make
    // the order depend on thread scheduling. A completion must not block on a later operation of
    // the same namespace, since that one needs the ticket the completion still holds.
    auto turn = std::make_shared<Exclusive>(identityNamespace());
    // The completion holds the ticket too, so it runs before the next
    // operation of the namespace starts.
    IdentityCompletion<T> finish = [turn, done = std::move(done)](const IdentityTask<T>& task) {
        if (done) done(task);
    };
    return start<T>(std::move(finish), [turn, body = std::move(body)]() mutable {
        turn->wait();
        return body();
    });
}

namespace {

// The background steps. Each gets copies of its inputs, touches neither the
// session nor the store, and returns copies of its results.
std::string sealNewIdentity(const BuildSettings& settings, SecretBytes passphrase) {
    // The new key lives only in a temporary that ends with this statement; what leaves is the
    // encrypted backup text.
    return ProductionIdentity::generate(settings).backup(std::move(passphrase));
}

std::pair<ProductionIdentity, ProductionIdentity> restoreBoth(const BuildSettings& settings,
                                                              const std::string& stored,
                                                              const std::string& given,
                                                              SecretBytes passphrase) {
    // The passphrase is copied for the first restore and moved into the second. The separate
    // statement fixes that order; inside one initialiser the move could otherwise be placed before
    // the copy by a careless edit.
    ProductionIdentity fromStored = ProductionIdentity::restore(stored, passphrase, settings);
    return {std::move(fromStored), ProductionIdentity::restore(given, std::move(passphrase), settings)};
}

crypto::Hash32 digestBytes(const json::Value& value) {
    // The digest is hexadecimal text, while signing and verifying take raw bytes. It has to decode
    // to exactly the length of a Hash32, as the copy has no bound of its own.
    const auto bytes = hexDecode(order::digest(value));
    crypto::Hash32 hash{};
    std::copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

bool withinMarkerLength(const std::string& text) {
    // The limit counts UTF-16 code units, so a character outside the basic plane counts as two.
    // Text that is not valid UTF-8 is refused as well.
    std::u16string units;
    return json::fromUtf8(text, units) && units.size() <= ProductionIdentitySession::kMaxMarkerChars;
}

std::string identityNamespaceOf(const BuildSettings& settings) {
    const json::Value scope(json::Object{
        {"role", settings.role},
        {"origin", settings.origin},
        {"chain", ProductionContractReview::mainnetProfile()},
    });
    // Role, origin and chain all enter the digest, so settings that differ in one of them use a
    // different record. Changing the shape of this object would make existing records unreachable
    // under the new name.
    return ProductionIdentitySession::kNamespacePrefix + order::digest(scope);
}

}  // namespace

// ---- construction, lock, state ----

ProductionIdentitySession::ProductionIdentitySession(ProductionKeyStore& store, BuildSettings settings,
                                                     CheckpointHook hook)
    : store_(store), settings_(std::move(settings)), hook_(std::move(hook)) {
    // A context the session cannot serve fails here; its digest waits for
    // the first use of the namespace.
    ProductionIdentity::checkContext(settings_);
}

const std::string& ProductionIdentitySession::identityNamespace() const {
    // Threads that arrive together wait for the one computation. Afterwards the string no longer
    // changes, so the returned reference can be used without the mutex.
    std::call_once(namespaceOnce_, [this] { namespace_ = identityNamespaceOf(settings_); });
    return namespace_;
}

ProductionIdentitySession::~ProductionIdentitySession() {
    // Raising the generation first makes running operations stop at their next checkpoint. A step
    // already under way, such as a key derivation, is not interrupted, so the join can still wait
    // for it.
    lock();
    threads_.joinAll();
}

void ProductionIdentitySession::lock() { lockAndNote(); }

std::uint64_t ProductionIdentitySession::lockAndNote() {
    std::lock_guard<std::mutex> guard(mutex_);
    identity_.reset();
    verified_ = false;
    // The returned number belongs to the caller's own operation. If the counter was 4, unlock
    // notes 5 and continues while it stays 5; a later lock makes it 6, and the next checkpoint
    // throws kCancelled.
    return ++generation_;
}

bool ProductionIdentitySession::opened() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return opened_;
}

bool ProductionIdentitySession::saved() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return saved_;
}

bool ProductionIdentitySession::unlocked() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return identity_.has_value();
}

bool ProductionIdentitySession::verified() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return verified_;
}

bool ProductionIdentitySession::rolledForward() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rolledForward_;
}

std::optional<std::string> ProductionIdentitySession::publicKey() const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!identity_) return std::nullopt;
    return identity_->publicKey();
}

json::Value ProductionIdentitySession::enrollment() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unlocked key is not enough: the recovery must be verified too, which is what allows the
    // constant true in recoveryVerifiedLocally below.
    if (!identity_ || !verified_) throw StateError(kVerifyBeforeEnrollment);
    return json::Value(json::Object{
        {"schema", kEnrollmentSchema},
        {"chainProfile", ProductionContractReview::mainnetProfile()},
        {"origin", settings_.origin},
        {"role", settings_.role},
        {"publicKey", identity_->publicKey()},
        {"recoveryVerifiedLocally", true},
    });
}

// ---- checkpoints and store access ----

void ProductionIdentitySession::hook(Operation operation, int step) const {
    if (hook_) hook_(operation, step);
}

void ProductionIdentitySession::checkpoint(Operation operation, int step, std::uint64_t noted) const {
    // The hook runs before the comparison, so a lock() made from inside the hook is noticed by
    // this same checkpoint.
    hook(operation, step);
    if (generation_.load() != noted) throw StateError(kCancelled);
}

void ProductionIdentitySession::requireCurrent(std::uint64_t noted) const {
    // Called with mutex_ held just before results are published. Every increment of the generation
    // happens under that mutex, so no lock can slip in between this test and the assignments that
    // follow it.
    if (generation_.load() != noted) throw StateError(kCancelled);
}

std::string ProductionIdentitySession::privateFolderNote(const std::string& folder) {
    return "Fix the store folder " + folder +
           ": it must be a folder, not a link, owned by you and writable by you alone (mode 0700).";
}

std::optional<std::string> ProductionIdentitySession::readRecord() const {
    std::optional<std::string> record;
    try {
        record = store_.read(identityNamespace());
    } catch (const FolderNotPrivate& refusal) {
        throw IdentityFailure(IdentityProblem::read, privateFolderNote(refusal.folder()));
    } catch (const std::exception&) {
        throw IdentityFailure(IdentityProblem::read);
    }
    if (store_.takeRolledForward(identityNamespace())) {
        std::lock_guard<std::mutex> guard(mutex_);
        rolledForward_ = true;
    }
    return record;
}

// A marker that cannot be read (damaged, or an interrupted save of one that
// the store keeps) counts as none: the device forgets that recovery was
// verified and the user verifies again, instead of every unlock failing.
std::optional<std::string> ProductionIdentitySession::readMarker() const {
    try {
        return store_.read(recoveryNamespace());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// True when the store cannot read `storageNamespace` because of what is
// stored there (a damaged record or a pending file it keeps), as opposed to a
// failure of the operating system.
bool unreadableByContent(ProductionKeyStore& store, const std::string& storageNamespace) {
    try {
        store.read(storageNamespace);
        // Reading a record successfully, or finding none, means the content is not the obstacle.
        return false;
    } catch (const std::system_error&) {
        // This handler must stay ahead of the general one: std::system_error also derives from
        // std::exception and would otherwise be taken for damaged content.
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

void ProductionIdentitySession::writeAndReadBack(const std::string& text) {
    try {
        store_.write(identityNamespace(), text);
    } catch (const SaveOutcomeUnknown&) {
        // The next read finishes the write or removes it, and so tells.
        std::optional<std::string> stored;
        try {
            stored = store_.read(identityNamespace());
        } catch (const std::exception&) {
            throw IdentityFailure(IdentityProblem::write, kIdentityMayHaveSaved);
        }
        if (stored != text) throw IdentityFailure(IdentityProblem::write);
    } catch (const FolderNotPrivate& refusal) {
        throw IdentityFailure(IdentityProblem::write, privateFolderNote(refusal.folder()));
    } catch (const std::exception&) {
        throw IdentityFailure(IdentityProblem::write);
    }
    // This write's own text, shown by the caller: not an identity whose
    // backup was never seen.
    store_.takeRolledForward(identityNamespace());
    {
        std::lock_guard<std::mutex> guard(mutex_);
        saved_ = true;
        rolledForward_ = false;
    }
    if (readRecord() != text) throw IdentityFailure(IdentityProblem::verifyWrite);
}

template <class Condition>
void ProductionIdentitySession::requireState(Condition condition, const char* message) const {
    // The condition runs with mutex_ held, so it must use the fields directly. Calling opened() or
    // saved() from it would lock the same mutex twice.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!condition()) throw StateError(message);
}

// ---- the recovery check marker ----

json::Value ProductionIdentitySession::markerBody(const std::string& record,
                                                  const ProductionIdentity& identity) const {
    // Ties the marker to one namespace, one key and one stored backup. The hash is taken over the
    // parsed record, so a different backup of the same key, with its own salt and nonce, gives a
    // different body.
    return json::Value(json::Object{
        {"schema", kMarkerSchema},
        {"purpose", kMarkerPurpose},
        {"namespace", identityNamespace()},
        {"publicKey", identity.publicKey()},
        {"backupHash", order::digest(json::parse(record))},
    });
}

bool ProductionIdentitySession::rememberedRecovery(const std::string& record,
                                                   const ProductionIdentity& identity) const {
    // No marker, a malformed one and one for another backup all give false, so the unlock still
    // succeeds and only the verified state is withheld.
    const std::optional<std::string> marker = readMarker();
    if (!marker || !withinMarkerLength(*marker)) return false;
    try {
        const json::Value object = json::parse(*marker);
        if (!object.isObject() || object.asObject().size() != 2) return false;
        const json::Value* body = object.find("body");
        const json::Value* signature = object.find("signature");
        if (body == nullptr || signature == nullptr || !signature->isString()) return false;
        // The expected body is rebuilt from the record and identity at hand. The stored body must
        // have the same digest, and the signature is then checked against that rebuilt hash, under
        // the public key of the identity just opened.
        const crypto::Hash32 hash = digestBytes(markerBody(record, identity));
        if (digestBytes(*body) != hash) return false;
        const auto der = base64Decode(signature->asString());
        const auto publicKey = hexDecode(identity.publicKey());
        return der && publicKey && crypto::verifyEcdsaStrict(*publicKey, hash, *der);
    } catch (const std::exception&) {
        return false;
    }
}

void ProductionIdentitySession::rememberRecovery(const std::string& record,
                                                 const ProductionIdentity& identity, Operation operation,
                                                 int step, std::uint64_t noted) const {
    const json::Value body = markerBody(record, identity);
    const Bytes signature = crypto::signEcdsa(identity.privateKey(), digestBytes(body));
    const std::string marker = json::compact(json::Value(json::Object{
        {"body", body},
        {"signature", base64Encode(signature)},
    }));
    checkpoint(operation, step, noted);
    bool equal = false;
    try {
        store_.write(recoveryNamespace(), marker);
        equal = store_.read(recoveryNamespace()) == marker;
    } catch (const SaveOutcomeUnknown&) {
        // The next read finishes the write or removes it, and so tells.
        try {
            equal = store_.read(recoveryNamespace()) == marker;
        } catch (const std::exception&) {
            throw IdentityFailure(IdentityProblem::write, kCheckMayHaveSaved);
        }
        if (!equal) throw IdentityFailure(IdentityProblem::write);
    } catch (const std::exception&) {
        // An old marker that cannot be read can never be replaced (records
        // are written once): the verification then lasts for this session.
        if (!unreadableByContent(store_, recoveryNamespace())) throw IdentityFailure(IdentityProblem::write);
        equal = true;
    }
    if (!equal) throw IdentityFailure(IdentityProblem::verifyWrite);
    checkpoint(operation, step, noted);
}

// ---- operations ----

IdentityTask<void> ProductionIdentitySession::open(IdentityCompletion<void> done) {
    std::uint64_t noted = 0;
    {
        // All four fields and the counter change in one step, so no reader sees a mix of old and
        // new state. Until the worker finishes, opened() is false and operations that need it are
        // refused.
        std::lock_guard<std::mutex> guard(mutex_);
        identity_.reset();
        verified_ = false;
        opened_ = false;
        saved_ = false;
        noted = ++generation_;
    }
    // Takes no ticket, so it does not wait for queued operations; the noted generation alone
    // decides whether its result still counts.
    return start<void>(std::move(done), [this, noted] { runOpen(noted); });
}

void ProductionIdentitySession::runOpen(std::uint64_t noted) {
    try {
        const std::optional<std::string> record = readRecord();
        checkpoint(Operation::open, 3, noted);
        // Checks the format, role, origin and chain of the stored backup without decrypting it, so
        // no passphrase is needed. An absent record is a valid result and leaves saved_ false.
        if (record) ProductionIdentity::inspect(*record, settings_);
        hook(Operation::open, 5);
        std::lock_guard<std::mutex> guard(mutex_);
        requireCurrent(noted);
        saved_ = record.has_value();
        opened_ = true;
    } catch (const IdentityFailure&) {
        // Keeps the read problem for the screen. Everything else, including the cancellation
        // thrown by a checkpoint, becomes kOpenFailed below.
        throw;
    } catch (const std::exception&) {
        throw StateError(kOpenFailed);
    }
}

IdentityTask<std::string> ProductionIdentitySession::create(SecretBytes passphrase,
                                                            IdentityCompletion<std::string> done) {
    // Notes the generation without raising it, so create itself cancels nothing. A lock, unlock,
    // verifyRecovery or open called later does cancel it, even while it is still queued.
    const std::uint64_t noted = generation_.load();
    return exclusive<std::string>(std::move(done),
                                  [this, noted, passphrase = std::move(passphrase)]() mutable {
                                      return runCreate(std::move(passphrase), noted);
                                  });
}

std::string ProductionIdentitySession::runCreate(SecretBytes passphrase, std::uint64_t noted) {
    // Tested when the ticket's turn has come, not at the call, so the result of an earlier queued
    // create is taken into account.
    requireState([this] { return opened_ && !saved_ && !identity_; }, kCreateNeedsEmpty);
    checkpoint(Operation::create, 2, noted);
    // The saved_ flag only reflects what this session has seen. Another process may have stored a
    // record since open, so the store is asked again before the costly key derivation.
    if (readRecord()) throw StateError(kAlreadyExists);
    checkpoint(Operation::create, 2, noted);
    hook(Operation::create, 3);
    const std::string backup = sealNewIdentity(settings_, std::move(passphrase));
    // Last cancellation point before the record is written. From there on the identity is stored
    // even if the task fails with kCancelled at the final checkpoint.
    checkpoint(Operation::create, 4, noted);
    writeAndReadBack(backup);
    checkpoint(Operation::create, 6, noted);
    // The session stays locked: the caller gets the encrypted text and has to call unlock to use
    // the key.
    return backup;
}

IdentityTask<void> ProductionIdentitySession::unlock(SecretBytes passphrase, IdentityCompletion<void> done) {
    // Drops the current key on the calling thread, before any queueing. A failed unlock therefore
    // leaves the session locked, even if it was unlocked before.
    const std::uint64_t noted = lockAndNote();
    return exclusive<void>(std::move(done), [this, noted, passphrase = std::move(passphrase)]() mutable {
        runUnlock(std::move(passphrase), noted);
    });
}

void ProductionIdentitySession::runUnlock(SecretBytes passphrase, std::uint64_t noted) {
    requireState([this] { return opened_; }, kOpenFirst);
    checkpoint(Operation::unlock, 3, noted);
    const std::optional<std::string> record = readRecord();
    // Absence is reported before the passphrase is used, so no derivation is spent on an empty
    // store.
    if (!record) throw StateError(kNoIdentity);
    checkpoint(Operation::unlock, 3, noted);
    hook(Operation::unlock, 4);
    ProductionIdentity identity = ProductionIdentity::restore(*record, std::move(passphrase), settings_);
    checkpoint(Operation::unlock, 5, noted);
    // The derivation takes time in which another process could act on the store. Comparing the
    // optionals also catches a record that has disappeared, so a key is not published for a text
    // that is no longer stored.
    if (readRecord() != record) throw StateError(kChangedDuringUnlock);
    checkpoint(Operation::unlock, 6, noted);
    const bool remembered = rememberedRecovery(*record, identity);
    checkpoint(Operation::unlock, 7, noted);
    // Repeated after the marker check, because the remembered result holds for exactly this record
    // text.
    if (readRecord() != record) throw StateError(kChangedDuringUnlock);
    hook(Operation::unlock, 8);
    // The mutex covers the generation test and all three assignments, so a concurrent lock either
    // cancels the unlock or comes after it and clears the key again.
    std::lock_guard<std::mutex> guard(mutex_);
    requireCurrent(noted);
    identity_.emplace(std::move(identity));
    saved_ = true;
    verified_ = remembered;
}

IdentityTask<void> ProductionIdentitySession::restoreEmpty(std::string backupText, SecretBytes passphrase,
                                                           IdentityCompletion<void> done) {
    const std::uint64_t noted = generation_.load();
    return exclusive<void>(std::move(done), [this, noted, backupText = std::move(backupText),
                                             passphrase = std::move(passphrase)]() mutable {
        runRestoreEmpty(backupText, std::move(passphrase), noted);
    });
}

void ProductionIdentitySession::runRestoreEmpty(const std::string& backupText, SecretBytes passphrase,
                                                std::uint64_t noted) {
    requireState([this] { return opened_ && !saved_; }, kImportNeedsEmpty);
    checkpoint(Operation::restoreEmpty, 2, noted);
    if (readRecord()) throw StateError(kNeverOverwrite);
    hook(Operation::restoreEmpty, 3);
    ProductionIdentity identity = ProductionIdentity::restore(backupText, std::move(passphrase), settings_);
    checkpoint(Operation::restoreEmpty, 4, noted);
    writeAndReadBack(backupText);
    checkpoint(Operation::restoreEmpty, 6, noted);
    rememberRecovery(backupText, identity, Operation::restoreEmpty, 6, noted);
    if (readRecord() != backupText) throw StateError(kChangedDuringRecovery);
    hook(Operation::restoreEmpty, 8);
    std::lock_guard<std::mutex> guard(mutex_);
    requireCurrent(noted);
    identity_.emplace(std::move(identity));
    verified_ = true;
    rolledForward_ = false;
}

IdentityTask<void> ProductionIdentitySession::verifyRecovery(std::string backupText, SecretBytes passphrase,
                                                             IdentityCompletion<void> done) {
    // Locks at once, so the key and the verified state are gone while the check runs and come back
    // only if it succeeds.
    const std::uint64_t noted = lockAndNote();
    return exclusive<void>(std::move(done), [this, noted, backupText = std::move(backupText),
                                             passphrase = std::move(passphrase)]() mutable {
        runVerifyRecovery(backupText, std::move(passphrase), noted);
    });
}

void ProductionIdentitySession::runVerifyRecovery(const std::string& backupText, SecretBytes passphrase,
                                                  std::uint64_t noted) {
    requireState([this] { return opened_; }, kOpenFirst);
    checkpoint(Operation::verifyRecovery, 3, noted);
    const std::optional<std::string> record = readRecord();
    if (!record) throw StateError(kRestoreFirst);
    hook(Operation::verifyRecovery, 4);
    auto [stored, given] = restoreBoth(settings_, *record, backupText, std::move(passphrase));
    checkpoint(Operation::verifyRecovery, 5, noted);
    if (stored.publicKey() != given.publicKey() || readRecord() != record)
        throw StateError(kRecoveryMismatch);
    checkpoint(Operation::verifyRecovery, 6, noted);
    rememberRecovery(*record, stored, Operation::verifyRecovery, 6, noted);
    if (readRecord() != record) throw StateError(kChangedDuringRecovery);
    hook(Operation::verifyRecovery, 8);
    std::lock_guard<std::mutex> guard(mutex_);
    requireCurrent(noted);
    identity_.emplace(std::move(stored));
    saved_ = true;
    verified_ = true;
    rolledForward_ = false;
}

IdentityTask<std::string> ProductionIdentitySession::exportBackup(IdentityCompletion<std::string> done) {
    std::uint64_t noted = 0;
    std::optional<std::string> unlockedKey;
    {
        // Key and generation are copied under one lock, so they describe the same moment. Only the
        // public key goes to the worker.
        std::lock_guard<std::mutex> guard(mutex_);
        noted = generation_.load();
        if (identity_) unlockedKey = identity_->publicKey();
    }
    return start<std::string>(std::move(done),
                              [this, noted, unlockedKey] { return runExportBackup(unlockedKey, noted); });
}

std::string ProductionIdentitySession::runExportBackup(const std::optional<std::string>& publicKey,
                                                       std::uint64_t noted) {
    if (!publicKey) throw StateError(kUnlockBeforeExport);
    const std::optional<std::string> record = readRecord();
    checkpoint(Operation::exportBackup, 2, noted);
    if (!record) throw StateError(kStoredChanged);
    std::string stored;
    try {
        stored = ProductionIdentity::inspect(*record, settings_).find("publicKey")->asString();
    } catch (const std::exception&) {
        throw StateError(kStoredChanged);
    }
    if (stored != *publicKey) throw StateError(kStoredChanged);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        rolledForward_ = false;
    }
    return *record;
}

}  // namespace qiv
